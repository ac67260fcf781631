// What carries a host link's line: a transport, one for each kind (a pseudo-terminal, a serial
// device, an outgoing TCP connection, a TCP listener, an emulator's ip232 connection, the
// modem's exchange), and what it may ask of its link.
//
// The link (link.h) is the line's one front end: the UART's far end, the pacing of what
// arrives, the output that waits, the modem lines, the watch on the descriptor and the rule
// that keeps a newcomer off the line until it is quiet. A transport supplies what differs from
// kind to kind: it opens its descriptors and owns them (each a sys::UniqueFd, closed when the
// transport goes), says when its descriptor can carry the line, reads and writes it, follows
// the UART's format and DTR, RTS and break where it has something to follow them with, decodes
// what it reads, and waits for its peer to come back in its own way once the line has gone.
// The link only watches that descriptor; it never reads, writes or closes it itself.
//
// Most transports have something at the far end only while their descriptor carries the line.
// One that plays the far end itself (a modem's command state, say) hears the line while no
// descriptor does (HearsIdleLine): each frame the UART finishes sending then reaches it at the
// frame's end, and it answers with Send(), whose bytes reach the UART at the UART's rate through
// the same pacer as those read from a descriptor, and sets the modem lines itself. Such a
// transport may also hold the UART's output back instead of losing it (OutputBacklogLimit): the
// link drops CTS while too much waits for the descriptor, and a driver that follows CTS then
// waits.
//
// A kind whose stream carries modem lines between its bytes (ip232) encodes each frame the UART
// sends as it goes into the output that waits for the descriptor (Encode), puts its own line
// messages there after it (Tell), and gives the far end's lines with the frames it decodes
// (DecodedLines), each taking effect once the frames before it have arrived.
//
// A transport is opened on its own (TransportResult) and knows nothing of the link: OpenLink
// (open_link.h) makes the link that carries a port's line on it.
//
// Everything a transport does on the machine's clock or in the poller goes through its
// LinkSide: the timers and watches it makes there belong to the link, which ends them all when
// it is detached from its UART. So a transport has no teardown of its own beyond closing what it
// owns, and cannot leave a timer armed on a machine that is going.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/net/poll_side.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace host {

// What a transport may ask of its link while the link is attached to a UART: besides the timers
// and watches of any part of the host side (PollSide), which last until the link is detached,
// what concerns the line.
class LinkSide : public PollSide {
 public:
  // The modem inputs of a kind that has no modem lines of its own (a pty, a socket) while its
  // peer is there: CTS, DSR and DCD up, RI down.
  static constexpr pc::ModemInputs kConnectedLines{
      .cts = true, .dsr = true, .ri = false, .dcd = true};

  // The transport's line_fd() carries the line from now on, or as soon as the line is quiet
  // (link.h), with `lines` as the modem inputs; it stays open and the same until Down().
  virtual void Up(const pc::ModemInputs& lines) = 0;
  // Stops using the descriptor (or gives up waiting to use it); what the UART sends waiting for
  // the descriptor is dropped. Unless the transport hears the idle line, the line goes quiet
  // and the modem lines drop, once the frames already on their way to the UART have arrived; a
  // transport that hears the idle line sets the lines itself, and those frames still arrive.
  virtual void Down() = 0;
  // New modem inputs, applied at the next boundary. A fall of DSR or DCD (the far end hanging
  // up) comes after what the far end sent before it: what the descriptor holds is read first,
  // and the fall, with every change given after it, waits for the frames on their way to the
  // UART to arrive.
  virtual void SetLines(const pc::ModemInputs& lines) = 0;
  // Shows the UART, at once, a whole RI pulse that ended before `now` was read (a timer's
  // callback runs at a boundary, where the UART may be told).
  virtual void ShowRing(const pc::ModemInputs& now) = 0;
  // Puts `bytes` on the line towards the UART, up or not: they follow what is already on its
  // way there (read from the descriptor or sent before), one frame per frame time at the UART's
  // programmed rate, and wait while the UART holds the far end off.
  virtual void Send(const std::uint8_t* bytes, std::size_t count) = 0;
  // Runs `action` once, at a boundary, when every frame on its way to the UART so far (read from
  // the descriptor or sent) has been handed to it: at the end of the last of them, or at the
  // next boundary if none is on its way.
  virtual void AfterDelivery(std::function<void()> action) = 0;
  // Drops what is on its way to the UART, the frame on the wire included, as a line that is cut
  // off: none of it arrives, and what waited for its delivery (AfterDelivery) runs now.
  virtual void DiscardIncoming() = 0;
  // Hands the descriptor what the UART has sent and it has not taken yet, as far as it takes it
  // now: for a transport about to close it, so that what crossed the line before still goes.
  virtual void FlushOutput() = 0;
  // Puts bytes of the transport's own (a change of the lines it reports in band) on their way
  // to the descriptor, behind what the UART has sent before, and hands them over now as far as
  // the descriptor takes them. Dropped while no descriptor is on its way to the line.
  virtual void Tell(const std::uint8_t* bytes, std::size_t count) = 0;

  // The machine's time now.
  virtual pc::Nanos Now() const = 0;
  virtual int com() const = 0;
  virtual const pc::FrameFormat& format() const = 0;
  virtual const pc::ModemOutputs& outputs() const = 0;
  // The modem inputs last given (with SetLines or Up).
  virtual const pc::ModemInputs& lines() const = 0;

 protected:
  ~LinkSide() = default;
};

class Transport {
 public:
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // What the line is connected to, for the line announced on standard error ("/dev/pts/3").
  const std::string& description() const { return description_; }

  // The link is attached to its UART: the transport brings the line up (Up) or starts waiting
  // for a peer. `link` stays valid until the link is detached, and nothing the transport made
  // through it fires after that.
  virtual void Start(LinkSide& link) = 0;
  // The descriptor that carries the line once Up() has been called; the link watches it.
  virtual int line_fd() const = 0;
  // Takes what the peer sent, as read() on line_fd() does.
  virtual ssize_t Read(std::uint8_t* buffer, std::size_t size);
  // Gives the peer what the UART sent, as write() on line_fd() does.
  virtual ssize_t Write(const std::uint8_t* bytes, std::size_t count);
  // The line's descriptor has gone (end of file, an error, a hang-up) and everything the peer
  // wrote has been read; the link is down already. The transport closes what it must and
  // waits for its peer in its own way.
  virtual void LineGone() = 0;
  // The UART's divisor or line control changed.
  virtual void ApplyFormat(const pc::FrameFormat&) {}
  // DTR, RTS or break changed.
  virtual void ApplyOutputs(const pc::ModemOutputs&) {}
  // Turns bytes read from the descriptor into frames; plain bytes unless the kind says
  // otherwise.
  virtual void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out);
  // The far end's modem lines as its stream carried them between the bytes the last Decode()
  // took, in order: `lines` from frame `at` of its `out` on. None for a kind without them.
  struct LinesInStream {
    std::size_t at = 0;
    pc::ModemInputs lines;
  };
  virtual std::span<const LinesInStream> DecodedLines() const { return {}; }
  // Appends a frame the UART sent to the output waiting for the descriptor, as the kind puts it
  // on the descriptor: its byte unless the kind says otherwise.
  virtual void Encode(const pc::Frame& frame, std::vector<std::uint8_t>& out) {
    out.push_back(frame.data);
  }

  // Whether the transport hears the line while no descriptor carries it (see the top of this
  // file). One that does gets FrameHeard() for each frame the UART finishes sending while the
  // link is not up, at the frame's end, instead of the frame being lost on the wire.
  virtual bool HearsIdleLine() const { return false; }
  virtual void FrameHeard(const pc::Frame&) {}
  // Whether a new descriptor waits for the line to be quiet before it carries it (link.h):
  // what the UART still sends may be meant for the peer before. A transport whose calls are
  // set up by the program itself, which ends one before it makes the next, says no: the wait
  // would only keep the new call's bytes from the program while it goes on sending.
  virtual bool NewPeerWaitsForQuiet() const { return true; }
  // Whether the UART's outputs hold the far end off: while they do, the link does not read the
  // descriptor and no new frame starts towards the UART. By default the far end waits for both
  // DTR and RTS.
  virtual bool HeldOff(const pc::ModemOutputs& outputs) const {
    return !(outputs.dtr && outputs.rts);
  }
  // Non-zero: the UART's output is held back instead of dropped. The link drops CTS while more
  // than this many bytes wait for the descriptor and raises it again once they are down to half,
  // and the UART's driver, following CTS, waits. Zero: a peer that does not read loses what goes
  // beyond Link::kMaxPending. Either way no more than kMaxPending bytes wait.
  virtual std::size_t OutputBacklogLimit() const { return 0; }

 protected:
  explicit Transport(std::string description) : description_(std::move(description)) {}

 private:
  std::string description_;
};

}  // namespace host
