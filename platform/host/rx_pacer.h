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
// its timer actually ran, so that wake-up latency does not add up along a burst. Only when the
// program has been held up for longer than that (descheduled by a busy system) does the chain
// give way: no frame ends sooner than half a frame time after the one before it actually
// arrived, since two frames handed over at one boundary would overrun the UART before its
// interrupt could be served, and a real line never delivers them closer than a frame time.
//
// A link has no wire that could drop a character: what it has read is safe until the pacer
// hands it over. So a frame whose time has come while the UART still holds the byte before it
// unread waits until software has taken that byte (the UART tells its line end), and then
// arrives at once. A busy host that holds the program up for a while thus delays bytes but
// never makes the UART overrun and lose one. A driver that keeps up never sees the wait.
//
// While the UART holds the peer off (RTS or DTR low) no new frame starts; the one already on
// the wire finishes, as a real sender finishes its current character. The owner stops reading
// its descriptor until the pacer is idle again (drained), so that everything the peer sends
// beyond what is on the wire stays in the kernel and back-pressure reaches the peer.
#pragma once

#include <deque>
#include <functional>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart16450.h"

namespace host {

class RxPacer {
 public:
  // `drained` runs (on the machine, at a boundary) when the last queued frame has arrived.
  RxPacer(pc::Clock& clock, pc::Uart16450& uart, std::function<void()> drained);
  RxPacer(const RxPacer&) = delete;
  RxPacer& operator=(const RxPacer&) = delete;

  // Queues a frame; its format is replaced by the UART's when it starts.
  void Push(const pc::Frame& frame);
  // While held, no new frame starts.
  void SetHeld(bool held);
  bool held() const { return held_; }
  // The UART's receive buffer was read: a frame waiting for it may arrive now.
  void ReceiverEmptied();
  // Nothing queued and nothing on the wire.
  bool idle() const { return queue_.empty() && !on_wire(); }
  std::size_t queued() const { return queue_.size() + (on_wire() ? 1 : 0); }

 private:
  void StartNext(pc::Nanos start);
  void FrameEnded();
  // A frame is on the wire exactly while the timer that ends it is armed.
  // A frame is on its way: on the wire, or ended and waiting for the receive buffer.
  bool on_wire() const { return timer_.Armed() || waiting_for_receiver_; }

  pc::Clock& clock_;
  pc::Uart16450& uart_;
  std::function<void()> drained_;
  pc::Timer timer_;
  bool waiting_for_receiver_ = false;  // current_ has ended but the UART holds an unread byte
  std::deque<pc::Frame> queue_;
  bool held_ = false;
  pc::Frame current_;  // the frame on the wire
  // When the line became free: the end of the last frame (chained from its due time).
  pc::Nanos free_at_ = 0;
};

}  // namespace host
