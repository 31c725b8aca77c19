/*
 * Checks the updater's look-and-feel by calling its drawing methods on small images and comparing
 * pixels with expected colours, bounds and counts. Most drawing tests share a fixture that owns
 * the look-and-feel, and further fixtures add a progress bar or a document window. Smoothed edges
 * make some pixels blends, so the checks mix exact matches, near matches and counts with slack.
 * One test renders a whole window to see the parts work together. The last group covers typefaces:
 * which font file gets loaded, and whether a language's characters come out as real glyphs.
 */
#include "UpdaterLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ImageProbe.h"
#include "InstalledLookAndFeel.h"
#include "TempFolder.h"
#include "UpdaterCloseButton.h"

using namespace Morvane::Test;
using Morvane::Updater::UpdaterCloseButton;
using Morvane::Updater::UpdaterLookAndFeel;

namespace {

// The foreground laid over the bar background at 0.85 opacity.
constexpr juce::uint32 kStripe = 0xFF24C3F8;
// The window background with black laid over at 0.02 (inactive title bar)
// and at 0.4 (inactive title text).
constexpr juce::uint32 kInactiveTitleFill = 0xFFF2F2F2;
constexpr juce::uint32 kInactiveTitleText = 0xFF949494;

bool Painted(juce::Colour c) { return c.getAlpha() != 0; }

class LookAndFeelTest : public ::testing::Test {
 protected:
  // The bar tests look for exactly kForeground, so the colour has to be set before anything is
  // drawn.
  LookAndFeelTest() { mLookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(kForeground)); }

  UpdaterLookAndFeel mLookAndFeel;
};

// ---- Button background ---------------------------------------------------

juce::Image DrawButton(UpdaterLookAndFeel& lookAndFeel, juce::Button& button, juce::uint32 colour, bool hovered,
                       bool pressed) {
  // The 0 x 0 case would otherwise ask for an image without pixels; here it gets a single blank
  // one that must stay blank.
  juce::Image image = Blank(juce::jmax(1, button.getWidth()), juce::jmax(1, button.getHeight()));
  juce::Graphics g(image);
  lookAndFeel.drawButtonBackground(g, button, juce::Colour(colour), hovered, pressed);
  return image;
}

struct ButtonStateCase {
  const char* name;
  bool hovered;
  bool pressed;
  juce::uint32 expected;
};

// The parameter comes in through WithParamInterface because LookAndFeelTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class ButtonColourTest : public LookAndFeelTest, public ::testing::WithParamInterface<ButtonStateCase> {};

TEST_P(ButtonColourTest, FillsWithTheStateColourAndNoOutline) {
  juce::TextButton button("b");
  button.setSize(110, 30);
  const juce::Image image = DrawButton(mLookAndFeel, button, kButton, GetParam().hovered, GetParam().pressed);
  EXPECT_EQ(PixelAt(image, 55, 15), GetParam().expected);
  // The shape starts half a pixel in: the edge column is the fill at half
  // opacity, and an outline would darken it.
  const juce::Colour edge = image.getPixelAt(0, 15);
  EXPECT_TRUE(Near(juce::Colour(GetParam().expected).withAlpha(juce::uint8(0x80)).getARGB(), 3)(edge))
      << std::hex << edge.getARGB();
  // Columns 1 and 108 are one pixel in from the sides of a 110 wide button, and rows 1 and 28 one
  // pixel in from the top and bottom of a 30 high one. Full colour there means that the
  // half-covered rim is a single pixel wide.
  EXPECT_EQ(PixelAt(image, 1, 15), GetParam().expected);
  EXPECT_EQ(PixelAt(image, 108, 15), GetParam().expected);
  EXPECT_EQ(PixelAt(image, 55, 1), GetParam().expected);
  EXPECT_EQ(PixelAt(image, 55, 28), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(States, ButtonColourTest,
                         ::testing::Values(ButtonStateCase{"Normal", false, false, kButton},
                                           ButtonStateCase{"Hovered", true, false, kButtonBright},
                                           ButtonStateCase{"Pressed", false, true, kButtonBright},
                                           ButtonStateCase{"HoveredPressed", true, true, kButtonBright}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookAndFeelTest, BrighterButtonKeepsItsAlpha) {
  juce::TextButton button("b");
  button.setSize(40, 20);
  const juce::Image image = DrawButton(mLookAndFeel, button, 0x8047464D, true, false);
  // Hovering lifts red from 0x47 to 0x7B while alpha stays 0x80. The image stores colours
  // multiplied by alpha, so reading a half-transparent pixel back can be off by a step or so.
  EXPECT_TRUE(Near(0x807B7A7F, 2)(image.getPixelAt(20, 10))) << std::hex << PixelAt(image, 20, 10);
}

struct CornerCase {
  const char* name;
  int connectedEdges;
  bool topLeftRound, topRightRound, bottomLeftRound, bottomRightRound;
};

class ButtonCornerTest : public LookAndFeelTest, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(ButtonCornerTest, CornersAreSquareOnConnectedSides) {
  juce::TextButton button("b");
  button.setSize(110, 30);
  button.setConnectedEdges(GetParam().connectedEdges);
  const juce::Image image = DrawButton(mLookAndFeel, button, kButton, false, false);
  // Pixel (1, 1) lies outside a corner of radius 4 and inside a square one.
  auto cornerIsRound = [&](int x, int y) {
    // Full button colour means square. Anything else has to be less than half covered to pass as
    // round, so a corner painted in a wrong opaque colour fails here instead of being taken for a
    // round one.
    if (PixelAt(image, x, y) == kButton) return false;
    EXPECT_LT(image.getPixelAt(x, y).getAlpha(), 0x80) << x << "," << y;
    return true;
  };
  EXPECT_EQ(cornerIsRound(1, 1), GetParam().topLeftRound);
  EXPECT_EQ(cornerIsRound(108, 1), GetParam().topRightRound);
  EXPECT_EQ(cornerIsRound(1, 28), GetParam().bottomLeftRound);
  EXPECT_EQ(cornerIsRound(108, 28), GetParam().bottomRightRound);
}

constexpr int kLeft = juce::Button::ConnectedOnLeft;
constexpr int kRight = juce::Button::ConnectedOnRight;
constexpr int kTop = juce::Button::ConnectedOnTop;
constexpr int kBottom = juce::Button::ConnectedOnBottom;

// A corner stays round if neither of its two sides is connected. With kLeft | kTop, the left side
// squares the bottom left corner, the top side squares the top right one, both meet at the top
// left, and just the bottom right stays round.
INSTANTIATE_TEST_SUITE_P(Edges, ButtonCornerTest,
                         ::testing::Values(CornerCase{"None", 0, true, true, true, true},
                                           CornerCase{"Left", kLeft, false, true, false, true},
                                           CornerCase{"Right", kRight, true, false, true, false},
                                           CornerCase{"Top", kTop, false, false, true, true},
                                           CornerCase{"Bottom", kBottom, true, true, false, false},
                                           CornerCase{"LeftTop", kLeft | kTop, false, false, false, true},
                                           CornerCase{"All", kLeft | kRight | kTop | kBottom, false, false, false,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  int width;
  int height;
  bool drawn;
};

class ButtonSizeTest : public LookAndFeelTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ButtonSizeTest, ButtonsOnePixelWideOrHighGetNoBackground) {
  juce::TextButton button("b");
  button.setSize(GetParam().width, GetParam().height);
  const juce::Image image = DrawButton(mLookAndFeel, button, kButton, true, true);
  // Any painted pixel counts as a background, whatever its colour. The table sets the limit
  // between 1 and 2 pixels: 1 x 30 stays blank, 2 x 30 does not.
  EXPECT_EQ(CountPixels(image, Painted) > 0, GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ButtonSizeTest,
                         ::testing::Values(SizeCase{1, 30, false}, SizeCase{30, 1, false}, SizeCase{1, 1, false},
                                           SizeCase{0, 0, false}, SizeCase{2, 30, true}, SizeCase{30, 2, true}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so 30 by 1
                           // becomes W30H1.
                           return "W" + std::to_string(info.param.width) + "H" + std::to_string(info.param.height);
                         });

// ---- Progress bar ----------------------------------------------------------

class ProgressBarTest : public LookAndFeelTest {
 protected:
  // juce::ProgressBar keeps a reference to mValue, which is why mValue is declared before mBar and
  // outlives it. The look-and-feel is attached by pointer and taken off again in the destructor,
  // while both objects still exist.
  ProgressBarTest() : mBar(mValue) { mBar.setLookAndFeel(&mLookAndFeel); }
  ~ProgressBarTest() override { mBar.setLookAndFeel(nullptr); }

  // The progress drawn is the argument, not mValue, which stays 0. The image keeps the full 450 x
  // 40 even if a smaller width or height is passed on, so a test can see what is painted outside
  // the stated size.
  juce::Image Draw(double progress, const juce::String& text, int width = kWidth, int height = kHeight) {
    juce::Image image = Blank(kWidth, kHeight);
    juce::Graphics g(image);
    mLookAndFeel.drawProgressBar(g, mBar, width, height, progress, text);
    return image;
  }

  static constexpr int kWidth = 450;
  static constexpr int kHeight = 40;
  double mValue = 0.0;
  juce::ProgressBar mBar;
};

TEST_F(ProgressBarTest, PartialProgressFillsTheLeftPartAndSplitsTheTextColours) {
  // Ten wide letters, centred on the bar, reach well to both sides of the split at half progress,
  // so each text colour has glyphs to show.
  const juce::String text = "MMMMMMMMMM";
  const juce::Image image = Draw(0.5, text);
  EXPECT_EQ(PixelAt(image, 0, 0), kForeground);
  // 0.5 * 450 = 225, so column 224 is the last filled one and 225 the first empty one. Row 2 lies
  // above the text, which is 18 high in a bar of 40.
  EXPECT_EQ(PixelAt(image, 224, 2), kForeground);
  EXPECT_EQ(PixelAt(image, 225, 2), kBarBackground);
  EXPECT_EQ(PixelAt(image, 449, 39), kBarBackground);

  const juce::Rectangle<int> filled(0, 0, 225, kHeight), unfilled(225, 0, 225, kHeight);
  // Exact matches leave out the blended pixels at glyph edges, so a count of 0 for the other
  // colour holds even where a letter is cut by the split.
  EXPECT_GT(CountPixels(image, filled, Exactly(kWhite)), 0);
  EXPECT_EQ(CountPixels(image, filled, Exactly(kBlack)), 0);
  EXPECT_GT(CountPixels(image, unfilled, Exactly(kBlack)), 0);
  EXPECT_EQ(CountPixels(image, unfilled, Exactly(kWhite)), 0);
}

TEST_F(ProgressBarTest, TextIsBoldAtNearlyHalfTheBarHeightAndCentred) {
  const juce::String text = "MMMMMMMMMM";
  const juce::Image image = Draw(0.5, text);
  // Whatever is neither fill nor background is taken for text. This works because the split falls
  // on a whole pixel at 0.5; a fraction could leave a blended column that stretches the bounds.
  const juce::Rectangle<int> glyphs =
      BoundsOf(image, [](juce::Colour c) { return c.getARGB() != kForeground && c.getARGB() != kBarBackground; });
  // The font height is 40 * 0.45 = 18. The measured width includes the blank margins beside the
  // outer letters, which the painted bounds lack, hence the slack of 3.
  const float expectedWidth = juce::Font(kHeight * 0.45f, juce::Font::bold).getStringWidthFloat(text);
  EXPECT_NEAR(glyphs.getWidth(), expectedWidth, 3.0);
  EXPECT_NEAR(glyphs.getCentreX(), kWidth / 2, 2);
  EXPECT_NEAR(glyphs.getCentreY(), kHeight / 2, 3);
}

TEST_F(ProgressBarTest, CompleteProgressIsAFullBarWithWhiteText) {
  const juce::Image image = Draw(1.0, "100%");
  EXPECT_EQ(CountPixels(image, Exactly(kBarBackground)), 0);
  // The text covers part of the fill, so the test asks for more than half of the 18000 pixels
  // rather than all of them.
  EXPECT_GT(CountPixels(image, Exactly(kForeground)), kWidth * kHeight / 2);
  EXPECT_GT(CountPixels(image, Exactly(kWhite)), 0);
  EXPECT_EQ(CountPixels(image, Exactly(kBlack)), 0);
}

TEST_F(ProgressBarTest, ZeroProgressHasNoFillAndBlackText) {
  const juce::Image image = Draw(0.0, "0%");
  EXPECT_EQ(CountPixels(image, Exactly(kForeground)), 0);
  EXPECT_GT(CountPixels(image, Exactly(kBlack)), 0);
  EXPECT_EQ(CountPixels(image, Exactly(kWhite)), 0);
}

// Without text the fill is left out too: at 0.5 all 450 * 40 = 18000 pixels are background. The
// busy stripes do not depend on the text, as StripesMoveWithTime draws them with none.
TEST_F(ProgressBarTest, EmptyTextLeavesOnlyTheBackground) {
  const juce::Image image = Draw(0.5, "");
  EXPECT_EQ(CountPixels(image, Exactly(kBarBackground)), kWidth * kHeight);
}

class BusyBarTest : public ProgressBarTest, public ::testing::WithParamInterface<double> {};

TEST_P(BusyBarTest, DrawsStripesTwoBarHeightsApartAndNoText) {
  const juce::Image image = Draw(GetParam(), "ignored");
  EXPECT_EQ(CountPixels(image, Exactly(kBlack)), 0);
  EXPECT_EQ(CountPixels(image, Exactly(kWhite)), 0);
  // Half stripe, half background, apart from the smoothed slanted edges.
  const int stripe = CountPixels(image, Near(kStripe, 2));
  const int background = CountPixels(image, Exactly(kBarBackground));
  // Of 18000 pixels, 9000 should be stripe, give or take 900. The next check wants more than 16200
  // that are clearly one or the other, which leaves under 1800 for the smoothed edges.
  EXPECT_NEAR(stripe, kWidth * kHeight / 2, kWidth * kHeight / 20);
  EXPECT_GT(stripe + background, kWidth * kHeight * 9 / 10);

  // The pattern repeats every two bar heights along a row, and each row is
  // the row above moved one pixel to the left (a stripe leans by half a period).
  const int period = 2 * kHeight;
  // Mismatches are counted and checked once at the end, so a broken pattern gives one failure
  // instead of thousands.
  int mismatches = 0;
  for (int y : {0, kHeight / 2, kHeight - 1})
    for (int x = 0; x + period < kWidth; ++x)
      if (!Near(PixelAt(image, x, y), 2)(image.getPixelAt(x + period, y))) ++mismatches;
  // Row 20 is 20 rows below row 0, so its pixel x must equal pixel x + 20 of row 0.
  for (int x = 0; x + kHeight / 2 < kWidth; ++x)
    if (!Near(PixelAt(image, x, kHeight / 2), 2)(image.getPixelAt(x + kHeight / 2, 0))) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

// Values below 0 or above 1 mean busy. 1.0001 sits just past the limit, while exactly 1.0 is a
// full bar in CompleteProgressIsAFullBarWithWhiteText. The names use the index because "-1.0" has
// characters a test name may not contain.
INSTANTIATE_TEST_SUITE_P(OutsideZeroToOne, BusyBarTest, ::testing::Values(-1.0, 1.0001, 2.0),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(ProgressBarTest, StripesMoveWithTime) {
  const juce::Image before = Draw(-1.0, {});
  // The step is read after the first drawing and waited out before the second, so the two drawings
  // fall into different 15 ms steps. Read earlier, it could already be over when the first image
  // is drawn.
  const juce::uint32 step = juce::Time::getMillisecondCounter() / 15;
  while (juce::Time::getMillisecondCounter() / 15 == step) juce::Thread::sleep(5);
  const juce::Image after = Draw(-1.0, {});

  // The pattern along a row is the earlier one shifted by a whole number of pixels.
  auto shiftedBy = [&](int shift) {
    // Compares the columns that both rows still have after the shift; row 0 is enough because the
    // other rows are the same pattern displaced.
    for (int x = 0; x + shift < kWidth; ++x)
      if (!Near(PixelAt(after, x, 0), 2)(before.getPixelAt(x + shift, 0))) return false;
    return true;
  };
  EXPECT_FALSE(shiftedBy(0));
  int found = 0;
  // The search stops short of 2 * 40 = 80, a full period, at which the pattern looks the same as
  // if it had not moved.
  for (int shift = 1; shift < 2 * kHeight; ++shift)
    if (shiftedBy(shift)) found = shift;
  EXPECT_NE(found, 0);
}

// The stripe period is twice the bar height, so a height of 0 leaves no period to repeat. The
// background still has to cover the whole 450 x 40 image, beyond the height passed in.
TEST_F(ProgressBarTest, BusyBarWithoutHeightDrawsOnlyTheBackground) {
  const juce::Image image = Draw(-1.0, {}, kWidth, 0);
  EXPECT_EQ(CountPixels(image, Exactly(kBarBackground)), kWidth * kHeight);
}

// ---- Title bar ---------------------------------------------------------------

class TitleBarTest : public LookAndFeelTest {
 protected:
  // The last argument keeps the window off the desktop, so it is never active and the title bar is
  // drawn in its inactive colours.
  TitleBarTest() : mWindow("Auto Update", juce::Colour(kWindowBackground), juce::DocumentWindow::closeButton, false) {
    mWindow.setLookAndFeel(&mLookAndFeel);
    mWindow.setSize(kWidth, 166);
  }
  ~TitleBarTest() override { mWindow.setLookAndFeel(nullptr); }

  // Calls the title-bar method directly with a chosen title space, so the test decides how much
  // room the title gets instead of the window's own button layout.
  juce::Image Draw(int titleSpaceX, int titleSpaceWidth, const juce::Image* icon = nullptr) {
    juce::Image image = Blank(kWidth, kHeight);
    juce::Graphics g(image);
    // The text-on-left flag is passed set: the title is centred all the same.
    mLookAndFeel.drawDocumentWindowTitleBar(mWindow, g, kWidth, kHeight, titleSpaceX, titleSpaceWidth, icon, true);
    return image;
  }

  // Takes all that differs from the title fill by more than the tolerance as text. An icon would
  // be included, so the icon test uses its own condition.
  static juce::Rectangle<int> TextBounds(const juce::Image& image) {
    return BoundsOf(image, [](juce::Colour c) { return !Near(kInactiveTitleFill, 8)(c); });
  }

  static constexpr int kWidth = 500;
  static constexpr int kHeight = 46;
  juce::DocumentWindow mWindow;
};

struct TitleSpaceCase {
  int x;
  int width;
};

class TitleCentringTest : public TitleBarTest, public ::testing::WithParamInterface<TitleSpaceCase> {};

TEST_P(TitleCentringTest, TitleIsBoldAndCentredOnTheWindowWidth) {
  const juce::Image image = Draw(GetParam().x, GetParam().width);
  EXPECT_TRUE(Near(kInactiveTitleFill, 1)(image.getPixelAt(2, 2))) << std::hex << PixelAt(image, 2, 2);
  EXPECT_GT(CountPixels(image, Near(kInactiveTitleText, 2)), 0);

  const juce::Rectangle<int> text = TextBounds(image);
  // The font is 46 * 0.4 = 18.4 high.
  const float expectedWidth = juce::Font(kHeight * 0.4f, juce::Font::bold).getStringWidthFloat("Auto Update");
  EXPECT_NEAR(text.getWidth(), expectedWidth, 3.0);
  EXPECT_NEAR(text.getCentreX(), kWidth / 2, 2);
  // The letter p reaches below the baseline and moves the middle of the painted area off the
  // middle of the line, so the vertical check has more slack than the horizontal one.
  EXPECT_NEAR(text.getCentreY(), kHeight / 2, 4);
}

// The spaces have their middles at 250, 204 and 280, yet the title must be at 250 in all three.
// Centring it in its space would miss by 46 or 30 pixels, far over the tolerance of 2.
INSTANTIATE_TEST_SUITE_P(Spaces, TitleCentringTest,
                         ::testing::Values(TitleSpaceCase{0, 500}, TitleSpaceCase{4, 400}, TitleSpaceCase{60, 440}),
                         [](const auto& info) {
                           return "X" + std::to_string(info.param.x) + "W" + std::to_string(info.param.width);
                         });

TEST_F(TitleBarTest, LongTitleIsCutToTheTitleSpaceAndStaysCentred) {
  mWindow.setName("An unusually long window title that cannot fit into the space it is given");
  const juce::Image image = Draw(0, 200);
  const juce::Rectangle<int> text = TextBounds(image);
  // A space 200 wide, centred in a window of 500, runs from 150 to 350. The minimum of 180 makes
  // sure that the shortened title still uses most of it.
  EXPECT_GE(text.getX(), 150);
  EXPECT_LE(text.getRight(), 350);
  EXPECT_GT(text.getWidth(), 180);
  EXPECT_NEAR(text.getCentreX(), kWidth / 2, 3);
}

TEST_F(TitleBarTest, WindowTextColourWins) {
  mWindow.setColour(juce::DocumentWindow::textColourId, juce::Colour(0xFFFF0000));
  const juce::Image image = Draw(0, 500);
  // The exact match shows that a colour set by the caller is used undimmed, although the window is
  // inactive; the default text would be faded to kInactiveTitleText.
  EXPECT_GT(CountPixels(image, Exactly(0xFFFF0000)), 0);
  EXPECT_EQ(CountPixels(image, Near(kInactiveTitleText, 2)), 0);
}

// Here the window has no text colour of its own, so the one set on the look-and-feel applies,
// again without fading.
TEST_F(TitleBarTest, LookAndFeelTextColourWins) {
  mLookAndFeel.setColour(juce::DocumentWindow::textColourId, juce::Colour(0xFF0000FF));
  const juce::Image image = Draw(0, 500);
  EXPECT_GT(CountPixels(image, Exactly(0xFF0000FF)), 0);
  EXPECT_EQ(CountPixels(image, Near(kInactiveTitleText, 2)), 0);
}

TEST_F(TitleBarTest, IconSitsAtTheLeftAndTheTitleStaysCentred) {
  juce::Image icon(juce::Image::ARGB, 20, 10, false);
  // The image is created without clearing its pixels, so they have to be filled before use.
  icon.clear(icon.getBounds(), juce::Colour(0xFFFF0000));
  const juce::Image image = Draw(0, 500, &icon);

  // Icon height is the font height (18); the 2:1 image keeps its proportions
  // centred in a box 18 * 2 + 4 wide starting at x = 25, at opacity 0.6 as
  // the window is not active.
  const juce::Rectangle<int> red = BoundsOf(image, Near(0xFFFA6161, 3));
  // The box is 40 wide from x = 25 and the icon 36, so 2 pixels stay free on each side: x is 27.
  // Vertically (46 - 18) / 2 = 14.
  EXPECT_NEAR(red.getX(), 27, 1);
  EXPECT_NEAR(red.getWidth(), 36, 1);
  EXPECT_NEAR(red.getY(), 14, 1);
  EXPECT_NEAR(red.getHeight(), 18, 1);

  // The title is grey, with equal red and blue, while the icon has 0xFA against 0x61, so this
  // condition picks out the title alone.
  const juce::Rectangle<int> text =
      BoundsOf(image, [](juce::Colour c) { return c.getRed() == c.getBlue() && !Near(kInactiveTitleFill, 8)(c); });
  EXPECT_NEAR(text.getCentreX(), kWidth / 2, 2);
}

// The pointer is set but the image has no size, so testing the pointer alone is not enough to
// decide whether there is an icon.
TEST_F(TitleBarTest, EmptyIconIsIgnored) {
  const juce::Image noPixels;
  const juce::Image image = Draw(0, 500, &noPixels);
  EXPECT_NEAR(TextBounds(image).getCentreX(), kWidth / 2, 2);
}

// ---- Title-bar buttons and the whole window --------------------------------------

TEST_F(LookAndFeelTest, CloseButtonIsACrossButtonNamedClose) {
  // The factory returns a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<juce::Button> close(mLookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
  ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
  EXPECT_EQ(close->getName(), "close");
}

TEST_F(LookAndFeelTest, OtherTitleBarButtonsComeFromTheBase) {
  for (int type : {juce::DocumentWindow::minimiseButton, juce::DocumentWindow::maximiseButton}) {
    std::unique_ptr<juce::Button> button(mLookAndFeel.createDocumentWindowButton(type));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(button.get()), nullptr);
  }
}

TEST_F(LookAndFeelTest, WindowShowsCentredTitleAndCrossCloseButton) {
  // The window below is not given a look-and-feel itself; the type of its close button shows that
  // it picked up the installed one. The inner block ends the window's life while this object still
  // exists.
  const InstalledLookAndFeel installed;
  {
    juce::DocumentWindow window("Auto Update", juce::Colour(kWindowBackground), juce::DocumentWindow::closeButton,
                                false);
    // A native title bar would be drawn by the operating system and be missing from the rendered
    // image.
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(46);
    window.setSize(500, 166);
    juce::Button* close = window.getCloseButton();
    ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close), nullptr);

    const juce::Image image = Render(window, juce::Colours::transparentBlack);
    EXPECT_TRUE(Near(kInactiveTitleFill, 1)(image.getPixelAt(5, 5)));
    EXPECT_EQ(PixelAt(image, 5, 100), kWindowBackground);

    const juce::Point<int> centre = close->getBounds().getCentre();
    EXPECT_GT(centre.getX(), 400);
    EXPECT_LT(centre.getY(), 46);
    // The middle of the button's bounds is rounded to whole pixels and may hit a smoothed pixel of
    // the cross, hence the wide tolerance. The count below then asks for pure black somewhere in
    // the button.
    EXPECT_TRUE(Near(kBlack, 60)(image.getPixelAt(centre.getX(), centre.getY())));
    const juce::Rectangle<int> crossArea = close->getBounds();
    EXPECT_GT(CountPixels(image, crossArea, Exactly(kBlack)), 10);

    // Cutting the image at column 400 keeps the cross out of the search, since its smoothed edges
    // could pass for the grey of the title.
    const juce::Rectangle<int> title = BoundsOf(image.getClippedImage({0, 0, 400, 46}), Near(kInactiveTitleText, 40));
    EXPECT_NEAR(title.getCentreX(), 250, 3);
  }
}

}  // namespace

namespace {

// ---- Typefaces for languages the default typeface cannot draw -------------

// One character drawn black on white in the look-and-feel's typeface.
juce::Image DrawCharacter(UpdaterLookAndFeel& lookAndFeel, const char* utf8) {
  juce::Image image(juce::Image::ARGB, 40, 40, true);
  juce::Graphics g(image);
  g.fillAll(juce::Colours::white);
  g.setColour(juce::Colours::black);
  // The typeface is requested from this look-and-feel, so the result does not depend on which one
  // is the default. A font built from a typeface does not carry over the 30, so the height is set
  // again.
  g.setFont(juce::Font(lookAndFeel.getTypefaceForFont(juce::Font(30.0f))).withHeight(30.0f));
  g.drawText(juce::String::fromUTF8(utf8), 0, 0, 40, 40, juce::Justification::centred, false);
  return image;
}

// Walks over the size of the first image, so both must be equally large; DrawCharacter makes them
// all 40 x 40.
bool SameImage(const juce::Image& a, const juce::Image& b) {
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
  return true;
}

// Two different characters drawn alike are the same placeholder box: the
// typeface lacks them.
bool DrawsDistinctGlyphs(UpdaterLookAndFeel& lookAndFeel, const char* first, const char* second) {
  return !SameImage(DrawCharacter(lookAndFeel, first), DrawCharacter(lookAndFeel, second));
}

struct ScriptCase {
  const char* mLanguage;
  const char* mFirst;
  const char* mSecond;
};

class ScriptTypefaceTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTypefaceTest, DrawsTheLanguagesCharacters) {
  const ScriptCase& c = GetParam();
  // A new object for each case, because UseTypefaceFor changes the typeface it hands out and the
  // first check needs the default one.
  UpdaterLookAndFeel lookAndFeel;
  // The default typeface draws both as the same box, or the check below proves nothing.
  ASSERT_FALSE(DrawsDistinctGlyphs(lookAndFeel, c.mFirst, c.mSecond));
  ASSERT_TRUE(lookAndFeel.UseTypefaceFor(c.mLanguage));
  EXPECT_TRUE(DrawsDistinctGlyphs(lookAndFeel, c.mFirst, c.mSecond));
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptTypefaceTest,
                         ::testing::Values(ScriptCase{"ja", "\xe8\x87\xaa", "\xe5\x8b\x95"},        // 自 動
                                           ScriptCase{"zh-Hans", "\xe6\x9b\xb4", "\xe6\x96\xb0"}),  // 更 新
                         [](const auto& info) {
                           std::string name = info.param.mLanguage;
                           // A hyphen is not allowed in a test name: "zh-Hans" becomes "zhHans".
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(TypefaceFilesTest, TheFirstFileThatLoadsAsAFont) {
  const Morvane::Test::TempFolder folder;
  // The name ends like a font collection but the content is plain text, so the file has to be
  // rejected by what it holds, not by its extension.
  const std::string notAFont = folder.WriteFile("not-a-font.ttc", "plain text, no font");
  const std::string missing = (folder.Path() / "missing.ttc").string();
  EXPECT_EQ(UpdaterLookAndFeel::TypefaceFromFiles({}), nullptr);
  EXPECT_EQ(UpdaterLookAndFeel::TypefaceFromFiles({missing, notAFont}), nullptr);
  // Unusable entries are skipped rather than ending the search, so the third path is reached. That
  // font must be installed on the machine that runs the test.
  const juce::Typeface::Ptr found =
      UpdaterLookAndFeel::TypefaceFromFiles({missing, notAFont, "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getName(), "WenQuanYi Zen Hei");
}

}  // namespace
