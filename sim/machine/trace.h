// The core's debug and trace blocks as firmware sees them: the debug control block (DEMCR's
// TRCENA powers the other two), the DWT's cycle counter and the ITM's stimulus ports. Of the DWT
// only CTRL and CYCCNT count; its comparators and profiling counters read 0. The ITM has no lock
// (LSR reads 0); a byte written to an enabled port goes out at once, so a port always reads ready.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wiring/peripheral.h"

namespace varnek {

class DebugControl : public Peripheral {
 public:
  DebugControl();
  bool trace_enabled() const;
  // Told after each write to DEMCR.
  void on_demcr(std::function<void()> f) { demcr_written_ = std::move(f); }

 private:
  Register &demcr_;
  std::function<void()> demcr_written_;
};

class CycleCounter : public Peripheral {
 public:
  // `cycles` tells the core cycles run so far, the machine's count.
  CycleCounter(DebugControl &dcb, std::function<std::uint64_t()> cycles);
  std::uint32_t count() const;

 private:
  bool counting() const;
  // Counts on from `value` now.
  void restart(std::uint32_t value);
  void reset_state() override { restart(0); }
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("base_value", base_value_);
    io("base_cycles", base_cycles_);
    io("counting", counting_);
  }

  const DebugControl &dcb_;
  std::function<std::uint64_t()> cycles_;
  Register &ctrl_;
  std::uint32_t base_value_ = 0;
  std::uint64_t base_cycles_ = 0;
  bool counting_ = false;  // as CTRL and DEMCR were when base_cycles_ was taken
};

class TraceMacrocell : public Peripheral {
 public:
  static constexpr unsigned kPorts = 32;
  explicit TraceMacrocell(const DebugControl &dcb);
  // Every byte written to stimulus port 0 since power-on.
  const std::string &text() const { return text_; }

 private:
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override { io.text("text", text_); }

  const DebugControl &dcb_;
  Register &ter_, &tcr_;
  std::string text_;
};

}  // namespace varnek
