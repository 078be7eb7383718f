// Simulator speed: the production image from reset to idle; three runs with fast-forward on and
// off; and the delay loop and a compute-bound loop under the full machine against the same code
// on a bare engine with no hooks, the floor this engine allows.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <chrono>

#include "call.h"
#include "observers/execution_counter.h"
#include "rig/history.h"
#include "rig/rig.h"

namespace {

using varnek::Rig;

void BM_ResetToIdle(benchmark::State &state) {
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
    board.run(5 * Rig::kSecond);
    instructions += board.stats().instructions;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResetToIdle)->Unit(benchmark::kMillisecond);

// The cost of a profile: reset to idle with the calls followed, against the same run plain, back
// to back in each iteration.
void BM_ProfileRatio(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{}, profiled{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
      board.run(5 * Rig::kSecond);
    }
    const auto t1 = Clock::now();
    {
      Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
      varnek::ExecutionCounter counter(board.cpu(), true, true);
      board.machine().observe(&counter);
      board.run(5 * Rig::kSecond);
      benchmark::DoNotOptimize(counter.counts().calls.size());
    }
    const auto t2 = Clock::now();
    plain += t1 - t0;
    profiled += t2 - t1;
  }
  state.counters["profiled/plain"] =
      std::chrono::duration<double>(profiled).count() / std::chrono::duration<double>(plain).count();
}
BENCHMARK(BM_ProfileRatio)->Unit(benchmark::kMillisecond);

// One scenario from reset to idle, with every pass of the waiting loops run or with them skipped.
// Each iteration runs both back to back, so the ratio compares runs under the same conditions.
enum Scenario { kDefault, kCapture10s, kConsole20000 };

double RunScenario(Scenario s, bool fast) {
  varnek::QuelsorSensor::Config sensor;
  if (s == kCapture10s) sensor.capture_ticks = 10 * Rig::kSecond;
  Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf", sensor);
  board.machine().set_fast_forward(fast);
  if (s == kConsole20000)  // typed during the readout, one character time apart
    for (int k = 0; k < 20000; ++k)
      board.console().type_at(Rig::kSecond * 4 / 10 + k * varnek::Console::kCharTicks,
                              static_cast<std::uint8_t>('a' + k % 26));
  const auto t0 = std::chrono::steady_clock::now();
  board.run(30 * Rig::kSecond);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FastForward(benchmark::State &state) {
  const auto s = static_cast<Scenario>(state.range(0));
  double on = 0, off = 0;
  for (auto _ : state) {
    on += RunScenario(s, true);
    off += RunScenario(s, false);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["on_ms"] = 1000 * on / n;
  state.counters["off_ms"] = 1000 * off / n;
  state.counters["on/off"] = on / off;
}
BENCHMARK(BM_FastForward)
    ->ArgName("default=0,capture10s=1,console20000=2")
    ->Arg(kDefault)
    ->Arg(kCapture10s)
    ->Arg(kConsole20000)
    ->Unit(benchmark::kMillisecond);

// Going back under a debugger: a board run as a debugging session runs it (1 ms slices, the
// history told after each), then one reverse step at a virtual time, timed alone.
void RunWithHistory(Rig &board, varnek::History &history, varnek::Ticks until) {
  while (board.now() < until) {
    board.machine().run(std::min(until, board.now() + Rig::kSecond / 1000), varnek::Machine::AtRest::Wait);
    history.ran();
  }
}

void BM_ReverseStep(benchmark::State &state) {
  Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
  varnek::History history(board);
  RunWithHistory(board, history, static_cast<varnek::Ticks>(state.range(0)) * Rig::kSecond / 1000);
  for (auto _ : state) {
    history.step_back();
    state.PauseTiming();
    history.step();
    state.ResumeTiming();
  }
  state.counters["snapshots"] = static_cast<double>(history.snapshots());
}
BENCHMARK(BM_ReverseStep)->ArgName("ms")->Arg(10)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

// From the end of the readout back to the store into XAxisBuffer[3], with its watchpoint set.
void BM_ReverseContinueToStore(benchmark::State &state) {
  Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
  varnek::History history(board);
  RunWithHistory(board, history, 820 * Rig::kSecond / 1000);
  const std::uint32_t x3 = board.symbol("XAxisBuffer") + 12;
  for (auto _ : state) {
    board.machine().add_watchpoint(x3, 4, varnek::Machine::WatchKind::Write);
    if (!history.continue_back()) state.SkipWithError("no store found");
    state.PauseTiming();
    board.machine().clear_watchpoints();
    history.continue_forward();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReverseContinueToStore)->Unit(benchmark::kMillisecond);

// What the snapshots take for the default run, and for a 10 s capture, each to its idle.
void BM_HistoryMemory(benchmark::State &state) {
  varnek::QuelsorSensor::Config sensor;
  if (state.range(0)) sensor.capture_ticks = 10 * Rig::kSecond;
  double bytes = 0, snapshots = 0;
  for (auto _ : state) {
    Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf", sensor);
    varnek::History history(board);
    RunWithHistory(board, history, (state.range(0) ? 11 : 1) * Rig::kSecond);
    bytes = static_cast<double>(history.bytes());
    snapshots = static_cast<double>(history.snapshots());
  }
  state.counters["MB"] = bytes / (1 << 20);
  state.counters["snapshots"] = snapshots;
}
BENCHMARK(BM_HistoryMemory)->ArgName("capture10s")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr std::uint32_t kDelayUnits = 10000;

// A function of the image on an engine with flash and RAM mapped and nothing else: no hooks, no
// models. It returns into erased flash, where emulation stops.
class BareEngine {
 public:
  BareEngine(Rig &board, const char *function) : entry_(board.symbol(function) & ~1u) {
    std::vector<std::uint8_t> flash(128 * 1024);
    board.cpu().read(0, flash);
    uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
    uc_mem_map(uc_, 0, flash.size(), UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map(uc_, 0x20000000, 8 * 1024, UC_PROT_ALL);
    uc_mem_write(uc_, 0, flash.data(), flash.size());
  }
  ~BareEngine() { uc_close(uc_); }
  // What the function returns in r0.
  std::uint32_t call(std::uint32_t a0, std::uint32_t a1 = 0) {
    std::uint32_t sp = 0x20001F00, lr = kReturn | 1;
    uc_reg_write(uc_, UC_ARM_REG_R0, &a0);
    uc_reg_write(uc_, UC_ARM_REG_R1, &a1);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_emu_start(uc_, entry_ | 1, kReturn, 0, 0);
    std::uint32_t r0 = 0;
    uc_reg_read(uc_, UC_ARM_REG_R0, &r0);
    return r0;
  }

 private:
  static constexpr std::uint32_t kReturn = 0x1FFF0;
  std::uint32_t entry_;
  uc_engine *uc_ = nullptr;
};

// A function called on the full machine, which starts afresh from main before virtual time reaches
// the watchdog's 32 s. `fast_forward` off for the delay loop, which it would skip, as the bare
// engine cannot.
struct CallBoard {
  Rig board;
  varnek::test::HostCalls calls{board};
  CallBoard(const char *image, bool fast_forward) : board(std::string(VARNEK_FIRMWARE_DIR "/") + image) {
    board.machine().set_fast_forward(fast_forward);
    fresh();
  }
  void fresh() {
    board.power_on();
    board.run_to("main", Rig::kSecond);
  }
  std::uint64_t call(benchmark::State &state, const char *function, std::initializer_list<std::uint32_t> args) {
    if (board.now() > 20 * Rig::kSecond) {
      state.PauseTiming();
      fresh();
      state.ResumeTiming();
    }
    return calls.call(function, args).instructions;
  }
};

struct DelayBoard : CallBoard {
  DelayBoard() : CallBoard("firmware_test.elf", false) {}
  std::uint64_t delay(benchmark::State &state) { return call(state, "Delay1", {kDelayUnits}); }
};

void BM_DelayLoopMachine(benchmark::State &state) {
  DelayBoard d;
  std::uint64_t instructions = 0;
  for (auto _ : state) instructions += d.delay(state);
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayLoopMachine)->Unit(benchmark::kMillisecond);

void BM_DelayLoopBareEngine(benchmark::State &state) {
  Rig board(VARNEK_FIRMWARE_DIR "/firmware_test.elf");
  BareEngine bare(board, "Delay1");
  for (auto _ : state) bare.call(kDelayUnits);
}
BENCHMARK(BM_DelayLoopBareEngine)->Unit(benchmark::kMillisecond);

// The pair in one loop, each iteration one of each back to back, so that both see the same
// machine conditions: speed of the machine as a fraction of the bare engine's.
void BM_DelayLoopRatio(benchmark::State &state) {
  DelayBoard d;
  BareEngine bare(d.board, "Delay1");
  using Clock = std::chrono::steady_clock;
  Clock::duration machine{}, engine{};
  for (auto _ : state) {
    if (d.board.now() > 20 * Rig::kSecond) d.fresh();
    const auto t0 = Clock::now();
    bare.call(kDelayUnits);
    const auto t1 = Clock::now();
    d.calls.call("Delay1", {kDelayUnits});
    const auto t2 = Clock::now();
    engine += t1 - t0;
    machine += t2 - t1;
  }
  state.counters["machine/bare"] =
      std::chrono::duration<double>(engine).count() / std::chrono::duration<double>(machine).count();
}
BENCHMARK(BM_DelayLoopRatio)->Unit(benchmark::kMillisecond)->MinTime(2);

// Code that only computes (the CRC image's bit loop over its 1 KiB buffer, no branch on the data,
// so the same instructions on both sides), on the machine as a run has it, against the bare
// engine, back to back: the time an instruction takes on the machine as a multiple of the bare
// engine's. With fast-forward (argument 1) every backward jump is watched, each instruction on the
// exact path; without it (0) the machine runs the loop's blocks whole on the fast path.
void BM_ComputeRatio(benchmark::State &state) {
  CallBoard d("core_Crc.elf", state.range(0) != 0);
  BareEngine bare(d.board, "Crc32");
  const std::uint32_t data = d.board.symbol("g_data");
  using Clock = std::chrono::steady_clock;
  Clock::duration machine{}, engine{};
  std::uint64_t instructions = 0;
  for (auto _ : state) {
    if (d.board.now() > 20 * Rig::kSecond) d.fresh();
    const auto t0 = Clock::now();
    const std::uint32_t bare_crc = bare.call(data, 1024);
    const auto t1 = Clock::now();
    const varnek::test::CallResult r = d.calls.call("Crc32", {data, 1024});
    const auto t2 = Clock::now();
    if (r.r0 != bare_crc) {
      state.SkipWithError("the machine and the bare engine computed different CRCs");
      break;
    }
    instructions += r.instructions;
    engine += t1 - t0;
    machine += t2 - t1;
  }
  state.counters["machine/bare time"] =
      std::chrono::duration<double>(machine).count() / std::chrono::duration<double>(engine).count();
  state.counters["machine ns/instruction"] =
      std::chrono::duration<double, std::nano>(machine).count() / static_cast<double>(instructions);
}
BENCHMARK(BM_ComputeRatio)->ArgName("fast_forward")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

namespace {
// Restoring the board's state alone: what every step back pays before its replay.
void BM_RestoreState(benchmark::State &state) {
  Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
  board.run(800 * Rig::kSecond / 1000);
  const std::vector<std::uint8_t> saved = board.save_state();
  for (auto _ : state) board.load_state(saved);
  state.counters["bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_RestoreState)->Unit(benchmark::kMicrosecond);
}  // namespace
