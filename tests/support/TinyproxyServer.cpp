/*
 * Runs tinyproxy as a child process on a loopback port and learns which requests it received by
 * reading its log. Construction writes a configuration into the temporary folder and starts the
 * process with it, trying again on another port if that fails. Counting polls the log file,
 * because the proxy writes it independently of the test.
 */
#include "TinyproxyServer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Morvane::Test {

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";
constexpr int kStartAttempts = 3;
constexpr auto kLogTimeout = std::chrono::seconds(5);

}  // namespace

TinyproxyServer::TinyproxyServer(const std::string& user, const std::string& password) {
  // Another process can take a free port before tinyproxy binds it, so each attempt asks for a
  // port again and rewrites the configuration.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(FreeLoopbackPort(), user, password)) return;
  }
  throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

TinyproxyServer::~TinyproxyServer() = default;

bool TinyproxyServer::TryStart(int port, const std::string& user, const std::string& password) {
  std::ostringstream config;
  // No ConnectPort line: CONNECT is allowed to every port.
  config << "Port " << port << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "LogFile \"" << (mFolder / "tinyproxy.log") << "\"\n"
         << "LogLevel Info\n"
         << "PidFile \"" << (mFolder / "tinyproxy.pid") << "\"\n"
         << "MaxClients 50\n"
         << "Allow 127.0.0.1\n"
         << "DisableViaHeader Yes\n";
  if (!user.empty()) config << "BasicAuth " << user << " " << password << "\n";
  const std::string file = mFolder.WriteFile("tinyproxy.conf", config.str());
  // With -d tinyproxy stays in the foreground, so the started process is the proxy itself and not
  // a parent that exits.
  return mServer.Start(kTinyproxy, {"-d", "-c", file}, port);
}

std::string TinyproxyServer::Address(const std::string& userInfo) const {
  return "http://" + (userInfo.empty() ? std::string() : userInfo + "@") +
         "127.0.0.1:" + std::to_string(mServer.Port());
}

size_t TinyproxyServer::CountRequests(const std::string& requestLine, size_t atLeast) const {
  const std::string line = "]: Request (file descriptor ";
  const auto deadline = std::chrono::steady_clock::now() + kLogTimeout;
  for (;;) {
    const std::string log = Log();
    size_t count = 0;
    // Each round rereads the log and counts from zero, so no line is counted twice.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      const size_t start = log.find("): ", at);
      const size_t end = log.find('\n', at);
      if (start != std::string::npos && start < end &&
          log.compare(start + 3, requestLine.size() + 1, requestLine + " ") == 0)
        ++count;
    }
    // On timeout the smaller count is returned, not thrown; with atLeast 0 the first reading is
    // returned at once.
    if (count >= atLeast || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string TinyproxyServer::Log() const { return TempFolder::ReadFile(mFolder / "tinyproxy.log"); }

}  // namespace Morvane::Test
