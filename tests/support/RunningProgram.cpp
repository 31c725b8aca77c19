#include "RunningProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

extern char** environ;

namespace Morvane::Test {

namespace {

std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// This process's environment changed by `changes` ("NAME=value" sets,
// "NAME" removes). The parent's entry is left out rather than followed by
// the new one: lookups take the first match.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::set<std::string> changed;
  for (const std::string& change : changes) changed.insert(NameOf(change));
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    if (!changed.count(NameOf(*entry))) result.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what is waiting on `fd` to `text`; closes the descriptor and sets
// it to -1 at the end of the stream.
void Drain(int& fd, std::string& text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) {
    text.append(buffer, static_cast<size_t>(n));
    return;
  }
  close(fd);
  fd = -1;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  std::vector<std::string> env = ChangedEnvironment(environment);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> envp = Pointers(env);
  std::vector<char*> argv = Pointers(args);

  int outputFds[2];
  int errorFds[2];
  if (pipe2(outputFds, O_CLOEXEC) != 0) return;
  if (pipe2(errorFds, O_CLOEXEC) != 0) {
    close(outputFds[0]);
    close(outputFds[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outputFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorFds[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outputFds[1]);
  close(errorFds[1]);
  if (spawned != 0) {
    close(outputFds[0]);
    close(errorFds[0]);
    return;
  }
  mPid = pid;
  mOutputFd = outputFds[0];
  mErrorFd = errorFds[0];
}

RunningProgram::~RunningProgram() {
  if (mPid > 0 && !mEnded) {
    kill(mPid, SIGKILL);
    Reap(0);
  }
  if (mOutputFd >= 0) close(mOutputFd);
  if (mErrorFd >= 0) close(mErrorFd);
}

bool RunningProgram::ReadOutput(int waitMs) {
  if (mOutputFd < 0 && mErrorFd < 0) return false;
  // A closed descriptor (-1) is ignored by poll.
  pollfd fds[2] = {{mOutputFd, POLLIN, 0}, {mErrorFd, POLLIN, 0}};
  if (poll(fds, 2, waitMs) <= 0) return true;
  if (fds[0].revents) Drain(mOutputFd, mOutput);
  if (fds[1].revents) Drain(mErrorFd, mErrors);
  return mOutputFd >= 0 || mErrorFd >= 0;
}

void RunningProgram::Reap(int options) {
  if (mEnded || mPid <= 0) return;
  if (waitpid(mPid, &mStatus, options) == mPid) mEnded = true;
}

bool RunningProgram::IsRunning() {
  if (!Started()) return false;
  // Drained, so that a chatty program never blocks on a full pipe.
  const auto progress = [this] { return mOutput.size() + mErrors.size() + (mOutputFd < 0) + (mErrorFd < 0); };
  for (size_t before = progress() + 1; before != progress();) {
    before = progress();
    ReadOutput(0);
  }
  Reap(WNOHANG);
  return !mEnded;
}

ProgramRun RunningProgram::Finish(int timeoutSeconds) {
  ProgramRun run;
  if (!Started()) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // The output ends when the program and every child holding the pipes end
  // (a restarted product inherits them).
  while (ReadOutput(200)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(mPid, SIGKILL);
      break;
    }
  }
  Reap(0);
  run.mExitCode = WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
  run.mOutput = mOutput;
  run.mErrors = mErrors;
  return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, int timeoutSeconds) {
  RunningProgram running(program, arguments, environment);
  return running.Finish(timeoutSeconds);
}

}  // namespace Morvane::Test
