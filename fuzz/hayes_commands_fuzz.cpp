// The modem program in command mode in virtual time: the scripted computer at COM1 types
// whatever the fuzz input says, the scripted exchange at COM2 answers dials (the number 1
// connects, every other one is busy) and rings no one; a key ends the run. Whatever the input:
//
//  * every line the modem answered on the console (light cyan) is a result code of the Hayes
//    table, in words or as its number, or a line of information text the commands give
//    (three digits for Sn?, the name and version, I3's ports, I4's call, &V's settings, the
//    extended commands' words); nothing else ever comes back;
//  * every S-register &V shows is within its range;
//  * I4 tells of a call once one has been connected, whatever came after it, and never before;
//  * no call starts that the computer did not ask for: the line goes off-hook no more often
//    than the input holds a D or an A, and nothing is dialled without a D;
//  * the program ends with 0 at the key, both ports closed and silent, the vectors and the
//    interrupt mask as they were, the heap all free.
//
// Input: bytes the computer sends, back to back at 57600 8N1, but for FFh: FF FF the byte FFh;
// FF n (n below FFh) a pause of (n + 1) x 20 ms, so that guard times and timers can pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/pc/machine.h"
#include "platform/runtime/console.h"
#include "programs/hayes/hayes.h"
#include "serial/port_table.h"
#include "support/modem_rig.h"

namespace {

using fuzz::Check;

constexpr pc::FrameFormat kFormat{57600.0, 8, pc::Parity::None, 1};
constexpr pc::Nanos kStart = pc::Milliseconds(10);
constexpr std::size_t kMaxFrames = 4096;
constexpr std::uint8_t kLightCyan = 0x0B;
constexpr std::uint8_t kYellow = 0x0E;

struct Run {
  pc::Nanos start;
  std::string bytes;
};

std::vector<Run> ScriptFrom(const std::uint8_t* data, std::size_t size, pc::Nanos& end) {
  std::vector<Run> runs{{kStart, {}}};
  pc::Nanos t = kStart;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < size && frames < kMaxFrames; ++i) {
    std::uint8_t byte = data[i];
    if (byte == 0xFF && i + 1 < size) {
      const std::uint8_t n = data[++i];
      if (n != 0xFF) {
        t += (n + 1) * pc::Milliseconds(20);
        runs.push_back({t, {}});
        continue;
      }
    }
    runs.back().bytes += static_cast<char>(byte);
    t += kFormat.FrameTime();
    ++frames;
  }
  end = t;
  return runs;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// The ranges of the registers, as Hayes gives them.
struct Range {
  unsigned number;
  unsigned min;
  unsigned max;
};
constexpr Range kRanges[] = {{0, 0, 255},  {1, 0, 255},   {2, 0, 255},  {3, 0, 127},  {4, 0, 127},
                             {5, 0, 127},  {6, 2, 255},   {7, 1, 255},  {8, 0, 255},  {9, 1, 255},
                             {10, 1, 255}, {11, 50, 255}, {12, 0, 255}, {18, 0, 255}, {25, 0, 255},
                             {26, 0, 255}, {30, 0, 255},  {36, 0, 7},   {37, 0, 19},  {38, 0, 255},
                             {48, 0, 255}, {95, 0, 255}};

// "S07:050 S08:002 ...": true when it is such a line, every register named is one there is and
// its value in range.
bool RegistersInRange(std::string_view line, bool& is_register_line) {
  is_register_line = false;
  if (line.size() < 7 || line[0] != 'S' || line[3] != ':') return false;
  is_register_line = true;
  while (!line.empty()) {
    if (line.size() < 7 || line[0] != 'S' || line[3] != ':') return false;
    const std::string_view n = line.substr(1, 2);
    const std::string_view v = line.substr(4, 3);
    if (!AllDigits(n) || !AllDigits(v)) return false;
    const unsigned number = static_cast<unsigned>(std::stoi(std::string(n)));
    const unsigned value = static_cast<unsigned>(std::stoi(std::string(v)));
    bool known = false;
    for (const Range& r : kRanges) {
      if (r.number == number) {
        known = true;
        if (value < r.min || value > r.max) return false;
      }
    }
    if (!known) return false;
    line.remove_prefix(7);
    if (!line.empty()) {
      if (line[0] != ' ') return false;
      line.remove_prefix(1);
    }
  }
  return true;
}

// A line of the modem's answers is documented.
bool Documented(std::string_view line) {
  static const std::vector<std::string_view> kResults = {
      "OK",          "CONNECT",    "CONNECT 57600",
      "RING",        "NO CARRIER", "ERROR",
      "NO DIALTONE", "BUSY",       "NO ANSWER",
      "0",           "1",          "2",
      "3",           "4",          "6",
      "7",           "8",          "18"};
  static const std::vector<std::string_view> kTexts = {
      "",
      "modem-responder Hayes modem 1.0",
      "COM1 57600 BIT/S 8N1, LINE ON COM2 115200 BIT/S",
      "NO CALL YET",
      "ACTIVE PROFILE:",
      "modem-responder",
      "modem-responder Hayes modem",
      "1.0",
      "+FCLASS"};
  for (std::string_view w : kResults) {
    if (line == w) return true;
  }
  for (std::string_view t : kTexts) {
    if (line == t) return true;
  }
  if (line.size() == 3 && AllDigits(line)) return true;  // Sn?
  if (line.starts_with("CALL TO ") || line.starts_with("LAST CALL TO ")) return true;
  if (line.starts_with("E") && line.find(" &C") != std::string_view::npos) return true;  // &V
  bool is_register_line = false;
  const bool in_range = RegistersInRange(line, is_register_line);
  if (is_register_line) {
    Check(in_range, "&V shows a register that does not exist or is out of its range");
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Nanos end = 0;
  const std::vector<Run> runs = ScriptFrom(data, size, end);

  support::ModemRig m({.stall_fails_test = false});
  for (const Run& run : runs) {
    if (!run.bytes.empty()) m.Type(run.start, run.bytes);
  }
  support::ScriptedExchange::Outcome busy;
  busy.kind = support::ScriptedExchange::Outcome::Kind::Busy;
  m.exchange.set_default(busy);
  m.exchange.Script("1", support::ScriptedExchange::Outcome{});
  m.rig.PressAt(end + pc::Seconds(1));

  pc::Machine& machine = m.rig.machine;
  const auto vector_com1 = machine.cpu().vector(0x0C);
  const auto vector_com2 = machine.cpu().vector(0x0B);
  const std::uint8_t mask_before = machine.pic().imr();
  const int code = m.Run([](rt::Runtime& r) { return hayes::RunHayes(r, {}); });

  Check(!m.rig.stalled(), "the machine stalled");
  Check(code == 0, "the exit code is not 0");

  // The modem's answers on the console, line by line, and its events: a call connected shows
  // as one before I4 can tell of it.
  std::string line;
  std::string event;
  bool in_answer = false;
  bool connected = false;
  for (const rt::Console::Cell& c : m.rig.shown().cells()) {
    const bool cyan = (c.attribute & 0x0F) == kLightCyan;
    const bool yellow = (c.attribute & 0x0F) == kYellow;
    if (c.glyph == '\r' || c.glyph == '\n') {
      if (in_answer && c.glyph == '\r') {
        Check(Documented(line), "an answer that is no result code and no documented text");
        if (line == "NO CALL YET") Check(!connected, "I4 says no call after one was connected");
        if (line.starts_with("CALL TO ") || line.starts_with("LAST CALL TO ")) {
          Check(connected, "I4 tells of a call before one was connected");
        }
      }
      if (event.starts_with("Connected to ") || event.starts_with("Answered: connected to ")) {
        connected = true;
      }
      line.clear();
      event.clear();
      in_answer = false;
      continue;
    }
    if (cyan) {
      in_answer = true;
      line += static_cast<char>(c.glyph);
    } else if (yellow) {
      event += static_cast<char>(c.glyph);
    }
  }

  // No call the computer did not ask for.
  std::size_t asks = 0;
  std::size_t dials = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<char>(data[i] & 0x7F);
    if (c == 'D' || c == 'd') ++dials;
    if (c == 'D' || c == 'd' || c == 'A' || c == 'a') ++asks;
  }
  // The opening raises DTR once before the program puts the line on-hook.
  const std::size_t off_hooks = m.exchange.off_hook_times().size();
  Check(off_hooks >= 1 && off_hooks - 1 <= asks, "the line went off-hook unasked");
  Check(m.exchange.dialled().empty() || dials > 0, "a number was dialled without a D");

  for (int com : {1, 2}) {
    Check(!serial::PortTable[static_cast<std::size_t>(com)].IsOpen, "a port is still open");
    Check(machine.uart(com)->registers().ier == 0, "a UART still has interrupts enabled");
    Check(machine.uart(com)->registers().mcr == 0, "a UART still drives its modem outputs");
  }
  Check(machine.cpu().vector(0x0C) == vector_com1, "vector 0Ch is not restored");
  Check(machine.cpu().vector(0x0B) == vector_com2, "vector 0Bh is not restored");
  Check(machine.pic().imr() == mask_before, "the interrupt mask is not restored");
  Check(m.rig.runtime.heap().block_count() == 0 && m.rig.runtime.heap().bytes_in_use() == 0,
        "heap blocks are left allocated");
  return 0;
}
