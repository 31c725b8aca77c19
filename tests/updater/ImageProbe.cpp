/*
 * Paints components into memory images, examines their pixels and drives the JUCE event loop by
 * hand. Exactly and Near build colour predicates, which CountPixels and BoundsOf apply to one
 * pixel after another. PumpMessagesUntil runs on the calling thread and needs the message manager
 * that JuceEnvironment holds from SetUp to TearDown.
 */
#include "ImageProbe.h"

namespace juce {
// One step of the framework's Linux event loop (also used by its plug-in
// message thread); false when nothing was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace Morvane::Test {

PixelMatch Exactly(juce::uint32 argb) {
  return [argb](juce::Colour c) { return c.getARGB() == argb; };
}

PixelMatch Near(juce::uint32 argb, int tolerance) {
  const juce::Colour expected(argb);
  return [expected, tolerance](juce::Colour c) {
    // The channels are unsigned bytes, but subtraction promotes them to int, so a difference may
    // go below zero before std::abs. With red 0x10 expected and a tolerance of 2, 0x0E to 0x12
    // match.
    return std::abs(c.getRed() - expected.getRed()) <= tolerance &&
           std::abs(c.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs(c.getBlue() - expected.getBlue()) <= tolerance &&
           std::abs(c.getAlpha() - expected.getAlpha()) <= tolerance;
  };
}

juce::Image Render(juce::Component& component, juce::Colour background) {
  juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
  juce::Graphics g(image);
  g.fillAll(background);
  component.paintEntireComponent(g, true);
  return image;
}

juce::Image Blank(int width, int height) { return juce::Image(juce::Image::ARGB, width, height, true); }

juce::uint32 PixelAt(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }

int CountPixels(const juce::Image& image, juce::Rectangle<int> area, const PixelMatch& match) {
  // Clipped to the image, so an area reaching past the edge counts only its inner part and one
  // wholly outside gives 0.
  area = area.getIntersection(image.getBounds());
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (match(image.getPixelAt(x, y))) ++count;
  return count;
}

int CountPixels(const juce::Image& image, const PixelMatch& match) {
  return CountPixels(image, image.getBounds(), match);
}

juce::Rectangle<int> BoundsOf(const juce::Image& image, const PixelMatch& match) {
  // Being empty doubles as "nothing matched yet". Matches at (2,3) and (5,4) grow it to x 2, y 3,
  // width 4, height 2.
  juce::Rectangle<int> bounds;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x)
      if (match(image.getPixelAt(x, y)))
        bounds =
            bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : bounds.getUnion(juce::Rectangle<int>(x, y, 1, 1));
  return bounds;
}

bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  const juce::uint32 deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
  while (!done()) {
    if (juce::Time::getMillisecondCounter() > deadline) return false;
    // Passing true makes the call return when the queue is empty, so the deadline is checked
    // again; the short sleep avoids a busy loop.
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(2);
  }
  return true;
}

void JuceEnvironment::SetUp() { mJuce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

void JuceEnvironment::TearDown() { mJuce.reset(); }

}  // namespace Morvane::Test
