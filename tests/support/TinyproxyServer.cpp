#include "TinyproxyServer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>

namespace Morvane::Test {

namespace {

const char kTinyproxy[] = "/usr/bin/tinyproxy";
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kLogTimeout = std::chrono::seconds(5);

int FreeLoopbackPort() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = socket.address().port();
  socket.close();
  return port;
}

bool PortAnswers(int port) {
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                   Poco::Timespan(0, 200000));
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

TinyproxyServer::TinyproxyServer(const std::string& user, const std::string& password) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(FreeLoopbackPort(), user, password)) return;
  }
  throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

TinyproxyServer::~TinyproxyServer() {
  Stop();
}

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
  mProcess = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(kTinyproxy, {"-d", "-c", file}));
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (mProcess->tryWait() != -1) {
      mProcess.reset();
      return false;
    }
    if (PortAnswers(port)) {
      mPort = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void TinyproxyServer::Stop() {
  if (!mProcess) return;
  try {
    Poco::Process::requestTermination(mProcess->id());
    mProcess->wait();
  } catch (const Poco::Exception&) {
    // Already reaped or gone.
  }
  mProcess.reset();
}

std::string TinyproxyServer::Address(const std::string& userInfo) const {
  return "http://" + (userInfo.empty() ? std::string() : userInfo + "@") + "127.0.0.1:" + std::to_string(mPort);
}

size_t TinyproxyServer::CountRequests(const std::string& requestLine, size_t atLeast) const {
  const std::string line = "]: Request (file descriptor ";
  const auto deadline = std::chrono::steady_clock::now() + kLogTimeout;
  for (;;) {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      const size_t start = log.find("): ", at);
      const size_t end = log.find('\n', at);
      if (start != std::string::npos && start < end && log.compare(start + 3, requestLine.size() + 1, requestLine + " ") == 0)
        ++count;
    }
    if (count >= atLeast || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string TinyproxyServer::Log() const {
  return TempFolder::ReadFile(mFolder / "tinyproxy.log");
}

}  // namespace Morvane::Test
