#include "tools/console_port.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/errors.h"

namespace varnek {

namespace {
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// The target of a symbolic link, or "" when `path` is not one.
std::string LinkTarget(const std::string &path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

bool IsTerminal(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
}  // namespace

void ConsolePort::keep(const std::string &bytes) {
  kept_ += bytes;
  if (kept_.size() > kKeep) {
    // Only what has not gone into the channel yet can be let go of.
    const std::size_t over = std::min(kept_.size() - kKeep, kept_.size() - written_);
    if (over > 0) {
      kept_.erase(written_, over);
      dropped_ += over;
    }
  }
}

// ----- pseudo-terminal

void PtyPort::check_link(const std::string &link) {
  struct stat st {};
  if (lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw SimError(Errno("console link " + link));
  }
  const std::string target = LinkTarget(link);
  // A link of an earlier run that ended without removing it: into /dev/pts, to a terminal that is
  // gone or is no longer a pseudo-terminal.
  if (S_ISLNK(st.st_mode) && target.rfind("/dev/pts/", 0) == 0 && !IsTerminal(target)) return;
  throw SimError("console link " + link + " exists (" +
                 (S_ISLNK(st.st_mode)   ? "a symbolic link to " + target
                  : S_ISDIR(st.st_mode) ? std::string("a directory")
                                        : std::string("a file")) +
                 "): give a path where nothing is");
}

PtyPort::PtyPort(std::string link) : link_(std::move(link)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw SimError(Errno("console: pseudo-terminal"));
  path_ = ptsname(master_);
  // Our own hold on the far side: without it the terminal reports a hang-up until a client opens it.
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw SimError(Errno("console: " + path_));
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(slave_, TCSANOW, &t);
  tcgetattr(slave_, &settings_);
  // Packet mode: a client's flush of its input shows on our side.
  int one = 1;
  if (ioctl(master_, TIOCPKT, &one) != 0) throw SimError(Errno("console: packet mode"));
  // A client's open and close of the terminal show as file events on its device node.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0 || inotify_add_watch(notify_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0)
    throw SimError(Errno("console: watching " + path_));
  if (!link_.empty()) {
    check_link(link_);
    if (LinkTarget(link_).rfind("/dev/pts/", 0) == 0) unlink(link_.c_str());  // the stale one
    if (symlink(path_.c_str(), link_.c_str()) != 0) throw SimError(Errno("console link " + link_));
    linked_ = true;
  }
}

PtyPort::~PtyPort() {
  remove_link();
  for (int fd : {notify_, slave_, master_})
    if (fd >= 0) close(fd);
}

void PtyPort::remove_link() {
  if (linked_ && LinkTarget(link_) == path_) unlink(link_.c_str());
  linked_ = false;
}

void PtyPort::fds(std::vector<pollfd> &out) const {
  const bool open = opens_ > closes_ && ready_;
  out.push_back(
      {master_, static_cast<short>((input_full_ ? 0 : POLLIN) | (open && written_ < kept_.size() ? POLLOUT : 0)), 0});
  out.push_back({notify_, POLLIN, 0});
}

void PtyPort::watch_clients() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(notify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
      if (e->mask & IN_OPEN) {
        if (opens_ == closes_) {  // a client arrives: it sets the terminal up before it reads
          ready_ = false;
          opened_at_ = std::chrono::steady_clock::now();
        }
        ++opens_;
      }
      if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closes_;
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// A client is ready to read once it has set the terminal up: changed its settings or flushed its
// input (picocom does both as it opens, and what was written before is lost), or, for one that
// does neither, a moment after it opened.
void PtyPort::check_ready(bool flushed) {
  if (ready_ || opens_ <= closes_) return;
  termios now{};
  tcgetattr(slave_, &now);
  const bool changed = now.c_iflag != settings_.c_iflag || now.c_oflag != settings_.c_oflag ||
                       now.c_cflag != settings_.c_cflag || now.c_lflag != settings_.c_lflag ||
                       cfgetispeed(&now) != cfgetispeed(&settings_) || cfgetospeed(&now) != cfgetospeed(&settings_);
  ready_ = flushed || changed || std::chrono::steady_clock::now() - opened_at_ > kSettle;
}

bool PtyPort::read_terminal(std::vector<std::uint8_t> &typed, std::size_t room) {
  bool flushed = false;
  char buf[1024];
  input_full_ = room == 0;
  for (std::size_t took = 0; took < room;) {
    const ssize_t n = read(master_, buf, std::min(sizeof buf, room - took + 1));
    if (n <= 0) break;
    if (buf[0] == TIOCPKT_DATA) {
      typed.insert(typed.end(), buf + 1, buf + n);
      took += static_cast<std::size_t>(n - 1);
    } else if (buf[0] & TIOCPKT_FLUSHREAD) {
      flushed = true;
    }
  }
  return flushed;
}

// Bytes that have left the terminal's input queue have been read by the client; until then they
// are kept.
void PtyPort::confirm_read() {
  int queued = 0;
  if (ioctl(slave_, FIONREAD, &queued) != 0) return;
  const auto q = static_cast<std::size_t>(queued);
  if (written_ > q) {
    kept_.erase(0, written_ - q);
    written_ = q;
  }
}

void PtyPort::write_kept() {
  while (ready_ && opens_ > closes_ && written_ < kept_.size()) {
    const ssize_t n = write(master_, kept_.data() + written_, kept_.size() - written_);
    if (n <= 0) break;  // the terminal's buffer is full: the rest waits
    written_ += static_cast<std::size_t>(n);
  }
}

std::size_t PtyPort::unread() const {
  int queued = 0;
  return ioctl(master_, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void PtyPort::service(std::vector<std::uint8_t> &typed, std::size_t room) {
  watch_clients();
  check_ready(read_terminal(typed, room));
  confirm_read();
  write_kept();
}

// ----- TCP

TcpPort::TcpPort(std::uint16_t port) : listener_(port, "console") {}

TcpPort::~TcpPort() {
  if (client_ >= 0) close(client_);
}

void TcpPort::hang_up() {
  close(client_);
  client_ = -1;
}

void TcpPort::fds(std::vector<pollfd> &out) const {
  out.push_back({listener_.fd(), POLLIN, 0});
  if (client_ >= 0)
    out.push_back(
        {client_,
         static_cast<short>((input_closed_ || input_full_ ? 0 : POLLIN) | (written_ < kept_.size() ? POLLOUT : 0)), 0});
}

std::size_t TcpPort::unread() const {
  int queued = 0;
  return client_ >= 0 && ioctl(client_, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void TcpPort::service(std::vector<std::uint8_t> &typed, std::size_t room) {
  for (int fd; (fd = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
    if (client_ >= 0 || (seen_ && !stay_open_)) {  // one client, once: the run ends when it hangs up
      close(fd);
      continue;
    }
    client_ = fd;
    seen_ = true;
    input_closed_ = false;
  }
  if (client_ < 0) return;
  char buf[1024];
  input_full_ = room == 0;
  for (std::size_t took = 0; !input_closed_ && took < room;) {
    const ssize_t n = recv(client_, buf, std::min(sizeof buf, room - took), 0);
    if (n > 0) {
      typed.insert(typed.end(), buf, buf + n);
      took += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {  // its sending side is shut: no more input; it may still read
      input_closed_ = true;
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      hang_up();
      return;
    }
    break;
  }
  while (written_ < kept_.size()) {
    const ssize_t n = ::send(client_, kept_.data() + written_, kept_.size() - written_, MSG_NOSIGNAL);
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {  // gone for good
      hang_up();
      return;
    }
    if (n <= 0) break;
    written_ += static_cast<std::size_t>(n);
  }
  // What the socket took is the client's.
  kept_.erase(0, written_);
  written_ = 0;
}

}  // namespace varnek
