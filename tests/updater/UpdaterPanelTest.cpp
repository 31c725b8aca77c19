/*
 * Exercises the updater's main panel: its starting state, the layout of its children, what it
 * paints and what its buttons do. The fixture passes in two actions that just count their calls,
 * so clicks can be checked without launching or quitting anything. Painting is checked on rendered
 * images. The bar and the clicks take effect through the message loop, so those tests pump
 * messages until the result shows or a limit is reached.
 */
#include "UpdaterPanel.h"

#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "InstalledLookAndFeel.h"

using namespace Morvane::Test;
using Morvane::Updater::kShowButtons;
using Morvane::Updater::UpdaterPanel;

namespace {

class PanelTest : public ::testing::Test {
 protected:
  PanelTest()
      : mPanel(
            "main", [this] { ++mLaunches; }, [this] { ++mQuits; }) {
    mPanel.setSize(500, 120);
  }

  juce::Image Render() { return Morvane::Test::Render(mPanel, juce::Colour(kWindowBackground)); }

  // Lets the bar's timer take over the current progress value.
  bool WaitForBar(const std::function<bool(const juce::Image&)>& shows) {
    // Renders anew for each check, as the bar's timer runs only while messages are pumped. The
    // result is false if the limit passes first, so callers assert it before probing further.
    return PumpMessagesUntil([&] { return shows(Render()); }, 3000);
  }

  // The order matters: members are built from the top and destroyed from the bottom, so the
  // look-and-feel and the counters used by the actions exist for the panel's whole life.
  InstalledLookAndFeel mLookAndFeel;
  int mLaunches = 0;
  int mQuits = 0;
  UpdaterPanel mPanel;
};

TEST_F(PanelTest, StartsWithStatusLineAndBarVisibleAndButtonsHidden) {
  EXPECT_EQ(mPanel.getName(), "main");
  EXPECT_EQ(mPanel.mProgressValue, 0.0);
  EXPECT_EQ(mPanel.mMessage.getName(), "message");
  EXPECT_TRUE(mPanel.mMessage.getText().isEmpty());
  EXPECT_EQ(mPanel.mMessage.getJustificationType(), juce::Justification::centred);
  EXPECT_TRUE(mPanel.mMessage.isVisible());
  EXPECT_TRUE(mPanel.mProgressBar.isVisible());
  EXPECT_EQ(mPanel.mLaunchInstallerButton.getButtonText(), "Launch Installer");
  EXPECT_EQ(mPanel.mQuitButton.getButtonText(), "Quit");
  for (juce::TextButton* button : {&mPanel.mLaunchInstallerButton, &mPanel.mQuitButton}) {
    EXPECT_EQ(button->getParentComponent(), &mPanel);
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(button->findColour(juce::TextButton::buttonColourId).getARGB(), kButton);
    EXPECT_EQ(button->findColour(juce::TextButton::textColourOffId).getARGB(), kWhite);
    EXPECT_EQ(button->findColour(juce::TextButton::textColourOnId).getARGB(), kWhite);
  }
  EXPECT_EQ(mPanel.mMessage.getParentComponent(), &mPanel);
  EXPECT_EQ(mPanel.mProgressBar.getParentComponent(), &mPanel);
}

struct LayoutCase {
  int width, height;
  juce::Rectangle<int> label, bar, launch, quit;
};

class PanelLayoutTest : public PanelTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(PanelLayoutTest, PlacesChildrenByTheSize) {
  const LayoutCase& c = GetParam();
  mPanel.setSize(c.width, c.height);
  EXPECT_EQ(mPanel.mMessage.getBounds(), c.label);
  EXPECT_EQ(mPanel.mProgressBar.getBounds(), c.bar);
  EXPECT_EQ(mPanel.mLaunchInstallerButton.getBounds(), c.launch);
  EXPECT_EQ(mPanel.mQuitButton.getBounds(), c.quit);
  EXPECT_EQ(mPanel.mMessage.getFont().getHeight(), 20.0f);
  EXPECT_FALSE(mPanel.mMessage.getFont().isBold());
}

// The label takes the upper half, rounded down (201 / 2 = 100). The bar keeps 25 pixels free on
// both sides (801 - 50 = 751). The buttons are centred at one and three quarters of the width: for
// 500, 125 - 55 = 70 and 375 - 55 = 320. At heights 120 and 201 the bar starts 65 above the
// bottom; at 60 it starts at 5 and is 30 high instead of 40.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PanelLayoutTest,
    ::testing::Values(LayoutCase{500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30}, {320, 65, 110, 30}},
                      LayoutCase{300, 60, {0, 0, 300, 30}, {25, 5, 250, 30}, {20, 5, 110, 30}, {170, 5, 110, 30}},
                      LayoutCase{
                          801, 201, {0, 0, 801, 100}, {25, 136, 751, 40}, {145, 146, 110, 30}, {545, 146, 110, 30}}),
    [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

// Buttons and bar share the same area, so the two must not be visible together;
// InstallFailedViewShowsBothButtonsAndNoBar checks that.
TEST_F(PanelTest, ButtonsOfTheWindowSizeLieInsideTheBarArea) {
  EXPECT_TRUE(mPanel.mProgressBar.getBounds().contains(mPanel.mLaunchInstallerButton.getBounds()));
  EXPECT_TRUE(mPanel.mProgressBar.getBounds().contains(mPanel.mQuitButton.getBounds()));
}

TEST_F(PanelTest, DrawsStatusTextAboveTheBarInBlack) {
  mPanel.mMessage.setText("Downloading latest version...", juce::dontSendNotification);
  const juce::Image image = Render();
  // The bar starts at row 55 and may contain black text of its own, so the search ends there.
  const juce::Rectangle<int> text = BoundsOf(image.getClippedImage({0, 0, 500, 55}), Exactly(kBlack));
  ASSERT_FALSE(text.isEmpty());
  EXPECT_NEAR(text.getCentreX(), 250, 3);
  EXPECT_NEAR(text.getCentreY(), 30, 5);
  // A plain 20-high font: the ink is as wide as the font's advance less the
  // glyphs' side bearings (the label's default 15 would be 60 pixels narrower).
  EXPECT_NEAR(text.getWidth(), juce::Font(20.0f).getStringWidthFloat("Downloading latest version..."), 6.0);
}

TEST_F(PanelTest, BarShowsTheProgressValue) {
  // The point is 5 pixels inside the bar's top left corner, clear of the centred text. It shows
  // background at progress 0 and turns to the fill colour once the bar has taken up the new value.
  ASSERT_TRUE(WaitForBar([](const juce::Image& image) { return PixelAt(image, 30, 60) == kBarBackground; }));
  mPanel.mProgressValue = 1.0;
  ASSERT_TRUE(WaitForBar([](const juce::Image& image) { return PixelAt(image, 30, 60) == kForeground; }));
  const juce::Image image = Render();
  // The bar spans columns 25 to 474 and rows 55 to 94. This point near the far corner shows that
  // the fill reaches across; the next two lie just outside, left and below.
  EXPECT_EQ(PixelAt(image, 470, 90), kForeground);
  EXPECT_EQ(PixelAt(image, 24, 60), kWindowBackground);
  EXPECT_EQ(PixelAt(image, 30, 96), kWindowBackground);
  EXPECT_GT(CountPixels(image, mPanel.mProgressBar.getBounds(), Exactly(kWhite)), 0);
}

TEST_F(PanelTest, BusyValueAnimatesStripesWithoutText) {
  mPanel.mProgressValue = -1.0;
  // Half of the 450 * 40 pixels would be about 9000 in the stripe colour, so 1000 is passed easily
  // once the stripes appear, but not by a few blended pixels.
  ASSERT_TRUE(WaitForBar([](const juce::Image& image) { return CountPixels(image, Near(0xFF24C3F8, 2)) > 1000; }));
  const juce::Image image = Render();
  const juce::Rectangle<int> bar = mPanel.mProgressBar.getBounds();
  EXPECT_EQ(CountPixels(image, bar, Exactly(kBlack)), 0);
  EXPECT_EQ(CountPixels(image, bar, Exactly(kWhite)), 0);
}

TEST_F(PanelTest, InstallFailedViewShowsBothButtonsAndNoBar) {
  mPanel.ShowButtons(kShowButtons);
  const juce::Image image = Render();
  EXPECT_EQ(CountPixels(image, Exactly(kBarBackground)), 0);
  EXPECT_EQ(CountPixels(image, Exactly(kForeground)), 0);
  for (const juce::TextButton* button : {&mPanel.mLaunchInstallerButton, &mPanel.mQuitButton}) {
    const juce::Rectangle<int> area = button->getBounds();
    // Three pixels in from the left edge is past the smoothed rim and still clear of the centred
    // caption.
    EXPECT_EQ(PixelAt(image, area.getX() + 3, area.getCentreY()), kButton) << button->getButtonText();
    EXPECT_GT(CountPixels(image, area, Exactly(kWhite)), 0) << button->getButtonText();
  }
  // This point lies in the gap between the buttons, which runs from 180 to 320, where the bar
  // would be if it were still shown.
  EXPECT_EQ(PixelAt(image, 250, 80), kWindowBackground);
}

struct ClickCase {
  bool quit;
  int launches, quits;
};

class PanelClickTest : public PanelTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(PanelClickTest, ClickRunsTheButtonsAction) {
  mPanel.ShowButtons(kShowButtons);
  (GetParam().quit ? mPanel.mQuitButton : mPanel.mLaunchInstallerButton).triggerClick();
  // triggerClick only posts a message, so the action runs while messages are pumped. Waiting for
  // either counter ends the wait on a wrong action too, and the checks below then tell which one
  // ran.
  ASSERT_TRUE(PumpMessagesUntil([&] { return mLaunches + mQuits > 0; }, 3000));
  EXPECT_EQ(mLaunches, GetParam().launches);
  EXPECT_EQ(mQuits, GetParam().quits);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PanelClickTest, ::testing::Values(ClickCase{false, 1, 0}, ClickCase{true, 0, 1}),
                         [](const auto& info) { return std::string(info.param.quit ? "Quit" : "LaunchInstaller"); });

TEST(PanelWithoutActionsTest, ClicksAreIgnored) {
  InstalledLookAndFeel lookAndFeel;
  // Both actions are left empty. Calling an empty std::function throws, so the handler has to test
  // them first; it is called directly here, which needs no message loop.
  UpdaterPanel panel("main", {}, {});
  EXPECT_NO_THROW(panel.buttonClicked(&panel.mLaunchInstallerButton));
  EXPECT_NO_THROW(panel.buttonClicked(&panel.mQuitButton));
}

}  // namespace
