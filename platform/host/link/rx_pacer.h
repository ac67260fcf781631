// Bytes from a host descriptor put onto a UART's line at the UART's own rate.
//
// A descriptor hands over whatever has arrived in one read, but a UART receives one frame per
// frame time. The pacer keeps the frames a link has read and lets them arrive one after
// another: each starts when the previous one ended (or now, if the line has been quiet), takes
// the frame time of the format the UART is programmed for at that moment, and is handed to the
// UART when its stop bit ends. So the driver sees the timing of a real line at 57600 baud,
// whatever the speed of a pty or a socket.
//
// Consecutive frames are chained from the time the previous one was due, not from the moment
// its timer actually ran, so that wake-up latency does not add up along a burst. When the
// program has been held up for longer than a frame (descheduled by a busy system), the frames
// whose time has passed catch up with the chain at the shortest spacing a UART without a FIFO
// takes safely: no frame ends sooner than half a frame time after the one before it actually
// arrived, since two frames handed over at one boundary would overrun the UART before its
// interrupt could be served. So a stall of the host costs the line nothing in the end.
//
// A link has no wire that could drop a character: what it has read is safe until the pacer
// hands it over. So a frame whose time has come while the UART still holds the byte before it
// unread waits until software has taken that byte (the UART tells its line end), and then
// arrives at once. A busy host that holds the program up for a while thus delays bytes but
// never makes the UART overrun and lose one. A driver that keeps up never sees the wait.
//
// Only the last frame read so far ends something the peer waits for; the frames before it are
// served as late as the clock allows (Timer::set_slack), so long as that last one is on time:
// the host may sleep through a burst's frames and the machine serves them each at its own time,
// behind the host's clock (see clock.h).
//
// Where the driver is what was slow (the byte before still unread), the chain starts again
// from the frame that waited: the line's time was not lost to the host, and the bytes behind
// follow at the line's own rate.
//
// While the UART holds the peer off (RTS or DTR low) no new frame starts; the one already on
// the wire finishes, as a real sender finishes its current character. The frames that wait
// meanwhile are still input on its way, which the clock is told (Clock::CountHeldInput). The owner
// stops reading its descriptor while the peer is held off, so that everything the peer sends beyond
// what the pacer holds stays in the kernel and back-pressure reaches the peer. Otherwise it reads
// more whenever the queue has fallen to the refill level (set_refill), early enough that the next
// read is in before the queue runs dry and the line never idles between two reads.
//
// The owner may also ask to be told when everything queued so far has arrived (AfterQueued):
// what follows the last of those frames (a carrier that falls after a remote's last byte) then
// comes after it on the line, and never while it is still queued. And it may drop everything on
// its way (Discard): a line that is cut off delivers nothing more of what it carried.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart16450.h"

namespace host {

class RxPacer {
 public:
  // `wants_more` runs (on the machine, at a boundary) after a frame has arrived when no more than
  // the refill level is left, on the wire included: by default 0, when the last has arrived.
  RxPacer(pc::Clock& clock, pc::Uart16450& uart, std::function<void()> wants_more);
  ~RxPacer();
  RxPacer(const RxPacer&) = delete;
  RxPacer& operator=(const RxPacer&) = delete;

  // Queues a frame; its format is replaced by the UART's when it starts.
  void Push(const pc::Frame& frame) { Push(frame, pc::kNever); }
  // The same for a frame taken at a look for more that was due at `since` (RxPacer's owner
  // reads a streaming line when it runs dry): a line that ran dry no earlier than that goes on
  // from where its last frame ended, however late the look was served.
  void Push(const pc::Frame& frame, pc::Nanos since);
  // While held, no new frame starts.
  void SetHeld(bool held);
  void set_refill(std::size_t frames) { refill_ = frames; }
  // At or below the refill level: room for the owner's next read.
  bool wants_more() const { return queued() <= refill_; }
  bool held() const { return held_; }
  // The UART's format changed: the frames behind the one on the wire take its frame time.
  void FormatChanged();
  // The UART's receive buffer was read: a frame waiting for it may arrive now.
  void ReceiverEmptied();
  // The line streams: over the last kStreamWindow it carried frames for kStreamShare of the
  // time or more, as a peer sending at the line's rate does (here or on a slower line beyond a
  // relay), where one that says something and waits for the answer keeps it busy for a small
  // part of the time (see set_streams).
  bool Streaming() const { return streaming_ && clock_.Now() - window_start_ < 2 * kStreamWindow; }
  // When the line runs dry of what is queued, on the chain.
  pc::Nanos DryAt() const;
  // A program relays what arrives here (the UART's transmitter follows its input): once the line
  // streams, the frames queued are served as late as the host sleeps on in a stream
  // (kStreamSlack), and its last frame so far, not the end of anything a peer waits for either,
  // as late as it sleeps on in a burst (kStreamEndSlack): if the stream has ended there, the
  // peer beyond gets its end no later than after a burst.
  void set_streams(bool on) { streams_ = on; }
  bool streams() const { return streams_; }
  static constexpr pc::Nanos kStreamWindow = pc::Milliseconds(10);
  static constexpr int kStreamSharePercent = 40;
  static constexpr pc::Nanos kStreamSlack = pc::Clock::kStreamSleepPast;
  static constexpr pc::Nanos kStreamEndSlack = pc::Clock::kRelaySleepPast;
  // Nothing queued and nothing on the wire.
  bool idle() const { return queue_.empty() && !on_wire(); }
  std::size_t queued() const { return queue_.size() + (on_wire() ? 1 : 0); }
  // Runs `action` once, on the machine at a boundary, when every frame queued so far has
  // arrived: right after the last of them, or at the next boundary if none is queued.
  void AfterQueued(std::function<void()> action);
  // Drops every frame queued and the one on the wire, as a line that is cut off: none of them
  // arrives. What waited for them (AfterQueued) runs now, as after their arrival. At a boundary.
  void Discard();

 private:
  void StartNext(pc::Nanos start);
  // How punctual the frame on the wire must be, and how late it may be, with what is queued.
  void UpdateUrgency();
  void FrameEnded();
  // Tells the clock whether frames wait here that the UART holds off (Clock::CountHeldInput).
  void CountHeld();
  // Runs the AfterQueued() actions whose frames have all arrived, in the order they were given.
  void RunArrived();
  // A frame is on the wire exactly while the timer that ends it is armed.
  // A frame is on its way: on the wire, or ended and waiting for the receive buffer.
  bool on_wire() const { return timer_.Armed() || waiting_for_receiver_; }

  pc::Clock& clock_;
  pc::Uart16450& uart_;
  std::function<void()> wants_more_;
  std::size_t refill_ = 0;
  pc::Timer timer_;
  bool waiting_for_receiver_ = false;  // current_ has ended but the UART holds an unread byte
  std::deque<pc::Frame> queue_;
  bool held_ = false;
  bool counted_held_ = false;  // the clock counts this pacer as holding input back
  pc::Frame current_;          // the frame on the wire
  // When the frame on the wire is due to end on the chain: its timer may be armed later, to keep
  // it half a frame from the one before, or again, when it waited for the receive buffer.
  pc::Nanos due_ = 0;
  // When the line became free: the end of the last frame, on the chain.
  pc::Nanos free_at_ = 0;
  // The window over which Streaming() is judged: when it began and the frame time in it.
  pc::Nanos window_start_ = 0;
  pc::Nanos window_busy_ = 0;
  bool streaming_ = false;  // the last window was busy enough
  bool streams_ = false;    // see set_streams()

  // Frames queued and arrived since the pacer was made: their difference is queued().
  std::uint64_t pushed_ = 0;
  std::uint64_t arrived_ = 0;
  struct AfterArrival {
    std::uint64_t frames;  // runs once arrived_ has reached this
    std::function<void()> action;
  };
  std::deque<AfterArrival> after_;
  pc::Timer after_timer_;  // runs an action given with nothing queued, at the next boundary
};

}  // namespace host
