#include "support/socket_options.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/host_peer.h"

namespace support {

int IntSocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

int KernelMinimumReceiveBuffer() {
  const Peer scratch(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  setsockopt(scratch.fd(), SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
  return IntSocketOption(scratch.fd(), SOL_SOCKET, SO_RCVBUF);
}

}  // namespace support
