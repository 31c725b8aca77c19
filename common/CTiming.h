// Scope timer that reports its duration through CLog when destroyed.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane {

class CTiming {
 public:
  // Reads the monotonic clock; reports "name : N ms" (or "micros") under
  // `category` at `level` when destroyed, if that is enabled.
  CTiming(const std::string& name, const std::string& category, int level, bool milliseconds);
  virtual ~CTiming();
  virtual const char* Unit() const;

  // Whole units elapsed between construction and `end` nanoseconds (now when 0).
  int32_t Elapsed(int64_t end = 0) const;
  // The monotonic clock's reading at construction, in nanoseconds.
  int64_t StartNanoseconds() const { return mStart; }

  // Monotonic clock in nanoseconds.
  static int64_t NowNanoseconds();
  // Performance-counter ticks to nanoseconds, exact for any frequency.
  static int64_t ToNanoseconds(int64_t count, int64_t frequency);

 private:
  std::string mName;
  std::string mCategory;
  int mLevel;
  bool mMilliseconds;
  int64_t mStart;
  int64_t mEnd = 0;
};

}  // namespace Morvane
