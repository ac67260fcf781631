// The rig for the modem program in virtual time: the program rig with a scripted computer on
// COM1 (57600 8N1, its RTS up so that the modem's CTS is, its DTR line left off as on a link
// without modem lines) and the scripted exchange on COM2, with a profile store in memory.
//
//   support::ModemRig m;
//   m.Type(pc::Milliseconds(10), "ATDT5551234\r");
//   m.rig.PressAt(pc::Seconds(2));
//   EXPECT_EQ(m.Run([](rt::Runtime& r) { return hayes::RunHayes(r, {}); }), 0);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/runtime/profile_store.h"
#include "support/program_rig.h"
#include "support/scripted_exchange.h"
#include "support/scripted_peer.h"

namespace support {

// A profile kept in memory: what was saved last, or what the test put there. As a store must,
// it refuses a save over bytes the program rejected since the last load.
class MemoryProfileStore : public rt::ProfileStore {
 public:
  bool Load(std::vector<std::uint8_t>& bytes) override {
    bytes = bytes_;
    rejected_ = false;
    return has_;
  }
  bool Save(std::span<const std::uint8_t> bytes) override {
    if (fail_saves || rejected_) return false;
    bytes_.assign(bytes.begin(), bytes.end());
    has_ = true;
    ++saves;
    return true;
  }
  void Reject() override {
    rejected_ = has_;
    ++rejects;
  }
  void Put(std::vector<std::uint8_t> bytes) {
    bytes_ = std::move(bytes);
    has_ = true;
    rejected_ = false;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool has() const { return has_; }

  bool fail_saves = false;
  int saves = 0;
  int rejects = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  bool has_ = false;
  bool rejected_ = false;
};

struct ModemRigConfig {
  pc::MachineConfig machine{};
  // Null: every call costs pc::kServiceCallCost.
  rt::ServiceCost service_cost = nullptr;
  // Without one the runtime has no profile store, and &W gives ERROR.
  bool profile_store = true;
  bool stall_fails_test = true;
};

class ModemRig {
 public:
  explicit ModemRig(const ModemRigConfig& config = {});

  // The computer sends `bytes` from `when` on.
  void Type(pc::Nanos when, const std::string& bytes) { computer.SendAt(when, bytes); }
  int Run(const ProgramRig::Program& program) { return rig.Run(program); }
  // Everything the computer has received.
  std::string received() const { return computer.received_bytes(); }

  MemoryProfileStore store;
  ProgramRig rig;
  ScriptedPeer& computer;
  ScriptedExchange exchange;

 private:
  static ProgramRigConfig RigConfig(const ModemRigConfig& config, MemoryProfileStore* store);
};

}  // namespace support
