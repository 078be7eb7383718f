// The Cortex-M3 core on Unicorn, with the exception model Unicorn leaves out: entry stacks the
// eight-word frame (8-byte aligned, xPSR whole, IT state included), LR = EXC_RETURN, IPSR = the
// exception number; a return to EXC_RETURN unstacks it.
//
// Exact: a code hook covers every instruction, so the host decides before each one (time,
// interrupts, stops) and the PC is exact in every memory callback. A fault stops at the faulting
// instruction with the registers it saw; a stop asked for leaves the core before the instruction,
// nothing of it run.
//
// Once the host wants it, a block hook sees each translated block as it is entered; the host may
// take the block whole, charging it there, and its instructions then pass the code hook without
// asking the host. The code hook stays on every translation, so which blocks are taken whole never
// depends on what the engine translated when.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/memory_map.h"
#include "wiring/state.h"

struct uc_struct;  // the engine, which only cpu.cpp sees

namespace varnek {

class Cpu {
 public:
  // The core's registers as the host names them: r0 to r12, SP, LR and PC by their numbers, then
  // the special ones.
  enum Reg : int {
    kR0 = 0,
    kR1,
    kR2,
    kR3,
    kR4,
    kR5,
    kR6,
    kR7,
    kR8,
    kR9,
    kR10,
    kR11,
    kR12,
    kSp,
    kLr,
    kPc,
    kXpsr,
    kMsp,
    kPsp,
    kPrimask,
    kBasepri,
    kFaultmask,
    kControl,
    kRegs
  };

  // An instruction where the core waits: a branch to itself, a wait for an interrupt or an event;
  // and the event it may wait for, sent.
  enum class Rest : std::uint8_t { None, SelfLoop, Wfi, Wfe, Sev };

  // What the machine does around the core.
  struct Host {
    virtual ~Host() = default;
    // Before each instruction, with what it is if it waits; true stops the core with it not yet
    // run.
    virtual bool before_instruction(std::uint32_t address, Rest rest) = 0;
    virtual std::uint32_t mmio_read(std::uint32_t address, unsigned width) = 0;
    virtual void mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
    // A load or store inside a watched range of memory.
    virtual void watched(std::uint32_t address, unsigned size, bool write) = 0;
    // At the entry of the translated block [address, address + size): true takes it whole, its
    // instructions then run without before_instruction.
    virtual bool enter_block(std::uint32_t address, unsigned size) = 0;
  };

  enum class Stop {
    Requested,        // before_instruction asked for it
    ExceptionReturn,  // a branch to EXC_RETURN
    Fault,            // bad memory access, undefined or unsupported instruction
    Svc,              // supervisor call
  };
  // The last five the core's own checks raise: ARM state, a coprocessor instruction, a divide by
  // zero or an unaligned access trapped, an EXC_RETURN that returns nowhere valid.
  enum class FaultKind {
    None,
    Read,
    Write,
    Fetch,
    Undefined,
    Other,
    InvalidState,
    NoCoprocessor,
    DivideByZero,
    Unaligned,
    InvalidReturn
  };
  static constexpr FaultKind kLastFaultKind = FaultKind::InvalidReturn;
  struct StopInfo {
    Stop kind;
    std::uint32_t pc;
    FaultKind fault = FaultKind::None;
    std::uint32_t fault_address = 0;
    std::string what = {};
  };
  using RamObserver = std::function<void(std::uint32_t address, unsigned width, std::uint32_t value, std::uint32_t pc)>;

  // Never addressed by firmware: a function called from the host returns into it.
  static constexpr std::uint32_t kTrapBase = 0x1FFF0000, kTrapSize = 0x1000;
  // EXC_RETURN: back to a handler, to thread mode on the main stack, to thread mode on the process
  // stack.
  static constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1, kExcReturnThread = 0xFFFFFFF9,
                                 kExcReturnThreadPsp = 0xFFFFFFFD;
  // Thumb, in the handler of exception 3: privileged whatever CONTROL says.
  static constexpr std::uint32_t kHandlerMode = 0x01000003;

  explicit Cpu(Host &host);
  ~Cpu();
  Cpu(const Cpu &) = delete;
  Cpu &operator=(const Cpu &) = delete;

  // Writes into flash or RAM; throws SimError for bytes outside both.
  void load(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void erase_flash();

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  std::uint32_t pc() const { return reg(kPc); }
  // Several registers in one call.
  void regs(std::span<const int> ids, std::span<std::uint32_t> out) const;
  // The halfword of code at `address` (0 where there is no memory).
  std::uint16_t halfword(std::uint32_t address) const {
    if (address < memory::kFlashSize - 1) return static_cast<std::uint16_t>(flash_[address] | flash_[address + 1] << 8);
    return halfword_outside_flash(address);
  }
  std::uint32_t read32(std::uint32_t address) const;
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> in);

  // Whether the next run asks the host about each block; a block not asked about runs
  // instruction by instruction.
  void offer_blocks(bool on);
  // Counts the host's writes into flash: what is known of the code there holds while it stands.
  std::uint64_t flash_writes() const { return flash_writes_; }

  // Saves or restores the core's registers and RAM. Flash is the image's: not part of it.
  void state(StateIo &io);

  // The core's reset: SP from word 0, PC from word 1, thread mode, interrupts unmasked.
  void reset_core();
  StopInfo run();
  // Stacks the frame returning to `return_pc` on the stack in use and enters the handler of
  // exception `number` from the table at `vector_table`, on the main stack, LR the EXC_RETURN for
  // where it came from. `align8`: the frame starts on a doubleword. Returns the frame's address.
  std::uint32_t enter_exception(unsigned number, std::uint32_t return_pc, std::uint32_t vector_table = 0,
                                bool align8 = true);
  // Enters the handler of `number` in place of the one running, on the frame already stacked, LR
  // `exc_return` (tail-chaining, late arrival).
  void chain_exception(unsigned number, std::uint32_t exc_return, std::uint32_t vector_table);
  // Unstacks the frame a handler returned to with `exc_return`, one of the three above.
  void exception_return(std::uint32_t exc_return);
  unsigned active_exception() const { return reg(kXpsr) & 0x1FF; }

  // Calls `f` on every store to RAM, with the PC of the storing instruction (nullptr: none). Costs
  // speed while set: every access then takes the engine's slow path.
  void observe_ram_writes(RamObserver f);
  bool observing_ram() const { return ram_hook_ != 0; }
  // Loads (`reads`) and stores (`writes`) of flash and RAM reach Host::watched, which picks the
  // ones it watches. Either costs speed while on: every access takes the engine's slow path.
  void watch_memory(bool reads, bool writes);

 private:
  struct UcClose {
    void operator()(uc_struct *uc) const;
  };
  friend struct Hooks;  // the engine's callbacks

  Rest rest_at(std::uint32_t address) const;
  std::uint16_t halfword_outside_flash(std::uint32_t address) const;
  void drop_translations();

  struct MmioWindow {
    Cpu *cpu;
    std::uint32_t base;
  };

  Host &host_;
  std::unique_ptr<uc_struct, UcClose> uc_;
  std::vector<std::uint8_t> flash_, trap_;
  std::array<MmioWindow, std::size(memory::kRegisterWindows)> windows_{};
  std::optional<StopInfo> pending_stop_;

  // The block the host took whole, which the code hook passes by.
  std::uint32_t whole_start_ = 0, whole_size_ = 0;
  bool offer_blocks_ = false;
  std::size_t block_hook_ = 0;
  std::uint64_t flash_writes_ = 0;

  RamObserver ram_observer_;
  std::size_t ram_hook_ = 0;             // the engine's hook handles
  std::size_t watch_hooks_[2] = {0, 0};  // loads, stores
};

}  // namespace varnek
