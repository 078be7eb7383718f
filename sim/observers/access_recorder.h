// An observer of the bus: it keeps the register accesses a test or the run command asked to see,
// in order, with their virtual times.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/bus.h"
#include "wiring/past.h"

namespace varnek {

// Keeps the accesses inside [lo, hi) in order.
class AccessRecorder final : public AccessLog, public PastListener {
 public:
  explicit AccessRecorder(std::uint32_t lo = 0, std::uint32_t hi = 0xFFFFFFFFu) : lo_(lo), hi_(hi) {}
  void record(const Access &a) override {
    if (a.address >= lo_ && a.address < hi_) entries_.push_back(a);
  }
  const std::vector<Access> &entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // Forgets the accesses after `t`: a run gone back to `t` makes them again.
  void forget_after(Ticks t) {
    while (!entries_.empty() && entries_.back().time > t) entries_.pop_back();
  }
  // A board restored to an earlier moment makes those accesses again.
  void restored(Ticks at, Ticks) override { forget_after(at); }

 private:
  std::uint32_t lo_, hi_;
  std::vector<Access> entries_;
};

}  // namespace varnek
