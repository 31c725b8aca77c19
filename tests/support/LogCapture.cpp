#include "LogCapture.h"

#include <algorithm>

namespace Morvane::Test {

LogCapture::LogCapture() {
  CLog::Destroy();
  CLog* log = CLog::Instance();
  // A line reaches the sink only while an output is on; /dev/null keeps the
  // test output clean.
  log->SetFileOutput("/dev/null");
  log->SetConsoleOutput(false);
  log->SetColours(false);
  log->SetDefaultThreshold(CLog::Debug);
  log->SetLineSink(this);
}

LogCapture::~LogCapture() {
  CLog::Instance()->SetLineSink(nullptr);
  CLog::Destroy();
}

void LogCapture::OnLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLines.push_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLines;
}

std::string LogCapture::Text() const {
  std::string text;
  for (const auto& line : Lines()) text += line;
  return text;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

size_t LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::count_if(mLines.begin(), mLines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

size_t LogCapture::CountMessages(const std::string& category, int level, const std::string& message) const {
  // The logger's own layout from the category field on, without the line end.
  std::string expected = CLog::Instance()->FormatLine(category, level, message);
  expected = expected.substr(expected.find("| " + category + " "));
  expected.pop_back();
  return Count(expected);
}

}  // namespace Morvane::Test
