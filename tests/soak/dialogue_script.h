// The peer's half of dialler-like dialogues: a dialler resets the modem (ATZ), sets it up
// (ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0) and dials (ATDT5551212), over and over. The line ends
// vary (CR, CR LF, LF), and now and then a line without "AT" comes first, which gets no reply;
// the bytes go out in one write or in several. Drawn from a seed, so that a run can be repeated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// What the peer writes for one reply, and the reply it must then get, every byte of it.
struct PeerStep {
  std::vector<std::string> writes;  // written one after another without waiting
  std::string reply;
};

class DialogueScript {
 public:
  explicit DialogueScript(std::uint32_t seed);

  PeerStep Next();

 private:
  // 0 to `n` - 1.
  std::uint32_t Draw(std::uint32_t n);
  const std::string& LineEnd();

  std::uint32_t state_;
  std::size_t command_ = 0;
};

// The bytes as C would write them in a string ("ATZ\r\n").
std::string Escaped(const std::string& bytes);

}  // namespace soak
