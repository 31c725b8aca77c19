// The one way the updater reads a small file that it keeps or finds: its own
// records (installed versions, installation id), confirm files beside a
// download, key sets and the machine's policy. A same-user or other-user
// process may have planted anything at such a path, so the file is opened
// without following links, must be a regular file (checked on the opened
// handle, so nothing can be swapped in between), must belong to the current
// user (or to the administrator, when the caller allows it, as for machine
// policy) and must not exceed a size bound. A FIFO never blocks the reader.
//
// Each refusal has its own result; the caller writes one log line naming the
// file and SmallFileRefusalText(result).
//
// Thread rules: may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Morvane::Platform {

enum class SmallFileResult {
  Read,        // `content` holds the whole file.
  Missing,     // Nothing at the path (or a folder on the way is missing).
  Link,        // A symbolic link or another reparse point is at the path.
  NotRegular,  // A folder, a FIFO, a device, a socket.
  NotOwned,    // Owned by another user.
  TooLarge,    // Larger than the bound.
  Unreadable,  // Any other error; `error` holds the system's reason.
};

struct SmallFileRules {
  // Files larger than this are refused unread.
  size_t mMaxBytes = 64 * 1024;
  // Also accept files owned by the administrator (root; Administrators or
  // SYSTEM on Windows): for machine-wide files such as policy.
  bool mAdministratorMayOwn = false;
};

// Reads `path` (UTF-8) under `rules`. `content` is emptied unless the result
// is Read; `error` is set for Unreadable.
[[nodiscard]] SmallFileResult ReadSmallFile(const std::string& path, const SmallFileRules& rules, std::string& content,
                                            std::string& error);

// A short English reason for a refusal, for the caller's log line ("is a
// link", "is larger than the limit", ...); "" for Read.
const char* SmallFileRefusalText(SmallFileResult result);

}  // namespace Morvane::Platform
