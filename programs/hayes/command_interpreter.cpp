#include "programs/hayes/command_interpreter.h"

#include "programs/hayes/command_table.h"
#include "programs/hayes/profile.h"

namespace hayes {

namespace {

constexpr char kSemicolon = ';';
// A number in a command is read to here and no further, which is out of every range.
constexpr unsigned kNumberCap = 1000;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ThreeDigits(unsigned v) {
  std::string s = std::to_string(v);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

// The characters of a line, read left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}
  bool done() {
    while (at_ < line_.size() && line_[at_] == ' ') ++at_;
    return at_ >= line_.size();
  }
  char Peek() const { return at_ < line_.size() ? line_[at_] : '\0'; }
  char Next() { return at_ < line_.size() ? line_[at_++] : '\0'; }
  // A number, none read as 0; `had` tells whether there were digits.
  unsigned Number(bool* had = nullptr) {
    unsigned n = 0;
    bool any = false;
    while (IsDigit(Peek())) {
      n = std::min(kNumberCap, n * 10 + static_cast<unsigned>(Next() - '0'));
      any = true;
    }
    if (had != nullptr) *had = any;
    return n;
  }
  std::string_view Rest() {
    const std::string_view rest = line_.substr(at_);
    at_ = line_.size();
    return rest;
  }
  // Up to the next ';' (taken) or the end, for an extended command's arguments.
  std::string_view UpToSemicolon() {
    const std::size_t end = line_.find(kSemicolon, at_);
    const std::string_view part =
        line_.substr(at_, end == std::string_view::npos ? end : end - at_);
    at_ = end == std::string_view::npos ? line_.size() : end + 1;
    return part;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

std::string FlagsText(const Configuration& c) {
  std::string s;
  s += "E" + std::to_string(c.echo ? 1 : 0);
  s += " L" + std::to_string(c.speaker_volume);
  s += " M" + std::to_string(c.speaker_mode);
  s += " Q" + std::to_string(c.quiet ? 1 : 0);
  s += " V" + std::to_string(c.verbose ? 1 : 0);
  s += " X" + std::to_string(c.x_level);
  s += " &C" + std::to_string(static_cast<unsigned>(c.dcd));
  s += " &D" + std::to_string(static_cast<unsigned>(c.dtr));
  s += " &K" + std::to_string(static_cast<unsigned>(c.flow));
  s += " &S" + std::to_string(c.dsr_mode);
  return s;
}

}  // namespace

std::string ActiveSettingsText(const Configuration& config) {
  std::string s = "ACTIVE PROFILE:\n" + FlagsText(config);
  int on_line = 0;
  for (const SRegisterInfo& r : SRegisterTable()) {
    s += on_line == 0 ? "\n" : " ";
    s += "S" + ThreeDigits(r.number).substr(1) + ":" + ThreeDigits(config.s[r.number]);
    on_line = (on_line + 1) % 8;
  }
  return s;
}

CommandOutcome CommandInterpreter::Run(std::string_view line, Configuration& config,
                                       const CommandContext& context) {
  CommandOutcome out;
  Cursor in(line);
  const auto error = [&out] {
    out.then = CommandOutcome::Then::Result;
    out.result = Result::Error;
    return out;
  };
  const auto text = [&out](std::string_view t) { out.texts.emplace_back(t); };

  while (!in.done()) {
    const char c = Upper(in.Next());
    std::string name(1, c);
    if (c == '&' || c == '\\' || c == '%') {
      if (!IsLetter(in.Peek())) return error();
      name += Upper(in.Next());
    } else if (c == '+') {
      while (IsLetter(in.Peek())) name += Upper(in.Next());
    }
    const CommandInfo* info = FindCommand(name);
    if (info == nullptr) return error();

    // The commands with syntax of their own.
    if (c == '+') {
      const std::string_view args = in.UpToSemicolon();
      if (name == "+FCLASS") {
        if (args == "=?" || args == "?") {
          text("0");
        } else if (args != "=0" && args != "=") {
          return error();
        }
      } else if (name == "+GMI") {
        text("modem-responder");
      } else if (name == "+GMM") {
        text(kProductName);
      } else if (name == "+GMR") {
        text(kProductVersion);
      } else if (name == "+GCAP") {
        text("+FCLASS");
      }
      continue;
    }
    if (name == "D") {
      if (context.call_up) return error();
      out.then = CommandOutcome::Then::Dial;
      out.dial = std::string(in.Rest());
      return out;
    }
    if (name == "&Z") {
      in.Rest();
      continue;
    }
    if (name == "S") {
      bool had = false;
      unsigned n = in.Number(&had);
      if (!had) n = selected_;
      if (FindSRegister(n) == nullptr) return error();
      selected_ = n;
      if (in.Peek() == '=') {
        in.Next();
        if (!config.s.Set(n, in.Number())) return error();
      } else if (in.Peek() == '?') {
        in.Next();
        text(ThreeDigits(config.s[static_cast<std::uint8_t>(n)]));
      }
      continue;
    }
    if (name == "?") {
      text(ThreeDigits(config.s[static_cast<std::uint8_t>(selected_)]));
      continue;
    }

    const unsigned n = in.Number();
    if (n >= 32 || (info->values & (1u << n)) == 0) return error();
    const auto u8 = [n] { return static_cast<std::uint8_t>(n); };

    if (name == "A") {
      if (context.call_up) return error();
      out.then = CommandOutcome::Then::Answer;
      return out;
    }
    if (name == "O") {
      if (!context.call_up) return error();
      out.then = CommandOutcome::Then::Online;
      return out;
    }
    if (name == "E") {
      config.echo = n == 1;
    } else if (name == "H") {
      if (n == 0) out.hang_up = true;
      if (n == 1) out.keep_busy = true;
    } else if (name == "I") {
      if (n == 0) text(std::string(kProductName) + " " + std::string(kProductVersion));
      if (n == 3) text(context.ports);
      if (n == 4) text(context.last_call);
    } else if (name == "L") {
      config.speaker_volume = u8();
    } else if (name == "M") {
      config.speaker_mode = u8();
    } else if (name == "Q") {
      config.quiet = n == 1;
    } else if (name == "V") {
      config.verbose = n == 1;
    } else if (name == "X") {
      config.x_level = u8();
    } else if (name == "Z") {
      config = LoadProfileOrFactory(context.profile);
      out.hang_up = true;
    } else if (name == "&C") {
      config.dcd = static_cast<DcdMode>(n);
    } else if (name == "&D") {
      config.dtr = static_cast<DtrMode>(n);
    } else if (name == "&F") {
      config = FactoryProfile(n);
    } else if (name == "&K") {
      // &K1 and &K2 choose a compression a call here has none of.
      if (n != 1 && n != 2) config.flow = static_cast<FlowMode>(n);
    } else if (name == "&S") {
      config.dsr_mode = u8();
    } else if (name == "&V") {
      text(ActiveSettingsText(config));
    } else if (name == "&W") {
      if (!SaveProfile(config, context.profile)) return error();
    }
    // Everything else in the table is accepted as it stands.
  }
  return out;
}

}  // namespace hayes
