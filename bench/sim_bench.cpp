// Simulator speed: the production image from reset to idle; and the delay loop under the full
// machine against the same loop on a bare engine with no hooks, the floor this engine allows.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include "board.h"
#include "call.h"

namespace {

using varnek::Board;

void BM_ResetToIdle(benchmark::State &state) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    Board board(VARNEK_FIRMWARE_DIR "/firmware.elf");
    board.run(5 * Board::kSecond);
    instructions += board.stats().instructions;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResetToIdle)->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kDelayUnits = 10000;

void BM_DelayLoopMachine(benchmark::State &state) {
  Board board(VARNEK_FIRMWARE_DIR "/firmware_test.elf");
  board.run_to("main", Board::kSecond);
  varnek::test::HostCalls calls(board);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += calls.call("Delay1", {kDelayUnits}).instructions;
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayLoopMachine)->Unit(benchmark::kMillisecond);

// The same Delay1 code on an engine with flash and RAM mapped and nothing else: no hooks, no
// models. It returns into a halfword past the end of flash's code, where emulation stops.
void BM_DelayLoopBareEngine(benchmark::State &state) {
  Board board(VARNEK_FIRMWARE_DIR "/firmware_test.elf");
  const std::uint32_t delay = board.symbol("Delay1") & ~1u;
  std::vector<std::uint8_t> flash(128 * 1024);
  board.cpu().read(0, flash);
  uc_engine *uc = nullptr;
  uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3);
  uc_mem_map(uc, 0, flash.size(), UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc, 0x20000000, 8 * 1024, UC_PROT_ALL);
  uc_mem_write(uc, 0, flash.data(), flash.size());
  const std::uint32_t ret = 0x1FFF0;  // unused flash: erased
  std::uint64_t passes = 0;
  for (auto _ : state) {
    std::uint32_t r0 = kDelayUnits, sp = 0x20001F00, lr = ret | 1;
    uc_reg_write(uc, UC_ARM_REG_R0, &r0);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_LR, &lr);
    uc_emu_start(uc, delay | 1, ret, 0, 0);
    ++passes;
  }
  uc_close(uc);
  state.counters["calls"] = static_cast<double>(passes);
}
BENCHMARK(BM_DelayLoopBareEngine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
