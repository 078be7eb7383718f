# The core's own peripherals from Python: the cycle counter held against the cycle profile, read by
# callgrind_annotate (the cycles the firmware counts around a call are the profile's cost of that
# call and the instructions of the measurement), the ITM text, and faults named from their status.
import os
import re
import subprocess

import varnek

FIRMWARE = os.path.join(os.path.dirname(os.environ["VARNEK_RUN"]), "..", "firmware")
IMAGE = os.path.join(FIRMWARE, "core_ItmCycles.elf")


def test_cyccnt_around_a_call_is_the_profiles_cost(tmp_path):
    profile = tmp_path / "p.out"
    with varnek.Board(image=IMAGE, profile=str(profile)) as b:
        assert b.run_until(idle=True).reason == "idle"
        counted = int(b.read("g_cycles", 1, "uint32")[0])
        assert int(b.read("g_sum", 1, "uint32")[0]) == 5050
        assert b.itm == b"hello from the ITM\n"
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", str(profile)], capture_output=True,
                               text=True, check=True).stdout
    m = re.search(r"^\s*([\d,]+) .*:SumTo$", annotated, re.M)
    assert m, annotated
    inclusive = int(m.group(1).replace(",", ""))
    # The argument's move, the call instruction and the second read: one cycle each.
    assert counted == inclusive + 3


def test_faults_are_named_from_their_status():
    with varnek.Board(image=os.path.join(FIRMWARE, "core_Faults.elf")) as b:
        b.run_until(idle=True)
        status = b.fault_status
    assert [s.split(", PC")[0] for s in status] == [
        "HardFault, forced: UsageFault: divide by zero", "UsageFault: divide by zero",
        "BusFault: precise data bus error at 0x30000000", "UsageFault: unaligned access"]
    assert status[0].endswith(" in Divide")
