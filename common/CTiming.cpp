/*
 * Reads the monotonic clock on construction and again on destruction, then logs the difference in
 * the chosen unit; counter ticks become nanoseconds before times are subtracted.
 */
#include "CTiming.h"

#include "CLog.h"
#include "platform/Clock.h"

namespace Morvane {

CTiming::CTiming(const std::string& name, const std::string& category, int level, bool milliseconds)
    : mName(name), mCategory(category), mLevel(level), mMilliseconds(milliseconds), mStart(NowNanoseconds()) {}

CTiming::~CTiming() {
  if (mEnd == 0) mEnd = NowNanoseconds();
  CLog::Instance()->Log(mCategory, mLevel, mName, " : ", Elapsed(mEnd), " ", Unit());
}

const char* CTiming::Unit() const { return mMilliseconds ? "ms" : "micros"; }

int32_t CTiming::Elapsed(int64_t end) const {
  if (end == 0) end = NowNanoseconds();
  const int64_t nanos = end - mStart;
  return static_cast<int32_t>(nanos / (mMilliseconds ? 1000000 : 1000));
}

int64_t CTiming::ToNanoseconds(int64_t count, int64_t frequency) {
  if (frequency == 10000000) return count * 100;
  // Whole seconds and the remainder are scaled separately, which keeps the products small for a
  // large count: 25 ticks at 10 per second give 2000000000 + 500000000.
  return count / frequency * 1000000000 + (count % frequency) * 1000000000 / frequency;
}

int64_t CTiming::NowNanoseconds() {
  return ToNanoseconds(Platform::PerformanceCounter(), Platform::PerformanceFrequency());
}

}  // namespace Morvane
