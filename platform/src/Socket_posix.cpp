#include "platform/Socket.h"

#include <sys/socket.h>

namespace Morvane::Platform {

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

}  // namespace Morvane::Platform
