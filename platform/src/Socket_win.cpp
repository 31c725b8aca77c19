#include "platform/Socket.h"

#include <winsock2.h>

namespace Morvane::Platform {

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void KeepSocketFromChildren(SocketHandle socket) {
  // A socket of the system's own provider is a handle.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace Morvane::Platform
