// A real nginx (/usr/sbin/nginx) serving one folder on a free 127.0.0.1 port,
// for integration tests, end-to-end runs and benchmarks.
//
// The server runs in the foreground (daemon off) as a child process, with a
// configuration, prefix, pid file, temporary paths and logs generated in a
// temporary folder of its own; nothing outside that folder is written. Files
// are served as application/octet-stream with nginx's default behaviour:
// Content-Length, byte ranges ("Range: bytes=N-" answered with 206, 416 past
// the end), 404 for missing files. Every request is written to the access
// log as one line "METHOD TARGET PROTOCOL|status|Range header|body bytes sent"
// (an absent Range header shows as "-").
//
// Thread rules: construct and destroy on one thread; the accessors may be
// called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LoopbackProcess.h"
#include "TempFolder.h"

namespace Morvane::Test {

class NginxServer {
 public:
  // Starts nginx serving `root` (which must be readable by the user nginx's
  // workers run as) and returns once the port accepts connections.
  // `serverConfig` is pasted into the server block, e.g. "limit_rate 64k;" or
  // "location = /gone { return 500; }". Throws std::runtime_error, with the
  // error log, when nginx does not answer within 10 seconds.
  explicit NginxServer(const std::string& root, const std::string& serverConfig = "");
  // Stops nginx (fast shutdown) and waits for it to exit.
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int Port() const { return mServer.Port(); }
  // "http://127.0.0.1:PORT/" + `target` (given without its leading '/').
  std::string Url(const std::string& target = "") const;
  // The access log lines (see above). nginx writes a line just after it has
  // sent the response, so this waits up to 5 seconds for at least
  // `atLeast` lines before it returns what is there.
  std::vector<std::string> AccessLog(size_t atLeast = 0) const;
  // The whole error log.
  std::string ErrorLog() const;

 private:
  // Writes the configuration for `port` and launches nginx; true once the
  // port answers, false when nginx exited (e.g. the port was taken meanwhile).
  bool TryStart(const std::string& root, const std::string& serverConfig, int port);

  TempFolder mFolder;
  LoopbackProcess mServer;  // after mFolder: it stops before the folder goes
};

}  // namespace Morvane::Test
