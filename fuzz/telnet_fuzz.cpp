// The telnet codec, fuzzed three ways.
//
// Any bytes at all from the remote, cut into reads at places the input chooses: the data, the
// answers and the binary modes are the same as when the bytes come in one read, whether the
// codec is told nothing of what has arrived or that it had all arrived before the first read;
// the answers are at most four times the input and within the codec's bound for a whole call;
// and the data is what a reading of the stream by the grammar alone, in this file, finds
// outside the commands, less at most the NUL after each CR. So no byte of a negotiation or a
// subnegotiation ever reaches the computer. Had it all arrived, and this side not asked for
// binary first, none of it was sent in binary: every NUL after a CR is gone.
//
// Data through a pair of codecs, a server and a client, negotiated with each other first or
// not at all: written in pieces on one side and read in other pieces on the other, in both
// directions, it comes back byte for byte and draws no answer.
//
// Any bytes at all from the other end of a call under --telnet auto, in reads the input cuts,
// and the call ended: a stream that does not begin with a negotiation (IAC and WILL, WONT, DO,
// DONT or SB) reaches the computer byte for byte, and one that does is telnet, its data the
// stream outside its commands as above.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/host/link/exchange/exchange_call.h"
#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/net/call_buffers.h"
#include "platform/host/net/telnet_codec.h"

namespace {

using fuzz::Check;
using fuzz::Input;
using host::TelnetCodec;
using host::TelnetRole;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
constexpr std::uint8_t kCr = 0x0D;

struct Decoded {
  Bytes data;
  Bytes answers;
  bool binary_receive = false;
  bool binary_send = false;
};

// The length of the next read of `stream` from `at`: from `cuts` (0 to 15 bytes each; once
// the cuts run out, the rest in one read).
std::size_t NextRead(const Bytes& stream, std::size_t at, Input& cuts) {
  const std::size_t n = cuts.empty() ? stream.size() - at : cuts.Byte() & 0x0F;
  return n > stream.size() - at ? stream.size() - at : n;
}

// How the codec is told of what has arrived.
enum class Arrival : std::uint8_t { Untold, AllAtOnce };

// Decodes `stream` in reads whose lengths come from `cuts`.
Decoded DecodeInReads(TelnetRole role, bool start, const Bytes& stream, Input cuts,
                      Arrival arrival = Arrival::Untold) {
  TelnetCodec codec(role);
  Bytes offers;
  if (start) codec.Start(offers);
  Decoded d;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = NextRead(stream, at, cuts);
    if (arrival == Arrival::AllAtOnce) {
      codec.Decode(stream.data() + at, n, stream.size() - at - n, d.data, d.answers);
    } else {
      codec.Decode(stream.data() + at, n, d.data, d.answers);
    }
    at += n;
  }
  d.binary_receive = codec.binary_receive();
  d.binary_send = codec.binary_send();
  return d;
}

// A byte of the stream outside every command; `droppable` if it is a NUL right after a CR
// outside commands, which the CR rule drops when the remote does not send binary.
struct Candidate {
  std::uint8_t byte;
  bool droppable;
};

// The data bytes of `stream` by the grammar alone: IAC IAC is FFh; IAC and a verb take one
// byte more; IAC SB runs to IAC SE, with IAC IAC inside it a parameter and IAC and anything
// else inside it ending it there and read as a command; IAC and anything else is a command of
// two bytes.
std::vector<Candidate> DataByTheGrammar(const Bytes& s) {
  std::vector<Candidate> out;
  bool after_cr = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (s[i] != kIac) {
      out.push_back({s[i], after_cr && s[i] == 0});
      after_cr = s[i] == kCr;
      ++i;
      continue;
    }
    after_cr = false;
    if (i + 1 >= n) break;
    const std::uint8_t command = s[i + 1];
    if (command == kIac) {
      out.push_back({kIac, false});
      i += 2;
    } else if (command >= kWill && command <= kDont) {
      i += 3;
    } else if (command == kSb) {
      i += 2;
      while (i < n) {
        if (s[i] != kIac) {
          ++i;
        } else if (i + 1 >= n) {
          i = n;
        } else if (s[i + 1] == kIac) {
          i += 2;
        } else if (s[i + 1] == kSe) {
          i += 2;
          break;
        } else {
          break;  // the IAC at i starts a command
        }
      }
    } else {
      i += 2;
    }
  }
  return out;
}

// Whether `data` is `candidates` with some droppable NULs left out. In a run of NULs after a
// CR any one of them may be the one dropped, so a NUL kept where the dropped one was expected
// lets a later NUL of the run go instead.
bool DataFromCandidates(const Bytes& data, const std::vector<Candidate>& candidates) {
  std::size_t j = 0;
  bool may_drop = false;
  for (const Candidate& c : candidates) {
    if (c.byte != 0) may_drop = false;
    if (c.droppable) may_drop = true;
    if (j < data.size() && data[j] == c.byte) {
      ++j;
    } else if (c.byte == 0 && may_drop) {
      may_drop = false;
    } else {
      return false;
    }
  }
  return j == data.size();
}

// The candidates less every droppable NUL: the stream read as text throughout.
Bytes TextByTheGrammar(const std::vector<Candidate>& candidates) {
  Bytes text;
  for (const Candidate& c : candidates) {
    if (!c.droppable) text.push_back(c.byte);
  }
  return text;
}

void CheckRawStream(TelnetRole role, bool start, const Bytes& stream, Input cuts) {
  const Decoded once = DecodeInReads(role, start, stream, Input(nullptr, 0));
  const Decoded split = DecodeInReads(role, start, stream, cuts);
  Check(once.data == split.data, "a stream cut into reads gives other data than in one read");
  Check(once.answers == split.answers,
        "a stream cut into reads draws other answers than in one read");
  Check(once.binary_receive == split.binary_receive && once.binary_send == split.binary_send,
        "a stream cut into reads leaves other binary modes than in one read");
  Check(once.answers.size() <= 4 * stream.size(), "more than four bytes answered per byte");
  Check(once.answers.size() <= 256U * TelnetCodec::kMaxAnswers * TelnetCodec::kMaxAnswerBytes,
        "more answers than the bound for a whole call");
  const std::vector<Candidate> candidates = DataByTheGrammar(stream);
  Check(DataFromCandidates(once.data, candidates),
        "the data is not the stream's bytes outside its commands");

  const Decoded arrived = DecodeInReads(role, start, stream, Input(nullptr, 0), Arrival::AllAtOnce);
  const Decoded arrived_split = DecodeInReads(role, start, stream, cuts, Arrival::AllAtOnce);
  Check(arrived.data == arrived_split.data && arrived.answers == arrived_split.answers,
        "a stream that had all arrived, cut into reads, decodes otherwise than in one read");
  Check(arrived.answers == once.answers, "what has arrived changes the answers");
  Check(DataFromCandidates(arrived.data, candidates),
        "the data of a stream that had all arrived is not its bytes outside its commands");
  // A server that has sent its offers has asked for binary: a WILL BINARY is then its answer,
  // and binary follows it at once.
  if (!(role == TelnetRole::Server && start)) {
    Check(arrived.data == TextByTheGrammar(candidates),
          "a CR NUL sent before the remote could have seen this side's DO BINARY is not a CR");
  }
}

// Passes what each codec has for the other until neither has more.
void Converse(TelnetCodec& server, TelnetCodec& client) {
  Bytes to_client;
  Bytes to_server;
  server.Start(to_client);
  for (int round = 0; round < 8 && !(to_client.empty() && to_server.empty()); ++round) {
    Bytes data;
    client.Decode(to_client.data(), to_client.size(), data, to_server);
    to_client.clear();
    server.Decode(to_server.data(), to_server.size(), data, to_client);
    to_server.clear();
    Check(data.empty(), "negotiation gave data");
  }
  Check(to_client.empty() && to_server.empty(), "two codecs negotiate without end");
}

void CheckCrossing(TelnetCodec& from, TelnetCodec& to, const Bytes& sent, Input cuts) {
  Bytes wire;
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t n = std::min<std::size_t>(cuts.Byte() & 0x0F, sent.size() - at);
    from.Encode(sent.data() + at, n, wire);
    at += n;
    if (cuts.empty() && at < sent.size()) {
      from.Encode(sent.data() + at, sent.size() - at, wire);
      at = sent.size();
    }
  }
  Bytes received;
  Bytes answers;
  for (std::size_t at = 0; at < wire.size();) {
    std::size_t n = cuts.empty() ? wire.size() - at : cuts.Byte() & 0x0F;
    if (n > wire.size() - at) n = wire.size() - at;
    to.Decode(wire.data() + at, n, received, answers);
    at += n;
  }
  Check(received == sent, "data encoded by one side does not come back from the other");
  Check(answers.empty(), "encoded data drew answers");
}

// Whether `stream` begins with a negotiation.
bool OpensWithNegotiation(const Bytes& stream) {
  return stream.size() >= 2 && stream[0] == kIac &&
         ((stream[1] >= kWill && stream[1] <= kDont) || stream[1] == kSb);
}

void CheckAutoCall(bool incoming, const Bytes& stream, Input cuts) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
  const sys::UniqueFd other_end(ends[1]);
  host::ExchangeCall call(
      sys::UniqueFd(ends[0]), host::SocketAddress{},
      incoming ? host::ExchangeCall::Direction::Incoming : host::ExchangeCall::Direction::Outgoing,
      host::TelnetMode::Auto, host::CallBuffers::ForLine(host::kDefaultCallRate).read_size);
  call.Begin();
  std::vector<pc::Frame> frames;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = NextRead(stream, at, cuts);
    call.Decode(stream.data() + at, n, frames);
    at += n;
  }
  Bytes data;
  for (const pc::Frame& f : frames) data.push_back(f.data);
  const Bytes held = call.TakeHeld();
  data.insert(data.end(), held.begin(), held.end());
  Check(call.bytes_received() == data.size(), "the call counts other bytes than it passed on");
  // Nothing had come when an incoming call began: it is greeted as a telnet server greets, and
  // what follows is read as telnet, whatever it opens with.
  if (incoming) {
    Check(call.telnet(), "an incoming call that said nothing first is not greeted as telnet");
    Check(DataFromCandidates(data, DataByTheGrammar(stream)),
          "the data of a telnet call is not the stream's bytes outside its commands");
    return;
  }
  if (!OpensWithNegotiation(stream)) {
    Check(!call.telnet(), "a call that opened without a negotiation speaks telnet");
    Check(data == stream, "a call that opened without a negotiation changed its bytes");
    return;
  }
  Check(call.telnet(), "a call that opened with a negotiation does not speak telnet");
  Check(DataFromCandidates(data, DataByTheGrammar(stream)),
        "the data of a telnet call is not the stream's bytes outside its commands");
}

}  // namespace

// Input: a choice byte (bit 0: the server role, bit 1: data through a pair instead of a raw
// stream, bit 2: the server starts / the pair negotiates, bit 3: a call under --telnet auto,
// incoming for the server role), then the stream or the data in the first half of the rest and
// the read lengths in the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const std::uint8_t choice = input.Byte();
  const std::size_t rest = input.left();
  const std::uint8_t* body = data + (size - rest);
  const Bytes first(body, body + rest / 2);
  const Input cuts(body + rest / 2, rest - rest / 2);
  const bool start = (choice & 4) != 0;

  if ((choice & 8) != 0) {
    CheckAutoCall((choice & 1) != 0, first, cuts);
    return 0;
  }
  if ((choice & 2) == 0) {
    CheckRawStream((choice & 1) != 0 ? TelnetRole::Server : TelnetRole::Client, start, first, cuts);
    return 0;
  }

  TelnetCodec server(TelnetRole::Server);
  TelnetCodec client(TelnetRole::Client);
  if (start) Converse(server, client);
  Check(server.binary_send() == client.binary_receive() &&
            client.binary_send() == server.binary_receive(),
        "the two sides disagree on binary mode");
  CheckCrossing(server, client, first, cuts);
  CheckCrossing(client, server, first, cuts);
  return 0;
}
