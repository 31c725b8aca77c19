// The copy of what the engine reports about a product that a run decides on.
#pragma once

#include "UpdateRun.h"
#include "manager/UpdateManager.h"

namespace Morvane::Updater {

// What `manager` holds for `key` now; not known when it holds nothing.
[[nodiscard]] RunSnapshot SnapshotOf(UpdateManager::UpdateManager& manager, const UpdateManager::ProductKey& key);

}  // namespace Morvane::Updater
