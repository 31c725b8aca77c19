// The virtual display as a user sees it: finds a window by its title, takes
// pictures of it and clicks into it, through the standard X tools (xdotool,
// ImageMagick's import and convert).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Morvane::Test {

// An RGB picture.
struct Picture {
  int mWidth = 0;
  int mHeight = 0;
  std::vector<uint8_t> mRgb;  // Row by row, three bytes per pixel.

  bool Empty() const { return mWidth <= 0 || mHeight <= 0; }
  // 0xRRGGBB of the pixel at (x, y); 0 outside the picture.
  uint32_t Pixel(int x, int y) const;
  // True when every channel of (x, y) is within `tolerance` of `rgb`.
  bool PixelNear(int x, int y, uint32_t rgb, int tolerance = 6) const;
  // Number of pixels in the rectangle (x, y, w, h) near `rgb`.
  int CountNear(int x, int y, int w, int h, uint32_t rgb, int tolerance = 6) const;
};

// Reads a binary PPM (P6, maxval 255); an empty picture for anything else.
Picture ParsePpm(const std::string& bytes);

// Id of the visible top-level window titled exactly `title`; empty when none.
std::string FindWindow(const std::string& title);

// Id of the visible top-level window titled exactly `title`, waiting at most
// `timeoutSeconds`; empty when none appears.
std::string WaitForWindow(const std::string& title, int timeoutSeconds);

// The window's content as drawn now, also saved as PNG to `pngPath`.
// Empty when the window is gone.
Picture CaptureWindow(const std::string& windowId, const std::string& pngPath);

// A left click at (x, y) of the window's own coordinates.
bool ClickInWindow(const std::string& windowId, int x, int y);

// Calls `done` every 100 ms until it is true or `timeoutSeconds` have passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutSeconds);

}  // namespace Morvane::Test
