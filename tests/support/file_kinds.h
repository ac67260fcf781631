// Every kind of thing a path given on the command line may name, made in a scratch directory,
// for the tests of what the program does with the files it is given (a profile, a phonebook, a
// trace): that it opens only what it may, never hangs on a fifo and writes over nothing that
// is not its own.
//
//   support::ScratchDirectory dir;
//   const std::string path = dir.Path("book");
//   ASSERT_TRUE(support::MakeFile(support::FileKind::Fifo, path));
//   ... the code under test ...
//   EXPECT_EQ(support::Describe(path), "fifo");
//
// Describe() says what is at a path in the test's own words, independent of the product's, so
// that "left as it was" is a comparison of two descriptions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class FileKind {
  Regular,        // a file holding the bytes given
  Missing,        // nothing
  LinkToRegular,  // a symbolic link to "<name>.target" beside it, a file holding the bytes given
  DanglingLink,   // a symbolic link to "<name>.target" beside it, which is not there
  Directory,      // an empty directory
  Fifo,           // a fifo with nobody at either end
  Device,         // a character device node with /dev/null's numbers (made only as root)
  FullDevice,     // one with /dev/full's numbers, which takes no byte (made only as root)
  Socket,         // a Unix socket's node with nobody listening
  Unreadable,     // a file holding the bytes given, with no permission to read it (see AsNobody)
};

// The case name of a kind, for a parameterised test: "LinkToRegular".
std::string KindName(FileKind kind);

// A directory of its own under the system's temporary directory, removed with all it holds.
// Anyone may pass through it (mode 0711), so that a test AsNobody still reaches its files.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The names it holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Makes a `kind` at `path` (nothing there yet), holding `bytes` where it is a file; false if
// it cannot be made here (a device node needs the superuser).
bool MakeFile(FileKind kind, const std::string& path, std::string_view bytes = "old");

// What is at `path`, following links: "nothing", "file 'old'" (or "file of N bytes" when
// long), "link to T, file 'old'", "directory", "fifo", "character device 1,3", "socket".
std::string Describe(const std::string& path);

// The bytes of the file at `path`; empty if it cannot be read.
std::string Contents(const std::string& path);

// While it lives, the files this thread opens are checked as user nobody's: the superuser
// reads every file, and an unreadable one is unreadable only to somebody else. Nothing for a
// user who is not the superuser, who is checked as such anyway.
class AsNobody {
 public:
  AsNobody();
  ~AsNobody();
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  bool changed_ = false;
};

}  // namespace support
