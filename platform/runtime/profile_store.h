// Where a program keeps a small saved profile between runs, as a DOS program would keep a file
// of its settings next to itself: the modem program's S-registers and options, saved by &W and
// read back at the start and by Z.
//
// The runtime only hands the bytes over; what they mean, and whether they are sound, is the
// program's to judge, so a store never looks inside them. The host gives the store (a file,
// written so that a crash leaves the old profile or the new one, never half of either); a test
// gives one that keeps the bytes in memory; a run without one has no saved profile at all.
//
// A save replaces only a profile: what a load found there and could not read, or what the
// program could not read as its profile (Reject), is somebody else's and stays as it is.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rt {

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;
  // The bytes saved last into `bytes`; false, with `bytes` empty, when nothing has been saved
  // or what was saved cannot be read.
  virtual bool Load(std::vector<std::uint8_t>& bytes) = 0;
  // Replaces what was saved with `bytes`, whole or not at all; false when that failed, or when
  // what is there is no profile (the last load could not read it, or it was rejected).
  virtual bool Save(std::span<const std::uint8_t> bytes) = 0;
  // The bytes the last load gave are no profile of the program's: a save must not replace them.
  virtual void Reject() = 0;
};

}  // namespace rt
