#include "platform/host/link/exchange/exchange_transport.h"

#include <poll.h>

#include <utility>
#include <vector>

#include "platform/host/link/exchange/dial_target.h"
#include "platform/host/net/listening_socket.h"
#include "platform/host/printable.h"
#include "platform/runtime/exchange_words.h"

namespace host {

namespace {

using rt::exchange::Line;
using rt::exchange::Progress;

constexpr auto kCr = static_cast<std::uint8_t>(rt::exchange::kLineEnd);
constexpr auto kLf = static_cast<std::uint8_t>(rt::exchange::kPassedOver);
// The longest word the program says on-hook; a longer one is no word.
constexpr std::size_t kMaxWord = 16;

Progress Said(DialOutcome outcome) {
  switch (outcome) {
    case DialOutcome::Busy:
      return Progress::Busy;
    case DialOutcome::NoAnswer:
      return Progress::NoAnswer;
    case DialOutcome::NoDialtone:
      return Progress::NoDialtone;
    case DialOutcome::Connected:
    case DialOutcome::NoCarrier:
      break;
  }
  return Progress::NoCarrier;
}

// How a dial that has failed ends in the call log.
CallEnd EndOf(DialOutcome outcome) {
  switch (outcome) {
    case DialOutcome::Busy:
      return CallEnd::Busy;
    case DialOutcome::NoAnswer:
      return CallEnd::NoAnswer;
    case DialOutcome::NoDialtone:
      return CallEnd::NoDialtone;
    case DialOutcome::Connected:
    case DialOutcome::NoCarrier:
      break;
  }
  return CallEnd::NoCarrier;
}

}  // namespace

TransportResult ExchangeTransport::Open(ExchangeSettings settings) {
  std::string description = "exchange";
  std::string why;
  // Made now, so that a lookup later needs no descriptor of its own.
  std::unique_ptr<NameLookups> lookups = NameLookups::Open(settings.resolve, why);
  if (!lookups) return TransportResult{nullptr, "exchange: cannot look names up: " + why};
  std::unique_ptr<CallListener> listener;
  if (settings.listen) {
    listener = CallListener::Open(*settings.listen, CallBuffers::ForLine(settings.call_rate),
                                  settings.busy_text, why);
    if (!listener) {
      const std::string host =
          settings.listen->address.empty() ? kDefaultListenAddress : settings.listen->address;
      return TransportResult{nullptr, "exchange: cannot take calls on " +
                                          ShowHostPort(host, settings.listen->port) + ": " + why};
    }
    description += ", calls in on " + ShowAddress(listener->address());
  }
  std::shared_ptr<CallLog> log;
  if (!settings.call_log.empty()) {
    log = CallLog::Open(settings.call_log, why);
    if (!log) {
      return TransportResult{nullptr,
                             "exchange: call log " + Printable(settings.call_log) + ": " + why};
    }
  }
  auto limit = std::make_shared<CallLimit>(settings.call_limit);
  return TransportResult{std::unique_ptr<Transport>(new ExchangeTransport(
                             std::move(settings), std::move(lookups), std::move(listener), false,
                             std::move(log), std::move(limit), std::move(description))),
                         ""};
}

TransportResult ExchangeTransport::OpenLineOf(const ExchangeTransport& first, int first_com) {
  std::string why;
  std::unique_ptr<NameLookups> lookups = NameLookups::Open(first.settings_.resolve, why);
  if (!lookups) return TransportResult{nullptr, "exchange: cannot look names up: " + why};
  std::string description = "exchange, another line of COM" + std::to_string(first_com) + "'s";
  if (first.listener_) description += ", calls in on " + ShowAddress(first.listener_->address());
  return TransportResult{std::unique_ptr<Transport>(new ExchangeTransport(
                             first.settings_, std::move(lookups), first.listener_, true, first.log_,
                             first.limit_, std::move(description))),
                         ""};
}

ExchangeTransport::ExchangeTransport(ExchangeSettings settings,
                                     std::unique_ptr<NameLookups> lookups,
                                     std::shared_ptr<CallListener> listener, bool joined,
                                     std::shared_ptr<CallLog> log, std::shared_ptr<CallLimit> limit,
                                     std::string description)
    : Transport(std::move(description)),
      settings_(std::move(settings)),
      lookups_(std::move(lookups)),
      buffers_(CallBuffers::ForLine(settings_.call_rate)),
      listener_(std::move(listener)),
      joined_(joined),
      log_(std::move(log)),
      limit_(std::move(limit)) {}

ExchangeTransport::~ExchangeTransport() {
  if (joined_ && listener_) listener_->Leave(this);
}

void ExchangeTransport::Start(LinkSide& link) {
  // Attached (again): whatever there was went with the last attachment's timers and watches.
  link_ = &link;
  call_.reset();
  call_watch_ = 0;
  dial_.clear();
  state_ = State::OnHook;
  ++moves_;
  off_hook_ = false;
  dialer_ = std::make_unique<Dialer>(link, *lookups_, buffers_,
                                     [this](DialResult result) { Dialled(std::move(result)); });
  cadence_ = std::make_unique<RingCadence>(link, [this](bool ri) { SetRing(ri); });
  listening_ = &link.AddTimer([this] {
    if (state_ == State::Listening) Connect();
  });
  no_answer_ = &link.AddTimer([this] {
    if (state_ == State::Ringing) TurnAwayRinging(settings_.no_answer_text, CallEnd::NoAnswer);
  });
  kept_busy_ = false;
  word_.clear();
  held_until_ = 0;
  call_was_up_ = false;
  record_.reset();
  if (listener_) {
    auto offer = [this](sys::UniqueFd& socket, const SocketAddress& caller) {
      Offered(socket, caller);
    };
    if (joined_) {
      listener_->Join(this, offer);
    } else {
      listener_->Start(link, offer);
    }
  }
  lines_ = pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = false};
  link.SetLines(lines_);
  ApplyOutputs(link.outputs());
}

void ExchangeTransport::Move(State state) {
  if (state != State::Ringing) no_answer_->Cancel();
  state_ = state;
  ++moves_;
}

std::time_t ExchangeTransport::WallTime() const {
  return settings_.wall_clock ? settings_.wall_clock() : std::time(nullptr);
}

void ExchangeTransport::BeginRecord(bool incoming, std::string peer) {
  if (!log_) return;
  record_ = CallRecord{.began = WallTime(), .incoming = incoming, .peer = std::move(peer)};
  record_began_ = link_->Now();
}

void ExchangeTransport::EndRecord(CallEnd end) {
  if (!record_) return;
  record_->duration = link_->Now() - record_began_;
  if (call_) {
    record_->from_peer = call_->bytes_received();
    record_->to_peer = call_->bytes_sent();
  }
  record_->end = end;
  log_->Write(*record_);
  record_.reset();
}

void ExchangeTransport::Say(std::string_view line) {
  std::string bytes(line);
  bytes += static_cast<char>(kCr);
  link_->Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void ExchangeTransport::OnceSaid(std::function<void()> action) {
  link_->AfterDelivery([this, moves = moves_, action = std::move(action)] {
    if (moves == moves_) action();
  });
}

void ExchangeTransport::SetCarrier(bool dcd) {
  lines_.dcd = dcd;
  link_->SetLines(lines_);
}

void ExchangeTransport::SetRing(bool ri) {
  lines_.ri = ri;
  link_->SetLines(lines_);
}

void ExchangeTransport::ApplyOutputs(const pc::ModemOutputs& outputs) {
  if (outputs.dtr == off_hook_) return;
  off_hook_ = outputs.dtr;
  // What the program said on-hook lasts until the hook moves.
  kept_busy_ = false;
  word_.clear();
  if (off_hook_) {
    OffHook();
  } else {
    OnHook();
  }
}

void ExchangeTransport::OffHook() {
  if (state_ == State::Ringing) {
    // Answered. RI falls now if it is up; the program, off-hook, counts no more rings.
    cadence_->Stop();
    call_->Begin();
    call_->Greet(settings_.answer_text);
    ListenFirst();
    return;
  }
  cadence_->Stop();  // a ring that was stopping after GONE
  dial_.clear();
  Move(State::DialTone);
}

void ExchangeTransport::OnHook() {
  if (state_ == State::Dialling) EndRecord(CallEnd::Abandoned);
  EndRecord(CallEnd::HungUpByModem);
  if (call_was_up_) held_until_ = link_->Now() + settings_.hold;
  call_was_up_ = false;
  dialer_->Cancel();
  cadence_->Stop();
  // What crossed the line before the hook went down still reaches the remote.
  link_->FlushOutput();
  link_->Down();
  EndCall();
  dial_.clear();
  Move(State::OnHook);
  // What was on its way from the line to the program is cut off with it; what waited for it to
  // cross finds the state moved on.
  link_->DiscardIncoming();
  SetCarrier(false);
}

void ExchangeTransport::EndCall() {
  listening_->Cancel();
  if (call_watch_ != 0) link_->RemoveWatch(call_watch_);
  call_watch_ = 0;
  if (call_) call_->Hangup();
  call_.reset();
}

std::optional<CallEnd> ExchangeTransport::Refuses(const SocketAddress& caller) {
  if (state_ != State::OnHook || off_hook_ || kept_busy_ || link_->Now() < held_until_) {
    return CallEnd::Busy;
  }
  if (!limit_->Admit(caller, link_->Now())) return CallEnd::Limit;
  return std::nullopt;
}

void ExchangeTransport::Offered(sys::UniqueFd& socket, const SocketAddress& caller) {
  if (const std::optional<CallEnd> refused = Refuses(caller)) {
    // The listener turns it away (or offers it to the next line of a hunt group, which logs
    // what becomes of it); the call being made, if any, is another.
    if (log_ && listener_->OfferedLast(this)) {
      log_->Write(CallRecord{
          .began = WallTime(), .incoming = true, .peer = ShowAddress(caller), .end = *refused});
    }
    return;
  }
  BeginRecord(true, ShowAddress(caller));
  call_ =
      std::make_unique<ExchangeCall>(std::move(socket), caller, ExchangeCall::Direction::Incoming,
                                     settings_.telnet, buffers_.read_size);
  // A ring of the caller before that is still up ends behind its GONE (CallerGone), before
  // this RING line; ended now, it would reach the program ahead of the GONE, as a ring.
  Move(State::Ringing);
  UpdateCallWatch();
  Say(Line(Progress::Ring, ShowAddress(caller)));
  OnceSaid([this] {
    cadence_->Start();
    no_answer_->ArmAfter(RingCadence::RingEnd(kRingsOffered) + kGiveUpAfterRing);
  });
}

void ExchangeTransport::TurnAwayRinging(std::string_view text, CallEnd why) {
  EndRecord(why);
  // The connection goes to the listener, to be watched there until it is closed.
  if (call_watch_ != 0) link_->RemoveWatch(call_watch_);
  call_watch_ = 0;
  sys::UniqueFd socket = call_->Release();
  if (listener_) listener_->TurnAway(std::move(socket), text);
  CallerGone();
}

void ExchangeTransport::CallerGone() {
  EndRecord(CallEnd::Gone);
  EndCall();
  Move(State::OnHook);
  Say(Line(Progress::Gone));
  // The ring stops once GONE has crossed, so that the program hears of it before it sees the
  // last pulse end; whatever has happened meanwhile, since a next caller's ring starts only
  // once its RING line, behind the GONE, has crossed.
  link_->AfterDelivery([this] { cadence_->Stop(); });
}

void ExchangeTransport::FrameHeard(const pc::Frame& frame) {
  const std::uint8_t byte = frame.data;
  switch (state_) {
    case State::DialTone:
      if (byte == kCr) {
        Dial();
      } else if (byte != kLf) {
        dial_ += static_cast<char>(byte);
        if (dial_.size() > kMaxDialString) {
          Move(State::Ended);
          Say(Line(Progress::NoCarrier, "the dial string is too long"));
        }
      }
      return;
    case State::Connected:
      // The call is up but the link does not carry it yet (the CONNECT line is still crossing,
      // or the line is not quiet yet): the byte goes straight to the call, whose socket takes
      // a few bytes at the start of a call for certain.
      if (call_) {
        call_->Write(&byte, 1);
        UpdateCallWatch();
      }
      return;
    case State::OnHook:
    case State::Ringing:
      if (byte == kCr) {
        HeardWord();
      } else if (byte != kLf && word_.size() <= kMaxWord) {
        word_ += static_cast<char>(byte);
      }
      return;
    case State::Dialling:
    case State::Listening:
    case State::Ended:
      return;  // nobody listens
  }
}

void ExchangeTransport::HeardWord() {
  if (word_ == rt::exchange::kLineBusyWord) {
    kept_busy_ = true;
    if (state_ == State::Ringing) TurnAwayRinging(settings_.busy_text, CallEnd::Busy);
  } else if (word_ == rt::exchange::kLineFreeWord) {
    kept_busy_ = false;
  }
  word_.clear();
}

void ExchangeTransport::Dial() {
  std::string why;
  const std::optional<DialTarget> target = ResolveDialString(dial_, settings_.phonebook, why);
  BeginRecord(false, target ? ShowDialTarget(*target) : dial_);
  dial_.clear();
  if (!target) {
    EndRecord(CallEnd::NoCarrier);
    Move(State::Ended);
    Say(Line(Progress::NoCarrier, why));
    return;
  }
  Move(State::Dialling);
  Say(Line(Progress::Dialing, ShowDialTarget(*target)));
  dialer_->Dial(*target, settings_.dial_timeout);
}

void ExchangeTransport::Dialled(DialResult result) {
  if (state_ != State::Dialling) return;
  if (result.outcome != DialOutcome::Connected) {
    EndRecord(EndOf(result.outcome));
    Move(State::Ended);
    Say(Line(Said(result.outcome), result.reason));
    return;
  }
  call_ = std::make_unique<ExchangeCall>(std::move(result.socket), result.address,
                                         ExchangeCall::Direction::Outgoing, settings_.telnet,
                                         buffers_.read_size);
  if (record_) record_->peer = ShowAddress(result.address);
  call_was_up_ = true;
  call_->Begin();
  ListenFirst();
}

void ExchangeTransport::ListenFirst() {
  call_was_up_ = true;
  if (call_->DecideOnWaiting()) {
    Connect();
    return;
  }
  Move(State::Listening);
  lone_iac_ = false;
  listening_->ArmAfter(kFirstBytesWait);
  UpdateCallWatch();
}

void ExchangeTransport::Connect() {
  listening_->Cancel();
  call_->DecideOnWaiting();
  Move(State::Connected);
  UpdateCallWatch();
  Say(Line(Progress::Connect, ShowAddress(call_->remote()) + " " + call_->mode_name()));
  OnceSaid([this] {
    SetCarrier(true);
    link_->Up(lines_);
  });
}

void ExchangeTransport::LineGone() {
  // The remote has hung up and everything it sent has been read; the link is down, with what
  // it read still on its way to the UART. The carrier falls behind the last of it.
  if (call_) {
    const std::vector<std::uint8_t> held = call_->TakeHeld();
    if (!held.empty()) link_->Send(held.data(), held.size());
  }
  EndRecord(CallEnd::HungUpByRemote);
  EndCall();
  Move(State::Ended);
  OnceSaid([this] { SetCarrier(false); });
}

ssize_t ExchangeTransport::Read(std::uint8_t* buffer, std::size_t size) {
  if (!call_) return 0;
  return call_->Read(buffer, size);
}

void ExchangeTransport::Decode(const std::uint8_t* bytes, std::size_t count,
                               std::vector<pc::Frame>& out) {
  if (!call_) return;
  call_->Decode(bytes, count, out);
  UpdateCallWatch();
}

ssize_t ExchangeTransport::Write(const std::uint8_t* bytes, std::size_t count) {
  if (!call_) {
    errno = EPIPE;
    return -1;
  }
  const ssize_t n = call_->Write(bytes, count);
  UpdateCallWatch();
  return n;
}

// The link watches the call's socket once it carries the line. This watch is for the rest: a
// caller hanging up while the call rings (the socket is not read then, so that what the caller
// says waits for the answer), the first bytes of an auto call before CONNECT (looked at, not
// read), and the call's own bytes waiting for room in the socket.
void ExchangeTransport::UpdateCallWatch() {
  if (!call_) return;
  short events = 0;
  if (state_ == State::Ringing) events |= POLLRDHUP;
  if (state_ == State::Listening && !lone_iac_) events |= POLLIN | POLLRDHUP;
  if (call_->wants_to_write()) events |= POLLOUT;
  if (call_watch_ == 0) {
    call_watch_ =
        link_->AddWatch(call_->fd(), events, [this](short revents) { CallReady(revents); });
  } else {
    link_->SetWatchEvents(call_watch_, events);
  }
}

void ExchangeTransport::CallReady(short revents) {
  if (state_ == State::Ringing && (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    CallerGone();
    return;
  }
  if (state_ == State::Listening && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    // A remote that has gone, or first bytes that tell, end the wait; an IAC alone stays
    // readable without telling, so the rest of the wait is the timer's.
    if (call_->DecideOnWaiting() || (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      Connect();
      return;
    }
    lone_iac_ = true;
  }
  if (call_ && (revents & POLLOUT) != 0) call_->Flush();
  UpdateCallWatch();
}

}  // namespace host
