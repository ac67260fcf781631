#include "support/driver_soak.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/hardware.h"
#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"
#include "serial/driver.h"
#include "serial/driver_internal.h"
#include "support/scripted_peer.h"

namespace support {

namespace {

// Every byte on every line is known in advance: byte i of a stream is a hash of the stream's
// number and i, so both ends check what they get against what was sent without keeping it. The
// main line works as an application would, in bursts: it tops up the peers' queues, reads what
// each port has (up to a random amount), hands each port a random number of bytes to send, and
// then pauses for a random while, sometimes long enough for a receive ring to pass its mark.
//
// Losses are accounted for exactly. ErrorProc, called inside the interrupt service just after
// the byte was taken from the UART, works out which byte of the peer's stream it was: the peer
// has then finished precisely that frame and started the next. The reading side skips exactly
// those indices, so any byte lost without a report, or reported but not lost, shows up as a
// mismatch or as a count that does not add up.

// A small, fast generator with its whole state in view.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Between(int lo, int hi) {  // lo..hi inclusive
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

// Byte `i` of stream `stream`.
std::uint8_t StreamByte(std::uint64_t random_start, std::uint64_t stream, std::uint64_t i) {
  SplitMix64 g{random_start ^ (stream << 48) ^ (i * 0x2545F4914F6CDD1Dull)};
  return static_cast<std::uint8_t>(g.Next());
}

// The bytes of one stream from the next that its far end checks to the last that its sender
// made, each at its index in the stream. A byte that is lost stays until the check passes it.
class StreamWindow {
 public:
  // Makes room for the bytes before `end`, keeping those from `checked` to `written`: a sender
  // about to run further ahead than the window holds grows it first.
  void Reserve(std::uint64_t checked, std::uint64_t written, std::uint64_t end) {
    if (end - checked <= bytes_.size()) return;
    std::size_t size = bytes_.empty() ? kFirstSize : bytes_.size();
    while (size < end - checked) size *= 2;
    std::vector<std::uint8_t> grown(size);
    for (std::uint64_t i = checked; i < written; ++i) grown[i & (size - 1)] = At(i);
    bytes_ = std::move(grown);
    mask_ = size - 1;
  }
  void Put(std::uint64_t i, std::uint8_t b) { bytes_[i & mask_] = b; }
  std::uint8_t At(std::uint64_t i) const { return bytes_[i & mask_]; }

 private:
  static constexpr std::size_t kFirstSize = 16384;
  std::vector<std::uint8_t> bytes_;  // a power of two long: byte i at i & mask_
  std::size_t mask_ = 0;
};

class Soak {
 public:
  explicit Soak(const SoakOptions& options) : options_(options), rng_{options.random_start} {}

  SoakResult Run() {
    pc::Machine machine;
    rt::Runtime runtime(machine);
    machine_ = &machine;
    serial::InitDriver();
    for (std::size_t n = 0; n < 4; ++n) {
      peers_[n] = std::make_unique<support::ScriptedPeer>(machine, static_cast<int>(n) + 1);
      support::ScriptedPeer& peer = *peers_[n];
      peer.set_format(pc::FrameFormat{115200.0, 8, pc::Parity::None, 1});
      peer.honour_rts(options_.flow_control);
      serial::PortRecord& p = serial::PortTable[static_cast<std::uint16_t>(n + 1)];
      p.RtsFlow = options_.flow_control;
      p.ErrorProc = &Soak::OnError;
    }
    current_ = this;
    for (std::uint16_t port = 1; port <= 4; ++port) {
      if (!serial::OpenPort(port, 115200, 8, 1, 'N')) return result_;
    }
    // Count the interrupts that reach the driver: a thin entry in front of each slot's own.
    machine.cpu().set_vector(0x0C, &Soak::CountedSlot1);
    machine.cpu().set_vector(0x0B, &Soak::CountedSlot2);

    const pc::Nanos end = machine.clock().Now() + options_.duration;
    while (machine.clock().Now() < end) Burst(true);
    // Stop feeding the peers, let every line fall quiet, and take what is left.
    const pc::Nanos quiet = machine.clock().Now() + pc::Seconds(2);
    while (machine.clock().Now() < quiet) Burst(false);
    for (std::size_t n = 0; n < 4; ++n) {
      TakeAll(n);
      TakeReceived(n);
    }

    result_.virtual_time = machine.clock().Now();
    for (std::size_t n = 0; n < 4; ++n) {
      result_.ports[n].peer_sent = fed_[n] - peers_[n]->queued();
      result_.ports[n].throttled_bursts = throttled_bursts_[n];
    }
    serial::DriverExit();
    current_ = nullptr;
    for (auto& peer : peers_) peer.reset();
    machine_ = nullptr;
    return result_;
  }

 private:
  static constexpr std::size_t kPeerQueue = 4096;
  // Byte i of a stream as its sender makes it, kept for the check at the far end, which reads
  // it back with Carried() instead of making it again.
  std::uint8_t Sent(std::uint64_t stream, std::uint64_t i) {
    const std::uint8_t b = StreamByte(options_.random_start, stream, i);
    windows_[stream].Put(i, b);
    return b;
  }
  std::uint8_t Carried(std::uint64_t stream, std::uint64_t i) const {
    return windows_[stream].At(i);
  }

  std::uint64_t RxStream(std::size_t n) const { return static_cast<std::uint64_t>(n); }
  std::uint64_t TxStream(std::size_t n) const { return static_cast<std::uint64_t>(n) + 4; }

  void Burst(bool feed) {
    for (std::size_t n = 0; n < 4; ++n) {
      const std::uint16_t port = static_cast<std::uint16_t>(n + 1);
      support::ScriptedPeer& peer = *peers_[n];
      if (feed && peer.queued() < kPeerQueue) {
        // One buffer for every top-up, sized at once and filled in place.
        more_.resize(2 * kPeerQueue - peer.queued());
        windows_[RxStream(n)].Reserve(next_read_[n], fed_[n], fed_[n] + more_.size());
        for (char& c : more_) {
          c = static_cast<char>(Sent(RxStream(n), fed_[n]++));
        }
        peer.Send(more_);
      }
      // Sampled before reading, which may release it.
      if (!serial::PortTable[port].RxFlowing) ++throttled_bursts_[n];
      Read(n, rng_.Between(1, options_.read_max));
      if (feed) {
        const serial::PortRecord& p = serial::PortTable[port];
        const int room = p.TxSize - 1 - serial::RingLevel(p.TxHead, p.TxTail, p.TxSize);
        // Sometimes a little more than there is room for, so that SendChar waits for the line.
        const int count = rng_.Between(0, room + 16);
        const std::uint64_t queued = result_.ports[n].queued;
        windows_[TxStream(n)].Reserve(result_.ports[n].peer_received, queued,
                                      queued + static_cast<std::uint64_t>(count));
        for (int i = 0; i < count; ++i) {
          const std::uint8_t b = Sent(TxStream(n), result_.ports[n].queued);
          if (serial::SendChar(port, b)) {
            ++result_.ports[n].queued;
          } else {
            ++result_.ports[n].send_failures;
            break;
          }
        }
      }
      TakeReceived(n);
    }
    const bool long_pause = rng_.Between(1, 100) <= options_.long_pause_percent;
    const int ms = long_pause ? rng_.Between(options_.pause_max_ms, options_.long_pause_max_ms)
                              : rng_.Between(options_.pause_min_ms, options_.pause_max_ms);
    rt::DelayMs(static_cast<std::uint16_t>(ms));
  }

  void Read(std::size_t n, int limit) {
    const std::uint16_t port = static_cast<std::uint16_t>(n + 1);
    std::uint8_t b = 0;
    for (int i = 0; i < limit && serial::ReadChar(port, b); ++i) Check(n, b);
  }

  void TakeAll(std::size_t n) { Read(n, 1 << 30); }

  // The next byte read on port n+1 must be the next byte of its peer's stream that was not
  // reported lost.
  void Check(std::size_t n, std::uint8_t b) {
    std::deque<std::uint64_t>& lost = lost_[n];
    while (!lost.empty() && lost.front() == next_read_[n]) {
      lost.pop_front();
      ++next_read_[n];
    }
    if (b != Carried(RxStream(n), next_read_[n])) {
      ++result_.ports[n].read_mismatches;
    }
    ++next_read_[n];
    ++result_.ports[n].read;
  }

  // What peer n+1 has received since the last time, checked from its record in one pass: a
  // call for each frame as it ends would cost more than the check.
  void TakeReceived(std::size_t n) {
    for (const support::ScriptedPeer::Received& r : peers_[n]->received()) PeerGot(n, r.data);
    peers_[n]->clear_received();
  }

  void PeerGot(std::size_t n, std::uint8_t b) {
    SoakPortResult& r = result_.ports[n];
    if (b != Carried(TxStream(n), r.peer_received)) ++r.peer_mismatches;
    ++r.peer_received;
  }

  static void OnError(std::uint16_t port) {
    Soak& s = *current_;
    const std::size_t n = static_cast<std::size_t>(port) - 1;
    if (serial::PortTable[port].LineStatus == serial::LineStatusRxOverflow) {
      // The frame just finished is the one the service dropped; the peer has begun the next.
      const std::uint64_t finished = s.fed_[n] - s.peers_[n]->queued();
      s.lost_[n].push_back(finished - 1);
      ++s.result_.ports[n].lost_reported;
    } else {
      ++s.result_.ports[n].other_errors;
    }
  }

  static void CountedSlot1() {
    ++current_->result_.interrupts;
    serial::SlotHandler1();
  }
  static void CountedSlot2() {
    ++current_->result_.interrupts;
    serial::SlotHandler2();
  }

  static inline constinit Soak* current_ = nullptr;

  SoakOptions options_;
  SplitMix64 rng_;
  pc::Machine* machine_ = nullptr;
  std::array<std::unique_ptr<support::ScriptedPeer>, 4> peers_;
  std::array<std::uint64_t, 4> fed_{};        // bytes handed to each peer so far
  std::array<std::uint64_t, 4> next_read_{};  // stream index of the next byte to read
  std::array<std::deque<std::uint64_t>, 4> lost_;
  std::array<std::uint64_t, 4> throttled_bursts_{};
  std::string more_;                     // the bytes of a peer's top-up
  std::array<StreamWindow, 8> windows_;  // see Sent(); RxStream(n) and TxStream(n) index it
  SoakResult result_;
};

}  // namespace

SoakResult RunSoak(const SoakOptions& options) { return Soak(options).Run(); }

}  // namespace support
