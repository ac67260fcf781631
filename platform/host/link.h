// A host link: one COM port's serial line carried by a Linux descriptor (a pseudo-terminal, a
// serial device, a TCP connection).
//
// The link is the far end of the line as the UART sees it (a pc::LineEnd), so the UART never
// knows what is behind it. It does three things:
//
//  * Receive. When its descriptor is readable, the link reads what is there, turns it into
//    frames (plain bytes, or a serial device's error-marked stream) and hands them to an
//    RxPacer, which lets them arrive at the UART's programmed rate. It reads again once the
//    pacer is down to kRefill frames, so that the next read is in before the pacer runs dry,
//    and not at all while the UART holds the peer off (RTS or DTR low):
//    what the peer sends meanwhile waits in the kernel, whose buffers then fill up and stop the
//    peer. That is how flow control reaches a pty, a socket or a real port.
//  * Transmit. Each frame the UART finishes sending is written to the descriptor at once. A
//    write that the descriptor cannot take completely keeps the rest and waits for POLLOUT; a
//    peer that never reads does not make the link keep more than kMaxPending bytes.
//  * Modem lines and format. The link tells the UART its CTS, DSR, DCD and RI (up while
//    connected for a pty or a socket; the real lines of a serial device), and follows DTR, RTS,
//    break and the programmed format where there is something to follow them.
//
// The descriptor may go away while the program runs: a peer hangs up, a connection is reset, a
// USB adapter is pulled out. That never ends the program. A peer that goes has still said what
// it said: the bytes it wrote before it went crossed the line as far as it knows, and the
// kernel keeps them for us (a pty master can be read after its slave has closed, a socket after
// its peer's FIN or reset). So the link goes on reading until the descriptor has nothing more to
// give (end of file, an error, a hang-up with nothing left to read); a write that fails only
// means the peer takes nothing more, and what the UART sends from then on is dropped. Then the
// link stops using the descriptor, the line goes quiet (frames sent meanwhile are dropped, as on
// a cable with nothing at the far end) and the modem lines drop; each kind of link then waits
// for its peer to come back in its own way (LineGone()).
//
// What the UART sends after a peer has gone was meant for that peer: the rest of an answer
// still leaving the transmitter, or the answers to what it said last, which may still be in the
// pacer when the link sees it go. A new descriptor (the next connection, the next opener of a
// pty) therefore gets the line only once the line is quiet: everything the last peer said has
// arrived at the UART and the transmitter has found nothing more to send, at two looks. Until
// then the newcomer is neither read nor written, so it hears nothing meant for the one before,
// and nothing it says can be answered in the same unbroken stretch. The first look comes
// kQuietTime (or a frame time, if longer) after the last byte in or out, which leaves software
// ample time to start its answer to that byte (the responder takes microseconds). The second
// comes a frame time after the first: it catches a hold-up of the host for longer than that,
// after which the overdue events all run at one boundary, the look among them, before software
// has had its turn to fill the holding register again. A program that sends without a pause
// would keep a newcomer waiting; the driver sends a reply and stops. The first peer a link has
// gets the line at once: nothing can be meant for anybody else.
//
// Descriptor events arrive in poller callbacks, outside the machine's instruction boundaries,
// so they never touch the UART directly: modem line changes are applied by a timer armed for
// "now", and received frames go through the pacer's timer. Calls from the UART (FrameSent,
// OutputsChanged, FormatChanged) come at boundaries and may act at once.
//
// A link is made and its descriptor opened before the machine exists (so that a port whose
// link cannot be opened gets no UART at all); Attach() connects it to its UART, and Detach()
// must run before the machine goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/poller.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace pc {
class Machine;
class Uart16450;
}  // namespace pc

namespace host {

class RxPacer;

class Link : public pc::LineEnd {
 public:
  // At most this many bytes wait for a descriptor that does not take them.
  static constexpr std::size_t kMaxPending = 64 * 1024;
  // Bytes taken from the descriptor in one read; with the refill level, the most that waits in
  // the pacer: the UART's hold-off stops the pacer within a frame, and whatever the peer sends
  // beyond these bytes stays in the kernel, whose buffers then fill up and stop the peer.
  static constexpr std::size_t kReadChunk = 256;
  // The pacer's level at which the next read is made: some 11 ms of line at 57600 baud, ample
  // for the poller to wake up and read before the line would fall idle.
  static constexpr std::size_t kRefill = 64;
  // How long the line stays quiet, at least, before a new peer gets it.
  static constexpr pc::Nanos kQuietTime = pc::Milliseconds(10);

  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // What the link is connected to, for the line announced on standard error ("/dev/pts/3").
  const std::string& description() const { return description_; }

  // Connects the link to COM`com` of `machine`, with its descriptors watched by `poller`.
  void Attach(pc::Machine& machine, int com, Poller& poller);
  // Disconnects it from the UART and stops its timers and watches.
  void Detach();
  bool attached() const { return uart_ != nullptr; }

  // A descriptor carries the line now.
  bool up() const { return fd_ >= 0; }
  const pc::ModemInputs& lines() const { return lines_; }
  std::size_t pending_output() const { return pending_.size(); }

  // pc::LineEnd.
  void FrameSent(const pc::Frame& frame) final;
  void OutputsChanged(const pc::ModemOutputs& outputs) final;
  void FormatChanged(const pc::FrameFormat& format) final;
  void ReceiverEmptied() final;

 protected:
  Link(int com, std::string description);

  // For the kinds of link.
  // The modem inputs of a kind that has no modem lines of its own (a pty, a socket) while its
  // peer is there: CTS, DSR and DCD up, RI down.
  static constexpr pc::ModemInputs kConnectedLines{.cts = true, .dsr = true, .ri = false, .dcd = true};
  // The line is carried by `fd` from now on (not owned: the kind closes it, after Down()), or
  // as soon as the UART's transmitter is quiet.
  void Up(int fd, bool is_socket, const pc::ModemInputs& lines);
  // Stops using the descriptor (or gives up waiting to use it); the line goes quiet and the
  // modem lines drop.
  void Down();
  // New modem inputs, applied at the next boundary.
  void SetLines(const pc::ModemInputs& lines);

  pc::Machine& machine() { return *machine_; }
  Poller& poller() { return *poller_; }
  pc::Uart16450& uart() { return *uart_; }
  int com() const { return com_; }
  const pc::FrameFormat& format() const { return format_; }
  const pc::ModemOutputs& outputs() const { return outputs_; }

  // Called once attached; the kind brings its line up (or starts waiting for a peer).
  virtual void Started() = 0;
  // Called before detaching; the kind cancels its own timers and watches.
  virtual void Stopping() {}
  // The descriptor has gone (end of file, an error, a hang-up) and everything the peer wrote
  // has been read. The kind calls Down(), closes what it must and waits for its peer in its own
  // way.
  virtual void LineGone() = 0;
  // The UART's divisor or line control changed.
  virtual void ApplyFormat(const pc::FrameFormat&) {}
  // DTR, RTS or break changed.
  virtual void ApplyOutputs(const pc::ModemOutputs&) {}
  // Turns bytes read from the descriptor into frames; plain bytes unless the kind says otherwise.
  virtual void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out);

 private:
  // A descriptor waiting for the transmitter to go quiet before it carries the line.
  struct Arrival {
    int fd;
    bool is_socket;
    pc::ModemInputs lines;
  };
  void Arrive(const Arrival& arrival);
  void StartLooking();
  void LookAgainFromNow();
  void LookForQuiet();
  bool TransmitterEmpty() const;
  void OnReady(short revents);
  void ReadSome();
  void WriteSome();
  void UpdateWatch();
  void PacerWantsMore();
  bool held() const { return !(outputs_.dtr && outputs_.rts); }

  int com_;
  std::string description_;
  pc::Machine* machine_ = nullptr;
  Poller* poller_ = nullptr;
  pc::Uart16450* uart_ = nullptr;

  int fd_ = -1;
  bool is_socket_ = false;
  bool peer_takes_nothing_ = false;  // a write failed: the peer has gone, but may not be read out
  std::optional<Arrival> arriving_;  // up once the line is quiet (see the top of this file)
  std::unique_ptr<pc::Timer> quiet_timer_;  // the next look at the line for arriving_
  bool looked_once_ = false;  // the last look found the line quiet
  bool carried_ = false;      // a descriptor has carried the line before
  Poller::WatchId watch_ = 0;
  std::unique_ptr<RxPacer> pacer_;
  std::vector<pc::Frame> decoded_;  // scratch for Decode()
  std::vector<std::uint8_t> pending_;  // written by the UART, not yet taken by the descriptor

  pc::ModemInputs lines_;
  std::unique_ptr<pc::Timer> lines_timer_;  // applies lines_ to the UART at the next boundary
  pc::ModemOutputs outputs_;
  pc::FrameFormat format_;
};

}  // namespace host
