/*
 * Generates an nginx configuration in a temporary folder, launches nginx on it through
 * LoopbackProcess and reads its logs back from the same folder. The constructor picks a port,
 * writes the configuration for it and starts the server, repeating this with a new port only when
 * the error log shows that the address was in use. The accessors read the log files afresh on each
 * call.
 */
#include "NginxServer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Morvane::Test {

namespace {

const char kNginx[] = "/usr/sbin/nginx";
constexpr int kStartAttempts = 3;

std::string Configuration(const fs::path& prefix, const std::string& root, const std::string& serverConfig, int port) {
  // Each path is built as this prefix plus a name, so the trailing slash is needed.
  const std::string p = prefix.string() + "/";
  std::ostringstream config;
  config << "worker_processes 1;\n"
         << "pid " << p << "nginx.pid;\n"
         << "error_log " << p << "error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  log_format requests '$request|$status|$http_range|$body_bytes_sent';\n"
         << "  access_log " << p << "access.log requests;\n"
         << "  client_body_temp_path " << p << "client_body;\n"
         << "  proxy_temp_path " << p << "proxy;\n"
         << "  fastcgi_temp_path " << p << "fastcgi;\n"
         << "  uwsgi_temp_path " << p << "uwsgi;\n"
         << "  scgi_temp_path " << p << "scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    root " << root << ";\n"
         << "    " << serverConfig << "\n"
         << "  }\n"
         << "}\n";
  return config.str();
}

}  // namespace

NginxServer::NginxServer(const std::string& root, const std::string& serverConfig) {
  // nginx resolves a relative root against its prefix, which is the temporary folder here, not the
  // caller's working directory.
  const std::string absoluteRoot = fs::absolute(root).string();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(absoluteRoot, serverConfig, FreeLoopbackPort())) return;
    // Only a port taken between choosing and binding it is worth another try.
    if (ErrorLog().find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("nginx did not start:\n" + ErrorLog());
}

NginxServer::~NginxServer() = default;

bool NginxServer::TryStart(const std::string& root, const std::string& serverConfig, int port) {
  const std::string config = mFolder.WriteFile("nginx.conf", Configuration(mFolder.Path(), root, serverConfig, port));
  // nginx writes its pid file only once it holds its listening socket.
  const fs::path pidFile = mFolder / "nginx.pid";
  // A pid file left by an earlier attempt would satisfy the ready check before the new process
  // holds its port.
  fs::remove(pidFile);
  // With "daemon off;" nginx stays the launched child, so the handle in mServer refers to the
  // process that has to be stopped. "-e" names the error log for messages from before the
  // configuration is read.
  return mServer.Start(
      kNginx, {"-p", mFolder.Path().string() + "/", "-c", config, "-e", mFolder / "error.log", "-g", "daemon off;"},
      port, pidFile.string());
}

std::string NginxServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(mServer.Port()) + "/" + target;
}

std::vector<std::string> NginxServer::AccessLog(size_t atLeast) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::istringstream log(TempFolder::ReadFile(mFolder / "access.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // The count is tested before the deadline: with atLeast 0 the first read returns at once, even
    // for a missing log, which reads as empty. After 5 seconds a shorter list is returned rather
    // than an error.
    if (lines.size() >= atLeast || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string NginxServer::ErrorLog() const { return TempFolder::ReadFile(mFolder / "error.log"); }

}  // namespace Morvane::Test
