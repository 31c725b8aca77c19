// Measures the downloader and the checksum against reference tools on this
// machine, side by side:
//   - download time of BackgroundDownloader vs `curl -o`, same file, same nginx;
//   - ComputeFileChecksum vs `md5sum`, same file (in the page cache);
//   - peak resident size of a process downloading a small and a large file;
//   - peak resident size of a process asking a server that answers with a
//     huge error page or a huge resources answer.
// Usage: updater-bench [--size-mib N] [--pairs N] [--hostile-only]
//        updater-bench fetch URL PATH MD5   (one download; used for the memory figure)
//        updater-bench resources SERVER     (one resources request; used for the hostile figures)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "FixtureServer.h"
#include "NginxServer.h"
#include "RunningProgram.h"
#include "TempFolder.h"
#include "download/BackgroundDownloader.h"
#include "download/DownloadVerification.h"
#include "platform/Module.h"
#include "resources/ResourcesRequest.h"

namespace fs = boost::filesystem;
using namespace Morvane::UpdateManager;
using Clock = std::chrono::steady_clock;

namespace {

const int64_t kMiB = 1 << 20;
// A helper program that runs longer than this has hung.
const int kRunTimeoutSeconds = 600;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Incompressible content, written 1 MiB at a time.
void WriteRandomFile(const std::string& path, int64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (int64_t i = 0; i < mib; ++i) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), kMiB);
  }
}

// Runs a program, returns its standard output and stores its standard error.
// Throws when it does not exit with 0.
std::string Run(const std::string& program, const std::vector<std::string>& args, std::string* errors = nullptr) {
  const Morvane::Test::ProgramRun run = Morvane::Test::RunProgram(program, args, {}, kRunTimeoutSeconds);
  if (run.mExitCode != 0)
    throw std::runtime_error(program + " exited with " + std::to_string(run.mExitCode) + ": " + run.mErrors);
  if (errors) *errors = run.mErrors;
  return run.mOutput;
}

// Notes when the downloader reports the end of the transfer (before it
// verifies the file), so that the download figure leaves the MD5 out.
class TransferEndProbe : public ILogLineSink {
 public:
  TransferEndProbe() {
    CLog* log = CLog::Instance();
    log->SetFileOutput("/dev/null");
    log->SetConsoleOutput(false);
    log->SetThreshold("download", CLog::Notice);
    log->SetLineSink(this);
  }
  ~TransferEndProbe() override { CLog::Instance()->SetLineSink(nullptr); }
  void OnLine(const std::string& line) override {
    if (line.find("Download complete (") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mEnd = Clock::now();
  }
  Clock::time_point End() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnd;
  }

 private:
  std::mutex mMutex;
  Clock::time_point mEnd;
};

// One verified download into `path` (removed first); returns the transfer time.
double TimedDownload(const std::string& url, const std::string& path, const std::string& md5, TransferEndProbe& probe) {
  fs::remove(path);
  DownloadMessage message;
  message.mUrl = url;
  message.mFilePath = path;
  message.mExpectedChecksum = md5;
  BackgroundDownloader downloader;
  const Clock::time_point start = Clock::now();
  downloader.Start(message, kSingleFile);
  downloader.Wait();
  if (downloader.mStatus != DownloadStatus::Complete) {
    throw std::runtime_error("download of " + url + " ended with status " +
                             std::to_string(static_cast<int>(downloader.mStatus.load())));
  }
  return Seconds(probe.End() - start);
}

double TimedCurl(const std::string& url, const std::string& path) {
  fs::remove(path);
  const Clock::time_point start = Clock::now();
  Run("/usr/bin/curl", {"-s", "-S", "-f", "-o", path, url});
  return Seconds(Clock::now() - start);
}

// Peak resident size, in KiB, of `fetch` run in a process of its own.
long PeakResidentKiB(const std::string& self, const std::string& url, const std::string& path, const std::string& md5) {
  fs::remove(path);
  std::string errors;
  Run("/usr/bin/time", {"-f", "PEAK_RSS_KIB=%M", self, "fetch", url, path, md5}, &errors);
  const size_t at = errors.rfind("PEAK_RSS_KIB=");
  if (at == std::string::npos) throw std::runtime_error("no figure from /usr/bin/time: " + errors);
  return std::stol(errors.substr(at + 13));
}

// Peak resident size, in KiB, of `program` with `args` run in a process of its own.
long PeakOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> timed = {"-f", "PEAK_RSS_KIB=%M", program};
  timed.insert(timed.end(), args.begin(), args.end());
  std::string errors;
  Run("/usr/bin/time", timed, &errors);
  const size_t at = errors.rfind("PEAK_RSS_KIB=");
  if (at == std::string::npos) throw std::runtime_error("no figure from /usr/bin/time: " + errors);
  return std::stol(errors.substr(at + 13));
}

// One resources request for "demo" to `server`, as the updater makes it.
int Resources(const std::string& server) {
  ProductDescription product;
  FetchProductDescriptions(server, {}, {{"soft", {"demo"}}}, "windows", [&](const ProductKey&) { return &product; });
  std::cout << "latest version: '" << product.mLatestVersion << "'\n";
  return 0;
}

// A valid resources answer of about `bytes` bytes made of tiny elements, the
// costliest text for the parser.
std::string TinyElementsAnswer(size_t bytes) {
  std::string answer = "{\"resources\":[";
  const std::string element = "{\"a\":1},";
  answer.reserve(bytes + 16);
  while (answer.size() + element.size() + 2 < bytes) answer += element;
  answer.back() = ']';
  return answer + "}";
}

// Peak resident size of one resources request against answers that no
// honest server gives: a huge error page and huge answers.
void CompareHostileAnswers(const std::string& self) {
  const std::string answerTarget = "/api/resources/soft/demo/windows/latest";
  const auto peakFor = [&](const std::string& name, const Morvane::Test::FixtureResponse& answer) {
    Morvane::Test::FixtureServer server;
    server.Serve(answerTarget, answer);
    const long peak = PeakOf(self, {"resources", server.BaseUrl()});
    std::cout << "resources request, " << name << ": peak RSS " << peak / 1024.0 << " MiB\n";
    return peak;
  };
  Morvane::Test::FixtureResponse small;
  small.mBody = "{\"resources\":[]}";
  const long smallPeak = peakFor("small answer", small);

  // Announced as 300 MiB and sent without end, so this process holds none of it.
  Morvane::Test::FixtureResponse errorPage;
  errorPage.mStatus = 404;
  errorPage.mHeaders.emplace_back("Content-Length", std::to_string(300 * kMiB));
  errorPage.mEndlessRepeat = std::string(64 * 1024, 'E');
  const long errorPeak = peakFor("404 with a 300 MiB page", errorPage);

  Morvane::Test::FixtureResponse huge;
  huge.mBody = TinyElementsAnswer(20 * 1000 * 1000);
  const long hugePeak = peakFor("20 MB answer", huge);
  huge.mChunked = true;
  const long hugeChunkedPeak = peakFor("20 MB answer, chunked", huge);
  huge.mBody = TinyElementsAnswer(ResourcesLimits::kMaxAnswerBytes);
  const long limitPeak = peakFor("answer at the size limit", huge);

  const double growthMiB = (std::max({errorPeak, hugePeak, hugeChunkedPeak}) - smallPeak) / 1024.0;
  std::cout << "hostile answers: largest growth over a small answer " << growthMiB
            << " MiB (target <= 16: " << (growthMiB <= 16.0 ? "met" : "MISSED") << "); an answer just within "
            << ResourcesLimits::kMaxAnswerBytes / kMiB << " MiB takes " << limitPeak / 1024.0 << " MiB to parse\n";
}

int Fetch(const std::string& url, const std::string& path, const std::string& md5) {
  TransferEndProbe probe;
  std::cout << TimedDownload(url, path, md5, probe) << "\n";
  return 0;
}

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

int Compare(const std::string& self, int64_t sizeMiB, int pairs) {
  Morvane::Test::TempFolder served;
  Morvane::Test::TempFolder downloads;
  const std::string big = served / "big.bin";
  const std::string small = served / "small.bin";
  std::cout << "Preparing " << sizeMiB << " MiB and 10 MiB files in " << served.Path().string() << "\n";
  WriteRandomFile(big, sizeMiB);
  WriteRandomFile(small, 10);
  const std::string bigMd5 = Run("/usr/bin/md5sum", {big}).substr(0, 32);
  const std::string smallMd5 = Run("/usr/bin/md5sum", {small}).substr(0, 32);
  Morvane::Test::NginxServer server(served.Path().string());
  TransferEndProbe probe;
  const std::string ours = downloads / "ours.bin";
  const std::string theirs = downloads / "curl.bin";

  std::cout << std::fixed << std::setprecision(3);
  // One of each first, so that nothing pays for a cold start.
  TimedCurl(server.Url("big.bin"), theirs);
  TimedDownload(server.Url("big.bin"), ours, bigMd5, probe);
  std::vector<double> curlTimes;
  std::vector<double> ourTimes;
  for (int i = 0; i < pairs; ++i) {
    // Alternate who goes first.
    if (i % 2 == 0) curlTimes.push_back(TimedCurl(server.Url("big.bin"), theirs));
    ourTimes.push_back(TimedDownload(server.Url("big.bin"), ours, bigMd5, probe));
    if (i % 2 == 1) curlTimes.push_back(TimedCurl(server.Url("big.bin"), theirs));
    std::cout << "download pair " << i + 1 << ": curl " << curlTimes.back() << " s, downloader " << ourTimes.back()
              << " s\n";
  }
  fs::remove(theirs);
  fs::remove(ours);

  std::vector<double> md5sumTimes;
  std::vector<double> checksumTimes;
  for (int i = 0; i < pairs; ++i) {
    Clock::time_point start = Clock::now();
    const std::string reference = Run("/usr/bin/md5sum", {big}).substr(0, 32);
    const double md5sumTime = Seconds(Clock::now() - start);
    start = Clock::now();
    const std::string checksum = ComputeFileChecksum(big);
    const double checksumTime = Seconds(Clock::now() - start);
    if (checksum != reference || checksum != bigMd5) throw std::runtime_error("checksums differ");
    md5sumTimes.push_back(md5sumTime);
    checksumTimes.push_back(checksumTime);
    std::cout << "checksum pair " << i + 1 << ": md5sum " << md5sumTime << " s, ComputeFileChecksum " << checksumTime
              << " s\n";
  }

  const long smallPeak = PeakResidentKiB(self, server.Url("small.bin"), downloads / "small.bin", smallMd5);
  const long bigPeak = PeakResidentKiB(self, server.Url("big.bin"), downloads / "big.bin", bigMd5);
  fs::remove(downloads / "big.bin");

  const double downloadRatio = Median(ourTimes) / Median(curlTimes);
  const double checksumRatio = Median(checksumTimes) / Median(md5sumTimes);
  const double growthMiB = (bigPeak - smallPeak) / 1024.0;
  const double mib = static_cast<double>(sizeMiB);
  std::cout << "\nResults (" << sizeMiB << " MiB, median of " << pairs << " pairs)\n"
            << "download: curl " << Median(curlTimes) << " s (" << mib / Median(curlTimes) << " MiB/s), downloader "
            << Median(ourTimes) << " s (" << mib / Median(ourTimes) << " MiB/s), ratio " << downloadRatio
            << " (target <= 1.10: " << Verdict(downloadRatio <= 1.10) << ")\n"
            << "checksum: md5sum " << Median(md5sumTimes) << " s, ComputeFileChecksum " << Median(checksumTimes)
            << " s, ratio " << checksumRatio << " (target <= 1.00: " << Verdict(checksumRatio <= 1.0) << ")\n"
            << "memory: peak RSS " << smallPeak / 1024.0 << " MiB for 10 MiB, " << bigPeak / 1024.0 << " MiB for "
            << sizeMiB << " MiB, growth " << growthMiB << " MiB (target <= 4: " << Verdict(growthMiB <= 4.0) << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "fetch") return Fetch(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "resources") return Resources(args[1]);
    int64_t sizeMiB = 1024;
    int pairs = 5;
    bool hostileOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--hostile-only")
        hostileOnly = true;
      else if (args[i] == "--size-mib" && i + 1 < args.size())
        sizeMiB = std::stoll(args[++i]);
      else if (args[i] == "--pairs" && i + 1 < args.size())
        pairs = std::stoi(args[++i]);
    }
    const std::string self = Morvane::Platform::GetModuleFilePath();
    if (!hostileOnly) Compare(self, sizeMiB, pairs);
    CompareHostileAnswers(self);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "updater-bench: " << error.what() << "\n";
    return 1;
  }
}
