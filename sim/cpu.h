// The Cortex-M3 core on Unicorn, with the exception model Unicorn leaves out: entry stacks the
// eight-word frame (8-byte aligned, xPSR whole, IT state included), LR = EXC_RETURN, IPSR = the
// exception number; a return to EXC_RETURN unstacks it.
//
// Exact faults. Inside Unicorn's memory hooks the PC reads as the start of the translated block
// unless a code hook covers the instruction, and a code hook on every instruction is slow. So each
// run of the core starts from a checkpoint (registers and RAM) and records the values its
// peripheral reads returned; a data fault rewinds to the checkpoint and replays the same
// instructions under a code hook, with the recorded reads and no writes reaching the bus, to stop
// at the faulting instruction with the registers it saw. Fetch faults and undefined instructions
// are exact without this.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnek {

std::string Hex8(std::uint32_t v);

class Cpu {
 public:
  struct BlockInfo {
    unsigned instructions;
    bool self_loop;  // a branch to itself
  };
  // What the machine does around the core.
  struct Host {
    virtual ~Host() = default;
    // Before a block runs; true stops the core with the block not yet run.
    virtual bool before_block(std::uint32_t address, const BlockInfo &block) = 0;
    virtual std::uint32_t mmio_read(std::uint32_t address, unsigned width) = 0;
    virtual void mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
    // In precise mode, before each instruction; true stops the core with it not yet run.
    virtual bool before_instruction(std::uint32_t address, bool self_loop) = 0;
    // A load or store inside a watched range of memory.
    virtual void watched(std::uint32_t address, unsigned size, bool write) = 0;
  };

  enum class Stop {
    Requested,        // before_block asked for it
    ExceptionReturn,  // a branch to EXC_RETURN
    Fault,            // bad memory access, undefined or unsupported instruction
    Svc,              // supervisor call
  };
  enum class FaultKind { None, Read, Write, Fetch, Undefined, Other };
  struct StopInfo {
    Stop kind;
    std::uint32_t pc;
    FaultKind fault = FaultKind::None;
    std::uint32_t fault_address = 0;
    std::string what = {};
  };
  using RamObserver = std::function<void(std::uint32_t address, unsigned width, std::uint32_t value, std::uint32_t pc)>;

  static constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 128 * 1024;
  static constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
  // Never addressed by firmware: a function called from the host returns into it.
  static constexpr std::uint32_t kTrapBase = 0x1FFF0000, kTrapSize = 0x1000;
  static constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;

  explicit Cpu(Host &host);
  ~Cpu();
  Cpu(const Cpu &) = delete;
  Cpu &operator=(const Cpu &) = delete;

  // Writes into flash or RAM; throws SimError for bytes outside both.
  void load(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void erase_flash();

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  std::uint32_t pc() const { return reg(UC_ARM_REG_PC); }
  std::uint32_t read32(std::uint32_t address) const;
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> in);

  // The core's reset: SP from word 0, PC from word 1, thread mode, interrupts unmasked.
  void reset_core();
  StopInfo run();
  // Stacks the frame returning to `return_pc` and enters the handler of exception `number`.
  // Returns the lowest address the frame wrote.
  std::uint32_t enter_exception(unsigned number, std::uint32_t return_pc);
  // Unstacks the frame at SP after a handler returned to EXC_RETURN.
  void exception_return();
  unsigned active_exception() const { return reg(UC_ARM_REG_XPSR) & 0x1FF; }
  bool interrupts_masked() const { return reg(UC_ARM_REG_PRIMASK) & 1; }

  // Calls `f` on every store to RAM, with the PC of the storing instruction (nullptr: none). Costs
  // speed while set: every access then takes the engine's slow path.
  void observe_ram_writes(RamObserver f);
  // Precise mode: the host sees every instruction (before_instruction), not only blocks. Slow;
  // for stepping, breakpoints and watchpoints.
  void set_precise(bool on);
  bool precise() const { return precise_; }
  // Loads (`reads`) and stores (`writes`) in [begin, end) of flash or RAM reach Host::watched.
  void watch(std::uint32_t begin, std::uint32_t end, bool reads, bool writes);
  void clear_watches();

  // Ask for a stop before the next block (from a callback inside a run).
  void request_stop() { stop_requested_ = unusual_ = true; }

 private:
  struct UcClose {
    void operator()(uc_engine *uc) const { uc_close(uc); }
  };
  struct ContextFree {
    void operator()(uc_context *c) const { uc_context_free(c); }
  };

  BlockInfo block(std::uint32_t address, std::uint32_t size) {
    if (address < kFlashSize) {  // the common case: code in flash, seen before
      const std::uint32_t e = flash_blocks_[address / 2];
      if ((e >> 16) == size) return {e & 0x7FFF, (e & 0x8000) != 0};
    }
    return decode_block(address, size);
  }
  BlockInfo decode_block(std::uint32_t address, std::uint32_t size);
  void update_code_hook();
  bool self_loop_at(std::uint32_t address);
  void drop_translations();
  StopInfo replay_fault(const StopInfo &first);

  static void on_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
  static void on_code(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
  static void on_interrupt(uc_engine *uc, std::uint32_t number, void *self);
  static bool on_invalid(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                         void *self);
  static void on_ram_write(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                           void *self);
  static void on_watch(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                       void *self);
  static std::uint64_t on_mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *window);
  static void on_mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *window);

  struct MmioWindow {
    Cpu *cpu;
    std::uint32_t base;
  };

  Host &host_;
  std::unique_ptr<uc_engine, UcClose> uc_;
  std::unique_ptr<uc_context, ContextFree> checkpoint_;
  std::vector<std::uint8_t> flash_, trap_, ram_checkpoint_;
  std::array<MmioWindow, 3> windows_{};
  std::vector<std::uint32_t> flash_blocks_;  // per halfword: size << 16 | info, 0 until first seen
  std::optional<StopInfo> pending_stop_;
  bool stop_requested_ = false;
  bool unusual_ = false;  // a stop asked for, or a replay: the block hook looks closer

  // Replay of a faulting run.
  std::vector<std::uint32_t> mmio_reads_;
  std::size_t replay_pos_ = 0;
  bool replaying_ = false;

  RamObserver ram_observer_;
  uc_hook ram_hook_ = 0, code_hook_ = 0;
  bool precise_ = false;
  std::vector<uc_hook> watch_hooks_;
};

}  // namespace varnek
