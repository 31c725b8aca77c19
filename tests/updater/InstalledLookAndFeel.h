// The updater's colours as the window tests expect them, and its
// look-and-feel installed as the desktop default the way the application
// does it, for the lifetime of one test.
#pragma once

#include "UpdaterLookAndFeel.h"

namespace Morvane::Test {

constexpr juce::uint32 kForeground = 0xFF00BCFA;  // the bar's fill
constexpr juce::uint32 kBarBackground = 0xFFEEEEEE;
constexpr juce::uint32 kButton = 0xFF47464D;
constexpr juce::uint32 kButtonBright = 0xFF7B7A7F;  // hovered or pressed
constexpr juce::uint32 kWindowBackground = 0xFFF7F7F7;
constexpr juce::uint32 kBlack = 0xFF000000;
constexpr juce::uint32 kWhite = 0xFFFFFFFF;

class InstalledLookAndFeel {
 public:
  InstalledLookAndFeel() {
    mLookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(kForeground));
    juce::LookAndFeel::setDefaultLookAndFeel(&mLookAndFeel);
  }
  ~InstalledLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
  InstalledLookAndFeel(const InstalledLookAndFeel&) = delete;
  InstalledLookAndFeel& operator=(const InstalledLookAndFeel&) = delete;

 private:
  Updater::UpdaterLookAndFeel mLookAndFeel;
};

}  // namespace Morvane::Test
