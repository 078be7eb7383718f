#include "tools/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/stop.h"
#include "observers/callgrind.h"
#include "observers/lcov.h"
#include "observers/vcd.h"
#include "tools/saved_state.h"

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
// A board running free under a debugger: slices grow while each takes less wall time than this,
// and shrink while each takes more, so that the client's interrupt is read within about that
// much wall time however fast virtual time goes.
constexpr double kFreeSliceWall = 0.005;  // s
// At most the history's longest gap between snapshots: going back costs what it did.
constexpr Ticks kLongestFreeSlice = kTicksPerSecond;

double Wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
  if (!g_signal) g_signal = sig;
  StopRequest::raise(sig);
  const char b = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &b, 1);
}

}  // namespace

void StopSignals::install() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (sig == SIGINT && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int StopSignals::raised() { return g_signal; }
int StopSignals::fd() { return g_pipe[0]; }

// The board the plan describes, with its inputs scheduled, from reset or from the saved state.
std::unique_ptr<Rig> MakeRig(const Plan &plan) {
  auto rig = std::make_unique<Rig>(plan.image, plan.sensor, plan.fault, plan.fault_at);
  Rig &b = *rig;
  // Console input leaves the terminal one character time apart; a line error is a character
  // with that fault on the line.
  auto schedule = [&](std::optional<Ticks> after) {
    for (const ConsoleInput &in : plan.inputs)
      for (std::size_t k = 0; k < in.bytes.size(); ++k)
        if (!after || in.at + k * Console::kCharTicks > *after)
          b.console().type_at(in.at + k * Console::kCharTicks, in.bytes[k]);
    for (const auto &e : plan.line_errors)
      if (!after || e.at > *after) b.console().fault_at(e.at, e.errors);
    // A modem input changes at its time.
    for (const auto &m : plan.modem)
      if (!after || m.at > *after) b.console().modem_at(m.at, m.bit, m.level);
  };
  if (!plan.loaded) {
    schedule(std::nullopt);
  } else {
    // A saved state replaces the reset. The input after its time is what this run is given, or,
    // given none, what the saved run had to come.
    const Ticks at = plan.loaded->at;
    try {
      RestoreState(b, *plan.loaded);
    } catch (const SimError &e) {
      throw BadInput(plan.load_state + ": " + e.what());
    }
    if (InputsAfter(plan, at)) {
      b.console().forget_input_after(at);
      schedule(at);
    } else {
      for (const LaterByte &l : plan.loaded->later) b.console().type_at(l.at, l.value);
    }
  }
  b.machine().set_fast_forward(plan.fast_forward);
  b.machine().set_fast_path(plan.fast_path);
  return rig;
}

std::unique_ptr<Rig> Session::make_rig() {
  auto rig = MakeRig(plan_);
  // The access log costs memory and speed: kept only when asked for.
  if (!plan_.log.empty()) rig->bus().set_log(&log_);
  return rig;
}

Session::Session(const Plan &plan) : plan_(plan) {
  rig_ = make_rig();
  // The run ends at the character that completes what a --fail-on forbids: it stops at every
  // event, each character's among them, and the console is searched there.
  fail_on_ = std::any_of(plan.expectations.begin(), plan.expectations.end(),
                         [](const Expectation &e) { return e.kind == Expectation::Kind::FailOn; });
  if (fail_on_) rig_->machine().set_stop_at_events(true);
  // What runs is counted for --coverage and --profile, and for the test suite's coverage
  // (VARNEK_COVERAGE_DIR), from this point on, afresh at each power-on.
  if (const char *dir = std::getenv("VARNEK_COVERAGE_DIR"); dir && *dir && plan.image_has_lines) suite_dir_ = dir;
  if (!plan.coverage.empty() || !plan.profile.empty() || !suite_dir_.empty()) {
    Rig &b = *rig_;
    counter_ = std::make_unique<ExecutionCounter>(b.cpu(), !plan.profile.empty(), true);
    counter_->begin_at(b.stats().cycles());
    b.machine().observe(counter_.get());
  }
  // A test of the saved state: at every scheduled event the run moves to a second board through
  // its saved state, so that a field a part leaves out of its state changes the run.
  if (const char *v = std::getenv("VARNEK_STATE_ROUND_TRIP"); v && *v) {
    if (plan.console != Plan::ConsoleKind::None || plan.gdb_port || !plan.coverage.empty() || !plan.profile.empty())
      throw BadInput("VARNEK_STATE_ROUND_TRIP takes a plain run: no --console, --gdb, --coverage or --profile");
    spare_ = make_rig();
    rig_->machine().set_stop_at_events(true);
    spare_->machine().set_stop_at_events(true);
  }

  // The console's far end for a person, and a debugger's port: both open before the run starts.
  try {
    if (plan.console == Plan::ConsoleKind::Pty) console_ = std::make_unique<PtyPort>(plan.console_link);
    if (plan.console == Plan::ConsoleKind::Tcp) console_ = std::make_unique<TcpPort>(plan.console_port);
    if (plan.gdb_port) listener_ = std::make_unique<Listener>(*plan.gdb_port);
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
  if (console_ && listener_) console_->stay_open();  // the debugger holds the run, not the console's client
  if (console_) {
    std::fprintf(stderr, "console: %s%s\n", console_->where().c_str(),
                 plan.console_link.empty() ? "" : (" (" + plan.console_link + ")").c_str());
    std::fflush(stderr);
  }
  if (listener_) {
    std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", listener_->port());
    std::fflush(stderr);
  }
}

Session::~Session() = default;

RunResult Session::run(std::ostream *vcd_out) {
  Rig &start = *rig_;
  const auto wall_start = std::chrono::steady_clock::now();
  // The wires, traced from power-on as the run goes.
  std::unique_ptr<VcdWriter> vcd;
  RunResult r;
  if (vcd_out) {
    vcd = std::make_unique<VcdWriter>(*vcd_out);
    const auto probes = start.board().probes();
    for (auto &[name, line] : probes) vcd->add(name, *line);
    if (spare_)
      for (auto &[name, line] : spare_->board().probes()) vcd->also(name, *line);
    vcd->start(start.now());
    r.wires = probes.size();
    if (listener_) vcd->keep_in_memory();
    vcd_ = vcd.get();
  }
  const Loop ended = loop();
  Rig &b = *rig_;  // the board the run ended on
  if (vcd) vcd->finish(ended.result.time);
  vcd_ = nullptr;
  r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  r.end = ended.end;
  r.signal = ended.end == End::Interrupted ? StopSignals::raised() : 0;
  r.stop = ended.result;
  r.stats = b.stats();
  r.stack_used = b.stack_high_water();
  r.stack_size = b.stack_top() - b.stack_limit();
  r.baud = b.uart().baud();
  r.faults = b.faults();
  r.notes = b.notes();
  // What reached the board: a byte whose character had started on the line when the run ended.
  r.typed = typed_;
  std::erase_if(r.typed, [&](const Typed &t) { return t.at > ended.result.time; });
  r.console = b.console().received();
  r.itm = b.machine().itm().text();
  r.axes = b.spectra();
  if (const auto *sent = b.sensor().finished()) r.sent = *sent;
  r.sensor = b.sensor().pins();
  r.busy_falls_at = b.sensor().busy_falls_at();
  r.accesses = log_.entries();
  if (saved_) {
    std::vector<LaterByte> later;
    for (const Typed &t : r.typed)
      if (t.after_save) later.push_back(LaterByte{t.at, t.value});
    r.saved_state = StateFile(plan_, saved_at_, saved_board_, later);
    r.saved_at = saved_at_;
  }
  if (!plan_.save_on_failure.empty()) r.final_state = StateFile(plan_, b.now(), b.save_state(), {});
  r.typed_dropped = typed_dropped_;
  if (counter_) {
    if (!plan_.coverage.empty()) {
      std::ostringstream lcov;
      WriteLcov(lcov, *plan_.lines, plan_.image, counter_->counts(), b.cpu(), "varnek_run");
      r.coverage = lcov.str();
    }
    if (!suite_dir_.empty()) {  // under the suite's name, as the test boards write theirs
      std::ostringstream lcov;
      WriteLcov(lcov, *plan_.lines, plan_.image, counter_->counts(), b.cpu(), "varnek");
      std::ofstream(suite_dir_ + "/varnek-run-" + std::to_string(getpid()) + ".info") << lcov.str();
    }
    if (!plan_.profile.empty()) {
      std::ostringstream cg;
      WriteCallgrind(cg, *plan_.lines, plan_.image, counter_->counts(), counter_->counts().before);
      r.profile = cg.str();
    }
  }
  return r;
}

void Session::forward_console() {
  const auto &out = rig_->console().received();
  if (!console_ || forwarded_ == out.size()) return;
  std::string bytes;
  for (; forwarded_ < out.size(); ++forwarded_) bytes.push_back(out[forwarded_].shown());
  console_->keep(bytes);
}

void Session::type(Ticks at, std::uint8_t value) {
  if (history_) {
    history_->input([at, value](Rig &b) { b.console().type_at(at, value); }, sizeof(Typed));
  } else {
    rig_->console().type_at(at, value);
  }
  typed_.push_back(Typed{at, value, rig_->machine().position(), saved_});
}

std::size_t Session::typed_pending() const {
  const Ticks now = rig_->now();
  const auto first =
      std::upper_bound(typed_.begin(), typed_.end(), now, [](Ticks t, const Typed &x) { return t < x.at; });
  return static_cast<std::size_t>(typed_.end() - first) + typed_in_past_.size();
}

void Session::service_console() {
  if (!console_) return;
  std::vector<std::uint8_t> typed;
  // What a client types faster than the line carries it waits in the client's own channel
  // beyond what the console queues.
  const std::size_t pending = typed_pending();
  console_->service(typed, pending < kTypedQueue ? kTypedQueue - pending : 0);
  // In the past the board takes nothing new: what is typed waits for the present.
  if (history_ && history_->in_past()) {
    typed_in_past_.insert(typed_in_past_.end(), typed.begin(), typed.end());
    return;
  }
  typed.insert(typed.begin(), typed_in_past_.begin(), typed_in_past_.end());
  typed_in_past_.clear();
  if (typed.empty()) return;
  // A byte is typed at the virtual time the wall clock has reached: while the core rests that can
  // lie ahead of where it waits.
  Ticks at = rig_->now();
  if (resting_ && !held()) at = std::max(at, allowed());
  for (std::size_t k = 0; k < typed.size(); ++k) {
    // Bytes typed faster than the line carries them go out one character time apart: listed so,
    // the replay sends each when the live run did. What would start at the bound never does.
    if (!typed_.empty()) at = std::max(at, typed_.back().at + Console::kCharOnLine);
    // Typed once the state is saved, it is the state's later input: it comes after the saved time.
    if (saved_ && at <= saved_at_) at = saved_at_ + 1;
    if (at + Console::kCharOnLine > run_bound()) {
      typed_late_ += typed.size() - k;
      break;
    }
    type(at, typed[k]);
  }
}

void Session::attach(int fd) {
  using Mode = gdb::DebugServer::Mode;
  gdb::DebugServer::Host &host = *this;
  if (debugger_) {  // another client holds the board: this one reads, live
    watchers_.push_back(std::make_unique<gdb::DebugServer>(fd, *rig_, history_.get(), host, Mode::ReadOnly));
    return;
  }
  // A board that was running stops where it is.
  debugger_ = std::make_unique<gdb::DebugServer>(fd, *rig_, history_.get(), host, halted_ ? Mode::Held : Mode::Stop);
  halted_ = false;
}

void Session::detach() {
  debugger_.reset();  // the target lets go of breakpoints, watchpoints and fault stops
  resting_ = false;
  // Left in its past, the board goes on along its history to where it had come, then runs on.
  if (history_ && history_->in_past()) history_->continue_forward();
  forward_console();
}

void Session::resumed() {
  resting_ = false;
  free_slice_ = kSlice;  // from where the client stepped or continued, short slices first
  anchor_virtual_ = rig_->now();
  anchor_wall_ = Wall();
}

void Session::moved() {
  if (!history_->in_past()) maybe_save();
  forward_console();
}

void Session::discarded(Ticks) {
  // What came after this point fed a run that no longer is: neither typed nor written.
  const Machine::Position now = rig_->machine().position();
  std::erase_if(typed_, [now](const Typed &t) { return t.noticed > now; });
  if (saved_ && rig_->now() < saved_at_) saved_ = false;  // saved again on the way the run goes now
  forwarded_ = std::min(forwarded_, rig_->console().received().size());
}

// What a replay runs was counted the first time through.
void Session::replaying(bool replay) {
  if (counter_) rig_->machine().hold_observer(replay);
}

std::optional<Session::End> Session::serve_debugger() {
  using Ended = gdb::DebugServer::Ended;
  std::erase_if(watchers_, [](const auto &w) { return w->serve() != Ended::No; });
  if (!debugger_) return std::nullopt;
  switch (debugger_->serve()) {
    case Ended::Killed:
      return End::Killed;
    case Ended::Detached:  // or gone: the board runs on
      detach();
      break;
    case Ended::No:
      break;
  }
  return std::nullopt;
}

Ticks Session::allowed() const {
  return anchor_virtual_ + static_cast<Ticks>(std::max(0.0, Wall() - anchor_wall_) * kTicksPerSecond);
}

// How far the next slice may run; `wait` when wall time has to catch up first. A paced slice is
// at least a slice long, so the simulator sleeps between slices rather than spin on scraps of time.
void Session::round_trip() {
  const std::vector<std::uint8_t> bytes = rig_->save_state();
  spare_->load_state(bytes);
  // What is output, not state, goes along: the console's received bytes and the machine's notes.
  spare_->console().take_received(rig_->console());
  spare_->machine().take_notes(rig_->machine());
  std::swap(rig_, spare_);
}

void Session::maybe_save() {
  if (plan_.save_state.empty() || saved_ || rig_->now() < plan_.save_at) return;
  saved_board_ = rig_->save_state();
  saved_at_ = rig_->now();
  saved_ = true;
}

Ticks Session::slice_bound(bool &wait) {
  const Ticks now = rig_->now();
  const Ticks slice = !debugger_ && !console_ ? kPlainSlice : resting_ ? kRestSlice : console_ ? kSlice : free_slice_;
  // Idle, waiting for input to come: the core rests, and time goes straight to what comes next.
  Ticks bound = input_awaited_ ? run_bound() : now + slice;
  input_awaited_ = false;
  bound = std::min(bound, run_bound());
  if (!plan_.save_state.empty() && !saved_ && plan_.save_at > now) bound = std::min(bound, plan_.save_at);
  wait = false;
  if (console_ || (debugger_ && resting_)) {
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

Session::Loop Session::loop() {
  Rig::Result last{Rig::Outcome::Timeout, rig_->where(rig_->cpu().pc()), rig_->now()};
  auto finish = [&](End e) {
    forward_console();
    if (console_) {
      std::vector<std::uint8_t> ignored;
      console_->service(ignored, 0);
      if (console_->dropped())
        rig_->machine().note("console: " + std::to_string(console_->dropped()) +
                             " bytes the firmware sent were dropped unread (64 KiB are kept)");
      // Typed but never on the line: queued past the run's end, or still in the client's channel.
      const Ticks end = rig_->now();
      typed_dropped_ = console_->unread() + typed_in_past_.size() + typed_late_ +
                       static_cast<std::size_t>(
                           std::count_if(typed_.begin(), typed_.end(), [end](const Typed &t) { return t.at > end; }));
      if (typed_dropped_)
        rig_->machine().note("console: " + std::to_string(typed_dropped_) +
                             " bytes the client typed never reached the board (the run ended first)");
    }
    last.time = rig_->now();
    return Loop{e, last};
  };

  std::vector<pollfd> fds;
  auto wait = [&](int timeout_ms) {
    fds.clear();
    if (StopSignals::fd() >= 0) fds.push_back({StopSignals::fd(), POLLIN, 0});
    if (console_) console_->fds(fds);
    if (listener_) fds.push_back({listener_->fd(), POLLIN, 0});
    if (debugger_) fds.push_back({debugger_->fd(), POLLIN, 0});
    for (const auto &w : watchers_) fds.push_back({w->fd(), POLLIN, 0});
    poll(fds.data(), fds.size(), timeout_ms);
  };

  // The core is held at reset until a client has the console.
  if (console_ && plan_.console_wait) {
    std::fprintf(stderr, "console: the core is held at reset until a client connects to %s\n",
                 console_->where().c_str());
    std::fflush(stderr);
  }
  if (console_ && plan_.console_wait)
    while (!console_->client_seen()) {
      if (StopSignals::raised()) return finish(End::Interrupted);
      wait(kRestWaitMs);
      service_console();
    }
  halted_ = listener_ != nullptr;  // held at the reset vector until the debugger resumes it
  if (listener_) {
    history_ = std::make_unique<History>(*rig_);
    // What holds still while the board replays, and takes back what followed a changed past.
    history_->listen(log_);
    if (vcd_) history_->listen(*vcd_);
    history_->listen(*this);
  }
  anchor_virtual_ = rig_->now();
  anchor_wall_ = Wall();

  const auto started = std::chrono::steady_clock::now();
  bool progress_shown = false;
  for (;;) {
    if (StopSignals::raised()) return finish(End::Interrupted);
    bool behind = false;
    const Ticks bound = held() ? rig_->now() : slice_bound(behind);
    maybe_save();
    if (!held() && !behind) {
      const bool at_rest_waits = console_ || debugger_;
      Machine::Result r{};
      const std::uint64_t events = rig_->scheduler().events_run();
      const double slice_began = Wall();
      try {
        r = rig_->machine().run(bound, at_rest_waits ? Machine::AtRest::Wait : Machine::AtRest::End);
      } catch (const StopRequested &) {
        return finish(End::Interrupted);
      }
      if (history_) history_->ran();
      if (debugger_ && !console_) {
        const double took = Wall() - slice_began;
        free_slice_ = took < kFreeSliceWall / 2   ? std::min(2 * free_slice_, kLongestFreeSlice)
                      : took > 2 * kFreeSliceWall ? std::max(free_slice_ / 2, kSlice)
                                                  : free_slice_;
      }
      last = rig_->named(r);
      maybe_save();
      if (spare_ && rig_->scheduler().events_run() != events) round_trip();
      forward_console();
      if (fail_on_ && rig_->console().received().size() != fail_scanned_) {
        fail_scanned_ = rig_->console().received().size();
        if (FailedOn(plan_.expectations, rig_->console().received())) return finish(End::FailedOn);
      }
      if ((listener_ || console_) && idle_told_ != rig_->stats().since && rig_->stats().first_idle) {
        // A live run's user cannot see it otherwise: the firmware has come to its idle loop (once
        // for each power-on).
        std::fprintf(stderr, "board: idle in %s after %.3f ms of virtual time\n", rig_->where(rig_->cpu().pc()).c_str(),
                     TicksToMicroseconds(*rig_->stats().first_idle - rig_->stats().since) / 1000);
        std::fflush(stderr);
        idle_told_ = rig_->stats().since;
      }
      const bool rests =
          r.outcome == Rig::Outcome::Idle || r.outcome == Rig::Outcome::Stuck || r.outcome == Rig::Outcome::Halted;
      if (rests && !resting_ && !console_) {  // under a debugger time passes at wall pace from here
        anchor_virtual_ = rig_->now();
        anchor_wall_ = Wall();
      }
      resting_ = rests;
      if (debugger_) {
        debugger_->ran(r, rig_->now() >= run_bound());
      } else if (!console_) {
        // Idle with something still to come before the bound (input, a timer that wakes the
        // core): the run goes on until it has all come.
        Ticks next = kNever;
        const bool more =
            r.outcome == Rig::Outcome::Idle && rig_->scheduler().next_foreground(next) && next < run_bound();
        input_awaited_ = more;
        if ((r.outcome != Rig::Outcome::Timeout && !more) || rig_->now() >= run_bound()) {
          if (progress_shown) std::fprintf(stderr, "\r\033[K");
          return finish(End::Finished);
        }
        if (plan_.progress && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500)) {
          std::fprintf(
              stderr, "\rrunning: %.3f s of virtual time, %.0f %% of --max-time ",
              static_cast<double>(rig_->now()) / kTicksPerSecond,
              100.0 * static_cast<double>(rig_->now() - rig_->stats().since) / static_cast<double>(plan_.bound));
          progress_shown = true;
        }
      } else if (!debugger_) {
        if (r.outcome == Rig::Outcome::Stuck || r.outcome == Rig::Outcome::Halted || rig_->now() >= run_bound())
          return finish(End::Finished);
      }
    }
    // Look outside: block while the debugger holds the core, wait while wall time catches up.
    int timeout = 0;
    if (held()) {
      // A terminal's new client is served once it has set the terminal up, which no descriptor
      // tells: a held board with a console looks again now and then.
      timeout = console_ ? kRestWaitMs : -1;
    } else if (behind) {
      timeout = std::min(wait_ms_, kRestWaitMs);
    }
    wait(timeout);
    if (StopSignals::raised()) return finish(End::Interrupted);
    service_console();
    if (console_ && console_->hung_up()) {
      if (!listener_) return finish(End::HungUp);
      if (!hang_up_told_)
        std::fprintf(stderr,
                     "console: the client hung up; the board runs on for the debugger and the console waits at %s\n",
                     console_->where().c_str());
      hang_up_told_ = true;
    } else {
      hang_up_told_ = false;
    }
    if (listener_) {
      const int fd = listener_->accept_one();
      if (fd >= 0) attach(fd);
    }
    if (auto e = serve_debugger()) return finish(*e);
  }
}

}  // namespace varnek
