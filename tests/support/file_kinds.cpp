#include "support/file_kinds.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace support {

namespace {

constexpr uid_t kNobody = 65534;
// Longer files are described by their size, not their bytes.
constexpr std::size_t kShownBytes = 40;
// A loop of links is described this far round.
constexpr int kLinksShown = 4;

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The node stays when the socket is closed: a socket file that nobody listens on.
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// What is at `path` itself, not following a link: a link says only where it leads, in `to`.
std::string DescribeOne(const std::string& path, std::string& to) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return "unreadable link";
    to.assign(buffer, static_cast<std::size_t>(n));
    return "link to " + to;
  }
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::size_t>(st.st_size) > kShownBytes) {
      return "file of " + std::to_string(st.st_size) + " bytes";
    }
    if (!std::ifstream(path)) return "file of " + std::to_string(st.st_size) + " bytes, unreadable";
    return "file '" + Contents(path) + "'";
  }
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISCHR(st.st_mode)) {
    return "character device " + std::to_string(major(st.st_rdev)) + "," +
           std::to_string(minor(st.st_rdev));
  }
  if (S_ISBLK(st.st_mode)) return "block device";
  return "something else";
}

}  // namespace

std::string KindName(FileKind kind) {
  // In the order of the enumeration.
  constexpr const char* kNames[] = {"Regular",   "Missing",   "LinkToRegular", "DanglingLink",
                                    "Directory", "Fifo",      "Device",        "FullDevice",
                                    "Socket",    "Unreadable"};
  return kNames[static_cast<std::size_t>(kind)];
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mr-files-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  chmod(path_.c_str(), 0711);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeFile(FileKind kind, const std::string& path, std::string_view bytes) {
  // The link's target is named relative to the link, as a user's links often are.
  const std::string target = path + ".target";
  const std::string relative = target.substr(target.rfind('/') + 1);
  switch (kind) {
    case FileKind::Regular:
      return WriteFile(path, bytes);
    case FileKind::Missing:
      return true;
    case FileKind::LinkToRegular:
      return WriteFile(target, bytes) && symlink(relative.c_str(), path.c_str()) == 0;
    case FileKind::DanglingLink:
      return symlink(relative.c_str(), path.c_str()) == 0;
    case FileKind::Directory:
      return mkdir(path.c_str(), 0755) == 0;
    case FileKind::Fifo:
      return mkfifo(path.c_str(), 0644) == 0;
    case FileKind::Device:
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case FileKind::FullDevice:
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    case FileKind::Socket:
      return MakeSocket(path);
    case FileKind::Unreadable:
      return WriteFile(path, bytes) && chmod(path.c_str(), 0) == 0;
  }
  return false;
}

std::string Describe(const std::string& path) {
  std::string description;
  std::string at = path;
  for (int links = 0; links <= kLinksShown; ++links) {
    std::string to;
    description += DescribeOne(at, to);
    if (to.empty()) return description;
    description += ", ";
    // A relative target is read from the link's own directory.
    at.resize(to.starts_with('/') ? 0 : at.rfind('/') + 1);
    at += to;
  }
  return description + "...";
}

AsNobody::AsNobody() {
  if (geteuid() != 0) return;
  setfsuid(kNobody);
  changed_ = true;
}

AsNobody::~AsNobody() {
  if (changed_) setfsuid(0);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace support
