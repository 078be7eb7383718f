"""The Python module's costs beside the run command's on the same work, as ratios of medians of
runs taken in turn:

  run_until(idle=True)          against  varnek-run --no-plot, less varnek-run --help
  to idle in 1 ms run() slices  against  the same
  Board() and close()           against  varnek-run --help
  Board.from_state()            against  a default run (varnek-run --no-plot)

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py build/tools/varnek-run [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import varnek


def wall(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def main():
    tool = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    out = os.path.join(tempfile.mkdtemp(), "s.csv")
    with varnek.Board() as b:
        b.run_until(idle=True)
        state = b.save_state()

    def to_idle():
        with varnek.Board() as b:
            t = wall(lambda: b.run_until(idle=True))
        return t

    def slices():
        with varnek.Board() as b:
            t = time.perf_counter()
            while b.run("1ms").reason != "idle" and b.figures["idle_us"] is None:
                pass
            return time.perf_counter() - t

    cases = {
        "tool --no-plot": lambda: wall(lambda: subprocess.run([tool, "--no-plot", "--out", out], capture_output=True)),
        "tool --help": lambda: wall(lambda: subprocess.run([tool, "--help"], capture_output=True)),
        "run_until(idle)": to_idle,
        "1 ms slices": slices,
        "Board() + close()": lambda: wall(lambda: varnek.Board().close()),
        "from_state + close()": lambda: wall(lambda: varnek.Board.from_state(state).close()),
    }
    times = {k: [] for k in cases}
    for _ in range(rounds):
        for k, f in cases.items():
            times[k].append(f())
    m = {k: statistics.median(v) for k, v in times.items()}
    board_run = m["tool --no-plot"] - m["tool --help"]
    for k, v in m.items():
        print(f"{k:22s} {v * 1e3:8.2f} ms (median of {rounds})")
    print(f"run_until(idle) / (tool run less start-up)   {m['run_until(idle)'] / board_run:.2f}")
    print(f"1 ms slices / (tool run less start-up)       {m['1 ms slices'] / board_run:.2f}")
    print(f"Board() + close() / tool --help              {m['Board() + close()'] / m['tool --help']:.2f}")
    print(f"from_state + close() / tool --no-plot        {m['from_state + close()'] / m['tool --no-plot']:.2f}")


if __name__ == "__main__":
    main()
