#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace varnek {

namespace {

// Virtual time run between looks outside: short enough that a debugger's interrupt or a keystroke
// is taken within a millisecond of virtual time.
constexpr Ticks kSlice = kTicksPerSecond / 1000;
// A run that nothing outside can change looks out less often.
constexpr Ticks kPlainSlice = kTicksPerSecond / 20;
// While the core rests nothing but what is due can happen: longer slices, and waits as long, that
// what arrives cuts short.
constexpr Ticks kRestSlice = kTicksPerSecond / 20;
constexpr int kRestWaitMs = 50;

double Wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
  if (!g_signal) g_signal = sig;
  const char b = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &b, 1);
}

}  // namespace

void StopSignals::install() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old{};
    sigaction(sig, nullptr, &old);
    if (sig == SIGINT && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int StopSignals::raised() { return g_signal; }
int StopSignals::fd() { return g_pipe[0]; }

struct Session::Debugger {
  Debugger(int fd, Bench &board) : connection(fd), target(board), stub(target) {}
  gdb::Connection connection;
  gdb::BoardTarget target;
  gdb::Stub stub;
};

Session::Session(Bench &board, Options options) : board_(board), o_(options) {}

Session::~Session() = default;

void Session::forward_console() {
  const auto &out = board_.console().received();
  if (!o_.console || forwarded_ == out.size()) return;
  std::string bytes;
  for (; forwarded_ < out.size(); ++forwarded_) bytes.push_back(out[forwarded_].shown());
  o_.console->keep(bytes);
}

void Session::service_console() {
  if (!o_.console) return;
  std::vector<std::uint8_t> typed;
  o_.console->service(typed);
  if (typed.empty()) return;
  // A byte is typed at the virtual time the wall clock has reached: while the core rests that can
  // lie ahead of where it waits.
  Ticks at = board_.now();
  if (resting_ && !halted_) at = std::max(at, allowed());
  for (std::uint8_t v : typed) {
    // Bytes typed faster than the line carries them go out one character time apart: listed so,
    // the replay sends each when the live run did.
    if (!typed_.empty()) at = std::max(at, typed_.back().at + Console::kCharTicks);
    board_.console().type_at(at, v);
    typed_.push_back(Typed{at, v});
  }
}

void Session::attach(int fd) {
  debugger_ = std::make_unique<Debugger>(fd, board_);
  if (!halted_) {  // a board that was running stops where it is
    halted_ = true;
    continuing_ = false;
    debugger_->stub.stop_reply(gdb::StopEvent{gdb::StopEvent::Interrupt});
  }
}

void Session::detach() {
  debugger_.reset();  // the target lets go of breakpoints, watchpoints and fault stops
  halted_ = continuing_ = resting_ = false;
}

void Session::stopped(const gdb::StopEvent &e) {
  halted_ = true;
  continuing_ = false;
  debugger_->connection.send(debugger_->stub.stop_reply(e));
}

std::optional<Session::End> Session::serve_debugger() {
  Debugger &d = *debugger_;
  const bool open = d.connection.receive();
  while (auto p = d.connection.next()) {
    if (p->kind == gdb::Connection::Packet::Interrupt) {
      if (continuing_) stopped(gdb::StopEvent{gdb::StopEvent::Interrupt});
      continue;
    }
    if (p->kind == gdb::Connection::Packet::TooLong) {
      d.connection.send("E01");
      continue;
    }
    if (continuing_) continue;  // nothing but the interrupt is asked of a running core
    std::vector<std::string> replies;
    const gdb::Stub::Action a = d.stub.handle(p->data, replies);
    for (const std::string &r : replies) d.connection.send(r);
    if (d.stub.no_ack_requested()) d.connection.set_no_ack();
    switch (a.kind) {
      case gdb::Stub::Action::Continue:
        d.target.resume_with(a.signal);
        halted_ = resting_ = false;
        continuing_ = true;
        anchor_virtual_ = board_.now();
        anchor_wall_ = Wall();
        break;
      case gdb::Stub::Action::Step: {
        d.target.resume_with(a.signal);
        const Machine::Result r = board_.machine().step(kNever);
        forward_console();
        stopped(d.target.stop_event(r).value_or(gdb::StopEvent{gdb::StopEvent::Step}));
        break;
      }
      case gdb::Stub::Action::Detach: detach(); return std::nullopt;
      case gdb::Stub::Action::Kill: return End::Killed;
      case gdb::Stub::Action::None: break;
    }
  }
  if (!open) {
    if (d.stub.killed()) return End::Killed;
    detach();  // a client that went away lets the board run on
  }
  return std::nullopt;
}

Ticks Session::allowed() const {
  return anchor_virtual_ + static_cast<Ticks>(std::max(0.0, Wall() - anchor_wall_) * kTicksPerSecond);
}

// How far the next slice may run; `wait` when wall time has to catch up first. A paced slice is
// at least a slice long, so the simulator sleeps between slices rather than spin on scraps of time.
Ticks Session::slice_bound(bool &wait) {
  const Ticks now = board_.now();
  const Ticks slice = !debugger_ && !o_.console ? kPlainSlice : resting_ ? kRestSlice : kSlice;
  Ticks bound = now + slice;
  if (!debugger_) bound = std::min(bound, o_.bound);
  wait = false;
  if (o_.console || (debugger_ && resting_)) {
    const Ticks until = allowed();
    if (until < std::min(bound, now + kSlice)) {
      wait = true;
      wait_ms_ = static_cast<int>(std::ceil(TicksToMicroseconds(std::min(bound, now + kSlice) - until) / 1000.0));
      return now;
    }
    bound = std::min(bound, until);
  }
  return bound;
}

Session::Outcome Session::run() {
  Machine &m = board_.machine();
  auto named = [&](const Machine::Result &r) {
    return Bench::Result{r.outcome, r.outcome == Bench::Outcome::Returned ? "(returned)" : board_.where(r.pc), r.time};
  };
  Bench::Result last{Bench::Outcome::Timeout, board_.where(board_.cpu().pc()), board_.now()};
  auto finish = [&](End e) {
    forward_console();
    if (o_.console) {
      std::vector<std::uint8_t> ignored;
      o_.console->service(ignored);
      if (o_.console->dropped())
        m.note("console: " + std::to_string(o_.console->dropped()) +
               " bytes the firmware sent were dropped unread (64 KiB are kept)");
    }
    last.time = board_.now();
    return Outcome{e, last};
  };

  std::vector<pollfd> fds;
  auto wait = [&](int timeout_ms) {
    fds.clear();
    if (StopSignals::fd() >= 0) fds.push_back({StopSignals::fd(), POLLIN, 0});
    if (o_.console) o_.console->fds(fds);
    if (o_.debugger && !debugger_) fds.push_back({o_.debugger->fd(), POLLIN, 0});
    if (debugger_) fds.push_back({debugger_->connection.fd(), POLLIN, 0});
    poll(fds.data(), fds.size(), timeout_ms);
  };

  // The core is held at reset until a client has the console.
  if (o_.console && o_.console_wait)
    while (!o_.console->client_seen()) {
      if (StopSignals::raised()) return finish(End::Interrupted);
      wait(kRestWaitMs);
      service_console();
    }
  halted_ = o_.debugger != nullptr;  // held at the reset vector until the debugger resumes it
  anchor_virtual_ = board_.now();
  anchor_wall_ = Wall();

  const auto started = std::chrono::steady_clock::now();
  bool progress_shown = false;
  for (;;) {
    if (StopSignals::raised()) return finish(End::Interrupted);
    bool behind = false;
    const Ticks bound = halted_ ? board_.now() : slice_bound(behind);
    if (!halted_ && !behind) {
      const bool at_rest_waits = o_.console || debugger_;
      const Machine::Result r = m.run(bound, at_rest_waits ? Machine::AtRest::Wait : Machine::AtRest::End);
      last = named(r);
      forward_console();
      if ((o_.debugger || o_.console) && !idle_told_ && board_.stats().first_idle) {
        // A live run's user cannot see it otherwise: the firmware has come to its idle loop.
        std::fprintf(stderr, "board: idle in %s after %.3f ms of virtual time\n", board_.where(board_.cpu().pc()).c_str(),
                     TicksToMicroseconds(*board_.stats().first_idle) / 1000);
        std::fflush(stderr);
        idle_told_ = true;
      }
      const bool rests = r.outcome == Bench::Outcome::Idle || r.outcome == Bench::Outcome::Stuck ||
                         r.outcome == Bench::Outcome::Halted;
      if (rests && !resting_ && !o_.console) {  // under a debugger time passes at wall pace from here
        anchor_virtual_ = board_.now();
        anchor_wall_ = Wall();
      }
      resting_ = rests;
      if (debugger_ && continuing_) {
        if (auto e = debugger_->target.stop_event(r)) stopped(*e);
      } else if (!debugger_ && !o_.console) {
        if (r.outcome != Bench::Outcome::Timeout || board_.now() >= o_.bound) {
          if (progress_shown) std::fprintf(stderr, "\r\033[K");
          return finish(End::Finished);
        }
        if (o_.progress && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)) {
          std::fprintf(stderr, "\rrunning: %.3f s of virtual time, %.0f %% of --max-time ",
                       static_cast<double>(board_.now()) / kTicksPerSecond,
                       100.0 * static_cast<double>(board_.now()) / static_cast<double>(o_.bound));
          progress_shown = true;
        }
      } else if (!debugger_) {
        if (r.outcome == Bench::Outcome::Stuck || r.outcome == Bench::Outcome::Halted || board_.now() >= o_.bound)
          return finish(End::Finished);
      }
    }
    // Look outside: block while the debugger holds the core, wait while wall time catches up.
    int timeout = 0;
    if (halted_) {
      timeout = -1;
    } else if (behind) {
      timeout = std::min(wait_ms_, kRestWaitMs);
    }
    wait(timeout);
    if (StopSignals::raised()) return finish(End::Interrupted);
    service_console();
    if (o_.console && o_.console->hung_up()) return finish(End::HungUp);
    if (o_.debugger && !debugger_) {
      const int fd = o_.debugger->accept_one();
      if (fd >= 0) attach(fd);
    }
    if (debugger_)
      if (auto e = serve_debugger()) return finish(*e);
  }
}

}  // namespace varnek
