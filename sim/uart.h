// UART in the 16450 register model, with the device's own fractional baud divider.
//
// Baud rate = UART clock / (32 x COMDIV x (DIVM + DIVN / 2048)) with COMFBR_ENABLE set, and
// UART clock / (32 x COMDIV) without. A character takes start bit, data bits, parity and stop
// bits on the line (ten bit times at 8N1). The console at the far end listens at 115200 baud
// and makes out characters only while the rate the firmware programmed is within 2 % of that.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock_control.h"
#include "peripheral.h"
#include "scheduler.h"

namespace varnek {

struct ConsoleByte {
  Ticks time;  // when its stop bit ended
  std::uint8_t value;
  bool garbled;  // sent at a rate the console cannot read
};

// Faults a received character can carry.
struct LineErrors {
  bool parity = false;
  bool framing = false;
  bool brk = false;
};

class Uart : public Peripheral {
 public:
  static constexpr double kConsoleBaud = 115200;
  static constexpr double kTolerance = 0.02;

  Uart(Scheduler &sched, const ClockControl &clocks, std::function<void(const std::string &)> note);

  unsigned width(std::uint32_t offset) const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  void route(std::function<bool()> txd, std::function<bool()> rxd) {
    txd_routed_ = std::move(txd);
    rxd_routed_ = std::move(rxd);
  }
  // A character arriving from the console at a virtual time.
  void receive_at(Ticks when, std::uint8_t value, LineErrors errors = {});
  void set_modem_inputs(std::uint8_t cts_dsr_ri_dcd);

  bool irq() const { return pending_source() != 0x1; }
  std::optional<double> baud() const;
  const std::vector<ConsoleByte> &console() const { return console_; }
  std::string console_text() const;

  std::uint8_t comien() const { return ien_; }
  std::uint8_t comlcr() const { return lcr_; }
  std::uint8_t commcr() const { return mcr_; }
  std::uint16_t comdiv() const { return div_; }
  std::uint16_t comfbr() const { return fbr_; }
  std::uint8_t comlsr() const { return lsr_; }

 private:
  std::uint8_t pending_source() const;
  unsigned frame_bits() const;
  void load_shifter();
  void shift_done(std::uint64_t generation);
  void arrive(std::uint8_t value, LineErrors errors);

  Scheduler &sched_;
  const ClockControl &clocks_;
  std::function<void(const std::string &)> note_;
  std::function<bool()> txd_routed_, rxd_routed_;

  std::uint8_t rbr_, ien_, lcr_, mcr_, lsr_, msr_, con_;
  std::uint16_t fbr_, div_;
  std::optional<std::uint8_t> thr_;
  std::uint8_t tsr_ = 0;
  bool shifting_ = false;
  bool thre_pending_ = false;  // transmit-empty source, ended by the COMIIR read that reports it
  std::uint64_t generation_ = 0;
  std::vector<ConsoleByte> console_;
  bool mismatch_noted_ = false;
};

}  // namespace varnek
