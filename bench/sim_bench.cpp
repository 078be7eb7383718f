// Simulator speed: the production image from reset to idle, and the bare delay loop.
#include <benchmark/benchmark.h>

#include "board.h"

namespace {

void BM_ResetToIdle(benchmark::State &state) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    varnek::Board board(VARNEK_FIRMWARE_DIR "/firmware.elf");
    board.run(5 * varnek::Board::kSecond);
    instructions += board.stats().instructions;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResetToIdle)->Unit(benchmark::kMillisecond);

void BM_DelayLoop(benchmark::State &state) {
  varnek::Board board(VARNEK_FIRMWARE_DIR "/firmware_test.elf");
  board.run_to("main", varnek::Board::kSecond);
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += board.call("Delay1", {10000}).instructions;
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
