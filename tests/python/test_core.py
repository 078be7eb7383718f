# The core's cycle counter held against the cycle profile, read by callgrind_annotate: the cycles
# the firmware counts around a call are the profile's cost of that call and the instructions of
# the measurement.
import os
import re
import subprocess

import varnek

IMAGE = os.path.join(os.path.dirname(os.environ["VARNEK_RUN"]), "..", "firmware", "core_ItmCycles.elf")


def test_cyccnt_around_a_call_is_the_profiles_cost(tmp_path):
    profile = tmp_path / "p.out"
    with varnek.Board(image=IMAGE, profile=str(profile)) as b:
        assert b.run_until(idle=True).reason == "idle"
        counted = int(b.read("g_cycles", 1, "uint32")[0])
        assert int(b.read("g_sum", 1, "uint32")[0]) == 5050
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(profile)], capture_output=True,
                               text=True, check=True).stdout
    m = re.search(r"^\s*([\d,]+) .*:SumTo$", annotated, re.M)
    assert m, annotated
    inclusive = int(m.group(1).replace(",", ""))
    # The argument's move, the call instruction and the second read: one cycle each.
    assert counted == inclusive + 3
