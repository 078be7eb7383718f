// The Quelsor vibration sensor, as an SPI slave.
//
// Frames are two bytes under one chip-select assertion. A write frame (bit 7 of the first byte
// set) stores one register byte; a read request is answered during the next frame, whatever that
// frame carries, with the addressed 16-bit register, high byte first. Registers sit at even
// addresses; the even byte address holds the low byte, the odd one the high byte.
//
// Writing 0x08 to 0x3F (the command register's high byte) starts a capture: the busy line goes
// high and falls after the capture time; a start during a capture begins it again. The spectrum
// index (register 0x10) selects the entry that the next read request of an axis buffer (0x14 X,
// 0x16 Y, 0x18 Z) returns, and each such request advances it. Buffers read zero until a capture
// has completed. With a recording, each capture measures it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/sensor/measure.h"
#include "chip/spi.h"
#include "machine/scheduler.h"
#include "wiring/wires.h"

namespace varnek {

struct SensorFrame {
  Ticks start;
  std::vector<std::uint8_t> mosi;
  std::vector<std::uint8_t> miso;
};

class QuelsorSensor : public SpiDevice {
 public:
  struct Config {
    std::uint16_t product_id = 0x0A51;
    std::array<Spectrum, 3> spectra{};
    Ticks capture_ticks = measure::kCaptureTicks;  // what the sensor's method takes: 405 ms
    Ticks power_up_ticks = 16'000'000 / 10;        // 100 ms before it answers reliably
    Ticks min_frame_gap = 16 * 20;                 // 20 us between frames
    bool busy_stuck = false;                       // a fault: the busy line never falls after a start
    // With a recording the sensor measures it at each capture (see measure.h) instead of
    // holding `spectra` as given.
    std::shared_ptr<const Recording> recording;
  };

  QuelsorSensor(Scheduler &sched, Config config, std::function<void(const std::string &)> note);

  void select() override;
  std::uint8_t transmit() override;
  void receive(std::uint8_t mosi) override;
  void deselect() override;

  Line &busy() { return busy_; }
  const std::vector<SensorFrame> &frames() const { return frames_; }
  void clear_frames() { frames_.clear(); }
  std::size_t gap_violations() const { return gap_violations_; }
  std::size_t early_frames() const { return early_frames_; }
  Config &config() { return config_; }
  // A fault: from now the busy line never falls after a capture starts, nor in the one under way
  // (or, set back, it falls again after the next start).
  void stick_busy(bool stuck) {
    config_.busy_stuck = stuck;
    if (stuck) capture_.cancel();
  }
  // What the sensor saw at its pins as the board wires them: the frames it was asked for, whether
  // its MISO ever moved while it was selected, and its busy line.
  struct PinReport {
    std::size_t frames = 0;      // chip-select assertions
    std::size_t miso_edges = 0;  // MISO changes while selected
    bool miso_level = true;
    std::optional<Ticks> busy_rose;  // the capture under way started then; nothing once it fell
  };
  void watch_pins(Line &cs, Line &miso, Line &busy);
  const PinReport &pins() const { return pins_; }
  // The spectra of the last capture that finished, as it sends them; nothing before one has.
  const std::array<Spectrum, 3> *finished() const { return captured_ ? &config_.spectra : nullptr; }
  // When the busy line of the capture under way falls; nothing when none is, or it never will.
  std::optional<Ticks> busy_falls_at() const {
    return capture_.armed() ? std::optional<Ticks>(capture_.when()) : std::nullopt;
  }
  // Its registers, its capture and the frames it has seen, for a person to read; no side effects.
  std::string describe(Ticks now) const;
  // Saves or restores its registers, its capture (a recording's spectra included) and what it has
  // seen at its pins. Of the frames, their number and the one under way.
  void state(StateIo &io);
  // Power comes on (again): registers clear, no capture, nothing seen at its pins.
  void power_on();

 private:
  std::uint16_t reg(std::uint8_t address) const {
    return static_cast<std::uint16_t>(bytes_[address & 0x7E] | (bytes_[(address & 0x7E) + 1] << 8));
  }
  std::uint16_t answer(std::uint8_t address);
  void write_byte(std::uint8_t address, std::uint8_t value);

  Scheduler &sched_;
  Config config_;
  std::function<void(const std::string &)> note_;
  Line busy_;
  Timer capture_;
  Ticks powered_at_ = 0;
  Ticks capture_started_ = 0;
  std::array<std::uint8_t, 0x80> bytes_{};
  std::uint16_t reply_ = 0;  // answer to the last read request, sent during the next frame
  std::uint8_t out_ = 0;     // the byte being shifted out
  bool captured_ = false;
  std::vector<SensorFrame> frames_;  // the record of frames, for tests; a restore keeps the last
  std::size_t frames_seen_ = 0;
  static constexpr std::size_t kLongestFrame = 1 << 16;
  Ticks last_frame_end_ = 0;
  bool any_frame_ = false;
  std::size_t gap_violations_ = 0;
  std::size_t early_frames_ = 0;
  PinReport pins_;
};

}  // namespace varnek
