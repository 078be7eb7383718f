/*
 * Models a 16450-style UART whose far end is a console listening at a fixed rate. A byte written
 * goes to the holding register, then to the shift register when that is free, and shift_done puts
 * it in the console's record one frame time later. Received bytes are scheduled by receive_at and
 * land in a one-byte buffer. The line status bits, the interrupt source and the pending
 * transmit-empty flag are shared by both directions, and several of them are cleared by being
 * read. A generation number voids a frame still on the line when the UART is reset.
 */
#include "uart.h"

#include <cmath>
#include <sstream>

namespace varnek {

namespace {
constexpr std::uint8_t kDr = 0x01, kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10, kThre = 0x20,
                       kTemt = 0x40;
constexpr std::uint8_t kErbfi = 0x01, kEtbei = 0x02, kElsi = 0x04, kEdssi = 0x08;
// The bits that raise the line status interrupt and that a read of the line status register
// clears.
constexpr std::uint8_t kLineErrors = kOe | kPe | kFe | kBi;
}  // namespace

Uart::Uart(Scheduler &sched, const ClockControl &clocks, std::function<void(const std::string &)> note)
    : Peripheral("UART", 0x40005000, 0x32), sched_(sched), clocks_(clocks), note_(std::move(note)) {
  reset();
}

unsigned Uart::width(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: case 0x04: case 0x08: case 0x0C: case 0x10: case 0x14: case 0x18: case 0x30: return 1;
    case 0x24: case 0x28: return 2;
    default: return 0;
  }
}

void Uart::reset() {
  rbr_ = ien_ = lcr_ = mcr_ = msr_ = con_ = 0;
  // Both transmit registers start empty, but no interrupt is pending until one empties or its
  // source is enabled.
  lsr_ = kThre | kTemt;
  fbr_ = 0;
  div_ = 1;
  thr_.reset();
  shifting_ = thre_pending_ = false;
  ++generation_;
  mismatch_noted_ = false;
}

// 16450 priorities: line status, received data, transmitter empty, modem status.
std::uint8_t Uart::pending_source() const {
  if ((ien_ & kElsi) && (lsr_ & kLineErrors)) return 0x6;
  if ((ien_ & kErbfi) && (lsr_ & kDr)) return 0x4;
  if ((ien_ & kEtbei) && thre_pending_) return 0x2;
  if ((ien_ & kEdssi) && (msr_ & 0x0F)) return 0x0;
  return 0x1;
}

std::uint32_t Uart::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00:
      lsr_ &= static_cast<std::uint8_t>(~kDr);
      return rbr_;
    case 0x04: return ien_;
    case 0x08: {
      const std::uint8_t iir = pending_source();
      // Reading clears the transmit-empty source only when it is the one reported; hidden behind a
      // higher priority, it stays pending for a later read.
      if (iir == 0x2) thre_pending_ = false;
      return iir;
    }
    case 0x0C: return lcr_;
    case 0x10: return mcr_;
    case 0x14: {
      const std::uint8_t v = lsr_;
      lsr_ &= static_cast<std::uint8_t>(~kLineErrors);
      return v;
    }
    case 0x18: {
      const std::uint8_t v = msr_;
      // The low four bits record changes and go with the read; the high four are the present line
      // levels and stay.
      msr_ &= 0xF0;
      return v;
    }
    case 0x24: return fbr_;
    case 0x28: return div_;
    case 0x30: return con_;
    default: return 0;
  }
}

void Uart::write(std::uint32_t offset, std::uint32_t value) {
  const auto b = static_cast<std::uint8_t>(value);
  switch (offset) {
    case 0x00:
      if (thr_) note_("UART: COMTX written while the holding register was full, byte replaced");
      thr_ = b;
      // With the shifter idle, load_shifter sets kThre again before this write returns, while
      // kTemt stays clear until the last frame is out.
      lsr_ &= static_cast<std::uint8_t>(~(kThre | kTemt));
      thre_pending_ = false;
      if (!shifting_) load_shifter();
      break;
    case 0x04:
      // Enabling the transmit-empty source while the holding register is empty raises it at once.
      if ((b & kEtbei) && !(ien_ & kEtbei) && (lsr_ & kThre)) thre_pending_ = true;
      ien_ = b;
      break;
    case 0x0C: lcr_ = b; break;
    case 0x10: mcr_ = b; break;
    case 0x24: fbr_ = static_cast<std::uint16_t>(value); break;
    case 0x28: div_ = static_cast<std::uint16_t>(value); break;
    case 0x30: con_ = b; break;
    default: break;  // COMIIR, COMLSR, COMMSR are read-only
  }
}

std::optional<double> Uart::baud() const {
  const double uclk = clocks_.uart_hz();
  double factor = 1.0;
  // The top bit turns the fractional divider on. For example 0x8C00 gives 1 + 1024 / 2048 = 1.5,
  // and with a 16 MHz clock and a divisor of 2 the rate is 16,000,000 / (32 x 2 x 1.5), about
  // 166,667 baud.
  if (fbr_ & 0x8000) factor = ((fbr_ >> 11) & 3) + (fbr_ & 0x7FF) / 2048.0;
  if (div_ == 0 || factor == 0 || uclk <= 0) return std::nullopt;
  return uclk / (32.0 * div_ * factor);
}

unsigned Uart::frame_bits() const {
  const unsigned data = 5 + (lcr_ & 3);
  const unsigned parity = (lcr_ & 0x08) ? 1 : 0;
  const unsigned stop = (lcr_ & 0x04) ? 2 : 1;
  // The leading 1 is the start bit. A line control value of 0x03 means 8 data bits, no parity and
  // one stop bit, 10 bits in all.
  return 1 + data + parity + stop;
}

void Uart::load_shifter() {
  const auto rate = baud();
  // On a stall the byte stays in thr_ and kThre stays clear, so the holding register still reads
  // as full.
  if (clocks_.gated(ClockControl::kUart) || (con_ & 1) || !rate) {
    note_("UART: transmitter stalled (clock gated, UART disabled or no baud divisor)");
    return;
  }
  tsr_ = *thr_;
  thr_.reset();
  // The holding register is free as soon as its byte moves on, so the firmware can queue the next
  // one while this one shifts.
  lsr_ |= kThre;
  thre_pending_ = true;
  shifting_ = true;
  // Ten bits at 115200 baud take 10 x 16,000,000 / 115,200, rounded to 1389 ticks.
  const auto ticks = static_cast<Ticks>(std::llround(frame_bits() * kTicksPerSecond / *rate));
  const std::uint64_t gen = generation_;
  sched_.after(ticks, [this, gen] { shift_done(gen); });
}

void Uart::shift_done(std::uint64_t generation) {
  if (generation != generation_) return;
  shifting_ = false;
  // The divisors may have changed while the byte was on the line; the console judges the end.
  const auto rate = baud();
  // No valid rate counts as garbled too. The byte is still recorded, with the flag beside it, and
  // the note is given once until a reset.
  const bool garbled = !rate || std::fabs(*rate / kConsoleBaud - 1.0) > kTolerance;
  if (garbled && !mismatch_noted_) {
    std::ostringstream s;
    s << "UART: programmed " << (rate ? std::lround(*rate) : 0) << " baud, the console listens at 115200";
    note_(s.str());
    mismatch_noted_ = true;
  }
  if (txd_routed_ && txd_routed_()) {
    console_.push_back(ConsoleByte{sched_.now(), tsr_, garbled});
  } else {
    note_("UART: byte sent while TXD is not routed to the pin, the console saw nothing");
  }
  // A byte waiting in the holding register starts its frame right away; kTemt is set only when
  // both registers are empty.
  if (thr_) {
    load_shifter();
  } else {
    lsr_ |= kTemt;
  }
}

void Uart::receive_at(Ticks when, std::uint8_t value, LineErrors errors) {
  // Not tied to the generation number: a reset before `when` does not cancel the arrival, and
  // arrive judges the receiver as it is then.
  sched_.at(when, [this, value, errors] { arrive(value, errors); });
}

void Uart::arrive(std::uint8_t value, LineErrors errors) {
  if (!(rxd_routed_ && rxd_routed_()) || clocks_.gated(ClockControl::kUart) || (con_ & 1)) {
    note_("UART: console byte arrived while the receiver could not take it");
    return;
  }
  // Only the overrun flag tells of the lost byte, as kDr was already set. It has to be tested
  // before kDr is set again below.
  if (lsr_ & kDr) lsr_ |= kOe;  // the unread byte is overwritten
  // A break holds the line low, so it reads as a zero byte whatever value was given.
  rbr_ = errors.brk ? 0 : value;
  lsr_ |= kDr;
  if (errors.parity) lsr_ |= kPe;
  if (errors.framing) lsr_ |= kFe;
  if (errors.brk) lsr_ |= kBi;
}

void Uart::set_modem_inputs(std::uint8_t lines) {
  // The inputs come in the low four bits and are kept in the high four. From all lines low, 0x1
  // gives a level of 0x10 and a change bit of 0x01, so msr_ becomes 0x11.
  const std::uint8_t now = static_cast<std::uint8_t>(lines << 4);
  const std::uint8_t changed = static_cast<std::uint8_t>((msr_ ^ now) & 0xF0);
  std::uint8_t delta = 0;
  if (changed & 0x10) delta |= 0x01;                      // CTS
  if (changed & 0x20) delta |= 0x02;                      // DSR
  if ((msr_ & 0x40) && !(now & 0x40)) delta |= 0x04;      // trailing edge of RI
  if (changed & 0x80) delta |= 0x08;                      // DCD
  // Earlier change bits are kept until the firmware reads the register, so two quick changes do
  // not hide each other.
  msr_ = static_cast<std::uint8_t>(now | (msr_ & 0x0F) | delta);
}

std::string Uart::console_text() const {
  std::string s;
  // Garbled bytes are included with the value that was sent, not with what a console at the wrong
  // rate would show.
  for (const auto &b : console_) s.push_back(static_cast<char>(b.value));
  return s;
}

}  // namespace varnek
