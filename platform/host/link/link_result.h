// What opening a host link gives: the link, or one line saying why it could not be opened.
#pragma once

#include <memory>
#include <string>

namespace host {

class Link;
class Transport;

struct LinkResult {
  std::unique_ptr<Link> link;
  std::string error;  // set when link is null: "/dev/ttyUSB0: Permission denied"

  // COM`com`'s link on `transport`, just opened.
  static LinkResult Made(int com, std::unique_ptr<Transport> transport);
  static LinkResult Failed(std::string why) { return LinkResult{nullptr, std::move(why)}; }
};

}  // namespace host
