// A server program of this system run as a child process on a port of
// 127.0.0.1, for tests that need a real server (nginx, tinyproxy).
//
// Thread rules: start and stop on one thread; Port() from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Poco {
class ProcessHandle;
}

namespace Morvane::Test {

// A port of 127.0.0.1 that was free a moment ago; a server may still lose it
// to another process, which LoopbackProcess::Start notices.
int FreeLoopbackPort();

class LoopbackProcess {
 public:
  LoopbackProcess();
  // Stops the program if it runs.
  ~LoopbackProcess();
  LoopbackProcess(const LoopbackProcess&) = delete;
  LoopbackProcess& operator=(const LoopbackProcess&) = delete;

  // Starts `program` with `arguments` and waits up to 10 seconds until
  // `port` accepts connections and, when given, `readyFile` exists (a file the
  // program writes once it holds the port, so that another server that took
  // the port meanwhile is not mistaken for it). False when the program ends
  // first or is never ready (the program is stopped then).
  bool Start(const std::string& program, const std::vector<std::string>& arguments, int port,
             const std::string& readyFile = kNoReadyFile);
  static constexpr const char* kNoReadyFile = "";
  // Asks the program to end and waits for it; nothing when none runs.
  void Stop();
  // The port of the running program; 0 before a successful start.
  int Port() const { return mPort; }

 private:
  std::unique_ptr<Poco::ProcessHandle> mProcess;
  int mPort = 0;
};

}  // namespace Morvane::Test
