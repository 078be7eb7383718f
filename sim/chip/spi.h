// SPI controller. It knows nothing of what is on its lines: it drives chip select, the serial
// clock and MOSI, samples its MISO input, and the board wires those through the pin multiplexer.
//
// Timing: the serial clock is the port's peripheral clock / (2 x (1 + SPIDIV_DIV)); a byte takes
// eight serial clocks (8 us for SPI0 as the board sets it: 16 MHz, DIV 7). Within a byte the 16
// clock edges sit half a clock apart, the first a quarter clock after the byte starts; data
// changes one tick after its shifting edge. A divider change takes effect from the next byte.
// While the peripheral clock is gated or stopped a byte stops where it is and resumes after.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "chip/clock_control.h"
#include "machine/scheduler.h"
#include "wiring/peripheral.h"
#include "wiring/wires.h"

namespace varnek {

// What sits on the far end of the lines, byte by byte: selected, then for each byte asked what it
// shifts out and told what it shifted in, then deselected.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void select() = 0;
  virtual std::uint8_t transmit() = 0;
  virtual void receive(std::uint8_t mosi) = 0;
  virtual void deselect() = 0;
};

// Puts an SpiDevice on wires: it listens to chip select, clock and MOSI, and drives MISO. It
// samples on rising clock edges and shifts on falling ones, most significant bit first, with the
// first bit out as soon as it is selected: SPI modes 0 and 3.
class SpiSlavePort {
 public:
  SpiSlavePort(SpiDevice &device, Scheduler &sched, Line &cs, Line &sclk, Line &mosi, std::string miso_name);
  Line &miso() { return miso_; }
  // A detached device hears nothing on the wires.
  void set_attached(bool on) { attached_ = on; }
  void state(StateIo &io) {
    io.section("sensor_port", 1, [this](StateIo &io) {
      io("miso", miso_);
      out_.state(io, "out");
      io("selected", selected_);
      io("out_byte", out_byte_);
      io("in_byte", in_byte_);
      io("bits_in", bits_in_, 8u);
      io("bits_out", bits_out_, 8u);
    });
  }

 private:
  void present();

  SpiDevice &device_;
  Line &mosi_;
  Line miso_;
  Timer out_;  // MISO changes one tick after the shifting edge
  bool selected_ = false, attached_ = true;
  std::uint8_t out_byte_ = 0, in_byte_ = 0;
  unsigned bits_in_ = 0, bits_out_ = 0;
};

class SpiController : public Peripheral {
 public:
  SpiController(std::string name, Scheduler &sched, Clock &clock, std::function<void(const std::string &)> note);

  Line &cs() { return cs_; }
  Line &sclk() { return sclk_; }
  Line &mosi() { return mosi_; }
  void connect_miso(Line &miso) { miso_ = &miso; }

  std::size_t rx_level() const { return rx_.size(); }
  std::size_t tx_level() const { return tx_.size(); }
  std::uint16_t spicon() const { return static_cast<std::uint16_t>(con_.value()); }
  std::uint16_t spidiv() const { return static_cast<std::uint16_t>(div_.value()); }
  Ticks byte_ticks() const { return 16 * half_ticks(); }

 private:
  bool master_running() const;
  Ticks half_ticks() const;
  void start_byte();
  void edge();
  void data();
  void finish_byte();
  void end_transfer();
  void abort();
  void clock_changed();
  std::uint32_t status() const;
  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("cs", cs_);
    io("sclk", sclk_);
    io("mosi", mosi_);
    timer_.state(io, "timer");
    io("tx", tx_, kFifo);
    io("rx", rx_, kFifo);
    io("cnt", cnt_);
    io("rxof", rxof_);
    io("txur", txur_);
    io("selected", selected_);
    io("shifting", shifting_);
    io("start_waiting", start_waiting_);
    io("paused", paused_);
    io.time("paused_remaining", paused_remaining_);
    io("out", out_);
    io("in", in_);
    io("edges", edges_, 16u);
    io("bits_out", bits_out_, 8u);
    io.time("half", half_);
    io("next", next_, Next::Start);
  }
  static constexpr std::size_t kFifo = 4;

  Clock &clock_;
  std::function<void(const std::string &)> note_;
  Register &con_, &div_;
  Line cs_, sclk_, mosi_;
  Line *miso_ = nullptr;
  Timer timer_;

  std::deque<std::uint8_t> tx_, rx_;
  std::uint8_t cnt_ = 0;
  bool rxof_ = false, txur_ = false;
  bool selected_ = false, shifting_ = false, start_waiting_ = false;
  bool paused_ = false;
  Ticks paused_remaining_ = 0;
  // The byte on the lines.
  std::uint8_t out_ = 0, in_ = 0;
  unsigned edges_ = 0, bits_out_ = 0;
  Ticks half_ = 0;
  enum class Next { Edge, Data, Finish, Start } next_ = Next::Edge;
};

}  // namespace varnek
