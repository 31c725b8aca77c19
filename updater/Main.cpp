// Entry point: run the application, then restart the product if decided.
#include "JUCEUpdaterApplication.h"
#include "Relaunch.h"

namespace {
juce::JUCEApplicationBase* CreateApplication() { return new Morvane::Updater::JUCEUpdaterApplication(); }
}  // namespace

int main(int argc, char* argv[]) {
  juce::JUCEApplicationBase::createInstance = &CreateApplication;
  // Returns after the application object is deleted and the framework shut down.
  const int result = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
  // A run that ended before the update could start keeps its exit code and
  // never restarts the product.
  if (result != 0) return result;
  return Morvane::Updater::FinishRun(Morvane::Updater::GetRelaunchState());
}
