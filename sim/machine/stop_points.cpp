/*
 * Breakpoints are kept twice, in a set for exact queries and in a halfword bitmap for the test
 * before each instruction, so both must change together. Watchpoints sit in an address-ordered
 * multiset with load and store counts beside it. An access searches them and latches the first
 * match, and later hits are ignored until it is taken.
 */
#include "machine/stop_points.h"

#include <algorithm>

namespace varnek {

void StopPoints::add_breakpoint(std::uint32_t address) {
  address &= ~1u;
  breakpoints_.insert(address);
  // With bit 0 dropped, 0x101 and 0x100 both give halfword 128: word 2, bit 0.
  const std::uint32_t i = address / 2;
  if (i / 64 >= map_.size()) map_.resize(i / 64 + 1, 0);
  map_[i / 64] |= std::uint64_t{1} << (i % 64);
}

void StopPoints::remove_breakpoint(std::uint32_t address) {
  address &= ~1u;
  breakpoints_.erase(address);
  const std::uint32_t i = address / 2;
  if (i / 64 < map_.size()) map_[i / 64] &= ~(std::uint64_t{1} << (i % 64));
}

void StopPoints::clear_breakpoints() {
  breakpoints_.clear();
  map_.clear();
}

void StopPoints::accessed(std::uint32_t address, unsigned size, bool write) {
  if (hit_) return;
  // Only watchpoints that start within the longest one's length below the access can cover it.
  const std::uint32_t from = address > longest_ ? address - longest_ : 0;
  // Length 0 and Write sort first at `from`, so no watchpoint starting there is skipped.
  for (auto it = watches_.lower_bound(Watchpoint{from, 0, WatchKind::Write});
       it != watches_.end() && it->address < address + size; ++it) {
    const Watchpoint &w = *it;
    const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    if (kind && address < w.address + w.length) {
      hit_ = w;
      return;
    }
  }
}

void StopPoints::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  watches_.insert(Watchpoint{address, length, kind});
  longest_ = std::max(longest_, length);
  loads_ += kind != WatchKind::Write;
  stores_ += kind != WatchKind::Read;
}

void StopPoints::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto it = watches_.find(Watchpoint{address, length, kind});
  if (it == watches_.end()) return;
  // Erasing by iterator removes one of several equal watchpoints, so the counts drop by one.
  watches_.erase(it);
  loads_ -= kind != WatchKind::Write;
  stores_ -= kind != WatchKind::Read;
  // A stale, larger longest_ only widens the search.
  if (watches_.empty()) longest_ = 0;
}

void StopPoints::clear_watchpoints() {
  watches_.clear();
  longest_ = 0;
  loads_ = stores_ = 0;
}

}  // namespace varnek
