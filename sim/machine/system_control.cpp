/*
 * Keeps the pending, active and priority state of the system exceptions and exposes it through the
 * SCB registers. Exceptions below 16 live in pending_ and active_; higher numbers go to nvic_ with
 * 16 taken off, and the selection and priority code merges the two sources. An exception is
 * pended, chosen by next, moved to active by activate and released by deactivate. ICSR and SHCSR
 * hold no copy of this state: reads compute it and writes change it, so the firmware's view and
 * the core's cannot drift apart.
 */
#include "machine/system_control.h"

#include <bit>
#include <cstdio>
#include <span>

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
constexpr std::uint32_t kVectKeyRead = 0xFA05u << 16;
constexpr std::uint32_t kCcrReset = SCB_CCR_STKALIGN;
constexpr std::uint32_t kCcrWritable = SCB_CCR_STKALIGN | SCB_CCR_BFHFNMIGN | SCB_CCR_DIV_0_TRP | SCB_CCR_UNALIGN_TRP |
                                       SCB_CCR_USERSETMPEND | SCB_CCR_NONBASETHRDENA;
// The SHCSR bits of each exception's state.
struct HandlerBits {
  // A zero mask means SHCSR has no such bit for the exception, and the code using the table must
  // test for it.
  unsigned exception;
  std::uint32_t active, pended, enable;
};
// NMI and HardFault have no row, so SHCSR writes cannot touch their state. PendSV and SysTick show
// only their active bit here; their pending bits are reached through ICSR.
constexpr HandlerBits kHandlerBits[] = {
    {SystemControl::kMemManage, SCB_SHCSR_MEMFAULTACT, SCB_SHCSR_MEMFAULTPENDED, SCB_SHCSR_MEMFAULTENA},
    {SystemControl::kBusFault, SCB_SHCSR_BUSFAULTACT, SCB_SHCSR_BUSFAULTPENDED, SCB_SHCSR_BUSFAULTENA},
    {SystemControl::kUsageFault, SCB_SHCSR_USGFAULTACT, SCB_SHCSR_USGFAULTPENDED, SCB_SHCSR_USGFAULTENA},
    {SystemControl::kSvCall, SCB_SHCSR_SVCALLACT, SCB_SHCSR_SVCALLPENDED, 0},
    {SystemControl::kDebugMonitor, SCB_SHCSR_MONITORACT, 0, 0},
    {SystemControl::kPendSv, SCB_SHCSR_PENDSVACT, 0, 0},
    {SystemControl::kSysTick, SCB_SHCSR_SYSTICKACT, 0, 0},
};
// Only these SHCSR bits are stored in the register itself; the rest are derived from pending_ and
// active_.
constexpr std::uint32_t kEnables = SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;
// Exceptions 4 to 15 with a priority byte: 7 to 10 and 13 are reserved.
constexpr std::uint16_t kPrioritised =
    (1u << 4) | (1u << 5) | (1u << 6) | (1u << 11) | (1u << 12) | (1u << 14) | (1u << 15);
}  // namespace

// The register callbacks capture `this`, and nvic_ is held by reference, so this object must stay
// at its address and the controller must outlive it.
SystemControl::SystemControl(Nvic &nvic, std::function<unsigned()> ipsr, std::function<void()> reset)
    : Peripheral("SCB", sizeof(SCB_Type)),
      nvic_(nvic),
      ipsr_(std::move(ipsr)),
      reset_(std::move(reset)),
      vtor_(define(VARNEK_REG(SCB_Type, VTOR)).writable(SCB_VTOR_TBLOFF_MSK)),
      aircr_(define(VARNEK_REG(SCB_Type, AIRCR))
                 .fields({{"VECTKEY", SCB_AIRCR_VECTKEY_MSK, Field::Kind::Keyed},
                          {"PRIGROUP", SCB_AIRCR_PRIGROUP_MSK, Field::Kind::Keyed},
                          {"SYSRESETREQ", SCB_AIRCR_SYSRESETREQ, Field::Kind::Keyed}})),
      scr_(define(VARNEK_REG(SCB_Type, SCR))
               .writable(SCB_SCR_SEVONPEND | SCB_SCR_SLEEPDEEP | SCB_SCR_SLEEPONEXIT)
               .fields({{"SEVONPEND", SCB_SCR_SEVONPEND},
                        {"SLEEPDEEP", SCB_SCR_SLEEPDEEP},
                        {"SLEEPONEXIT", SCB_SCR_SLEEPONEXIT}})),
      ccr_(define(VARNEK_REG(SCB_Type, CCR), kCcrReset)
               .writable(kCcrWritable)
               .fields({{"STKALIGN", SCB_CCR_STKALIGN},
                        {"BFHFNMIGN", SCB_CCR_BFHFNMIGN},
                        {"DIV_0_TRP", SCB_CCR_DIV_0_TRP},
                        {"UNALIGN_TRP", SCB_CCR_UNALIGN_TRP},
                        {"USERSETMPEND", SCB_CCR_USERSETMPEND},
                        {"NONBASETHRDENA", SCB_CCR_NONBASETHRDENA}})),
      shcsr_(define(VARNEK_REG(SCB_Type, SHCSR))),
      cfsr_(define(VARNEK_REG(SCB_Type, CFSR))),
      hfsr_(define(VARNEK_REG(SCB_Type, HFSR))),
      mmfar_(define(VARNEK_REG(SCB_Type, MMFAR))),
      bfar_(define(VARNEK_REG(SCB_Type, BFAR))) {
  define(VARNEK_REG(SCB_Type, CPUID), kCpuid).read_only();
  define(VARNEK_REG(SCB_Type, ICSR))
      .fields({{"NMIPENDSET", SCB_ICSR_NMIPENDSET, Field::Kind::OneToSet},
               {"PENDSVSET", SCB_ICSR_PENDSVSET, Field::Kind::OneToSet},
               {"PENDSVCLR", SCB_ICSR_PENDSVCLR, Field::Kind::WriteOnly},
               {"PENDSTSET", SCB_ICSR_PENDSTSET, Field::Kind::OneToSet},
               {"PENDSTCLR", SCB_ICSR_PENDSTCLR, Field::Kind::WriteOnly},
               {"ISRPENDING", SCB_ICSR_ISRPENDING, Field::Kind::ReadOnly},
               {"VECTPENDING", SCB_ICSR_VECTPENDING_MSK, Field::Kind::ReadOnly},
               {"RETTOBASE", SCB_ICSR_RETTOBASE, Field::Kind::ReadOnly},
               {"VECTACTIVE", SCB_ICSR_VECTACTIVE_MSK, Field::Kind::ReadOnly}})
      .peek([this] { return icsr(); })
      .on_write([this](std::uint32_t v) { write_icsr(v); });
  // The key reads back byte-swapped; a write without the key is ignored.
  aircr_.peek([this] { return kVectKeyRead | (aircr_.value() & SCB_AIRCR_PRIGROUP_MSK); })
      .on_write([this](std::uint32_t v) {
        if ((v & SCB_AIRCR_VECTKEY_MSK) != SCB_AIRCR_VECTKEY) return;
        // Only the grouping is stored, so a reset request never stays set in the register. It is
        // stored before reset_ runs, and a keyed write that asks for a reset also replaces
        // PRIGROUP with whatever the same word holds.
        aircr_.set_value(v & SCB_AIRCR_PRIGROUP_MSK);
        if (v & SCB_AIRCR_SYSRESETREQ) reset_();
      });
  // Each priority is a byte-wide register of its own, so byte i of SHPR belongs to exception 4 +
  // i: SysTick, 15, is byte 11.
  for (unsigned i = 0; i < priority_.size(); ++i) {
    const unsigned exception = 4 + i;
    define({static_cast<std::uint32_t>(offsetof(SCB_Type, SHPR) + i), 1, "SHPR"})
        .peek([this, i] { return priority_[i]; })
        .on_write([this, i, exception](std::uint32_t v) {
          // Writes to reserved exceptions' bytes are dropped. The low four bits are not
          // implemented, so writing 0x5F stores 0x50.
          if ((kPrioritised >> exception) & 1) priority_[i] = static_cast<std::uint8_t>(v & 0xF0);
        });
  }
  shcsr_
      .fields({{"USGFAULTENA", SCB_SHCSR_USGFAULTENA},
               {"BUSFAULTENA", SCB_SHCSR_BUSFAULTENA},
               {"MEMFAULTENA", SCB_SHCSR_MEMFAULTENA},
               {"SVCALLPENDED", SCB_SHCSR_SVCALLPENDED},
               {"SYSTICKACT", SCB_SHCSR_SYSTICKACT},
               {"PENDSVACT", SCB_SHCSR_PENDSVACT},
               {"SVCALLACT", SCB_SHCSR_SVCALLACT},
               {"USGFAULTACT", SCB_SHCSR_USGFAULTACT},
               {"BUSFAULTACT", SCB_SHCSR_BUSFAULTACT},
               {"MEMFAULTACT", SCB_SHCSR_MEMFAULTACT}})
      .peek([this] { return shcsr(); })
      .on_write([this](std::uint32_t v) { write_shcsr(v); });
  // Fault status bits stay until software writes a 1 to them.
  for (Register *r : {&cfsr_, &hfsr_}) r->on_write([r](std::uint32_t v) { r->set_value(r->value() & ~v); });
  cfsr_.fields({{"DIVBYZERO", SCB_CFSR_DIVBYZERO, Field::Kind::OneToClear},
                {"UNALIGNED", SCB_CFSR_UNALIGNED, Field::Kind::OneToClear},
                {"NOCP", SCB_CFSR_NOCP, Field::Kind::OneToClear},
                {"INVPC", SCB_CFSR_INVPC, Field::Kind::OneToClear},
                {"INVSTATE", SCB_CFSR_INVSTATE, Field::Kind::OneToClear},
                {"UNDEFINSTR", SCB_CFSR_UNDEFINSTR, Field::Kind::OneToClear},
                {"BFARVALID", SCB_CFSR_BFARVALID, Field::Kind::OneToClear},
                {"STKERR", SCB_CFSR_STKERR, Field::Kind::OneToClear},
                {"UNSTKERR", SCB_CFSR_UNSTKERR, Field::Kind::OneToClear},
                {"IMPRECISERR", SCB_CFSR_IMPRECISERR, Field::Kind::OneToClear},
                {"PRECISERR", SCB_CFSR_PRECISERR, Field::Kind::OneToClear},
                {"IBUSERR", SCB_CFSR_IBUSERR, Field::Kind::OneToClear},
                {"MMARVALID", SCB_CFSR_MMARVALID, Field::Kind::OneToClear},
                {"MSTKERR", SCB_CFSR_MSTKERR, Field::Kind::OneToClear},
                {"MUNSTKERR", SCB_CFSR_MUNSTKERR, Field::Kind::OneToClear},
                {"DACCVIOL", SCB_CFSR_DACCVIOL, Field::Kind::OneToClear},
                {"IACCVIOL", SCB_CFSR_IACCVIOL, Field::Kind::OneToClear}});
  hfsr_.fields({{"DEBUGEVT", SCB_HFSR_DEBUGEVT, Field::Kind::OneToClear},
                {"FORCED", SCB_HFSR_FORCED, Field::Kind::OneToClear},
                {"VECTTBL", SCB_HFSR_VECTTBL, Field::Kind::OneToClear}});
  define(VARNEK_REG(SCB_Type, DFSR)).on_write([](std::uint32_t) {});
  define(VARNEK_REG(SCB_Type, AFSR)).read_only();
  define(VARNEK_REG(SCB_Type, MPU_TYPE)).read_only();  // DREGION 0: no MPU
}

// Clears the state kept outside the register objects; device interrupt state belongs to nvic_.
void SystemControl::reset_state() {
  pending_ = active_ = 0;
  priority_.fill(0);
}

// Returns the full priority, before grouping. The fixed negative values place Reset, NMI and
// HardFault ahead of any configurable byte, whose lowest value is 0.
int SystemControl::priority(unsigned exception) const {
  if (exception <= kHardFault) return static_cast<int>(exception) - 4;  // Reset -3, NMI -2, HardFault -1
  if (exception < kFirstDevice) return priority_[exception - 4];
  return nvic_.priority(exception - kFirstDevice);
}

int SystemControl::group(int priority) const {
  // Fixed priorities must skip the mask: -1 & 0xF0 would be 240, which would put HardFault behind
  // nearly everything.
  if (priority < 0) return priority;
  const unsigned prigroup = (aircr_.value() & SCB_AIRCR_PRIGROUP_MSK) >> 8;
  // Clears the subpriority bits. With PRIGROUP 5 the mask is 0xC0, so 0x50 and 0x70 both become
  // 0x40 and neither can preempt the other. With PRIGROUP 7 the mask is 0, and all configurable
  // priorities fall into one group.
  return priority & static_cast<int>((0xFFu << (prigroup + 1)) & 0xFF);
}

// Starts from the thread level and lets each active exception and mask only lower the value. With
// PRIGROUP 3, an active SysTick at 0x80 and BASEPRI 0x40, the level goes from 256 to 0x80 to 0x40.
int SystemControl::execution_priority(const Masks &masks) const {
  int level = kThreadPriority;
  // `a &= a - 1` clears the lowest set bit, so the loop runs once per active exception. All of
  // them count, not just the newest, because a nested handler may have had its priority changed
  // since entry.
  for (std::uint16_t a = active_; a; a &= a - 1) level = std::min(level, group(priority(std::countr_zero(a))));
  for (std::uint64_t a = nvic_.active_mask(); a; a &= a - 1)
    level = std::min(level, group(nvic_.priority(static_cast<unsigned>(std::countr_zero(a)))));
  // BASEPRI 0 means no masking; taken as a priority, it would block every configurable exception.
  if (masks.basepri != 0) level = std::min(level, group(masks.basepri & 0xF0));
  if (masks.primask) level = std::min(level, 0);
  // preempts asks for a strictly lower value, so -1 holds back HardFault as well, while NMI at -2
  // can still pass. PRIMASK's 0 lets both through.
  if (masks.faultmask) level = std::min(level, -1);
  return level;
}

unsigned SystemControl::active_count() const {
  return static_cast<unsigned>(std::popcount(active_) + std::popcount(nvic_.active_mask()));
}

// Compares full priorities, so the subpriority orders exceptions of one group even though it
// cannot cause preemption.
std::optional<unsigned> SystemControl::next_system() const {
  std::optional<unsigned> best;
  for (std::uint16_t p = pending_; p; p &= p - 1) {
    const auto e = static_cast<unsigned>(std::countr_zero(p));
    // An exception pended again while its handler runs waits for deactivate before it can be
    // chosen.
    if (active(e)) continue;
    // Bits are visited from the lowest number up, and the strict comparison keeps the earlier one
    // on a tie.
    if (!best || priority(e) < priority(*best)) best = e;
  }
  return best;
}

// Picks a candidate without looking at the masks or at what is running; to_take applies those.
std::optional<unsigned> SystemControl::next() const {
  std::optional<unsigned> best = next_system();
  if (const auto irq = nvic_.next()) {
    const unsigned e = kFirstDevice + *irq;
    // Device numbers are higher than all system numbers, so an equal priority leaves the system
    // exception in place. With SysTick at 0x40, device interrupt 3 at 0x40 loses, but at 0x30 it
    // wins as exception 19.
    if (!best || priority(e) < priority(*best)) best = e;
  }
  return best;
}

// Reserved numbers below 16 are ignored, which keeps pending_ within kSystem; a stray bit there
// would make ready() true and be offered by next.
void SystemControl::pend(unsigned exception) {
  if (exception >= kFirstDevice) {
    nvic_.pend(exception - kFirstDevice);
  } else if ((kSystem >> exception) & 1) {
    pending_ = static_cast<std::uint16_t>(pending_ | 1u << exception);
  }
}

void SystemControl::unpend(unsigned exception) {
  if (exception >= kFirstDevice) {
    nvic_.unpend(exception - kFirstDevice);
  } else {
    pending_ = static_cast<std::uint16_t>(pending_ & ~(1u << exception));
  }
}

bool SystemControl::pending(unsigned exception) const {
  return exception >= kFirstDevice ? nvic_.pending(exception - kFirstDevice) : (pending_ >> exception) & 1;
}

bool SystemControl::active(unsigned exception) const {
  return exception >= kFirstDevice ? nvic_.active(exception - kFirstDevice) : (active_ >> exception) & 1;
}

// Pending is cleared at entry, not at return, so a pend that arrives while the handler runs is
// kept as a new request.
void SystemControl::activate(unsigned exception) {
  if (exception >= kFirstDevice) {
    nvic_.enter(exception - kFirstDevice);
    return;
  }
  pending_ = static_cast<std::uint16_t>(pending_ & ~(1u << exception));
  active_ = static_cast<std::uint16_t>(active_ | (1u << exception));
}

// Leaves the pending bit alone, so an exception pended during its own handler can be taken again
// afterwards.
void SystemControl::deactivate(unsigned exception) {
  if (exception >= kFirstDevice) {
    nvic_.exit(exception - kFirstDevice);
    return;
  }
  active_ = static_cast<std::uint16_t>(active_ & ~(1u << exception));
}

bool SystemControl::enabled(unsigned exception) const {
  // Rows without an enable mask fall through to true, as do exceptions with no row. Device
  // interrupts therefore get true here too; their enable bits are kept in nvic_.
  for (const HandlerBits &b : kHandlerBits)
    if (b.exception == exception && b.enable) return shcsr_.value() & b.enable;
  return true;
}

std::uint32_t SystemControl::icsr() const {
  std::uint32_t v = ipsr_() & SCB_ICSR_VECTACTIVE_MSK;
  if (pending(kNmi)) v |= SCB_ICSR_NMIPENDSET;
  if (pending(kPendSv)) v |= SCB_ICSR_PENDSVSET;
  if (pending(kSysTick)) v |= SCB_ICSR_PENDSTSET;
  // Counts disabled device interrupts too, whereas VECTPENDING below comes from next and considers
  // only enabled ones. ISRPENDING can thus be set while VECTPENDING is 0.
  if (nvic_.pending_mask() != 0) v |= SCB_ICSR_ISRPENDING;
  // Masked exceptions are shown as well, since next ignores the masks. Device interrupt 3 is
  // exception 19 and reads as 0x13000.
  if (const auto e = next()) v |= (*e << 12) & SCB_ICSR_VECTPENDING_MSK;
  // No other exception active than the one running (or none at all).
  if (active_count() <= 1) v |= SCB_ICSR_RETTOBASE;
  return v;
}

// Zero bits change nothing. When a word holds both the set and the clear bit of PendSV or SysTick,
// setting wins. NMI has no clear bit here.
void SystemControl::write_icsr(std::uint32_t v) {
  if (v & SCB_ICSR_NMIPENDSET) pend(kNmi);
  if (v & SCB_ICSR_PENDSVSET) {
    pend(kPendSv);
  } else if (v & SCB_ICSR_PENDSVCLR) {
    unpend(kPendSv);
  }
  if (v & SCB_ICSR_PENDSTSET) {
    pend(kSysTick);
  } else if (v & SCB_ICSR_PENDSTCLR) {
    unpend(kSysTick);
  }
}

// Lays the live active and pending bits over the stored enables, so a read followed by a write of
// the same value leaves the state as it was.
std::uint32_t SystemControl::shcsr() const {
  std::uint32_t v = shcsr_.value() & kEnables;
  for (const HandlerBits &b : kHandlerBits) {
    if (active(b.exception)) v |= b.active;
    if (b.pended && pending(b.exception)) v |= b.pended;
  }
  return v;
}

// The active and pending bits are writable, as the architecture allows for a context switch.
void SystemControl::write_shcsr(std::uint32_t v) {
  // The whole word counts: a zero active or pending bit clears that state. Software that wants to
  // change one enable must read the register first and write the other bits back.
  shcsr_.set_value(v & kEnables);
  for (const HandlerBits &b : kHandlerBits) {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << b.exception);
    active_ = static_cast<std::uint16_t>((v & b.active) ? active_ | bit : active_ & ~bit);
    // Without this test a row with no pending bit would take the clearing branch, and each SHCSR
    // write would lose a pending PendSV or SysTick.
    if (b.pended) pending_ = static_cast<std::uint16_t>((v & b.pended) ? pending_ | bit : pending_ & ~bit);
  }
}

// Lists every cause still held, joined by "; ", so faults recorded at different times can appear
// together until software clears them.
std::string SystemControl::describe_fault() const {
  struct Reason {
    std::uint32_t bit;
    const char *what;
  };
  static constexpr Reason kUsage[] = {{SCB_CFSR_DIVBYZERO, "divide by zero"},
                                      {SCB_CFSR_UNALIGNED, "unaligned access"},
                                      {SCB_CFSR_NOCP, "no coprocessor"},
                                      {SCB_CFSR_INVPC, "invalid exception return"},
                                      {SCB_CFSR_INVSTATE, "instruction in ARM state"},
                                      {SCB_CFSR_UNDEFINSTR, "undefined instruction"}};
  static constexpr Reason kBus[] = {{SCB_CFSR_IBUSERR, "bus error on instruction fetch"},
                                    {SCB_CFSR_PRECISERR, "precise data bus error"},
                                    {SCB_CFSR_IMPRECISERR, "imprecise data bus error"},
                                    {SCB_CFSR_UNSTKERR, "bus error unstacking"},
                                    {SCB_CFSR_STKERR, "bus error stacking"}};
  static constexpr Reason kMem[] = {{SCB_CFSR_IACCVIOL, "instruction access violation"},
                                    {SCB_CFSR_DACCVIOL, "data access violation"},
                                    {SCB_CFSR_MUNSTKERR, "access violation unstacking"},
                                    {SCB_CFSR_MSTKERR, "access violation stacking"}};
  const std::uint32_t cfsr = cfsr_.value();
  std::string out;
  auto add = [&](const char *kind, std::span<const Reason> reasons, bool address_valid, std::uint32_t address) {
    for (const Reason &r : reasons) {
      if (!(cfsr & r.bit)) continue;
      if (!out.empty()) out += "; ";
      out += std::string(kind) + ": " + r.what;
      // The address is given only for these two causes and only while its valid bit is set;
      // otherwise the address register may hold a value from another fault.
      if (address_valid && (r.bit == SCB_CFSR_PRECISERR || r.bit == SCB_CFSR_DACCVIOL)) {
        char at[16];
        std::snprintf(at, sizeof at, "0x%08X", address);
        out += std::string(" at ") + at;
      }
    }
  };
  add("UsageFault", kUsage, false, 0);
  add("BusFault", kBus, cfsr & SCB_CFSR_BFARVALID, bfar_.value());
  add("MemManage", kMem, cfsr & SCB_CFSR_MMARVALID, mmfar_.value());
  if (hfsr_.value() & SCB_HFSR_VECTTBL) out = "HardFault: vector table read" + (out.empty() ? "" : "; " + out);
  // Comes last so that it wraps the causes already gathered. A forced precise error with a valid
  // address gives "HardFault, forced: BusFault: precise data bus error at 0x30000000".
  if (hfsr_.value() & SCB_HFSR_FORCED) out = "HardFault, forced: " + (out.empty() ? std::string("no cause held") : out);
  return out;
}

// The 40 lines need two groups, so the register reads (40 + 31) / 32 - 1 = 1.
InterruptControllerType::InterruptControllerType() : Peripheral("SCnSCB", sizeof(SCnSCB_Type)) {
  // INTLINESNUM: groups of 32 device lines, less one.
  define(VARNEK_REG(SCnSCB_Type, ICTR), (Nvic::kLines + 31) / 32 - 1).read_only();
}

// The callback keeps a reference to the controller, which must outlive this block.
SoftwareTrigger::SoftwareTrigger(Nvic &nvic) : Peripheral("STIR", sizeof(STIR_Type)) {
  define({0, 4, "STIR"}).write_only().on_write([&nvic](std::uint32_t v) {
    // The nine-bit field reaches 511, but Nvic::pend shifts by the number unchecked, so 40 and
    // above are dropped here.
    if ((v & 0x1FF) < Nvic::kLines) nvic.pend(v & 0x1FF);
  });
}

}  // namespace varnek
