// Records every log line written while it lives, at every level of every
// category, without printing anything.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"

namespace Morvane::Test {

// Thread rules: lines may arrive from any thread; the accessors lock.
// Replaces the logger on construction and destroys it again on destruction,
// so the next user gets one configured from the environment.
class LogCapture : public ILogLineSink {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLine(const std::string& line) override;

  std::vector<std::string> Lines() const;
  // Every line, one after the other (for failure messages and order checks).
  std::string Text() const;
  // True when some line contains `text`.
  bool Contains(const std::string& text) const;
  // Number of lines that contain `text`.
  size_t Count(const std::string& text) const;
  // Number of lines of `category` at `level` whose message begins with
  // `message`.
  size_t CountMessages(const std::string& category, int level, const std::string& message) const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

}  // namespace Morvane::Test
