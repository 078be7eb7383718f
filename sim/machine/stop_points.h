// A debugger's breakpoints and watchpoints, as the run loop looks at them: a breakpoint is an
// address the core stops before; a watchpoint stops it after an access of its kind to
// [address, address + length). The look before every instruction and at every access is cheap.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace varnek {

enum class WatchKind { Write, Read, Access };

class StopPoints {
 public:
  struct Watchpoint {
    std::uint32_t address, length;
    WatchKind kind;
    bool operator<(const Watchpoint &o) const {
      return address != o.address ? address < o.address : length != o.length ? length < o.length : kind < o.kind;
    }
  };

  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void clear_breakpoints();
  bool has_breakpoint(std::uint32_t address) const { return breakpoints_.count(address & ~1u) != 0; }
  bool any_breakpoint() const { return !breakpoints_.empty(); }
  // By halfword, for the look before every instruction.
  bool breakpoint_at(std::uint32_t address) const {
    const std::uint32_t i = address / 2;
    return i / 64 < map_.size() && (map_[i / 64] >> (i % 64) & 1);
  }

  void add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void clear_watchpoints();
  std::size_t watchpoints() const { return watches_.size(); }
  // Whether some watchpoint sees loads, some sees stores: the core's memory hooks follow these.
  bool watch_loads() const { return loads_ > 0; }
  bool watch_stores() const { return stores_ > 0; }
  // An access: the first watchpoint it hits is kept until taken.
  void accessed(std::uint32_t address, unsigned size, bool write);
  const std::optional<Watchpoint> &hit() const { return hit_; }
  std::optional<Watchpoint> take_hit() {
    auto h = hit_;
    hit_.reset();
    return h;
  }
  void forget_hit() { hit_.reset(); }

 private:
  std::set<std::uint32_t> breakpoints_;
  std::vector<std::uint64_t> map_;     // a bit per halfword up to the highest breakpoint
  std::multiset<Watchpoint> watches_;  // by address, for the look at each access
  std::uint32_t longest_ = 0;
  unsigned loads_ = 0, stores_ = 0;  // watchpoints that see loads, stores
  std::optional<Watchpoint> hit_;
};

}  // namespace varnek
