// What the kernel says of a socket, for the tests of what a call's socket is given: an option's
// value, and the smallest receive buffer Linux grants.
#pragma once

namespace support {

// getsockopt() of an int option; -1 if it fails.
int IntSocketOption(int fd, int level, int name);
// What Linux grants a TCP socket that asks for the smallest receive buffer there is.
int KernelMinimumReceiveBuffer();

}  // namespace support
