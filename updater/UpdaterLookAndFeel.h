// The application-wide look-and-feel: flat buttons, a progress bar with
// two-colour text and moving stripes, a centred title and a cross close button.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace Morvane::Updater {

// Thread rules: message thread only. Holds no state of its own; colours are
// set on it like on any look-and-feel.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3 {
 public:
  UpdaterLookAndFeel() = default;

  // Draws the text of `language` (a built-in language code) in a typeface
  // that has its characters: the platform's preferred one by name when the
  // framework lists it, else the first of the platform's font files that
  // loads. False when the default typeface serves or nothing fits.
  bool UseTypefaceFor(const std::string& language);
  // The first face of the first of `files` that exists and loads; null when none does.
  static juce::Typeface::Ptr TypefaceFromFiles(const std::vector<std::string>& files);

  // Rounded rectangle (corner 4, square where the button is connected to a
  // neighbour) in the background colour, brighter when hovered or pressed.
  void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background, bool hovered,
                            bool pressed) override;

  // Fill in the window's background made contrasting, title bold and centred
  // on the whole window width.
  void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                  int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;

  // An UpdaterCloseButton for the close button; the base's buttons otherwise.
  // The caller owns the result.
  juce::Button* createDocumentWindowButton(int buttonType) override;

  // Progress in [0, 1]: the filled part and the text, black over the
  // background and white over the fill (nothing but the background when the
  // text is empty). Anything else: moving stripes and no text.
  void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                       const juce::String& text) override;

 private:
  // The determinate bar: fill up to the progress and the two-colour text.
  static void DrawProgress(juce::Graphics& g, juce::Colour foreground, int width, int height, double progress,
                           const juce::String& text);
  // The busy bar: stripes two bar heights apart that move one pixel per 15 ms.
  static void DrawBusyStripes(juce::Graphics& g, juce::Colour foreground, int width, int height);
};

}  // namespace Morvane::Updater
