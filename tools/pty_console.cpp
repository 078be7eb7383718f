#include "pty_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "errors.h"

namespace varnek {

namespace {
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }
// The slice of virtual time run between looks at the terminal.
constexpr Ticks kSlice = kTicksPerSecond / 1000;
// The longest wait while the core idles; what the terminal sends wakes it at once.
constexpr double kIdleWaitMs = 50;
}  // namespace

PtyConsole::PtyConsole(std::string link) : link_(std::move(link)) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw SimError(Errno("console: pseudo-terminal"));
  path_ = ptsname(master_);
  // Our own hold on the far side: without it the terminal reports a hang-up until a client opens it.
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw SimError(Errno("console: " + path_));
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);  // no echo, no CR/LF translation, no line editing
  tcsetattr(slave_, TCSANOW, &t);
  // A client's open and close of the terminal show as file events on its device node.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0 || inotify_add_watch(notify_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0)
    throw SimError(Errno("console: watching " + path_));
  if (!link_.empty()) {
    std::remove(link_.c_str());
    if (symlink(path_.c_str(), link_.c_str()) != 0) throw SimError(Errno("console: link " + link_));
  }
}

PtyConsole::~PtyConsole() {
  if (!link_.empty()) unlink(link_.c_str());
  for (int fd : {notify_, slave_, master_})
    if (fd >= 0) close(fd);
}

bool PtyConsole::watch_clients() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(notify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
      if (e->mask & IN_OPEN) ++opens_;
      if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++closes_;
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return !(opens_ > 0 && closes_ >= opens_);
}

void PtyConsole::forward_output(Board &board) {
  const auto &out = board.console().received();
  std::string bytes;
  for (; sent_ < out.size(); ++sent_) bytes.push_back(out[sent_].garbled ? '?' : static_cast<char>(out[sent_].value));
  // Nobody reading: the terminal's buffer fills and the rest is dropped, as a cable to nowhere.
  if (!bytes.empty() && write(master_, bytes.data(), bytes.size()) < 0) {
    // EAGAIN: the buffer is full; anything else: the terminal is gone. Either way, dropped.
  }
}

Board::Result PtyConsole::run(Board &board, Ticks bound, const volatile bool &stop) {
  using Clock = std::chrono::steady_clock;
  const auto wall0 = Clock::now();
  const Ticks virt0 = board.now();
  Board::Result r{Board::Outcome::Timeout, "", board.now()};
  while (!stop && watch_clients() && board.now() < bound) {
    const auto wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const Ticks target = std::min(bound, virt0 + static_cast<Ticks>(wall * kTicksPerSecond));
    bool idle = false;
    if (target > board.now()) {
      r = board.run(std::min(target, board.now() + kSlice));
      if (r.outcome == Board::Outcome::Idle) {  // time passes while the core idles
        board.scheduler().skip_to(target);
        idle = true;
      }
      if (r.outcome == Board::Outcome::Stuck || r.outcome == Board::Outcome::Halted) break;
    }
    forward_output(board);
    // Wait for wall time to catch up, a keystroke, or a client coming or going; while the core
    // idles with nothing due, a keystroke is the only thing that can happen.
    Ticks next = bound;
    board.scheduler().next_foreground(next);
    const double ahead_ms = (TicksToMicroseconds(board.now() - virt0) / 1000.0) -
                            std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    const double until_next_ms = TicksToMicroseconds(std::min(next, bound) - std::min(next, board.now())) / 1000.0;
    int wait_ms = ahead_ms > 0 ? static_cast<int>(ahead_ms) + 1 : 1;
    if (idle) wait_ms = std::max(wait_ms, static_cast<int>(std::min(until_next_ms, kIdleWaitMs)));
    pollfd fds[2] = {{master_, POLLIN, 0}, {notify_, POLLIN, 0}};
    poll(fds, 2, wait_ms);
    if (fds[0].revents & POLLIN) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(buf[i]);
        board.console().type_at(board.now(), v);
        typed_.push_back(Typed{board.now(), v});
      }
    }
  }
  forward_output(board);
  r.time = board.now();
  return r;
}

}  // namespace varnek
