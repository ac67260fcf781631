#include "platform/host/terminal/console_mirror.h"

#include <poll.h>

#include <cerrno>

namespace host {

namespace {

// The attribute's fields are the console's; the background's colour number starts at bit 4.
constexpr std::uint8_t kBackgroundShift = 4;
constexpr std::uint8_t kBright = 0x08;

// The PC numbers its colours blue = 1, green = 2, red = 4; ANSI numbers them red = 1,
// green = 2, blue = 4. The same three bits, reversed.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kSgrForeground = 30;
constexpr int kSgrBrightForeground = 90;
constexpr int kSgrBackground = 40;
constexpr int kSgrBlink = 5;

}  // namespace

bool UseColor(ColorWhen when, bool output_is_terminal, const char* no_color) {
  switch (when) {
    case ColorWhen::Always:
      return true;
    case ColorWhen::Never:
      return false;
    case ColorWhen::Auto:
      break;
  }
  const bool no_color_set = no_color != nullptr && no_color[0] != '\0';
  return output_is_terminal && !no_color_set;
}

std::string SgrFor(std::uint8_t attribute) {
  if (attribute == ConsoleMirror::kDefaultAttribute) return "\x1b[0m";
  const int fg = attribute & rt::Console::kForegroundMask;
  const int bg = (attribute & rt::Console::kBackgroundMask) >> kBackgroundShift;
  std::string sgr = "\x1b[0;";
  sgr +=
      std::to_string(((fg & kBright) ? kSgrBrightForeground : kSgrForeground) + kAnsiOfPc[fg & 7]);
  if (bg != 0) {
    sgr += ';';
    sgr += std::to_string(kSgrBackground + kAnsiOfPc[bg]);
  }
  if (attribute & rt::Console::kBlinkBit) {
    sgr += ';';
    sgr += std::to_string(kSgrBlink);
  }
  sgr += 'm';
  return sgr;
}

ConsoleMirror::ConsoleMirror(int fd, bool color, Codeset codeset)
    : out_(fd), color_(color), codeset_(codeset) {}

ConsoleMirror::~ConsoleMirror() { Finish(); }

void ConsoleMirror::Put(std::uint8_t byte, std::uint8_t attribute) {
  unit_.clear();
  // The colour code's bytes when it is sent only because the colours are not known: they are
  // not what the terminal would have received had nothing been dropped.
  std::size_t resent = 0;
  switch (byte) {
    case rt::Console::kCarriageReturn:
      unit_ += '\r';
      column_ = 0;
      break;
    case rt::Console::kLineFeed:
      unit_ += '\n';
      break;
    case rt::Console::kBackspace:
      if (column_ > 0) {
        unit_ += '\b';
        --column_;
      }
      break;
    case rt::Console::kBell:
      unit_ += '\a';
      break;
    default:
      if (color_ && (attribute != shown_ || colour_unknown_)) {
        unit_ += SgrFor(attribute);
        if (attribute == shown_) resent = unit_.size();
        shown_ = attribute;
      }
      unit_ += Cp437Text(byte, codeset_);
      if (++column_ == kColumns) {
        unit_ += "\r\n";
        column_ = 0;
      }
      break;
  }
  if (!unit_.empty()) Queue(unit_, resent);
}

void ConsoleMirror::Queue(std::string_view bytes, std::size_t uncounted) {
  if (out_.Append(bytes)) {
    // A kept colour code makes the terminal's colours known again.
    if (!bytes.empty() && bytes[0] == '\x1b') colour_unknown_ = false;
  } else {
    dropped_ += bytes.size() - uncounted;
    colour_unknown_ = true;
  }
  if (out_.waiting() >= flush_mark_ && !held_) FlushNow();
}

void ConsoleMirror::TakeNotice(std::string_view text) { Queue(text); }

bool ConsoleMirror::FlushNow() {
  const bool done = out_.Flush();
  held_ = !done && !out_.broken();
  if (done) gathering_since_ = -1;
  flush_mark_ = out_.waiting() + kChunk;
  if (poller_ != nullptr && watch_ != 0) poller_->SetEvents(watch_, held_ ? POLLOUT : 0);
  return done;
}

bool ConsoleMirror::Flush() { return FlushNow(); }

void ConsoleMirror::BeforeWait(pc::Nanos now, pc::Nanos timeout) {
  // While the terminal takes nothing, the poller's watch tries again when it takes output.
  if (out_.waiting() == 0 || held_) return;
  if (gathering_since_ < 0) gathering_since_ = now;
  if (timeout < 0 || timeout >= kGatherFor || now - gathering_since_ >= kGatherFor) FlushNow();
}

Attachment ConsoleMirror::Attach(Poller& poller) {
  Detach();
  Attachment attached([this, &poller] {
    if (poller_ == &poller) Detach();
  });
  poller_ = &poller;
  if (out_.poll_fd() >= 0) {
    // A hang-up or an error shows in the write it wakes, which then ends the output for good.
    watch_ = poller.Add(out_.poll_fd(), held_ ? POLLOUT : 0, [this](short) { FlushNow(); });
  }
  hook_ =
      poller.AddBeforeWait([this](pc::Nanos now, pc::Nanos timeout) { BeforeWait(now, timeout); });
  return attached;
}

void ConsoleMirror::Detach() {
  if (poller_ == nullptr) return;
  if (watch_ != 0) poller_->Remove(watch_);
  poller_->RemoveBeforeWait(hook_);
  poller_ = nullptr;
  watch_ = 0;
  hook_ = 0;
}

bool ConsoleMirror::TakeNoticesFor(int fd) {
  if (finished_ || !out_.Reaches(fd)) return false;
  SetNoticeSink(this);
  takes_notices_ = true;
  return true;
}

void ConsoleMirror::Finish() {
  if (finished_) return;
  finished_ = true;
  Detach();
  if (color_ && (shown_ != kDefaultAttribute || colour_unknown_)) {
    out_.Append(SgrFor(kDefaultAttribute), /*use_reserve=*/true);
    shown_ = kDefaultAttribute;
  }
  const std::size_t left_behind = out_.Drain(kFinalStall);
  const bool drained = left_behind == 0;
  dropped_ += left_behind;
  if (dropped_ > 0) {
    Notice("console: " + std::to_string(dropped_) +
           " bytes of output were dropped while standard output took none");
    // The line came here if standard error is this terminal; it gets the bound again only if
    // the terminal took the rest.
    if (drained) {
      out_.Drain(kFinalStall);
    } else {
      out_.Flush();
    }
  }
  if (takes_notices_ && notice_sink() == this) SetNoticeSink(nullptr);
  takes_notices_ = false;
}

}  // namespace host
