// SPI controller. It knows nothing of what is on its lines: the board attaches a device and says
// when the pins route the signals to it.
//
// Timing: the serial clock is the port's peripheral clock / (2 x (1 + SPIDIV_DIV)); a byte takes
// eight serial clocks (8 us for SPI0 as the board sets it: 16 MHz, DIV 7).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "clock_control.h"
#include "peripheral.h"
#include "scheduler.h"

namespace varnek {

// What sits on the far end of the lines: selected for a transfer, then clocked byte by byte.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void select() = 0;
  // The byte on MISO while `mosi` shifts in.
  virtual std::uint8_t exchange(std::uint8_t mosi) = 0;
  virtual void deselect() = 0;
};

class SpiController : public Peripheral {
 public:
  SpiController(unsigned port, std::uint32_t base, Scheduler &sched, const ClockControl &clocks,
                std::function<void(const std::string &)> note);

  unsigned width(std::uint32_t offset) const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  void attach(SpiDevice *device, std::function<bool()> routed) {
    device_ = device;
    routed_ = std::move(routed);
  }

  std::size_t rx_level() const { return rx_.size(); }
  std::size_t tx_level() const { return tx_.size(); }
  std::uint16_t spicon() const { return con_; }
  std::uint16_t spidiv() const { return div_; }
  Ticks byte_ticks() const;

 private:
  bool master_running() const { return (con_ & 0x3) == 0x3; }
  void start_byte();
  void finish_byte(std::uint64_t generation);
  void end_transfer();
  std::uint16_t status();

  unsigned port_;
  Scheduler &sched_;
  const ClockControl &clocks_;
  std::function<void(const std::string &)> note_;
  SpiDevice *device_ = nullptr;
  std::function<bool()> routed_;

  std::uint16_t con_, div_, dma_;
  std::uint8_t cnt_;
  std::deque<std::uint8_t> tx_, rx_;
  bool shifting_ = false;
  bool selected_ = false;
  bool device_selected_ = false;
  std::uint8_t shift_out_ = 0;
  bool rxof_ = false, txur_ = false;
  bool stalled_noted_ = false;
  std::uint64_t generation_ = 0;  // cancels a byte in flight when the controller is stopped
};

}  // namespace varnek
