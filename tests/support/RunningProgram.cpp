/*
 * Runs a child process and gathers its two output streams in mOutput and mErrors. IsRunning and
 * Finish read into the same two strings, so what a poll has collected is still part of the final
 * result. ChangedEnvironment works out an environment list from inherited entries and changes.
 */
#include "RunningProgram.h"

#include <chrono>
#include <set>

#include "ChildProcess.h"

namespace Morvane::Test {

namespace {

// How long one look at the output waits while Finish waits for the end.
constexpr int kFinishPollMs = 200;

// "Path=/bin" gives "Path", or "PATH" when case is ignored. Without '=' the whole entry is the
// name. Only ASCII letters are folded.
std::string NameOf(const std::string& entry, NameCase nameCase) {
  std::string name = entry.substr(0, entry.find('='));
  if (nameCase == NameCase::Insensitive) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

// Drops each inherited entry whose name is changed, then appends the changes that carry a value:
// {A=1, B=2} with {A=3, B} gives {A=3}.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& inherited,
                                            const std::vector<std::string>& changes, NameCase nameCase) {
  std::set<std::string> changed;
  for (const std::string& change : changes) changed.insert(NameOf(change, nameCase));
  std::vector<std::string> result;
  for (const std::string& entry : inherited) {
    if (!changed.count(NameOf(entry, nameCase))) result.push_back(entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    : mChild(std::make_unique<ChildProcess>(program, arguments, environment)) {}

// Defined here because the unique_ptr needs the complete ChildProcess to delete it, and the header
// only declares that class.
RunningProgram::~RunningProgram() = default;

bool RunningProgram::Started() const { return mChild->Started(); }

bool RunningProgram::IsRunning() {
  if (!Started()) return false;
  // Drained, so that a chatty program never blocks on a full pipe.
  for (size_t before = 0; before != mOutput.size() + mErrors.size() + 1;) {
    // The added 1 keeps this value above the initial 0, so at least one read happens even with no
    // output yet. A pass that adds nothing leaves the total equal and ends the loop.
    before = mOutput.size() + mErrors.size() + 1;
    if (!mChild->ReadOutput(0, mOutput, mErrors)) break;
  }
  return !mChild->HasEnded();
}

ProgramRun RunningProgram::Finish(int timeoutSeconds) {
  ProgramRun run;
  // A program that did not start gives the default result: exit code -1 and empty texts.
  if (!Started()) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // The output ends when the program and every child holding the pipes end
  // (a restarted product inherits them).
  while (mChild->ReadOutput(kFinishPollMs, mOutput, mErrors)) {
    if (std::chrono::steady_clock::now() > deadline) {
      mChild->Kill();
      break;
    }
  }
  run.mExitCode = mChild->Wait();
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
