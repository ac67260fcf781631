// The call log's line, field by field, against lines written out by hand; and a log whose
// writes fail, which says so once and goes on.
#include "platform/host/link/exchange/call_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/notice.h"
#include "support/file_kinds.h"

namespace {

using host::CallEnd;
using host::CallRecord;

TEST(CallLogLine, EachFieldInItsPlace) {
  struct Case {
    CallRecord record;
    std::string line;
  };
  const Case cases[] = {
      {{.began = 1798990688,
        .incoming = true,
        .peer = "127.0.0.1:40112",
        .duration = pc::Milliseconds(63240),
        .from_peer = 1520,
        .to_peer = 88,
        .end = CallEnd::HungUpByRemote},
       "2027-01-03T15:38:08Z in 127.0.0.1:40112 63.2 1520 88 answered hangup=remote\n"},
      {{.began = 0,
        .incoming = false,
        .peer = "[::1]:23",
        .duration = pc::Milliseconds(49),
        .end = CallEnd::HungUpByModem},
       "1970-01-01T00:00:00Z out [::1]:23 0.0 0 0 answered hangup=modem\n"},
      {{.began = 1798990688,
        .incoming = true,
        .peer = "127.0.0.1:1",
        .duration = pc::Milliseconds(50),
        .end = CallEnd::Busy},
       "2027-01-03T15:38:08Z in 127.0.0.1:1 0.1 0 0 busy\n"},
      {{.began = 1798990688, .incoming = true, .peer = "127.0.0.1:1", .end = CallEnd::Limit},
       "2027-01-03T15:38:08Z in 127.0.0.1:1 0.0 0 0 limit\n"},
      {{.began = 1798990688,
        .incoming = true,
        .peer = "127.0.0.1:1",
        .duration = pc::Seconds(3),
        .end = CallEnd::Gone},
       "2027-01-03T15:38:08Z in 127.0.0.1:1 3.0 0 0 gone\n"},
      {{.began = 1798990688,
        .incoming = true,
        .peer = "127.0.0.1:1",
        .duration = pc::Seconds(55),
        .end = CallEnd::NoAnswer},
       "2027-01-03T15:38:08Z in 127.0.0.1:1 55.0 0 0 no-answer\n"},
      {{.began = 1798990688, .peer = "bbs.example.org:23", .end = CallEnd::NoDialtone},
       "2027-01-03T15:38:08Z out bbs.example.org:23 0.0 0 0 no-dialtone\n"},
      // A dial string names anything: its spaces and control bytes cannot split the line.
      {{.began = 1798990688, .peer = "555 12\n12", .end = CallEnd::NoCarrier},
       "2027-01-03T15:38:08Z out 555_12\\x0a12 0.0 0 0 no-carrier\n"},
      {{.began = 1798990688, .peer = "", .end = CallEnd::NoCarrier},
       "2027-01-03T15:38:08Z out - 0.0 0 0 no-carrier\n"},
      {{.began = 1798990688,
        .peer = "bbs.test:23",
        .duration = pc::Seconds(3600) + pc::Milliseconds(960),
        .end = CallEnd::Abandoned},
       "2027-01-03T15:38:08Z out bbs.test:23 3601.0 0 0 abandoned\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::CallLogLine(c.record), c.line);
}

TEST(CallLog, AppendsToWhatTheFileHeld) {
  support::ScratchDirectory dir;
  const std::string path = dir.Path("calls.log");
  ASSERT_TRUE(support::MakeFile(support::FileKind::Regular, path, "an earlier line\n"));
  std::string why;
  {
    auto log = host::CallLog::Open(path, why);
    ASSERT_NE(log, nullptr) << why;
    log->Write({.began = 0, .incoming = true, .peer = "127.0.0.1:1", .end = CallEnd::Busy});
  }
  EXPECT_EQ(support::Contents(path),
            "an earlier line\n1970-01-01T00:00:00Z in 127.0.0.1:1 0.0 0 0 busy\n");
}

class Notices final : public host::NoticeSink {
 public:
  Notices() { host::SetNoticeSink(this); }
  ~Notices() { host::SetNoticeSink(nullptr); }
  void TakeNotice(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// /dev/full takes the open and fails every write: said once, whatever follows.
TEST(CallLog, AWriteThatFailsIsSaidOnceAndTheLogGoesOn) {
  std::string why;
  auto log = host::CallLog::Open("/dev/full", why);
  ASSERT_NE(log, nullptr) << why;
  Notices notices;
  for (int i = 0; i < 3; ++i) log->Write({.peer = "127.0.0.1:1", .end = CallEnd::Busy});
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_NE(notices.lines[0].find("call log /dev/full: No space left on device"), std::string::npos)
      << notices.lines[0];
}

TEST(CallLog, AFileThatCannotBeWrittenIsRefusedInWords) {
  support::ScratchDirectory dir;
  std::string why;
  EXPECT_EQ(host::CallLog::Open(dir.Path("no/such/dir"), why), nullptr);
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_EQ(host::CallLog::Open(dir.path(), why), nullptr);  // a directory
  EXPECT_EQ(why, "Is a directory");
}

}  // namespace
