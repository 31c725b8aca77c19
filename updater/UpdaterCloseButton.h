// The title bar's close button, drawn as a cross.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Morvane::Updater {

// Thread rules: message thread only, like every component.
class UpdaterCloseButton : public juce::Button {
 public:
  // `shape` is drawn on a unit square and scaled to the button.
  UpdaterCloseButton(const juce::String& name, const juce::Path& shape);

  // Black cross (grey when hovered), a little smaller while pressed, centred
  // in the button.
  void paintButton(juce::Graphics& g, bool hovered, bool pressed) override;

 private:
  juce::Path mShape;
};

}  // namespace Morvane::Updater
