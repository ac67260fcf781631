// The files the built program is given on its command line, end to end: a phonebook, a profile
// and a trace that are not plain files (a fifo, a device, a directory) never hang the start
// and are named for what they are; AT&W writes only where a profile may be, through a link to
// its end, and leaves everything else as it was. The paths are in a scratch directory of the
// test's own, device nodes included (made as the superuser, with a system device's numbers),
// so that nothing of the system's can be touched whatever the program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "support/file_kinds.h"
#include "support/modem_under_test.h"
#include "support/program_under_test.h"

namespace {

using support::FileKind;
using support::ModemUnderTest;
using support::ProgramUnderTest;

// What the modem answers a command line with (E1, V1): the line echoed, then the result.
std::string Reply(const std::string& line, const std::string& result) {
  return line + "\r\r\n" + result + "\r\n";
}

std::string InfoReply(const std::string& line, const std::string& info) {
  return Reply(line, info) + "\r\nOK\r\n";
}

struct Made {
  FileKind kind;
  const char* what;  // as the program says it
};

void PrintTo(const Made& made, std::ostream* out) { *out << support::KindName(made.kind); }

// The phonebook is read before anything starts: what is no file is a usage error.
TEST(FileOptionsEndToEnd, APhonebookThatIsNoFileIsAUsageErrorThatSaysWhatItIs) {
  support::ScratchDirectory dir;
  ASSERT_TRUE(support::MakeFile(FileKind::Fifo, dir.Path("fifo")));
  ASSERT_TRUE(support::MakeFile(FileKind::Directory, dir.Path("directory")));
  struct Case {
    std::string path;
    const char* what;
  };
  const Case cases[] = {
      {dir.Path("fifo"), "a fifo"},
      {dir.Path("directory"), "a directory"},
      {"/dev/null", "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramUnderTest program({"--program", "hayes", "--phonebook", c.path});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.StderrRest(), "modem-responder: COM2: exchange: phonebook " + c.path + ": " +
                                        c.what + ", not a regular file\n");
    EXPECT_EQ(program.StdoutRest(), "");
  }
  EXPECT_EQ(support::Describe(dir.Path("fifo")), "fifo");
}

// A profile that is no file: the start says so and goes on from the factory settings, as for
// a profile it cannot read; AT&W answers ERROR, says why, and leaves the thing as it was.
class ProfileThatIsNoFile : public ::testing::TestWithParam<Made> {};

TEST_P(ProfileThatIsNoFile, GivesFactorySettingsAndAtWLeavesIt) {
  const Made& c = GetParam();
  support::ScratchDirectory dir;
  const std::string path = dir.Path("profile");
  if (!support::MakeFile(c.kind, path)) GTEST_SKIP() << "cannot be made here";
  const std::string before = support::Describe(path);
  ModemUnderTest modem({"--profile", path});
  ASSERT_TRUE(modem.ready());
  EXPECT_EQ(modem.program().StderrLine(),
            path + ": cannot read the profile: " + c.what + ", not a regular file");
  EXPECT_EQ(modem.Command("ATS7?"), InfoReply("ATS7?", "050"));
  EXPECT_EQ(modem.Command("AT&W", "ERROR\r\n"), Reply("AT&W", "ERROR"));
  EXPECT_EQ(modem.program().StderrLine(), path + ": cannot save the profile: " + c.what +
                                              ", not a regular file; it is left as it is");
  EXPECT_EQ(modem.End(), 0);
  EXPECT_NE(modem.console().find("line on COM2; factory settings\r\n"), std::string::npos)
      << modem.console();
  EXPECT_EQ(support::Describe(path), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"profile"});
}

INSTANTIATE_TEST_SUITE_P(FileOptionsEndToEnd, ProfileThatIsNoFile,
                         ::testing::Values(Made{FileKind::Fifo, "a fifo"},
                                           Made{FileKind::FullDevice, "a character device"},
                                           Made{FileKind::Directory, "a directory"}),
                         [](const ::testing::TestParamInfo<Made>& tp) {
                           return support::KindName(tp.param.kind);
                         });

// A file that the start could not read as a profile is somebody's: AT&W leaves it.
TEST(FileOptionsEndToEnd, AtWLeavesAFileThatIsNoProfile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* start_line;  // said on standard error at the start, after "PATH: " ("": none)
    const char* ready;       // the end of the console's ready line
    const char* why;         // why AT&W leaves it
  };
  const Case cases[] = {
      {"notes", "call the BBS at 9\n", "", "profile unreadable, factory settings",
       "not in the profile's format"},
      {"large", std::string(200 * 1024, 'x'), "not a profile: larger than 4096 bytes",
       "factory settings", "larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScratchDirectory dir;
    const std::string path = dir.Path("profile");
    ASSERT_TRUE(support::MakeFile(FileKind::Regular, path, c.bytes));
    const std::string before = support::Describe(path);
    ModemUnderTest modem({"--profile", path});
    ASSERT_TRUE(modem.ready());
    if (*c.start_line != '\0') {
      EXPECT_EQ(modem.program().StderrLine(), path + ": " + c.start_line);
    }
    EXPECT_EQ(modem.Command("ATS7=20&W", "ERROR\r\n"), Reply("ATS7=20&W", "ERROR"));
    EXPECT_EQ(modem.program().StderrLine(),
              path + ": cannot save the profile: the file there could not be read as one (" +
                  c.why + "); it is left as it is");
    EXPECT_EQ(modem.End(), 0);
    EXPECT_NE(modem.console().find(std::string("line on COM2; ") + c.ready + "\r\n"),
              std::string::npos)
        << modem.console();
    EXPECT_EQ(support::Describe(path), before);
  }
}

// A profile at a symbolic link is loaded through the link, and AT&W replaces the file the link
// names: the link stays, and the next start through it or at the file finds what was saved.
TEST(FileOptionsEndToEnd, AtWThroughALinkUpdatesTheFileItNamesAndKeepsTheLink) {
  support::ScratchDirectory dir;
  const std::string real = dir.Path("real.profile");
  const std::string link = dir.Path("profile");
  ASSERT_EQ(symlink("real.profile", link.c_str()), 0);
  {
    ModemUnderTest first({"--profile", real});
    ASSERT_TRUE(first.ready());
    EXPECT_EQ(first.Command("ATS7=20&W"), Reply("ATS7=20&W", "OK"));
    EXPECT_EQ(first.End(), 0);
  }
  {
    ModemUnderTest second({"--profile", link});
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(second.Command("ATS7?"), InfoReply("ATS7?", "020"));
    EXPECT_EQ(second.Command("ATS7=33&W"), Reply("ATS7=33&W", "OK"));
    EXPECT_EQ(second.End(), 0);
    EXPECT_NE(second.console().find("; saved profile\r\n"), std::string::npos);
  }
  EXPECT_EQ(support::Describe(link).rfind("link to real.profile, file of ", 0), 0u)
      << support::Describe(link);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"profile", "real.profile"}));
  ModemUnderTest third({"--profile", real});
  ASSERT_TRUE(third.ready());
  EXPECT_EQ(third.Command("ATS7?"), InfoReply("ATS7?", "033"));
  EXPECT_EQ(third.End(), 0);
}

// The temporary file of a save has a short name of its own: a profile whose name is as long as
// a name may be is saved and loaded.
TEST(FileOptionsEndToEnd, AtWSavesAProfileWhoseNameIsAsLongAsANameMayBe) {
  support::ScratchDirectory dir;
  const std::string name(NAME_MAX, 'p');
  {
    ModemUnderTest first({"--profile", dir.Path(name)});
    ASSERT_TRUE(first.ready());
    EXPECT_EQ(first.Command("ATS7=21&W"), Reply("ATS7=21&W", "OK"));
    EXPECT_EQ(first.End(), 0);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
  ModemUnderTest second({"--profile", dir.Path(name)});
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.Command("ATS7?"), InfoReply("ATS7?", "021"));
  EXPECT_EQ(second.End(), 0);
}

// The trace's lines without their times, which are the host's.
std::string Untimed(const std::string& trace) {
  std::string lines;
  for (std::size_t at = 0; at < trace.size();) {
    const std::size_t end = std::min(trace.find('\n', at), trace.size());
    const std::string line = trace.substr(at, end - at);
    lines += line.substr(std::min(line.find(' '), line.size())) + "\n";
    at = end + 1;
  }
  return lines;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A trace may go to a fifo, whose reader is started first; one that nobody reads is a usage
// error that says so, not a start that waits with nothing said.
TEST(FileOptionsEndToEnd, ATraceGoesToAFifoThatIsReadAndAFifoNobodyReadsIsAUsageError) {
  support::ScratchDirectory dir;
  const std::string fifo = dir.Path("trace");
  ASSERT_TRUE(support::MakeFile(FileKind::Fifo, fifo));
  {
    ProgramUnderTest program({"--com1", "none", "--trace", fifo});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.StderrRest(),
              "modem-responder: --trace " + fifo + ": a fifo that no program reads\n");
    EXPECT_EQ(program.StdoutRest(), "");
  }
  ProgramUnderTest to_file({"--com1", "none", "--trace", dir.Path("trace.txt")});
  EXPECT_EQ(to_file.Wait(), 0);
  const sys::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ProgramUnderTest to_fifo({"--com1", "none", "--trace", fifo});
  EXPECT_EQ(to_fifo.Wait(), 0);
  EXPECT_EQ(to_fifo.StderrRest(), "");
  const sys::UniqueFd file(open(dir.Path("trace.txt").c_str(), O_RDONLY | O_CLOEXEC));
  const std::string expected = Untimed(ReadAll(file.get()));
  EXPECT_NE(expected.find(" in 3FA FF\n"), std::string::npos) << expected;
  EXPECT_EQ(Untimed(ReadAll(reader.get())), expected);
}

}  // namespace
