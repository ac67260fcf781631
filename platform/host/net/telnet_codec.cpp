#include "platform/host/net/telnet_codec.h"

#include <algorithm>
#include <string_view>

namespace host {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kNul = 0x00;

// A parameter byte of a subnegotiation, FFh doubled as in the data.
void PutParameter(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  out.push_back(byte);
  if (byte == kTelnetIac) out.push_back(kTelnetIac);
}

}  // namespace

TelnetCodec::TelnetCodec(TelnetRole role) : role_(role) {
  us_.fill(Q::No);
  him_.fill(Q::No);
}

bool TelnetCodec::WeWill(std::uint8_t option) const {
  switch (option) {
    case kBinary:
    case kSuppressGoAhead:
      return true;
    case kEcho:
      return role_ == TelnetRole::Server;
    case kTerminalType:
    case kWindowSize:
      return role_ == TelnetRole::Client;
    default:
      return false;
  }
}

bool TelnetCodec::HeMay(std::uint8_t option) const {
  switch (option) {
    case kBinary:
    case kSuppressGoAhead:
      return true;
    case kEcho:
      // Only one side echoes: the server. A client that offered to would echo what the server
      // echoes back to it.
      return role_ == TelnetRole::Client;
    default:
      return false;
  }
}

void TelnetCodec::Start(std::vector<std::uint8_t>& to_remote) {
  if (role_ != TelnetRole::Server) return;
  const auto ask = [&](std::array<Q, 256>& side, std::uint8_t verb, std::uint8_t option) {
    if (side[option] != Q::No) return;
    side[option] = Q::WantYes;
    to_remote.insert(to_remote.end(), {kTelnetIac, verb, option});
  };
  ask(us_, kWill, kBinary);
  ask(him_, kDo, kBinary);
  ask(us_, kWill, kSuppressGoAhead);
  ask(him_, kDo, kSuppressGoAhead);
  ask(us_, kWill, kEcho);
}

void TelnetCodec::Decode(const std::uint8_t* bytes, std::size_t count, std::size_t waiting,
                         std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& to_remote) {
  arrived_ = std::max<std::uint64_t>(arrived_, position_ + count + waiting);
  Decode(bytes, count, data, to_remote);
}

void TelnetCodec::Decode(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& to_remote) {
  for (std::size_t i = 0; i < count; ++i, ++position_) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::Data: {
        const bool after_cr = after_cr_;
        after_cr_ = false;
        if (byte == kTelnetIac) {
          state_ = State::Command;
        } else if (!(after_cr && byte == kNul)) {
          data.push_back(byte);
          after_cr_ = byte == kCr && !ReceivingBinary();
        }
        break;
      }
      case State::Command:
        if (byte == kTelnetIac) {
          data.push_back(kTelnetIac);
          state_ = State::Data;
        } else {
          Command(byte);
        }
        break;
      case State::Option:
        Negotiate(verb_, byte, to_remote);
        state_ = State::Data;
        break;
      case State::Subnegotiation:
        if (byte == kTelnetIac) {
          state_ = State::SubnegotiationIac;
        } else if (sub_.size() <= kMaxSubnegotiation) {
          sub_.push_back(byte);
        } else {
          sub_overflow_ = true;
        }
        break;
      case State::SubnegotiationIac:
        if (byte == kSe) {
          Subnegotiation(to_remote);
          state_ = State::Data;
        } else if (byte == kTelnetIac) {
          if (sub_.size() <= kMaxSubnegotiation) {
            sub_.push_back(kTelnetIac);
          } else {
            sub_overflow_ = true;
          }
          state_ = State::Subnegotiation;
        } else {
          // IAC and a command inside the parameters: the IAC SE was lost. The subnegotiation
          // is dropped, the command read.
          Command(byte);
        }
        break;
    }
  }
}

void TelnetCodec::Command(std::uint8_t command) {
  switch (command) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = command;
      state_ = State::Option;
      break;
    case kSb:
      sub_.clear();
      sub_overflow_ = false;
      state_ = State::Subnegotiation;
      break;
    default:
      // NOP, GA, DM, BRK, AYT and the rest: nothing for a line that carries bytes. A stray SE
      // is one of them.
      state_ = State::Data;
      break;
  }
}

void TelnetCodec::Answer(std::uint8_t verb, std::uint8_t option,
                         std::vector<std::uint8_t>& to_remote) {
  to_remote.insert(to_remote.end(), {kTelnetIac, verb, option});
  ++answers_[option];
}

void TelnetCodec::Enabled(std::uint8_t option, std::vector<std::uint8_t>& to_remote) {
  if (option != kWindowSize) return;
  to_remote.insert(to_remote.end(), {kTelnetIac, kSb, kWindowSize});
  PutParameter(static_cast<std::uint8_t>(kWindowWidth >> 8), to_remote);
  PutParameter(static_cast<std::uint8_t>(kWindowWidth & 0xFF), to_remote);
  PutParameter(static_cast<std::uint8_t>(kWindowHeight >> 8), to_remote);
  PutParameter(static_cast<std::uint8_t>(kWindowHeight & 0xFF), to_remote);
  to_remote.insert(to_remote.end(), {kTelnetIac, kSe});
}

// The Q method's rules for a received WILL/WONT (the remote's side) and DO/DONT (this side's),
// with the answers a remote can draw out bounded (see the header).
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>& to_remote) {
  const bool enable = verb == kWill || verb == kDo;
  const bool remote_side = verb == kWill || verb == kWont;
  Q& state = remote_side ? him_[option] : us_[option];
  const bool agree = remote_side ? HeMay(option) : WeWill(option);
  const std::uint8_t yes = remote_side ? kDo : kWill;
  const std::uint8_t no = remote_side ? kDont : kWont;
  // The byte after this option's is the first the remote can have sent in binary; after an
  // offer of its own, the first that had not arrived yet (see the header).
  const bool remote_binary = remote_side && option == kBinary;
  if (enable) {
    switch (state) {
      case Q::No:
        if (!MayAnswer(option)) break;
        if (agree) {
          state = Q::Yes;
          Answer(yes, option, to_remote);
          if (!remote_side) Enabled(option, to_remote);
          if (remote_binary) binary_from_ = std::max(position_ + 1, arrived_);
        } else {
          Answer(no, option, to_remote);
        }
        break;
      case Q::Yes:
        break;
      case Q::WantNo:
        // A refusal of this side's was answered by an acceptance: the option stays off.
        state = Q::No;
        break;
      case Q::WantYes:
        state = Q::Yes;
        if (!remote_side) Enabled(option, to_remote);
        if (remote_binary) binary_from_ = position_ + 1;
        break;
    }
    return;
  }
  switch (state) {
    case Q::No:
      break;
    case Q::Yes:
      state = Q::No;
      if (MayAnswer(option)) Answer(no, option, to_remote);
      break;
    case Q::WantNo:
    case Q::WantYes:
      state = Q::No;
      break;
  }
}

void TelnetCodec::Subnegotiation(std::vector<std::uint8_t>& to_remote) {
  if (sub_overflow_ || sub_.empty()) return;
  const std::uint8_t option = sub_[0];
  if (option == kTerminalType && us_[kTerminalType] == Q::Yes && sub_.size() == 2 &&
      sub_[1] == kTerminalTypeSend && MayAnswer(option)) {
    // One terminal type only: every SEND is answered with it, which also tells a server that
    // cycles through a client's list that it has come to the end.
    to_remote.insert(to_remote.end(), {kTelnetIac, kSb, kTerminalType, kTerminalTypeIs});
    for (const char c : std::string_view(kTerminalTypeName)) {
      to_remote.push_back(static_cast<std::uint8_t>(c));
    }
    to_remote.insert(to_remote.end(), {kTelnetIac, kSe});
    ++answers_[option];
  }
}

void TelnetCodec::Encode(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& to_remote) const {
  const bool binary = binary_send();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    to_remote.push_back(byte);
    if (byte == kTelnetIac) {
      to_remote.push_back(kTelnetIac);
    } else if (byte == kCr && !binary && !(i + 1 < count && bytes[i + 1] == kLf)) {
      to_remote.push_back(kNul);
    }
  }
}

}  // namespace host
