// Dial strings and the phonebook, fuzzed three ways.
//
// Any bytes as a dial string, against a small phonebook: a string that names a call names a
// host of letters, digits, '-', '_', dots and (for IPv6) colons only, and that call, shown
// and read again, is the same call; one that names none says why.
//
// Any bytes as a phonebook: a book that is wrong names a line the text has, and keeps the
// entries it had before; one that is right has no more entries than lines.
//
// A phonebook written by this file from entries the input describes (numbers with spaces,
// dashes and brackets among their digits, hosts, addresses and ports, comments, blank lines,
// CR LF or LF): it is read without fault, and each number, dialled as bare digits, finds its
// entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/host/link/exchange/dial_target.h"
#include "platform/host/link/exchange/phonebook.h"

namespace {

using fuzz::Check;
using fuzz::Input;
using host::DialTarget;
using host::Phonebook;

constexpr const char* kSmallBook =
    "555-1212 bbs.example.org\n"
    "(0) 123 [::1]:2323  # a comment\n"
    "192168001002 10.0.0.9:99\n";

bool HostCharacters(const std::string& host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
}

void CheckDialString(std::string_view dial) {
  Phonebook book;
  std::string why;
  Check(book.Parse(kSmallBook, why), "the fuzz target's own phonebook does not parse");
  const std::optional<DialTarget> target = host::ResolveDialString(dial, book, why);
  if (!target) {
    Check(!why.empty(), "a dial string that names nothing does not say why");
    return;
  }
  Check(HostCharacters(target->host), "a host with characters DNS does not allow");
  Check(target->port != 0, "a call to port 0");
  const std::string shown = host::ShowDialTarget(*target);
  const Phonebook empty;
  const std::optional<DialTarget> again = host::ResolveDialString(shown, empty, why);
  Check(again.has_value() && *again == *target, "a call shown and dialled again is another");
  const std::optional<DialTarget> parsed = host::ParseDialTarget(shown, why);
  Check(parsed.has_value() && *parsed == *target, "a call shown and read again is another");
}

void CheckPhonebookText(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;

  Phonebook book;
  std::string why;
  Check(book.Parse("7 kept.example:7", why), "a one-line book does not parse");
  if (book.Parse(text, why)) {
    Check(book.size() <= lines, "more entries than lines");
    return;
  }
  Check(why.starts_with("line "), "a bad book's reason does not begin with its line");
  std::size_t at = 5;
  std::size_t line = 0;
  while (at < why.size() && why[at] >= '0' && why[at] <= '9' && line <= lines) {
    line = line * 10 + static_cast<std::size_t>(why[at] - '0');
    ++at;
  }
  Check(at > 5 && at < why.size() && why[at] == ':', "a bad book's reason has no line number");
  Check(line >= 1 && line <= lines, "a bad book names a line it does not have");
  const std::optional<DialTarget> kept = book.Find("7");
  Check(kept.has_value() && *kept == DialTarget{"kept.example", 7},
        "a bad book lost the entries there were");
}

// A host the input describes: a name of one or two labels, an IPv4 address, or an IPv6
// address.
DialTarget TargetFrom(Input& input) {
  constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::string_view kRest = "abcdefghijklmnopqrstuvwxyz0123456789-_";
  DialTarget target;
  const std::uint8_t kind = input.Byte();
  switch (kind % 4) {
    case 0:
    case 1: {
      const int labels = 1 + kind % 2;
      for (int l = 0; l < labels; ++l) {
        if (l > 0) target.host += '.';
        target.host += kFirst[input.Byte() % kFirst.size()];
        const int length = input.Byte() % 8;
        for (int i = 0; i < length; ++i) target.host += kRest[input.Byte() % kRest.size()];
        target.host += kFirst[input.Byte() % kFirst.size()];
      }
      break;
    }
    case 2:
      for (int i = 0; i < 4; ++i) {
        if (i > 0) target.host += '.';
        target.host += std::to_string(input.Byte());
      }
      break;
    default: {
      // 2001:db8::X:Y with X and Y non-zero and without leading zeros: the shortest form.
      const unsigned x = 1U + input.Byte();
      const unsigned y = 1U + input.Byte();
      constexpr std::string_view kHex = "0123456789abcdef";
      const auto hex = [&](unsigned v) {
        std::string s;
        for (; v != 0; v >>= 4) s.insert(s.begin(), kHex[v & 0xF]);
        return s;
      };
      target.host = "2001:db8::" + hex(x) + ":" + hex(y);
      break;
    }
  }
  const unsigned port = (static_cast<unsigned>(input.Byte()) << 8) | input.Byte();
  target.port = port == 0 ? host::kTelnetPort : static_cast<std::uint16_t>(port);
  return target;
}

void CheckWrittenPhonebook(Input& input) {
  std::map<std::string, DialTarget> entries;
  std::string text;
  const std::string end_of_line = (input.Byte() & 1) != 0 ? "\r\n" : "\n";
  while (!input.empty() && entries.size() < 50) {
    const std::uint8_t what = input.Byte();
    if (what % 5 == 0) {
      text += end_of_line;
      continue;
    }
    if (what % 5 == 1) {
      text += "  # a comment, 555-1212 bbs.example.org:23" + end_of_line;
      continue;
    }
    // A number of 1 to 16 digits, with separators among and around them.
    std::string digits;
    std::string written;
    const int length = 1 + input.Byte() % 16;
    for (int i = 0; i < length; ++i) {
      const std::uint8_t b = input.Byte();
      constexpr std::string_view kSeparators = " -()\t";
      if ((b & 0x80) != 0) written += kSeparators[b % kSeparators.size()];
      const char digit = static_cast<char>('0' + b % 10);
      digits += digit;
      written += digit;
    }
    const DialTarget target = TargetFrom(input);
    if (entries.contains(digits)) continue;
    entries.emplace(digits, target);
    // A default port is written out or left off.
    const bool bare = target.port == host::kTelnetPort && (what & 0x40) != 0;
    const bool ipv6 = target.host.find(':') != std::string::npos;
    text += written + ((what & 0x20) != 0 ? "\t" : "  ");
    text += bare ? (ipv6 ? "[" + target.host + "]" : target.host) : host::ShowDialTarget(target);
    if ((what & 0x10) != 0) text += "# the board";
    text += end_of_line;
  }
  Phonebook book;
  std::string why;
  Check(book.Parse(text, why), "a book written by the rules does not parse");
  Check(book.size() == entries.size(), "a book written by the rules has other entries");
  for (const auto& [digits, target] : entries) {
    const std::optional<DialTarget> found = book.Find(digits);
    Check(found.has_value() && *found == target, "a number does not find its entry");
    const std::optional<DialTarget> dialled = host::ResolveDialString(digits, book, why);
    Check(dialled.has_value() && *dialled == target, "a number dialled does not call its entry");
  }
}

}  // namespace

// Input: a mode byte (0: a dial string, 1: a phonebook's text, 2: a phonebook described),
// then the string, the text or the description.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t mode = input.Byte();
  const std::string_view rest(reinterpret_cast<const char*>(data) + (size - input.left()),
                              input.left());
  switch (mode % 3) {
    case 0:
      CheckDialString(rest);
      break;
    case 1:
      CheckPhonebookText(rest);
      break;
    default:
      CheckWrittenPhonebook(input);
      break;
  }
  return 0;
}
