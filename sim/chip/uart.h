// UART in the 16450 register model, with the device's own fractional baud divider. It knows
// nothing of what is on its lines: TXD and RXD reach the console through the pin multiplexer.
//
// Baud rate = UART clock / (32 x COMDIV x (DIVM + DIVN / 2048)) with COMFBR_ENABLE set, and
// UART clock / (32 x COMDIV) without. A character leaves on TXD as start bit, data bits (least
// significant first), parity and stop bits, at the rate set when it started; at its end it is
// named on TXD with the rate the divisors give then. While the UART
// clock is gated or stopped a character stops where it is and resumes after, and one waiting in
// the holding register leaves once the clock is back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "machine/scheduler.h"
#include "wiring/peripheral.h"
#include "wiring/wires.h"

namespace varnek {

class Uart : public Peripheral {
 public:
  Uart(Scheduler &sched, Clock &clock, std::function<void(const std::string &)> note);

  Line &irq() { return irq_; }
  // TXD, towards the pin; each finished character is named on it.
  Line &txd() { return txd_; }
  // RXD, from the pin: the characters arriving on it.
  void connect_rxd(Line &rxd);
  // CTS, DSR, RI, DCD in bits 0 to 3.
  void set_modem_inputs(std::uint8_t cts_dsr_ri_dcd);

  std::optional<double> baud() const;
  unsigned frame_bits() const;
  bool receiving() const;

  std::uint8_t comien() const { return static_cast<std::uint8_t>(ien_.value()); }
  std::uint8_t comlcr() const { return static_cast<std::uint8_t>(lcr_.value()); }
  std::uint8_t commcr() const { return static_cast<std::uint8_t>(mcr_.value()); }
  std::uint16_t comdiv() const { return static_cast<std::uint16_t>(div_.value()); }
  std::uint16_t comfbr() const { return static_cast<std::uint16_t>(fbr_.value()); }
  std::uint8_t comlsr() const { return lsr_; }

 private:
  void from_rxd(const SerialChar &c);
  std::uint8_t pending_source() const;
  void update_irq() { irq_.set(pending_source() != 0x1); }
  void try_load();
  void next_bit();
  void clock_changed();
  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("irq", irq_);
    io("txd", txd_);
    bit_timer_.state(io, "bit_timer");
    io("rbr", rbr_);
    io("lsr", lsr_);
    io("msr", msr_);
    io("thr", thr_);
    io("thre_pending", thre_pending_);
    io("stall_noted", stall_noted_);
    io("shifting", shifting_);
    io("paused", paused_);
    io("frame", frame_);
    io("bits", bits_, kMostFrameBits);
    io("sent", sent_, bits_);
    io.time("start", start_);
    io.time("paused_at", paused_at_);
    io("bit_ticks", bit_ticks_, 0.0, 1e15);
    io("tsr", tsr_);
    if (io.loading() && paused_at_ > sched_.now()) io.refuse("paused_at", "lies after the saved time");
  }
  static constexpr unsigned kMostFrameBits = 12;  // start, 8 data, parity, 2 stop

  Scheduler &sched_;
  Clock &clock_;
  std::function<void(const std::string &)> note_;
  Register &ien_, &lcr_, &mcr_, &fbr_, &div_, &con_;
  Line irq_, txd_;
  Timer bit_timer_;

  std::uint8_t rbr_ = 0, lsr_ = 0, msr_ = 0;
  std::optional<std::uint8_t> thr_;
  bool thre_pending_ = false;  // transmit-empty source, ended by the COMIIR read that reports it
  bool stall_noted_ = false;
  // The character on the line.
  bool shifting_ = false, paused_ = false;
  std::uint16_t frame_ = 0;  // bit k goes out k-th, start bit first
  unsigned bits_ = 0, sent_ = 0;
  Ticks start_ = 0, paused_at_ = 0;
  double bit_ticks_ = 0;
  std::uint8_t tsr_ = 0;
};

}  // namespace varnek
