// The events the update engine raises, passed by const reference and never
// kept after the call.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// The set or the state of the manager's products was recomputed.
struct ProductListChangedEvent {};

// The product with this key changed; listeners read its state from the manager.
struct ProductChangedEvent {
  std::string mId;
  std::string mType;
};

// Progress of a running download: 0.0 to 1.0 while it runs, 100.0 when complete.
struct DownloadProgressEvent {
  std::string mId;
  std::string mType;
  double mProgress = 0.0;
  bool mComplete = false;
  bool mInterrupted = false;
};

// An installer or uninstaller run has been taken over by the manager.
struct InstallFinishedEvent {
  std::string mId;
  std::string mType;
  bool mSuccess = false;
  bool mUninstall = false;
};

}  // namespace Morvane::UpdateManager
