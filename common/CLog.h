// Process-wide logger: categories, levels, plain or CSV lines, console, file
// and an optional line sink. Both outputs are off unless UPDATER_LOG says
// otherwise, and then every call ends at the enabled check.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "CSingleton.h"

// Receives every written line, on the thread that wrote it.
class ILogLineSink {
 public:
  virtual ~ILogLineSink() = default;
  virtual void OnLine(const std::string& line) = 0;
};

// One dumped variable: streams as "\n[LOG] ## name = value".
template <class V>
struct CLogVar {
  const char* mName;
  const V& mValue;
};
template <class V>
CLogVar<V> LogVar(const char* name, const V& value) {
  return CLogVar<V>{name, value};
}
template <class V>
std::ostream& operator<<(std::ostream& out, const CLogVar<V>& var) {
  return out << "\n[LOG] ## " << var.mName << " = " << var.mValue;
}

// Thread rules: every operation may be called from any thread; the threshold
// table and the output are serialised by one mutex.
class CLog : public CSingleton<CLog> {
 public:
  enum Level { Debug = 0, Info = 1, Notice = 2, Warning = 3, Error = 4, Except = 5, Assert = 6 };

  // Outputs off, colours on, plain format; then applies UPDATER_LOG and
  // UPDATER_LOG_LEVEL from the environment.
  CLog();
  ~CLog() override;

  // True when a call with this category and level would write a line. A new
  // category enters the table with the default threshold (warning).
  bool IsEnabled(const std::string& category, int level);

  // Streams the parts, without separators, into one message and writes it;
  // formats nothing when the call is not enabled.
  template <class... Parts>
  void Log(const std::string& category, int level, const Parts&... parts) {
    if (!IsEnabled(category, level)) return;
    std::ostringstream message;
    (message << ... << parts);
    Write(category, level, message.str());
  }

  // Formats the line and sends it to the outputs; the caller asked IsEnabled.
  void Write(const std::string& category, int level, const std::string& message);

  // The line Write would produce now (without colour sequences).
  std::string FormatLine(const std::string& category, int level, const std::string& message) const;

  static const char* LevelName(int level);

  void SetConsoleOutput(bool on);
  void SetColours(bool on);
  void SetCsvFormat(bool on);
  // Appends plain lines to `path`; an empty path closes the file output.
  bool SetFileOutput(const std::string& path);
  void SetThreshold(const std::string& category, int level);
  // Threshold given to categories that are not yet in the table.
  void SetDefaultThreshold(int level);
  // Not owned; null removes it.
  void SetLineSink(ILogLineSink* sink);
  // Number of categories in the threshold table.
  size_t ThresholdCount() const;

 private:
  void ApplyEnvironment();

  mutable std::mutex mMutex;
  std::map<std::string, int> mThresholds;
  bool mConsoleOutput = false;
  bool mColours = true;
  bool mFileOutput = false;
  bool mCsvFormat = false;
  uint8_t mCategoryWidth = 11;
  int mDefaultThreshold = Warning;
  int64_t mStartTicks = 0;
  ILogLineSink* mLineSink = nullptr;
  std::ofstream mFile;
};
