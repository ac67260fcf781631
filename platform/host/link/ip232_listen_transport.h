// The transport of a COM port's line on an emulator's ip232 connection (ip232-listen:[ADDR:]PORT):
// an emulated machine's serial port that speaks the emulators' modem-line protocol
// (ip232_codec.h) to the modem it connects to, so that the UART's DTR and RI reach it as the
// modem's DCD and RI, and its DTR reaches the UART.
//
// The connections are taken one at a time as connection_acceptor.h says. The wiring is a
// null-modem cable's, as on a serial device with the modem at the far end:
//  * the emulator's DTR is the UART's DSR and DCD; until it says otherwise, it is on. The
//    protocol carries no RTS, so the UART's CTS is up while the emulator is there. Each DTR
//    message takes effect once the bytes the emulator sent before it have arrived at the UART.
//  * the UART's DTR is the emulator's DCD (a modem program gives its computer the carrier on its
//    DTR) and OUT1 its RI; both are told in band at once when the emulator connects and whenever
//    they change, behind what the UART sent before.
// Data bytes are escaped both ways. What holds the emulator off is what holds any peer off (the
// link stops reading), and a DTR message it sends meanwhile waits with its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/link/connection_acceptor.h"
#include "platform/host/link/ip232_codec.h"
#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/tcp_address.h"

namespace host {

class Ip232ListenTransport final : public Transport {
 public:
  // A listener on `address` (empty: 127.0.0.1) and `port`.
  static TransportResult Open(const std::string& address, std::uint16_t port);

  std::uint16_t port() const { return acceptor_.port(); }

  // The UART's modem inputs while the emulator's DTR is `dtr`.
  static pc::ModemInputs InputsFor(bool dtr) {
    return {.cts = true, .dsr = dtr, .ri = false, .dcd = dtr};
  }

  void Start(LinkSide& link) override;
  int line_fd() const override { return acceptor_.connection(); }
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override {
    return SendNoSignal(acceptor_.connection(), bytes, count);
  }
  void LineGone() override;
  void ApplyOutputs(const pc::ModemOutputs& outputs) override;
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) override;
  std::span<const LinesInStream> DecodedLines() const override { return lines_; }
  void Encode(const pc::Frame& frame, std::vector<std::uint8_t>& out) override {
    ip232::EncodeData(frame.data, out);
  }

 private:
  explicit Ip232ListenTransport(ConnectionAcceptor acceptor);
  void Connected();
  // Tells the emulator the lines of `outputs`, unless it has been told them last.
  void TellLines(const pc::ModemOutputs& outputs);

  ConnectionAcceptor acceptor_;
  ip232::Decoder decoder_;
  std::optional<std::uint8_t> told_;   // the lines byte last told on this connection
  std::vector<std::uint8_t> data_;     // scratch for Decode()
  std::vector<ip232::DtrChange> dtr_;  // scratch for Decode()
  std::vector<LinesInStream> lines_;   // the emulator's lines in what Decode() took last
  LinkSide* link_ = nullptr;
};

}  // namespace host
