// The system control block at SCB_BASE and the core's exception state it shows: which system
// exceptions are pending and active, their priorities, the priority grouping, the vector table's
// place, sleep and trap configuration, and the fault status. With the interrupt controller it
// decides which exception is taken next and whether it preempts what runs.
//
// Priorities are the core's: Reset -3, NMI -2, HardFault -1, the others a byte of which the upper
// four bits are implemented. The execution priority is the highest (lowest value) of every active
// exception's group priority, BASEPRI's, 0 with PRIMASK and -1 with FAULTMASK; thread mode with
// none of these runs at 256. A pending exception preempts only with a group priority below it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "machine/nvic.h"
#include "wiring/peripheral.h"

namespace varnek {

class SystemControl : public Peripheral {
 public:
  // Exception numbers.
  enum : unsigned {
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvCall = 11,
    kDebugMonitor = 12,
    kPendSv = 14,
    kSysTick = 15,
    kFirstDevice = 16,
  };
  // Cortex-M3, revision r2p1.
  static constexpr std::uint32_t kCpuid = 0x412FC231;
  static constexpr int kThreadPriority = 256;
  // The masks as the core holds them.
  struct Masks {
    bool primask = false, faultmask = false;
    std::uint8_t basepri = 0;
  };

  // `ipsr` tells the exception the core is in; `reset` asks for a chip reset (SYSRESETREQ).
  SystemControl(Nvic &nvic, std::function<unsigned()> ipsr, std::function<void()> reset);

  // Something may be taken: a system exception or an enabled device interrupt is pending.
  bool ready() const { return pending_ != 0 || nvic_.ready(); }
  // The pending exception to take next: the lowest priority value, then the lowest number.
  std::optional<unsigned> next() const;
  int priority(unsigned exception) const;
  int group(int priority) const;
  int execution_priority(const Masks &masks) const;
  // `exception` (pending) would be taken now.
  bool preempts(unsigned exception, const Masks &masks) const {
    return group(priority(exception)) < execution_priority(masks);
  }
  // The exception to take now, if one preempts what runs.
  std::optional<unsigned> to_take(const Masks &masks) const {
    const auto e = next();
    return e && preempts(*e, masks) ? e : std::nullopt;
  }
  // The number of exceptions active, device interrupts included.
  unsigned active_count() const;

  void pend(unsigned exception);
  void unpend(unsigned exception);
  bool pending(unsigned exception) const;
  bool active(unsigned exception) const;
  // Entry: pending cleared, active set. Return: active cleared.
  void activate(unsigned exception);
  void deactivate(unsigned exception);

  std::uint32_t vector_table() const { return vtor_.value(); }
  bool stack_align() const { return ccr_.value() & kStkAlign; }
  bool sleep_on_exit() const { return scr_.value() & kSleepOnExit; }
  bool divide_trap() const { return ccr_.value() & kDivTrap; }
  bool unaligned_trap() const { return ccr_.value() & kUnalignTrap; }
  bool thread_from_handler() const { return ccr_.value() & kNonBaseThread; }
  // The fault's handler is enabled (MemManage, BusFault, UsageFault; the rest always are).
  bool enabled(unsigned exception) const;

  // Fault status as the core records it: CFSR bits, the HardFault reason, the fault addresses.
  void record_fault(std::uint32_t cfsr_bits) { cfsr_.set_value(cfsr_.value() | cfsr_bits); }
  void record_hard_fault(std::uint32_t hfsr_bits) { hfsr_.set_value(hfsr_.value() | hfsr_bits); }
  void record_bus_address(std::uint32_t address) { bfar_.set_value(address); }
  // What the fault status registers say, in words: "UsageFault: divide by zero", "BusFault:
  // precise data bus error at 0x30000000", "HardFault, forced: ..."; empty when they hold nothing.
  std::string describe_fault() const;
  std::uint32_t cfsr() const { return cfsr_.value(); }
  std::uint32_t hfsr() const { return hfsr_.value(); }
  std::uint32_t bfar() const { return bfar_.value(); }
  std::uint32_t mmfar() const { return mmfar_.value(); }

 private:
  static constexpr std::uint32_t kStkAlign = 1u << 9, kDivTrap = 1u << 4, kUnalignTrap = 1u << 3,
                                 kNonBaseThread = 1u << 0;
  static constexpr std::uint32_t kSleepOnExit = 1u << 1;
  // Exceptions 2 to 15 whose state is kept here; the others are reserved.
  static constexpr std::uint16_t kSystem = (1u << kNmi) | (1u << kHardFault) | (1u << kMemManage) | (1u << kBusFault) |
                                           (1u << kUsageFault) | (1u << kSvCall) | (1u << kDebugMonitor) |
                                           (1u << kPendSv) | (1u << kSysTick);

  std::uint32_t icsr() const;
  void write_icsr(std::uint32_t v);
  std::uint32_t shcsr() const;
  void write_shcsr(std::uint32_t v);
  std::optional<unsigned> next_system() const;

  void reset_state() override;
  std::uint32_t state_version() const override { return 1; }
  void own_state(StateIo &io) override {
    io("pending", pending_, kSystem);
    io("active", active_, kSystem);
    io("priority", priority_);
  }

  Nvic &nvic_;
  std::function<unsigned()> ipsr_;
  std::function<void()> reset_;
  Register &vtor_, &aircr_, &scr_, &ccr_, &shcsr_, &cfsr_, &hfsr_, &mmfar_, &bfar_;
  std::uint16_t pending_ = 0, active_ = 0;   // a bit per exception number below 16
  std::array<std::uint8_t, 12> priority_{};  // exceptions 4 to 15
};

// The interrupt controller type register and the software trigger: small blocks of their own.
class InterruptControllerType : public Peripheral {
 public:
  InterruptControllerType();
};
class SoftwareTrigger : public Peripheral {
 public:
  explicit SoftwareTrigger(Nvic &nvic);
};

}  // namespace varnek
