/*
 * Runs a server program as a child and polls it until its port answers, it exits or the time is
 * up. The port is stored only on success, so a failed start leaves it 0.
 */
#include "LoopbackProcess.h"

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>

namespace Morvane::Test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

bool PortAnswers(int port) {
  try {
    Poco::Net::StreamSocket socket;
    // 200000 microseconds: one probe waits at most 0.2 seconds before the polling loop gets
    // control back.
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), Poco::Timespan(0, 200000));
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

}  // namespace

int FreeLoopbackPort() {
  // Port 0 makes the system choose a free port, which must be read before the socket closes.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const int port = socket.address().port();
  socket.close();
  return port;
}

LoopbackProcess::LoopbackProcess() = default;

LoopbackProcess::~LoopbackProcess() { Stop(); }

bool LoopbackProcess::Start(const std::string& program, const std::vector<std::string>& arguments, int port,
                            const std::string& readyFile) {
  Stop();
  mProcess = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(program, arguments));
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // tryWait gives -1 while the child runs. Any other value means it has ended and been reaped,
    // so the handle is dropped without going through Stop.
    if (mProcess->tryWait() != -1) {
      mProcess.reset();
      return false;
    }
    // The cheap file check comes first, so the port is not probed before the file exists.
    if ((readyFile.empty() || boost::filesystem::exists(readyFile)) && PortAnswers(port)) {
      mPort = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void LoopbackProcess::Stop() {
  if (!mProcess) return;
  try {
    Poco::Process::requestTermination(mProcess->id());
    mProcess->wait();
  } catch (const Poco::Exception&) {
    // Already reaped or gone: nothing is left to wait for.
  }
  mProcess.reset();
  mPort = 0;
}

}  // namespace Morvane::Test
