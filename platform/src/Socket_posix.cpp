/*
 * Shuts a socket down in both directions, or keeps it from programs started later; failures are
 * not reported.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace Morvane::Platform {

void ShutdownSocket(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void KeepSocketFromChildren(SocketHandle socket) {
  const int fd = static_cast<int>(socket);
  const int flags = ::fcntl(fd, F_GETFD);
  // F_SETFD replaces all descriptor flags, so the present ones are kept.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace Morvane::Platform
