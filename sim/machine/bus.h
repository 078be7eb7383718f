// The peripheral bus: decodes addresses to register blocks at the bases the board assigns, serves
// the bit-band alias region, hands every access to an access log when one is attached, and
// reports every address that no register answers, once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine/scheduler.h"
#include "wiring/peripheral.h"

namespace varnek {

struct Access {
  Ticks time;
  std::uint32_t address;
  unsigned width;  // bytes: 1, 2 or 4
  bool write;
  std::uint32_t value;
  bool claimed;   // false: no register answers at this address
  bool scripted;  // the value came from a test script, not from the model
};

// Where accesses go when somebody asked for them.
class AccessLog {
 public:
  virtual ~AccessLog() = default;
  virtual void record(const Access &a) = 0;
};

class Bus {
 public:
  Bus(const Scheduler &clock, std::function<void(const std::string &)> note) : clock_(clock), note_(std::move(note)) {}

  void attach(std::uint32_t base, Peripheral &p) { blocks_[base] = &p; }
  // The register blocks by base address, as the board wired them.
  const std::map<std::uint32_t, Peripheral *> &blocks() const { return blocks_; }

  std::uint32_t read(std::uint32_t address, unsigned width);
  void write(std::uint32_t address, unsigned width, std::uint32_t value);
  // The value a read would return, with no side effect and nothing logged.
  std::uint32_t peek(std::uint32_t address, unsigned width) const { return view(address, width, Reading::Peek); }
  // What a debugger shows: a peek, but a write-only register gives the last value written to it.
  std::uint32_t look(std::uint32_t address, unsigned width) const { return view(address, width, Reading::Look); }
  // A read here now has no side effect (nothing logged either) and returns the same value until
  // the next scheduled event.
  bool quiet(std::uint32_t address, unsigned width) const;
  bool logging() const { return log_ != nullptr; }

  // Reads of `address` return these values, one per read, before the model answers again.
  void script(std::uint32_t address, std::vector<std::uint32_t> values);
  void clear_scripts() { scripts_.clear(); }

  // Every access from now on also goes to `log` (nullptr: none).
  void set_log(AccessLog *log) { log_ = log; }
  std::size_t unclaimed() const { return unclaimed_; }

 private:
  struct Block {
    Peripheral *p;
    std::uint32_t offset;
  };
  bool decode(std::uint32_t address, Block &b) const;
  template <class F>
  bool each_register(std::uint32_t address, unsigned width, F f) const;
  // Register-level access; false when no register covers any byte of it.
  enum class Reading { Read, Peek, Look };
  std::uint32_t view(std::uint32_t address, unsigned width, Reading how) const;
  bool access_read(std::uint32_t address, unsigned width, std::uint32_t &value, Reading how) const;
  bool access_write(std::uint32_t address, unsigned width, std::uint32_t value);
  void record(std::uint32_t address, unsigned width, bool write, std::uint32_t value, bool claimed, bool scripted);

  const Scheduler &clock_;
  std::function<void(const std::string &)> note_;
  std::set<std::uint32_t> reported_;
  std::map<std::uint32_t, Peripheral *> blocks_;
  std::map<std::uint32_t, std::deque<std::uint32_t>> scripts_;
  AccessLog *log_ = nullptr;
  std::size_t unclaimed_ = 0;
};

}  // namespace varnek
