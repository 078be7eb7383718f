#include "observers/execution_counter.h"

#include <algorithm>

#include "machine/memory_map.h"
#include "machine/thumb.h"

namespace varnek {

ExecutionCounter::ExecutionCounter(const Cpu &code, bool calls, bool per_run)
    : code_(code), calls_(calls), per_run_(per_run) {
  clear();
}

void ExecutionCounter::clear() {
  counts_.runs.assign(memory::kFlashSize / 2, 0);
  counts_.jumps.assign(memory::kFlashSize / 2, 0);
  counts_.calls.clear();
  counts_.exception_cycles.clear();
  counts_.rested.clear();
  discontinued();
}

void ExecutionCounter::discontinued() {
  frames_.clear();
  call_pending_ = false;
  last_run_ = kNothingRan;
}

void ExecutionCounter::powered_on() {
  if (!per_run_) return;
  clear();
  counts_.before = 0;
}

void ExecutionCounter::comes_next(std::uint32_t address, std::uint64_t cycles) {
  if (last_run_ != kNothingRan) {
    if (address != after_last_) ++counts_.jumps[last_run_ / 2];
    last_run_ = kNothingRan;
  }
  if (calls_ && (!frames_.empty() || call_pending_)) track_calls(address, cycles);
}

void ExecutionCounter::ran(std::uint32_t address) {
  if (address >= counts_.runs.size() * 2) return;
  ++counts_.runs[address / 2];
  last_run_ = address;
  const std::uint16_t first = code_.halfword(address);
  after_last_ = address + thumb::Size(first);
  call_pending_ = calls_ && thumb::IsCall(first, code_.halfword(address + 2));
  call_site_ = address;
}

void ExecutionCounter::track_calls(std::uint32_t address, std::uint64_t cycles) {
  if (!frames_.empty() && frames_.back().back == address) {
    const Frame f = frames_.back();
    frames_.pop_back();
    auto &c = counts_.calls[{f.site, f.entry}];
    ++c.count;
    c.cycles += cycles - f.start;
  }
  if (call_pending_) {
    frames_.push_back(Frame{call_site_, address, call_site_ + thumb::Size(code_.halfword(call_site_)), cycles});
    call_pending_ = false;
  }
}

// Each skipped pass ran its instructions, and each came after the one before it, the head after
// the pass's last.
void ExecutionCounter::skipped(std::span<const std::uint32_t> pass, std::uint64_t passes, std::uint64_t cycles) {
  for (std::size_t i = 0; i < pass.size(); ++i) {
    const std::uint32_t pc = pass[i], before = pass[i == 0 ? pass.size() - 1 : i - 1];
    if (before < memory::kFlashSize && pc != before + thumb::Size(code_.halfword(before)))
      counts_.jumps[before / 2] += passes;
    if (pc < memory::kFlashSize) counts_.runs[pc / 2] += passes;
  }
  last_run_ = pass.back() < memory::kFlashSize ? pass.back() : kNothingRan;
  if (last_run_ != kNothingRan) after_last_ = last_run_ + thumb::Size(code_.halfword(last_run_));
  // The calls inside the passes, at the cycles they ran: pass k's instruction i at start + k L + i.
  if (!calls_) return;
  std::vector<bool> call(pass.size());
  for (std::size_t i = 0; i < pass.size(); ++i)
    call[i] = pass[i] < memory::kFlashSize && thumb::IsCall(code_.halfword(pass[i]), code_.halfword(pass[i] + 2));
  if (std::find(call.begin(), call.end(), true) == call.end()) return;
  const std::uint64_t start = cycles - passes * pass.size(), length = pass.size();
  auto replay = [&](std::uint64_t k) {
    for (std::size_t i = 0; i < pass.size(); ++i) {
      if (!frames_.empty() || call_pending_) track_calls(pass[i], start + k * length + i);
      call_pending_ = call[i];
      call_site_ = pass[i];
    }
  };
  // Once a pass leaves the call stack as the one before did (each frame it opened opened again a
  // pass later), every pass after it adds the same calls and cycles: those are charged at once,
  // and the last pass is followed again so that the frames it leaves open are exact.
  replay(0);
  if (passes < 4) {
    for (std::uint64_t k = 1; k < passes; ++k) replay(k);
    return;
  }
  const std::vector<Frame> after_first = frames_;
  const auto before = counts_.calls;
  replay(1);
  bool steady = frames_.size() == after_first.size();
  for (std::size_t f = 0; steady && f < frames_.size(); ++f) {
    const Frame &a = after_first[f], &b = frames_[f];
    steady = a.site == b.site && a.entry == b.entry && a.back == b.back &&
             (b.start == a.start || b.start == a.start + length);
  }
  if (!steady) {
    for (std::uint64_t k = 2; k < passes; ++k) replay(k);
    return;
  }
  const std::uint64_t skip = passes - 3;  // passes 2 to passes - 2
  for (auto &[key, c] : counts_.calls) {
    const auto was = before.find(key);
    const Executions::Call d{c.count - (was == before.end() ? 0 : was->second.count),
                             c.cycles - (was == before.end() ? 0 : was->second.cycles)};
    c.count += d.count * skip;
    c.cycles += d.cycles * skip;
  }
  for (std::size_t f = 0; f < frames_.size(); ++f)
    if (frames_[f].start != after_first[f].start) frames_[f].start += skip * length;
  replay(passes - 1);
}

void ExecutionCounter::entered(std::uint32_t handler, std::uint32_t from, std::uint64_t cycles, unsigned entry_cycles) {
  last_run_ = kNothingRan;  // the handler's first instruction follows no jump
  if (!calls_) return;
  call_pending_ = false;
  frames_.push_back(Frame{from & ~1u, handler, kExceptionFrame, cycles});
  counts_.exception_cycles[handler] += entry_cycles;
}

void ExecutionCounter::returned(std::uint64_t cycles, unsigned exit_cycles) {
  last_run_ = kNothingRan;
  if (!calls_) return;
  // Back from the handler: its frame, and any it left open.
  while (!frames_.empty() && frames_.back().back != kExceptionFrame) frames_.pop_back();
  if (!frames_.empty()) {
    const Frame f = frames_.back();
    frames_.pop_back();
    auto &c = counts_.calls[{f.site, f.entry}];
    ++c.count;
    c.cycles += cycles - f.start;
    counts_.exception_cycles[f.entry] += exit_cycles;
  }
  call_pending_ = false;
}

void ExecutionCounter::rested(std::uint32_t address) {
  if (address < memory::kFlashSize) counts_.rested.insert(address);
}

}  // namespace varnek
