// The main window's content: a status line, a progress bar and two buttons
// ("Launch Installer", "Quit") that appear only after a failed install.
#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Morvane::Updater {

// ShowButtons' argument: the two buttons in place of the bar, or the bar in
// place of the buttons.
inline constexpr bool kShowButtons = true;
inline constexpr bool kHideButtons = false;

// Thread rules: message thread only. The main window writes the status text
// and the progress value directly.
class UpdaterPanel : public juce::Component, public juce::Button::Listener {
 public:
  using Action = std::function<void()>;

  // Status line and progress bar visible, buttons added but hidden. Empty
  // actions are allowed and skipped on a click.
  UpdaterPanel(const juce::String& name, Action onLaunchInstaller, Action onQuit);
  ~UpdaterPanel() override;

  // Status line across the upper half; the bar (at most 40 high) near the
  // bottom; the buttons at a quarter and three quarters of the width, over
  // the bar's area.
  void resized() override;
  // Runs the action of the clicked button.
  void buttonClicked(juce::Button* button) override;
  // kShowButtons: the two buttons in place of the bar (they share its area);
  // kHideButtons: the bar in place of the buttons.
  void ShowButtons(bool show);
  // The cause under the status line; an empty line hides it.
  void ShowReason(const juce::String& line);
  // The smallest width at which the texts (status lines, reasons, button
  // labels) in the current language fit, and never below the usual 500.
  static int WidthForCurrentLanguage();

  // Displayed by mProgressBar: 0 to 1, or -1 for the busy stripes.
  double mProgressValue;
  juce::Label mMessage;
  // One line naming why a run failed; hidden until there is one.
  juce::Label mReason;
  juce::ProgressBar mProgressBar;
  juce::TextButton mLaunchInstallerButton;
  juce::TextButton mQuitButton;

  // The panel's usual size, and the reason line's text height.
  static constexpr int kDefaultWidth = 500;
  static constexpr float kReasonFontHeight = 15.0f;

 private:
  void SetUpButton(juce::TextButton& button);

  Action mOnLaunchInstaller;
  Action mOnQuit;
};

}  // namespace Morvane::Updater
