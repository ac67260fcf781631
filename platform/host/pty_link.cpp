#include "platform/host/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/errno_text.h"
#include "platform/pc/machine.h"

namespace host {

namespace {

constexpr const char* kPtsDirectory = "/dev/pts/";

bool ReadLink(const std::string& path, std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string PlacePtySymlink(const std::string& path, const std::string& target) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    std::string old;
    if (!S_ISLNK(st.st_mode) || !ReadLink(path, old) || old.rfind(kPtsDirectory, 0) != 0) {
      return path + ": exists and is not a link to a pseudo-terminal; not replacing it";
    }
    struct stat target_st {};
    if (stat(old.c_str(), &target_st) == 0) {
      return path + ": already links to " + old + ", which is in use; not replacing it";
    }
  } else if (errno != ENOENT) {
    return path + ": " + ErrnoText();
  }
  // Made under a temporary name and renamed over the stale link, so that the path never
  // names anything else in between.
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  if (symlink(target.c_str(), temporary.c_str()) != 0) return path + ": " + ErrnoText();
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = path + ": " + ErrnoText();
    unlink(temporary.c_str());
    return why;
  }
  return {};
}

void RemovePtySymlink(const std::string& path, const std::string& target) {
  std::string now;
  if (ReadLink(path, now) && now == target) unlink(path.c_str());
}

LinkResult PtyLink::Open(int com, const std::string& symlink_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return LinkResult::Failed(std::string("pseudo-terminal: ") + ErrnoText());
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    const std::string why = std::string("pseudo-terminal: ") + ErrnoText();
    close(master);
    return LinkResult::Failed(why);
  }
  // Termios calls on the master act on the pair; setting them here leaves the slave unopened,
  // so the master does not start out hung up.
  termios modes{};
  if (tcgetattr(master, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(master, TCSANOW, &modes);
  }
  if (!symlink_path.empty()) {
    const std::string why = PlacePtySymlink(symlink_path, name);
    if (!why.empty()) {
      close(master);
      return LinkResult::Failed(why);
    }
  }
  return LinkResult{std::unique_ptr<Link>(new PtyLink(com, master, name, symlink_path)), {}};
}

PtyLink::PtyLink(int com, int master, std::string slave_path, std::string symlink_path)
    : Link(com, slave_path + (symlink_path.empty() ? "" : " (" + symlink_path + ")")),
      master_(master),
      slave_path_(std::move(slave_path)),
      symlink_path_(std::move(symlink_path)),
      symlink_guard_(symlink_path_, slave_path_) {}

PtyLink::~PtyLink() {
  Detach();
  if (!symlink_path_.empty()) RemovePtySymlink(symlink_path_, slave_path_);
  close(master_);
}

bool PtyLink::Vacant() const {
  pollfd p{master_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0;
}

void PtyLink::Started() {
  check_timer_ = std::make_unique<pc::Timer>(machine().clock(), [this] { CheckPeer(); });
  CheckPeer();
}

void PtyLink::Stopping() { check_timer_.reset(); }

void PtyLink::CheckPeer() {
  if (Vacant()) {
    check_timer_->ArmAfter(kPeerCheckInterval);
  } else {
    Up(master_, false, kConnectedLines);
  }
}

void PtyLink::LineGone() {
  Down();
  // What the old peer never read stays in the slave's input queue and would greet the next
  // one, but the line it was sent on is gone. Flushing the master does not reach that queue;
  // the slave's own input flush does. Opening and closing it leaves the pair hung up, as it
  // was.
  const int slave = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    tcflush(slave, TCIFLUSH);
    close(slave);
  }
  check_timer_->ArmAfter(kPeerCheckInterval);
}

}  // namespace host
