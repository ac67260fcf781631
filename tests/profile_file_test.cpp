// The saved profile on the host: a file read whole and replaced whole, what a load and a save
// do with each kind of thing the path may name, and the runtime's services that hand it to the
// program.
#include "platform/host/profile_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "support/file_kinds.h"

namespace {

namespace fs = std::filesystem;

class ProfileFileTest : public ::testing::Test {
 protected:
  ProfileFileTest() {
    std::string pattern = (fs::temp_directory_path() / "profile-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path_ = (fs::path(dir_) / "modem.profile").string();
  }
  ~ProfileFileTest() override { fs::remove_all(dir_); }

  // The names in the directory: no temporary file may be left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ProfileFileTest, MissingFileIsNoProfileAndNoFailure) {
  host::ProfileFile file(path_);
  std::vector<std::uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(file.Load(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(file.last_error(), "");
}

TEST_F(ProfileFileTest, SaveThenLoadGivesTheBytesBack) {
  host::ProfileFile file(path_);
  const std::vector<std::uint8_t> saved{0, 1, 2, 0xFF, 'M', 'R'};
  ASSERT_TRUE(file.Save(saved));
  std::vector<std::uint8_t> loaded;
  ASSERT_TRUE(file.Load(loaded));
  EXPECT_EQ(loaded, saved);
  // A second save replaces the first whole, and leaves only the profile in the directory.
  ASSERT_TRUE(file.Save(std::vector<std::uint8_t>{9}));
  ASSERT_TRUE(host::ProfileFile(path_).Load(loaded));
  EXPECT_EQ(loaded, std::vector<std::uint8_t>{9});
  EXPECT_EQ(Names(), std::vector<std::string>{"modem.profile"});
}

TEST_F(ProfileFileTest, SaveIntoADirectoryThatIsNotThereFailsWithItsReason) {
  host::ProfileFile file(dir_ + "/missing/modem.profile");
  EXPECT_FALSE(file.Save(std::vector<std::uint8_t>{1}));
  EXPECT_EQ(file.last_error(), dir_ + "/missing/modem.profile: cannot save the profile: " +
                                   "No such file or directory");
}

TEST_F(ProfileFileTest, FileFarTooLargeIsNoProfile) {
  std::ofstream(path_) << std::string(host::ProfileFile::kMaxBytes + 1, 'x');
  host::ProfileFile file(path_);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(file.Load(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(file.last_error().find("not a profile"), std::string::npos);
}

TEST_F(ProfileFileTest, UnreadableFileFailsWithItsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::ofstream(path_) << "x";
  chmod(path_.c_str(), 0);
  host::ProfileFile file(path_);
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(file.Load(bytes));
  EXPECT_EQ(file.last_error(), path_ + ": cannot read the profile: Permission denied");
}

TEST_F(ProfileFileTest, RuntimeServicesReachTheStore) {
  pc::Machine machine;
  host::ProfileFile file(path_);
  rt::Runtime runtime(machine, {.profile_store = &file});
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(rt::LoadProfile(bytes));
  EXPECT_TRUE(rt::SaveProfile(std::vector<std::uint8_t>{4, 5}));
  EXPECT_TRUE(rt::LoadProfile(bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{4, 5}));
}

TEST(ProfileServices, WithoutAStoreNothingLoadsAndNothingSaves) {
  pc::Machine machine;
  rt::Runtime runtime(machine);
  std::vector<std::uint8_t> bytes{7};
  EXPECT_FALSE(rt::LoadProfile(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(rt::SaveProfile(std::vector<std::uint8_t>{1}));
}

// What a load and a save do with each kind of thing the path may name. A save writes only
// where a profile may be (a regular file, or nothing yet; through a link, at its end), and
// leaves everything else as it was: a device, a fifo, a directory, a socket, and a file the
// load could not read. A load never waits on what it finds.
struct KindCase {
  support::FileKind kind;
  std::string bytes;       // a file's, where the kind is one
  bool loads;              // whether a load gives the bytes back
  const char* load_error;  // the failure a load tells, after "PATH: " ("": none)
  const char* save_error;  // the failure a save tells, after "PATH: "; null: it saves
  const char* after_save;  // what is at the path after a save that succeeds
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << support::KindName(c.kind); }

class ProfileFileKindTest : public ::testing::TestWithParam<KindCase> {};

const KindCase kKindCases[] = {
    {support::FileKind::Regular, "old", true, "", nullptr, "file 'new'"},
    {support::FileKind::Missing, "", false, "", nullptr, "file 'new'"},
    {support::FileKind::LinkToRegular, "old", true, "", nullptr,
     "link to profile.target, file 'new'"},
    {support::FileKind::DanglingLink, "", false, "", nullptr, "link to profile.target, file 'new'"},
    {support::FileKind::Directory, "", false,
     "cannot read the profile: a directory, not a regular file",
     "cannot save the profile: a directory, not a regular file; it is left as it is", nullptr},
    {support::FileKind::Fifo, "", false, "cannot read the profile: a fifo, not a regular file",
     "cannot save the profile: a fifo, not a regular file; it is left as it is", nullptr},
    {support::FileKind::Device, "", false,
     "cannot read the profile: a character device, not a regular file",
     "cannot save the profile: a character device, not a regular file; it is left as it is",
     nullptr},
    {support::FileKind::Socket, "", false, "cannot read the profile: a socket, not a regular file",
     "cannot save the profile: a socket, not a regular file; it is left as it is", nullptr},
    {support::FileKind::Unreadable, "old", false, "cannot read the profile: Permission denied",
     "cannot save the profile: the file there could not be read as one (Permission denied); it "
     "is left as it is",
     nullptr},
    // Far too large to be a profile: another file given by mistake.
    {support::FileKind::Regular, std::string(host::ProfileFile::kMaxBytes + 1, 'x'), false,
     "not a profile: larger than 4096 bytes",
     "cannot save the profile: the file there could not be read as one (larger than 4096 "
     "bytes); it is left as it is",
     nullptr},
};

TEST_P(ProfileFileKindTest, ALoadTellsWhatItFoundAndASaveWritesOnlyWhereAProfileMayBe) {
  const KindCase& c = GetParam();
  support::ScratchDirectory dir;
  const std::string path = dir.Path("profile");
  if (!support::MakeFile(c.kind, path, c.bytes)) GTEST_SKIP() << "cannot be made here";
  const std::string before = support::Describe(path);

  host::ProfileFile file(path);
  std::vector<std::uint8_t> loaded{1};
  bool ok = false;
  {
    const support::AsNobody nobody;
    ok = file.Load(loaded);
  }
  EXPECT_EQ(ok, c.loads);
  EXPECT_EQ(std::string(loaded.begin(), loaded.end()), c.loads ? c.bytes : "");
  EXPECT_EQ(file.last_error(), *c.load_error == '\0' ? "" : path + ": " + c.load_error);

  const std::string saved = "new";
  const bool written = file.Save(std::vector<std::uint8_t>(saved.begin(), saved.end()));
  if (c.save_error == nullptr) {
    EXPECT_TRUE(written) << file.last_error();
    EXPECT_EQ(file.last_error(), "");
    EXPECT_EQ(support::Describe(path), c.after_save);
  } else {
    EXPECT_FALSE(written);
    EXPECT_EQ(file.last_error(), path + ": " + c.save_error);
    EXPECT_EQ(support::Describe(path), before);
  }
  // No temporary file is left behind, whatever happened.
  for (const std::string& name : dir.Names()) EXPECT_FALSE(name.starts_with(".")) << name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileFileKindTest, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& tp) {
                           return support::KindName(tp.param.kind) +
                                  (tp.param.bytes.size() > 100 ? "Oversized" : "");
                         });

// A link is followed to its end however it is written, each link in the way is kept, and what
// the end names decides, as if the path had named it.
TEST(ProfileFileLinks, ASaveReplacesTheEndOfAChainOfLinksAndKeepsEveryLink) {
  support::ScratchDirectory dir;
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
  ASSERT_TRUE(support::MakeFile(support::FileKind::Regular, dir.Path("real"), "old"));
  // profile -> sub/next -> ../real: each relative to the link it is in.
  ASSERT_EQ(symlink("sub/next", dir.Path("profile").c_str()), 0);
  ASSERT_EQ(symlink("../real", dir.Path("sub/next").c_str()), 0);
  host::ProfileFile file(dir.Path("profile"));
  std::vector<std::uint8_t> loaded;
  ASSERT_TRUE(file.Load(loaded));
  ASSERT_TRUE(file.Save(std::vector<std::uint8_t>{'n', 'e', 'w'})) << file.last_error();
  EXPECT_EQ(support::Describe(dir.Path("profile")),
            "link to sub/next, link to ../real, file 'new'");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"profile", "real", "sub"}));
}

TEST(ProfileFileLinks, ALinkToAFifoOrALoopOfLinksIsLeftAsItIs) {
  support::ScratchDirectory dir;
  ASSERT_TRUE(support::MakeFile(support::FileKind::Fifo, dir.Path("fifo")));
  ASSERT_EQ(symlink("fifo", dir.Path("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", dir.Path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", dir.Path("loop-b").c_str()), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case c : {Case{"to-fifo", "a fifo, not a regular file"},
                       Case{"loop-a", "Too many levels of symbolic links"}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(c.name);
    const std::string before = support::Describe(path);
    host::ProfileFile file(path);
    std::vector<std::uint8_t> loaded;
    EXPECT_FALSE(file.Load(loaded));
    EXPECT_EQ(file.last_error(), path + ": cannot read the profile: " + c.reason);
    EXPECT_FALSE(file.Save(std::vector<std::uint8_t>{1}));
    EXPECT_EQ(file.last_error().rfind(path + ": cannot save the profile: ", 0), 0u)
        << file.last_error();
    EXPECT_EQ(support::Describe(path), before);
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "loop-a", "loop-b", "to-fifo"}));
}

// What the program could not read as its profile is somebody's file (a script, notes): no
// save writes over it, until a load finds one the program does not reject, or nothing.
TEST(ProfileFileRejected, ARejectedFileIsLeftAsItIsUntilTheNextLoad) {
  support::ScratchDirectory dir;
  const std::string path = dir.Path("profile");
  ASSERT_TRUE(support::MakeFile(support::FileKind::Regular, path, "#!/bin/sh\n"));
  host::ProfileFile file(path);
  std::vector<std::uint8_t> loaded;
  ASSERT_TRUE(file.Load(loaded));
  file.Reject();
  EXPECT_FALSE(file.Save(std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(file.last_error(), path +
                                   ": cannot save the profile: the file there could not be read "
                                   "as one (not in the profile's format); it is left as it is");
  EXPECT_EQ(support::Describe(path), "file '#!/bin/sh\n'");

  // Taken away by the user: the next load finds nothing, and a save makes the profile.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(file.Load(loaded));
  EXPECT_TRUE(file.Save(std::vector<std::uint8_t>{'n', 'e', 'w'})) << file.last_error();
  EXPECT_EQ(support::Describe(path), "file 'new'");
  // A file that reads, and is not rejected, is replaced.
  ASSERT_TRUE(file.Load(loaded));
  EXPECT_TRUE(file.Save(std::vector<std::uint8_t>{'n', 'e', 'x', 't'})) << file.last_error();
  EXPECT_EQ(support::Describe(path), "file 'next'");
}

// The temporary file's name is not the profile's with a suffix: a name as long as a name may
// be is saved as well as a short one.
TEST(ProfileFileNames, AProfileWhoseNameIsAsLongAsANameMayBeIsSaved) {
  support::ScratchDirectory dir;
  const std::string name(NAME_MAX, 'p');
  host::ProfileFile file(dir.Path(name));
  ASSERT_TRUE(file.Save(std::vector<std::uint8_t>{1, 2, 3})) << file.last_error();
  std::vector<std::uint8_t> loaded;
  ASSERT_TRUE(host::ProfileFile(dir.Path(name)).Load(loaded));
  EXPECT_EQ(loaded, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
}

TEST(ProfileServices, RejectProfileReachesTheStoreAndASaveThenFails) {
  support::ScratchDirectory dir;
  ASSERT_TRUE(support::MakeFile(support::FileKind::Regular, dir.Path("profile"), "notes"));
  pc::Machine machine;
  host::ProfileFile file(dir.Path("profile"));
  rt::Runtime runtime(machine, {.profile_store = &file});
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(rt::LoadProfile(bytes));
  rt::RejectProfile();
  EXPECT_FALSE(rt::SaveProfile(std::vector<std::uint8_t>{1}));
  EXPECT_EQ(support::Describe(dir.Path("profile")), "file 'notes'");
}

TEST(ProfileServices, RejectProfileWithoutAStoreDoesNothing) {
  pc::Machine machine;
  rt::Runtime runtime(machine);
  rt::RejectProfile();
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(rt::LoadProfile(bytes));
}

}  // namespace
