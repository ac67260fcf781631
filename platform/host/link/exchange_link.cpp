#include "platform/host/link/exchange_link.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/host/printable.h"

namespace host {

namespace {

constexpr std::string_view kTcpListen = "tcp-listen:";

std::string Quoted(std::string_view text) { return "'" + Printable(text) + "'"; }

// The same form as a tcp-listen LINK's, and the same reasons.
std::string ParseListen(std::string_view text, ExchangeLink& link) {
  std::string why;
  const auto listen = ParseLink(std::string(kTcpListen) + std::string(text), why);
  if (!listen) return Quoted(text) + ": " + why;
  link.listen = std::get<TcpListenLink>(*listen);
  return {};
}
std::string WriteListen(const ExchangeLink& link) {
  return link.listen ? WriteLink(*link.listen).substr(kTcpListen.size()) : std::string();
}
bool HasListen(const ExchangeLink& link) { return link.listen.has_value(); }

std::string ParsePhonebook(std::string_view text, ExchangeLink& link) {
  if (text.empty()) return "FILE is empty";
  link.phonebook = std::string(text);
  return {};
}
std::string WritePhonebook(const ExchangeLink& link) { return link.phonebook; }
bool HasPhonebook(const ExchangeLink& link) { return !link.phonebook.empty(); }

constexpr std::array<std::pair<std::string_view, TelnetMode>, 3> kTelnetModes{
    {{"auto", TelnetMode::Auto}, {"on", TelnetMode::On}, {"off", TelnetMode::Off}}};

std::string ParseTelnet(std::string_view text, ExchangeLink& link) {
  for (const auto& [word, mode] : kTelnetModes) {
    if (text == word) {
      link.telnet = mode;
      return {};
    }
  }
  return Quoted(text) + " is not auto, on or off";
}
std::string WriteTelnet(const ExchangeLink& link) {
  for (const auto& [word, mode] : kTelnetModes) {
    if (link.telnet == mode) return std::string(word);
  }
  return {};
}
bool HasTelnet(const ExchangeLink& link) { return link.telnet != ExchangeLink{}.telnet; }

// A sysop's setting: read by its own parser, written and told apart from the default through
// the field it sets.
template <SysopParser parse>
std::string ParseSysop(std::string_view text, ExchangeLink& link) {
  return parse(text, link.sysop);
}
template <auto field>
std::string WriteSysop(const ExchangeLink& link) {
  const auto& value = link.sysop.*field;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
    return value;
  } else {
    return std::to_string(value);
  }
}
template <auto field>
bool HasSysop(const ExchangeLink& link) {
  return link.sysop.*field != SysopSettings{}.*field;
}

template <SysopParser parse, auto field>
constexpr ExchangeLinkSetting SysopSetting(std::string_view key, std::string_view value,
                                           std::string_view help) {
  return {.key = key,
          .value = value,
          .help = help,
          .parse = ParseSysop<parse>,
          .write = WriteSysop<field>,
          .given = HasSysop<field>,
          .for_callers = true};
}

constexpr std::array kSettings{
    ExchangeLinkSetting{.key = "listen",
                        .value = "[ADDR:]PORT",
                        .help = "where it takes calls, as --listen",
                        .parse = ParseListen,
                        .write = WriteListen,
                        .given = HasListen},
    ExchangeLinkSetting{.key = "phonebook",
                        .value = "FILE",
                        .help = "its phonebook, as --phonebook",
                        .parse = ParsePhonebook,
                        .write = WritePhonebook,
                        .given = HasPhonebook},
    ExchangeLinkSetting{.key = "telnet",
                        .value = "WHEN",
                        .help = "whether its calls speak telnet, as --telnet",
                        .parse = ParseTelnet,
                        .write = WriteTelnet,
                        .given = HasTelnet},
    SysopSetting<ParseBusyText, &SysopSettings::busy_text>(
        "busy-text", "FILE", "what a caller turned away is told, as --busy-text"),
    SysopSetting<ParseNoAnswerText, &SysopSettings::no_answer_text>(
        "no-answer-text", "FILE", "what a caller nobody answered is told, as --no-answer-text"),
    SysopSetting<ParseAnswerText, &SysopSettings::answer_text>(
        "answer-text", "FILE", "what a caller is told at the answer, as --answer-text"),
    SysopSetting<ParseCallLimit, &SysopSettings::call_limit>(
        "limit", "N", "calls a minute from one address, as --call-limit"),
    SysopSetting<ParseHold, &SysopSettings::hold_seconds>(
        "hold", "SECONDS", "the line busy after each call, as --hold"),
    SysopSetting<ParseCallLog, &SysopSettings::call_log>("call-log", "FILE",
                                                         "its call log, as --call-log"),
};

// "listen, phonebook or telnet", the line's own settings; with `callers_too`, every setting.
// A key that is no setting is told the line's own only: the callers' are in the help text.
std::string Keys() {
  std::string text;
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    if (i > 0) text += i + 1 == kSettings.size() ? " or " : ", ";
    text += kSettings[i].key;
  }
  return text;
}

}  // namespace

std::span<const ExchangeLinkSetting> ExchangeLinkSettings() { return kSettings; }

const ExchangeLinkSetting* FindExchangeLinkSetting(std::string_view key) {
  for (const ExchangeLinkSetting& setting : kSettings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

std::optional<ExchangeLink> ParseExchangeSettings(std::string_view text, std::string& why) {
  ExchangeLink link;
  std::vector<std::string_view> seen;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      why = "not a LINK: " + Quoted(part) + " is not KEY=VALUE (an exchange's settings are " +
            "KEY=VALUE parted by commas, KEY " + Keys() + ")";
      return std::nullopt;
    }
    const std::string_view key = part.substr(0, equals);
    const ExchangeLinkSetting* setting = FindExchangeLinkSetting(key);
    if (setting == nullptr) {
      why = "exchange: " + Quoted(key) + " is not a setting (" + Keys() + ")";
      return std::nullopt;
    }
    if (std::ranges::find(seen, key) != seen.end()) {
      why = "exchange: " + std::string(key) + " is given twice";
      return std::nullopt;
    }
    seen.push_back(key);
    if (std::string wrong = setting->parse(part.substr(equals + 1), link); !wrong.empty()) {
      why = "exchange: " + std::string(key) + ": " + wrong;
      return std::nullopt;
    }
    if (comma == std::string_view::npos) return link;
    text.remove_prefix(comma + 1);
  }
}

std::string WriteExchangeSettings(const ExchangeLink& link) {
  std::string text;
  for (const ExchangeLinkSetting& setting : kSettings) {
    if (!setting.given(link)) continue;
    if (!text.empty()) text += ',';
    text += std::string(setting.key) + "=" + setting.write(link);
  }
  return text;
}

}  // namespace host
