// The Cortex-M3 core on Unicorn, with the exception model Unicorn leaves out: entry stacks the
// eight-word frame (8-byte aligned, xPSR whole, IT state included), LR = EXC_RETURN, IPSR = the
// exception number; a return to EXC_RETURN unstacks it.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace varnek {

class Cpu {
 public:
  // What the board does around the core.
  struct Host {
    virtual ~Host() = default;
    // Before a block runs; true stops the core with the block not yet run.
    virtual bool before_block(std::uint32_t address, unsigned instructions, bool self_loop) = 0;
    virtual std::uint32_t mmio_read(std::uint32_t address, unsigned width) = 0;
    virtual void mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
    virtual void ram_written(std::uint32_t address, unsigned width, std::uint32_t value) = 0;
  };

  enum class Stop {
    Requested,       // before_block asked for it
    ExceptionReturn, // a branch to EXC_RETURN
    Fault,           // bad memory access, undefined or unsupported instruction
    Svc,             // supervisor call
  };
  struct StopInfo {
    Stop kind;
    std::uint32_t pc;
    std::uint32_t fault_address = 0;
    std::string what = {};
  };

  static constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 128 * 1024;
  static constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
  // Never addressed by firmware: a called function returns into it.
  static constexpr std::uint32_t kTrapBase = 0x1FFF0000, kTrapSize = 0x1000;
  static constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;

  explicit Cpu(Host &host);
  ~Cpu();
  Cpu(const Cpu &) = delete;
  Cpu &operator=(const Cpu &) = delete;

  void load(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void clear_flash();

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

 private:
  struct BlockInfo {
    unsigned instructions;
    bool self_loop;
  };
  const BlockInfo &block(std::uint64_t address, std::uint32_t size);

  static void on_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
  static void on_interrupt(uc_engine *uc, std::uint32_t number, void *self);
  static bool on_invalid(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void *self);
  static void on_ram_write(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size,
                           std::int64_t value, void *self);
  static std::uint64_t on_mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *self);
  static void on_mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void *self);

  struct MmioWindow {
    Cpu *cpu;
    std::uint32_t base;
  };

  Host &host_;
  uc_engine *uc_ = nullptr;
  std::array<MmioWindow, 3> windows_{};
  std::unordered_map<std::uint64_t, BlockInfo> blocks_;
  std::optional<StopInfo> pending_stop_;
};

}  // namespace varnek
