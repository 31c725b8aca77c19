/*
 * Lays out the content of the updater's window and switches it between its states. One area at the
 * bottom serves both the progress bar and the two buttons, so showing one hides the other. A
 * reason line changes the layout above that area, which is why setting it triggers a new layout.
 * The static width function measures with the same font heights and button width rule as the
 * layout, so its answer can size the panel before any text is shown. Clicks arrive through the
 * listener and run the actions given at construction.
 */
#include "UpdaterPanel.h"

#include <cmath>

#include "Translations.h"
#include "WindowTexts.h"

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
const juce::Colour kReasonColour(0xFF3C3C3C);
// With a reason: the status line moves up and the reason sits under it, both
// above the bar (or the buttons).
constexpr int kMessageHeightWithReason = 40;
// The reason starts 6 pixels inside the 40 high status line and ends at 54. In a panel 120 high
// the bar starts at 120 - 40 - 25 = 55, just below it.
constexpr int kReasonTop = 34;
constexpr int kReasonHeight = 20;
// Room on each side of the widest text and inside a button around its label.
constexpr int kTextMargin = 20;
constexpr int kButtonPadding = 6;
// The button font of the look-and-feel for a button of kButtonHeight.
constexpr float kButtonFontHeight = 15.0f;
// The widest exit code a reason line can show.
constexpr int kWidestExitCode = -2147483647 - 1;

// Rounds up, so a text 120.2 wide counts as 121 and is not cut by a fraction.
int TextWidth(const juce::Font& font, const juce::String& text) {
  return static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
}

// A label 90 wide needs 96 and keeps the usual 110; one 130 wide gets 136.
int ButtonWidth(const juce::String& label) {
  return juce::jmax(kButtonWidth, TextWidth(juce::Font(kButtonFontHeight), label) + kButtonPadding);
}
}  // namespace

// The bar keeps a reference to mProgressValue and rereads it by itself, so writing the member is
// enough to move it. The value must stay declared before the bar.
UpdaterPanel::UpdaterPanel(const juce::String& name, Action onLaunchInstaller, Action onQuit)
    : juce::Component(name),
      mProgressValue(0.0),
      mMessage("message", {}),
      mReason("reason", {}),
      mProgressBar(mProgressValue),
      mLaunchInstallerButton(Translated(Texts::kLaunchInstaller)),
      mQuitButton(Translated(Texts::kQuit)),
      mOnLaunchInstaller(std::move(onLaunchInstaller)),
      mOnQuit(std::move(onQuit)) {
  mMessage.setJustificationType(juce::Justification::centred);
  mReason.setJustificationType(juce::Justification::centred);
  mReason.setColour(juce::Label::textColourId, kReasonColour);
  SetUpButton(mLaunchInstallerButton);
  SetUpButton(mQuitButton);
  addAndMakeVisible(mMessage);
  addAndMakeVisible(mProgressBar);
  addChildComponent(mReason);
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

// The visibility must be set before resized(), which reads it to place the status line.
void UpdaterPanel::ShowReason(const juce::String& line) {
  mReason.setText(line, juce::dontSendNotification);
  mReason.setVisible(line.isNotEmpty());
  resized();
}

int UpdaterPanel::WidthForCurrentLanguage() {
  const juce::Font message(kMessageFontHeight, juce::Font::plain);
  const juce::Font reason(kReasonFontHeight, juce::Font::plain);
  int widest = 0;
  for (const char* text : {Texts::kDownloading, Texts::kInstalling, Texts::kUpdateFailed, Texts::kInstallFailed})
    widest = juce::jmax(widest, TextWidth(message, Translated(text)));
  for (uint32_t i = 1; i <= static_cast<uint32_t>(UpdateManager::kLastFailureReason); ++i) {
    // The widest exit code goes into each reason, so a line that shows a code is measured at its
    // longest.
    const UpdateManager::Failure failure{static_cast<UpdateManager::FailureReason>(i), kWidestExitCode};
    widest = juce::jmax(widest, TextWidth(reason, ReasonLine(failure)));
  }
  // Each button is centred on a quarter of the width: half the width holds it.
  const int buttons =
      2 * juce::jmax(ButtonWidth(Translated(Texts::kLaunchInstaller)), ButtonWidth(Translated(Texts::kQuit))) +
      2 * kTextMargin;
  // With a widest text of 480 and buttons of 110 this is max(500, 520, 260) = 520. If the buttons
  // decide, 10 pixels stay free at each outer edge and 20 between them.
  return juce::jmax(kDefaultWidth, widest + 2 * kTextMargin, buttons);
}

// At 500 by 120 the bar sits at (25, 55), 450 wide and 40 high, and buttons of 110 start at x = 70
// and x = 320, y = 65.
void UpdaterPanel::resized() {
  const int w = getWidth();
  const int h = getHeight();
  if (mReason.isVisible()) {
    mMessage.setBounds(0, 0, w, kMessageHeightWithReason);
    mReason.setBounds(0, kReasonTop, w, kReasonHeight);
  } else {
    mMessage.setBounds(0, 0, w, h / 2);
  }
  mMessage.setFont(juce::Font(kMessageFontHeight, juce::Font::plain));
  mReason.setFont(juce::Font(kReasonFontHeight, juce::Font::plain));
  const int barHeight = juce::jmin(h / 2, kBarMaxHeight);
  mProgressBar.setBounds(kBarMargin, h - barHeight - kBarMargin, w - 2 * kBarMargin, barHeight);
  const int launchWidth = ButtonWidth(mLaunchInstallerButton.getButtonText());
  const int quitWidth = ButtonWidth(mQuitButton.getButtonText());
  mLaunchInstallerButton.setBounds(w / 4 - launchWidth / 2, h - kButtonBottomOffset, launchWidth, kButtonHeight);
  mQuitButton.setBounds(3 * w / 4 - quitWidth / 2, h - kButtonBottomOffset, quitWidth, kButtonHeight);
}

void UpdaterPanel::buttonClicked(juce::Button* button) {
  // Calling an empty std::function would throw, so each action is tested first.
  if (button == &mLaunchInstallerButton && mOnLaunchInstaller)
    mOnLaunchInstaller();
  else if (button == &mQuitButton && mOnQuit)
    mOnQuit();
}

}  // namespace Morvane::Updater
