#include "platform/Socket.h"

#include <winsock2.h>

namespace Morvane::Platform {

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace Morvane::Platform
