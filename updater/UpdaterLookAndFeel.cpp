/*
 * Draws the updater window's buttons, title bar and progress bar, and chooses the default typeface
 * for a language. The framework calls the drawing methods, which keep no state between calls: what
 * they paint follows from the component, the given sizes and, for the busy stripes, the clock. The
 * close button is created here but paints itself. UseTypefaceFor tries installed typefaces by name
 * first, then font files, and changes nothing when neither gives one.
 */
#include "UpdaterLookAndFeel.h"

#include <cstring>

#include "Translations.h"
#include "UpdaterCloseButton.h"
#include "platform/Language.h"

namespace Morvane::Updater {

namespace {
constexpr float kButtonCornerSize = 4.0f;
constexpr float kButtonHoverBrightness = 0.4f;
constexpr float kProgressFontScale = 0.45f;
const juce::Colour kTextOverBackground(0xFF000000);
const juce::Colour kTextOverFill(0xFFFFFFFF);
constexpr juce::uint32 kStripeMillisecondsPerPixel = 15;
constexpr float kStripeOpacity = 0.85f;
constexpr float kTitleFontScale = 0.4f;
constexpr int kTitleIconX = 25;
constexpr float kCrossThickness = 0.168f;
// drawText's last argument: a text wider than its box ends with an ellipsis,
// or is cut.
constexpr bool kEllipsisIfTooLong = true;
constexpr bool kCutIfTooLong = false;
// drawImageWithin's last argument: the icon in its own colours, not its
// alpha filled with the current colour.
constexpr bool kImageInItsColours = false;
// A new image's pixels are left as they are: every one is painted over.
constexpr bool kLeaveUncleared = false;
}  // namespace

namespace {
// The framework hands whatever it is given to the font library and fails
// hard on what is no font at all: only a TrueType or OpenType font or a
// collection of them is given to it.
bool StartsAsAFont(const juce::MemoryBlock& data) {
  // This also keeps the four-byte comparison below inside the data.
  if (data.getSize() < 12) return false;
  const char* bytes = static_cast<const char*>(data.getData());
  // Compared with memcmp over exactly four bytes, because the last tag contains zero bytes at
  // which a string comparison would stop.
  for (const char* tag : {"ttcf", "OTTO", "true", "\x00\x01\x00\x00"})
    if (std::memcmp(bytes, tag, 4) == 0) return true;
  return false;
}
}  // namespace

bool UpdaterLookAndFeel::UseTypefaceFor(const std::string& language) {
  const juce::String name = TypefaceFor(language, juce::Font::findAllTypefaceNames());
  if (name.isNotEmpty()) {
    setDefaultSansSerifTypefaceName(name);
    return true;
  }
  // Reached when no preferred typeface is installed under its name; a font file may still be
  // readable at a known path.
  juce::Typeface::Ptr typeface = TypefaceFromFiles(Platform::PreferredTypefaceFiles(language));
  if (typeface == nullptr) return false;
  setDefaultSansSerifTypeface(typeface);
  return true;
}

juce::Typeface::Ptr UpdaterLookAndFeel::TypefaceFromFiles(const std::vector<std::string>& files) {
  for (const std::string& path : files) {
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    juce::MemoryBlock data;
    // A missing, unreadable or non-font file only moves the search on to the next path.
    if (!file.existsAsFile() || !file.loadFileAsData(data) || !StartsAsAFont(data)) continue;
    juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    // A typeface that was created but has no name counts as unusable, and the next file is tried.
    if (typeface != nullptr && typeface->getName().isNotEmpty()) return typeface;
  }
  return nullptr;
}

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool hovered, bool pressed) {
  const juce::Colour colour = (hovered || pressed) ? background.brighter(kButtonHoverBrightness) : background;
  // One pixel less than the button, together with the half-pixel start of the outline, keeps the
  // shape half a pixel inside each edge.
  const float width = static_cast<float>(button.getWidth()) - 1.0f;
  const float height = static_cast<float>(button.getHeight()) - 1.0f;
  if (width <= 0 || height <= 0) return;

  const bool left = button.isConnectedOnLeft();
  const bool right = button.isConnectedOnRight();
  const bool top = button.isConnectedOnTop();
  const bool bottom = button.isConnectedOnBottom();
  juce::Path outline;
  // The four flags round the top left, top right, bottom left and bottom right corners. A corner
  // stays square when either side that meets there touches another button: one connected on the
  // left only keeps its two right corners round.
  outline.addRoundedRectangle(0.5f, 0.5f, width, height, kButtonCornerSize, kButtonCornerSize, !(left || top),
                              !(right || top), !(left || bottom), !(right || bottom));
  g.setColour(colour);
  g.fillPath(outline);
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int /*w*/, int h,
                                                    int /*titleSpaceX*/, int titleSpaceW, const juce::Image* icon,
                                                    bool /*drawTitleTextOnLeft*/) {
  const bool active = window.isActiveWindow();
  const juce::Colour background = window.getBackgroundColour();
  g.fillAll(background.contrasting(active ? 0.05f : 0.02f));

  const juce::Font font(static_cast<float>(h) * kTitleFontScale, juce::Font::bold);
  g.setFont(font);
  int textWidth = juce::roundToInt(font.getStringWidthFloat(window.getName()));

  // An image without pixels has no proportions to keep: treated as no icon.
  if (icon != nullptr && icon->getHeight() > 0) {
    const int iconHeight = static_cast<int>(font.getHeight());
    // The icon is scaled to the font height with its proportions kept, plus 4 pixels of room. With
    // h = 40 the font is 16 high, so a 32 x 32 icon gets a box 20 wide.
    const int iconWidth = icon->getWidth() * iconHeight / icon->getHeight() + 4;
    // Icon and text share the title space, and the icon's part is taken off again below. With a
    // 190 pixel text, a 20 pixel icon and 200 pixels of space, the text is left with 180 and ends
    // in an ellipsis.
    textWidth = juce::jmin(textWidth + iconWidth, titleSpaceW);
    g.setOpacity(active ? 1.0f : 0.6f);
    g.drawImageWithin(*icon, kTitleIconX, (h - iconHeight) / 2, iconWidth, iconHeight,
                      juce::RectanglePlacement::centred, kImageInItsColours);
    textWidth -= iconWidth;
  } else {
    textWidth = juce::jmin(textWidth, titleSpaceW);
  }

  // A title colour set on the window or on this look and feel wins. Otherwise it is derived from
  // the background, with less contrast while the window is inactive.
  if (window.isColourSpecified(juce::DocumentWindow::textColourId) ||
      isColourSpecified(juce::DocumentWindow::textColourId))
    g.setColour(window.findColour(juce::DocumentWindow::textColourId));
  else
    g.setColour(background.contrasting(active ? 0.7f : 0.4f));
  // The text is centred on the whole window, not on the space beside the icon, which stays at its
  // fixed x.
  g.drawText(window.getName(), (window.getWidth() - textWidth) / 2, 0, textWidth, h, juce::Justification::centredLeft,
             kEllipsisIfTooLong);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType) {
  // Other title bar buttons keep the framework's own look.
  if (buttonType != juce::DocumentWindow::closeButton)
    return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
  juce::Path cross;
  // Both diagonals lie on a unit square, so the thickness is a share of the cross's size and
  // scales with the button.
  cross.addLineSegment(juce::Line<float>(0.0f, 0.0f, 1.0f, 1.0f), kCrossThickness);
  cross.addLineSegment(juce::Line<float>(1.0f, 0.0f, 0.0f, 1.0f), kCrossThickness);
  // The window that asked for the button takes ownership of it.
  return new UpdaterCloseButton("close", cross);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& text) {
  g.fillAll(bar.findColour(juce::ProgressBar::backgroundColourId));
  const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
  // A value outside 0 to 1 means the progress is unknown. NaN fails both comparisons and gets the
  // stripes too.
  if (progress >= 0.0 && progress <= 1.0)
    DrawProgress(g, foreground, width, height, progress, text);
  else
    DrawBusyStripes(g, foreground, width, height);
}

void UpdaterLookAndFeel::DrawProgress(juce::Graphics& g, juce::Colour foreground, int width, int height,
                                      double progress, const juce::String& text) {
  // With an empty text only the background painted by the caller remains; the filled part is not
  // drawn either.
  if (text.isEmpty()) return;
  // Rounded down: a 200 pixel bar at 0.25 is filled up to x = 50.
  const int filled = static_cast<int>(width * progress);
  g.setColour(foreground);
  g.fillRect(0, 0, filled, height);

  g.setFont(juce::Font(static_cast<float>(height) * kProgressFontScale, juce::Font::bold));
  {
    // The same text is drawn twice at the same place, each time with one part of the bar clipped
    // away, so its colour changes exactly where the fill ends, even within a letter. This pass
    // leaves out the filled part. The saved state restores the clip region before the next pass.
    const juce::Graphics::ScopedSaveState state(g);
    g.excludeClipRegion({0, 0, filled, height});
    g.setColour(kTextOverBackground);
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, kCutIfTooLong);
  }
  {
    const juce::Graphics::ScopedSaveState state(g);
    // Leaves out the unfilled part: in the 200 pixel bar at 0.25, the 150 pixels from x = 50.
    g.excludeClipRegion({filled, 0, static_cast<int>((1.0 - progress) * width), height});
    g.setColour(kTextOverFill);
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, kCutIfTooLong);
  }
}

void UpdaterLookAndFeel::DrawBusyStripes(juce::Graphics& g, juce::Colour foreground, int width, int height) {
  // A bar without area has nothing to animate (and no stripe period).
  if (width <= 0 || height <= 0) return;
  // One stripe and one gap, each as wide as the bar is high.
  const int period = 2 * height;
  // The position comes from the clock, so each repaint shows the stripes further left without a
  // stored counter. At height 20 the period is 40 pixels, and the pattern repeats after 40 * 15 =
  // 600 ms.
  const int offset = static_cast<int>(juce::Time::getMillisecondCounter() / kStripeMillisecondsPerPixel) % period;
  const float half = static_cast<float>(period) * 0.5f;

  juce::Path stripes;
  // Starts at or left of the edge and runs one period past the right one: each stripe's foot
  // reaches half a period to the left of x, so stripes that begin outside the bar still cover its
  // lower right corner.
  for (float x = static_cast<float>(-offset); x < static_cast<float>(width + period); x += static_cast<float>(period))
    stripes.addQuadrilateral(x, 0.0f, x + half, 0.0f, x, static_cast<float>(height), x - half,
                             static_cast<float>(height));

  // A plain image in the foreground colour, used as a fill so that the stripes can be painted with
  // their own opacity.
  juce::Image fill(juce::Image::ARGB, width, height, kLeaveUncleared);
  fill.clear(fill.getBounds(), foreground);
  g.setTiledImageFill(fill, 0, 0, kStripeOpacity);
  g.fillPath(stripes);
}

}  // namespace Morvane::Updater
