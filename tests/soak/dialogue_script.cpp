#include "soak/dialogue_script.h"

#include <array>
#include <cstdio>

namespace soak {

namespace {

struct Command {
  const char* line;
  const char* reply;
};

constexpr std::array<Command, 3> kDialogue = {{
    {"ATZ", "OK\r\n"},
    {"ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0", "OK\r\n"},
    {"ATDT5551212", "CONNECT\r\n"},
}};

// Lines with no "AT" in them: a modem's own words, chatter, an empty line, an escape sequence
// and bytes above 127.
const std::array<std::string, 6> kQuietLines = {"RING",       "hello",   "",
                                                "NO CARRIER", "\x1b[2J", "\xb0\xb1\xb2"};

const std::array<std::string, 3> kLineEnds = {"\r", "\r\n", "\n"};

// One in kQuietChance commands has a quiet line before it; one in kSplitChance is written in
// two parts, its line end on its own.
constexpr std::uint32_t kQuietChance = 4;
constexpr std::uint32_t kSplitChance = 4;
// The line end of a split command follows the rest after up to two frames at 57600 baud, in
// steps much finer than a frame.
constexpr std::uint32_t kPauseSteps = 36;
constexpr int kPauseStepUs = 10;
// A dialler that does not send its next command at once waits up to 10 ms; the program goes
// idle within a fraction of that.
constexpr std::uint32_t kGapSteps = 101;
constexpr int kGapStepUs = 100;

}  // namespace

DialogueScript::DialogueScript(std::uint32_t number) : state_(number == 0 ? 1 : number) {}

std::uint32_t DialogueScript::Draw(std::uint32_t n) {
  // xorshift32: any sequence that does not favour one choice will do.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_ % n;
}

const std::string& DialogueScript::LineEnd() { return kLineEnds[Draw(kLineEnds.size())]; }

PeerStep DialogueScript::Next() {
  const Command& command = kDialogue[command_];
  command_ = (command_ + 1) % kDialogue.size();

  PeerStep step;
  if (Draw(2) == 0) step.gap_us = static_cast<int>(Draw(kGapSteps)) * kGapStepUs;
  const std::string& end = LineEnd();
  std::string bytes = std::string(command.line) + end;
  if (Draw(kQuietChance) == 0) {
    std::string quiet = kQuietLines[Draw(kQuietLines.size())] + LineEnd();
    // Its own write, or the same write as the command.
    if (Draw(2) == 0) {
      step.writes.push_back(quiet);
    } else {
      bytes = quiet + bytes;
    }
  }
  if (Draw(kSplitChance) == 0) {
    step.writes.push_back(bytes.substr(0, bytes.size() - end.size()));
    step.writes.push_back(end);
    step.pause_us = static_cast<int>(Draw(kPauseSteps)) * kPauseStepUs;
  } else {
    step.writes.push_back(bytes);
  }
  step.reply = command.reply;
  return step;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 32 || u >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace soak
