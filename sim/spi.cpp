/*
 * Models an SPI master at the level of whole bytes, with a four-byte FIFO each way. A write to the
 * transmit register or a read of the receive register starts a byte, depending on the transfer
 * mode; the scheduler then calls finish_byte one byte time later, which swaps the byte with the
 * device and may start the next. A generation number ties each scheduled finish to the run that
 * started it, so stopping the controller makes a late one harmless.
 */
#include "spi.h"

#include <cmath>

namespace varnek {

namespace {
constexpr std::size_t kFifo = 4;
constexpr std::uint16_t kTflush = 0x2000, kRflush = 0x1000, kCon = 0x0800, kRxof = 0x0100,
                        kZen = 0x0080, kTxwr = 0x0040;
}  // namespace

SpiController::SpiController(unsigned port, std::uint32_t base, Scheduler &sched,
                             const ClockControl &clocks, std::function<void(const std::string &)> note)
    : Peripheral("SPI" + std::to_string(port), base, 0x1A),
      port_(port), sched_(sched), clocks_(clocks), note_(std::move(note)) {
  reset();
}

unsigned SpiController::width(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: case 0x0C: case 0x10: case 0x14: case 0x18: return 2;
    case 0x04: case 0x08: return 1;
    default: return 0;
  }
}

void SpiController::reset() {
  con_ = div_ = dma_ = 0;
  cnt_ = 0;
  tx_.clear();
  rx_.clear();
  shifting_ = selected_ = device_selected_ = false;
  rxof_ = txur_ = false;
  stalled_noted_ = false;
  // A finish_byte still on the scheduler now carries an old number and returns at once.
  ++generation_;
}

Ticks SpiController::byte_ticks() const {
  const double pclk = clocks_.spi_hz(port_);
  const double sclk = pclk / (2.0 * (1 + (div_ & 0x3F)));
  // With a 16 MHz port clock and DIV 7 the serial clock is 1 MHz, so a byte takes 8 x 16,000,000 /
  // 1,000,000 = 128 ticks.
  return static_cast<Ticks>(std::llround(8.0 * kTicksPerSecond / sclk));
}

std::uint16_t SpiController::status() {
  // The FIFO levels sit in the word itself: two bytes received and one waiting to go give 0x0200 |
  // 0x0002, and the waiting receive data adds 0x0840, so 0x0A42.
  std::uint16_t s = static_cast<std::uint16_t>((rx_.size() << 8) | (tx_.size() << 1));
  if (!rx_.empty()) s |= 0x0800 | 0x0040;  // RXS, RX: a byte is waiting
  if (tx_.empty()) s |= 0x0020;            // TX: the transmit FIFO has drained
  if (rxof_) s |= 0x0080;
  if (txur_) s |= 0x0010;
  // Overflow and underrun are sticky until read.
  rxof_ = txur_ = false;
  return s;
}

std::uint32_t SpiController::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return status();
    case 0x04: {
      std::uint8_t b = 0;
      if (!rx_.empty()) {
        b = rx_.front();
        rx_.pop_front();
      }
      // Transfer on read: a read of SPIRX clocks the next byte.
      if (master_running() && !(con_ & kTxwr) && !shifting_) start_byte();
      return b;
    }
    case 0x08: return 0;  // SPITX is write-only
    case 0x0C: return div_;
    case 0x10: return con_;
    case 0x14: return dma_;
    case 0x18: return cnt_;
    default: return 0;
  }
}

void SpiController::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x08:
      // An idle transmitter takes the first byte out of the FIFO at once, so five quick writes
      // fit, one shifting and four queued, and a sixth is lost. While the flush bit is set, bytes
      // are dropped without a note.
      if (tx_.size() == kFifo) {
        note_(name() + ": byte written into a full transmit FIFO, lost");
      } else if (!(con_ & kTflush)) {
        tx_.push_back(static_cast<std::uint8_t>(value));
      }
      if (master_running() && (con_ & kTxwr) && !shifting_) start_byte();
      break;
    case 0x0C: div_ = static_cast<std::uint16_t>(value); break;
    case 0x10:
      con_ = static_cast<std::uint16_t>(value);
      if (con_ & kTflush) tx_.clear();
      if (con_ & kRflush) rx_.clear();
      if (!master_running()) {  // disabled or slave: any transfer stops here
        ++generation_;
        shifting_ = false;
        end_transfer();
      }
      break;
    case 0x14: dma_ = static_cast<std::uint16_t>(value); break;
    default: break;  // SPISTA, SPIRX, SPICNT are read-only
  }
}

void SpiController::start_byte() {
  // The port number doubles as the gate number, so the two must stay aligned. Returning here
  // leaves the queued byte in the FIFO, and the note is given once until the next reset.
  if (clocks_.gated(static_cast<ClockControl::Gate>(port_))) {
    if (!stalled_noted_) note_(name() + ": transfer stalled, its clock is gated in CLKDIS");
    stalled_noted_ = true;
    return;
  }
  if (tx_.empty()) {
    if (!(con_ & kZen)) {
      txur_ = true;
    }
    shift_out_ = 0;  // an empty FIFO sends zeros
  } else {
    shift_out_ = tx_.front();
    tx_.pop_front();
  }
  if (!selected_) {
    selected_ = true;
    // Routing is sampled once per selection and remembered, so a pin change in mid-transfer cannot
    // leave a select without its deselect.
    device_selected_ = device_ && routed_ && routed_();
    if (device_selected_) device_->select();
  }
  shifting_ = true;
  const std::uint64_t gen = generation_;
  sched_.after(byte_ticks(), [this, gen] { finish_byte(gen); });
}

void SpiController::finish_byte(std::uint64_t generation) {
  if (generation != generation_) return;
  shifting_ = false;
  // MISO floats high when nothing answers.
  const std::uint8_t in = device_selected_ ? device_->exchange(shift_out_) : 0xFF;
  // On overflow the flag is set either way; without the overwrite bit the new byte is dropped and
  // the four older ones stay.
  if (rx_.size() == kFifo) {
    rxof_ = true;
    if (con_ & kRxof) {
      rx_.pop_front();  // overwrite: the oldest byte gives way
      rx_.push_back(in);
    }
  } else {
    rx_.push_back(in);
  }
  ++cnt_;
  if (!(con_ & kCon)) end_transfer();  // chip select drops after every byte
  // In transmit mode queued bytes follow without a gap, and with kCon set the device stays
  // selected between them. Otherwise the transfer ends here; a second end_transfer does nothing,
  // since selected_ is already false.
  if (!tx_.empty() && (con_ & kTxwr)) {
    start_byte();
  } else {
    end_transfer();
  }
}

void SpiController::end_transfer() {
  if (selected_ && device_selected_) device_->deselect();
  selected_ = device_selected_ = false;
}

}  // namespace varnek
