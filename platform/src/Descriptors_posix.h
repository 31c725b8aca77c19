// Descriptors a started program must not receive: the download's connection,
// the window framework's socket pair, the log file. Libraries open some of
// them without close-on-exec, so every start marks or closes them all.
#pragma once

#include <spawn.h>

namespace Morvane::Platform {

// Marks every descriptor from 3 on close-on-exec (before an exec that
// replaces the process: should the exec fail, they stay usable).
void MarkDescriptorsCloseOnExec();

// Spawn file actions that close every descriptor from 3 on in the child, so
// that one opened by another thread meanwhile is not inherited either.
class ClosingSpawnActions {
 public:
  ClosingSpawnActions();
  ~ClosingSpawnActions();
  ClosingSpawnActions(const ClosingSpawnActions&) = delete;
  ClosingSpawnActions& operator=(const ClosingSpawnActions&) = delete;

  const posix_spawn_file_actions_t* Get() const { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
};

}  // namespace Morvane::Platform
