// Sockets: the one call the network library does not offer safely from
// another thread.
#pragma once

#include <cstdint>

namespace Morvane::Platform {

// Native socket handle (a file descriptor here, a SOCKET on Windows).
using SocketHandle = std::uintptr_t;

// Shuts both directions of `socket` down without closing it, so that a read
// or a wait blocked on it in another thread returns at once. Errors (a socket
// already shut down or closed by its peer) are ignored.
void ShutdownSocket(SocketHandle socket);

// Keeps `socket` from every program started afterwards (close-on-exec; on
// Windows no longer inheritable). Errors are ignored: the starts pass on no
// handle beyond the standard ones anyway.
void KeepSocketFromChildren(SocketHandle socket);

}  // namespace Morvane::Platform
