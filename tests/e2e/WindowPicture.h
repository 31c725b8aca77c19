// What the "Auto Update" window looks like in a picture of it: where its
// parts are drawn, their colours, and the "Install failed." state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Screen.h"

namespace Morvane::Test {

constexpr uint32_t kBarFill = 0x00BCFA;
constexpr uint32_t kBarBackground = 0xEEEEEE;
constexpr uint32_t kButton = 0x47464D;
constexpr uint32_t kButtonHovered = 0x7B7A7F;  // under the mouse
constexpr uint32_t kWindowBackground = 0xF7F7F7;
constexpr int kPanelWidth = 500;
constexpr int kTitleBarHeight = 46;

struct Rect {
  int mX, mY, mW, mH;
};

// Where things are drawn in a picture of the window: a thin border around a
// 46-pixel title bar and the 500 x 120 panel.
class WindowLayout {
 public:
  explicit WindowLayout(const Picture& picture) : mBorder((picture.mWidth - kPanelWidth) / 2) {}
  Rect TitleBar() const { return {mBorder, mBorder, kPanelWidth, kTitleBarHeight}; }
  // (x, y) of the panel in window coordinates.
  Rect InPanel(int x, int y, int w, int h) const { return {mBorder + x, mBorder + kTitleBarHeight + y, w, h}; }
  Rect StatusLine() const { return InPanel(0, 0, 500, 60); }
  // The line naming the cause of a failure, under the status line.
  Rect ReasonLine() const { return InPanel(0, 34, 500, 20); }
  Rect Bar() const { return InPanel(25, 55, 450, 40); }
  Rect LaunchInstallerButton() const { return InPanel(70, 65, 110, 30); }
  Rect QuitButton() const { return InPanel(320, 65, 110, 30); }
  // The parts of the bar's area that the buttons do not cover.
  std::vector<Rect> BarBesideButtons() const {
    return {InPanel(25, 55, 45, 40), InPanel(180, 55, 140, 40), InPanel(430, 55, 45, 40)};
  }
  // The title bar's close button: 41 pixels wide, a quarter of that from the right.
  Rect CloseButton() const { return {mBorder + kPanelWidth - 51, mBorder, 41, kTitleBarHeight}; }

 private:
  int mBorder;
};

inline int Count(const Picture& picture, const Rect& r, uint32_t rgb) {
  return picture.CountNear(r.mX, r.mY, r.mW, r.mH, rgb);
}

// Pixels darker than mid-grey: drawn text or strokes.
inline int Dark(const Picture& picture, const Rect& r) {
  int count = 0;
  for (int y = r.mY; y < r.mY + r.mH; ++y)
    for (int x = r.mX; x < r.mX + r.mW; ++x) {
      const uint32_t p = picture.Pixel(x, y);
      count += ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
    }
  return count;
}

inline bool ShowsInstallFailed(const Picture& picture) {
  const WindowLayout layout(picture);
  const Rect launch = layout.LaunchInstallerButton();
  const Rect quit = layout.QuitButton();
  // Each button is filled apart from its label and rounded corners.
  if (picture.Empty()) return false;
  for (const Rect& button : {launch, quit})
    if (std::max(Count(picture, button, kButton), Count(picture, button, kButtonHovered)) < button.mW * button.mH / 2)
      return false;
  // Nothing of the bar is left beside them.
  for (const Rect& r : layout.BarBesideButtons())
    if (Count(picture, r, kBarBackground) + Count(picture, r, kBarFill) > 0) return false;
  return true;
}

// A click in the middle of `r`.
inline bool Click(const std::string& window, const Rect& r) {
  return ClickInWindow(window, r.mX + r.mW / 2, r.mY + r.mH / 2);
}

}  // namespace Morvane::Test
