// What a sysop sets for the callers of the exchange, as the command line gives it: the files of
// the three caller texts, the calls one address may make a minute, the hold after each call and
// the call log's file. Each value is parsed by a function of its own, of one shape, so that a
// table of settings can name it; the files are read and opened when the exchange is
// (app/open_link.cpp), so that a bad one is a usage error before the program starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The largest caller text a file may give: a screen or two of a bulletin board's.
inline constexpr std::size_t kMaxCallerText = 4096;
// The most calls a minute a limit may allow, and the longest hold after a call, in seconds.
inline constexpr int kMaxCallLimit = 1000;
inline constexpr int kMaxHoldSeconds = 3600;

struct SysopSettings {
  std::string busy_text;       // the file of the busy text; empty: the exchange's own
  std::string no_answer_text;  // the file of the text for a caller nobody answered; empty: none
  std::string answer_text;     // the file of the text sent at the answer; empty: none
  int call_limit = 0;          // calls per address per minute; 0: no limit
  int hold_seconds = 0;        // the line busy after each call; 0: no hold
  std::string call_log;        // the call log's file; empty: none
  bool operator==(const SysopSettings&) const = default;
};

// Each sets its setting from `value`; what is wrong with the value, or empty.
using SysopParser = std::string (*)(std::string_view value, SysopSettings& settings);
std::string ParseBusyText(std::string_view value, SysopSettings& settings);
std::string ParseNoAnswerText(std::string_view value, SysopSettings& settings);
std::string ParseAnswerText(std::string_view value, SysopSettings& settings);
std::string ParseCallLimit(std::string_view value, SysopSettings& settings);
std::string ParseHold(std::string_view value, SysopSettings& settings);
std::string ParseCallLog(std::string_view value, SysopSettings& settings);

}  // namespace host
