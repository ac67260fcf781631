// A host link: one COM port's serial line carried by a Linux descriptor (a pseudo-terminal, a
// serial device, a TCP connection, a call of the exchange), or heard by a transport that plays
// the far end itself while no descriptor carries it (the exchange's dial tone).
//
// The link is the far end of the line as the UART sees it (a pc::LineEnd), so the UART never
// knows what is behind it. It does three things:
//
//  * Receive. When its descriptor is readable, the link reads what is there, turns it into
//    frames (plain bytes, or a serial device's error-marked stream) and hands them to an
//    RxPacer, which lets them arrive at the UART's programmed rate. It reads again once the
//    pacer is down to kRefill frames, so that the next read is in before the pacer runs dry,
//    and not at all while the UART holds the peer off (RTS or DTR low, or what the transport
//    says holds it off): what the peer sends meanwhile waits in the kernel, whose buffers then
//    fill up and stop the peer. That is how flow control reaches a pty, a socket or a real port.
//    What the transport sends itself (Send) takes the same pacer, after what is queued there,
//    and modem lines that the stream carries between its bytes follow the frames before them.
//  * Transmit. A frame the UART finishes sending with nothing behind it in the holding register
//    ends a burst, and is written to the descriptor at once with whatever of the burst waits
//    before it: a peer may be waiting for it (unless the program relays input still on its
//    way: see Timer::set_follows_input). A frame in the middle of a burst waits for the rest,
//    as long as the host may sleep past a frame (Clock::sleep_past()) at most: until the
//    machine is about to wait on the host for that long or longer (a poller hook), the first
//    of them has waited that long, or kWriteBatch bytes have gathered. So a burst the host
//    sleeps through costs one write per wake-up, and a backlog the UART sends a frame at a
//    time, each frame a wake-up, one write a millisecond, not one per frame. A
//    write that the descriptor cannot take completely keeps the rest and waits for POLLOUT; a
//    peer that never reads does not make the link keep more than kMaxPending bytes. A transport
//    with an output backlog limit, or a link opened with one (LineRules), has CTS dropped
//    towards the UART instead, while more than that waits, so that the driver holds its output
//    and nothing is lost.
//    While no descriptor carries the line, a transport that hears the idle line is handed each
//    frame; for the others it is lost on the wire.
//  * Modem lines and format. The link tells the UART its CTS, DSR, DCD and RI (up while
//    connected for a pty or a socket; the real lines of a serial device), and follows DTR, RTS,
//    break and the programmed format where there is something to follow them.
//
// The descriptor may go away while the program runs: a peer hangs up, a connection is reset, a
// USB adapter is pulled out. That never ends the program. A peer that goes has still said what
// it said: the bytes it wrote before it went crossed the line as far as it knows, and the
// kernel keeps them for us (a pty master can be read after its slave has closed, a socket after
// its peer's FIN or reset). So the link goes on reading until the descriptor has nothing more to
// give (end of file, an error, a hang-up with nothing left to read: a hang-up seen while the
// link was not reading has the rest read at once); a write that fails only means the peer takes
// nothing more, and what the UART sends from then on is dropped. Then the link stops using the
// descriptor, the line goes quiet (frames sent meanwhile are dropped, as on a cable with nothing
// at the far end) and the modem lines drop, behind the last of the peer's frames, as a serial
// port's close lets its output drain before DTR falls; the link's transport then waits for its
// peer to come back in its own way (Transport::LineGone()). A far end that hangs up without
// going (a serial device's DSR or DCD falling) is heard the same way: what it sent before comes
// first (SetLines).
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
// The link owns its transport (transport.h), which differs with the kind: a pseudo-terminal, a
// serial device, an outgoing TCP connection, a TCP listener or the modem's exchange. It keeps
// the rules it was opened with (line_rules.h: what holds the far end off, an output backlog) over
// and above its transport's. A link is made and its transport opened before the machine exists
// (so that a port whose link cannot be opened gets no UART at all). Attach() connects it to its
// UART and returns a guard; the link is detached from the UART, with every timer and watch of its
// own and of its transport ended, when the guard goes or the link does, whichever comes first. So
// the guard is kept where the machine is, and goes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/link/line_rules.h"
#include "platform/host/link/transport.h"
#include "platform/pc/clock.h"
#include "platform/pc/line.h"

namespace pc {
class Machine;
class Uart16450;
}  // namespace pc

namespace host {

class Poller;
class RxPacer;

class Link final : public pc::LineEnd, private LinkSide {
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
  // Bytes of a burst gathered at most before they are written while the machine runs on.
  static constexpr std::size_t kWriteBatch = 64;
  // Bytes waiting for a far end with an output backlog (LineRules) beyond which CTS drops: at
  // most kComputerBacklog, and no more than kComputerBacklogTime of the line (4096 bytes are 17 s
  // at 2400 bit/s), so that what the modem says next reaches a computer soon at any speed.
  static constexpr std::size_t kComputerBacklog = kOutputBacklog;
  // How long after a look at a streaming line that found nothing the next look comes, at least
  // (and as much later as the host sleeps on at a stream's end: RxPacer::kStreamEndSlack).
  static constexpr pc::Nanos kLookAgain = pc::Milliseconds(1);
  static constexpr pc::Nanos kComputerBacklogTime = pc::Milliseconds(500);
  // How long the line stays quiet, at least, before a new peer gets it.
  static constexpr pc::Nanos kQuietTime = pc::Milliseconds(10);

  // Keeps a link attached to its UART; detaches it when it goes (or at once, if the link goes
  // first, when the link does). Unlike host::Attachment, which undoes any join with a function
  // of its own, this one is known to the link, which must tell it when the link goes first.
  class Attached {
   public:
    Attached() = default;
    ~Attached() { Release(); }
    Attached(Attached&& other) noexcept;
    Attached& operator=(Attached&& other) noexcept;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

   private:
    friend class Link;
    explicit Attached(Link* link);
    void Release();
    Link* link_ = nullptr;
  };

  // COM`com`'s line carried by `transport`, kept by `rules`.
  Link(int com, std::unique_ptr<Transport> transport, const LineRules& rules = {});
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // What the link is connected to, for the line announced on standard error ("/dev/pts/3").
  const std::string& description() const { return transport_->description(); }
  const LineRules& rules() const { return rules_; }
  // The rules of a modem's port to its computer (kModemsComputer: DTR the carrier, an output
  // backlog) or the plain ones, changed while the link runs: for a test; a program's ports get
  // theirs when they are opened.
  void set_dtr_is_carrier(bool on) {
    rules_ = on ? kModemsComputer : LineRules{};
    if (uart_ != nullptr) OutputsChanged(outputs_);
  }
  // What carries the line, for a caller that knows its kind (a test asking a pty's slave path).
  Transport& transport() { return *transport_; }

  // Connects the link to COM`com` of `machine`, with its descriptors watched by `poller`, for
  // as long as the guard returned is kept.
  [[nodiscard]] Attached Attach(pc::Machine& machine, int com, Poller& poller);
  bool attached() const { return uart_ != nullptr; }

  // A descriptor carries the line now.
  bool up() const { return up_; }
  const pc::ModemInputs& lines() const override { return lines_; }
  std::size_t pending_output() const { return pending_.size(); }

  // pc::LineEnd.
  void FrameSent(const pc::Frame& frame) override;
  void OutputsChanged(const pc::ModemOutputs& outputs) override;
  void FormatChanged(const pc::FrameFormat& format) override;
  void ReceiverEmptied() override;

 private:
  // Disconnects the link from its UART and ends every timer and watch made for it.
  void Detach();

  // LinkSide: what the transport asks of the link.
  void Up(const pc::ModemInputs& lines) override;
  void Down() override;
  void SetLines(const pc::ModemInputs& lines) override;
  void ShowRing(const pc::ModemInputs& now) override;
  void Send(const std::uint8_t* bytes, std::size_t count) override;
  void AfterDelivery(std::function<void()> action) override;
  void DiscardIncoming() override;
  void FlushOutput() override;
  void Tell(const std::uint8_t* bytes, std::size_t count) override;
  pc::Timer& AddTimer(std::function<void()> action) override;
  WatchId AddWatch(int fd, short events, std::function<void(short revents)> callback) override;
  void SetWatchEvents(WatchId id, short events) override;
  void RemoveWatch(WatchId id) override;
  pc::Nanos Now() const override;
  int com() const override { return com_; }
  const pc::FrameFormat& format() const override { return format_; }
  const pc::ModemOutputs& outputs() const override { return outputs_; }

  void Arrive(const pc::ModemInputs& lines);
  void StartLooking();
  void LookAgainFromNow();
  void LookForQuiet();
  bool TransmitterEmpty() const;
  void OnReady(short revents);
  void ReadSome();
  // The read of a streaming line when it runs dry (see UpdateWatch()).
  void ReadLater();
  // Reads what the descriptor holds, however much, and ends the line if it ends: the far end has
  // hung up, and what it sent before comes before that.
  void TakeWhatWaits();
  // Frames of `count` bytes read into the pacer.
  // `since`: as RxPacer::Push() has it (a read when the line ran dry); kNever: a read now.
  void Take(const std::uint8_t* bytes, std::size_t count, pc::Nanos since = pc::kNever);
  // Whether `lines` drop DSR or DCD: the far end hangs up.
  bool HangsUp(const pc::ModemInputs& lines) const;
  // SetLines() without the reading: the lines of a descriptor that has gone or arrived, or
  // that its stream carried (`behind_frames`: shown only once the frames before have arrived).
  void ApplyLines(const pc::ModemInputs& lines, bool behind_frames = false);
  // Shows the UART `lines` at the next boundary.
  void Show(const pc::ModemInputs& lines);
  void WriteSome();
  // What has gathered of a burst goes out.
  void WriteGathered();
  void LineGone();
  void UpdateWatch();
  void PacerWantsMore();
  // The output backlog beyond which CTS drops; 0: none, the drop rule of kMaxPending.
  std::size_t backlog_limit() const {
    const std::size_t own = transport_->OutputBacklogLimit();
    return own == 0 && rules_.output_backlog ? ComputerBacklog() : own;
  }
  // The limit for a computer behind a modem at the line's programmed rate.
  std::size_t ComputerBacklog() const;
  bool held() const {
    return rules_.held_off_by_rts_alone ? !outputs_.rts : transport_->HeldOff(outputs_);
  }
  // The modem inputs the UART is shown for `lines`: CTS down while the output is backlogged.
  pc::ModemInputs ToUart(const pc::ModemInputs& lines) const;
  // The output waiting for the descriptor is at or below half the transport's limit.
  void EndBacklogIfDrained();

  std::unique_ptr<Transport> transport_;
  LineRules rules_;
  int com_;
  Attached* guard_ = nullptr;  // the guard that keeps the link attached
  pc::Machine* machine_ = nullptr;
  Poller* poller_ = nullptr;
  pc::Uart16450* uart_ = nullptr;

  bool up_ = false;                  // the transport's line_fd() carries the line
  bool peer_takes_nothing_ = false;  // a write failed: the peer has gone, but may not be read out
  // The modem inputs of a descriptor that gets the line once it is quiet (see the top of this
  // file).
  std::optional<pc::ModemInputs> arriving_;
  std::unique_ptr<pc::Timer> quiet_timer_;  // the next look at the line for arriving_
  bool looked_once_ = false;                // the last look found the line quiet
  bool carried_ = false;                    // a descriptor has carried the line before
  WatchId watch_ = 0;                       // on the transport's line_fd() while up_
  std::unique_ptr<RxPacer> pacer_;
  std::vector<pc::Frame> decoded_;     // scratch for Decode()
  std::vector<std::uint8_t> pending_;  // from the UART or Tell(), not yet taken by the descriptor
  bool write_blocked_ = false;         // the descriptor took only part: POLLOUT is awaited
  pc::Nanos gathered_at_ = 0;          // when the first byte of pending_ was sent
  WatchId before_wait_ = 0;            // the poller hook that runs WriteGathered()
  bool backlogged_ = false;  // more than the transport's backlog limit waited: CTS is down

  pc::ModemInputs lines_;  // as last given
  // What the UART is shown: behind lines_ while a hang-up waits for the frames before it.
  pc::ModemInputs shown_;
  int lines_waiting_ = 0;                   // changes given that wait for frames to arrive
  std::unique_ptr<pc::Timer> read_timer_;   // reads a streaming relay's line when it runs dry
  std::unique_ptr<pc::Timer> lines_timer_;  // applies shown_ to the UART at the next boundary
  pc::ModemOutputs outputs_;
  pc::FrameFormat format_;

  // Made for the transport while attached.
  std::vector<std::unique_ptr<pc::Timer>> transport_timers_;
  std::vector<WatchId> transport_watches_;
};

}  // namespace host
