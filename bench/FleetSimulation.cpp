// A fleet of installations against one server of limited capacity, in
// simulated time: what the updater's own scheduling rules (the Retry-After
// rule, the resumes' back-off, the prefetch's spread) do to the server's load,
// beside the rules before them (immediate resumes, no spread, no pause).
//
// The model (README, "A fleet against a busy server", says why each holds):
// - every installation's product starts once, at a uniform moment of the
//   first minute, and its prefetch then needs two requests: the resources
//   request and, 1 to 2 s after its answer, the installer's download (one
//   request; its transfer is bandwidth, not the server's request capacity);
// - the server serves at most C requests in each second; each request beyond
//   them is refused: a share `--broken` of refusals as a broken connection
//   (an overloaded balancer's reset or time-out), the rest as 503 with
//   Retry-After (`--retry-after` seconds); refused requests count in the load;
// - an outage refuses every request the same way for its first ten minutes;
// - a run that ends without the update is tried again at the product's next
//   start or exit, a uniform 1 to 5 minutes later, for both policies; the new
//   one never before the server's "not before" time, and after its spread.
// The random figures come from one seeded generator: the same run gives the
// same table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "RetrySchedule.h"
#include "UpdateRun.h"
#include "net/RetryAfter.h"

namespace {

using Morvane::UpdateManager::RetryAfterSeconds;
using Morvane::Updater::kLongestBusyWait;
using Morvane::Updater::kResumesBeforeFailing;
using Morvane::Updater::PrefetchSpread;
using Morvane::Updater::ResumeBackoff;

// Simulated time in milliseconds.
using Millis = int64_t;
constexpr Millis kSecond = 1000;
constexpr Millis kMinute = 60 * kSecond;
// The old policy's fixed wait before a resume.
constexpr Millis kOldResumeDelay = 200;
// The download's request follows the resources answer after this to twice this.
constexpr Millis kDownloadAfter = 1000;
// Nothing the model does takes longer; a policy that needs more is reported as never done.
constexpr Millis kHorizon = 6 * 3600 * kSecond;

enum class Policy { Old, New };

struct Scenario {
  const char* mName;
  int64_t mCapacity;  // requests per second
  Millis mOutage;     // every request refused before this moment
};

struct Settings {
  int mInstallations = 100000;
  int mRetryAfterSeconds = 60;
  double mBroken = 0.5;
  uint64_t mSeed = 42;
};

struct Figures {
  double mPeak = 0;             // most requests in one second, over C
  double mPeakAfterMinute = 0;  // the same from the second minute on
  double mPeakAfterTwo = 0;     // the same from the third minute on, every first try over
  double mRequestsPerInstallation = 0;
  double mSecondsTo99 = -1;  // -1: not within the horizon
};

enum class Step { Resources, Download };

struct Event {
  Millis mTime;
  int mInstallation;
  Step mStep;
  bool operator>(const Event& other) const { return mTime > other.mTime; }
};

class Fleet {
 public:
  Fleet(const Scenario& scenario, Policy policy, const Settings& settings)
      : mScenario(scenario),
        mPolicy(policy),
        mSettings(settings),
        mRandom(settings.mSeed),
        mResumes(settings.mInstallations, 0),
        mNotBefore(settings.mInstallations, 0) {}

  Figures Run() {
    for (int i = 0; i < mSettings.mInstallations; ++i) StartRun(i, static_cast<Millis>(Unit() * kMinute));
    int done = 0;
    const int target = (mSettings.mInstallations * 99 + 99) / 100;
    Millis doneAt = -1;
    while (!mEvents.empty()) {
      const Event event = mEvents.top();
      mEvents.pop();
      if (event.mTime > kHorizon) break;
      if (Handle(event) && ++done == target) doneAt = event.mTime;
    }
    Figures figures;
    const double capacity = static_cast<double>(mScenario.mCapacity);
    for (size_t second = 0; second < mLoad.size(); ++second) {
      figures.mPeak = std::max(figures.mPeak, static_cast<double>(mLoad[second]) / capacity);
      const double load = static_cast<double>(mLoad[second]) / capacity;
      if (second >= 60) figures.mPeakAfterMinute = std::max(figures.mPeakAfterMinute, load);
      if (second >= 120) figures.mPeakAfterTwo = std::max(figures.mPeakAfterTwo, load);
    }
    figures.mRequestsPerInstallation = static_cast<double>(mRequests) / mSettings.mInstallations;
    figures.mSecondsTo99 = doneAt < 0 ? -1 : static_cast<double>(doneAt) / kSecond;
    return figures;
  }

 private:
  enum class Answer { Served, Busy, Broken };

  double Unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(mRandom); }

  // A product start (or exit): the prefetch begins, after its spread under the new policy.
  void StartRun(int installation, Millis at) {
    mResumes[installation] = 0;
    Millis start = at;
    if (mPolicy == Policy::New) start = std::max(start, mNotBefore[installation]) + PrefetchSpread(Unit()).count();
    mEvents.push({start, installation, Step::Resources});
  }

  // The next start or exit of the product after a run that did not update.
  void NextRun(int installation, Millis now) {
    StartRun(installation, now + static_cast<Millis>((1 + 4 * Unit()) * kMinute));
  }

  Answer Ask(Millis now) {
    ++mRequests;
    const size_t second = static_cast<size_t>(now / kSecond);
    if (mLoad.size() <= second) {
      mLoad.resize(second + 1, 0);
      mServed.resize(second + 1, 0);
    }
    ++mLoad[second];
    if (now >= mScenario.mOutage && mServed[second] < mScenario.mCapacity) {
      ++mServed[second];
      return Answer::Served;
    }
    return Unit() < mSettings.mBroken ? Answer::Broken : Answer::Busy;
  }

  // The seconds a 503 asks for, read by the program's own rule.
  int64_t RetryAfter(Millis now) const {
    return RetryAfterSeconds(std::to_string(mSettings.mRetryAfterSeconds), now / kSecond);
  }

  // True when the installation is up to date after this event.
  bool Handle(const Event& event) {
    const int i = event.mInstallation;
    const Millis now = event.mTime;
    const Answer answer = Ask(now);
    if (event.mStep == Step::Resources) {
      if (answer == Answer::Served) {
        // The answer is read and checked, then the download asks.
        mEvents.push({now + kDownloadAfter + static_cast<Millis>(Unit() * kDownloadAfter), i, Step::Download});
      } else {
        // The old run fails; the new one keeps a busy server's "not before".
        if (mPolicy == Policy::New && answer == Answer::Busy) mNotBefore[i] = now + RetryAfter(now) * kSecond;
        NextRun(i, now);
      }
      return false;
    }
    if (answer == Answer::Served) return true;
    // As the run does: a pause longer than a run waits ends it before any
    // resume is counted.
    if (mPolicy == Policy::New && answer == Answer::Busy) {
      const int64_t wait = RetryAfter(now);
      if (wait > kLongestBusyWait.count()) {
        mNotBefore[i] = now + wait * kSecond;
        NextRun(i, now);
        return false;
      }
    }
    if (mResumes[i]++ >= kResumesBeforeFailing) {
      NextRun(i, now);
      return false;
    }
    if (mPolicy == Policy::Old) {
      mEvents.push({now + kOldResumeDelay, i, Step::Download});
      return false;
    }
    if (answer == Answer::Broken) {
      mEvents.push({now + ResumeBackoff(mResumes[i], Unit()).count(), i, Step::Download});
      return false;
    }
    // A busy answer asking for a short pause: waited out inside the run.
    mEvents.push({now + RetryAfter(now) * kSecond, i, Step::Download});
    return false;
  }

  const Scenario mScenario;
  const Policy mPolicy;
  const Settings mSettings;
  std::mt19937_64 mRandom;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> mEvents;
  std::vector<int> mResumes;
  std::vector<Millis> mNotBefore;
  std::vector<int64_t> mLoad;
  std::vector<int64_t> mServed;
  int64_t mRequests = 0;
};

std::string Seconds(double seconds) {
  if (seconds < 0) return "never (> 6 h)";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f s", seconds);
  return text;
}

void Usage() {
  std::fprintf(stderr,
               "Usage: fleet-simulation [--installations N] [--retry-after SECONDS] [--broken SHARE] [--seed N]\n");
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 1;
    }
    const std::string value = argv[++i];
    if (option == "--installations")
      settings.mInstallations = std::max(1, std::atoi(value.c_str()));
    else if (option == "--retry-after")
      settings.mRetryAfterSeconds = std::max(0, std::atoi(value.c_str()));
    else if (option == "--broken")
      settings.mBroken = std::clamp(std::atof(value.c_str()), 0.0, 1.0);
    else if (option == "--seed")
      settings.mSeed = std::strtoull(value.c_str(), nullptr, 10);
    else {
      Usage();
      return 1;
    }
  }
  const Scenario scenarios[] = {
      {"healthy, C = 5000/s", 5000, 0},
      {"overloaded, C = 1000/s", 1000, 0},
      {"10-minute outage, then C = 1000/s", 1000, 10 * kMinute},
  };
  std::printf(
      "%d installations starting within one minute; refusals %.0f %% broken connections, the rest 503 "
      "with Retry-After: %d\n\n",
      settings.mInstallations, settings.mBroken * 100, settings.mRetryAfterSeconds);
  std::printf(
      "| Server | Policy | Peak / C | Peak / C after 1 min | Peak / C after 2 min | Requests per installation "
      "| 99 %% up to date after |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Scenario& scenario : scenarios) {
    for (const Policy policy : {Policy::Old, Policy::New}) {
      const Figures f = Fleet(scenario, policy, settings).Run();
      std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %s |\n", scenario.mName,
                  policy == Policy::Old ? "old: 200 ms resumes, no spread" : "new: Retry-After, back-off, spread",
                  f.mPeak, f.mPeakAfterMinute, f.mPeakAfterTwo, f.mRequestsPerInstallation,
                  Seconds(f.mSecondsTo99).c_str());
    }
  }
  return 0;
}
