// The telnet layer of a call: what each role answers to each negotiation, data through the
// IAC and CR rules both ways, any split of a read, data across a pair of codecs, and a remote
// that will not stop negotiating.
#include "platform/host/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using host::TelnetCodec;
using host::TelnetRole;
using Bytes = std::vector<std::uint8_t>;

// The wire's words, spelt out here rather than taken from the codec.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                       AYT = 246, BRK = 243, DM = 242, NOP = 241, SE = 240;
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34,
                       NEW_ENVIRON = 39;
constexpr std::uint8_t IS = 0, SEND = 1;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

std::string Show(const Bytes& bytes) {
  std::string s;
  for (const std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    s += hex;
  }
  return s;
}

struct Result {
  Bytes data;
  Bytes to_remote;
};

Result Decode(TelnetCodec& codec, const Bytes& in) {
  Result r;
  codec.Decode(in.data(), in.size(), r.data, r.to_remote);
  return r;
}

Bytes Encode(TelnetCodec& codec, const Bytes& in) {
  Bytes out;
  codec.Encode(in.data(), in.size(), out);
  return out;
}

struct Negotiation {
  const char* name;
  TelnetRole role;
  bool start;  // the codec has sent its opening offers first (they are not in `answer`)
  Bytes from_remote;
  Bytes answer;
};

const Bytes kServerOffers = {IAC, WILL, BINARY, IAC, DO,  BINARY, IAC, WILL,
                             SGA, IAC,  DO,     SGA, IAC, WILL,   ECHO};
const Bytes kWindow80x24 = {IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE};
const Bytes kTypeAnsi = {IAC, SB, TTYPE, IS, 'A', 'N', 'S', 'I', IAC, SE};

const Negotiation kNegotiations[] = {
    // A client, as a bulletin board's server negotiates with it.
    {"client: binary from the server",
     TelnetRole::Client,
     false,
     {IAC, WILL, BINARY},
     {IAC, DO, BINARY}},
    {"client: binary to the server",
     TelnetRole::Client,
     false,
     {IAC, DO, BINARY},
     {IAC, WILL, BINARY}},
    {"client: the server suppresses go-ahead",
     TelnetRole::Client,
     false,
     {IAC, WILL, SGA},
     {IAC, DO, SGA}},
    {"client: suppresses go-ahead", TelnetRole::Client, false, {IAC, DO, SGA}, {IAC, WILL, SGA}},
    {"client: the server echoes", TelnetRole::Client, false, {IAC, WILL, ECHO}, {IAC, DO, ECHO}},
    {"client: does not echo", TelnetRole::Client, false, {IAC, DO, ECHO}, {IAC, WONT, ECHO}},
    {"client: says its terminal type when asked",
     TelnetRole::Client,
     false,
     {IAC, DO, TTYPE, IAC, SB, TTYPE, SEND, IAC, SE},
     Cat({{IAC, WILL, TTYPE}, kTypeAnsi})},
    {"client: the same type again to a second SEND (the end of its list)",
     TelnetRole::Client,
     false,
     {IAC, DO, TTYPE, IAC, SB, TTYPE, SEND, IAC, SE, IAC, SB, TTYPE, SEND, IAC, SE},
     Cat({{IAC, WILL, TTYPE}, kTypeAnsi, kTypeAnsi})},
    {"client: no type before the option is agreed",
     TelnetRole::Client,
     false,
     {IAC, SB, TTYPE, SEND, IAC, SE},
     {}},
    {"client: a terminal-type subnegotiation that is not SEND",
     TelnetRole::Client,
     false,
     {IAC, DO, TTYPE, IAC, SB, TTYPE, IS, 'X', IAC, SE},
     {IAC, WILL, TTYPE}},
    {"client: says its window size once agreed",
     TelnetRole::Client,
     false,
     {IAC, DO, NAWS},
     Cat({{IAC, WILL, NAWS}, kWindow80x24})},
    {"client: refuses the server's terminal type",
     TelnetRole::Client,
     false,
     {IAC, WILL, TTYPE},
     {IAC, DONT, TTYPE}},
    {"client: refuses linemode",
     TelnetRole::Client,
     false,
     {IAC, DO, LINEMODE},
     {IAC, WONT, LINEMODE}},
    {"client: refuses an environment",
     TelnetRole::Client,
     false,
     {IAC, DO, NEW_ENVIRON},
     {IAC, WONT, NEW_ENVIRON}},
    {"client: refuses an unknown option",
     TelnetRole::Client,
     false,
     {IAC, WILL, 200},
     {IAC, DONT, 200}},
    {"client: an option already on is not answered again",
     TelnetRole::Client,
     false,
     {IAC, WILL, BINARY, IAC, WILL, BINARY, IAC, DO, NAWS, IAC, DO, NAWS},
     Cat({{IAC, DO, BINARY, IAC, WILL, NAWS}, kWindow80x24})},
    {"client: an option turned off is answered once",
     TelnetRole::Client,
     false,
     {IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WONT, BINARY},
     {IAC, DO, BINARY, IAC, DONT, BINARY}},
    {"client: turning off what is off draws nothing",
     TelnetRole::Client,
     false,
     {IAC, WONT, ECHO, IAC, DONT, BINARY, IAC, WONT, 200},
     {}},
    {"client: a typical board's opening",
     TelnetRole::Client,
     false,
     {IAC, WILL, ECHO,   IAC, WILL, SGA,    IAC, DO, TTYPE, IAC,  DO,  NAWS,
      IAC, WILL, BINARY, IAC, DO,   BINARY, IAC, SB, TTYPE, SEND, IAC, SE},
     Cat({{IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL, NAWS},
          kWindow80x24,
          {IAC, DO, BINARY, IAC, WILL, BINARY},
          kTypeAnsi})},

    // A server, as a caller's telnet client negotiates with it.
    {"server: its offers accepted draw nothing more",
     TelnetRole::Server,
     true,
     {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, ECHO},
     {}},
    {"server: its offers refused draw nothing more",
     TelnetRole::Server,
     true,
     {IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DONT, SGA, IAC, WONT, SGA, IAC, DONT, ECHO},
     {}},
    {"server: echoes when asked", TelnetRole::Server, false, {IAC, DO, ECHO}, {IAC, WILL, ECHO}},
    {"server: does not let the caller echo",
     TelnetRole::Server,
     false,
     {IAC, WILL, ECHO},
     {IAC, DONT, ECHO}},
    {"server: refuses a caller's window size",
     TelnetRole::Server,
     true,
     {IAC, WILL, NAWS},
     {IAC, DONT, NAWS}},
    {"server: refuses a caller's terminal type",
     TelnetRole::Server,
     true,
     {IAC, WILL, TTYPE},
     {IAC, DONT, TTYPE}},
    {"server: has no terminal type or window of its own",
     TelnetRole::Server,
     true,
     {IAC, DO, TTYPE, IAC, DO, NAWS},
     {IAC, WONT, TTYPE, IAC, WONT, NAWS}},
    {"server: a caller's window size is read and not answered",
     TelnetRole::Server,
     true,
     {IAC, SB, NAWS, 0, 132, 0, 43, IAC, SE},
     {}},
    {"server: binary agreed, then withdrawn by the caller",
     TelnetRole::Server,
     true,
     {IAC, DO, BINARY, IAC, DONT, BINARY},
     {IAC, WONT, BINARY}},
};

TEST(TelnetCodec, EachRoleAnswersEachNegotiationAsAgreed) {
  for (const Negotiation& c : kNegotiations) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec(c.role);
    Bytes offers;
    if (c.start) codec.Start(offers);
    const Result r = Decode(codec, c.from_remote);
    EXPECT_EQ(Show(r.to_remote), Show(c.answer));
    EXPECT_TRUE(r.data.empty()) << Show(r.data);
  }
}

TEST(TelnetCodec, AServerOffersItsOptionsFirstAndAClientNothing) {
  TelnetCodec server(TelnetRole::Server);
  Bytes offers;
  server.Start(offers);
  EXPECT_EQ(Show(offers), Show(kServerOffers));
  // Offers are not repeated.
  Bytes again;
  server.Start(again);
  EXPECT_TRUE(again.empty());

  TelnetCodec client(TelnetRole::Client);
  Bytes none;
  client.Start(none);
  EXPECT_TRUE(none.empty());
}

TEST(TelnetCodec, BinaryModeFollowsTheNegotiationInEachDirection) {
  TelnetCodec server(TelnetRole::Server);
  Bytes offers;
  server.Start(offers);
  // Offered, not yet agreed: neither direction is binary.
  EXPECT_FALSE(server.binary_send());
  EXPECT_FALSE(server.binary_receive());
  Decode(server, {IAC, DO, BINARY});
  EXPECT_TRUE(server.binary_send());
  EXPECT_FALSE(server.binary_receive());
  Decode(server, {IAC, WILL, BINARY});
  EXPECT_TRUE(server.binary_receive());
  Decode(server, {IAC, WONT, BINARY});
  EXPECT_FALSE(server.binary_receive());
  EXPECT_TRUE(server.binary_send());

  TelnetCodec client(TelnetRole::Client);
  Decode(client, {IAC, WILL, BINARY});
  EXPECT_TRUE(client.binary_receive());
  EXPECT_FALSE(client.binary_send());
}

struct DataCase {
  const char* name;
  bool binary;  // the remote sends binary (it said WILL BINARY first, not part of `wire`)
  Bytes wire;
  Bytes data;
};

const DataCase kDecoded[] = {
    {"plain bytes", false, Text("Hello\x7F\x80\xFE"), Text("Hello\x7F\x80\xFE")},
    {"IAC IAC is one FFh",
     false,
     {'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC},
     {'a', IAC, 'b', IAC, IAC}},
    {"CR NUL is a bare CR", false, {'a', 0x0D, 0x00, 'b'}, {'a', 0x0D, 'b'}},
    {"CR LF is a new line", false, {0x0D, 0x0A}, {0x0D, 0x0A}},
    {"a NUL not after CR is data", false, {0x00, 'a', 0x00}, {0x00, 'a', 0x00}},
    {"CR NUL NUL leaves the second NUL", false, {0x0D, 0x00, 0x00}, {0x0D, 0x00}},
    {"a CR before anything else is kept",
     false,
     {0x0D, 'x', 0x0D, 0x0D, 0x00},
     {0x0D, 'x', 0x0D, 0x0D}},
    {"binary: CR NUL is two bytes", true, {0x0D, 0x00, 0x0D, 0x0A}, {0x0D, 0x00, 0x0D, 0x0A}},
    {"binary: IAC IAC is still one FFh", true, {IAC, IAC, 0x00}, {IAC, 0x00}},
    {"commands vanish",
     false,
     {'a', IAC, NOP, 'b', IAC, GA, IAC, DM, IAC, BRK, IAC, AYT, 'c', IAC, SE, IAC, 239, 'd'},
     Text("abcd")},
    {"a subnegotiation vanishes, FFh and all",
     false,
     {'a', IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'b'},
     Text("ab")},
    {"negotiation inside the data vanishes",
     false,
     {'a', IAC, WILL, SGA, 'b', IAC, DONT, 77, 'c'},
     Text("abc")},
    {"a subnegotiation cut short by a command ends at it",
     false,
     {IAC, SB, TTYPE, 'x', 'y', IAC, NOP, 'z'},
     Text("z")},
    {"an overlong subnegotiation is swallowed to its end", false,
     Cat({{IAC, SB, 200}, Bytes(500, 'q'), {IAC, SE, 'k'}}), Text("k")},
};

TEST(TelnetCodec, DecodedDataKeepsEveryByteAndNothingOfTheCommands) {
  for (const DataCase& c : kDecoded) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec(TelnetRole::Client);
    if (c.binary) Decode(codec, {IAC, WILL, BINARY});
    ASSERT_EQ(codec.binary_receive(), c.binary);
    EXPECT_EQ(Show(Decode(codec, c.wire).data), Show(c.data));
  }
}

const DataCase kEncoded[] = {
    {"plain bytes", false, Text("Hi\x80\xFE"), Text("Hi\x80\xFE")},
    {"FFh is doubled", false, {IAC, 'a', IAC}, {IAC, IAC, 'a', IAC, IAC}},
    {"a bare CR gets a NUL", false, {'a', 0x0D, 'b'}, {'a', 0x0D, 0x00, 'b'}},
    {"a CR at the end of a write gets a NUL", false, {'a', 0x0D}, {'a', 0x0D, 0x00}},
    {"CR LF stays", false, {0x0D, 0x0A}, {0x0D, 0x0A}},
    {"CR NUL from the computer", false, {0x0D, 0x00}, {0x0D, 0x00, 0x00}},
    {"CR CR LF", false, {0x0D, 0x0D, 0x0A}, {0x0D, 0x00, 0x0D, 0x0A}},
    {"binary: a CR is itself", true, {0x0D, 'b', 0x0D}, {0x0D, 'b', 0x0D}},
    {"binary: FFh is doubled", true, {IAC, 0x0D, IAC}, {IAC, IAC, 0x0D, IAC, IAC}},
};

TEST(TelnetCodec, EncodedDataDoublesIacAndMarksABareCr) {
  for (const DataCase& c : kEncoded) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec(TelnetRole::Client);
    if (c.binary) Decode(codec, {IAC, DO, BINARY});
    ASSERT_EQ(codec.binary_send(), c.binary);
    // Here `wire` is what the computer writes and `data` what goes on the wire.
    EXPECT_EQ(Show(Encode(codec, c.wire)), Show(c.data));
  }
}

// A session of everything at once: negotiation, subnegotiations, data with FFh, CR NUL and
// CR LF, commands, then binary data.
Bytes Sample() {
  return Cat({Text("Welcome\r\n"),
              {IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, TTYPE, IAC, DO, NAWS},
              {'a', 0x0D, 0x00, 'b', IAC, IAC, 'c', IAC, NOP, 0x0D},
              {IAC, SB, TTYPE, SEND, IAC, SE, 0x00, 'd', IAC, SB, 99, 1, IAC, IAC, IAC, SE},
              {IAC, WILL, BINARY, IAC, DO, BINARY, 0x0D, 0x00, IAC, IAC, IAC, DM, 'e'},
              {IAC, DO, 77, IAC, WILL, 78, IAC, SB, TTYPE, SEND, IAC, NOP, 'f', 0x0D}});
}

TEST(TelnetCodec, AnySplitOfTheInputDecodesAlike) {
  const Bytes sample = Sample();
  TelnetCodec whole(TelnetRole::Client);
  const Result once = Decode(whole, sample);
  ASSERT_FALSE(once.data.empty());
  ASSERT_FALSE(once.to_remote.empty());
  for (std::size_t cut = 0; cut <= sample.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut after " << cut);
    TelnetCodec codec(TelnetRole::Client);
    Result split;
    codec.Decode(sample.data(), cut, split.data, split.to_remote);
    codec.Decode(sample.data() + cut, sample.size() - cut, split.data, split.to_remote);
    EXPECT_EQ(Show(split.data), Show(once.data));
    EXPECT_EQ(Show(split.to_remote), Show(once.to_remote));
    EXPECT_EQ(codec.binary_receive(), whole.binary_receive());
  }
  // One byte at a time.
  TelnetCodec codec(TelnetRole::Client);
  Result bytewise;
  for (const std::uint8_t b : sample) codec.Decode(&b, 1, bytewise.data, bytewise.to_remote);
  EXPECT_EQ(Show(bytewise.data), Show(once.data));
  EXPECT_EQ(Show(bytewise.to_remote), Show(once.to_remote));
}

// A small generator of its own, so that the runs are the same everywhere.
class Random {
 public:
  explicit Random(std::uint32_t start) : state_(start | 1U) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Bytes rich in those with rules: FFh, CR, LF and NUL each about one time in eight.
  std::uint8_t Byte() {
    const std::uint32_t r = Next();
    switch (r % 8) {
      case 0:
        return 0xFF;
      case 1:
        return 0x0D;
      case 2:
        return (r & 0x100) != 0 ? 0x0A : 0x00;
      default:
        return static_cast<std::uint8_t>(r >> 8);
    }
  }

 private:
  std::uint32_t state_;
};

// Passes what each codec has for the other until neither has more.
void Converse(TelnetCodec& a, TelnetCodec& b, Bytes a_out) {
  Bytes b_out;
  for (int round = 0; round < 20 && !(a_out.empty() && b_out.empty()); ++round) {
    Bytes data;
    Bytes next_b;
    b.Decode(a_out.data(), a_out.size(), data, next_b);
    EXPECT_TRUE(data.empty());
    b_out.insert(b_out.end(), next_b.begin(), next_b.end());
    a_out.clear();
    a.Decode(b_out.data(), b_out.size(), data, a_out);
    EXPECT_TRUE(data.empty());
    b_out.clear();
  }
  EXPECT_TRUE(a_out.empty() && b_out.empty()) << "the negotiation did not settle";
}

// Random data written in random pieces by `from`, read in other random pieces by `to`.
void ExpectCrossesIntact(TelnetCodec& from, TelnetCodec& to, Random& random) {
  Bytes sent;
  Bytes wire;
  for (int write = 0; write < 200; ++write) {
    Bytes piece(random.Next() % 12);
    for (std::uint8_t& b : piece) b = random.Byte();
    from.Encode(piece.data(), piece.size(), wire);
    sent.insert(sent.end(), piece.begin(), piece.end());
  }
  Bytes received;
  Bytes answers;
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t n = std::min<std::size_t>(random.Next() % 9, wire.size() - at);
    to.Decode(wire.data() + at, n, received, answers);
    at += n;
  }
  EXPECT_EQ(Show(received), Show(sent));
  EXPECT_TRUE(answers.empty());
}

TEST(TelnetCodec, DataEncodedByOneSideIsDecodedByTheOther) {
  for (const bool negotiated : {false, true}) {
    SCOPED_TRACE(negotiated ? "binary both ways" : "network virtual terminal");
    TelnetCodec server(TelnetRole::Server);
    TelnetCodec client(TelnetRole::Client);
    if (negotiated) {
      Bytes offers;
      server.Start(offers);
      Converse(server, client, offers);
    }
    ASSERT_EQ(server.binary_send(), negotiated);
    ASSERT_EQ(server.binary_receive(), negotiated);
    ASSERT_EQ(client.binary_send(), negotiated);
    ASSERT_EQ(client.binary_receive(), negotiated);
    EXPECT_EQ(client.remote_enabled(ECHO), negotiated);
    EXPECT_EQ(server.local_enabled(ECHO), negotiated);
    Random random(negotiated ? 7 : 11);
    for (int run = 0; run < 20; ++run) {
      ExpectCrossesIntact(server, client, random);
      ExpectCrossesIntact(client, server, random);
    }
  }
}

TEST(TelnetCodec, ARemoteThatNeverStopsNegotiatingIsAnsweredABoundedNumberOfTimes) {
  // Each kind of endless negotiation, ten thousand times over.
  const Bytes kLoops[] = {
      {IAC, WILL, BINARY, IAC, WONT, BINARY},           // on, off, on, off...
      {IAC, DO, NAWS, IAC, DONT, NAWS},                 // each time on draws a window size
      {IAC, WILL, 200},                                 // a refused option asked again and again
      {IAC, DO, TTYPE, IAC, SB, TTYPE, SEND, IAC, SE},  // SEND without end
  };
  for (const Bytes& loop : kLoops) {
    SCOPED_TRACE(Show(loop));
    TelnetCodec codec(TelnetRole::Client);
    Bytes data;
    Bytes answers;
    for (int i = 0; i < 10000; ++i) codec.Decode(loop.data(), loop.size(), data, answers);
    EXPECT_TRUE(data.empty());
    EXPECT_GT(answers.size(), 0U);
    EXPECT_LE(answers.size(),
              static_cast<std::size_t>(TelnetCodec::kMaxAnswers) * TelnetCodec::kMaxAnswerBytes);
    // And the stream goes on: data after it arrives.
    const Result after = Decode(codec, Text("ok"));
    EXPECT_EQ(Show(after.data), Show(Text("ok")));
  }
}

TEST(TelnetCodec, ARemoteThatStopsBeingAnsweredCanStillTurnAnOptionOff) {
  TelnetCodec codec(TelnetRole::Client);
  Bytes data;
  Bytes answers;
  const Bytes toggle = {IAC, WILL, BINARY, IAC, WONT, BINARY};
  for (int i = 0; i < 100; ++i) codec.Decode(toggle.data(), toggle.size(), data, answers);
  EXPECT_FALSE(codec.binary_receive());
  // Answers have stopped: turning it on is ignored, so CR NUL is still read as a bare CR.
  EXPECT_TRUE(Decode(codec, {IAC, WILL, BINARY}).to_remote.empty());
  EXPECT_FALSE(codec.binary_receive());
  EXPECT_EQ(Show(Decode(codec, {0x0D, 0x00}).data), Show({0x0D}));
  // Other options are answered as before.
  EXPECT_EQ(Show(Decode(codec, {IAC, WILL, SGA}).to_remote), Show({IAC, DO, SGA}));
}

// The remote offers binary and sends text in the same burst: IAC WILL BINARY, then A, a bare
// CR (CR NUL), B, a new line (CR LF) and C. It sends binary only once it has this side's DO, so
// the CR NUL it sent before is a bare CR, however the burst is cut into reads, as long as it had
// all arrived when the answer was given. If each read arrived only once the one before had been
// decoded, what came after the read that carried the WILL may have been sent after the DO was
// seen: it is taken as binary, so the NUL stays unless its CR came in that read.
TEST(TelnetCodec, TheRemotesTextBeforeItSawTheDoIsTextHoweverTheReadsCutIt) {
  const Bytes burst = {IAC, WILL, BINARY, 'A', 0x0D, 0x00, 'B', 0x0D, 0x0A, 'C'};
  const Bytes text = Text("A\rB\r\nC");
  const Bytes binary = {'A', 0x0D, 0x00, 'B', 0x0D, 0x0A, 'C'};
  constexpr std::size_t kOption = 2;  // where the WILL BINARY ends
  constexpr std::size_t kCr = 4;      // the bare CR
  // Bit k of `cuts`: a read ends after byte k.
  for (unsigned cuts = 0; cuts < 1U << (burst.size() - 1); ++cuts) {
    std::vector<Bytes> reads(1);
    std::size_t option_read = 0;
    std::size_t cr_read = 0;
    for (std::size_t k = 0; k < burst.size(); ++k) {
      reads.back().push_back(burst[k]);
      if (k == kOption) option_read = reads.size();
      if (k == kCr) cr_read = reads.size();
      if (k + 1 < burst.size() && (cuts >> k & 1U) != 0) reads.emplace_back();
    }
    SCOPED_TRACE(::testing::Message() << reads.size() << " reads, cuts " << cuts);
    for (const bool all_arrived : {true, false}) {
      SCOPED_TRACE(all_arrived ? "all of it arrived at once" : "each read arrived on its own");
      TelnetCodec codec(TelnetRole::Client);
      Result r;
      std::size_t left = burst.size();
      for (const Bytes& read : reads) {
        left -= read.size();
        codec.Decode(read.data(), read.size(), all_arrived ? left : 0, r.data, r.to_remote);
      }
      const bool cr_was_text = all_arrived || cr_read == option_read;
      EXPECT_EQ(Show(r.data), Show(cr_was_text ? text : binary));
      EXPECT_EQ(Show(r.to_remote), Show({IAC, DO, BINARY}));
      EXPECT_TRUE(codec.binary_receive());
    }
  }
}

// Reads, each with how many bytes had arrived behind it when it was read.
struct Read {
  Bytes bytes;
  std::size_t waiting;
};

struct BoundaryCase {
  const char* name;
  TelnetRole role;
  bool start;  // the codec has sent its opening offers, DO BINARY among them
  std::vector<Read> reads;
  Bytes data;
  Bytes answers;
};

const BoundaryCase kBoundaries[] = {
    {"client: the rest of the banner waits in the socket",
     TelnetRole::Client,
     false,
     {{{IAC, WILL, BINARY, 'A', 0x0D}, 4}, {{0x00, 'B', 0x0D, 0x00}, 0}},
     Text("A\rB\r"),
     {IAC, DO, BINARY}},
    {"client: binary begins inside a read, with the first byte that had not arrived",
     TelnetRole::Client,
     false,
     {{{IAC, WILL, BINARY, 'A'}, 2}, {{0x0D, 0x00, 0x0D, 0x00}, 0}},
     {'A', 0x0D, 0x0D, 0x00},
     {IAC, DO, BINARY}},
    {"client: what arrived after the answer is binary",
     TelnetRole::Client,
     false,
     {{{IAC, WILL, BINARY, 'A', 0x0D, 0x00}, 0}, {{0x0D, 0x00, 'x'}, 0}},
     {'A', 0x0D, 0x0D, 0x00, 'x'},
     {IAC, DO, BINARY}},
    {"client: binary withdrawn and offered again is text until the new answer",
     TelnetRole::Client,
     false,
     {{{IAC, WILL, BINARY}, 0},
      {{0x0D, 0x00}, 0},
      {{IAC, WONT, BINARY, IAC, WILL, BINARY, 0x0D, 0x00}, 0},
      {{0x0D, 0x00}, 0}},
     {0x0D, 0x00, 0x0D, 0x0D, 0x00},
     {IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DO, BINARY}},
    {"server: text arrived behind an offer of the caller's, who was not asked",
     TelnetRole::Server,
     false,
     {{{IAC, WILL, BINARY, 'A', 0x0D, 0x00, 'B'}, 0}},
     Text("A\rB"),
     {IAC, DO, BINARY}},
    {"server: a WILL in reply to its DO begins binary at once",
     TelnetRole::Server,
     true,
     {{{IAC, WILL, BINARY, 'A', 0x0D, 0x00, 'B'}, 0}},
     {'A', 0x0D, 0x00, 'B'},
     {}},
};

// A codec of `role`, having made its opening offers if `start`.
TelnetCodec Opened(TelnetRole role, bool start) {
  TelnetCodec codec(role);
  Bytes offers;
  if (start) codec.Start(offers);
  return codec;
}

TEST(TelnetCodec, TheRemotesBinaryBeginsWhereItCanHaveSeenTheAnswer) {
  for (const BoundaryCase& c : kBoundaries) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec = Opened(c.role, c.start);
    Result r;
    for (const Read& read : c.reads) {
      codec.Decode(read.bytes.data(), read.bytes.size(), read.waiting, r.data, r.to_remote);
    }
    EXPECT_EQ(Show(r.data), Show(c.data));
    EXPECT_EQ(Show(r.to_remote), Show(c.answers));
  }
}

}  // namespace
