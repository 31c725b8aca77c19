/*
 * The first caller takes ownership through one atomic compare-and-exchange; a broken rule is
 * reported and then ends the process.
 */
#include "ThreadChecker.h"

#include <cstdlib>
#include <iostream>

#include "CLog.h"

namespace Morvane {

bool ThreadChecker::CalledOnOwnerThread() const {
  const std::thread::id self = std::this_thread::get_id();
  // A default id belongs to no running thread, so it stands for "no owner".
  std::thread::id expected;
  // Claims an unowned checker; otherwise `expected` holds the owner.
  if (mOwner.compare_exchange_strong(expected, self, std::memory_order_relaxed)) return true;
  return expected == self;
}

void ThreadRuleBroken(const char* file, int line) {
  CLog::Instance()->Log("init", CLog::Assert, "Thread rule broken at ", file, ":", line);
  std::cerr << "Thread rule broken at " << file << ":" << line << std::endl;
  std::abort();
}

}  // namespace Morvane
