/*
 * Each operation runs an X command-line tool as a child process and reads its exit code or printed
 * output. The id that a title search yields is passed on as text to the capture and click
 * functions, and a capture is parsed into a Picture for pixel comparisons. Nothing is remembered
 * between calls. Failure comes back as an empty id, an empty picture or false, so a caller can
 * poll.
 */
#include "Screen.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "Eventually.h"
#include "RunningProgram.h"

namespace Morvane::Test {

namespace {

// A display tool that hangs (seen under heavy load) is ended after this long,
// so that the caller's wait looks again instead of spending itself on one try.
constexpr int kToolSeconds = 15;

}  // namespace

uint32_t Picture::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return 0;
  // In a picture 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
  const size_t at = (static_cast<size_t>(y) * mWidth + x) * 3;
  return (uint32_t{mRgb[at]} << 16) | (uint32_t{mRgb[at + 1]} << 8) | mRgb[at + 2];
}

bool Picture::PixelNear(int x, int y, uint32_t rgb, int tolerance) const {
  // Pixel() returns 0 outside the picture, which would otherwise pass for black here.
  if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return false;
  const uint32_t actual = Pixel(x, y);
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((actual >> shift) & 0xFF);
    const int e = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

int Picture::CountNear(int x, int y, int w, int h, uint32_t rgb, int tolerance) const {
  int count = 0;
  // The rectangle may reach past the picture's edges; pixels out there count as no match.
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) count += PixelNear(i, j, rgb, tolerance);
  return count;
}

Picture ParsePpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  Picture picture;
  if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) return picture;
  in.get();  // the single white space before the pixels
  const size_t size = static_cast<size_t>(width) * height * 3;
  // For the header "P6\n2 1\n255\n" this is 11, and 6 bytes of pixels follow.
  const auto start = static_cast<size_t>(in.tellg());
  if (bytes.size() < start + size) return picture;
  picture.mWidth = width;
  picture.mHeight = height;
  picture.mRgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
  return picture;
}

std::string FindWindow(const std::string& title) {
  // xdotool matches the name as a regular expression; without the anchors, "Setup" would also find
  // "Setup failed".
  const ProgramRun run =
      RunProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, {}, kToolSeconds);
  std::istringstream lines(run.mOutput);
  std::string id;
  // When several windows match, the first id printed is taken.
  std::getline(lines, id);
  return id;
}

std::string WaitForWindow(const std::string& title, int timeoutSeconds) {
  std::string id;
  // Each try overwrites id, so after a timeout it holds the last, empty result.
  WaitUntil([&] { return !(id = FindWindow(title)).empty(); }, timeoutSeconds);
  return id;
}

Picture CaptureWindow(const std::string& windowId, const std::string& pngPath) {
  if (RunProgram("/usr/bin/import", {"-window", windowId, pngPath}, {}, kToolSeconds).mExitCode != 0) return {};
  const ProgramRun converted = RunProgram("/usr/bin/convert", {pngPath, "ppm:-"}, {}, kToolSeconds);
  return converted.mExitCode == 0 ? ParsePpm(converted.mOutput) : Picture();
}

bool ClickInWindow(const std::string& windowId, int x, int y) {
  return RunProgram("/usr/bin/xdotool",
                    {"mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1"}, {},
                    kToolSeconds)
             .mExitCode == 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutSeconds) {
  return Eventually(done, std::chrono::seconds(timeoutSeconds), std::chrono::milliseconds(100));
}

}  // namespace Morvane::Test
