// The modem program's saved profile when no --profile file is given: kept in memory for the
// run, so that AT&W answers OK, as the init strings that end with it expect, and ATZ loads what
// it saved; the next run starts from the factory settings again.
//
// The first save tells the reporter, once, that the profile lasts only as long as the run, so
// that a user who meant it to last learns of --profile.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/runtime/profile_store.h"
#include "platform/runtime/reporter.h"

namespace host {

class RunProfile final : public rt::ProfileStore {
 public:
  explicit RunProfile(rt::Reporter* reporter = nullptr) : reporter_(reporter) {}

  bool Load(std::vector<std::uint8_t>& bytes) override;
  bool Save(std::span<const std::uint8_t> bytes) override;
  void Reject() override;

  // The line the first save tells the reporter.
  static constexpr std::string_view kKeptForTheRun =
      "no --profile: the saved profile is kept until the program ends";

 private:
  rt::Reporter* reporter_;
  std::vector<std::uint8_t> bytes_;
  bool saved_ = false;
  // The program could not read what the last load gave: no save replaces it.
  bool rejected_ = false;
};

}  // namespace host
