// The saved profile: the settings &W saves and Z and the start load, as the bytes the runtime
// keeps for the program (rt::SaveProfile, rt::LoadProfile).
//
// The bytes are the program's own format: a mark and a version, the settings one byte each,
// the S-registers as number and value pairs, and a Fletcher-16 sum of all that. Whatever does
// not read back as exactly such a profile (a file cut short, another file's bytes, a value out
// of its range, a register that does not exist) is no profile, and the modem starts from its
// factory settings instead; &W then fails rather than write over it, since a file that holds
// no profile of ours may well be something the user wants. S1, the count of the rings now
// ringing, is no setting, and a loaded profile leaves it at 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programs/hayes/configuration.h"

namespace hayes {

// The factory profile `n` that &Fn loads: 0, the generic one, and 1, the hardware flow control
// one, are the factory settings, whose flow control is RTS/CTS; 2, the software flow control
// one, has XON/XOFF instead.
Configuration FactoryProfile(unsigned n);

std::vector<std::uint8_t> EncodeProfile(const Configuration& config);
std::optional<Configuration> DecodeProfile(std::span<const std::uint8_t> bytes);

// The saved profile number `which` through the runtime (each modem of the PC keeps its own);
// the factory settings when there is none or it is no profile, which is then rejected
// (rt::RejectProfile), so that no save replaces it.
Configuration LoadProfileOrFactory(std::uint8_t which = 0);
// Saves `config` as profile `which`; false when the runtime keeps no such profile, the save
// failed or what is saved there is no profile.
bool SaveProfile(const Configuration& config, std::uint8_t which = 0);

}  // namespace hayes
