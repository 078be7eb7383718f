/*
 * Plays both ends of an SPI link in simulated time. On the master side register accesses fill and
 * drain two small FIFOs and start a byte; a single timer then walks it through its clock edges,
 * with next_ naming the step to run when it fires. The slave side has no clock of its own: it
 * reacts to level changes of chip select and serial clock and exchanges whole bytes with its
 * device. An armed timer means that a byte, or the gap before the next one, is in progress, so the
 * register handlers check it and paused_ before they start one.
 */
#include "chip/spi.h"

#include <algorithm>
#include <cmath>

#include "firmware/device/Varnek.h"

namespace varnek {

SpiSlavePort::SpiSlavePort(SpiDevice &device, Scheduler &sched, Line &cs, Line &sclk, Line &mosi, std::string miso_name)
    : device_(device), mosi_(mosi), miso_(std::move(miso_name), sched, true), out_(sched, [this] { present(); }) {
  cs.watch([this](Ticks, bool level) {
    if (!attached_) return;
    if (!level && !selected_) {
      selected_ = true;
      bits_in_ = bits_out_ = 0;
      in_byte_ = 0;
      device_.select();
      // Fetched before any clock edge, because the top bit must be on MISO when the master samples
      // the first rising edge.
      out_byte_ = device_.transmit();
      present();
    } else if (level && selected_) {
      selected_ = false;
      // A shift armed by the last falling edge may still be pending and would drive MISO after the
      // release.
      out_.cancel();
      miso_.set(true);  // released: the pull-up holds the line
      device_.deselect();
    }
  });
  sclk.watch([this](Ticks, bool level) {
    if (!selected_) return;
    if (level) {  // sample
      in_byte_ = static_cast<std::uint8_t>(in_byte_ << 1 | (mosi_.level() ? 1 : 0));
      if (++bits_in_ == 8) {
        // The device gets this byte before it is asked for the next, so its answer can depend on
        // what just arrived.
        device_.receive(in_byte_);
        bits_in_ = 0;
        in_byte_ = 0;
        out_byte_ = device_.transmit();
        bits_out_ = 0;
      }
    } else if (bits_out_ < 8) {  // shift: the next bit, or the first of the next byte
      // With a clock that idles high, the first falling edge comes while bit 7 is already out and
      // unsampled (bits_in_ 0, bits_out_ 1); shifting there would lose it. After a full byte
      // bits_out_ is 0, so the same edge brings out the new bit 7.
      if (bits_in_ > 0 || bits_out_ == 0) out_.after(1);
    }
  });
}

void SpiSlavePort::present() {
  if (bits_out_ >= 8) return;
  // For out_byte_ 0xA5 the first call shifts by 7 and puts out 1, the second shifts by 6 and puts
  // out 0.
  miso_.set((out_byte_ >> (7 - bits_out_)) & 1);
  ++bits_out_;
}

SpiController::SpiController(std::string name, Scheduler &sched, Clock &clock,
                             std::function<void(const std::string &)> note)
    : Peripheral(name, sizeof(ORV_SPI_TypeDef)),
      clock_(clock),
      note_(std::move(note)),
      con_(define(VARNEK_REG(ORV_SPI_TypeDef, SPICON), SPI0CON_RVAL)
               .fields({{"MOD", SPICON_MOD_MSK},
                        {"TFLUSH", SPICON_TFLUSH_MSK},
                        {"RFLUSH", SPICON_RFLUSH_MSK},
                        {"CON", SPICON_CON_MSK},
                        {"LOOPBACK", SPICON_LOOPBACK_MSK},
                        {"SOEN", SPICON_SOEN_MSK},
                        {"RXOF", SPICON_RXOF_MSK},
                        {"ZEN", SPICON_ZEN_MSK},
                        {"TIM", SPICON_TIM_MSK},
                        {"LSB", SPICON_LSB_MSK},
                        {"WOM", SPICON_WOM_MSK},
                        {"CPOL", SPICON_CPOL_MSK},
                        {"CPHA", SPICON_CPHA_MSK},
                        {"MASEN", SPICON_MASEN_MSK},
                        {"ENABLE", SPICON_ENABLE_MSK}})),
      div_(define(VARNEK_REG(ORV_SPI_TypeDef, SPIDIV), SPI0DIV_RVAL)
               .fields({{"BCRST", SPIDIV_BCRST_MSK}, {"DIV", SPIDIV_DIV_MSK}})),
      cs_(name + ".cs", sched, true),
      sclk_(name + ".sclk", sched),
      mosi_(name + ".mosi", sched),
      timer_(sched, [this] {
        switch (next_) {
          case Next::Edge:
            edge();
            break;
          case Next::Data:
            data();
            break;
          case Next::Finish:
            finish_byte();
            break;
          case Next::Start:
            start_byte();
            break;
        }
      }) {
  define(VARNEK_REG(ORV_SPI_TypeDef, SPISTA), SPI0STA_RVAL)
      .fields({{"CSERR", SPISTA_CSERR_MSK},
               {"RXS", SPISTA_RXS_MSK},
               {"RXFSTA", SPISTA_RXFSTA_MSK},
               {"RXOF", SPISTA_RXOF_MSK},
               {"RX", SPISTA_RX_MSK},
               {"TX", SPISTA_TX_MSK},
               {"TXUR", SPISTA_TXUR_MSK},
               {"TXFSTA", SPISTA_TXFSTA_MSK},
               {"IRQ", SPISTA_IRQ_MSK}})
      .read_only()
      .peek([this] { return status(); })
      .on_read([this] { rxof_ = txur_ = false; })  // overflow and underrun are sticky until read
      .quiet_when([this] { return !rxof_ && !txur_; });
  define(VARNEK_REG(ORV_SPI_TypeDef, SPIRX), SPI0RX_RVAL)
      .read_only()
      .peek([this] { return rx_.empty() ? 0u : rx_.front(); })
      .on_read([this] {
        if (!rx_.empty()) rx_.pop_front();
        // Transfer on read: a read of SPIRX clocks the next byte.
        if (master_running() && !(con_.value() & SPICON_TIM_TXWR) && !timer_.armed() && !paused_) start_byte();
      });
  define(VARNEK_REG(ORV_SPI_TypeDef, SPITX), SPI0TX_RVAL).write_only().on_write([this](std::uint32_t v) {
    if (tx_.size() == kFifo) {
      note_(this->name() + ": byte written into a full transmit FIFO, lost");
    } else if (!(con_.value() & SPICON_TFLUSH)) {
      tx_.push_back(static_cast<std::uint8_t>(v));
    }
    // A write during a byte just queues, and finish_byte takes it up. While start_waiting_ is set,
    // clock_changed makes the start.
    if (master_running() && (con_.value() & SPICON_TIM_TXWR) && !timer_.armed() && !paused_ && !start_waiting_)
      start_byte();
  });
  define(VARNEK_REG(ORV_SPI_TypeDef, SPIDMA), SPI0DMA_RVAL)
      .fields({{"IENRXDMA", SPIDMA_IENRXDMA_MSK}, {"IENTXDMA", SPIDMA_IENTXDMA_MSK}, {"ENABLE", SPIDMA_ENABLE_MSK}});
  define(VARNEK_REG(ORV_SPI_TypeDef, SPICNT), SPI0CNT_RVAL).read_only().peek([this] { return cnt_; });
  con_.after_write([this](std::uint32_t v) {
    if (v & SPICON_TFLUSH) tx_.clear();
    if (v & SPICON_RFLUSH) rx_.clear();
    if (!master_running()) abort();  // disabled or slave: any transfer stops here
    // The idle level is applied only between bytes: forcing it during one could add an edge that
    // the slave would count.
    if (!timer_.armed() && !paused_) sclk_.set(v & SPICON_CPOL_HIGH);
  });
  clock_.on_change([this] { clock_changed(); });
}

void SpiController::reset_state() {
  tx_.clear();
  rx_.clear();
  cnt_ = 0;
  rxof_ = txur_ = false;
  // Chip select rises here, before the clock line is forced low, so a selected slave does not take
  // that change for an edge.
  abort();
  sclk_.set(false);
  mosi_.set(false);
}

bool SpiController::master_running() const {
  return (con_.value() & (SPICON_ENABLE | SPICON_MASEN)) == (SPICON_ENABLE | SPICON_MASEN);
}

Ticks SpiController::half_ticks() const {
  const double pclk = clock_.hz();
  if (pclk <= 0) return 2;
  const double half = static_cast<double>(kTicksPerSecond) * (1 + (div_.value() & SPIDIV_DIV_MSK)) / pclk;
  // At 16 MHz with DIV 7 this is 8 / 16 MHz = 0.5 us. The floor of 2 keeps both half_ / 2 and
  // half_ - 1 at one tick or more.
  return std::max<Ticks>(2, static_cast<Ticks>(std::llround(half)));
}

std::uint32_t SpiController::status() const {
  // Two received bytes and one queued byte give 0x202 before the flags are added.
  std::uint32_t s = static_cast<std::uint32_t>(rx_.size() << 8 | tx_.size() << 1);
  if (!rx_.empty()) s |= SPISTA_RX;  // a byte is waiting
  // The receive FIFO's status flag is the mode's level: set while at least as many bytes wait as
  // SPICON MOD moves per transfer (one for TX1RX1 up to four for TX4RX4). An assumption of the
  // model: the register's description names the flag and leaves its level to the board.
  const std::size_t level = ((con_.value() & SPICON_MOD_MSK) >> __builtin_ctz(SPICON_MOD_MSK)) + 1;
  if (rx_.size() >= level) s |= SPISTA_RXS;
  if (tx_.empty()) s |= SPISTA_TX;  // the transmit FIFO has drained
  if (rxof_) s |= SPISTA_RXOF;
  if (txur_) s |= SPISTA_TXUR;
  return s;
}

void SpiController::start_byte() {
  if (!clock_.running()) {
    if (!start_waiting_) note_(name() + ": transfer stalled, its clock is stopped or gated in CLKDIS");
    start_waiting_ = true;
    return;
  }
  start_waiting_ = false;
  if (tx_.empty()) {
    if (!(con_.value() & SPICON_ZEN)) txur_ = true;
    out_ = 0;  // an empty FIFO sends zeros
  } else {
    out_ = tx_.front();
    tx_.pop_front();
  }
  in_ = 0;
  edges_ = bits_out_ = 0;
  half_ = half_ticks();
  shifting_ = true;
  if (!selected_) {
    selected_ = true;
    cs_.set(false);
  }
  if (!(con_.value() & SPICON_CPHA_SAMPLETRAILING)) {  // data ahead of the first edge
    mosi_.set(out_ & 0x80);
    // Bit 7 is out already, so the trailing edges shift the other seven and the 16th edge finds
    // bits_out_ at 8.
    bits_out_ = 1;
  }
  next_ = Next::Edge;
  timer_.after(half_ / 2);
}

void SpiController::edge() {
  const bool cpol = con_.value() & SPICON_CPOL_HIGH;
  const bool cpha = con_.value() & SPICON_CPHA_SAMPLETRAILING;
  // edges_ counts the edges already made, so the first edge sees 0 and leads. With CPHA clear the
  // leading edges sample and the trailing ones shift; with CPHA set it is the other way round.
  const bool leading = edges_ % 2 == 0;
  sclk_.set(leading ? !cpol : cpol);
  const bool sample = cpha ? !leading : leading;
  ++edges_;
  if (sample) {
    in_ = static_cast<std::uint8_t>(in_ << 1 | (miso_ && miso_->level() ? 1 : 0));
  } else if (bits_out_ < 8) {
    next_ = Next::Data;
    timer_.after(1);
    return;
  }
  if (edges_ == 16) {
    next_ = Next::Finish;
    // Makes up for the short wait before the first edge: half_ / 2 + 15 x half_ + (half_ - half_ /
    // 2) is 16 x half_, for odd values too, in agreement with byte_ticks.
    timer_.after(half_ - half_ / 2);
  } else {
    next_ = Next::Edge;
    timer_.after(half_);
  }
}

void SpiController::data() {
  mosi_.set((out_ >> (7 - bits_out_)) & 1);
  ++bits_out_;
  if (edges_ == 16) {
    next_ = Next::Finish;
    timer_.after(half_ - half_ / 2 - 1);
  } else {
    next_ = Next::Edge;
    // This step ran one tick after its edge; without the subtraction each shifted bit would
    // lengthen the byte by a tick.
    timer_.after(half_ - 1);
  }
}

void SpiController::finish_byte() {
  shifting_ = false;
  if (rx_.size() == kFifo) {
    // With SPICON RXOF clear the new byte is dropped and the four older ones stay.
    rxof_ = true;
    if (con_.value() & SPICON_RXOF) {
      rx_.pop_front();  // overwrite: the oldest byte gives way
      rx_.push_back(in_);
    }
  } else {
    rx_.push_back(in_);
  }
  // Bytes lost to overflow count too, and the count wraps from 255 to 0.
  ++cnt_;
  const bool more = !tx_.empty() && (con_.value() & SPICON_TIM_TXWR);
  if (more && (con_.value() & SPICON_CON)) {
    start_byte();  // continuous: chip select stays asserted while bytes remain queued
    return;
  }
  end_transfer();
  if (more) {  // chip select drops after every byte; the next follows half a clock later
    // The armed timer keeps the controller busy during the gap, so a write to SPITX cannot start a
    // byte early.
    next_ = Next::Start;
    timer_.after(half_);
  }
}

void SpiController::end_transfer() {
  if (selected_) cs_.set(true);
  selected_ = false;
}

// The byte on the lines is given up: it does not reach rx_ or cnt_, and what was taken from tx_ is
// not put back.
void SpiController::abort() {
  timer_.cancel();
  paused_ = start_waiting_ = shifting_ = false;
  end_transfer();
}

void SpiController::clock_changed() {
  if (!clock_.running()) {
    if (timer_.armed()) {
      paused_remaining_ = timer_.remaining();
      timer_.cancel();
      paused_ = true;
    }
    return;
  }
  if (paused_) {
    paused_ = false;
    // The pause left next_ alone, so the timer resumes with the step that was due.
    timer_.after(paused_remaining_);
  }
  if (start_waiting_) start_byte();
}

}  // namespace varnek
