/*
 * Builds the simulated board and runs a firmware image on it. The constructor attaches the
 * peripherals to the machine's bus, joins clocks, interrupts and reset, wires the sensor and the
 * console to GPIO pads, and ends with power_on, which loads the image and resets the core. A
 * sensor fault given at construction changes that wiring or the sensor's config. The run methods
 * pass control to the machine and put a name to the place where it stopped, which where() finds
 * from the image's symbols and the active exception.
 */
#include "board.h"

#include "Varnek.h"
#include "errors.h"

namespace varnek {

namespace {

// The vector table's handler names, from the firmware's own list; "" for the stack and reserved words.
#define VARNEK_NAME_STACK(name) ""
#define VARNEK_NAME_RESERVED(name) ""
#define VARNEK_NAME_RESET(name) #name
#define VARNEK_NAME_SYSTEM(name) #name
#define VARNEK_NAME_DEVICE(name) #name
// The kind column picks one of the macros above by token pasting: an entry of kind SYSTEM named
// SysTick_Handler becomes the string "SysTick_Handler". The trailing comma makes the expanded list
// an array initialiser.
#define VARNEK_NAME(pos, kind, name, irq) VARNEK_NAME_##kind(name),
const char *const kVectorNames[] = {VARNEK_VECTOR_TABLE(VARNEK_NAME)};
#undef VARNEK_NAME
// One name for each vector word lets an exception number index the table directly.
static_assert(std::size(kVectorNames) == VARNEK_VECTOR_WORDS);

// SPI0's signals on port 1, function 2.
constexpr unsigned kMisoPin = 4, kSclkPin = 5, kMosiPin = 6, kCsPin = 7, kSpiFunction = 2;
// The UART's on port 0, function 3.
constexpr unsigned kRxdPin = 1, kTxdPin = 2, kUartFunction = 3;
// The sensor's busy line on port 2.
constexpr unsigned kBusyPin = 0;

}  // namespace

std::string Board::exception_name(unsigned number) {
  // An empty name falls through to the number, so the stack's word 0 gives "exception 0", as does
  // a number past the table with its own value.
  if (number < VARNEK_VECTOR_WORDS && *kVectorNames[number]) return kVectorNames[number];
  return "exception " + std::to_string(number);
}

Board::Board(const std::string &elf_path, QuelsorSensor::Config sensor)
    : Board(ElfImage::Load(elf_path), std::move(sensor), SensorFault::None) {}

// Members are built in the order the class declares them, not the order written here, so machine_
// and clocks_ have to be declared ahead of the peripherals that take references from them.
Board::Board(ElfImage image, QuelsorSensor::Config sensor, SensorFault fault)
    : image_(std::move(image)),
      wdt_(machine_.scheduler(), clocks_.low_frequency(), machine_.noter()),
      gpio_{GpioPort(0, machine_.scheduler(), machine_.noter()), GpioPort(1, machine_.scheduler(), machine_.noter()),
            GpioPort(2, machine_.scheduler(), machine_.noter())},
      spi_{SpiController("SPI0", machine_.scheduler(), clocks_.clock(ClockControl::kSpi0), machine_.noter()),
           SpiController("SPI1", machine_.scheduler(), clocks_.clock(ClockControl::kSpi1), machine_.noter())},
      uart_(machine_.scheduler(), clocks_.clock(ClockControl::kUart), machine_.noter()),
      sensor_(machine_.scheduler(), std::move(sensor), machine_.noter()),
      sensor_port_(sensor_, machine_.scheduler(), gpio_[1].pad(kCsPin), gpio_[1].pad(kSclkPin), gpio_[1].pad(kMosiPin),
                   "sensor.miso"),
      console_(machine_.scheduler(), machine_.noter()),
      stuck_miso_("miso.stuck", machine_.scheduler(), fault == SensorFault::MisoHigh) {
  machine_.attach(ORV_CLKCTL_BASE, clocks_);
  machine_.attach(ORV_WDT_BASE, wdt_);
  machine_.attach(ORV_GP0_BASE, gpio_[0]);
  machine_.attach(ORV_GP1_BASE, gpio_[1]);
  machine_.attach(ORV_GP2_BASE, gpio_[2]);
  machine_.attach(ORV_SPI0_BASE, spi_[0]);
  // SPI1 answers on the bus, but none of its lines is wired to a pad below.
  machine_.attach(ORV_SPI1_BASE, spi_[1]);
  machine_.attach(ORV_UART_BASE, uart_);

  machine_.connect_core_clock(clocks_.core());
  machine_.connect_irq(UART_IRQn, uart_.irq());
  machine_.connect_irq(WDT_IRQn, wdt_.irq());
  machine_.connect_reset(wdt_.reset());

  GpioPort &p1 = gpio_[1];
  p1.connect_output(kCsPin, kSpiFunction, spi_[0].cs());
  p1.connect_output(kSclkPin, kSpiFunction, spi_[0].sclk());
  p1.connect_output(kMosiPin, kSpiFunction, spi_[0].mosi());
  spi_[0].connect_miso(p1.input(kMisoPin, kSpiFunction));
  // stuck_miso_ was built high only for MisoHigh, so this one wire serves both stuck levels. A
  // detached sensor gets no driver on MISO at all.
  if (fault == SensorFault::MisoLow || fault == SensorFault::MisoHigh) {
    p1.connect_external(kMisoPin, stuck_miso_);
  } else if (fault != SensorFault::Detached) {
    p1.connect_external(kMisoPin, sensor_port_.miso());
  }
  if (fault == SensorFault::Detached) {
    sensor_port_.set_attached(false);  // MISO and the busy line float: the pull-ups hold them high
  } else {
    gpio_[2].connect_external(kBusyPin, sensor_.busy());
  }
  // This fault keeps the normal wiring and is set in the sensor's config instead.
  if (fault == SensorFault::BusyStuck) sensor_.config().busy_stuck = true;
  // The console on the UART's pins, both ways through the pin multiplexer.
  gpio_[0].connect_output(kTxdPin, kUartFunction, uart_.txd());
  console_.listen(gpio_[0].pad(kTxdPin));
  gpio_[0].connect_external(kRxdPin, console_.to_board());
  uart_.connect_rxd(gpio_[0].input(kRxdPin, kUartFunction));

  // The callback holds this, so the board must stay at the same address for as long as the machine
  // may call it.
  machine_.set_namer([this](std::uint32_t pc) { return where(pc); });
  // An image without a Stack_Mem symbol gets no stack limit here.
  if (auto stack = image_.find("Stack_Mem")) machine_.set_stack_limit(stack->value);
  power_on();
}

// The pointers lead into the board's own members and last no longer than it does. Pin entries are
// pads, so they show what is on the wire rather than what a controller drives.
std::vector<std::pair<std::string, Line *>> Board::probes() {
  GpioPort &p0 = gpio_[0], &p1 = gpio_[1];
  return {{"spi0_cs", &p1.pad(kCsPin)},   {"spi0_sclk", &p1.pad(kSclkPin)}, {"spi0_mosi", &p1.pad(kMosiPin)},
          {"spi0_miso", &p1.pad(kMisoPin)}, {"uart_txd", &p0.pad(kTxdPin)},   {"uart_rxd", &p0.pad(kRxdPin)},
          {"sensor_busy", &gpio_[2].pad(kBusyPin)}, {"uart_irq", &uart_.irq()}};
}

// The order matters: the erase would wipe segments loaded before it, and the reset comes last
// because the core takes its first stack pointer and program counter from the vector table in
// flash.
void Board::power_on() {
  Cpu &cpu = machine_.cpu();
  cpu.write(memory::kRamBase, std::vector<std::uint8_t>(memory::kRamSize, 0));
  cpu.erase_flash();
  for (const Segment &s : image_.segments()) {
    const bool in_flash = s.address + s.bytes.size() <= memory::kFlashBase + memory::kFlashSize;
    if (!in_flash) throw SimError(image_.path() + ": segment at " + Hex8(s.address) + " is not in flash");
    cpu.load(s.address, s.bytes);
  }
  machine_.power_on_reset();
}

Board::Result Board::named(const Machine::Result &r) const {
  return Result{r.outcome, r.outcome == Outcome::Returned ? "(returned)" : where(r.pc), r.time};
}

Board::Result Board::run(Ticks bound) { return named(machine_.run(bound)); }

Board::Result Board::run_to(const std::string &symbol, Ticks bound) {
  return named(machine_.run_to(image_.symbol(symbol).value, bound));
}

std::string Board::where(std::uint32_t pc) const {
  // With exception 15 active and pc inside Default_Handler, the answer is "SysTick_Handler"; a
  // handler with a function of its own keeps that name. The exception's name also serves when pc
  // lies in no known function.
  if (const unsigned exc = machine_.cpu().active_exception(); exc != 0) {
    // A shared loop is named after the exception it serves.
    if (auto f = image_.function_at(pc); f && f->name != "Default_Handler") return f->name;
    return exception_name(exc);
  }
  if (auto f = image_.function_at(pc)) return f->name;
  return Hex8(pc);
}

std::vector<std::uint32_t> Board::read_words(std::uint32_t address, std::size_t count) const {
  const auto bytes = read(address, 4 * count);
  std::vector<std::uint32_t> words(count);
  // Words are little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is cast first because
  // it would otherwise be shifted as an int, and 0x80 or more would reach the sign bit.
  for (std::size_t i = 0; i < count; ++i)
    words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  return words;
}

std::vector<std::uint8_t> Board::read(std::uint32_t address, std::size_t size) const {
  // The buffer is sized beforehand because its length is what tells the core how many bytes to
  // read.
  std::vector<std::uint8_t> out(size);
  machine_.cpu().read(address, out);
  return out;
}

}  // namespace varnek
