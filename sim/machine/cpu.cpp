/*
 * Runs the firmware on a Cortex-M3 core emulated by the Unicorn engine and lets the host decide
 * what happens between instructions and at peripheral registers. Engine callbacks do not handle
 * exceptions or faults themselves: they store a StopInfo in pending_stop_ and stop the engine, and
 * run() returns that to its caller. Between runs the caller moves the core on with
 * enter_exception, chain_exception or exception_return, then calls run() again from the PC they
 * left. The engine keeps translated code with the hook calls and memory paths built in, so changes
 * to code bytes or to hooks are followed by dropping translations.
 */
#include "machine/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "base/errors.h"
#include "base/format.h"
#include "machine/thumb.h"

namespace varnek {

namespace {

// For engine calls that have to succeed. run() does not pass the result of uc_emu_start through
// it, because an error there is the firmware's fault to report and not the simulator's.
void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) throw SimError(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// The engine's number for each of ours.
constexpr int kUcRegs[Cpu::kRegs] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,     UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,    UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,        UC_ARM_REG_XPSR,   UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
// The id indexes kUcRegs directly, so the table must keep the order of Cpu's register ids, and the
// range is tested before the lookup.
int UcReg(int id) {
  if (id < 0 || id >= Cpu::kRegs) throw SimError("no core register " + std::to_string(id));
  return kUcRegs[id];
}

// The IT state lies in two pieces of xPSR, bits 25-26 and 10-15, which makes the mask 0x0600FC00.
// Exception entry clears it, or the handler's first instructions would be taken as part of the
// interrupted IT block.
constexpr std::uint32_t kItMask = (3u << 25) | (0x3Fu << 10);
// Bit 9 of the stacked xPSR says that four bytes of padding were added above the frame.
// enter_exception sets it and exception_return reads it to put the stack pointer back exactly.
constexpr std::uint32_t kFrameAlign = 1u << 9;

}  // namespace

// The engine's callbacks, with its types.
struct Hooks {
  using StopInfo = Cpu::StopInfo;
  using Stop = Cpu::Stop;
  using FaultKind = Cpu::FaultKind;
  using MmioWindow = Cpu::MmioWindow;
  static constexpr std::uint32_t kTrapBase = Cpu::kTrapBase, kTrapSize = Cpu::kTrapSize;
  // `self` is the Cpu given at uc_hook_add. The engine calls these from inside uc_emu_start, so
  // they run while run() is still on the stack.
  static void code(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
  static void block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
  static void interrupt(uc_engine *uc, std::uint32_t number, void *self);
  static bool invalid(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *self);
  static void ram_write(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                        void *self);
  static void watch(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *self);
  // The two MMIO callbacks get the MmioWindow in place of the Cpu, since the engine passes an
  // offset and not the full address.
  static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *window);
  static void mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *window);
};

void Cpu::UcClose::operator()(uc_struct *uc) const { uc_close(uc); }

// Flash starts erased, all 0xFF. The engine keeps raw pointers to this object, flash_, trap_ and
// windows_, so none of them may move or be reallocated while it is open.
Cpu::Cpu(Host &host) : host_(host), flash_(memory::kFlashSize, 0xFF), trap_(kTrapSize) {
  uc_engine *uc = nullptr;
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
  // Handed over before the next check, so that a throw further down still closes the engine.
  uc_.reset(uc);
  // The model has to be chosen before memory is mapped: the engine sets itself up at the first
  // such call and takes no other model afterwards.
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "cpu model");
  // Bytes FE E7 are the little-endian halfword 0xE7FE, a branch to itself, so a core that gets
  // into the trap stays at the address where it entered.
  for (std::size_t i = 0; i < trap_.size(); i += 2) {  // b .
    trap_[i] = 0xFE;
    trap_[i + 1] = 0xE7;
  }
  // Mapped without write permission, so a store by the firmware arrives in Hooks::invalid as
  // UC_MEM_WRITE_PROT and becomes a bus fault. The host's own writes through uc_mem_write are not
  // bound by this.
  check(uc_mem_map_ptr(uc, memory::kFlashBase, memory::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "map flash");
  // RAM in the engine's own memory: mapped from host memory every store costs twice as much.
  check(uc_mem_map(uc, memory::kRamBase, memory::kRamSize, UC_PROT_ALL), "map RAM");
  check(uc_mem_map_ptr(uc, kTrapBase, kTrapSize, UC_PROT_READ | UC_PROT_EXEC, trap_.data()), "map trap");
  for (std::size_t i = 0; i < std::size(memory::kRegisterWindows); ++i) {
    // Filled before mapping, because the engine is given the address of this element and hands it
    // back at each access to the window.
    windows_[i] = MmioWindow{this, memory::kRegisterWindows[i].base};
    check(uc_mmio_map(uc, memory::kRegisterWindows[i].base, memory::kRegisterWindows[i].size, Hooks::mmio_read,
                      &windows_[i], Hooks::mmio_write, &windows_[i]),
          "map MMIO");
  }

  // These hooks go in before the first run, so every translated block carries them. The code hook
  // stays for the engine's life: removed, the engine would keep its deferred copy until a run ends
  // and skip restoring the PC at a stop meanwhile.
  uc_hook h;
  // A begin of 1 with an end of 0 is an empty range, which the engine takes to mean every address.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(Hooks::code), this, 1, 0), "code hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(Hooks::interrupt), this, 1, 0), "intr hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(Hooks::invalid), this, 1, 0), "invalid hook");
}

Cpu::~Cpu() = default;

// Covers the three regions code can run from: flash, RAM and the return trap. Blocks already
// translated would otherwise go on with the hooks they were made with.
void Cpu::drop_translations() {
  for (auto [base, size] : {std::pair{memory::kFlashBase, memory::kFlashSize},
                            {memory::kRamBase, memory::kRamSize},
                            {kTrapBase, kTrapSize}})
    check(uc_ctl_remove_cache(uc_.get(), base, base + size), "drop translations");
}

// The bytes must fit wholly in flash or wholly in RAM. write() alone would also accept other
// mapped memory, such as the trap.
void Cpu::load(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!memory::Inside(address, bytes.size(), memory::kFlashBase, memory::kFlashSize) &&
      !memory::Inside(address, bytes.size(), memory::kRamBase, memory::kRamSize))
    throw SimError("image bytes at " + Hex8(address) + " lie outside flash and RAM");
  write(address, bytes);
}

// Goes through load() so that the erase is counted in flash_writes_ and the old code's
// translations are dropped.
void Cpu::erase_flash() {
  std::vector<std::uint8_t> erased(memory::kFlashSize, 0xFF);
  load(memory::kFlashBase, erased);
}

std::uint32_t Cpu::reg(int id) const {
  std::uint32_t v = 0;
  check(uc_reg_read(uc_.get(), UcReg(id), &v), "register read");
  return v;
}

// Reads in one engine call as many registers as the shorter span holds, at most 32: 23 ids with
// room for 20 values fill 20. Elements of `out` past that count keep their old values.
void Cpu::regs(std::span<const int> ids, std::span<std::uint32_t> out) const {
  void *ptrs[32];
  int uc_ids[32];
  const std::size_t n = std::min<std::size_t>(std::min(ids.size(), out.size()), std::size(ptrs));
  for (std::size_t i = 0; i < n; ++i) {
    ptrs[i] = &out[i];
    uc_ids[i] = UcReg(ids[i]);
  }
  check(uc_reg_read_batch(uc_.get(), uc_ids, ptrs, static_cast<int>(n)), "register read");
}

// An address that cannot be read gives 0 instead of throwing, and 0 is none of the idle
// instructions rest_at looks for.
std::uint16_t Cpu::halfword_outside_flash(std::uint32_t address) const {
  std::uint8_t hw[2] = {0, 0};
  if (uc_mem_read(uc_.get(), address, hw, 2) != UC_ERR_OK) return 0;
  return static_cast<std::uint16_t>(hw[0] | hw[1] << 8);
}

void Cpu::set_reg(int id, std::uint32_t value) { check(uc_reg_write(uc_.get(), UcReg(id), &value), "register write"); }

// Little-endian: bytes 00 50 00 20 give 0x20005000. The top byte is made unsigned before its
// shift, since as an int a value of 0x80 or more would run into the sign bit.
std::uint32_t Cpu::read32(std::uint32_t address) const {
  std::uint8_t b[4];
  read(address, b);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void Cpu::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (uc_mem_read(uc_.get(), address, out.data(), out.size()) != UC_ERR_OK)
    throw SimError("no memory at " + Hex8(address) + " for " + std::to_string(out.size()) + " bytes");
}

void Cpu::write(std::uint32_t address, std::span<const std::uint8_t> in) {
  if (uc_mem_write(uc_.get(), address, in.data(), in.size()) != UC_ERR_OK)
    throw SimError("no memory at " + Hex8(address) + " for " + std::to_string(in.size()) + " bytes");
  // Counts calls, not bytes: erasing the whole flash adds one.
  if (address < memory::kFlashBase + memory::kFlashSize) ++flash_writes_;
  // Code placed by the host must be translated afresh.
  if (!in.empty()) check(uc_ctl_remove_cache(uc_.get(), address, address + in.size()), "drop translations");
}

// Saving and loading share one table and one order, so the two cannot drift apart. SP is not
// listed because it is only another name for MSP or PSP, and both of those are.
void Cpu::state(StateIo &io) {
  // CONTROL first: it picks which stack pointer SP names.
  struct Named {
    int id;
    const char *name;
  };
  static constexpr Named kRegs[] = {{kControl, "control"},
                                    {kMsp, "msp"},
                                    {kPsp, "psp"},
                                    {kR0, "r0"},
                                    {kR1, "r1"},
                                    {kR2, "r2"},
                                    {kR3, "r3"},
                                    {kR4, "r4"},
                                    {kR5, "r5"},
                                    {kR6, "r6"},
                                    {kR7, "r7"},
                                    {kR8, "r8"},
                                    {kR9, "r9"},
                                    {kR10, "r10"},
                                    {kR11, "r11"},
                                    {kR12, "r12"},
                                    {kLr, "lr"},
                                    {kXpsr, "xpsr"},
                                    {kPrimask, "primask"},
                                    {kBasepri, "basepri"},
                                    {kFaultmask, "faultmask"},
                                    {kPc, "pc"}};
  // What each can hold: CONTROL's nPRIV and SPSEL, the flags, IT and exception bits of xPSR, one bit
  // of each mask, eight of BASEPRI.
  auto most = [](int id) -> std::uint32_t {
    switch (id) {
      case kControl:
        return 3;
      case kPrimask:
      case kFaultmask:
        return 1;
      case kBasepri:
        return 0xFF;
      default:
        return 0xFFFFFFFF;
    }
  };
  io.section("core", 1, [&](StateIo &io) {
    // Built once from kRegs, so that values[i] belongs to kRegs[i] both in the batch read and by
    // name.
    static const auto kIds = [] {
      std::array<int, std::size(kRegs)> ids{};
      for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kRegs[i].id;
      return ids;
    }();
    std::array<std::uint32_t, std::size(kRegs)> values{};
    // When loading, the values stay zero here and `io` fills them in.
    if (!io.loading()) regs(kIds, values);
    for (std::size_t i = 0; i < values.size(); ++i) io(kRegs[i].name, values[i], most(kRegs[i].id));
    std::vector<std::uint8_t> ram(memory::kRamSize);
    if (!io.loading()) read(memory::kRamBase, ram);
    io("ram", ram, memory::kRamSize);
    // Saving ends here. The rest applies a loaded state, and its checks all stand before the first
    // write to the core.
    if (!io.loading()) return;
    if (ram.size() != memory::kRamSize) io.refuse("ram", "is not the size of this chip's RAM");
    // The 0 at the end is for an id that is not in the table; the ids asked for below all are.
    const auto value = [&](int id) {
      for (std::size_t i = 0; i < values.size(); ++i)
        if (kRegs[i].id == id) return values[i];
      return 0u;
    };
    // The core would run from the PC and stack on the stack pointer in use: code lies in flash, RAM
    // or the host's return trap (Thumb, even), the stack in RAM, word-aligned.
    const std::uint32_t pc = value(kPc);
    const bool code = (pc & 1) == 0 && (memory::Inside(pc, 2, memory::kFlashBase, memory::kFlashSize) ||
                                        memory::Inside(pc, 2, memory::kRamBase, memory::kRamSize) ||
                                        memory::Inside(pc, 2, kTrapBase, kTrapSize));
    if (!code) io.refuse("pc", "is " + Hex8(pc) + ", where no code can run");
    // Bit 1 of CONTROL selects the process stack, and only the stack pointer in use is checked.
    const int sp = value(kControl) & 2 ? kPsp : kMsp;
    const std::uint32_t stack = value(sp);
    // The address just past RAM is accepted: it is an empty stack, and the first push goes below
    // it.
    if ((stack & 3) != 0 || stack < memory::kRamBase || stack > memory::kRamBase + memory::kRamSize)
      io.refuse(sp == kPsp ? "psp" : "msp", "is " + Hex8(stack) + ", not a word in RAM");
    // In handler mode, which is privileged, so that CONTROL and the masks take their values
    // whatever the core's privilege was; xPSR last.
    set_reg(kXpsr, kHandlerMode);
    for (std::size_t i = 0; i < values.size(); ++i)
      if (kRegs[i].id != kXpsr) set_reg(kRegs[i].id, values[i]);
    // The exception number in xPSR decides the mode, so writing it earlier could leave handler
    // mode before CONTROL and the masks were set.
    set_reg(kXpsr, value(kXpsr));
    if (uc_mem_write(uc_.get(), memory::kRamBase, ram.data(), ram.size()) != UC_ERR_OK)
      throw SimError("RAM cannot be restored");
    // RAM can hold code too, and blocks translated from its former contents would still run.
    check(uc_ctl_remove_cache(uc_.get(), memory::kRamBase, memory::kRamBase + memory::kRamSize), "drop translations");
  });
}

// Starts the core from the vector table at the base of flash: word 0 is the initial stack pointer
// and word 1 the entry. Flash must be loaded first. RAM and PSP keep what they held.
void Cpu::reset_core() {
  for (int r = kR0; r <= kR12; ++r) set_reg(r, 0);
  // Privileged, on the main stack, nothing masked: written in handler mode, where the core takes
  // them whatever privilege the run before left it with.
  set_reg(kXpsr, kHandlerMode);
  set_reg(kControl, 0);
  set_reg(kPrimask, 0);
  set_reg(kFaultmask, 0);
  set_reg(kBasepri, 0);
  set_reg(kMsp, read32(memory::kFlashBase) & ~3u);
  set_reg(kXpsr, 0x01000000);  // Thumb, thread mode
  set_reg(kLr, 0xFFFFFFFF);
  set_reg(kSp, read32(memory::kFlashBase) & ~3u);
  // The entry word has the Thumb bit set, as in 0x08000101, but the PC is kept even, here
  // 0x08000100. run() puts the bit back when it starts the engine.
  set_reg(kPc, read32(memory::kFlashBase + 4) & ~1u);
}

// Recognises the halfwords at which firmware idles or signals an event, so that the host can tell
// waiting from work. All are 16-bit encodings, so Hooks::code asks only for two-byte instructions.
Cpu::Rest Cpu::rest_at(std::uint32_t address) const {
  const std::uint16_t hw = halfword(address);
  if (hw == thumb::kBranchToSelf) return Rest::SelfLoop;
  switch (hw) {
    case thumb::kWfe:
      return Rest::Wfe;
    case thumb::kWfi:
      return Rest::Wfi;
    case thumb::kSev:
      return Rest::Sev;
    default:
      return Rest::None;
  }
}

// Turning this off only clears the flag. The hook stays, and Hooks::block then approves no block,
// so each instruction is offered singly again.
void Cpu::offer_blocks(bool on) {
  offer_blocks_ = on;
  if (!on || block_hook_ != 0) return;
  // Added once, when first wanted, so that a run that never wants it does not pay for it; code
  // translated before it lacks the calls.
  check(uc_hook_add(uc_.get(), &block_hook_, UC_HOOK_BLOCK, reinterpret_cast<void *>(Hooks::block), this, 1, 0),
        "block hook");
  drop_translations();
}

void Hooks::block(uc_engine *, std::uint64_t address, std::uint32_t size, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const auto pc = static_cast<std::uint32_t>(address);
  // With the flag off the host is not asked. If it accepts the block, Hooks::code stays silent for
  // the block's instructions; if not, the size of 0 below makes it report each one.
  const bool whole = cpu->offer_blocks_ && cpu->host_.enter_block(pc, size);
  cpu->whole_start_ = pc;
  cpu->whole_size_ = whole ? size : 0;
}

void Hooks::code(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const auto pc = static_cast<std::uint32_t>(address);
  // One unsigned comparison tests both ends. With a block at 0x100 of size 8, a pc of 0x104 gives
  // 4 and is skipped, while 0xFE wraps to 0xFFFFFFFE and is not. A size of 0 skips nothing.
  if (pc - cpu->whole_start_ < cpu->whole_size_) return;
  if (cpu->host_.before_instruction(pc, size == 2 ? cpu->rest_at(pc) : Cpu::Rest::None)) {
    // The hook runs before the instruction, so the one at pc has not been executed and the next
    // run() begins with it.
    cpu->pending_stop_ = StopInfo{Stop::Requested, pc};
    uc_emu_stop(uc);
  }
}

void Hooks::watch(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  cpu->host_.watched(static_cast<std::uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE);
}

void Cpu::watch_memory(bool reads, bool writes) {
  bool changed = false;
  // Slot 0 holds the read hook and slot 1 the write hook; a handle of 0 means that none is
  // installed.
  for (auto [i, kind, wanted] : {std::tuple{0, UC_HOOK_MEM_READ, reads}, {1, UC_HOOK_MEM_WRITE, writes}}) {
    uc_hook &h = watch_hooks_[i];
    // Nothing to do when the hook is already as wanted, which also spares the translations.
    if (wanted == (h != 0)) continue;
    if (wanted) {
      // The engine's end address is inclusive, hence the -1.
      check(uc_hook_add(uc_.get(), &h, kind, reinterpret_cast<void *>(Hooks::watch), this, memory::kFlashBase,
                        memory::kRamBase + memory::kRamSize - 1),
            "watch hook");
    } else {
      check(uc_hook_del(uc_.get(), h), "watch hook");
      h = 0;
    }
    changed = true;
  }
  // Translated code keeps the fast or slow path for memory it was made with.
  if (changed) drop_translations();
}

// Turns the engine's exception number into the reason for the stop. Nothing is stacked and no
// vector is taken here; that is left to enter_exception and its companions after run() has
// returned.
void Hooks::interrupt(uc_engine *uc, std::uint32_t number, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const std::uint32_t pc = cpu->pc();
  switch (number) {
    // The handler branched to an EXC_RETURN value. The frame is still on the stack and the
    // registers are still the handler's.
    case 8:  // EXCP_EXCEPTION_EXIT
      cpu->pending_stop_ = StopInfo{Stop::ExceptionReturn, pc};
      break;
    case 2:  // EXCP_SWI: PC already past the SVC
      cpu->pending_stop_ = StopInfo{Stop::Svc, pc};
      break;
    case 1:  // EXCP_UDEF
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::Undefined, 0, "undefined instruction"};
      break;
    case 3:  // EXCP_PREFETCH_ABORT: a fetch from memory that holds no code
      // The address that failed is the PC itself, so it is given twice.
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::Fetch, pc, "bus fault on instruction fetch"};
      break;
    case 17:  // EXCP_NOCP
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::NoCoprocessor, 0, "coprocessor instruction"};
      break;
    case 18:  // EXCP_INVSTATE: a branch or return with the Thumb bit clear
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::InvalidState, 0, "instruction in ARM state"};
      break;
    case 22:  // EXCP_UNALIGNED: an LDM, STM, LDRD or STRD off a word boundary
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::Unaligned, 0, "unaligned access"};
      break;
    // An unlisted number still stops the run, with the number in the text.
    default:
      cpu->pending_stop_ = StopInfo{Stop::Fault, pc, FaultKind::Other, 0, "CPU exception " + std::to_string(number)};
      break;
  }
  uc_emu_stop(uc);
}

bool Hooks::invalid(uc_engine *uc, uc_mem_type type, std::uint64_t address, int, std::int64_t, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  const auto a = static_cast<std::uint32_t>(address);
  // Starts as a read fault; the tests below change it for fetches and writes, whether the memory
  // was unmapped or protected.
  StopInfo s{Stop::Fault, cpu->pc(), FaultKind::Read, a, "bus fault on read"};
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    s.fault = FaultKind::Fetch;
    s.what = "bus fault on instruction fetch";
  } else if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) {
    s.fault = FaultKind::Write;
    s.what = "bus fault on write";
  }
  cpu->pending_stop_ = s;
  uc_emu_stop(uc);
  // False tells the engine that the access was not repaired, so it ends with an error of its own.
  // run() looks at pending_stop_ first and so returns the detailed fault set here.
  return false;
}

void Hooks::ram_write(uc_engine *, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void *self) {
  auto *cpu = static_cast<Cpu *>(self);
  if (!cpu->ram_observer_) return;
  cpu->ram_observer_(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                     static_cast<std::uint32_t>(value), cpu->pc());
}

// Unicorn hands over the offset inside the window.
std::uint64_t Hooks::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *window) {
  // The window's base turns the offset into the address the host expects: base 0x40010000 and
  // offset 0x0C give 0x4001000C.
  auto *w = static_cast<MmioWindow *>(window);
  return w->cpu->host_.mmio_read(w->base + static_cast<std::uint32_t>(offset), size);
}

void Hooks::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *window) {
  auto *w = static_cast<MmioWindow *>(window);
  w->cpu->host_.mmio_write(w->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

void Cpu::observe_ram_writes(RamObserver f) {
  // Taken before the move, after which `f` can no longer be asked whether it held a function.
  const bool on = static_cast<bool>(f);
  ram_observer_ = std::move(f);
  // Swapping one observer for another keeps the hook and the translations; only going from none to
  // some, or back, changes them.
  if (on == (ram_hook_ != 0)) return;
  if (on) {
    check(uc_hook_add(uc_.get(), &ram_hook_, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(Hooks::ram_write), this,
                      memory::kRamBase, memory::kRamBase + memory::kRamSize - 1),
          "RAM hook");
  } else {
    check(uc_hook_del(uc_.get(), ram_hook_), "RAM hook");
    ram_hook_ = 0;
  }
  drop_translations();
}

// Runs until a hook stops the engine or the engine gives up; there is no time or instruction
// limit. A stop noted by a hook takes precedence over the engine's error code.
Cpu::StopInfo Cpu::run() {
  // A stop left from the run before would otherwise be returned as this one's.
  pending_stop_.reset();
  // Execution may resume inside a block the host accepted last time. Forgetting it makes
  // Hooks::code offer each instruction until a block is accepted anew.
  whole_size_ = 0;
  const uc_err err = uc_emu_start(uc_.get(), pc() | 1, 0xFFFFFFFFu, 0, 0);
  if (pending_stop_) {
    // The engine restores the PC of an unfinished block only without a code hook; ours knows it.
    if (pending_stop_->kind == Stop::Requested) set_reg(kPc, pending_stop_->pc);
    return *pending_stop_;
  }
  // Reached only when no hook noted a stop, so the reason has to come from the engine's error
  // code.
  if (err == UC_ERR_INSN_INVALID) return StopInfo{Stop::Fault, pc(), FaultKind::Undefined, 0, "undefined instruction"};
  if (err != UC_ERR_OK) return StopInfo{Stop::Fault, pc(), FaultKind::Other, 0, uc_strerror(err)};
  return StopInfo{Stop::Requested, pc()};
}

// Does what the hardware does on exception entry: pushes eight words on the stack in use, then
// switches to handler mode at the vector. Returns the frame's address.
std::uint32_t Cpu::enter_exception(unsigned number, std::uint32_t return_pc, std::uint32_t vector_table, bool align8) {
  const std::uint32_t xpsr = reg(kXpsr);
  const std::uint32_t control = reg(kControl);
  // The low nine bits of xPSR hold the active exception number, and 0 means thread mode. PSP can
  // be in use only there.
  const bool from_thread = (xpsr & 0x1FF) == 0;
  const bool on_psp = from_thread && (control & 2);
  std::uint32_t frame = reg(kSp) - 32;
  // With SP at 0x20001004 the frame would start at 0x20000FE4, which is not a multiple of 8, so it
  // moves down to 0x20000FE0 and bit 9 of the stacked xPSR is set.
  const bool realign = align8 && (frame & 4);
  if (realign) frame -= 4;
  const std::uint32_t words[8] = {
      reg(kR0),  reg(kR1), reg(kR2),        reg(kR3),
      reg(kR12), reg(kLr), return_pc & ~1u, (xpsr & ~kFrameAlign) | (realign ? kFrameAlign : 0)};
  // The vector is fetched before the frame is written: a table outside memory writes nothing.
  std::uint32_t vector = 0;
  // Each vector is one word, so number 15 in a table at 0x08000000 is read from 0x0800003C.
  if (uc_mem_read(uc_.get(), vector_table + 4 * number, &vector, 4) != UC_ERR_OK)
    throw SimError("vector " + std::to_string(number) + " at " + Hex8(vector_table + 4 * number) +
                   " lies outside memory");
  if (uc_mem_write(uc_.get(), frame, words, sizeof words) != UC_ERR_OK)
    throw SimError("exception frame at " + Hex8(frame) + " lies outside RAM");
  // Must come before xPSR and CONTROL change: SP still names the stack the interrupted code was
  // using.
  set_reg(kSp, frame);
  // The value tells exception_return which stack holds the frame. The handler keeps it and
  // branches to it to return.
  set_reg(kLr, from_thread ? (on_psp ? kExcReturnThreadPsp : kExcReturnThread) : kExcReturnHandler);
  // Handler mode runs on the main stack, whatever CONTROL selected for the thread.
  set_reg(kXpsr, (xpsr & ~(kItMask | 0x1FFu)) | number);
  if (control & 2) set_reg(kControl, control & ~2u);
  set_reg(kPc, vector & ~1u);
  return frame;
}

// Enters another handler straight from one that is returning, without popping the frame and
// pushing it again. The stack pointer and the stacked registers stay as they are.
void Cpu::chain_exception(unsigned number, std::uint32_t exc_return, std::uint32_t vector_table) {
  std::uint32_t vector = 0;
  if (uc_mem_read(uc_.get(), vector_table + 4 * number, &vector, 4) != UC_ERR_OK)
    throw SimError("vector " + std::to_string(number) + " at " + Hex8(vector_table + 4 * number) +
                   " lies outside memory");
  // The same EXC_RETURN is passed on, so the last handler in the chain returns to the code first
  // interrupted.
  set_reg(kLr, exc_return);
  set_reg(kXpsr, (reg(kXpsr) & ~(kItMask | 0x1FFu)) | number);
  set_reg(kPc, vector & ~1u);
}

// Undoes enter_exception. The frame is on PSP only for a return to a thread that used it; returns
// to a handler or to a thread on the main stack take it from MSP.
void Cpu::exception_return(std::uint32_t exc_return) {
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  const std::uint32_t sp = reg(to_psp ? kPsp : kMsp);
  std::uint32_t words[8];
  if (uc_mem_read(uc_.get(), sp, words, sizeof words) != UC_ERR_OK)
    throw SimError("exception frame at " + Hex8(sp) + " lies outside RAM");
  // A frame at 0x20000FE0 with bit 9 set gives 0x20001004, the value before entry; without the bit
  // it gives 0x20001000.
  const std::uint32_t after = sp + 32 + ((words[7] & kFrameAlign) ? 4 : 0);
  set_reg(to_psp ? kPsp : kMsp, after);
  if (to_psp) set_reg(kControl, reg(kControl) | 2);  // still in handler mode: privileged
  set_reg(kR0, words[0]);
  set_reg(kR1, words[1]);
  set_reg(kR2, words[2]);
  set_reg(kR3, words[3]);
  set_reg(kR12, words[4]);
  set_reg(kLr, words[5]);
  // Brings back the mode, flags and IT state together, so the interrupted code goes on even in the
  // middle of an IT block. Bit 9 belongs to the frame and is removed.
  set_reg(kXpsr, words[7] & ~kFrameAlign);
  set_reg(kPc, words[6]);
}

}  // namespace varnek
