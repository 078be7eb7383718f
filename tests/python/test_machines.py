# Machines described in files, checked from outside: numpy's FFT of the signal the tool writes
# gives the sensor's spectra to the count, and every component of each machine shows at its order
# with its amplitude, by an estimate of numpy's own and by the tool's --expect-peak.
import json
import os
import pathlib
import subprocess
import tomllib

import numpy as np
import pytest

TOOL = os.environ["VARNEK_RUN"]
MACHINES = pathlib.Path(__file__).resolve().parents[2] / "machines"


def run(tmp_path, *args):
    js = tmp_path / "r.json"
    p = subprocess.run([TOOL, "--no-plot", "--out", str(tmp_path / "s.csv"), "--json", str(js), *args],
                       capture_output=True, text=True)
    return p, json.loads(js.read_text()) if js.exists() else None


def wav(path):
    """The samples of a WAV of doubles, frames by channels, read without the tool's reader."""
    b = path.read_bytes()
    assert b[:4] == b"RIFF" and b[8:12] == b"WAVE"
    at, chunks = 12, {}
    while at + 8 <= len(b):
        size = int.from_bytes(b[at + 4:at + 8], "little")
        chunks[b[at:at + 4]] = b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    fmt = chunks[b"fmt "]
    channels, rate, bits = (int.from_bytes(fmt[2:4], "little"), int.from_bytes(fmt[4:8], "little"),
                            int.from_bytes(fmt[14:16], "little"))
    assert (channels, rate, bits) == (3, 5120, 64)
    return np.frombuffer(chunks[b"data"], dtype="<f8").reshape(-1, 3)


def spectra(samples):
    """The sensor's method: four blocks of 512, periodic Hann, amplitude spectra averaged."""
    g = np.clip(samples[:2048] * 8.0, -8.0, 8.0)
    n = np.arange(512)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * n / 512)
    amp = np.zeros((3, 256))
    for k in range(4):
        m = np.abs(np.fft.rfft(g[512 * k:512 * (k + 1)].T * w, axis=1))[:, :256] / w.sum()
        m[:, 1:] *= 2
        amp += m / 4
    return np.clip(np.round(amp * 10000), 0, 65535).astype(np.int64)


def components(machine):
    """(axis, hz, g) of every sine the file describes."""
    hz = (machine["rpm"] if isinstance(machine["rpm"], (int, float)) else sum(machine["rpm"]) / 2) / 60
    hz /= 1 + machine.get("sensor", {}).get("clock_ppm", 0) * 1e-6
    out = []
    for cause in ("imbalance", "misalignment", "looseness"):
        for a, axis in enumerate("xyz"):
            out += [(a, tone[0] * hz, tone[1]) for tone in machine.get(cause, {}).get(axis, [])]
    for b in machine.get("bearing", []):
        for a, axis in enumerate("xyz"):
            if b.get(axis):
                out.append((a, b["order"] * hz, b[axis]))
                for side in (-1, 1):
                    out.append((a, (b["order"] + side) * hz, b[axis] * b.get("sidebands", 0)))
    return [c for c in out if c[2] > 0]


@pytest.mark.parametrize("name", ["builtin", "imbalance-3000rpm", "bearing-outer-race", "loose-resonant",
                                  "clipping-ramp"])
def test_numpy_fft_of_the_signal_gives_the_sensors_spectra(tmp_path, name):
    p, report = run(tmp_path, "--machine", str(MACHINES / f"{name}.toml"), "--write-signal", str(tmp_path / "s.wav"))
    assert p.returncode == 0, p.stderr
    got = np.array([report["x"], report["y"], report["z"]])
    assert np.array_equal(spectra(wav(tmp_path / "s.wav")), got)
    # And the sensor, given the signal as a recording, measures the same again.
    p, again = run(tmp_path, "--vibration", str(tmp_path / "s.wav"))
    assert p.returncode == 0, p.stderr
    assert [again[a] for a in "xyz"] == [report[a] for a in "xyz"]


def test_the_built_in_machine_is_its_file(tmp_path):
    _, builtin = run(tmp_path)
    _, from_file = run(tmp_path, "--machine", str(MACHINES / "builtin.toml"))
    assert [builtin[a] for a in "xyz"] == [from_file[a] for a in "xyz"]


@pytest.mark.parametrize("name", ["imbalance-3000rpm", "bearing-outer-race", "loose-resonant"])
def test_each_component_shows_at_its_order_with_its_amplitude(tmp_path, name):
    machine = tomllib.loads((MACHINES / f"{name}.toml").read_text())
    p, report = run(tmp_path, "--machine", str(MACHINES / f"{name}.toml"))
    assert p.returncode == 0, p.stderr
    counts = np.array([report["x"], report["y"], report["z"]], dtype=float) / 10000
    expect = []
    for axis, hz, g in components(machine):
        # numpy's own estimate: a Hann-windowed sine's energy over its main lobe is 1.5 times its
        # amplitude squared, and the lobe's centre of energy is where it lies.
        k = int(round(hz / 10))
        lobe = np.arange(max(k - 2, 1), k + 3)
        energy = counts[axis, lobe] ** 2
        assert abs(10 * (energy @ lobe) / energy.sum() - hz) < 10, (axis, hz)
        assert np.sqrt(energy.sum() / 1.5) == pytest.approx(g, rel=0.02), (axis, hz, g)
        expect += ["--expect-peak", f"{'xyz'[axis]}@{hz:.3f}Hz={g}g+-2%"]
    # The tool's reading of the same peaks agrees.
    p, report = run(tmp_path, "--machine", str(MACHINES / f"{name}.toml"), *expect)
    assert p.returncode == 0, p.stderr
    assert all(e["met"] for e in report["expectations"])


def test_a_python_board_measures_the_same_machine(tmp_path):
    import varnek
    path = MACHINES / "bearing-outer-race.toml"
    _, report = run(tmp_path, "--machine", str(path))
    with varnek.Board(machine=path) as b:
        assert b.run_until(idle=True).reason == "idle"
        assert np.array_equal(b.spectra(), np.array([report["x"], report["y"], report["z"]]))
        assert b.readout()["matching"] == 768
