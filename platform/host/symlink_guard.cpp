/*
 * Holds the guarded links in a fixed table that ordinary code fills and frees and a signal handler
 * walks. The in_use flag is the hand-over: a slot's strings count only while it is set.
 */
#include "platform/host/symlink_guard.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace host {

namespace {

struct Slot {
  volatile std::sig_atomic_t in_use;
  char path[PATH_MAX];
  char target[PATH_MAX];
  std::size_t target_length;
};
constinit Slot g_slots[SymlinkGuard::kSlots]{};

}  // namespace

SymlinkGuard::SymlinkGuard(const std::string& path, const std::string& target) {
  if (path.empty() || path.size() >= PATH_MAX || target.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.in_use) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::memcpy(slot.target, target.data(), target.size());
    slot.target_length = target.size();
    // Keeps the compiler from moving the copies below the flag's store, which would let a handler
    // see the slot in use half filled.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.in_use = 1;
    slot_ = i;
    return;
  }
}

SymlinkGuard::~SymlinkGuard() {
  if (slot_ < 0) return;
  g_slots[slot_].in_use = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void SymlinkGuard::RemoveFromSignal() {
  for (Slot& slot : g_slots) {
    if (!slot.in_use) continue;
    char now[PATH_MAX];
    const ssize_t n = readlink(slot.path, now, sizeof now);
    // readlink() adds no terminator, so lengths are compared first: a link now at /dev/pts/31 (11
    // bytes) fails against /dev/pts/3 (10).
    if (n < 0 || static_cast<std::size_t>(n) != slot.target_length) continue;
    bool same = true;
    for (std::size_t i = 0; i < slot.target_length; ++i) same = same && now[i] == slot.target[i];
    if (same) unlink(slot.path);
  }
}

}  // namespace host
