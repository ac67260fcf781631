#include "platform/host/link/sysop_settings.h"

#include "platform/host/printable.h"

namespace host {

namespace {

std::string File(std::string_view value, std::string& file) {
  if (value.empty()) return "FILE is empty";
  file = std::string(value);
  return {};
}

// A whole number from 0 to `most`, in decimal digits only.
std::string Count(std::string_view value, int most, const char* what, int& count) {
  int n = 0;
  bool digits = !value.empty() && value.size() <= 9;
  for (const char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) n = n * 10 + (c - '0');
  }
  if (!digits || n > most) {
    return "'" + Printable(value) + "' is not a number of " + what + " from 0 to " +
           std::to_string(most);
  }
  count = n;
  return {};
}

}  // namespace

std::string ParseBusyText(std::string_view value, SysopSettings& settings) {
  return File(value, settings.busy_text);
}

std::string ParseNoAnswerText(std::string_view value, SysopSettings& settings) {
  return File(value, settings.no_answer_text);
}

std::string ParseAnswerText(std::string_view value, SysopSettings& settings) {
  return File(value, settings.answer_text);
}

std::string ParseCallLimit(std::string_view value, SysopSettings& settings) {
  return Count(value, kMaxCallLimit, "calls", settings.call_limit);
}

std::string ParseHold(std::string_view value, SysopSettings& settings) {
  return Count(value, kMaxHoldSeconds, "seconds", settings.hold_seconds);
}

std::string ParseCallLog(std::string_view value, SysopSettings& settings) {
  return File(value, settings.call_log);
}

}  // namespace host
