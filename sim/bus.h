// The peripheral bus: decodes addresses to register models, serves the bit-band alias region,
// logs every access and reports every one that no model claims.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "peripheral.h"
#include "scheduler.h"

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

class Bus {
 public:
  Bus(const Scheduler &clock, std::function<void(const std::string &)> note)
      : clock_(clock), note_(std::move(note)) {}

  void attach(Peripheral &p) { blocks_[p.base()] = &p; }

  std::uint32_t read(std::uint32_t address, unsigned width);
  void write(std::uint32_t address, unsigned width, std::uint32_t value);

  // Reads of `address` return these values, one per read, before the model answers again.
  void script(std::uint32_t address, std::vector<std::uint32_t> values);
  void clear_scripts() { scripts_.clear(); }

  const std::vector<Access> &log() const { return log_; }
  std::size_t unclaimed() const { return unclaimed_; }

  static constexpr std::uint32_t kPeriphBase = 0x40000000;
  static constexpr std::uint32_t kPeriphSize = 0x10000;
  static constexpr std::uint32_t kBitBandBase = 0x42000000;
  static constexpr std::uint32_t kBitBandSize = kPeriphSize * 32;

 private:
  Peripheral *decode(std::uint32_t address) const;
  // Register-level access without logging; false when nothing claims the address.
  bool raw_read(std::uint32_t address, unsigned width, std::uint32_t &value);
  bool raw_write(std::uint32_t address, unsigned width, std::uint32_t value);
  void record(std::uint32_t address, unsigned width, bool write, std::uint32_t value, bool claimed,
              bool scripted);

  const Scheduler &clock_;
  std::function<void(const std::string &)> note_;
  std::set<std::uint32_t> reported_;
  std::map<std::uint32_t, Peripheral *> blocks_;
  std::map<std::uint32_t, std::deque<std::uint32_t>> scripts_;
  std::vector<Access> log_;
  std::size_t unclaimed_ = 0;
};

}  // namespace varnek
