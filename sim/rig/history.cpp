#include "rig/history.h"

#include <algorithm>

#include "base/errors.h"
#include "base/format.h"
#include "machine/thumb.h"

namespace varnek {

History::History(Rig &rig, std::uint64_t interval, std::size_t budget)
    : rig_(rig), interval_(interval), budget_(budget) {
  restart();
}

void History::restart() {
  snapshots_.clear();
  inputs_.clear();
  applied_ = 0;
  bytes_ = input_bytes_ = 0;
  head_ = rig_.machine().position();
  snapshot();
}

void History::leave_past() {
  if (in_past()) discard_after();
}

void History::snapshot() {
  Snapshot s{rig_.machine().position(), emulated(), applied_, rig_.save_state()};
  bytes_ += s.state.size();
  const auto at = std::upper_bound(snapshots_.begin(), snapshots_.end(), s.at,
                                   [](const Position &p, const Snapshot &t) { return p < t.at; });
  snapshots_.insert(at, std::move(s));
  trim();
}

void History::trim() {
  if (bytes_ <= budget_) return;
  // Every other snapshot goes, the first kept, while they are most of it: memory stays bounded
  // however long the run.
  if (snapshots_.size() >= 3 && bytes_ - input_bytes_ > budget_ / 2) {
    std::vector<Snapshot> kept;
    for (std::size_t i = 0; i < snapshots_.size(); ++i) {
      if (i % 2 == 0) {
        kept.push_back(std::move(snapshots_[i]));
      } else {
        bytes_ -= snapshots_[i].state.size();
      }
    }
    snapshots_ = std::move(kept);
    interval_ *= 2;
  }
  // Inputs that still outgrow it (many writes, many steps): the oldest past goes, from the first
  // snapshot to the next, with the inputs before that one.
  while (bytes_ > budget_ && snapshots_.size() > 1 && !in_past()) {
    bytes_ -= snapshots_.front().state.size();
    snapshots_.erase(snapshots_.begin());
    const std::size_t gone = snapshots_.front().inputs;
    for (std::size_t i = 0; i < gone; ++i) {
      bytes_ -= inputs_[i].bytes;
      input_bytes_ -= inputs_[i].bytes;
    }
    inputs_.erase(inputs_.begin(), inputs_.begin() + static_cast<std::ptrdiff_t>(gone));
    for (Snapshot &t : snapshots_) t.inputs -= gone;
    applied_ -= std::min(applied_, gone);
  }
}

void History::add_input(Input in) {
  // Inputs alone past the budget with one snapshot to start from: a snapshot here lets the older
  // past and its inputs go. A step is still to be taken, so the snapshot goes before it; any
  // other input has taken effect, so after it.
  const bool over = bytes_ + in.bytes > budget_ && snapshots_.size() == 1 && !in_past();
  const bool step = in.step;
  if (over && step) snapshot();
  bytes_ += in.bytes;
  input_bytes_ += in.bytes;
  inputs_.push_back(std::move(in));
  applied_ = inputs_.size();
  if (over && !step) {
    snapshot();
    return;
  }
  trim();
}

void History::ran() {
  const Position now = rig_.machine().position();
  if (now > head_) head_ = now;
  const Snapshot &last = snapshots_.back();
  if (emulated() >= last.emulated + interval_ || now.cycles >= last.at.cycles + kMostCyclesBetweenSnapshots) snapshot();
}

void History::discard_after() {
  const Position now = rig_.machine().position();
  for (std::size_t i = applied_; i < inputs_.size(); ++i) {
    bytes_ -= inputs_[i].bytes;
    input_bytes_ -= inputs_[i].bytes;
  }
  inputs_.resize(applied_);
  while (snapshots_.size() > 1 &&
         (snapshots_.back().at > now || (snapshots_.back().at == now && snapshots_.back().inputs > applied_))) {
    bytes_ -= snapshots_.back().state.size();
    snapshots_.pop_back();
  }
  head_ = now;
  std::erase_if(marks_, [now](const auto &m) { return m.second > now; });
  replaying(false);
  for (PastListener *l : listeners_) l->discarded(now.time);
}

void History::input(std::function<void(Rig &)> apply, std::size_t bytes) {
  if (in_past()) discard_after();
  apply(rig_);
  add_input(Input{rig_.machine().position(), false, std::move(apply), sizeof(Input) + bytes});
}

void History::step_at_rest() {
  if (in_past()) discard_after();
  add_input(Input{rig_.machine().position(), true, {}, sizeof(Input)});
}

void History::restore(const Snapshot &s) {
  replaying(true);  // told the first time through
  rig_.load_state(s.state);
  applied_ = s.inputs;
  for (PastListener *l : listeners_) l->restored(rig_.now(), head_.time);
}

bool History::waiting() const {
  return rig_.machine().cpu().halfword(rig_.machine().cpu().pc()) == thumb::kBranchToSelf;
}

const History::Snapshot &History::nearest(Position p) const {
  const auto after = std::upper_bound(snapshots_.begin(), snapshots_.end(), p,
                                      [](const Position &q, const Snapshot &t) { return q < t.at; });
  if (after == snapshots_.begin()) throw SimError("the history does not reach that far back");
  return *std::prev(after);
}

void History::go_to(Position p) {
  restore(nearest(p));
  advance_to(p, nullptr);
  if (!in_past()) replaying(false);  // the present again
}

void History::go_to_time(Ticks t) {
  if (t <= start().time || t >= head_.time) {
    return go_to(t <= start().time ? start() : head_);
  }
  // Every input before `t` is replayed on the way; from the last of them (or a later snapshot)
  // the run goes on to the time.
  const auto next = std::find_if(inputs_.begin(), inputs_.end(), [t](const Input &in) { return in.at.time >= t; });
  const Position last = next == inputs_.begin() ? start() : std::prev(next)->at;
  const Snapshot *from = nullptr;
  for (const Snapshot &s : snapshots_)
    if (s.at > last && s.at.time < t) from = &s;
  if (from) {
    restore(*from);
  } else {
    go_to(last);
    // A step the run took at that input, where the core would have waited.
    Machine &m = rig_.machine();
    while (applied_ < inputs_.size() && inputs_[applied_].at == m.position()) {
      if (inputs_[applied_++].step) m.step(kNever);
      apply_inputs_here();
    }
  }
  apply_inputs_here();
  // Breakpoints and watchpoints on the way are passed, as a replay passes them.
  Machine &m = rig_.machine();
  for (;;) {
    const Machine::Result r = m.run_to_position(Position{0, t});
    if (r.outcome == Machine::Outcome::Reached || m.now() >= t) return;
    if (r.outcome != Machine::Outcome::Breakpoint && r.outcome != Machine::Outcome::Watch &&
        r.outcome != Machine::Outcome::Faulted)
      throw SimError("the replay did not come to where the run had been (" + Hex8(r.pc) + ")");
  }
}

void History::go_to_instruction(std::uint64_t n) {
  const auto done = [this] { return rig_.machine().stats().instructions; };
  Ticks lo = start().time, hi = head_.time;  // the first time by which n have run lies in (lo, hi]
  go_to(start());
  if (done() >= n) return;
  go_to(head_);
  if (done() < n) return;
  while (hi - lo > 1) {
    const Ticks mid = lo + (hi - lo) / 2;
    go_to_time(mid);
    (done() >= n ? hi : lo) = mid;
  }
  go_to_time(hi);
}

void History::keep_breakpoint(std::vector<Hit> *hits) {
  Machine &m = rig_.machine();
  if (hits && m.has_breakpoint(m.cpu().pc())) hits->push_back(Hit{m.position(), Machine::Outcome::Breakpoint});
}

std::uint64_t History::emulated() const {
  const Machine::Stats &st = rig_.machine().stats();
  return st.instructions - st.fast_forwarded;
}

void History::run_until(Position p, std::vector<Hit> *hits, bool legs) {
  Machine &m = rig_.machine();
  std::uint64_t since = emulated();
  for (;;) {
    if (m.position() == p) return;  // there already (a run would first enter a fault's handler)
    const bool leg = legs && p.time > m.now() + 2 * kReplayLegTicks;
    const Machine::Result r = leg ? m.run(m.now() + kReplayLegTicks, Machine::AtRest::Wait) : m.run_to_position(p);
    using O = Machine::Outcome;
    if (leg && (r.outcome == O::Timeout || r.outcome == O::Idle || r.outcome == O::Stuck || r.outcome == O::Halted)) {
      if (m.position() >= p) throw SimError("the replay went past where the run had been");
      if (emulated() >= since + kSnapshotAfterLegWork) {
        snapshot();
        since = emulated();
      }
      continue;
    }
    switch (r.outcome) {
      case Machine::Outcome::Reached:
        return;
      case Machine::Outcome::Breakpoint:
        if (hits) hits->push_back(Hit{m.position(), r.outcome});
        continue;
      case Machine::Outcome::Watch:
        if (hits) hits->push_back(Hit{m.position(), r.outcome, r.watch_address, r.watch_kind});
        continue;
      case Machine::Outcome::Faulted:  // the debugger saw it; what it did next is an input, or a retry
        if (m.position() >= p) return;
        continue;
      default:
        throw SimError("the replay did not come to where the run had been (" + Hex8(r.pc) + ")");
    }
  }
}

void History::advance_to(Position p, std::vector<Hit> *hits, bool legs) {
  keep_breakpoint(hits);
  while (applied_ < inputs_.size()) {
    const Input &in = inputs_[applied_];
    if (in.at > p || (in.step && in.at == p)) break;
    const bool moved = rig_.machine().position() != in.at;
    run_until(in.at, hits, legs);
    if (moved) keep_breakpoint(hits);  // the run resumes here: it would pass a breakpoint unseen
    ++applied_;
    if (!in.step) {
      in.apply(rig_);
      continue;
    }
    const Machine::Result r = rig_.machine().step(kNever);
    if (hits && r.outcome == Machine::Outcome::Watch)
      hits->push_back(Hit{rig_.machine().position(), r.outcome, r.watch_address, r.watch_kind});
    if (rig_.machine().position() != p) keep_breakpoint(hits);
  }
  run_until(p, hits, legs);
}

bool History::step_back() {
  const std::optional<Position> from = rig_.machine().last_start();
  if (!from || *from < start()) return false;
  restore(nearest(*from));
  advance_to(*from, nullptr, true);
  return true;
}

std::optional<History::Hit> History::continue_back() {
  const Position now = rig_.machine().position();
  auto k = std::lower_bound(snapshots_.begin(), snapshots_.end(), now,
                            [](const Snapshot &t, const Position &q) { return t.at < q; });
  // Window by window, latest first: the last hit before now.
  while (k != snapshots_.begin()) {
    --k;
    const Position end = std::next(k) != snapshots_.end() && std::next(k)->at < now ? std::next(k)->at : now;
    std::vector<Hit> hits;
    restore(*k);
    advance_to(end, &hits);
    // A watchpoint's stop comes after its access: one at the window's end is this window's.
    std::erase_if(hits, [&](const Hit &h) {
      return h.at > end || (h.at == end && (end == now || h.kind != Machine::Outcome::Watch));
    });
    if (!hits.empty()) {
      const Hit last =
          *std::max_element(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.at < b.at; });
      go_to(last.at);
      return last;
    }
  }
  go_to(start());
  return std::nullopt;
}

void History::replaying(bool replay) {
  if (replay == replaying_) return;
  replaying_ = replay;
  for (PastListener *l : listeners_) l->replaying(replay);
}

void History::apply_inputs_here() {
  const Position now = rig_.machine().position();
  while (applied_ < inputs_.size() && inputs_[applied_].at == now && !inputs_[applied_].step)
    inputs_[applied_++].apply(rig_);
}

std::optional<Machine::Result> History::continue_forward() {
  Machine &m = rig_.machine();
  const Position from = m.position();
  for (;;) {
    apply_inputs_here();
    const bool input = applied_ < inputs_.size();
    const Position next = input ? inputs_[applied_].at : head_;
    Machine::Result r = m.run_to_position(next);
    if (r.outcome != Machine::Outcome::Reached) return r;
    if (!in_past()) replaying(false);  // the present again
    // A breakpoint where the run comes to stops it there, as it did the first time.
    if (m.position() != from && m.has_breakpoint(r.pc)) {
      r.outcome = Machine::Outcome::Breakpoint;
      return r;
    }
    if (!input) return std::nullopt;
    if (inputs_[applied_].step) {
      ++applied_;
      const Machine::Result s = m.step(kNever);
      if (s.outcome == Machine::Outcome::Watch || s.outcome == Machine::Outcome::Faulted) return s;
    }
  }
}

Machine::Result History::step() {
  Machine &m = rig_.machine();
  if (!in_past()) {
    if (waiting()) step_at_rest();
    const Machine::Result r = m.step(kNever);
    ran();
    return r;
  }
  apply_inputs_here();
  const bool noted = applied_ < inputs_.size() && inputs_[applied_].step && inputs_[applied_].at == m.position();
  if (noted) {
    ++applied_;
  } else if (waiting()) {
    step_at_rest();  // the run waited here: stepping makes a new future
  }
  const Machine::Result r = m.step(kNever);
  if (in_past()) {
    apply_inputs_here();
  } else {
    head_ = m.position();
    replaying(false);
  }
  return r;
}

}  // namespace varnek
