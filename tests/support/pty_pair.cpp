/*
 * Opens a pty's master, then its slave, giving up at the first step that fails, so slave() stays
 * -1 after any failure.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace support {

PtyPair::PtyPair() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return;
  slave_path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPair::~PtyPair() {
  CloseSlave();
  CloseMaster();
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Marks it closed, so the destructor does not close the number again.
  master_ = -1;
}

void PtyPair::CloseSlave() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

}  // namespace support
