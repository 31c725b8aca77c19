// Helpers for the window tests: rendering into images, reading pixels and
// running the framework's message loop for a while.
#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Morvane::Test {

using PixelMatch = std::function<bool(juce::Colour)>;

// Matches one exact opaque colour.
PixelMatch Exactly(juce::uint32 argb);
// Matches a colour whose channels all lie within `tolerance` of `argb`'s.
PixelMatch Near(juce::uint32 argb, int tolerance);

// An image of the component (and its children) painted over `background`.
juce::Image Render(juce::Component& component, juce::Colour background);
// A fresh transparent image of the given size.
juce::Image Blank(int width, int height);

juce::uint32 PixelAt(const juce::Image& image, int x, int y);
int CountPixels(const juce::Image& image, juce::Rectangle<int> area, const PixelMatch& match);
int CountPixels(const juce::Image& image, const PixelMatch& match);
// The smallest rectangle holding every matching pixel; empty when none match.
juce::Rectangle<int> BoundsOf(const juce::Image& image, const PixelMatch& match);

// Dispatches the framework's messages (timers, posted clicks) on this thread
// until `done` holds or `timeoutMs` has passed; returns the last `done`.
bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs);

// The framework's message manager for the whole test program.
class JuceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> mJuce;
};

}  // namespace Morvane::Test
