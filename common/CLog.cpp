/*
 * Turns log calls into text lines and sends each one to the console, an append-mode file and a
 * line sink, as configured. Log asks IsEnabled first and calls Write only on a yes; Write formats
 * through FormatLine and delivers under mMutex. The same mutex guards the threshold table and the
 * setters and is not recursive, so code that holds it must not call another locking method.
 */
#include "CLog.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>

#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/Process.h"

namespace {

const char* const kLevelNames[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};

int LevelFromName(const std::string& name, int fallback) {
  for (int i = 0; i < 7; ++i)
    if (name == kLevelNames[i]) return i;
  return fallback;
}

// Left-justified, padded to `width`, never cut.
void Field(std::ostream& out, const std::string& value, int width) { out << std::left << std::setw(width) << value; }

}  // namespace

CLog::CLog() : mStartTicks(Morvane::Platform::SystemTimeTicks()) {
  std::cout.clear();
  ApplyEnvironment();
}

CLog::~CLog() = default;

void CLog::ApplyEnvironment() {
  // An unknown level name leaves the default threshold as it was; names match in lower case only.
  if (const char* level = std::getenv("UPDATER_LOG_LEVEL")) mDefaultThreshold = LevelFromName(level, mDefaultThreshold);
  const char* target = std::getenv("UPDATER_LOG");
  if (!target) return;
  const std::string value = target;
  const std::string filePrefix = "file:";
  if (value == "console") {
    mConsoleOutput = true;
  } else if (value.compare(0, filePrefix.size(), filePrefix) == 0) {
    SetFileOutput(value.substr(filePrefix.size()));
  }
}

const char* CLog::LevelName(int level) { return (level >= 0 && level <= 6) ? kLevelNames[level] : ""; }

bool CLog::IsEnabled(const std::string& category, int level) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A line sink alone does not enable logging: without console or file the check ends here, and
  // the category does not enter the table.
  if (!mConsoleOutput && !mFileOutput) return false;
  auto it = mThresholds.find(category);
  // The default is copied on first use, so a later SetDefaultThreshold leaves this category
  // unchanged.
  if (it == mThresholds.end()) it = mThresholds.emplace(category, mDefaultThreshold).first;
  return level >= it->second;
}

// Takes no lock, because Write calls it with mMutex already held.
std::string CLog::FormatLine(const std::string& category, int level, const std::string& message) const {
  const int32_t millis = static_cast<int32_t>((Morvane::Platform::SystemTimeTicks() - mStartTicks) / 10000);
  const uint32_t thread = Morvane::Platform::GetCurrentThreadId();
  std::ostringstream line;
  if (mCsvFormat) {
    std::string quoted;
    for (char c : message) {
      quoted += c;
      // A quote is doubled, so the message a"b becomes the CSV field "a""b".
      if (c == '"') quoted += '"';
    }
    line << millis << ',' << thread << ',' << category << ',' << LevelName(level) << ",\"" << quoted << "\"\n";
    return line.str();
  }
  line << "| ";
  Field(line, std::to_string(millis), 9);
  line << " | T";
  Field(line, std::to_string(thread), 5);
  line << " | ";
  Field(line, category, mCategoryWidth);
  line << " | ";
  Field(line, LevelName(level), 7);
  line << " | " << message << '\n';
  return line.str();
}

void CLog::Write(const std::string& category, int level, const std::string& message) {
  // Held until OnLine returns, so every output gets the lines in the same order; a sink must not
  // log from OnLine.
  std::lock_guard<std::mutex> lock(mMutex);
  const std::string line = FormatLine(category, level, message);
  if (mConsoleOutput) {
    if (mColours && level == Warning) std::cout << "\x1b[1;33m";
    if (mColours && level == Error) std::cout << "\x1b[1;31m";
    std::cout << line;
    if (mColours) std::cout << "\x1b[0m";
    std::cout.flush();
  }
  if (mFile.is_open()) {
    mFile << line;
    mFile.flush();
  }
  if (mLineSink) mLineSink->OnLine(line);
}

void CLog::SetConsoleOutput(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mConsoleOutput = on;
}

void CLog::SetColours(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mColours = on;
}

void CLog::SetCsvFormat(bool on) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCsvFormat = on;
}

bool CLog::SetFileOutput(const std::string& path) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFile.is_open()) mFile.close();
  // Cleared before the open, so a failed open leaves the file output off.
  mFileOutput = false;
  if (path.empty()) return true;
  mFile.open(path, std::ios::out | std::ios::app);
  mFileOutput = mFile.is_open();
  // No program the updater starts (installer, product) keeps the log open.
  if (mFileOutput) Morvane::Platform::KeepFileFromChildren(*mFile.rdbuf());
  return mFileOutput;
}

void CLog::SetThreshold(const std::string& category, int level) {
  std::lock_guard<std::mutex> lock(mMutex);
  mThresholds[category] = level;
}

void CLog::SetDefaultThreshold(int level) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDefaultThreshold = level;
}

// Waits for a Write in progress, so once this returns the previous sink gets no more calls and its
// owner may destroy it.
void CLog::SetLineSink(ILogLineSink* sink) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLineSink = sink;
}

size_t CLog::ThresholdCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mThresholds.size();
}
