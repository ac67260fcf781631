// The modem program's saved profile as a file on the host (--profile FILE).
//
// A save must never leave a profile that is half old and half new, whatever stops the host
// half-way: the bytes go to a new file in the same directory, are flushed to the disk, and the
// new file is renamed over the old one, which the kernel does in one step; the directory is
// flushed too, so that the rename itself survives a crash. A load reads the file whole. A file
// that is missing is no error (nothing has been saved yet), and what the bytes say is left to
// the program, which ignores a profile it cannot read and starts from its factory settings.
//
// The path may name anything, and a save writes only where a profile may be: a regular file or
// nothing yet. A symbolic link is followed to the file it names, which is replaced as any
// profile is (the new file made beside it, the link left as it is), so that the next load
// through the link finds the new profile. A device, a fifo, a directory or a socket is never
// written to nor replaced, and neither is a file the last load could not read or the program
// rejected (ProfileStore::Reject): such a file is somebody's, not ours to overwrite. A load never
// waits: a fifo or a device is not even opened (sys::ReadWholeFile). The temporary file's name
// is short and its own, not the profile's with something added, so that a profile whose name is
// as long as a name may be can still be saved.
//
// Failures are values, as the runtime's store calls want them; the reason of the last one, in
// the form "FILE: reason", is kept for the program's edge to show, and told to the reporter
// given, if any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/runtime/profile_store.h"
#include "platform/runtime/reporter.h"

namespace host {

class ProfileFile final : public rt::ProfileStore {
 public:
  // A profile is a few dozen bytes; a file far larger is not one, and is not read.
  static constexpr std::size_t kMaxBytes = 4096;

  explicit ProfileFile(std::string path, rt::Reporter* reporter = nullptr);

  bool Load(std::vector<std::uint8_t>& bytes) override;
  bool Save(std::span<const std::uint8_t> bytes) override;
  void Reject() override;

  const std::string& path() const { return path_; }
  // "FILE: reason" of the last failure; empty if there was none.
  const std::string& last_error() const { return last_error_; }

 private:
  bool Fail(const std::string& what);

  std::string path_;
  rt::Reporter* reporter_;
  std::string last_error_;
  // Why the file at the path is no profile to replace, as the last load or Reject found it;
  // empty when it may be replaced.
  std::string not_ours_;
};

}  // namespace host
