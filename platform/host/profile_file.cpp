#include "platform/host/profile_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/posix/errno_text.h"
#include "platform/posix/file_kind.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/whole_file.h"
#include "platform/posix/write_all.h"

namespace host {

namespace {

// Symbolic links followed from the path before a save gives up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// The directory part of `path` with its slash ("dir/", "/"), or "" for a bare name: what a
// name beside the file, or a link's relative target, is put after.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Where a save puts the profile: the path with every symbolic link at its end followed.
struct Destination {
  std::string path;
  bool exists = false;
  struct stat status {};  // of what is there, when something is
  int error = 0;          // errno of why it could not be told, or 0
};

Destination FollowLinks(std::string path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    Destination to{path};
    if (lstat(path.c_str(), &to.status) != 0) {
      // Nothing there (perhaps the end of a dangling link): the save makes a new file.
      if (errno != ENOENT) to.error = errno;
      return to;
    }
    to.exists = true;
    if (!S_ISLNK(to.status.st_mode)) return to;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target) {
      to.error = n < 0 ? errno : ENAMETOOLONG;
      return to;
    }
    // A relative target is read from the link's own directory.
    const std::string_view link(target, static_cast<std::size_t>(n));
    path.resize(link.starts_with('/') ? 0 : FolderOf(path).size());
    path += link;
  }
  return Destination{path, false, {}, ELOOP};
}

}  // namespace

ProfileFile::ProfileFile(std::string path, rt::Reporter* reporter)
    : path_(std::move(path)), reporter_(reporter) {}

bool ProfileFile::Fail(const std::string& what) {
  last_error_ = path_ + ": " + what;
  if (reporter_ != nullptr) reporter_->Report(last_error_);
  return false;
}

bool ProfileFile::Load(std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  not_ours_.clear();
  const sys::WholeFile file = sys::ReadWholeFile(path_, kMaxBytes);
  if (file.bytes) {
    bytes.assign(file.bytes->begin(), file.bytes->end());
    return true;
  }
  // Nothing saved yet: the program starts from its factory settings, and that is no failure.
  if (file.error == ENOENT) return false;
  if (file.error == EFBIG) {
    not_ours_ = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return Fail("not a profile: " + not_ours_);
  }
  not_ours_ = file.Reason();
  return Fail("cannot read the profile: " + not_ours_);
}

void ProfileFile::Reject() { not_ours_ = "not in the profile's format"; }

bool ProfileFile::Save(std::span<const std::uint8_t> bytes) {
  const Destination to = FollowLinks(path_);
  if (to.error != 0) return Fail("cannot save the profile: " + sys::ErrnoText(to.error));
  if (to.exists && !S_ISREG(to.status.st_mode)) {
    return Fail("cannot save the profile: " + std::string(sys::FileKind(to.status.st_mode)) +
                ", not a regular file; it is left as it is");
  }
  if (to.exists && !not_ours_.empty()) {
    return Fail("cannot save the profile: the file there could not be read as one (" + not_ours_ +
                "); it is left as it is");
  }
  // Made beside the file it replaces, so that the rename never crosses file systems.
  std::string temp = FolderOf(to.path) + ".mr-XXXXXX";
  const sys::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Fail("cannot save the profile: " + sys::ErrnoText());
  // A failure from here on leaves no temporary file behind.
  const auto discard = [&temp](const std::string& reason) {
    unlink(temp.c_str());
    return reason;
  };
  const sys::WriteOutcome written =
      sys::WriteAll(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (written.written != bytes.size()) {
    // A write that took nothing without an error (a full disk says ENOSPC) is still a failure.
    return Fail("cannot save the profile: " +
                discard(sys::ErrnoText(written.error != 0 ? written.error : EIO)));
  }
  if (fsync(fd.get()) != 0) {
    return Fail("cannot save the profile: " + discard(sys::ErrnoText()));
  }
  if (std::rename(temp.c_str(), to.path.c_str()) != 0) {
    return Fail("cannot save the profile: " + discard(sys::ErrnoText()));
  }
  // The rename is durable once the directory's entry is on the disk. A directory that cannot be
  // opened or flushed leaves the new profile in place all the same.
  const std::string folder = FolderOf(to.path);
  const sys::UniqueFd dir(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) static_cast<void>(fsync(dir.get()));
  not_ours_.clear();
  last_error_.clear();
  return true;
}

}  // namespace host
