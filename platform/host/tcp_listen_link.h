// A COM port's line on an incoming TCP connection (tcp-listen:[ADDR:]PORT), for an emulator's
// null-modem connection or a script that connects when it likes.
//
// The link listens on 127.0.0.1 unless an address is given (the line is not offered to the
// network by default); port 0 takes a free port, and the one taken is announced. One
// connection carries the line at a time: while it lasts the link does not accept (others wait
// in the listen queue), and when it ends the link takes the next one. CTS, DSR and DCD are up
// while a connection is there, down otherwise.
#pragma once

#include <memory>
#include <string>

#include "platform/host/link.h"
#include "platform/host/link_result.h"
#include "platform/host/tcp_address.h"

namespace host {

class TcpListenLink : public Link {
 public:
  static constexpr int kBacklog = 4;
  // After an accept() that failed for want of resources, wait this long before trying again.
  static constexpr pc::Nanos kAcceptRetry = pc::Seconds(1);

  // `address` empty: 127.0.0.1.
  static LinkResult Open(int com, const std::string& address, std::uint16_t port);
  ~TcpListenLink() override;

  std::uint16_t port() const { return port_; }

 protected:
  void Started() override;
  void Stopping() override;
  void LineGone() override;

 private:
  TcpListenLink(int com, int listener, std::uint16_t port, std::string description);
  void Accept();

  int listener_;
  std::uint16_t port_;
  int connection_ = -1;
  Poller::WatchId listen_watch_ = 0;
  std::unique_ptr<pc::Timer> retry_timer_;
};

}  // namespace host
