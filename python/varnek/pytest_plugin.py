"""pytest's view of the board: a `board` fixture, `--varnek-image`, and the marker
`@pytest.mark.varnek(**options)` for the board's options (Board's keywords).

A failing test keeps, in its temporary directory, what the console received, the waveform file
(trace.vcd, put in place as the board closes) and a state saved at the test's start; its report
gives the varnek-run command that reopens the run under gdb with
what the test typed. Every test has its own board: nothing is shared between tests or workers.
"""

import shlex

import pytest

import varnek


def pytest_addoption(parser):
    parser.addoption("--varnek-image", default=None, help="the firmware image the board fixture flashes")


def pytest_configure(config):
    config.addinivalue_line("markers", "varnek(**options): the board fixture's options (varnek.Board's keywords)")


@pytest.fixture
def board(request, tmp_path):
    """A board at reset, with the marker's options; closed after the test."""
    marker = request.node.get_closest_marker("varnek")
    options = dict(marker.kwargs) if marker else {}
    image = options.pop("image", None) or request.config.getoption("--varnek-image")
    options.setdefault("vcd", tmp_path / "trace.vcd")
    b = varnek.Board(image, **options)
    request.node._varnek = (b, b.save_state(), tmp_path)
    yield b
    b.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    kept = getattr(item, "_varnek", None)
    if report.when != "call" or not report.failed or kept is None:
        return
    b, start, tmp_path = kept
    if b.closed:
        return
    (tmp_path / "console.txt").write_text(b.console.text, encoding="latin-1")
    state = tmp_path / "start.state"
    state.write_bytes(start)
    report.sections.append((
        "varnek board",
        f"failed at {b.time * 1e3:.3f} ms of virtual time; console, waveforms and start state kept in {tmp_path}\n"
        f"reopen under gdb: {shlex.join(b.replay_command(str(state)))}\n",
    ))
