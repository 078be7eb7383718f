#include "machine/trace.h"

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
// Peripheral and component identification, PID4 to PID7, PID0 to PID3, CID0 to CID3: a Cortex-M3
// DWT and ITM, revision r2.
constexpr std::uint8_t kDwtId[12] = {0x04, 0, 0, 0, 0x02, 0xB0, 0x3B, 0x00, 0x0D, 0xE0, 0x05, 0xB1};
constexpr std::uint8_t kItmId[12] = {0x04, 0, 0, 0, 0x01, 0xB0, 0x3B, 0x00, 0x0D, 0xE0, 0x05, 0xB1};
constexpr std::uint32_t kDemcrWritable = 0x010F07F1;  // TRCENA, the monitor bits, the vector catches
constexpr std::uint32_t kDwtCtrlReset = 4u << 28;     // NUMCOMP: four comparators

}  // namespace

DebugControl::DebugControl()
    : Peripheral("DCB", sizeof(DCB_Type)),
      demcr_(define(VARNEK_REG(DCB_Type, DEMCR)).writable(kDemcrWritable).fields({{"TRCENA", DCB_DEMCR_TRCENA}})) {
  // No debugger halts the core through these: they hold what is written and mean nothing more.
  define(VARNEK_REG(DCB_Type, DHCSR)).read_only();
  define(VARNEK_REG(DCB_Type, DCRSR)).write_only();
  define(VARNEK_REG(DCB_Type, DCRDR));
  demcr_.after_write([this](std::uint32_t) {
    if (demcr_written_) demcr_written_();
  });
}

bool DebugControl::trace_enabled() const { return demcr_.value() & DCB_DEMCR_TRCENA; }

CycleCounter::CycleCounter(DebugControl &dcb, std::function<std::uint64_t()> cycles)
    : Peripheral("DWT", sizeof(DWT_Type)),
      dcb_(dcb),
      cycles_(std::move(cycles)),
      ctrl_(define(VARNEK_REG(DWT_Type, CTRL), kDwtCtrlReset)
                .writable(0x007F1FFF)
                .fields({{"CYCCNTENA", DWT_CTRL_CYCCNTENA}})) {
  // TRCENA starts and stops it as CYCCNTENA does, in whichever order firmware sets them.
  dcb.on_demcr([this] { restart(count()); });
  ctrl_.on_write([this](std::uint32_t v) {
    const std::uint32_t now = count();
    ctrl_.set_value((ctrl_.value() & ~0x007F1FFFu) | (v & 0x007F1FFFu));
    restart(now);
  });
  define(VARNEK_REG(DWT_Type, CYCCNT))
      .peek([this] { return count(); })
      .on_write([this](std::uint32_t v) { restart(v); })
      .moves_with_time();
  for (std::uint32_t offset : {offsetof(DWT_Type, CPICNT), offsetof(DWT_Type, EXCCNT), offsetof(DWT_Type, SLEEPCNT),
                               offsetof(DWT_Type, LSUCNT), offsetof(DWT_Type, FOLDCNT)})
    define({offset, 4, "COUNTER"}).read_only();
  define(VARNEK_REG(DWT_Type, PCSR)).read_only();
  for (unsigned i = 0; i < 12; ++i)
    define({static_cast<std::uint32_t>(offsetof(DWT_Type, PID) + 4 * i), 4, i < 8 ? "PID" : "CID"}, kDwtId[i])
        .read_only();
}

bool CycleCounter::counting() const { return dcb_.trace_enabled() && (ctrl_.value() & DWT_CTRL_CYCCNTENA); }

std::uint32_t CycleCounter::count() const {
  if (!counting_) return base_value_;
  return base_value_ + static_cast<std::uint32_t>(cycles_() - base_cycles_);
}

void CycleCounter::restart(std::uint32_t value) {
  base_value_ = value;
  base_cycles_ = cycles_();
  counting_ = counting();
}

TraceMacrocell::TraceMacrocell(const DebugControl &dcb)
    : Peripheral("ITM", sizeof(ITM_Type)),
      dcb_(dcb),
      ter_(define(VARNEK_REG(ITM_Type, TER))),
      tcr_(define(VARNEK_REG(ITM_Type, TCR)).writable(0x00FF3F1F).fields({{"ITMENA", ITM_TCR_ITMENA}})) {
  define(VARNEK_REG(ITM_Type, TPR)).writable(0xF);
  define(VARNEK_REG(ITM_Type, LAR)).write_only();
  define(VARNEK_REG(ITM_Type, LSR)).read_only();
  // A port is four byte registers, so that a byte, halfword or word write sends as many bytes.
  for (unsigned port = 0; port < kPorts; ++port)
    for (unsigned b = 0; b < 4; ++b)
      define({static_cast<std::uint32_t>(offsetof(ITM_Type, STIM) + 4 * port + b), 1, "STIM"})
          .peek([b] { return b == 0 ? 1u : 0u; })  // FIFOREADY
          .on_write([this, port](std::uint32_t v) {
            const bool enabled =
                dcb_.trace_enabled() && (tcr_.value() & ITM_TCR_ITMENA) && ((ter_.value() >> port) & 1);
            if (!enabled || port != 0) return;
            text_.push_back(static_cast<char>(v));
          });
  for (unsigned i = 0; i < 12; ++i)
    define({static_cast<std::uint32_t>(offsetof(ITM_Type, PID) + 4 * i), 4, i < 8 ? "PID" : "CID"}, kItmId[i])
        .read_only();
}

}  // namespace varnek
