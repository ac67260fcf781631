// The modem itself: the state of the line and the call, and the loop that serves the computer,
// the line, the keyboard and the clock in turn.
//
// The modem is in one of four modes, each in a file of its own in modes/, beside the online
// mode's escape detector. In command mode (command_mode.cpp) it reads command lines from the
// computer and answers them; on-hook it also listens to the line for rings. Originating
// (call_setup.cpp), it has gone off-hook, sends the digits (pausing at commas) and waits for
// the exchange's word or the carrier, any byte from the computer aborting the call. Answering
// (call_setup.cpp too), it has gone off-hook on a ringing line and waits for the carrier.
// Online (online_mode.cpp), it moves the call's bytes between the two ports, watching the
// computer's bytes for the escape. A call can be up in command mode too, after the escape: its
// bytes then wait in the line port's ring, and the flow control holds the remote.
//
// A computer that hangs up with DTR (&D2, &D3) has its last words heard, as a serial port's
// close lets its output drain before DTR falls: online, the bytes it sent before DTR fell go to
// the line, and the modem goes on-hook once they have left the line port's transmitter. What was
// on its way to the computer is dropped at once, and a result is sent only to a computer still
// there to read it, so that nothing of the call waits for the next program on the line.
//
// Nothing waits on one thing alone. Each turn (Turn, modem.cpp) serves the events the driver's
// callbacks counted and takes the step of the mode; then, until the mode or the call has work or
// the earliest of their deadlines passes (rt::TimeReached), the loop (modem_loop.h) idles in the
// runtime's key test. Each mode is one entry of a table: its step, whether it has work and its
// deadline. Every byte sent is sent where there is room for it, so a full ring stops the
// reading of the other port instead of the program.
//
// A modem is a value on its pair of ports: a second one on another pair has state of its own,
// its own saved profile and its name on the console it shares (ModemPlace); one loop serves
// them all (modem_loop.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/hayes/call.h"
#include "programs/hayes/command_interpreter.h"
#include "programs/hayes/command_line_editor.h"
#include "programs/hayes/configuration.h"
#include "programs/hayes/console_events.h"
#include "programs/hayes/exchange_progress.h"
#include "programs/hayes/modes/escape_detector.h"
#include "programs/hayes/port_pair.h"
#include "programs/hayes/ports.h"
#include "programs/hayes/result_codes.h"

namespace hayes {

// Where a modem stands among the others of the PC: the console it shares with them (null: one
// of its own) and the name its lines there begin with, and which of the runtime's saved
// profiles is its (rt::LoadProfile).
struct ModemPlace {
  ConsoleScreen* screen = nullptr;
  std::string name;  // empty: none, the PC's only modem
  std::uint8_t profile = 0;
};

class Modem {
 public:
  // Long enough for what is still queued to leave the ports before they are closed.
  static constexpr std::uint16_t kClosingWaitMs = 3000;

  // A modem between the computer on `ports.computer`, which runs at `speed` bit/s, and the
  // telephone line on `ports.line`.
  Modem(PortPair ports, std::int32_t speed, ModemPlace place = {});

  // Loads the profile and opens both ports; on failure says which port and ends the program
  // with code 1.
  void Start();
  // One turn of the loop (modem_loop.h): the events the driver's callbacks counted, then the
  // step of the mode.
  void Turn();
  // Something has come that a turn would act on.
  bool WorkReady() const;
  // The earliest time a turn would act on, if any. Asked every time round, before the key test
  // (rt::TimeReached).
  std::optional<std::uint32_t> NextDeadline() const;
  // A key was pressed: the call or the dial ends (NO CARRIER), the line goes on-hook.
  void HangUpForKey();
  // After kClosingWaitMs: both ports closed, and the console told.
  void ClosePorts();

 private:
  enum class Mode : std::uint8_t { Command, Originating, Answering, Online };

  // What the loop asks of the mode it is in.
  struct ModeEntry {
    void (Modem::*step)();
    // Something has come that the step would act on.
    bool (Modem::*has_work)() const;
    // The earliest time the step would act on, into `deadline`.
    void (Modem::*deadline)(std::optional<std::uint32_t>& deadline) const;
  };
  static const ModeEntry& EntryOf(Mode mode);

  // The loop (modem.cpp).
  void ServeEvents();
  void ServeLosses();
  struct LossNotice;
  void NoticeLoss(LossNotice& notice, std::uint32_t newly, std::uint64_t count,
                  std::string_view whom);

  // Command mode (modes/command_mode.cpp).
  void CommandStep();
  bool CommandHasWork() const;
  void CommandDeadline(std::optional<std::uint32_t>& deadline) const;
  void TakeCommandByte(std::uint8_t raw);
  void RunLine(const std::string& line);
  void ListenOnHook();
  CommandContext Context() const;

  // Call set-up, originating and answering (modes/call_setup.cpp).
  void StartDial(std::string text);
  void SendNextPiece();
  void StartAnswer();
  void SetUpStep();
  bool SetUpHasWork() const;
  void OriginateDeadline(std::optional<std::uint32_t>& deadline) const;
  void AnswerDeadline(std::optional<std::uint32_t>& deadline) const;
  // Reads what the exchange says while the modem waits for the carrier, acting on its word;
  // true once the carrier is up and the line before it read whole, false when nothing more is
  // there to read yet or the call has failed.
  bool ReadProgressUntilCarrier();
  // Reads the computer's bytes while the call is set up: the LF after the command's CR is passed
  // over; true at the first other byte, which aborts the call.
  bool ReadAbortingByte();
  void Connected();
  void EndDial(Result result, std::string_view why);

  // Online (modes/online_mode.cpp).
  void GoOnline();
  void ToCommandMode(std::string_view why);
  void OnlineStep();
  bool OnlineHasWork() const;
  void OnlineDeadline(std::optional<std::uint32_t>& deadline) const;
  void Pump();
  // The computer's last bytes on their way to the line after it hung up online; then on-hook.
  void HangUpStep();

  // The call, whatever the mode (modem.cpp).
  void WatchCarrier();
  // The remote has hung up, S10 has passed and every byte it sent is on its way to the computer
  // (online; in command mode they wait in the line port's ring and go with the call).
  bool CarrierLossOver() const;
  // Ends the call when the carrier has been lost for S10 or nothing has crossed for S30; true
  // when it did.
  bool HangUpIfCallOver();
  void EndCall(EndedBy by, std::optional<Result> result);

  // The line's events (modem.cpp).
  void OnRing();
  // Callers are to get a busy line: ATH1, or the computer's DTR down under &D2 and &D3, while
  // the line is on-hook and idle.
  bool LineBusyWanted() const;
  // The computer's RI on, or off; see ring_indicator_until_.
  void IndicateRing(bool on);
  void OnDtrDrop();
  // The end of a call or dial the computer's DTR hung up, and the reset of &D3.
  void EndForDtr(bool calling);

  // Output to the computer and the console (modem.cpp).
  void Respond(Result result);
  void SendText(const std::string& text);
  void SendToComputer(std::string_view bytes, bool with_parity);
  void UpdateComputerDcd() const;
  void ApplyFlow(FlowMode before);
  void DiscardLineInput();

  std::uint16_t computer_port() const { return ports_.computer(); }
  std::uint16_t line_port() const { return ports_.line(); }

  ModemPorts ports_;
  std::int32_t speed_;
  std::uint8_t profile_;
  ConsoleEvents console_;
  Configuration config_;
  CommandLineEditor editor_;
  CommandInterpreter interpreter_;
  ProgressReader progress_;
  EscapeDetector escape_;
  Mode mode_ = Mode::Command;
  std::string last_line_;  // for A/
  std::string last_dial_;  // for DL

  // The ports' events served so far (port_events.h counts them).
  std::uint32_t rings_served_ = 0;
  std::uint32_t dtr_drops_served_ = 0;
  std::uint32_t lost_from_computer_served_ = 0;
  std::uint32_t lost_from_line_served_ = 0;

  // Ringing. A ring count with no ring for this long belongs to a call that has stopped ringing.
  static constexpr std::uint32_t kRingForgetMs = 8000;
  bool ringing_ = false;
  std::uint32_t last_ring_ms_ = 0;
  // The computer's RI is on with a RING until then (the UART tells the program only a ring's
  // end, so the indicator is a pulse of the modem's own), for kRingIndicatorMs: a BBS that looks
  // at RI now and then sees it, and it is off well before the next ring of a cadence (2 s on,
  // 4 s off).
  static constexpr std::uint32_t kRingIndicatorMs = 1000;
  std::optional<std::uint32_t> ring_indicator_until_;
  std::string caller_;
  // The exchange has said GONE since its last RING: the end of a ring that was up when the
  // caller left is no ring.
  bool caller_gone_ = false;
  bool kept_busy_ = false;  // ATH1

  // Call set-up: the digits of a dial, and how long the modem waits for the carrier.
  struct SetUp {
    std::vector<std::string> pieces;
    std::size_t next_piece = 0;
    bool stay_in_command = false;
    std::uint32_t pause_until = 0;
    std::uint32_t carrier_deadline = 0;
  };
  SetUp set_up_;
  // The line just ended with S3: an S4 right after it belongs to it.
  bool line_feed_may_follow_ = false;

  // The call.
  bool call_up_ = false;
  // The call being made, answered or held; a dial or an answer starts a new one.
  Call call_;
  // The last call that was connected, as it ended: what I4 tells of between calls.
  Call last_call_;
  bool carrier_lost_ = false;
  std::uint32_t carrier_lost_ms_ = 0;
  std::uint32_t last_activity_ms_ = 0;

  // The computer hung up online: its last bytes are on their way to the line (HangUpStep).
  struct HangUp {
    bool active = false;
    std::uint16_t last_bytes = 0;    // of the computer's, still in its port's receive ring
    std::uint16_t line_waiting = 0;  // the line port's transmit ring at the last look
    std::uint32_t moved_ms = 0;      // when the last of them last moved on
    bool line_sent = false;          // all of them are in the line's shift register or gone
    std::uint32_t line_sent_ms = 0;
  };
  HangUp hang_up_;
  // What the console says of the bytes the call loses from one side: one line with their count,
  // due a while after the first.
  struct LossNotice {
    std::optional<std::uint32_t> due_ms;  // set by the first loss
    bool shown = false;
  };
  LossNotice computer_loss_;
  LossNotice remote_loss_;
};

}  // namespace hayes
