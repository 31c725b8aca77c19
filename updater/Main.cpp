// Entry point: run the application, then restart the product if decided.
// The framework's entry macro gives WinMain on Windows (a window program,
// no console; the command line comes from GetCommandLineW) and main elsewhere.
#include <iostream>

#include "CommandLineParser.h"
#include "JUCEUpdaterApplication.h"
#include "PrefetchRun.h"
#include "Relaunch.h"
#include "RunPolicy.h"
#include "net/SSLContextInitializer.h"

namespace {
juce::JUCEApplicationBase* CreateApplication() { return new Morvane::Updater::JUCEUpdaterApplication(); }
}  // namespace

extern "C" JUCE_MAIN_FUNCTION {
  // Before anything else starts the TLS library.
  Poco::Morvane::SSLContextInitializer::PrepareTlsLibrary();
  // A prefetch never reaches the framework: it needs no display and shows nothing.
  // The administrator's policy, read once before any other thread starts,
  // chooses the server and the proxies of either kind of run.
  const Morvane::Updater::CommandLineOptions options =
      Morvane::Updater::WithRunPolicy(Morvane::Updater::ParseProcessCommandLine());
  if (options.mPrefetch) return Morvane::Updater::RunPrefetch(options, std::cerr);
  juce::JUCEApplicationBase::createInstance = &CreateApplication;
  // Returns after the application object is deleted and the framework shut down.
  const int result = juce::JUCEApplicationBase::main(JUCE_MAIN_FUNCTION_ARGS);
  // A run that ended before the update could start keeps its exit code and
  // never restarts the product.
  if (result != 0) return result;
  return Morvane::Updater::FinishRun(Morvane::Updater::GetRelaunchState());
}
