// The words of the telephone line: what the exchange says to the modem program on the line
// while there is no carrier, defined once for the side that says them (the exchange link, and
// the test kit's scripted exchange, which stands in for it) and the side that reads them (the
// modem program). It lives in the runtime layer because that is the one place both sides may
// include: the programs see nothing of the host, and the host sits above the runtime.
//
// One line per turn of a call, ended by CR: its words first and then, after a space, a detail
// for the console. A reader passes over LF. The words and what they mean:
//
//   DIALING <what>              the number was understood and is being called
//   CONNECT <address> <mode>    the call is up (DCD rises once this line has crossed)
//   BUSY [reason]               refused
//   NO ANSWER [reason]          nobody answered in time
//   NO DIALTONE [reason]        no network
//   NO CARRIER [reason]         anything else
//   RING <caller>               on-hook: a call comes in, before its first ring
//   GONE                        on-hook: the caller hung up before the answer, or was hung up
//                               on (rung too long, or turned away for BUSY below)
//
// The other way, in dial tone, the program sends its dial string ended by CR (LF passed over);
// on-hook it says, each word ended by CR, BUSY to keep the line busy (every caller turned away
// without a ring, a ringing one too) until FREE, or until the hook moves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt::exchange {

enum class Progress : std::uint8_t {
  Dialing,
  Connect,
  Busy,
  NoAnswer,
  NoDialtone,
  NoCarrier,
  Ring,
  Gone,
};

struct Word {
  Progress what;
  std::string_view words;
};

// Every line's words, in the order of Progress.
inline constexpr std::array<Word, 8> kWords{{{Progress::Dialing, "DIALING"},
                                             {Progress::Connect, "CONNECT"},
                                             {Progress::Busy, "BUSY"},
                                             {Progress::NoAnswer, "NO ANSWER"},
                                             {Progress::NoDialtone, "NO DIALTONE"},
                                             {Progress::NoCarrier, "NO CARRIER"},
                                             {Progress::Ring, "RING"},
                                             {Progress::Gone, "GONE"}}};

inline constexpr char kLineEnd = '\r';
inline constexpr char kPassedOver = '\n';
inline constexpr char kBeforeDetail = ' ';

// The program's words on-hook.
inline constexpr std::string_view kLineBusyWord = "BUSY";
inline constexpr std::string_view kLineFreeWord = "FREE";

constexpr std::string_view LineBusyWord(bool busy) { return busy ? kLineBusyWord : kLineFreeWord; }

constexpr std::string_view WordsOf(Progress what) {
  return kWords[static_cast<std::size_t>(what)].words;
}

// The line that says `what`, with `detail` after it if there is one; without its CR.
inline std::string Line(Progress what, std::string_view detail = {}) {
  std::string line(WordsOf(what));
  if (!detail.empty()) {
    line += kBeforeDetail;
    line += detail;
  }
  return line;
}

namespace checks {

consteval bool InOrder() {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (static_cast<std::size_t>(kWords[i].what) != i) return false;
  }
  return true;
}

// A reader takes the first words a line begins with (then a space or the end): that is the
// line's own only if no words are another's followed by a space.
consteval bool NoneBeginsAnother() {
  for (const Word& a : kWords) {
    for (const Word& b : kWords) {
      if (b.words.size() > a.words.size() && b.words.starts_with(a.words) &&
          b.words[a.words.size()] == kBeforeDetail) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace checks

static_assert(checks::InOrder(), "kWords is indexed by Progress");
static_assert(checks::NoneBeginsAnother(), "a line would be read as another's words");

}  // namespace rt::exchange
