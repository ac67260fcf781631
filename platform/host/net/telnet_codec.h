// The telnet layer of a call: the bytes a telnet peer sends, turned into the data it means and
// the answers its negotiation wants, and data for it turned into the bytes it expects.
//
// A telnet stream is data with commands in it, each begun by IAC (FFh). IAC IAC is one data
// byte FFh, so that a Zmodem or PPP frame full of FFh crosses intact: encoding doubles every
// FFh, decoding undoubles it. IAC WILL/WONT/DO/DONT option offer, refuse, ask for and forbid an
// option; IAC SB option ... IAC SE carry an option's parameters; the other commands (NOP, GA,
// AYT, DM, BRK and the rest) mean nothing to a line that only carries bytes and are dropped.
// Nothing from inside a command ever reaches the data.
//
// Outside binary mode the network virtual terminal's rule for a carriage return holds: a CR is
// sent as CR LF when a new line is meant and as CR NUL when a bare CR is, and the NUL after a
// CR is dropped on receipt. The encoder writes CR LF where the computer's CR is followed by LF
// in the same write and CR NUL for every other CR (a CR at the end of a write is not held back
// to see what follows: a key press must go out now); both decode to what was written. Binary
// mode, one flag per direction, lifts the rule: every byte but IAC is itself.
//
// Where the remote's binary begins follows from when it may send so. A WILL BINARY in reply to
// this side's DO is its start: binary begins with the next byte. A WILL BINARY the remote
// offers first is a request: it sends binary only once this side's DO BINARY has reached it,
// and everything it sent before that is still text, CR NUL and all (a bulletin board offers
// binary and sends its banner in the same burst). This side cannot see when its answer
// arrives. What it can know is that every byte that had already reached it when it gave the
// answer was sent before the remote could have seen it: the caller says how much that is (the
// bytes it decodes and those waiting to be read behind them), and all of it is read as text.
// Binary begins with the first byte that arrived after the answer was given: that one may have
// been sent either way, and it is taken as binary, as the receiver of a DO may, because a wrong
// guess there costs a stray NUL in text where the other guess would cost a byte of a file.
// Told nothing of what has arrived, the decoder takes binary to begin right after the WILL.
//
// The options agreed to are those a bulletin board expects and an 8-bit line needs:
//
//   option        this side performs it              the remote performs it
//   BINARY (0)    yes                                yes
//   ECHO (1)      as the server                      when the remote is the server
//   SGA (3)       yes                                yes
//   TTYPE (24)    as the client, and says "ANSI"     no
//   NAWS (31)     as the client, and says 80x24      no
//
// and every other one is refused. A server offers its part at the start (WILL BINARY, DO
// BINARY, WILL SGA, DO SGA, WILL ECHO); a client waits to be asked. The terminal type and the
// window size are not asked of a caller: the computer behind this line has no way to learn
// them.
//
// Each option's state in each direction is kept by the Q method: NO, YES, and WANTNO/WANTYES
// while a request of this side waits for its answer. A command that confirms what is already
// so is not answered, which is what keeps two sides from answering each other for ever. This
// side never changes its mind while a request is out, so the method's queue is not needed.
//
// A remote that negotiates without end is held to a bound: each option gets at most
// kMaxAnswers answers from this side (acceptances, refusals, terminal types, window sizes);
// after that its requests to enable are ignored and its demands to disable obeyed silently, so
// the answers stop and the state stays one the remote can rely on. A subnegotiation keeps at
// most kMaxSubnegotiation parameter bytes; a longer one is dropped whole. An IAC inside a
// subnegotiation followed by anything but SE or IAC ends it as broken, and the command it
// starts is read as such, so a lost IAC SE costs only that subnegotiation. Between them the
// answers to any input are at most four times its length and, over a whole call, at most
// kMaxAnswers answers of at most kMaxAnswerBytes for each of the 256 options.
//
// A TCP read can end anywhere, inside a command as well; the decoder keeps the part it has
// seen and finishes it with the next read, so any split of the input gives the same data and
// answers (told the same of what has arrived). The codec is pure: it sees bytes and writes
// bytes, and knows nothing of sockets or time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

enum class TelnetRole : std::uint8_t { Client, Server };

inline constexpr std::uint8_t kTelnetIac = 0xFF;

class TelnetCodec {
 public:
  // Commands (the byte after IAC).
  static constexpr std::uint8_t kSe = 240;
  static constexpr std::uint8_t kNop = 241;
  static constexpr std::uint8_t kDataMark = 242;
  static constexpr std::uint8_t kBreak = 243;
  static constexpr std::uint8_t kGoAhead = 249;
  static constexpr std::uint8_t kSb = 250;
  static constexpr std::uint8_t kWill = 251;
  static constexpr std::uint8_t kWont = 252;
  static constexpr std::uint8_t kDo = 253;
  static constexpr std::uint8_t kDont = 254;

  // Options.
  static constexpr std::uint8_t kBinary = 0;
  static constexpr std::uint8_t kEcho = 1;
  static constexpr std::uint8_t kSuppressGoAhead = 3;
  static constexpr std::uint8_t kTerminalType = 24;
  static constexpr std::uint8_t kWindowSize = 31;

  // Terminal type subnegotiation: the server's SEND, the client's IS.
  static constexpr std::uint8_t kTerminalTypeIs = 0;
  static constexpr std::uint8_t kTerminalTypeSend = 1;

  // What this side says of itself when asked.
  static constexpr char kTerminalTypeName[] = "ANSI";
  static constexpr std::uint16_t kWindowWidth = 80;
  static constexpr std::uint16_t kWindowHeight = 24;

  // Bounds on what a remote can make this side do.
  static constexpr int kMaxAnswers = 8;
  static constexpr std::size_t kMaxSubnegotiation = 64;
  // The longest single answer: IAC WILL NAWS and the window size, every size byte doubled.
  static constexpr std::size_t kMaxAnswerBytes = 3 + 3 + 8 + 2;

  explicit TelnetCodec(TelnetRole role);

  // What this side offers first: a server's options (see above); a client sends nothing.
  void Start(std::vector<std::uint8_t>& to_remote);
  // Bytes from the remote: data for the computer appended to `data`, negotiation answers to
  // `to_remote`. Any split of the input gives the same result.
  void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& to_remote);
  // The same, with `waiting` more of the remote's bytes arrived behind these, not yet read:
  // these and those were sent before the remote could see any answer given now (see the top).
  void Decode(const std::uint8_t* bytes, std::size_t count, std::size_t waiting,
              std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& to_remote);
  // Data from the computer for the remote: IAC doubled; outside binary mode CR as CR NUL, or
  // as itself where LF follows it.
  void Encode(const std::uint8_t* bytes, std::size_t count,
              std::vector<std::uint8_t>& to_remote) const;

  // The remote sends binary (it said WILL BINARY and this side DO), or will once what it sent
  // before it saw the DO has been read (see the top).
  bool binary_receive() const { return him_[kBinary] == Q::Yes; }
  // This side sends binary (it said WILL BINARY and the remote DO).
  bool binary_send() const { return us_[kBinary] == Q::Yes; }
  // Whether the remote has agreed to perform `option` / this side performs it.
  bool remote_enabled(std::uint8_t option) const { return him_[option] == Q::Yes; }
  bool local_enabled(std::uint8_t option) const { return us_[option] == Q::Yes; }

 private:
  enum class Q : std::uint8_t { No, Yes, WantNo, WantYes };
  enum class State : std::uint8_t { Data, Command, Option, Subnegotiation, SubnegotiationIac };

  // Whether this side agrees to perform `option` / lets the remote perform it.
  bool WeWill(std::uint8_t option) const;
  bool HeMay(std::uint8_t option) const;

  void Command(std::uint8_t command);
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& to_remote);
  void Subnegotiation(std::vector<std::uint8_t>& to_remote);
  // Appends IAC `verb` `option` to `to_remote`, counted against the option's answers.
  void Answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& to_remote);
  // What this side says once it performs `option` (the window size).
  void Enabled(std::uint8_t option, std::vector<std::uint8_t>& to_remote);
  bool MayAnswer(std::uint8_t option) const { return answers_[option] < kMaxAnswers; }
  // Whether the byte being decoded is one the remote sent in binary.
  bool ReceivingBinary() const { return binary_receive() && position_ >= binary_from_; }

  TelnetRole role_;
  State state_ = State::Data;
  std::uint8_t verb_ = 0;           // the WILL/WONT/DO/DONT whose option byte is awaited
  bool after_cr_ = false;           // the last data byte was a CR outside binary mode
  bool sub_overflow_ = false;       // the subnegotiation being read is too long to keep
  std::vector<std::uint8_t> sub_;   // its option and parameters, IAC IAC undone
  std::array<Q, 256> us_{};         // options this side performs
  std::array<Q, 256> him_{};        // options the remote performs
  std::array<int, 256> answers_{};  // answers sent about each option
  // Offsets in the remote's stream: of the byte being decoded, of the first that had not
  // arrived when the last read was decoded, and of the remote's first byte in binary.
  std::uint64_t position_ = 0;
  std::uint64_t arrived_ = 0;
  std::uint64_t binary_from_ = 0;
};

}  // namespace host
