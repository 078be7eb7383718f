/*
 * Runs firmware on Unicorn and passes blocks, peripheral accesses and RAM stores to the Host
 * through static hooks. A hook that ends a run leaves its reason in pending_stop_, which run()
 * clears at the start and returns at the end. Exceptions are handled between runs:
 * enter_exception() stacks a frame and points the core at the handler, and exception_return()
 * undoes this after a stop of kind ExceptionReturn.
 */
#include "cpu.h"

#include <vector>

#include "errors.h"

namespace varnek {

namespace {

void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) throw SimError(std::string(what) + ": " + uc_strerror(err));
}

// MMIO windows: the peripheral area, its bit-band alias, the system control space.
struct Window {
  std::uint32_t base, size;
};
constexpr Window kWindows[] = {{0x40000000, 0x10000}, {0x42000000, 0x200000}, {0xE000E000, 0x1000}};

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 opens a 32-bit instruction.
bool wide(std::uint16_t hw) { return (hw >> 11) >= 0x1D; }

// The IT state sits in two separate fields of xPSR, bits 26:25 and 15:10.
constexpr std::uint32_t kItMask = (3u << 25) | (0x3Fu << 10);
// In a stacked xPSR, bit 9 records that four bytes of padding were added above the frame.
constexpr std::uint32_t kFrameAlign = 1u << 9;

}  // namespace

Cpu::Cpu(Host &host) : host_(host) {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "unicorn");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "unicorn cpu model");
  check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  check(uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL), "map RAM");
  check(uc_mem_map(uc_, kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC), "map trap");
  // Each halfword becomes 0xE7FE, stored low byte first. This is the branch to itself that block()
  // reports as self_loop, so code landing anywhere in the trap stays there until the host asks for
  // a stop.
  std::vector<std::uint8_t> loop(kTrapSize);
  for (std::size_t i = 0; i < loop.size(); i += 2) {  // b .
    loop[i] = 0xFE;
    loop[i + 1] = 0xE7;
  }
  check(uc_mem_write(uc_, kTrapBase, loop.data(), loop.size()), "fill trap");
  for (std::size_t i = 0; i < std::size(kWindows); ++i) {
    // Unicorn keeps the address of this entry as callback data, so it must stay in place as long
    // as the engine is open.
    windows_[i] = MmioWindow{this, kWindows[i].base};
    check(uc_mmio_map(uc_, kWindows[i].base, kWindows[i].size, on_mmio_read, &windows_[i], on_mmio_write,
                      &windows_[i]),
          "map MMIO");
  }

  // Hooks go in before the first run, so every translated block carries them.
  uc_hook h;
  // A begin address above the end address, here 1 and 0, makes the hook cover all addresses.
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_invalid), this, 1, 0),
        "invalid hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_ram_write), this, kRamBase,
                    kRamBase + kRamSize - 1),
        "RAM hook");
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

void Cpu::load(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (uc_mem_write(uc_, address, bytes.data(), bytes.size()) != UC_ERR_OK)
    throw SimError("image segment at 0x" + std::to_string(address) + " lies outside flash and RAM");
  // The cached instruction counts describe the old bytes, and the same address and size may now
  // hold different code.
  blocks_.clear();
}

void Cpu::clear_flash() {
  std::vector<std::uint8_t> erased(kFlashSize, 0xFF);
  check(uc_mem_write(uc_, kFlashBase, erased.data(), erased.size()), "erase flash");
}

std::uint32_t Cpu::reg(int id) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void Cpu::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

std::uint32_t Cpu::read32(std::uint32_t address) const {
  std::uint32_t v = 0;
  check(uc_mem_read(uc_, address, &v, 4), "memory read");
  return v;
}

void Cpu::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  check(uc_mem_read(uc_, address, out.data(), out.size()), "memory read");
}

void Cpu::write(std::uint32_t address, std::span<const std::uint8_t> in) {
  check(uc_mem_write(uc_, address, in.data(), in.size()), "memory write");
}

void Cpu::reset_core() {
  // Relies on Unicorn numbering R0 to R12 consecutively.
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set_reg(r, 0);
  set_reg(UC_ARM_REG_XPSR, 0x01000000);  // Thumb, thread mode
  set_reg(UC_ARM_REG_PRIMASK, 0);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  set_reg(UC_ARM_REG_SP, read32(kFlashBase) & ~3u);
  // Vector entries carry the Thumb flag in bit 0, which is not part of the address.
  set_reg(UC_ARM_REG_PC, read32(kFlashBase + 4) & ~1u);
}

const Cpu::BlockInfo &Cpu::block(std::uint64_t address, std::uint32_t size) {
  // The size fills the low 16 bits and the address sits above them, so address 0x100 with size 6
  // gives 0x1000006.
  const std::uint64_t key = (address << 16) ^ size;
  if (auto it = blocks_.find(key); it != blocks_.end()) return it->second;
  std::vector<std::uint8_t> code(size);
  uc_mem_read(uc_, address, code.data(), size);
  unsigned n = 0;
  // Steps from instruction to instruction by its first halfword: a 6-byte block that opens with
  // 0xF000 advances by 4, then by 2, and counts two.
  for (std::uint32_t i = 0; i + 1 < size;) {
    const auto hw = static_cast<std::uint16_t>(code[i] | code[i + 1] << 8);
    i += wide(hw) ? 4 : 2;
    ++n;
  }
  const bool self_loop = size == 2 && code[0] == 0xFE && code[1] == 0xE7;
  // Counts at least one instruction, even for a block too short to hold a halfword.
  return blocks_.emplace(key, BlockInfo{n ? n : 1, self_loop}).first->second;
}

void Cpu::on_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const BlockInfo &b = cpu->block(address, size);
  if (cpu->host_.before_block(static_cast<std::uint32_t>(address), b.instructions, b.self_loop)) {
    cpu->pending_stop_ = StopInfo{Stop::Requested, static_cast<std::uint32_t>(address)};
    uc_emu_stop(uc);
  }
}

void Cpu::on_interrupt(uc_engine *uc, std::uint32_t number, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const std::uint32_t pc = cpu->pc();
  // These are the engine's internal exception codes, not Cortex-M exception numbers, so they must
  // not be used as vector indexes.
  switch (number) {
    case 8:  // EXCP_EXCEPTION_EXIT
      cpu->pending_stop_ = StopInfo{Stop::ExceptionReturn, pc};
      break;
    case 2:  // EXCP_SWI: PC already past the SVC
      cpu->pending_stop_ = StopInfo{Stop::Svc, pc};
      break;
    case 1:
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, 0, "undefined instruction"};
      break;
    default:
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, 0, "CPU exception " + std::to_string(number)};
      break;
  }
  uc_emu_stop(uc);
}

bool Cpu::on_invalid(uc_engine *, uc_mem_type type, std::uint64_t address, int, std::int64_t, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const char *what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write"
                                                                                  : "read";
  cpu->pending_stop_ = StopInfo{Stop::Fault, cpu->pc(), static_cast<std::uint32_t>(address),
                                std::string("bus fault on ") + what};
  // Returning false leaves the access unhandled, so uc_emu_start ends with an error; run() then
  // prefers the more detailed stop recorded above.
  return false;
}

void Cpu::on_ram_write(uc_engine *, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                       void *self) {
  static_cast<Cpu *>(self)->host_.ram_written(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                             static_cast<std::uint32_t>(value));
}

// Unicorn hands over the offset inside the window.
std::uint64_t Cpu::on_mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *window) {
  auto *w = static_cast<MmioWindow *>(window);
  return w->cpu->host_.mmio_read(w->base + static_cast<std::uint32_t>(offset), size);
}

void Cpu::on_mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *window) {
  auto *w = static_cast<MmioWindow *>(window);
  w->cpu->host_.mmio_write(w->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

Cpu::StopInfo Cpu::run() {
  pending_stop_.reset();
  // Bit 0 of the start address tells Unicorn to execute Thumb code; the PC reads back without it.
  const std::uint32_t start = pc() | 1;
  // The end address is odd, so halfword-aligned code never reaches it, and the two zeros set no
  // time or instruction limit. The run therefore ends through a hook or an error.
  const uc_err err = uc_emu_start(uc_, start, 0xFFFFFFFFu, 0, 0);
  // Checked before err, because a stop made by a hook may also surface as an engine error with
  // less detail.
  if (pending_stop_) return *pending_stop_;
  if (err == UC_ERR_INSN_INVALID) return StopInfo{Stop::Fault, pc(), 0, "undefined instruction"};
  if (err != UC_ERR_OK) return StopInfo{Stop::Fault, pc(), 0, uc_strerror(err)};
  return StopInfo{Stop::Requested, pc()};
}

std::uint32_t Cpu::enter_exception(unsigned number, std::uint32_t return_pc) {
  const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t frame = sp - 32;
  // Keeps the frame 8-byte aligned. From SP 0x20001FFC, 32 bytes down is 0x20001FDC, which has bit
  // 2 set, so the frame moves to 0x20001FD8 and bit 9 of the stacked xPSR is set.
  const bool realign = frame & 4;
  if (realign) frame -= 4;
  // The order is the one the architecture defines, and handlers may read it from the stack. It
  // must be captured before LR and xPSR are overwritten below.
  const std::uint32_t words[8] = {reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1),  reg(UC_ARM_REG_R2),
                                  reg(UC_ARM_REG_R3), reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR),
                                  return_pc & ~1u,    (xpsr & ~kFrameAlign) | (realign ? kFrameAlign : 0)};
  if (uc_mem_write(uc_, frame, words, sizeof words) != UC_ERR_OK)
    throw SimError("exception frame at 0x" + std::to_string(frame) + " lies outside RAM");
  set_reg(UC_ARM_REG_SP, frame);
  set_reg(UC_ARM_REG_LR, kExcReturnThread);
  // Clears the interrupted code's IT state, which would otherwise make the handler's first
  // instructions conditional; the stacked copy still holds it.
  set_reg(UC_ARM_REG_XPSR, (xpsr & ~(kItMask | 0x1FFu)) | number);
  // The vector table starts at the flash base with one word per exception, so number 15 is read
  // from offset 0x3C.
  set_reg(UC_ARM_REG_PC, read32(kFlashBase + 4 * number) & ~1u);
  return frame;
}

void Cpu::exception_return() {
  const std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t words[8];
  check(uc_mem_read(uc_, sp, words, sizeof words), "exception frame");
  set_reg(UC_ARM_REG_R0, words[0]);
  set_reg(UC_ARM_REG_R1, words[1]);
  set_reg(UC_ARM_REG_R2, words[2]);
  set_reg(UC_ARM_REG_R3, words[3]);
  set_reg(UC_ARM_REG_R12, words[4]);
  set_reg(UC_ARM_REG_LR, words[5]);
  // Drops the 32-byte frame and any padding: 0x20001FD8 + 32 + 4 brings SP back to 0x20001FFC.
  set_reg(UC_ARM_REG_SP, sp + 32 + ((words[7] & kFrameAlign) ? 4 : 0));
  // Brings back the IT state and the exception number of the interrupted code, so a return to
  // thread mode gives number 0 again.
  set_reg(UC_ARM_REG_XPSR, words[7] & ~kFrameAlign);
  set_reg(UC_ARM_REG_PC, words[6]);
}

}  // namespace varnek
