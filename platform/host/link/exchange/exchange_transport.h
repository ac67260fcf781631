// The exchange: the telephone line of the modem program (LINK kind `exchange`), the far end of
// the UART the program calls its line (COM2 under --program hayes).
//
// It is a telephone exchange and line in one, and knows nothing of AT commands: it turns a
// dialled number into a TCP connection, an incoming TCP connection into ringing, and carries
// the bytes of a call. The program sees only its UART's modem lines and bytes, and the words both
// sides take from platform/runtime/exchange_words.h:
//
//  * DSR is up for as long as the exchange is there; CTS is up while the exchange takes bytes
//    (the link drops it while more than kOutputBacklog bytes wait for a remote that does not
//    read, so the driver's CtsFlow holds the program and nothing is lost); DCD is the carrier,
//    up while a call is connected; RI pulses while a call rings (ring_cadence.h).
//  * DTR is the hook: up is off-hook, down is on-hook. Going on-hook ends whatever there is, a
//    call, a dial or a ring, at once: what the program sent before it still goes to the remote,
//    ahead of the end of the connection; what was on its way to the program is cut off. RTS low
//    stops the reading of the call's socket, so that TCP carries the program's back-pressure to the
//    remote.
//
// Dialling. Off-hook with no call ringing gives dial tone: the exchange collects what the
// program sends, up to CR (LF is ignored), as the dial string: a phonebook number,
// HOST[:PORT], [IPv6][:PORT] or twelve digits read as an IPv4 address (dial_target.h). It
// says "DIALING <host:port>" and dials (dialer.h), without stopping the line; it looks up at
// most NameLookups::kSlots names at a time (name_lookup.h). The outcome is
// "CONNECT <address> <mode>", after which DCD rises as soon as that line has crossed and every
// byte is data; or one of "BUSY", "NO ANSWER", "NO DIALTONE", "NO CARRIER" with a reason, after
// which the exchange waits for on-hook and ignores what the program sends. Every progress line
// ends with CR alone and is sent only while DCD is down. The mode is "raw" or "telnet", or
// under --telnet auto what the other end's first bytes made of the call: the exchange listens
// for them for up to kFirstBytesWait before it says CONNECT (a telnet server negotiates as soon
// as it has taken a call), and says "auto" if none came, for the bytes that do come to decide.
//
// Incoming calls (its listen setting, or --listen for the first exchange). A caller while the line
// is on-hook and free rings it: "RING <caller>", then the cadence. DTR rising answers: the caller
// gets the answer text, if there is one, and under auto is greeted as a telnet server greets unless
// it has spoken first (exchange_call.h); "CONNECT <caller> <mode>", and DCD rises once that has
// crossed; what the caller sent before the answer waits in the socket and reaches the program after
// DCD. A caller that hangs up before the answer gets "GONE" said of it, and the ringing stops once
// that has crossed; so does one that kRingsOffered rings have not got an answer for, which is told
// the no-answer text and hung up on. Any other caller is turned away with the busy text
// (call_listener.h), without a ring: while the line is ringing, in a call or off-hook; while
// the program keeps it busy; for the hold after a call; and beyond the calls per minute one
// address may make (call_limit.h).
//
// The program keeps the line busy on-hook with a word of its own (exchange_words.h): "BUSY" and
// CR, said while on-hook, turns every caller away, a ringing one too (with the busy text, and
// "GONE" to the program), until "FREE" and CR, or until the hook moves. Any other bytes on-hook
// are ignored.
//
// Every call, in or out, is written to the call log when it ends, if there is one
// (call_log.h).
//
// In a call the link reads and writes the call's socket through the exchange, which puts the
// telnet layer in between where the call has one (exchange_call.h). The remote hanging up ends
// the call only once every byte it sent has crossed the line: then DCD falls, and the exchange
// waits for on-hook before the next dial tone. Every call's socket, dialled or answered, is sized
// to the rate calls are carried at, so that what waits in the kernels for the line is seconds of
// it, not minutes (call_buffers.h).
//
// What the exchange says goes onto the line with the link's Send(), paced like the bytes of a
// call; what the program sends while no call carries the line reaches the exchange through
// FrameHeard(). Everything that is to happen once a line has crossed (DCD rising after
// CONNECT, RI after RING) waits for the link's AfterDelivery(), and is dropped if the state
// has moved on meanwhile (the program went on-hook).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/link/exchange/call_limit.h"
#include "platform/host/link/exchange/call_listener.h"
#include "platform/host/link/exchange/call_log.h"
#include "platform/host/link/exchange/dialer.h"
#include "platform/host/link/exchange/exchange_call.h"
#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/link/exchange/ring_cadence.h"
#include "platform/host/link/line_rules.h"
#include "platform/host/link/transport.h"
#include "platform/host/link/transport_result.h"
#include "platform/host/net/call_buffers.h"
#include "platform/host/net/name_lookup.h"
#include "platform/pc/clock.h"

namespace host {

class ExchangeTransport final : public Transport {
 public:
  // The longest dial string; a longer one is a NO CARRIER.
  static constexpr std::size_t kMaxDialString = 255;
  // How long a call under --telnet auto is listened to for its first bytes before CONNECT:
  // a telnet server's negotiation comes about a round trip after the connection.
  static constexpr pc::Nanos kFirstBytesWait = pc::Seconds(1);
  // The rings a caller gets before the exchange gives up on an answer: about a minute.
  static constexpr int kRingsOffered = 10;
  // How long after its last ring has ended the caller is given up on (before the next would
  // start).
  static constexpr pc::Nanos kGiveUpAfterRing = pc::Seconds(1);
  enum class State : std::uint8_t {
    OnHook,     // on-hook and free
    Ringing,    // on-hook, a caller rings
    DialTone,   // off-hook, collecting the dial string
    Dialling,   // the dialer works on it
    Listening,  // the call is up; under auto its first bytes are awaited before CONNECT
    Connected,  // CONNECT said; DCD up once it has crossed, the link carrying the call
    Ended,      // off-hook after an outcome or a hang-up: waits for on-hook
  };

  // The exchange with `settings`; its listener, if any, is bound now, so that an address in use
  // is an error at start.
  static TransportResult Open(ExchangeSettings settings);
  // Another line of `first`'s exchange, which is COM`first_com`'s: a hunt group, with its
  // settings and its listener, each caller ringing `first`'s line or, when that one is not free,
  // this one's. It dials on its own.
  static TransportResult OpenLineOf(const ExchangeTransport& first, int first_com);
  ~ExchangeTransport() override;
  ExchangeTransport(const ExchangeTransport&) = delete;
  ExchangeTransport& operator=(const ExchangeTransport&) = delete;

  State state() const { return state_; }
  // The call being rung, dialled or carried; null when there is none.
  const ExchangeCall* call() const { return call_.get(); }
  // The port incoming calls come to (0 without --listen).
  std::uint16_t listen_port() const { return listener_ ? listener_->port() : 0; }
  // Callers being turned away with the busy text right now.
  std::size_t turning_away() const { return listener_ ? listener_->turning_away() : 0; }
  // The program keeps the line busy (rt::exchange::kLineBusyWord).
  bool kept_busy() const { return kept_busy_; }

  // Transport.
  void Start(LinkSide& link) override;
  int line_fd() const override { return call_ ? call_->fd() : -1; }
  ssize_t Read(std::uint8_t* buffer, std::size_t size) override;
  ssize_t Write(const std::uint8_t* bytes, std::size_t count) override;
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<pc::Frame>& out) override;
  void LineGone() override;
  void ApplyOutputs(const pc::ModemOutputs& outputs) override;
  bool HearsIdleLine() const override { return true; }
  bool NewPeerWaitsForQuiet() const override { return false; }
  void FrameHeard(const pc::Frame& frame) override;
  bool HeldOff(const pc::ModemOutputs& outputs) const override { return !outputs.rts; }
  // Bytes waiting for a remote that does not read, beyond which the program is held with CTS.
  std::size_t OutputBacklogLimit() const override { return kOutputBacklog; }

 private:
  ExchangeTransport(ExchangeSettings settings, std::unique_ptr<NameLookups> lookups,
                    std::shared_ptr<CallListener> listener, bool joined,
                    std::shared_ptr<CallLog> log, std::shared_ptr<CallLimit> limit,
                    std::string description);

  void OffHook();
  void OnHook();
  void Offered(sys::UniqueFd& socket, const SocketAddress& caller);
  // Whether a caller now is turned away without a ring, and why.
  std::optional<CallEnd> Refuses(const SocketAddress& caller);
  void CallerGone();
  // The ringing call is turned away with `text`, for `why`: "GONE" to the program.
  void TurnAwayRinging(std::string_view text, CallEnd why);
  // A word the program has said on-hook.
  void HeardWord();
  void Dial();
  void Dialled(DialResult result);
  // The call is up: CONNECT, once an auto call has been listened to.
  void ListenFirst();
  void Connect();
  void EndCall();
  void Move(State state);

  // The call log's record of the call now being made: begun, and written when it ends.
  void BeginRecord(bool incoming, std::string peer);
  void EndRecord(CallEnd end);
  std::time_t WallTime() const;

  // A progress line, CR added.
  void Say(std::string_view line);
  // Runs `action` once what has been said so far has crossed the line, unless the state has
  // changed by then.
  void OnceSaid(std::function<void()> action);
  void SetCarrier(bool dcd);
  void SetRing(bool ri);
  void UpdateCallWatch();
  void CallReady(short revents);

  ExchangeSettings settings_;
  std::unique_ptr<NameLookups> lookups_;    // the dialer's, kept from one attachment to the next
  CallBuffers buffers_;                     // for settings_.call_rate
  std::shared_ptr<CallListener> listener_;  // shared by the lines of a hunt group
  bool joined_;                             // the listener is another line's: this one joins it
  LinkSide* link_ = nullptr;
  std::unique_ptr<Dialer> dialer_;
  std::unique_ptr<RingCadence> cadence_;
  pc::Timer* listening_ = nullptr;  // ends the wait for an auto call's first bytes
  bool lone_iac_ = false;           // what waits is an IAC alone: the timer decides
  std::unique_ptr<ExchangeCall> call_;
  LinkSide::WatchId call_watch_ = 0;  // the call's socket, for what the link does not watch

  State state_ = State::OnHook;
  std::uint64_t moves_ = 0;  // counts the changes of state, for OnceSaid()
  bool off_hook_ = false;    // DTR as last seen
  std::string dial_;         // the dial string so far
  pc::ModemInputs lines_;

  // What the sysop has set (exchange_settings.h).
  // The log and the limit are the exchange's: the lines of a hunt group share them.
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<CallLimit> limit_;
  pc::Timer* no_answer_ = nullptr;  // gives up on a caller nobody answers
  bool kept_busy_ = false;          // the program has said kLineBusyWord
  std::string word_;                // what the program has said on-hook so far
  pc::Nanos held_until_ = 0;        // the hold after the last call
  bool call_was_up_ = false;        // the call now ending was connected: the hold follows it
  // The call being made, for the log; none when there is no log or the call is written.
  std::optional<CallRecord> record_;
  pc::Nanos record_began_ = 0;
};

}  // namespace host
