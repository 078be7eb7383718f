#include "board.h"

#include <algorithm>
#include <cstdio>

#include "errors.h"

namespace varnek {

namespace {

constexpr unsigned kUartIrq = 17;
constexpr unsigned kWdtIrq = 9;
constexpr unsigned kHardFault = 3;
constexpr unsigned kSvc = 11;
constexpr unsigned kEntryCycles = 12;  // exception entry latency of the core
constexpr unsigned kExitCycles = 10;

const char *const kVectorNames[56] = {
    "", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
    "BusFault_Handler", "UsageFault_Handler", "", "", "", "", "SVC_Handler", "DebugMon_Handler", "",
    "PendSV_Handler", "SysTick_Handler", "WakeUp_Int_Handler", "Ext_Int0_Handler",
    "Ext_Int1_Handler", "Ext_Int2_Handler", "Ext_Int3_Handler", "Ext_Int4_Handler",
    "Ext_Int5_Handler", "Ext_Int6_Handler", "Ext_Int7_Handler", "WDog_Tmr_Int_Handler", "",
    "GP_Tmr0_Int_Handler", "GP_Tmr1_Int_Handler", "ADC0_Int_Handler", "ADC1_Int_Handler",
    "SINC2_Int_Handler", "Flsh_Int_Handler", "UART_Int_Handler", "SPI0_Int_Handler",
    "SPI1_Int_Handler", "I2C0_Slave_Int_Handler", "I2C0_Master_Int_Handler", "DMA_Err_Int_Handler",
    "DMA_SPI1_TX_Int_Handler", "DMA_SPI1_RX_Int_Handler", "DMA_UART_TX_Int_Handler",
    "DMA_UART_RX_Int_Handler", "DMA_I2C0_STX_Int_Handler", "DMA_I2C0_SRX_Int_Handler",
    "DMA_I2C0_MTX_Int_Handler", "DMA_I2C0_MRX_Int_Handler", "DMA_DAC_Out_Int_Handler",
    "DMA_ADC0_Int_Handler", "DMA_ADC1_Int_Handler", "DMA_SINC2_Int_Handler", "PWMTRIP_Int_Handler",
    "PWM0_Int_Handler", "PWM1_Int_Handler", "PWM2_Int_Handler", ""};

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

std::string Board::exception_name(unsigned number) {
  if (number < 56 && *kVectorNames[number]) return kVectorNames[number];
  return "exception " + std::to_string(number);
}

Board::Board(const std::string &elf_path, QuelsorSensor::Config sensor) : image_(ElfImage::Load(elf_path)) {
  auto note = [this](const std::string &s) { this->note(s); };
  bus_ = std::make_unique<Bus>(sched_, note);
  clocks_ = std::make_unique<ClockControl>();
  wdt_ = std::make_unique<Watchdog>(sched_, [this] { reset_requested_ = true; }, note);
  for (unsigned p = 0; p < 3; ++p) gpio_[p] = std::make_unique<GpioPort>(p, 0x40006000 + 0x30 * p);
  for (unsigned p = 0; p < 2; ++p)
    spi_[p] = std::make_unique<SpiController>(p, 0x40004000 + 0x400 * p, sched_, *clocks_, note);
  uart_ = std::make_unique<Uart>(sched_, *clocks_, note);
  nvic_ = std::make_unique<Nvic>();
  sensor_ = std::make_unique<QuelsorSensor>(sched_, std::move(sensor), note);
  for (Peripheral *p : peripherals()) bus_->attach(*p);

  // Board wiring. SPI0 reaches the sensor only through port 1 pins 4..7 on function 2; the UART
  // reaches the console only through port 0 pins 1 (RXD) and 2 (TXD) on function 3.
  spi_[0]->attach(sensor_.get(), [this] {
    for (unsigned pin = 4; pin < 8; ++pin)
      if (gpio_[1]->function(pin) != 2) return false;
    return true;
  });
  uart_->route([this] { return gpio_[0]->function(2) == 3; }, [this] { return gpio_[0]->function(1) == 3; });
  gpio_[2]->wire_input(0, [this] { return sensor_->busy(); });

  const Symbol &top = image_.symbol("__initial_sp");
  stack_top_ = top.value;
  stack_limit_ = image_.find("Stack_Mem") ? image_.symbol("Stack_Mem").value : stack_top_ - 0x400;

  cpu_ = std::make_unique<Cpu>(static_cast<Cpu::Host &>(*this));
  power_on();
}

Board::~Board() = default;

std::array<Peripheral *, 9> Board::peripherals() const {
  return {clocks_.get(), wdt_.get(), gpio_[0].get(), gpio_[1].get(), gpio_[2].get(),
          spi_[0].get(), spi_[1].get(), uart_.get(),    nvic_.get()};
}

void Board::power_on() {
  std::vector<std::uint8_t> zeros(Cpu::kRamSize, 0);
  cpu_->write(Cpu::kRamBase, zeros);
  cpu_->clear_flash();
  for (const Segment &s : image_.segments()) {
    const bool in_flash = s.address + s.bytes.size() <= Cpu::kFlashBase + Cpu::kFlashSize;
    if (!in_flash) throw SimError(image_.path() + ": segment at " + hex(s.address) + " is not in flash");
    cpu_->load(s.address, s.bytes);
  }
  scratch_next_ = 0;
  reset_chip();
  stats_.chip_resets = 0;
}

void Board::reset_chip() {
  for (Peripheral *p : peripherals()) p->reset();
  cpu_->reset_core();
  stats_.stack_low = stack_top_;
  stats_.first_idle.reset();
  reset_requested_ = false;
  ++stats_.chip_resets;
}

void Board::note(const std::string &text) {
  if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}

void Board::poll_lines() {
  nvic_->set_line(kUartIrq, uart_->irq());
  nvic_->set_line(kWdtIrq, wdt_->irq());
}

void Board::track_stack(std::uint32_t address) { stats_.stack_low = std::min(stats_.stack_low, address); }

std::string Board::where(std::uint32_t pc) const {
  if (pc == Cpu::kTrapBase) return "(returned)";
  if (const unsigned exc = cpu_->active_exception(); exc != 0) {
    // A shared loop is named after the exception it serves.
    if (auto f = image_.function_at(pc); f && f->name != "Default_Handler") return f->name;
    return exception_name(exc);
  }
  if (auto f = image_.function_at(pc)) return f->name;
  return hex(pc);
}

bool Board::before_block(std::uint32_t address, unsigned instructions, bool self_loop) {
  sched_.run_due();
  if (reset_requested_) {
    reason_ = Reason::ChipReset;
    return true;
  }
  // An interrupt is taken before anything else the block would do, a return included.
  poll_lines();
  if (auto irq = nvic_->next(); irq && !cpu_->interrupts_masked() && cpu_->active_exception() == 0) {
    reason_ = Reason::Interrupt;
    pending_irq_ = *irq;
    return true;
  }
  if (address == Cpu::kTrapBase) {
    reason_ = Reason::Trap;
    return true;
  }
  if (breakpoint_ && address == *breakpoint_) {
    reason_ = Reason::Breakpoint;
    return true;
  }
  if (self_loop) {
    reason_ = Reason::SelfLoop;
    return true;
  }
  if (sched_.now() >= bound_) {
    reason_ = Reason::Timeout;
    return true;
  }
  sched_.advance(static_cast<Ticks>(instructions) * std::max<Ticks>(1, clocks_->core_cycle_ticks()));
  stats_.instructions += instructions;
  return false;
}

std::uint32_t Board::mmio_read(std::uint32_t address, unsigned width) { return bus_->read(address, width); }

void Board::mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) {
  bus_->write(address, width, value);
}

void Board::ram_written(std::uint32_t address, unsigned width, std::uint32_t value) {
  // Stack use is a store at or above SP; start-up's zeroing of the stack runs below it.
  if (address < stack_top_ && address >= stack_limit_ - 0x400 && address >= cpu_->reg(UC_ARM_REG_SP))
    track_stack(address);
  if (ram_observer_) ram_observer_(address, width, value);
}

Board::Result Board::loop(Ticks bound) {
  bound_ = bound;
  const Ticks cycle = std::max<Ticks>(1, clocks_->core_cycle_ticks());
  for (;;) {
    reason_ = Reason::None;
    const Cpu::StopInfo stop = cpu_->run();
    switch (stop.kind) {
      case Cpu::Stop::ExceptionReturn: {
        poll_lines();
        const unsigned exc = cpu_->active_exception();
        if (exc >= 16) nvic_->exit(exc - 16);
        cpu_->exception_return();
        sched_.advance(kExitCycles * cycle);
        continue;
      }
      case Cpu::Stop::Svc:
        track_stack(cpu_->enter_exception(kSvc, stop.pc));
        continue;
      case Cpu::Stop::Fault: {
        faults_.push_back(Fault{sched_.now(), stop.pc, stop.fault_address, stop.what});
        note("fault: " + stop.what + (stop.fault_address ? " at address " + hex(stop.fault_address) : "") +
             ", PC " + hex(stop.pc) + " in " + where(stop.pc) + ": entering HardFault_Handler");
        if (cpu_->active_exception() == kHardFault) return Result{Outcome::Stuck, "HardFault_Handler", sched_.now()};
        track_stack(cpu_->enter_exception(kHardFault, stop.pc));
        continue;
      }
      case Cpu::Stop::Requested: break;
    }
    switch (reason_) {
      case Reason::Interrupt:
        nvic_->enter(pending_irq_);
        track_stack(cpu_->enter_exception(16 + pending_irq_, stop.pc));
        sched_.advance(kEntryCycles * cycle);
        ++stats_.interrupts;
        continue;
      case Reason::ChipReset:
        reset_chip();
        continue;
      case Reason::Trap:
        return Result{Outcome::Returned, "(returned)", sched_.now()};
      case Reason::Breakpoint:
        return Result{Outcome::Breakpoint, where(stop.pc), sched_.now()};
      case Reason::Timeout:
        return Result{Outcome::Timeout, where(stop.pc), sched_.now()};
      case Reason::SelfLoop: {
        if (cpu_->active_exception() != 0) return Result{Outcome::Stuck, where(stop.pc), sched_.now()};
        if (!stats_.first_idle) stats_.first_idle = sched_.now();
        // Nothing runs in a branch to itself: time can jump to the next event.
        Ticks next;
        if (sched_.next_foreground(next) && next < bound) {
          sched_.skip_to(next);
          continue;
        }
        return Result{Outcome::Idle, where(stop.pc), sched_.now()};
      }
      case Reason::None:
        // Unicorn stopped on its own (an error it reported without a hook).
        faults_.push_back(Fault{sched_.now(), stop.pc, 0, "emulation stopped"});
        return Result{Outcome::Stuck, where(stop.pc), sched_.now()};
    }
  }
}

Board::Result Board::run(Ticks bound) {
  breakpoint_.reset();
  return loop(bound);
}

Board::Result Board::run_to(const std::string &symbol, Ticks bound) {
  breakpoint_ = image_.symbol(symbol).value & ~1u;
  Result r = loop(bound);
  breakpoint_.reset();
  return r;
}

Board::CallResult Board::call(const std::string &function, std::initializer_list<std::uint32_t> args,
                              Ticks budget) {
  const Symbol &f = image_.symbol(function);
  if (!f.function) throw SimError(function + " is not a function of " + image_.path());
  if (args.size() > 4) throw SimError(function + ": at most four arguments");
  int r = UC_ARM_REG_R0;
  for (std::uint32_t a : args) cpu_->set_reg(r++, a);
  cpu_->set_reg(UC_ARM_REG_SP, stack_top_);
  cpu_->set_reg(UC_ARM_REG_LR, Cpu::kTrapBase | 1);
  cpu_->set_reg(UC_ARM_REG_XPSR, 0x01000000);
  cpu_->set_reg(UC_ARM_REG_PC, f.value & ~1u);
  const Ticks start = sched_.now();
  const std::uint64_t instr = stats_.instructions;
  breakpoint_.reset();
  const Result res = loop(start + budget);
  if (res.outcome != Outcome::Returned) {
    const char *why = res.outcome == Outcome::Timeout ? "did not return within the time allowed"
                      : res.outcome == Outcome::Stuck ? "got stuck"
                                                      : "did not return";
    throw SimError(function + " " + why + " (stopped in " + res.where + ")");
  }
  return CallResult{cpu_->reg(UC_ARM_REG_R0), cpu_->reg(UC_ARM_REG_R1), cpu_->reg(UC_ARM_REG_R2),
                    cpu_->reg(UC_ARM_REG_R3), sched_.now() - start, stats_.instructions - instr};
}

std::uint32_t Board::place(std::span<const std::uint8_t> bytes) {
  if (scratch_next_ == 0) scratch_next_ = stack_top_;
  const std::uint32_t at = (scratch_next_ + 7) & ~7u;
  if (at + bytes.size() > Cpu::kRamBase + Cpu::kRamSize) {
    throw SimError("no room above the stack for a " + std::to_string(bytes.size()) + "-byte buffer");
  }
  cpu_->write(at, bytes);
  scratch_next_ = at + static_cast<std::uint32_t>(bytes.size());
  return at;
}

std::vector<std::uint32_t> Board::read_words(std::uint32_t address, std::size_t count) const {
  const auto bytes = read(address, 4 * count);
  std::vector<std::uint32_t> words(count);
  for (std::size_t i = 0; i < count; ++i)
    words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  return words;
}

std::vector<std::uint8_t> Board::read(std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> out(size);
  cpu_->read(address, out);
  return out;
}

}  // namespace varnek
