#include "platform/host/link/exchange/phonebook.h"

#include <utility>

namespace host {

namespace {

constexpr std::size_t kIpv4Digits = 12;  // an address spelt as digits, three to an octet

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> PhoneNumberDigits(std::string_view number) {
  std::string digits;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (!IsSpace(c) && c != '-' && c != '(' && c != ')') {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

bool Phonebook::Parse(std::string_view text, std::string& why) {
  std::map<std::string, Entry, std::less<>> entries;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty()) continue;

    const auto bad = [&](const std::string& reason) {
      why = "line " + std::to_string(line_number) + ": " + reason;
      return false;
    };
    std::size_t split = line.size();
    while (split > 0 && !IsSpace(line[split - 1])) --split;
    if (split == 0) return bad("expected NUMBER HOST[:PORT]");
    const std::optional<std::string> digits = PhoneNumberDigits(Trim(line.substr(0, split)));
    if (!digits) return bad("a NUMBER has only digits, spaces, dashes and brackets");
    std::string reason;
    const std::optional<DialTarget> target = ParseDialTarget(line.substr(split), reason);
    if (!target) return bad(reason);
    const auto [at, added] = entries.try_emplace(*digits, Entry{*target, line_number});
    if (!added) return bad("the number is already on line " + std::to_string(at->second.line));
  }
  entries_ = std::move(entries);
  return true;
}

std::optional<DialTarget> Phonebook::Find(std::string_view number) const {
  const std::optional<std::string> digits = PhoneNumberDigits(number);
  if (!digits) return std::nullopt;
  const auto at = entries_.find(*digits);
  if (at == entries_.end()) return std::nullopt;
  return at->second.target;
}

std::optional<DialTarget> ResolveDialString(std::string_view dial, const Phonebook& book,
                                            std::string& why) {
  const std::string_view text = Trim(dial);
  if (text.empty()) {
    why = "nothing to dial";
    return std::nullopt;
  }
  if (std::optional<DialTarget> entry = book.Find(text)) return entry;
  if (const std::optional<std::string> digits = PhoneNumberDigits(text)) {
    if (std::optional<DialTarget> address = TwelveDigits(*digits)) return address;
    why = digits->size() == kIpv4Digits
              ? "not in the phonebook, and not an IPv4 address (an octet above 255)"
              : "not in the phonebook";
    return std::nullopt;
  }
  return ParseDialTarget(text, why);
}

}  // namespace host
