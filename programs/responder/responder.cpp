#include "programs/responder/responder.h"

#include "platform/runtime/services.h"
#include "serial/driver.h"

namespace responder {

namespace {

constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCr = 13;

// Console colours: foreground numbers of the PC text attribute.
constexpr std::uint8_t kReceivedColor = 8;  // dark grey
constexpr std::uint8_t kReplyColor = 11;    // light cyan
constexpr std::uint8_t kClosingColor = 7;   // light grey

// Long enough for any reply still queued to leave the port before it is closed.
constexpr std::uint16_t kClosingWaitMs = 3000;

// Put into the line by a key press; the main loop ends when the line equals it.
rt::Text EndMarker() { return rt::Text("ExiT"); }

}  // namespace

constinit rt::Text Line;

void ReadLine(std::uint8_t Port, rt::Text& line) {
  line.Clear();
  for (;;) {
    while (!serial::CharReady(Port) && !rt::KeyWaiting()) {
    }
    // A key wins over bytes that are waiting, and stays in the keyboard buffer.
    if (rt::KeyWaiting()) {
      line = EndMarker();
      return;
    }
    std::uint8_t ch = 0;
    // A byte is waiting on this port and nothing else takes bytes from its ring.
    serial::ReadChar(Port, ch);
    // Control bytes other than CR and LF are kept in the line but not shown.
    if (ch == kLf || ch == kCr || ch >= 32) rt::WriteChar(ch);
    if (ch == kLf || ch == kCr) break;
    line.Append(ch);
  }
  rt::WriteChar(kLf);
}

void SendReply(std::uint8_t Port, rt::Text Text) {
  // A byte the driver drops after its time-out is missing from the reply; the rest still goes.
  for (std::size_t i = 0; i < Text.length(); ++i) serial::SendChar(Port, Text[i]);
  rt::WriteText(Text);
}

void ResponderMain() {
  rt::WriteText("Opening port... ");
  if (!serial::OpenPort(1, 57600, 8, 1, 'N')) {
    rt::WriteText("Error! ");
    rt::WriteNumber(serial::PortError);
    rt::WriteLineEnd();
    rt::EndProgram(0);
  }
  rt::WriteText("Port opened.");
  rt::WriteLineEnd();

  for (;;) {
    rt::SetTextColor(kReceivedColor);
    ReadLine(1, Line);
    rt::SetTextColor(kReplyColor);
    // The end marker is tested for replies too; it contains neither "ATD" nor "AT".
    if (rt::Find("ATD", Line) != 0) {
      SendReply(1, "CONNECT\r\n");
    } else if (rt::Find("AT", Line) != 0) {
      SendReply(1, "OK\r\n");
    }
    if (rt::Equal(Line, EndMarker())) break;
  }

  // The interrupt service keeps running: queued reply bytes leave, arriving bytes are stored.
  rt::DelayMs(kClosingWaitMs);
  serial::ClosePort(1);
  rt::SetTextColor(kClosingColor);
  rt::WriteText("Port closed.");
  rt::WriteLineEnd();
  rt::EndProgram(0);
}

int RunResponder(rt::Runtime& runtime) {
  return rt::RunProgram(runtime, {serial::InitDriver}, ResponderMain);
}

}  // namespace responder
