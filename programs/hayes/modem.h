// The modem itself: the state of the line and the call, and the loop that serves the computer,
// the line, the keyboard and the clock in turn.
//
// The modem is in one of four modes. In command mode it reads command lines from the computer
// and answers them; on-hook it also listens to the line for rings. Dialling, it has gone
// off-hook, sends the digits (pausing at commas) and waits for the exchange's word or the
// carrier, any byte from the computer aborting the call. Answering, it has gone off-hook on a
// ringing line and waits for the carrier. Online, it moves the call's bytes between the two
// ports, watching the computer's bytes for the escape. A call can be up in command mode too,
// after the escape: its bytes then wait in COM2's ring, and the flow control holds the remote.
//
// A computer that hangs up with DTR (&D2, &D3) has its last words heard, as a serial port's
// close lets its output drain before DTR falls: online, the bytes it sent before DTR fell go to
// the line, and the modem goes on-hook once they have left COM2's transmitter. What was on its
// way to the computer is dropped at once, and a result is sent only to a computer still there to
// read it, so that nothing of the call waits for the next program on the line.
//
// Nothing waits on one thing alone. Each turn of the loop looks at the key, the modem status
// counted by the driver's callbacks, both ports and the deadlines of the mode, and then, when
// none of them has work, idles in the runtime's key test until something comes or the earliest
// deadline passes (rt::TimeReached). Every byte sent is sent where there is room for it, so a
// full ring stops the reading of the other port instead of the program.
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
#include "programs/hayes/exchange_progress.h"
#include "programs/hayes/online_mode/escape_detector.h"
#include "programs/hayes/result_codes.h"

namespace hayes {

class Modem {
 public:
  // COM1 runs at `speed` bit/s.
  explicit Modem(std::int32_t speed);

  // Loads the profile and opens both ports; on failure says which port and ends the program
  // with code 1.
  void Start();
  // The modem's loop; it ends the program when a key is pressed.
  [[noreturn]] void Run();

 private:
  enum class Mode : std::uint8_t { Command, Dialling, Answering, Online };

  // The turns of the loop.
  void ServeEvents();
  void ServeLosses();
  struct LossNotice;
  void NoticeLoss(LossNotice& notice, std::uint32_t newly, std::uint64_t count,
                  std::string_view whom);
  void CommandStep();
  void AwaitCarrierStep();
  void OnlineStep();
  void WaitForWork();
  bool WorkReady() const;
  std::optional<std::uint32_t> NextDeadline() const;

  // Command mode.
  void TakeCommandByte(std::uint8_t raw);
  void RunLine(const std::string& line);
  void ListenOnHook();
  CommandContext Context() const;

  // Calls.
  void StartDial(std::string text);
  void SendNextPiece();
  void StartAnswer();
  // Reads what the exchange says while the modem waits for the carrier; true once the carrier
  // is up and the line before it read whole.
  bool AwaitCarrier();
  // A byte from the computer while dialling or answering: the LF after the command's CR is
  // passed over, anything else aborts.
  bool ComputerAborts();
  void Connected();
  void EndDial(Result result, std::string_view why);
  void ToCommandMode(std::string_view why);
  void GoOnline();
  void Pump();
  void WatchCarrier();
  // The remote has hung up, S10 has passed and every byte it sent is on its way to the computer
  // (online; in command mode they wait in COM2's ring and go with the call).
  bool CarrierLossOver() const;
  bool CallTimedOut();
  void EndCall(EndedBy by, std::optional<Result> result);
  void OnRing();
  // The computer's RI on, or off; see ring_indicator_until_.
  void IndicateRing(bool on);
  void OnDtrDrop();
  // The computer's last bytes on their way to the line after it hung up online; then on-hook.
  void HangUpStep();
  // The end of a call or dial the computer's DTR hung up, and the reset of &D3.
  void EndForDtr(bool calling);
  [[noreturn]] void EndByKey();

  // Output to the computer and the console.
  void Respond(Result result);
  void SendText(const std::string& text);
  void SendToComputer(std::string_view bytes, bool with_parity);
  void UpdateComputerDcd() const;
  void ApplyFlow(FlowMode before);
  void DiscardLineInput();

  std::int32_t speed_;
  Configuration config_;
  CommandLineEditor editor_;
  CommandInterpreter interpreter_;
  ProgressReader progress_;
  EscapeDetector escape_;
  Mode mode_ = Mode::Command;
  std::string last_line_;  // for A/
  std::string last_dial_;  // for DL

  // The line's events served so far (ports.h counts them).
  std::uint32_t rings_served_ = 0;
  std::uint32_t dtr_drops_served_ = 0;
  std::uint32_t lost_from_computer_served_ = 0;
  std::uint32_t lost_from_line_served_ = 0;

  // Ringing.
  bool ringing_ = false;
  std::uint32_t last_ring_ms_ = 0;
  // The computer's RI is on with a RING until then (the UART tells the program only a ring's
  // end, so the indicator is a pulse of the modem's own).
  std::optional<std::uint32_t> ring_indicator_until_;
  std::string caller_;

  // Dialling and answering.
  std::vector<std::string> pieces_;
  std::size_t next_piece_ = 0;
  bool stay_in_command_ = false;
  std::uint32_t pause_until_ = 0;
  std::uint32_t carrier_deadline_ = 0;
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
  bool hanging_up_ = false;
  std::uint16_t last_bytes_ = 0;        // of the computer's, still in COM1's receive ring
  std::uint16_t line_waiting_ = 0;      // COM2's transmit ring at the last look
  std::uint32_t hang_up_moved_ms_ = 0;  // when the last of them last moved on
  bool line_sent_ = false;              // all of them are in COM2's shift register or gone
  std::uint32_t line_sent_ms_ = 0;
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
