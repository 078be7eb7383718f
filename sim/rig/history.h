// The board's past, kept while a debugger may ask for it: snapshots of the board's state, and what
// came from outside (typed bytes, a debugger's writes, steps taken where the core would have
// waited), each at the position it came. Any earlier moment can be had again exactly: restore the
// nearest snapshot before it and run forward, each input applied where it came. Something new
// from outside while in the past discards what followed, and the run goes on from there.
//
// The state at a position is the one after the inputs that came there; a step taken there is what
// happens next. Snapshots are taken as the run goes, one per `interval` instructions emulated (a
// replay costs those; the passes fast-forward skips cost next to nothing) or per second of core
// cycles; when they outgrow their budget every other one goes and the interval doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "wiring/past.h"

namespace varnek {

class History {
 public:
  using Position = Machine::Position;
  static constexpr std::uint64_t kInterval = 1 << 10;
  static constexpr std::uint64_t kMostCyclesBetweenSnapshots = 16'000'000;  // cycles
  // A step back replays in legs this long, and leaves a snapshot after each that emulated this
  // many instructions: the steps back that follow it start close by.
  static constexpr Ticks kReplayLegTicks = 1024;
  static constexpr std::uint64_t kSnapshotAfterLegWork = 256;
  static constexpr std::size_t kBudget = 48u << 20;

  // The history starts where the board is now.
  explicit History(Rig &rig, std::uint64_t interval = kInterval, std::size_t budget = kBudget);

  Position start() const { return snapshots_.front().at; }
  Position head() const { return head_; }
  bool in_past() const { return rig_.machine().position() < head_; }

  // After the board ran in the present: the head moves on, and a snapshot is taken when due.
  void ran();
  // Something from outside, applied now and wherever a replay passes this point; `bytes` is what
  // it keeps (the data a write carries), counted against the budget.
  void input(std::function<void(Rig &)> apply, std::size_t bytes);

  // Before a power-on reset or flash rewritten: in the past, what followed is void, as for any
  // change there; the counts run and the outputs take back what followed.
  void leave_past();
  // Starts afresh from where the board is (after a power-on reset, or flash rewritten).
  void restart();

  // Replays to `p` (between the start and the head), inputs applied on the way.
  void go_to(Position p);
  // To the first moment at or after virtual time `t` along the history, held between its start
  // and its head.
  void go_to_time(Ticks t);
  // To where the run had executed `n` instructions (the figure since power-on), held between the
  // history's start and its head: a search by time, each virtual tick holding one instruction at
  // most.
  void go_to_instruction(std::uint64_t n);
  // Named moments to return to; a mark in a future that was discarded goes with it.
  void mark(const std::string &name) { marks_[name] = rig_.machine().position(); }
  const std::map<std::string, Position> &marks() const { return marks_; }
  // Back to where the last instruction or exception entry started; false at the start.
  bool step_back();
  struct Hit {
    Position at;
    Machine::Outcome kind;  // Breakpoint or Watch
    std::uint32_t watch_address = 0;
    Machine::WatchKind watch_kind = Machine::WatchKind::Write;
  };
  // Back to the last breakpoint reached, or to just after the last access a watchpoint saw (as a
  // forward run stops: a debugger then steps back over the access); nothing: none before, and
  // the board is at the start.
  std::optional<Hit> continue_back();
  // From the past, forward along the history: the stop on the way, or nothing when the run came
  // back to the head and is in the present again.
  std::optional<Machine::Result> continue_forward();
  // One step, in the present or along the past. A step at a branch to itself, where the run waited
  // (or would wait) instead, is an input; in the past it makes a new future.
  Machine::Result step();

  // The run's outputs, told when the board is restored, replays, and when the future changes.
  void listen(PastListener &listener) { listeners_.push_back(&listener); }

  std::size_t snapshots() const { return snapshots_.size(); }
  std::size_t inputs() const { return inputs_.size(); }
  // Memory kept: snapshots and inputs.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Snapshot {
    Position at;
    std::uint64_t emulated;  // instructions emulated, not fast-forwarded, by then
    std::size_t inputs;      // applied when it was taken
    std::vector<std::uint8_t> state;
  };
  struct Input {
    Position at;
    bool step;  // a step at rest: what happens next from there
    std::function<void(Rig &)> apply;
    std::size_t bytes;  // kept beside it
  };
  void snapshot();
  void add_input(Input in);
  // Within the budget: every other snapshot goes, and then the oldest past with its inputs.
  void trim();
  std::uint64_t emulated() const;
  bool waiting() const;
  void step_at_rest();
  void restore(const Snapshot &s);
  void discard_after();
  // Runs to `p`, applying the inputs on the way; with `hits`, keeps every breakpoint and
  // watchpoint met (breakpoints where the run resumed included) instead of ignoring them.
  // The latest snapshot at or before `p`.
  const Snapshot &nearest(Position p) const;
  void advance_to(Position p, std::vector<Hit> *hits, bool legs = false);
  void run_until(Position p, std::vector<Hit> *hits, bool legs);
  void apply_inputs_here();
  void replaying(bool replay);
  void keep_breakpoint(std::vector<Hit> *hits);

  Rig &rig_;
  std::uint64_t interval_;
  std::size_t budget_;
  std::vector<Snapshot> snapshots_;  // by position
  std::vector<Input> inputs_;        // by position
  std::size_t applied_ = 0;          // the inputs the board's state has had
  std::size_t bytes_ = 0, input_bytes_ = 0;
  Position head_;
  std::map<std::string, Position> marks_;
  std::vector<PastListener *> listeners_;
  bool replaying_ = false;
};

}  // namespace varnek
