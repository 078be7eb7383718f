# The plot as a reader gets it: an SVG whose text is text (any viewer renders it, and here it is
# read back), the frequency axis where the energy is, the peaks and orders named, the readout's
# misread bins counted in the key.
import os
import subprocess
import xml.etree.ElementTree as ET

TOOL = os.environ["VARNEK_RUN"]
SVG = "{http://www.w3.org/2000/svg}"


def texts(tmp_path, *args):
    svg = tmp_path / "p.svg"
    p = subprocess.run([TOOL, "--out", str(tmp_path / "s.csv"), "--plot", str(svg), *args], capture_output=True,
                       text=True)
    assert p.returncode == 0, p.stderr
    return ["".join(e.itertext()) for e in ET.parse(svg).iter(SVG + "text")]


def test_the_default_plot_reads_as_a_vibration_engineer_would_want(tmp_path):
    t = texts(tmp_path)
    assert "Spectra the firmware captured (XAxisBuffer, YAxisBuffer, ZAxisBuffer)" in t
    assert "10 Hz bins (5120 Hz, 512-point FFT), Hann window, 4 blocks averaged; the built-in machine (1780 rpm)" in t
    assert t.count("amplitude (g peak)") == 3 and t.count("frequency (Hz)") == 3
    assert t.count("160") == 3 and "180" not in t and "2500" not in t  # to just above the energy
    for label in ("29.66 Hz (1x)", "105.99 Hz (3.57x)", "59.31 Hz (2x)"):
        assert label in t
    assert t.count("1x") == 3 and t.count("4x") == 3


def test_a_range_and_a_misread_show(tmp_path):
    firmware = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "firmware", "firmware_axes_swapped.elf")
    t = texts(tmp_path, firmware, "--plot-range", "20:400")
    assert "400" in t and "450" not in t
    assert t.count("the sensor sent: 240 differ") == 2 and t.count("the sensor sent") == 1  # X and Y; Z holds
