/*
 * Paints the updater's close button straight into a transparent image and probes the pixels. The
 * button comes from the look-and-feel's factory, so the tests cover the type handed to real
 * windows. The parameter table pairs hover and press flags with the colour and size expected:
 * hovering changes the colour, pressing shrinks the cross.
 */
#include "UpdaterCloseButton.h"

#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "UpdaterLookAndFeel.h"

using namespace Morvane::Test;
using Morvane::Updater::UpdaterCloseButton;
using Morvane::Updater::UpdaterLookAndFeel;

namespace {

constexpr int kWidth = 220;
constexpr int kHeight = 200;
// Half the smaller side.
constexpr float kHalfSide = 100.0f;

struct CrossCase {
  const char* name;
  bool hovered;
  bool pressed;
  juce::uint32 colour;
  float size;  // 71.5 % (66 % pressed) of half the smaller side
};

class CloseButtonTest : public ::testing::TestWithParam<CrossCase> {
 protected:
  CloseButtonTest() : mButton(mLookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton)) {
    // The sides differ so that the size check shows which one counts: 0.715 * 100 is 71.5, while
    // the longer side would give 78.65.
    mButton->setSize(kWidth, kHeight);
  }

  juce::Image Draw(bool hovered, bool pressed) {
    juce::Image image = Blank(kWidth, kHeight);
    juce::Graphics g(image);
    // The state is passed as arguments, so no mouse has to be simulated. The reference cast throws
    // if the factory made another kind of button.
    dynamic_cast<UpdaterCloseButton&>(*mButton).paintButton(g, hovered, pressed);
    return image;
  }

  UpdaterLookAndFeel mLookAndFeel;
  std::unique_ptr<juce::Button> mButton;
};

TEST_P(CloseButtonTest, DrawsACentredCrossOfTheStateColourAndSize) {
  const CrossCase& c = GetParam();
  const juce::Image image = Draw(c.hovered, c.pressed);
  const int cx = kWidth / 2, cy = kHeight / 2;

  // Centre and both arms in the state colour, nothing between the arms.
  EXPECT_EQ(PixelAt(image, cx, cy), c.colour);
  // Pixel 15 covers 15 to 16 from the centre line and pixel -16 covers -16 to -15, so the probes
  // are mirror images.
  for (const auto& arm :
       {juce::Point<int>(15, 15), juce::Point<int>(-16, -16), juce::Point<int>(15, -16), juce::Point<int>(-16, 15)})
    EXPECT_EQ(PixelAt(image, cx + arm.x, cy + arm.y), c.colour) << arm.toString();
  for (const auto& gap :
       {juce::Point<int>(0, 18), juce::Point<int>(0, -19), juce::Point<int>(18, 0), juce::Point<int>(-19, 0)})
    EXPECT_EQ(image.getPixelAt(cx + gap.x, cy + gap.y).getAlpha(), 0) << gap.toString();
  EXPECT_EQ(CountPixels(image, [&](juce::Colour p) { return p.getAlpha() == 255 && p.getARGB() != c.colour; }), 0);

  const juce::Rectangle<int> cross = BoundsOf(image, [](juce::Colour p) { return p.getAlpha() != 0; });
  // The bounds include half-transparent edge pixels, hence the 1.5 slack; 71.5 and 66 remain
  // distinguishable.
  EXPECT_NEAR(cross.getWidth(), c.size, 1.5);
  EXPECT_NEAR(cross.getHeight(), c.size, 1.5);
  EXPECT_NEAR(cross.getCentreX(), cx, 1);
  EXPECT_NEAR(cross.getCentreY(), cy, 1);
}

INSTANTIATE_TEST_SUITE_P(States, CloseButtonTest,
                         ::testing::Values(CrossCase{"Normal", false, false, 0xFF000000, 0.715f * kHalfSide},
                                           CrossCase{"Hovered", true, false, 0xFF5F5F5F, 0.715f * kHalfSide},
                                           CrossCase{"Pressed", false, true, 0xFF000000, 0.66f * kHalfSide},
                                           CrossCase{"HoveredPressed", true, true, 0xFF5F5F5F, 0.66f * kHalfSide}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
