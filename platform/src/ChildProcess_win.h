// Starting a child process that inherits nothing of ours but the standard
// handles. Used by the _win.cpp files only.
#pragma once

#include <windows.h>

#include <string>

namespace Morvane::Platform {

// CreateProcessW with an explicit list of the handles the child inherits:
// the standard input, output and error that are inheritable, nothing else
// (no inheritance at all when there are none). Whatever else of ours is
// inheritable, a socket or a file the runtime opened, stays ours. False with
// GetLastError set when the start failed; on success the caller owns the
// handles in `info`.
[[nodiscard]] bool CreateChildProcess(const std::wstring& application, std::wstring& commandLine,
                                      PROCESS_INFORMATION& info);

}  // namespace Morvane::Platform
