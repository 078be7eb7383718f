# The pytest plugin as a user meets it: a test file of their own, run by pytest in a process of
# its own, and the README's example as written.
import os
import re
import shlex
import subprocess
import sys

README = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "README.md")


def pytest_run(tmp_path, source, *args):
    test = tmp_path / "test_user.py"
    test.write_text(source)
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "varnek.pytest_plugin", "-p", "no:cacheprovider",
                           "--basetemp", str(tmp_path / "base"), *args, str(test)],
                          capture_output=True, text=True, cwd=tmp_path)


def test_a_failing_test_keeps_the_console_and_the_state_and_says_how_to_reopen_it(tmp_path):
    p = pytest_run(tmp_path, '''
import pytest

@pytest.mark.varnek(product_id=0x2222)
def test_types_and_fails(board):
    board.console.expect(b"Product ID: 2222\\n", timeout="1s")
    board.run_until(idle=True)
    board.console.write(b"K")
    board.run_until(idle=True)
    assert board.read("ucComRx", 1, "u8")[0] == ord("J")
''')
    assert p.returncode == 1, p.stdout + p.stderr
    assert "1 failed" in p.stdout
    kept = re.search(r"console, waveforms and start state kept in (\S+)", p.stdout)
    assert kept, p.stdout
    assert open(os.path.join(kept.group(1), "console.txt")).read() == "Product ID: 2222\n"
    trace = open(os.path.join(kept.group(1), "trace.vcd")).read()
    command = shlex.split(re.search(r"reopen under gdb: (.*)", p.stdout).group(1))
    assert command[-2:] == ["--gdb", "0"] and "--product-id=0x2222" in command
    assert any(a.startswith("--input=") and a.endswith("us:K") for a in command)
    # Without the debugger, the command runs what the test ran: the typed byte is the 19th
    # interrupt, and the wires go as they did, edge for edge.
    r = subprocess.run(command[:-2] + ["--no-plot", "--out", str(tmp_path / "s.csv"), "--vcd",
                                       str(tmp_path / "replay.vcd")], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "started from" in r.stderr and re.search(r"interrupts +19 served", r.stderr), r.stderr
    assert (tmp_path / "replay.vcd").read_text() == trace


def test_the_image_option_and_a_passing_test(tmp_path):
    image = os.path.join(os.path.dirname(os.environ["VARNEK_RUN"]), os.pardir, "firmware", "firmware.elf")
    p = pytest_run(tmp_path, '''
def test_boots(board):
    assert board.console.expect(b"Product ID", timeout="1s").time > 0
''', "--varnek-image", image)
    assert p.returncode == 0 and "1 passed" in p.stdout, p.stdout + p.stderr
    p = pytest_run(tmp_path, "def test_boots(board):\n    pass\n", "--varnek-image", str(tmp_path / "none.elf"))
    assert p.returncode == 1 and "none.elf: cannot open: No such file or directory" in p.stdout, p.stdout


def test_the_readme_example_runs_as_written(tmp_path):
    text = open(README).read()
    section = text[text.index("## Testing the firmware from Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    p = pytest_run(tmp_path, example, "-n", "2")
    assert p.returncode == 0, p.stdout + p.stderr
    assert re.search(r"\b[2-9] passed", p.stdout), p.stdout
