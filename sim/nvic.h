// The interrupt controller in the system control space (0xE000E000): set/clear enable and
// pending, active bits, priorities. Device interrupt lines are level-sensitive: a line that is
// high makes its interrupt pending; entry clears pending; a line still high at exit pends again.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "peripheral.h"

namespace varnek {

class Nvic : public Peripheral {
 public:
  static constexpr unsigned kLines = 40;

  Nvic() : Peripheral("SCS", 0xE000E000, 0x1000) { reset(); }

  unsigned width(std::uint32_t offset) const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  void set_line(unsigned irq, bool level);
  // The enabled, pending interrupt to take next (lowest priority value, then lowest number).
  std::optional<unsigned> next() const;
  void enter(unsigned irq);
  void exit(unsigned irq);

  bool enabled(unsigned irq) const { return (enable_ >> irq) & 1; }
  bool pending(unsigned irq) const { return (pending_ >> irq) & 1; }
  std::uint64_t enabled_mask() const { return enable_; }

 private:
  std::uint64_t enable_ = 0, pending_ = 0, active_ = 0, line_ = 0;
  std::array<std::uint8_t, kLines> priority_{};
};

}  // namespace varnek
