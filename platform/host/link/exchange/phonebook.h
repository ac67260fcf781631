// The exchange's phonebook: telephone numbers that stand for hosts, so that a program which
// dials only digits can reach a bulletin board by name.
//
// The text has one entry a line:
//
//   # Boards
//   555-1212        bbs.example.org          # port 23
//   (555) 123 4567  [2001:db8::7]:2323
//
// NUMBER is digits with any spaces, dashes and brackets among them, which do not count: the
// entry above is found by 5551212 as well as by 555 1212. HOST[:PORT] is the last word of the
// line, read as ParseDialTarget reads it. '#' begins a comment to the end of its line; blank
// lines are skipped. A line that is none of these, or a number that is already in the book,
// makes the whole text wrong, with the line named.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/link/exchange/dial_target.h"

namespace host {

// The digits of a telephone number written with spaces, dashes and brackets among them;
// nothing if it holds anything else or no digit at all.
std::optional<std::string> PhoneNumberDigits(std::string_view number);

class Phonebook {
 public:
  // Reads `text` as the book's entries, in place of those it had. On a bad line it returns
  // false with `why` = "line N: <reason>" and keeps the entries it had.
  bool Parse(std::string_view text, std::string& why);
  // The entry for `number` (compared by its digits), if there is one.
  std::optional<DialTarget> Find(std::string_view number) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    DialTarget target;
    int line = 0;
  };
  std::map<std::string, Entry, std::less<>> entries_;  // by the number's digits
};

// The dial string as the program sends it, to the call it names: a phonebook entry,
// HOST[:PORT], [IPv6][:PORT], or twelve digits read as an IPv4 address. Nothing with `why` set
// when it names nothing. `why` never repeats the string itself, which may hold any bytes.
std::optional<DialTarget> ResolveDialString(std::string_view dial, const Phonebook& book,
                                            std::string& why);

}  // namespace host
