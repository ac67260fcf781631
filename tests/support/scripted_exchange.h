// The scripted exchange: a model of the telephone line's far end as the modem program sees it
// on COM2, for tests in virtual time. It keeps to the words and the line rules of the exchange
// link's side of the contract (progress lines ended by CR, in the words of
// platform/runtime/exchange_words.h, DCD for the carrier, RI pulses in the ring cadence, DTR as
// the hook), with the network replaced by a script: what each dial string
// gives, when a call comes in, what the remote sends and when it hangs up.
//
// It drives a scripted peer at COM2: 115200 8N1, DSR and CTS up, and it honours RTS, so that
// while the program holds it off it starts no frame, as the exchange stops reading its socket.
// It reacts to DTR as the exchange does: off-hook with no call ringing gives dial tone (the
// digits collected up to CR, LF passed over), off-hook while ringing answers, on-hook ends
// whatever there is at once. On-hook it takes the program's words as the exchange does: BUSY
// and CR turns every caller away without a ring (a ringing one too, with GONE), until FREE and
// CR or the hook moves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/machine.h"
#include "support/scripted_peer.h"

namespace support {

class ScriptedExchange {
 public:
  enum class State : std::uint8_t {
    OnHook,     // idle, or ringing (see ringing())
    DialTone,   // off-hook, collecting digits
    Calling,    // the digits are in; the outcome is on its way
    Connected,  // DCD up
    Failed,     // an outcome has been said; waits for on-hook
    Answering,  // off-hook on a ringing call; CONNECT on its way
  };

  struct Outcome {
    enum class Kind : std::uint8_t { Connect, Busy, NoAnswer, NoDialtone, NoCarrier, Silent };
    Kind kind = Kind::Connect;
    std::string address = "192.0.2.7:23";
    std::string mode = "raw";
    std::string detail;                      // after the words of a failure
    pc::Nanos delay = pc::Milliseconds(20);  // from the CR to the outcome
    bool say_dialing = true;                 // DIALING <what> first
  };

  // Drives `line`, the peer at COM2 of `machine`.
  ScriptedExchange(pc::Machine& machine, ScriptedPeer& line);

  // What dialling `digits` (as the program sends them) gives; others give the default.
  void Script(const std::string& digits, const Outcome& outcome) { script_[digits] = outcome; }
  void set_default(const Outcome& outcome) { default_ = outcome; }

  // An incoming call from `caller` at `when`, ringing until it is answered, given up or the
  // line goes off-hook.
  void RingAt(pc::Nanos when, const std::string& caller = "198.51.100.9:40000");
  // The caller hangs up before the answer: GONE.
  void GiveUpAt(pc::Nanos when);
  // The ringing stops now without GONE, as a line that loses a caller without a word.
  void GiveUpSilently();
  // The caller hangs up at `when` as the exchange tells it: GONE, and the ring that is up, if
  // one is, ends once that has crossed.
  void HangUpWhileRingingAt(pc::Nanos when);
  // The next caller answered has hung up just before: the exchange has said GONE, and the
  // answer finds dial tone.
  void LeaveAtTheAnswer() { leave_at_answer_ = true; }
  // The remote sends `bytes` at `when`, if a call is up then.
  void RemoteSendAt(pc::Nanos when, const std::string& bytes);
  // The remote hangs up at `when`: DCD falls once what it sent has crossed.
  void RemoteHangUpAt(pc::Nanos when);
  // Runs `action` when the next call is connected (DCD has risen).
  void OnConnected(std::function<void()> action) { on_connected_ = std::move(action); }
  // Runs `action` when the remote's carrier next falls (what it sent has all crossed).
  void OnCarrierDropped(std::function<void()> action) { on_carrier_dropped_ = std::move(action); }

  State state() const { return state_; }
  bool ringing() const { return ringing_; }
  // Every dial string completed with CR, in order.
  const std::vector<std::string>& dialled() const { return dialled_; }
  // The digits collected so far in dial tone, without a CR yet.
  const std::string& collecting() const { return digits_; }
  // The call's bytes from the program, over all calls.
  const std::string& from_program() const { return from_program_; }
  // When DTR rose and fell, in order (the hook's history).
  const std::vector<pc::Nanos>& off_hook_times() const { return off_hook_times_; }
  const std::vector<pc::Nanos>& on_hook_times() const { return on_hook_times_; }
  // When DCD rose for the last call.
  pc::Nanos connected_at() const { return connected_at_; }
  // When DCD fell for the last remote that hung up.
  pc::Nanos carrier_dropped_at() const { return carrier_dropped_at_; }
  // RTS fell at some moment: the program held the exchange off.
  bool rts_dropped() const { return rts_dropped_; }
  // The program keeps the line busy (BUSY said on-hook), and the callers turned away so.
  bool kept_busy() const { return kept_busy_; }
  int turned_away() const { return turned_away_; }
  // Every word the program has said on-hook, in order.
  const std::vector<std::string>& words() const { return words_; }

 private:
  void OnOutputs(const ScriptedPeer::OutputsChange& change);
  void OnByte(std::uint8_t byte);
  void Dialled();
  void Say(const std::string& line);
  // Runs `action` once every frame queued has crossed the line, if call `call` is still the
  // line's then.
  void WhenSent(std::uint64_t call, std::function<void()> action);
  // Raises DCD once every frame queued has crossed the line.
  void RaiseCarrierWhenSent(std::uint64_t call);
  void DropCarrierWhenSent(std::uint64_t call);
  // The ring cadence of incoming call `ring`, from the RING line on.
  void RingPulses(std::uint64_t ring);
  void Connect(const std::string& address, const std::string& mode);

  ScriptedPeer& line_;
  pc::Clock& clock_;
  State state_ = State::OnHook;
  std::map<std::string, Outcome> script_;
  Outcome default_;
  std::string digits_;
  std::vector<std::string> dialled_;
  std::string from_program_;
  std::vector<pc::Nanos> off_hook_times_;
  std::vector<pc::Nanos> on_hook_times_;
  pc::Nanos connected_at_ = 0;
  pc::Nanos carrier_dropped_at_ = 0;
  bool rts_dropped_ = false;
  // Each call, and each incoming call, has a number: an action scheduled for one that has
  // ended finds a newer number and does nothing.
  std::uint64_t call_ = 0;
  std::uint64_t ring_ = 0;
  bool ringing_ = false;
  std::string caller_;
  bool kept_busy_ = false;
  bool leave_at_answer_ = false;
  int turned_away_ = 0;
  std::string word_;
  std::vector<std::string> words_;
  std::function<void()> on_connected_;
  std::function<void()> on_carrier_dropped_;
};

}  // namespace support
