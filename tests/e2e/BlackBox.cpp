/*
 * Starts a program without a shell, collects its standard output through a pipe and gives back its
 * exit code. The constructor spawns it; IsRunning polls without waiting, while Finish reads until
 * the output ends or time runs out. Both go through ReadOutput and Reap, which keep the pipe, the
 * collected text and the exit status in the object.
 */
#include "BlackBox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace Morvane::Test {

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  // These arrays point into the strings of env and args, so they are filled only once those
  // vectors have stopped growing.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the duplicate made as descriptor 1
  // doesn't carry the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, reading would never reach the end of the output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return;
  }
  mPid = pid;
  mOutputFd = pipeFds[0];
}

RunningProgram::~RunningProgram() {
  if (mPid > 0 && !mEnded) {
    kill(mPid, SIGKILL);
    Reap(0);
  }
  if (mOutputFd >= 0) close(mOutputFd);
}

// Returns false once the output has ended or can't be read. A wait that runs out returns true, as
// more may still come.
bool RunningProgram::ReadOutput(int waitMs) {
  if (mOutputFd < 0) return false;
  pollfd fd{mOutputFd, POLLIN, 0};
  if (poll(&fd, 1, waitMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(mOutputFd, buffer, sizeof(buffer));
  if (n <= 0) {
    close(mOutputFd);
    mOutputFd = -1;
    return false;
  }
  mOutput.append(buffer, static_cast<size_t>(n));
  return true;
}

// With options 0 this waits for the program to end; with WNOHANG it returns at once. After success
// mEnded prevents a second wait for a process id that the system may have given away again.
void RunningProgram::Reap(int options) {
  if (mEnded || mPid <= 0) return;
  if (waitpid(mPid, &mStatus, options) == mPid) mEnded = true;
}

bool RunningProgram::IsRunning() {
  if (!Started()) return false;
  // Drained, so that a chatty program never blocks on a full pipe.
  for (size_t before = mOutput.size() + 1; mOutputFd >= 0 && before != mOutput.size();) {
    before = mOutput.size();
    ReadOutput(0);
  }
  Reap(WNOHANG);
  return !mEnded;
}

ProgramRun RunningProgram::Finish(int timeoutSeconds) {
  ProgramRun run;
  if (!Started()) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // The output ends when the program and every child holding the pipe end
  // (a restarted product inherits it).
  while (ReadOutput(200)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(mPid, SIGKILL);
      break;
    }
  }
  Reap(0);
  // A program ended by a signal, as after the timeout, has no exit code and gives -1.
  run.mExitCode = WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
  run.mOutput = mOutput;
  return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, int timeoutSeconds) {
  RunningProgram running(program, arguments, environment);
  return running.Finish(timeoutSeconds);
}

}  // namespace Morvane::Test
