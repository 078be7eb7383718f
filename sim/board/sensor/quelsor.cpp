/*
 * Plays the slave's side of an SPI exchange in virtual time. select() opens a frame record,
 * transmit() and receive() fill it byte by byte, and deselect() acts on the finished frame: a
 * write goes to write_byte(), a read request to answer(). The answer waits in reply_ for a later
 * frame to send it. A capture is tracked by busy_, captured_ and a timer, and captured_ decides
 * whether the axis buffers show the spectra or zero.
 */
#include "board/sensor/quelsor.h"

#include <cstdio>

#include "firmware/sensor/QuelsorRegisters.h"

namespace varnek {

namespace {
using namespace quelsor;
constexpr std::uint8_t kIndex = kIndexLow;  // the 16-bit index register
}  // namespace

QuelsorSensor::QuelsorSensor(Scheduler &sched, Config config, std::function<void(const std::string &)> note)
    : sched_(sched),
      config_(std::move(config)),
      note_(std::move(note)),
      busy_("sensor.busy", sched),
      capture_(sched, [this] {
        // The capture time has run out: the line falls and the spectra become readable together.
        // Outside a restore, nothing else sets captured_.
        busy_.set(false);
        captured_ = true;
      }) {}

void QuelsorSensor::select() {
  const Ticks now = sched_.now();
  // An early frame is still served. The first one is noted, the rest are just counted: with the
  // default 1,600,000 ticks, a frame 1,000,000 ticks after power-on is early.
  if (now - powered_at_ < config_.power_up_ticks) {
    if (early_frames_++ == 0) note_("sensor: frame before the sensor finished powering up");
  }
  // any_frame_ exempts the first frame, for which last_frame_end_ is still its initial 0.
  if (any_frame_ && now - last_frame_end_ < config_.min_frame_gap) {
    if (gap_violations_++ == 0) note_("sensor: frames closer together than the sensor allows");
  }
  frames_.push_back(SensorFrame{now, {}, {}});
  ++frames_seen_;
}

std::uint8_t QuelsorSensor::transmit() {
  if (frames_.empty()) frames_.push_back(SensorFrame{sched_.now(), {}, {}});
  // The bytes received so far give the position in the frame, so transmit() must run before
  // receive() for each byte. A reply of 0x0A51 goes out as 0x0A, then 0x51, then zeros.
  const std::size_t i = frames_.back().mosi.size();
  out_ = i == 0 ? static_cast<std::uint8_t>(reply_ >> 8) : i == 1 ? static_cast<std::uint8_t>(reply_ & 0xFF) : 0;
  return out_;
}

void QuelsorSensor::receive(std::uint8_t mosi) {
  if (frames_.empty()) frames_.push_back(SensorFrame{sched_.now(), {}, {}});
  SensorFrame &f = frames_.back();
  f.mosi.push_back(mosi);
  f.miso.push_back(out_);
}

void QuelsorSensor::deselect() {
  // Noted before the length check, so an ignored frame counts for the next gap too.
  any_frame_ = true;
  last_frame_end_ = sched_.now();
  if (frames_.empty()) return;
  const SensorFrame &f = frames_.back();
  // A frame of another length stores nothing and leaves reply_ alone, so the next frame sends the
  // older answer again.
  if (f.mosi.size() != 2) {
    note_("sensor: frame of " + std::to_string(f.mosi.size()) + " bytes ignored");
    return;
  }
  const std::uint8_t first = f.mosi[0];
  if (first & kWriteFlag) {
    // Clearing bit 7 keeps the address within the 128 bytes of bytes_: a first byte of 0xBF writes
    // address 0x3F.
    write_byte(first & 0x7F, f.mosi[1]);
  } else {
    reply_ = answer(first);
  }
}

std::uint16_t QuelsorSensor::answer(std::uint8_t address) {
  // Dropping bit 0 makes the even and the odd address of a register name the same 16 bits.
  switch (address & 0x7E) {
    case kProductId:
      return config_.product_id;
    case kXAxis:
    case kYAxis:
    case kZAxis: {
      const unsigned axis = ((address & 0x7E) - kXAxis) / 2;
      const std::uint16_t index = reg(kIndex);
      // The index itself runs over 16 bits, but the entry wraps at 256: index 0x0100 reads entry 0
      // again. It advances even while captured_ is false and the value is zero.
      const std::uint16_t value = captured_ ? config_.spectra[axis][index % 256] : 0;
      const auto next = static_cast<std::uint16_t>(index + 1);
      bytes_[kIndex] = static_cast<std::uint8_t>(next);
      bytes_[kIndex + 1] = static_cast<std::uint8_t>(next >> 8);
      return value;
    }
    default:
      return reg(address);
  }
}

void QuelsorSensor::write_byte(std::uint8_t address, std::uint8_t value) {
  bytes_[address] = value;
  if (address == kCommandHigh && value == kStartCapture) {
    busy_.set(true);
    captured_ = false;
    capture_started_ = sched_.now();
    // Measured at the start of the capture, but captured_ is already false, so the new spectra
    // stay hidden until the timer fires.
    if (config_.recording) {
      Measurement m = Measure(*config_.recording);
      config_.spectra = m.spectra;
      for (const std::string &n : m.notes) note_(n);
    }
    // Without the timer, busy_ stays high and captured_ stays false.
    if (!config_.busy_stuck) capture_.after(config_.capture_ticks);  // a restart runs the whole time again
  }
}

void QuelsorSensor::watch_pins(Line &cs, Line &miso, Line &busy) {
  cs.watch([this](Ticks, bool level) { pins_.frames += !level; });
  miso.watch([this, &cs](Ticks, bool level) {
    pins_.miso_level = level;
    pins_.miso_edges += !cs.level();
  });
  // The watcher hears changes, so the level before the first one is read here.
  pins_.miso_level = miso.level();
  busy.watch([this](Ticks t, bool level) {
    if (level) {
      pins_.busy_rose = t;
    } else {
      pins_.busy_rose.reset();
    }
  });
}

void QuelsorSensor::power_on() {
  powered_at_ = sched_.now();
  capture_.cancel();
  busy_.set(false);
  capture_started_ = 0;
  bytes_ = {};
  reply_ = 0;
  out_ = 0;
  captured_ = false;
  frames_.clear();
  frames_seen_ = 0;
  last_frame_end_ = 0;
  any_frame_ = false;
  gap_violations_ = early_frames_ = 0;
  // The level belongs to the wire, which power-on of the sensor does not move, so it outlives the
  // cleared report.
  const bool miso = pins_.miso_level;
  pins_ = PinReport{};
  pins_.miso_level = miso;
}

void QuelsorSensor::state(StateIo &io) {
  io.section("sensor", 1, [this](StateIo &io) {
    io.time("powered_at", powered_at_);
    io("busy", busy_);
    capture_.state(io, "capture");
    io.time("capture_started", capture_started_);
    io("registers", bytes_);
    io("reply", reply_);
    io("out", out_);
    io("captured", captured_);
    for (Spectrum &axis : config_.spectra) io("spectrum", axis);
    // Of the frames, their number and the one under way.
    io("frames_seen", frames_seen_);
    bool any = !frames_.empty();
    io("has_frame", any);
    // Saving copies the last frame; loading starts from an empty one that the group below fills.
    SensorFrame last = !io.loading() && any ? frames_.back() : SensorFrame{};
    io.group("frame", [&] {
      io.time("start", last.start);
      io("mosi", last.mosi, kLongestFrame);
      io("miso", last.miso, kLongestFrame);
    });
    io.time("last_frame_end", last_frame_end_);
    io("any_frame", any_frame_);
    io("gap_violations", gap_violations_);
    io("early_frames", early_frames_);
    io("pin_frames", pins_.frames);
    io("miso_edges", pins_.miso_edges);
    io("miso_level", pins_.miso_level);
    io.time("busy_rose", pins_.busy_rose);
    if (!io.loading()) return;
    // The scheduler must already stand at the saved time here, or this comparison means nothing.
    if (powered_at_ > sched_.now()) io.refuse("powered_at", "lies after the saved time");
    frames_.clear();
    if (any) frames_.push_back(std::move(last));
  });
}

std::string QuelsorSensor::describe(Ticks now) const {
  char b[160];
  std::string out;
  std::snprintf(b, sizeof b,
                "product id   0x%04X (register 0x%02X)\nindex        0x%04X (register 0x%02X)\n"
                "command      0x%04X (register 0x%02X)\n",
                config_.product_id, kProductId, reg(kIndex), kIndex, reg(kCommandHigh - 1), kCommandHigh - 1);
  out += b;
  const auto ms = [](Ticks t) { return TicksToMicroseconds(t) / 1000; };
  // A busy line with no armed timer is how a stuck one shows.
  if (busy_.level()) {
    if (capture_.armed())
      std::snprintf(b, sizeof b, "capture      busy since %.3f ms, the busy line falls at %.3f ms\n",
                    ms(capture_started_), ms(capture_.when()));
    else
      std::snprintf(b, sizeof b, "capture      busy since %.3f ms, the busy line never falls (stuck)\n",
                    ms(capture_started_));
  } else if (captured_) {
    std::snprintf(b, sizeof b, "capture      done: started %.3f ms, spectra ready\n", ms(capture_started_));
  } else {
    std::snprintf(b, sizeof b, "capture      none yet: the buffers read zero\n");
  }
  out += b;
  std::snprintf(b, sizeof b, "frames       %zu seen, %zu too close together, %zu before power-up (at %.3f ms now)\n",
                frames_seen_, gap_violations_, early_frames_, ms(now));
  return out + b;
}

}  // namespace varnek
