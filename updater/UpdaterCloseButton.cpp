/*
 * Paints a caller-supplied path as a button, choosing size and colour from the hover and press
 * state at each repaint.
 */
#include "UpdaterCloseButton.h"

namespace Morvane::Updater {

namespace {
const juce::Colour kCrossColour(0xFF000000);
const juce::Colour kCrossHoverColour(0xFF5F5F5F);
constexpr float kScale = 0.715f;
constexpr float kPressedScale = 0.66f;
// The cross keeps its proportions when scaled into the button.
constexpr bool kKeepProportions = true;
}  // namespace

UpdaterCloseButton::UpdaterCloseButton(const juce::String& name, const juce::Path& shape)
    : juce::Button(name), mShape(shape) {}

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool hovered, bool pressed) {
  const float cx = static_cast<float>(getWidth()) * 0.5f;
  const float cy = static_cast<float>(getHeight()) * 0.5f;
  // The shorter side sets the size, so the cross fits in a button of any shape: at 40 x 30, half
  // is 15 and the cross about 10.7 wide, or 9.9 while pressed.
  const float half = juce::jmin(cx, cy);
  const float size = (pressed ? kPressedScale : kScale) * half;

  g.setColour(hovered ? kCrossHoverColour : kCrossColour);
  g.fillPath(mShape, mShape.getTransformToScaleToFit(cx - size / 2, cy - size / 2, size, size, kKeepProportions));
}

}  // namespace Morvane::Updater
