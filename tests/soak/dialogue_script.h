// The peer's half of dialler-like dialogues: a dialler resets the modem (ATZ), sets it up
// (ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0) and dials (ATDT5551212), over and over. The line ends
// vary (CR, CR LF, LF), and now and then a line without "AT" comes first, which gets no reply.
// The bytes go out in one write or in several, the line end now and then a moment after the
// rest; half the commands follow the reply before them at once, the others after a pause in
// which the program has gone idle. So a line's last byte reaches the program busy and idle, at
// every point of its loop in turn. Each script has a number, and
// the same number plays the same script, so that a run can be repeated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// What the peer writes for one reply, and the reply it must then get, every byte of it.
struct PeerStep {
  int gap_us = 0;                   // after the reply before, before the first write
  std::vector<std::string> writes;  // written one after another
  int pause_us = 0;                 // before the last of several writes
  std::string reply;
};

class DialogueScript {
 public:
  explicit DialogueScript(std::uint32_t number);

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
