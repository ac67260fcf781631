// A symbolic link the program made and must not leave behind, even when a second break
// signal ends the program at once, without unwinding (break_signals.h).
//
// The guard keeps the link's path and target in plain constant-initialised storage that a
// signal handler may read; RemoveFromSignal() removes each guarded link that still points to
// its target, with readlink() and unlink() alone, both async-signal-safe. The ordinary removal
// stays with the link's owner; the guard only covers the way out that skips it. A slot is
// filled before it is marked in use and marked free before anything else, so a handler never
// reads one half written. Up to kSlots links at once (one per COM port); a path too long for
// the storage, which no symlink() would have made, is not guarded.
#pragma once

#include <string>

namespace host {

class SymlinkGuard {
 public:
  static constexpr int kSlots = 4;

  // Guards the link at `path` to `target`; an empty `path`: nothing.
  SymlinkGuard(const std::string& path, const std::string& target);
  ~SymlinkGuard();
  SymlinkGuard(const SymlinkGuard&) = delete;
  SymlinkGuard& operator=(const SymlinkGuard&) = delete;

  // For a signal handler: removes every guarded link that still points to its target.
  static void RemoveFromSignal();

 private:
  int slot_ = -1;
};

}  // namespace host
