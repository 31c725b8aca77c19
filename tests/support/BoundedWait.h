// Waiting for work on another thread without ever waiting for ever. A test
// whose exchange is stuck fails at once with a line naming where, instead of
// holding the whole run until CTest's limit.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace Morvane::Test {

// Waits for `task` up to `limit` and returns its result. Past the limit the
// work still runs and still touches the test's objects, so the test can
// neither go on nor return (the future of std::async would wait for it in
// its destructor): the test program ends at once, with a line on standard
// error naming `where`, and its test fails.
template <class T, class Rep, class Period>
T AwaitOrEnd(std::future<T>& task, std::chrono::duration<Rep, Period> limit, const std::string& where) {
  if (task.wait_for(limit) != std::future_status::ready) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    std::fprintf(stderr, "STUCK: %s, still running after %lld s; the test program ends here\n", where.c_str(),
                 static_cast<long long>(seconds));
    std::fflush(stderr);
    std::_Exit(3);
  }
  return task.get();
}

}  // namespace Morvane::Test
