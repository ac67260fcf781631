/*
 * Sets up the serial driver on an emulated PC and turns what it does into data a test can compare.
 * Callbacks find the current log through one shared pointer, so one log at a time records. Trace
 * lines lose their times first, because the readers after that match on the event word at the
 * start of the line.
 */
#include "support/driver_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/pc/hardware.h"

namespace support {

namespace {

constinit CallbackLog* g_log = nullptr;

void Record(char kind, std::uint16_t port) {
  // With no log set the call is dropped, so a callback still installed after the fixture has gone
  // writes to no dead log.
  if (g_log == nullptr) return;
  const serial::PortRecord& p = serial::PortTable[port];
  pc::Machine& m = pc::Machine::Current();
  g_log->calls.push_back(CallbackCall{kind, port, p.LineStatus, p.ModemStatus, p.TxEnabled,
                                      p.CtsHold, m.cpu().interrupt_depth(), m.clock().Now()});
}

}  // namespace

int CallbackLog::Count(char kind, std::uint16_t port) const {
  int n = 0;
  for (const CallbackCall& c : calls) n += c.kind == kind && c.port == port;
  return n;
}

int CallbackLog::Count(char kind) const {
  int n = 0;
  for (const CallbackCall& c : calls) n += c.kind == kind;
  return n;
}

void RecordError(std::uint16_t port) { Record('E', port); }
void RecordModem(std::uint16_t port) { Record('M', port); }
void SetCallbackLog(CallbackLog* log) { g_log = log; }

Rig::Rig(const pc::MachineConfig& machine_config, const rt::RuntimeConfig& runtime_config)
    : machine(machine_config), runtime(machine, runtime_config) {
  serial::InitDriver();
}

DriverTest::DriverTest() {
  serial::InitDriver();
  SetCallbackLog(&log);
}

// This body runs before the members are destroyed, so the pointer is cleared while the log still
// exists.
DriverTest::~DriverTest() { SetCallbackLog(nullptr); }

void DriverTest::Run(pc::Nanos ns) { machine.WaitUntil(machine.clock().Now() + ns); }

void DriverTest::StartTrace() {
  machine.trace().RecordToMemory();
  machine.trace().Clear();
}

std::vector<std::string> DriverTest::Events() { return Untimed(machine.trace().lines()); }

void DriverTest::LogCallbacks(std::uint16_t port) {
  serial::PortTable[port].ErrorProc = &RecordError;
  serial::PortTable[port].ModemProc = &RecordModem;
}

std::vector<std::string> Untimed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::size_t space = line.find(' ');
    out.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return out;
}

namespace {

// The port address of an "in"/"out" event, or -1 for any other line.
int AddressOf(const std::string& event) {
  unsigned address = 0;
  char what[4] = {};
  // "int 0C" also parses as a word and a hex number, so the word itself must be checked next.
  if (std::sscanf(event.c_str(), "%3s %x", what, &address) != 2) return -1;
  if (std::string(what) != "in" && std::string(what) != "out") return -1;
  return static_cast<int>(address);
}

}  // namespace

std::vector<std::string> OnUart(const std::vector<std::string>& events, std::uint16_t base) {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    const int a = AddressOf(e);
    // Base 3F8 takes 3F8 to 3FF; the -1 of other lines is below every base.
    if (a >= base && a < base + 8) out.push_back(e);
  }
  return out;
}

std::vector<std::vector<std::string>> Interrupts(const std::vector<std::string>& events) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string>* current = nullptr;
  for (const std::string& e : events) {
    if (e.rfind("int ", 0) == 0) {
      out.emplace_back();
      // Taken anew for each group, as emplace_back may move the earlier ones. An "int" before the
      // closing write starts a new group, and the old one gets no more lines.
      current = &out.back();
    }
    if (current == nullptr) continue;
    current->push_back(e);
    if (e == "out 020 20") current = nullptr;
  }
  return out;
}

std::uint16_t PortOfIir(std::uint16_t iir_address) {
  for (std::uint16_t n = 1; n <= serial::PortCount; ++n) {
    if (serial::PortTable[n].Base + 2 == iir_address) return n;
  }
  return 0;
}

std::vector<std::uint16_t> FirstPassOrder(const std::vector<std::string>& interrupt,
                                          std::size_t members) {
  std::vector<std::uint16_t> order;
  for (const std::string& e : interrupt) {
    if (e.rfind("in ", 0) != 0) continue;
    const std::uint16_t port = PortOfIir(static_cast<std::uint16_t>(AddressOf(e)));
    if (port == 0) continue;
    // Only repeats in a row are merged: reads of ports 1, 1, 2, 1 give 1, 2 when `members` is 2,
    // but 1, 2, 1 when it is 3.
    if (order.empty() || order.back() != port) order.push_back(port);
    if (order.size() == members) break;
  }
  return order;
}

}  // namespace support
