// Sweeps the patterns real traffic comes in through calls of the built program, and through a
// plain relay between a pty and TCP in the same run, cell by cell in turn, and prints one table.
//
// A cell is a COM1 speed, a pattern and a direction. Its sender writes the line rate exactly
// (speed / 10 bytes a second, 8N1) in writes every P ms, each as large as the time since the
// start asks for, on an absolute schedule (write k is due at start + k P), so a late wake-up of
// the probe makes one write larger and slows nothing; or, in bulk, as fast as its descriptor
// takes bytes. A few seconds' worth of the line rate goes computer -> remote, remote ->
// computer, or both ways at once; every byte is checked where it arrives. For each cell and
// each subject (the modem, with --vs a second modem, then the relay) the table gives
//
//   delivered   bytes received after the first read over the time from the first read to the
//               last, as a fraction of the line rate; the relay has no line, so its figure is
//               just what arrived over that time (far above 1 in bulk)
//   CPU         the subject's processor time as a share of one core, over the transfer or the
//               cell's seconds if that is longer (a relay carries a bulk cell's bytes in a
//               fraction of them: its figure is then the cost of the same bytes in the same time)
//   syscalls/s  its system calls a second over the same time (probe_syscalls.h)
//   goals       the modem's: delivered >= 0.999 of the line rate each way, every byte exact;
//               CPU at most the relay's, or at most 1.5 % where the relay's is lower, and never
//               above 3 %
//
// Above the table, for each speed, one byte's one-way latency as call_probe measures it (trip
// by trip in turn with the probe's own relay) against its limit, the goal 1.05 times that.
//
// The modem runs with --telnet off, so calls are raw TCP; each cell is a call of its own.
//
// Usage: pattern_probe BINARY [--vs OTHER] [--seconds S] [--speed BPS[,BPS...]]
//          [--pattern MS|bulk[,...]] [--direction to-remote|to-computer|both[,...]]
//          [--trips N] [--relay socat|own] [--syscalls auto|tracepoint|strace|none]
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "probe_io.h"
#include "probe_measure.h"
#include "probe_modem.h"
#include "probe_relay.h"
#include "probe_syscalls.h"

namespace {

using probe::Clock;
using probe::Ends;

enum class Direction { kToRemote, kToComputer, kBoth };
enum class Counting { kAuto, kTracepoint, kStrace, kNone };

// The goals, from the issue that asked for this sweep.
constexpr double kDeliveredGoal = 0.999;
constexpr double kCpuFloorGoal = 0.015;
constexpr double kCpuCeilingGoal = 0.03;
constexpr double kLatencyGoal = 1.05;

struct Options {
  std::vector<const char*> binaries;  // the modem, and with --vs the other one
  double seconds = 3;
  std::vector<int> speeds{57600, 115200};
  std::vector<double> periods_ms{0.5, 1, 2, 5, 10, 20, 0};  // 0: bulk
  std::vector<Direction> directions{Direction::kToRemote, Direction::kToComputer, Direction::kBoth};
  int trips = 500;
  bool socat = true;
  Counting counting = Counting::kAuto;
};

struct Cell {
  int speed;
  double period_ms;
  Direction direction;
};

// What one subject did in one cell. Way 0 is computer -> remote, way 1 remote -> computer.
struct Figures {
  bool carries[2] = {false, false};
  double delivered[2] = {0, 0};
  std::size_t lost[2] = {0, 0};  // bytes that did not come, or came wrong
  double cpu_share = 0;
  double syscalls_per_s = -1;  // below 0: not counted
  double late_p99_ms = 0;      // the probe's own wake-ups after its writes were due
};

// One way of a cell's transfer, as its sender and its receiver keep it.
struct Flow {
  int from = -1;
  int to = -1;
  std::string data;        // empty where the way carries nothing
  std::size_t target = 0;  // what the sender is to have written by now
  std::size_t written = 0;
  std::size_t received = 0;
  std::size_t first_read = 0;  // the first read only starts the clock
  std::size_t wrong = 0;
  Clock::time_point next{};  // the sender's next write
  Clock::time_point first{};
  Clock::time_point last{};
};

void Fill(std::string& data, std::size_t size, std::size_t salt) {
  data.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 7 + i / 256 + salt) & 0xFF);
}

// Takes what has come on `fd` for `flow`, checking it; false where the path has broken.
bool Receive(int fd, Flow& flow) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  const auto now = Clock::now();
  if (flow.received == 0) {
    flow.first = now;
    flow.first_read = static_cast<std::size_t>(n);
  }
  flow.last = now;
  for (ssize_t i = 0; i < n; ++i) {
    const std::size_t at = flow.received + static_cast<std::size_t>(i);
    if (at >= flow.data.size() || buffer[i] != flow.data[at]) ++flow.wrong;
  }
  flow.received += static_cast<std::size_t>(n);
  return true;
}

// Runs one cell's transfer over `ends` and measures the process `pid` meanwhile; `counter`, if
// any, counts its system calls over the same time.
Figures Transfer(const Ends& ends, pid_t pid, const Cell& cell, double seconds,
                 probe::SyscallCounter* counter) {
  const double rate = cell.speed / probe::kBitsPerByte;
  const auto size = static_cast<std::size_t>(rate * seconds);
  const bool bulk = cell.period_ms <= 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(bulk ? 1 : cell.period_ms));
  Flow flows[2];
  flows[0].from = flows[1].to = ends.computer;
  flows[0].to = flows[1].from = ends.remote;
  if (cell.direction != Direction::kToComputer) Fill(flows[0].data, size, 1);
  if (cell.direction != Direction::kToRemote) Fill(flows[1].data, size, 2);
  probe::SetNonBlocking(ends.computer, true);
  probe::SetNonBlocking(ends.remote, true);
  std::vector<double> late_ms;

  if (counter) counter->Start();
  const double cpu_before = probe::CpuSeconds(pid);
  const auto start = Clock::now();
  const auto at_least_until =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto give_up = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds * 3 + 5));
  for (Flow& f : flows) {
    f.next = start + period;
    if (bulk) f.target = f.data.size();
  }
  bool broken = false;
  for (;;) {
    auto now = Clock::now();
    const bool done = std::all_of(std::begin(flows), std::end(flows),
                                  [](const Flow& f) { return f.received >= f.data.size(); });
    if (broken || (done && now >= at_least_until) || now >= give_up) break;
    for (Flow& f : flows) {
      if (bulk || f.target >= f.data.size() || now < f.next) continue;
      late_ms.push_back(probe::Ms(now - f.next));
      f.target =
          std::min(f.data.size(), static_cast<std::size_t>(rate * probe::Seconds(now - start)));
      f.next = start + ((now - start) / period + 1) * period;
    }
    for (Flow& f : flows) {
      if (f.written >= f.target) continue;
      const ssize_t n = write(f.from, f.data.data() + f.written, f.target - f.written);
      if (n > 0) f.written += static_cast<std::size_t>(n);
    }
    // Side 0 is the computer (it sends way 0, receives way 1), side 1 the remote.
    pollfd p[2] = {{ends.computer, 0, 0}, {ends.remote, 0, 0}};
    auto until = done ? at_least_until : give_up;
    for (int w = 0; w < 2; ++w) {
      const Flow& f = flows[w];
      if (f.data.empty()) continue;
      p[1 - w].events |= POLLIN;
      if (f.written < f.target) p[w].events |= POLLOUT;
      if (!bulk && f.target < f.data.size()) until = std::min(until, f.next);
    }
    now = Clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(until - now, Clock::duration::zero()));
    const timespec limit{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
    if (ppoll(p, 2, &limit, nullptr) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (p[side].revents & (POLLIN | POLLHUP | POLLERR))
        broken = broken || !Receive(p[side].fd, flows[1 - side]);
    }
  }
  const auto end = Clock::now();
  const double calls = counter ? static_cast<double>(counter->Stop()) : -1;
  const double cpu_after = probe::CpuSeconds(pid);
  probe::SetNonBlocking(ends.computer, false);
  probe::SetNonBlocking(ends.remote, false);

  Figures figures;
  const double span = probe::Seconds(end - start);
  figures.cpu_share = (cpu_after - cpu_before) / span;
  figures.syscalls_per_s = calls < 0 ? -1 : calls / span;
  figures.late_p99_ms = probe::Percentile(late_ms, 0.99);
  for (int w = 0; w < 2; ++w) {
    const Flow& f = flows[w];
    figures.carries[w] = !f.data.empty();
    figures.lost[w] = f.data.size() - std::min(f.data.size(), f.received) + f.wrong;
    const double taken = probe::Seconds(f.last - f.first);
    if (f.received > f.first_read && taken > 0)
      figures.delivered[w] = static_cast<double>(f.received - f.first_read) / taken / rate;
  }
  return figures;
}

// The modem (a binary) or the relay (none), and one path through it for a cell.
struct Subject {
  const char* binary = nullptr;
  probe::Modem modem;
};

struct Path {
  Ends ends{-1, -1};
  pid_t pid = -1;
  probe::Relay relay;
};

class Sweep {
 public:
  explicit Sweep(Options options) : o_(std::move(options)) { listener_ = probe::Listen(port_); }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;
  ~Sweep() { close(listener_); }

  Path Open(Subject& s) const {
    Path path;
    if (s.binary) {
      path.ends = {s.modem.com1, probe::Dial(s.modem, listener_, port_)};
      path.pid = s.modem.pid;
    } else {
      path.relay =
          o_.socat ? probe::StartSocatRelay(listener_, port_) : probe::StartRelay(listener_, port_);
      path.ends = {path.relay.computer, path.relay.remote};
      path.pid = path.relay.pid;
    }
    return path;
  }

  void Close(Subject& s, Path& path) {
    if (!s.binary) {
      probe::StopRelay(path.relay);
      return;
    }
    // What a broken cell left in the pty must not reach the modem's command line.
    tcflush(s.modem.com1, TCIOFLUSH);
    probe::HangUp(s.modem, path.ends.remote);
    probe::Command(s.modem, "AT\r", "OK\r\n");
  }

  Figures RunCell(Subject& s, const Cell& cell) {
    Path path = Open(s);
    std::unique_ptr<probe::TracepointCount> count;
    if (counting_ == Counting::kTracepoint)
      count = std::make_unique<probe::TracepointCount>(path.pid, tracepoint_);
    Figures figures = Transfer(path.ends, path.pid, cell, o_.seconds, count.get());
    count.reset();
    Close(s, path);
    if (counting_ == Counting::kStrace) {
      Path again = Open(s);
      probe::StraceCount traced(again.pid);
      figures.syscalls_per_s =
          Transfer(again.ends, again.pid, cell, o_.seconds, &traced).syscalls_per_s;
      Close(s, again);
    }
    return figures;
  }

  void Run() {
    ChooseCounting();
    for (const int speed : o_.speeds) {
      std::vector<Subject> subjects;
      for (const char* binary : o_.binaries) {
        subjects.push_back({binary, probe::StartModem(binary, speed)});
        // No echo, and a call ends a tenth of a second after the remote hangs up, not 1.4 s.
        probe::Command(subjects.back().modem, "ATE0S10=1\r", "OK\r\n");
      }
      Latency(speed, subjects);
      subjects.push_back({});  // the relay
      for (const double period : o_.periods_ms) {
        for (const Direction direction : o_.directions) {
          const Cell cell{speed, period, direction};
          std::fprintf(stderr, "%s: %d bps, %s, %s\n", program_invocation_short_name, speed,
                       PatternName(period).c_str(), DirectionName(direction));
          Row row{cell, {}};
          for (Subject& s : subjects) row.figures.push_back(RunCell(s, cell));
          rows_.push_back(row);
        }
      }
      subjects.pop_back();
      for (Subject& s : subjects) probe::StopModem(s.modem);
    }
    Print();
  }

 private:
  struct Row {
    Cell cell;
    std::vector<Figures> figures;  // one a subject, the relay last
  };

  void ChooseCounting() {
    counting_ = o_.counting;
    tracepoint_ = probe::SyscallTracepointId();
    const bool tracepoints = probe::TracepointsCount();
    if (counting_ == Counting::kTracepoint && !tracepoints)
      probe::Fail(
          "the raw_syscalls:sys_enter tracepoint cannot be counted here (as root: mount -t "
          "tracefs nodev /sys/kernel/tracing)");
    if (counting_ == Counting::kAuto)
      counting_ = tracepoints ? Counting::kTracepoint
                              : (OnPath("strace") ? Counting::kStrace : Counting::kNone);
  }

  static bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string file; std::getline(dirs, file, ':');) {
      file += '/';
      file += name;
      if (access(file.c_str(), X_OK) == 0) return true;
    }
    return false;
  }

  // One byte's one-way latency through each modem, as call_probe measures it.
  void Latency(int speed, std::vector<Subject>& modems) {
    std::vector<Ends> paths;
    paths.reserve(modems.size() + 1);
    for (Subject& s : modems)
      paths.push_back({s.modem.com1, probe::Dial(s.modem, listener_, port_)});
    probe::Relay relay = probe::StartRelay(listener_, port_);
    paths.push_back({relay.computer, relay.remote});
    const std::vector<probe::Trips> times = probe::TripsInTurn(paths, o_.trips);
    probe::StopRelay(relay);
    for (std::size_t m = 0; m < modems.size(); ++m) probe::HangUp(modems[m].modem, paths[m].remote);
    const double frames_ms =
        (probe::kBitsPerByte / speed + probe::kBitsPerByte / probe::kExchangeBps) * 1000;
    const double relay_ms = probe::Percentile(times.back().one_way, 0.5);
    const double limit = frames_ms + relay_ms;
    for (std::size_t m = 0; m < modems.size(); ++m) {
      const double median = probe::Percentile(times[m].one_way, 0.5);
      char line[400];
      std::snprintf(line, sizeof line,
                    "One byte one way at %d bps, %s: median %.3f ms (p99 %.3f), limit %.3f frames "
                    "+ %.3f relay = %.3f ms; %.3f x the limit: %s\n",
                    speed, SubjectName(m).c_str(), median,
                    probe::Percentile(times[m].one_way, 0.99), frames_ms, relay_ms, limit,
                    median / limit, median <= kLatencyGoal * limit ? "ok" : "MISS");
      latency_lines_ += line;
    }
  }

  std::string SubjectName(std::size_t i) const {
    if (i >= o_.binaries.size()) return "relay";
    return o_.binaries.size() == 1 ? "modem" : (i == 0 ? "modem" : "other");
  }

  static std::string PatternName(double period_ms) {
    if (period_ms <= 0) return "bulk";
    char name[32];
    std::snprintf(name, sizeof name, "%g ms", period_ms);
    return name;
  }

  static const char* DirectionName(Direction d) {
    constexpr const char* kNames[] = {"to remote", "to computer", "both"};
    return kNames[static_cast<int>(d)];
  }

  static std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
  }

  static std::string Thousands(double value) {
    std::string digits = std::to_string(std::llround(value));
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
      digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
  }

  static std::string Delivered(const Figures& f) {
    std::string text;
    for (int w = 0; w < 2; ++w) {
      if (!f.carries[w]) continue;
      if (!text.empty()) text += ", ";
      text += Fixed(f.delivered[w], f.delivered[w] < 10 ? 4 : 1);
    }
    return text;
  }

  // The goals a modem missed in a cell, against the relay's figures of the same cell.
  static std::string Misses(const Figures& modem, const Figures& relay) {
    std::vector<std::string> misses;
    for (int w = 0; w < 2; ++w) {
      if (modem.carries[w] && modem.delivered[w] < kDeliveredGoal) {
        misses.emplace_back("delivered");
        break;
      }
    }
    if (modem.cpu_share > kCpuCeilingGoal ||
        (modem.cpu_share > relay.cpu_share && modem.cpu_share > kCpuFloorGoal))
      misses.emplace_back("CPU");
    const std::size_t lost = modem.lost[0] + modem.lost[1];
    if (lost > 0) misses.push_back(std::to_string(lost) + " bytes lost");
    if (misses.empty()) return "ok";
    std::string text = "**miss**:";
    for (std::size_t i = 0; i < misses.size(); ++i) text += (i ? ", " : " ") + misses[i];
    return text;
  }

  template <typename Show>
  std::string Column(const Row& row, Show show) const {
    std::string text;
    for (std::size_t i = 0; i < row.figures.size(); ++i)
      text += (i ? " / " : "") + show(row.figures[i]);
    return text;
  }

  void Print() const {
    std::string names;
    for (std::size_t i = 0; i <= o_.binaries.size(); ++i)
      names += (i ? " / " : "") + SubjectName(i);
    for (std::size_t i = 0; i < o_.binaries.size(); ++i)
      std::printf("%s: %s\n", SubjectName(i).c_str(), o_.binaries[i]);
    std::printf("relay: %s\n", o_.socat ? "socat PTY,raw,echo=0 <-> TCP,nodelay"
                                        : "the probe's own pty <-> TCP copier");
    const char* counted = counting_ == Counting::kTracepoint
                              ? "by the raw_syscalls:sys_enter tracepoint, beside the figures"
                          : counting_ == Counting::kStrace
                              ? "by strace -c -f, in a pass of their own (tracepoints unavailable)"
                              : "not counted (neither tracepoints nor strace available)";
    std::printf(
        "Calls through COM1 at the speed given (COM2 at 115200), raw TCP; %g s of line rate a "
        "cell, each a call (the relay: a connection) of its own, subjects in turn cell by "
        "cell.\n"
        "delivered: of the line rate, from the first read to the last (both: to the remote, to "
        "the computer); CPU: %% of a core; system calls %s.\n"
        "Goals (the modem's): delivered >= %.3f, every byte exact; CPU <= the relay's, or <= "
        "%.1f %% where the relay's is lower, never above %.0f %%; one byte <= %.2f x its "
        "limit.\n\n",
        o_.seconds, counted, kDeliveredGoal, kCpuFloorGoal * 100, kCpuCeilingGoal * 100,
        kLatencyGoal);
    std::printf("%s\n", latency_lines_.c_str());
    std::printf(
        "| speed | writes every | way | delivered, %s | CPU %%, %s | system calls a second, %s | "
        "goals |\n|---|---|---|---|---|---|---|\n",
        names.c_str(), names.c_str(), names.c_str());
    double worst_late = 0;
    std::string worst_cell;
    for (const Row& row : rows_) {
      std::string goals;
      for (std::size_t m = 0; m + 1 < row.figures.size(); ++m)
        goals += (m ? " / " : "") + Misses(row.figures[m], row.figures.back());
      for (const Figures& f : row.figures) {
        if (f.late_p99_ms <= worst_late) continue;
        worst_late = f.late_p99_ms;
        worst_cell = std::to_string(row.cell.speed) + " bps, " + PatternName(row.cell.period_ms);
        worst_cell += ", ";
        worst_cell += DirectionName(row.cell.direction);
      }
      std::printf("| %d | %s | %s | %s | %s | %s | %s |\n", row.cell.speed,
                  PatternName(row.cell.period_ms).c_str(), DirectionName(row.cell.direction),
                  Column(row, Delivered).c_str(),
                  Column(row, [](const Figures& f) { return Fixed(f.cpu_share * 100, 2); }).c_str(),
                  Column(row,
                         [](const Figures& f) {
                           return f.syscalls_per_s < 0 ? std::string("-")
                                                       : Thousands(f.syscalls_per_s);
                         })
                      .c_str(),
                  goals.c_str());
    }
    std::printf(
        "\nThe probe's writes started at most %.3f ms after they were due (99th percentile, "
        "worst cell: %s).\n",
        worst_late, worst_cell.empty() ? "none late" : worst_cell.c_str());
  }

  Options o_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  Counting counting_ = Counting::kNone;
  long tracepoint_ = -1;
  std::string latency_lines_;
  std::vector<Row> rows_;
};

// Says what is wrong with the command line (WHY, and the value it is about) and how it goes.
[[noreturn]] void Usage(const std::string& why, const std::string& value = {}) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s BINARY [--vs OTHER] [--seconds S] [--speed BPS[,BPS...]] "
               "[--pattern MS|bulk[,...]] [--direction to-remote|to-computer|both[,...]] "
               "[--trips N] [--relay socat|own] [--syscalls auto|tracepoint|strace|none]\n",
               program_invocation_short_name, (value.empty() ? why : why + ' ' + value).c_str(),
               program_invocation_short_name);
  std::exit(2);
}

std::vector<std::string> List(const char* text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  if (items.empty()) Usage("an empty list");
  return items;
}

double Number(const std::string& text, const char* option) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value > 0)) Usage(option, text);
  return value;
}

Options Parse(int argc, char** argv) {
  Options o;
  const char* binary = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      if (binary) Usage("one BINARY only");
      binary = argv[i];
      continue;
    }
    if (i + 1 >= argc) Usage(option, "wants a value");
    const char* value = argv[++i];
    if (option == "--vs") {
      o.binaries.push_back(value);
    } else if (option == "--seconds") {
      o.seconds = Number(value, "--seconds");
    } else if (option == "--trips") {
      o.trips = static_cast<int>(Number(value, "--trips"));
    } else if (option == "--speed") {
      o.speeds.clear();
      for (const std::string& s : List(value))
        o.speeds.push_back(static_cast<int>(Number(s, "--speed")));
    } else if (option == "--pattern") {
      o.periods_ms.clear();
      for (const std::string& p : List(value))
        o.periods_ms.push_back(p == "bulk" ? 0 : Number(p, "--pattern"));
    } else if (option == "--direction") {
      o.directions.clear();
      for (const std::string& d : List(value)) {
        if (d == "to-remote")
          o.directions.push_back(Direction::kToRemote);
        else if (d == "to-computer")
          o.directions.push_back(Direction::kToComputer);
        else if (d == "both")
          o.directions.push_back(Direction::kBoth);
        else
          Usage("--direction", d);
      }
    } else if (option == "--relay") {
      if (std::strcmp(value, "socat") != 0 && std::strcmp(value, "own") != 0) Usage(option, value);
      o.socat = std::strcmp(value, "socat") == 0;
    } else if (option == "--syscalls") {
      const std::string v = value;
      if (v == "auto")
        o.counting = Counting::kAuto;
      else if (v == "tracepoint")
        o.counting = Counting::kTracepoint;
      else if (v == "strace")
        o.counting = Counting::kStrace;
      else if (v == "none")
        o.counting = Counting::kNone;
      else
        Usage(option, v);
    } else {
      Usage("unknown option", option);
    }
  }
  if (!binary) Usage("no BINARY");
  if (o.binaries.size() > 1) Usage("at most one --vs OTHER");
  o.binaries.insert(o.binaries.begin(), binary);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // The sender's writes are due every half millisecond at the finest: wake-ups to the microsecond.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  Sweep(std::move(options)).Run();
  return 0;
}
