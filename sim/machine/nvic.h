// The interrupt controller at NVIC_BASE: set/clear enable and pending, active bits, priorities.
// Device interrupt lines are level-sensitive inputs: a line that is high makes its interrupt
// pending; entry clears pending; a line still high at exit pends it again. The controller tells
// the core through `ready()` whether an interrupt waits to be taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "wiring/peripheral.h"

namespace varnek {

class Nvic : public Peripheral {
 public:
  static constexpr unsigned kLines = 40;

  Nvic();

  void set_line(unsigned irq, bool level);
  // The enabled, pending interrupt to take next (lowest priority value, then lowest number).
  std::optional<unsigned> next() const;
  bool ready() const { return ready_; }
  void enter(unsigned irq);
  void exit(unsigned irq);

  // Set and clear pending as ISPR and ICPR do.
  void pend(unsigned irq) {
    pending_ |= std::uint64_t{1} << irq;
    update();
  }
  void unpend(unsigned irq) {
    pending_ &= ~(std::uint64_t{1} << irq);
    update();
  }

  bool enabled(unsigned irq) const { return (enable_ >> irq) & 1; }
  bool pending(unsigned irq) const { return (pending_ >> irq) & 1; }
  bool active(unsigned irq) const { return (active_ >> irq) & 1; }
  std::uint8_t priority(unsigned irq) const { return priority_[irq]; }
  std::uint64_t enabled_mask() const { return enable_; }
  std::uint64_t pending_mask() const { return pending_; }
  std::uint64_t active_mask() const { return active_; }

 private:
  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    constexpr std::uint64_t kAll = kLines >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kLines) - 1;
    io("enable", enable_, kAll);
    io("pending", pending_, kAll);
    io("active", active_, kAll);
    io("line", line_, kAll);
    io("priority", priority_);
    if (io.loading()) update();
  }
  void update() { ready_ = (pending_ & enable_ & ~active_) != 0; }

  std::uint64_t enable_ = 0, pending_ = 0, active_ = 0, line_ = 0;
  std::array<std::uint8_t, kLines> priority_{};
  bool ready_ = false;
};

}  // namespace varnek
