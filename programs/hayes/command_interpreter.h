// Runs a command line: the commands after its AT, in order, each changing the settings or
// asking the modem for something, until the line ends, a command ends it (D, A, O) or one is an
// error. One result ends the line; information text the commands give goes before it.
//
// The interpreter changes the settings itself (Configuration), and loads and saves the profile
// through the runtime (Z, &W); what concerns the line (hanging up, dialling, answering, going
// back online) it leaves to the modem, which acts on the outcome: a hang-up first, then what
// ends the line. Spaces between commands are passed over; letters are taken in either case,
// the dial string as typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "programs/hayes/configuration.h"
#include "programs/hayes/result_codes.h"

namespace hayes {

// What the commands may ask about the modem.
struct CommandContext {
  std::int32_t speed = 57600;  // COM1's, for CONNECT
  bool call_up = false;        // a call is connected (the modem is in online command mode)
  std::string ports;           // the text of I3
  std::string last_call;       // the text of I4
  std::uint8_t profile = 0;    // the modem's saved profile, for Z and &W (rt::LoadProfile)
};

struct CommandOutcome {
  enum class Then : std::uint8_t {
    Result,  // answer `result`
    Dial,    // dial `dial`; the dialling gives the result
    Answer,  // answer the ringing call
    Online,  // back to the call that is up, with CONNECT
  };
  Then then = Then::Result;
  Result result = Result::Ok;
  // Information text, one entry per command that gave some, lines separated by '\n'; each is
  // framed (FramedText) and sent before the result.
  std::vector<std::string> texts;
  std::string dial;        // what followed D, as typed
  bool hang_up = false;    // H or Z: end the call (or leave the line) before anything else
  bool keep_busy = false;  // H1: callers get a busy line until H0, Z, D or A
};

class CommandInterpreter {
 public:
  // Runs `line` (what followed AT, without S3) on `config`.
  CommandOutcome Run(std::string_view line, Configuration& config, const CommandContext& context);

 private:
  unsigned selected_ = 0;  // the register Sn selected last, for ?
};

// The name and version, for I0.
inline constexpr std::string_view kProductName = "modem-responder Hayes modem";
inline constexpr std::string_view kProductVersion = "1.0";

// The text of &V: the active settings.
std::string ActiveSettingsText(const Configuration& config);

}  // namespace hayes
