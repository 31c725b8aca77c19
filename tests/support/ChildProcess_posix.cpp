/*
 * Runs a child through posix_spawn and collects its two output streams through pipes. The
 * constructor fills Handles only once the spawn has worked, so a failed start leaves the pid at -1
 * and the other methods have nothing to act on. ReadOutput polls both pipes until each has ended,
 * while the end of the process is tracked separately through Reap.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Morvane::Test {

namespace {

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn. The final
// null ends the list, as argv and envp require.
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
  // Reached on 0 (end of stream) and also on a read error, so a broken pipe cannot keep ReadOutput
  // going.
  close(fd);
  fd = -1;
}

}  // namespace

struct ChildProcess::Handles {
  pid_t mPid = -1;
  int mOutputFd = -1;
  int mErrorFd = -1;
  bool mEnded = false;
  int mStatus = 0;

  void Reap(int options) {
    // A child can be waited for only once; afterwards its pid may belong to another process. With
    // WNOHANG waitpid returns 0 while the child runs, and mEnded stays false.
    if (mEnded || mPid <= 0) return;
    if (waitpid(mPid, &mStatus, options) == mPid) mEnded = true;
  }
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment)
    : mHandles(std::make_unique<Handles>()) {
  std::vector<std::string> env = ChangedEnvironment(InheritedEnvironment(), environment, NameCase::Sensitive);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> envp = Pointers(env);
  std::vector<char*> argv = Pointers(args);

  int outputFds[2];
  int errorFds[2];
  // Close-on-exec keeps the pipe ends out of programs started later. The copies that dup2 makes as
  // 1 and 2 lack the flag and so survive in this child.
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
  // While the parent held a write end, its own reads would never see the end of the stream.
  close(outputFds[1]);
  close(errorFds[1]);
  if (spawned != 0) {
    close(outputFds[0]);
    close(errorFds[0]);
    return;
  }
  mHandles->mPid = pid;
  mHandles->mOutputFd = outputFds[0];
  mHandles->mErrorFd = errorFds[0];
}

ChildProcess::~ChildProcess() {
  Kill();
  mHandles->Reap(0);
  if (mHandles->mOutputFd >= 0) close(mHandles->mOutputFd);
  if (mHandles->mErrorFd >= 0) close(mHandles->mErrorFd);
}

bool ChildProcess::Started() const { return mHandles->mPid > 0; }

bool ChildProcess::ReadOutput(int waitMs, std::string& output, std::string& errors) {
  Handles& h = *mHandles;
  if (h.mOutputFd < 0 && h.mErrorFd < 0) return false;
  // A closed descriptor (-1) is ignored by poll.
  pollfd fds[2] = {{h.mOutputFd, POLLIN, 0}, {h.mErrorFd, POLLIN, 0}};
  if (poll(fds, 2, waitMs) <= 0) return true;
  // Any event counts, not just POLLIN: a hang-up without data must reach Drain too, which then
  // closes the descriptor.
  if (fds[0].revents) Drain(h.mOutputFd, output);
  if (fds[1].revents) Drain(h.mErrorFd, errors);
  return h.mOutputFd >= 0 || h.mErrorFd >= 0;
}

bool ChildProcess::HasEnded() {
  mHandles->Reap(WNOHANG);
  return mHandles->mEnded;
}

void ChildProcess::Kill() {
  // A child that has ended but is not yet reaped still occupies its pid, so the signal cannot hit
  // a stranger.
  if (mHandles->mPid > 0 && !mHandles->mEnded) kill(mHandles->mPid, SIGKILL);
}

int ChildProcess::Wait() {
  if (!Started()) return -1;
  mHandles->Reap(0);
  return WIFEXITED(mHandles->mStatus) ? WEXITSTATUS(mHandles->mStatus) : -1;
}

}  // namespace Morvane::Test
