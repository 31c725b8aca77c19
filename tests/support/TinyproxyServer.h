// A real HTTP proxy (Debian's tinyproxy) on a free 127.0.0.1 port, for tests
// of downloads through a proxy: plain addresses arrive in absolute form,
// secure ones as CONNECT to any port.
//
// It runs in the foreground as a child process with a configuration, pid file
// and log in a temporary folder of its own. The log (level Info) has a line
// "Request (file descriptor N): METHOD TARGET HTTP/1.1" for every request.
//
// Thread rules: construct and destroy on one thread; the accessors may be
// called from any thread.
#pragma once

#include <memory>
#include <string>

#include "LoopbackProcess.h"
#include "TempFolder.h"

namespace Morvane::Test {

class TinyproxyServer {
 public:
  // Starts tinyproxy and returns once its port accepts connections. With a
  // `user`, clients must authenticate (Basic) as `user` and `password`.
  // Throws std::runtime_error, with the log, when it does not answer within
  // 10 seconds.
  explicit TinyproxyServer(const std::string& user = "", const std::string& password = "");
  // Stops tinyproxy and waits for it to exit.
  ~TinyproxyServer();
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;

  int Port() const { return mServer.Port(); }
  // "http://[user:password@]127.0.0.1:PORT".
  std::string Address(const std::string& userInfo = "") const;
  // Number of "Request" lines for `requestLine` ("GET http://..." or
  // "CONNECT 127.0.0.1:N"). tinyproxy writes the line as it reads the
  // request, so this waits up to 5 seconds for at least `atLeast` of them.
  size_t CountRequests(const std::string& requestLine, size_t atLeast = 1) const;
  // The whole log.
  std::string Log() const;

 private:
  bool TryStart(int port, const std::string& user, const std::string& password);

  TempFolder mFolder;
  LoopbackProcess mServer;  // after mFolder: it stops before the folder goes
};

}  // namespace Morvane::Test
