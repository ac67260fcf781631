#include "platform/host/link/exchange/call_log.h"

#include <cstdio>

#include "platform/host/notice.h"
#include "platform/host/printable.h"
#include "platform/posix/errno_text.h"

namespace host {

namespace {

std::string_view EndWords(CallEnd end) {
  switch (end) {
    case CallEnd::HungUpByRemote:
      return "answered hangup=remote";
    case CallEnd::HungUpByModem:
      return "answered hangup=modem";
    case CallEnd::Busy:
      return "busy";
    case CallEnd::Limit:
      return "limit";
    case CallEnd::Gone:
      return "gone";
    case CallEnd::NoAnswer:
      return "no-answer";
    case CallEnd::NoDialtone:
      return "no-dialtone";
    case CallEnd::NoCarrier:
      break;
    case CallEnd::Abandoned:
      return "abandoned";
  }
  return "no-carrier";
}

// A peer that is a dial string may hold anything: its spaces would split the field.
std::string PeerField(std::string_view peer) {
  if (peer.empty()) return "-";
  std::string field = Printable(peer);
  for (char& c : field) {
    if (c == ' ') c = '_';
  }
  return field;
}

}  // namespace

std::string CallLogLine(const CallRecord& record) {
  std::tm utc{};
  gmtime_r(&record.began, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const pc::Nanos tenths = (record.duration + pc::Milliseconds(50)) / pc::Milliseconds(100);
  std::string line = time;
  line += record.incoming ? " in " : " out ";
  line += PeerField(record.peer);
  line += ' ' + std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
  line += ' ' + std::to_string(record.from_peer) + ' ' + std::to_string(record.to_peer) + ' ';
  line += EndWords(record.end);
  line += '\n';
  return line;
}

std::unique_ptr<CallLog> CallLog::Open(const std::string& path, std::string& why) {
  std::unique_ptr<CallLog> log(new CallLog(path));
  if (log->file_.Open(path, TraceFile::Start::Append) != 0) {
    why = log->file_.why();
    return nullptr;
  }
  return log;
}

void CallLog::Write(const CallRecord& record) {
  const std::string line = CallLogLine(record);
  const int error = file_.Write(line.data(), line.size());
  if (error == 0 || failed_) return;
  failed_ = true;
  Notice("exchange: call log " + Printable(path_) + ": " + sys::ErrnoText(error) +
         "; the calls go on");
}

}  // namespace host
