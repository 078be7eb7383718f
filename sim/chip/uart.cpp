/*
 * Turns bytes written to COMTX into timed levels on TXD, takes received characters whole, and
 * derives one interrupt line from the state of both. A byte moves from thr_ into tsr_ and frame_
 * in try_load; next_bit then runs once per bit until it reports the character and loads the next.
 * try_load does nothing while a frame is going out or no byte is held, so the register writes and
 * clock changes that can end a stall simply call it. A change to lsr_, msr_ or thre_pending_ that
 * affects pending_source has to be followed by update_irq.
 */
#include "chip/uart.h"

#include <cmath>

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
constexpr std::uint8_t kLineErrors = COMLSR_OE | COMLSR_PE | COMLSR_FE | COMLSR_BI;
// The modem lines' present levels (bits 7:4) and their change bits (3:0).
constexpr std::uint8_t kModemLevels = COMMSR_DCD | COMMSR_RI | COMMSR_DSR | COMMSR_CTS;
constexpr std::uint8_t kModemChanges = COMMSR_DDCD | COMMSR_TERI | COMMSR_DDSR | COMMSR_DCTS;
}  // namespace

Uart::Uart(Scheduler &sched, Clock &clock, std::function<void(const std::string &)> note)
    : Peripheral("UART", sizeof(ORV_UART_TypeDef)),
      sched_(sched),
      clock_(clock),
      note_(std::move(note)),
      ien_(define(VARNEK_REG(ORV_UART_TypeDef, COMIEN), COMIEN_RVAL)
               .fields({{"EDMAR", COMIEN_EDMAR_MSK},
                        {"EDMAT", COMIEN_EDMAT_MSK},
                        {"EDSSI", COMIEN_EDSSI_MSK},
                        {"ELSI", COMIEN_ELSI_MSK},
                        {"ETBEI", COMIEN_ETBEI_MSK},
                        {"ERBFI", COMIEN_ERBFI_MSK}})),
      lcr_(define(VARNEK_REG(ORV_UART_TypeDef, COMLCR), COMLCR_RVAL)
               .fields({{"BRK", COMLCR_BRK_MSK},
                        {"SP", COMLCR_SP_MSK},
                        {"EPS", COMLCR_EPS_MSK},
                        {"PEN", COMLCR_PEN_MSK},
                        {"STOP", COMLCR_STOP_MSK},
                        {"WLS", COMLCR_WLS_MSK}})),
      mcr_(define(VARNEK_REG(ORV_UART_TypeDef, COMMCR), COMMCR_RVAL)
               .fields({{"LOOPBACK", COMMCR_LOOPBACK_MSK},
                        {"OUT1", COMMCR_OUT1_MSK},
                        {"OUT2", COMMCR_OUT2_MSK},
                        {"RTS", COMMCR_RTS_MSK},
                        {"DTR", COMMCR_DTR_MSK}})),
      fbr_(define(VARNEK_REG(ORV_UART_TypeDef, COMFBR), COMFBR_RVAL)
               .fields({{"ENABLE", COMFBR_ENABLE_MSK}, {"DIVM", COMFBR_DIVM_MSK}, {"DIVN", COMFBR_DIVN_MSK}})),
      div_(define(VARNEK_REG(ORV_UART_TypeDef, COMDIV), COMDIV_RVAL)),
      con_(define(VARNEK_REG(ORV_UART_TypeDef, COMCON), COMCON_RVAL).fields({{"DISABLE", COMCON_DISABLE_MSK}})),
      irq_("uart.irq", sched),
      txd_("uart.txd", sched, true),
      bit_timer_(sched, [this] { next_bit(); }) {
  // Offset 0: writes go to the transmit holding register, reads come from the receive buffer.
  define(VARNEK_REG(ORV_UART_TypeDef, COMTX), COMTX_RVAL)
      .peek([this] { return rbr_; })
      .on_read([this] {
        lsr_ &= static_cast<std::uint8_t>(~COMLSR_DR);
        update_irq();
      })
      .quiet_when([this] { return !(lsr_ & COMLSR_DR); })
      .on_write([this](std::uint32_t v) {
        if (thr_) note_("UART: COMTX written while the holding register was full, byte replaced");
        thr_ = static_cast<std::uint8_t>(v);
        // With an idle shifter, try_load below sets THRE again within the same write, while TEMT
        // stays clear until the character has ended.
        lsr_ &= static_cast<std::uint8_t>(~(COMLSR_THRE | COMLSR_TEMT));
        thre_pending_ = false;
        update_irq();
        try_load();
      });
  define(VARNEK_REG(ORV_UART_TypeDef, COMIIR), COMIIR_RVAL)
      .fields({{"STA", COMIIR_STA_MSK}, {"NINT", COMIIR_NINT_MSK}})
      .read_only()
      .peek([this] { return pending_source(); })
      .on_read([this] {
        // The transmit-empty source ends only if it is the one reported. Behind a line error or a
        // received byte it stays pending and shows once those are cleared.
        if (pending_source() == COMIIR_STA_TXBUFEMPTY) {
          thre_pending_ = false;
          update_irq();
        }
      })
      .quiet_when([this] { return pending_source() != COMIIR_STA_TXBUFEMPTY; });
  define(VARNEK_REG(ORV_UART_TypeDef, COMLSR), COMLSR_RVAL)
      .fields({{"TEMT", COMLSR_TEMT_MSK},
               {"THRE", COMLSR_THRE_MSK},
               {"BI", COMLSR_BI_MSK},
               {"FE", COMLSR_FE_MSK},
               {"PE", COMLSR_PE_MSK},
               {"OE", COMLSR_OE_MSK},
               {"DR", COMLSR_DR_MSK}})
      .read_only()
      .peek([this] { return lsr_; })
      .on_read([this] {
        lsr_ &= static_cast<std::uint8_t>(~kLineErrors);
        update_irq();
      })
      .quiet_when([this] { return !(lsr_ & kLineErrors); });
  define(VARNEK_REG(ORV_UART_TypeDef, COMMSR), COMMSR_RVAL)
      .fields({{"DCD", COMMSR_DCD_MSK},
               {"RI", COMMSR_RI_MSK},
               {"DSR", COMMSR_DSR_MSK},
               {"CTS", COMMSR_CTS_MSK},
               {"DDCD", COMMSR_DDCD_MSK},
               {"TERI", COMMSR_TERI_MSK},
               {"DDSR", COMMSR_DDSR_MSK},
               {"DCTS", COMMSR_DCTS_MSK}})
      .read_only()
      .peek([this] { return msr_; })
      .on_read([this] {
        msr_ &= kModemLevels;  // the read ends the change bits
        update_irq();
      })
      .quiet_when([this] { return !(msr_ & ~kModemLevels); });
  ien_.on_write([this](std::uint32_t v) {
    // Enabling the transmit-empty source while the holding register is empty raises it at once.
    if ((v & COMIEN_ETBEI) && !(ien_.value() & COMIEN_ETBEI) && (lsr_ & COMLSR_THRE)) thre_pending_ = true;
    // ien_ holds the old value up to here, which lets the test above see ETBEI go from 0 to 1;
    // storing first would make that test always fail.
    ien_.set_value(v);
    update_irq();
  });
  // A held byte may be waiting for a divisor or for DISABLE to clear, so each of these writes
  // tries it again.
  for (Register *r : {&fbr_, &div_, &con_}) r->after_write([this](std::uint32_t) { try_load(); });
  lcr_.after_write([this](std::uint32_t v) {
    // sent_ is one past the bit on the line: at 3, the level is frame bit 2. Working it out again
    // brings TXD back to the right level when a break ends inside a character.
    const bool bit = !shifting_ || sent_ == 0 || ((frame_ >> (sent_ - 1)) & 1);
    txd_.set(bit && !(v & COMLCR_BRK));  // a break holds TXD low while set
  });
  clock_.on_change([this] { clock_changed(); });
  reset_state();
}

void Uart::reset_state() {
  bit_timer_.cancel();
  rbr_ = 0;
  msr_ = 0;
  lsr_ = COMLSR_RVAL;
  thr_.reset();
  thre_pending_ = shifting_ = paused_ = false;
  stall_noted_ = false;
  txd_.set(true);
  // Comes last, because the interrupt depends on the flags reset above.
  update_irq();
}

bool Uart::receiving() const { return clock_.running() && !(con_.value() & COMCON_DISABLE); }

// 16450 priorities: line status, received data, transmitter empty, modem status.
std::uint8_t Uart::pending_source() const {
  const std::uint32_t ien = ien_.value();
  // A source hides those below it until it is cleared or disabled in COMIEN. Disabling does not
  // clear its bits in lsr_ or msr_.
  if ((ien & COMIEN_ELSI) && (lsr_ & kLineErrors)) return COMIIR_STA_RXLINESTATUS;
  if ((ien & COMIEN_ERBFI) && (lsr_ & COMLSR_DR)) return COMIIR_STA_RXBUFFULL;
  if ((ien & COMIEN_ETBEI) && thre_pending_) return COMIIR_STA_TXBUFEMPTY;
  if ((ien & COMIEN_EDSSI) && (msr_ & kModemChanges)) return COMIIR_STA_MODEMSTATUS;
  return COMIIR_NINT;
}

std::optional<double> Uart::baud() const {
  const double uclk = clock_.hz();
  const std::uint32_t fbr = fbr_.value(), div = div_.value();
  double factor = 1.0;
  if (fbr & COMFBR_ENABLE)
    factor = ((fbr & COMFBR_DIVM_MSK) >> __builtin_ctz(COMFBR_DIVM_MSK)) + (fbr & COMFBR_DIVN_MSK) / 2048.0;
  if (div == 0 || factor == 0 || uclk <= 0) return std::nullopt;
  // At 16 MHz with COMDIV 4, DIVM 1 and DIVN 1024 the factor is 1.5 and the rate 16000000 / 192,
  // about 83333 baud.
  return uclk / (32.0 * div * factor);
}

unsigned Uart::frame_bits() const {
  const std::uint32_t lcr = lcr_.value();
  // Eight data bits (WLS 3), no parity and one stop bit give 1 + 5 + 3 + 0 + 1 = 10. try_load lays
  // out its frame by the same rule and fills up to this count with stop bits, so the two must
  // change together.
  return 1 + 5 + (lcr & COMLCR_WLS_MSK) + ((lcr & COMLCR_PEN) ? 1 : 0) + ((lcr & COMLCR_STOP) ? 2 : 1);
}

// Moves the holding register into the shifter when the line is free and the UART can run.
void Uart::try_load() {
  if (shifting_ || !thr_) return;
  const auto rate = baud();
  if (!clock_.running() || (con_.value() & COMCON_DISABLE) || !rate) {
    if (!stall_noted_) note_("UART: transmitter stalled (clock gated, UART disabled or no baud divisor)");
    stall_noted_ = true;
    return;
  }
  tsr_ = *thr_;
  // The holding register is free as soon as the shifter has the byte, so the next one can be
  // queued while this one goes out.
  thr_.reset();
  lsr_ |= COMLSR_THRE;
  thre_pending_ = true;
  update_irq();
  // The frame, start bit first: data least significant first, parity, stop bits high.
  const std::uint32_t lcr = lcr_.value();
  const unsigned data = 5 + (lcr & COMLCR_WLS_MSK);
  // Bit 0 stays 0 as the start bit. For 0x41 with eight data bits, even parity and one stop bit,
  // the data fill bits 1 to 8, the two ones give parity 0 in bit 9 and the stop bit is bit 10:
  // frame_ is 0x482 and bits_ is 11.
  frame_ = 0;
  unsigned k = 1;
  unsigned ones = 0;
  for (unsigned i = 0; i < data; ++i, ++k) {
    const bool b = (tsr_ >> i) & 1;
    ones += b;
    frame_ |= static_cast<std::uint16_t>(b << k);
  }
  if (lcr & COMLCR_PEN) {
    bool p;
    if (lcr & COMLCR_SP) {
      p = !(lcr & COMLCR_EPS);  // stick parity: 1 for odd, 0 for even
    } else {
      p = (lcr & COMLCR_EPS) ? (ones % 2) : !(ones % 2);
    }
    frame_ |= static_cast<std::uint16_t>(p << k++);
  }
  bits_ = frame_bits();
  for (; k < bits_; ++k) frame_ |= static_cast<std::uint16_t>(1u << k);
  sent_ = 0;
  shifting_ = true;
  start_ = sched_.now();
  bit_ticks_ = static_cast<double>(kTicksPerSecond) / *rate;
  next_bit();
}

// Puts bit `sent_` on TXD and arms the timer for the next edge; after the last, hands the
// character to the far end.
void Uart::next_bit() {
  if (sent_ == bits_) {
    // Cleared before try_load, which would otherwise return at once and leave the held byte
    // waiting. The character is also reported before that call, because the next load overwrites
    // tsr_.
    shifting_ = false;
    txd_.set(!(lcr_.value() & COMLCR_BRK));
    txd_.send_char(SerialChar{tsr_, {}, baud()});
    if (thr_) {
      try_load();
    } else {
      // TEMT means that both registers are empty; a held byte keeps it clear even if try_load
      // stalls.
      lsr_ |= COMLSR_TEMT;
    }
    return;
  }
  txd_.set(((frame_ >> sent_) & 1) && !(lcr_.value() & COMLCR_BRK));
  ++sent_;
  // Each edge is counted from start_ and not from the edge before, so rounding does not add up: at
  // 10.4 ticks a bit the edges fall at 10, 21 and 31.
  bit_timer_.at(start_ + static_cast<Ticks>(std::llround(sent_ * bit_ticks_)));
}

void Uart::clock_changed() {
  if (!clock_.running()) {
    if (bit_timer_.armed() && !paused_) {
      paused_ = true;
      paused_at_ = sched_.now();
      bit_timer_.cancel();
    }
    return;
  }
  if (paused_) {  // the character resumes where it stopped
    paused_ = false;
    const Ticks gap = sched_.now() - paused_at_;
    // Moves all remaining edges by the length of the stop: a start of 1000, stopped at 1500 and
    // running again at 1800, becomes 1300, and the bit on the line gets the rest of its time.
    start_ += gap;
    bit_timer_.at(start_ + static_cast<Ticks>(std::llround(sent_ * bit_ticks_)));
  }
  // Also reached when the clock changes while running; a character already going out keeps its
  // bit_ticks_.
  try_load();
}

void Uart::connect_rxd(Line &rxd) {
  rxd.on_char([this](const SerialChar &c) { from_rxd(c); });
}

// Takes a finished character with its error marks. No bits are sampled here, and the sender's rate
// is not compared with baud().
void Uart::from_rxd(const SerialChar &c) {
  const std::uint8_t value = c.value;
  const LineErrors &errors = c.errors;
  if (!receiving()) {
    note_("UART: console byte arrived while the receiver could not take it");
    return;
  }
  if ((lsr_ & COMLSR_DR) || errors.overrun) lsr_ |= COMLSR_OE;  // the unread byte is overwritten
  // A break is stored as 0 whatever value came with it. The error bits below add to those already
  // set and stay until COMLSR is read.
  rbr_ = errors.brk ? 0 : value;
  lsr_ |= COMLSR_DR;
  if (errors.parity) lsr_ |= COMLSR_PE;
  if (errors.framing) lsr_ |= COMLSR_FE;
  if (errors.brk) lsr_ |= COMLSR_BI;
  update_irq();
}

void Uart::set_modem_inputs(std::uint8_t lines) {
  const auto now = static_cast<std::uint8_t>(lines << __builtin_ctz(COMMSR_CTS));
  const auto changed = static_cast<std::uint8_t>((msr_ ^ now) & kModemLevels);
  std::uint8_t delta = 0;
  if (changed & COMMSR_CTS) delta |= COMMSR_DCTS;
  if (changed & COMMSR_DSR) delta |= COMMSR_DDSR;
  if ((msr_ & COMMSR_RI) && !(now & COMMSR_RI)) delta |= COMMSR_TERI;  // trailing edge of RI
  if (changed & COMMSR_DCD) delta |= COMMSR_DDCD;
  // Earlier change bits are kept, so a line that switches and returns between two reads of COMMSR
  // still shows as changed.
  msr_ = static_cast<std::uint8_t>(now | (msr_ & kModemChanges) | delta);
  update_irq();
}

}  // namespace varnek
