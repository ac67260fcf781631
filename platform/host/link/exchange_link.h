// The settings of an exchange LINK (exchange:KEY=VALUE,...; ExchangeLink in link_config.h):
// those of one exchange, which belong to its link, so that two ports wired to exchanges have one
// each (a listen port each, say), and the one table of those settings that the LINK's parser and
// writer, the help text and the short options of the command line (--listen, ...) all read.
//
// A setting is one row of that table: its key, what its value is called, a line of help, how
// its value is read and how it is written back, and whether the link has it at all (a value
// other than the default). Its value runs to the next comma, so a FILE with a comma in its name
// cannot be given in a LINK.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/link/link_config.h"

namespace host {

struct ExchangeLinkSetting {
  std::string_view key{};  // "listen"
  std::string_view value;  // what the help text calls its value: "[ADDR:]PORT"
  std::string_view help;   // one line, after the key and the value
  // Sets the setting of `link` from `text`; returns what is wrong with `text`, or nothing.
  std::string (*parse)(std::string_view text, ExchangeLink& link);
  // The link's value as a LINK writes it, so that it parses to the same again.
  std::string (*write)(const ExchangeLink& link);
  // The link has the setting: it differs from an exchange's default.
  bool (*given)(const ExchangeLink& link);
  // What a sysop sets for the callers (SysopSettings), not how the line itself works.
  bool for_callers = false;
};

// Every setting, in the order the help text lists them and a LINK is written.
std::span<const ExchangeLinkSetting> ExchangeLinkSettings();
// The setting called `key`, or null.
const ExchangeLinkSetting* FindExchangeLinkSetting(std::string_view key);

// Reads "KEY=VALUE,KEY=VALUE" (what follows "exchange:") into `link`; nothing with `why` set
// (naming the key and the reason) when a part is not a setting, a value is wrong or a key comes
// twice.
std::optional<ExchangeLink> ParseExchangeSettings(std::string_view text, std::string& why);
// The settings `link` has, as ParseExchangeSettings() reads them; empty when it has none.
std::string WriteExchangeSettings(const ExchangeLink& link);

}  // namespace host
