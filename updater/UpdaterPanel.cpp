#include "UpdaterPanel.h"

namespace Morvane::Updater {

namespace {
const juce::Colour kButtonColour(0xFF47464D);
const juce::Colour kButtonTextColour(0xFFFFFFFF);
constexpr float kMessageFontHeight = 20.0f;
constexpr int kBarMargin = 25;
constexpr int kBarMaxHeight = 40;
constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 30;
constexpr int kButtonBottomOffset = 55;
}  // namespace

UpdaterPanel::UpdaterPanel(const juce::String& name, Action onLaunchInstaller, Action onQuit)
    : juce::Component(name),
      mProgressValue(0.0),
      mMessage("message", {}),
      mProgressBar(mProgressValue),
      mLaunchInstallerButton("Launch Installer"),
      mQuitButton("Quit"),
      mOnLaunchInstaller(std::move(onLaunchInstaller)),
      mOnQuit(std::move(onQuit)) {
  mMessage.setJustificationType(juce::Justification::centred);
  SetUpButton(mLaunchInstallerButton);
  SetUpButton(mQuitButton);
  addAndMakeVisible(mMessage);
  addAndMakeVisible(mProgressBar);
  addChildComponent(mLaunchInstallerButton);
  addChildComponent(mQuitButton);
}

UpdaterPanel::~UpdaterPanel() {
  mLaunchInstallerButton.removeListener(this);
  mQuitButton.removeListener(this);
}

void UpdaterPanel::SetUpButton(juce::TextButton& button) {
  button.addListener(this);
  button.setColour(juce::TextButton::buttonColourId, kButtonColour);
  button.setColour(juce::TextButton::textColourOffId, kButtonTextColour);
  button.setColour(juce::TextButton::textColourOnId, kButtonTextColour);
}

void UpdaterPanel::ShowButtons(bool show) {
  mProgressBar.setVisible(!show);
  mLaunchInstallerButton.setVisible(show);
  mQuitButton.setVisible(show);
}

void UpdaterPanel::resized() {
  const int w = getWidth();
  const int h = getHeight();
  mMessage.setBounds(0, 0, w, h / 2);
  mMessage.setFont(juce::Font(kMessageFontHeight, juce::Font::plain));
  const int barHeight = juce::jmin(h / 2, kBarMaxHeight);
  mProgressBar.setBounds(kBarMargin, h - barHeight - kBarMargin, w - 2 * kBarMargin, barHeight);
  mLaunchInstallerButton.setBounds(w / 4 - kButtonWidth / 2, h - kButtonBottomOffset, kButtonWidth, kButtonHeight);
  mQuitButton.setBounds(3 * w / 4 - kButtonWidth / 2, h - kButtonBottomOffset, kButtonWidth, kButtonHeight);
}

void UpdaterPanel::buttonClicked(juce::Button* button) {
  if (button == &mLaunchInstallerButton && mOnLaunchInstaller)
    mOnLaunchInstaller();
  else if (button == &mQuitButton && mOnQuit)
    mOnQuit();
}

}  // namespace Morvane::Updater
