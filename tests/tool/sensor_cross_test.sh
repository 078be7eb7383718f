#!/usr/bin/env bash
# The sensor's spectra against an independent computation: numpy reads the same WAV and applies
# the documented method (5120 Hz, four 512-point blocks, periodic Hann, averaged amplitudes, 1 count
# = 100 ug, +/-8 g full scale); the firmware's buffers must match within one count. Then
# recordings refused, plots checked, and the default machine's peaks.
set -u
tool="$(realpath "$1")"
py=/usr/bin/python3  # Debian's, with python3-numpy
source "$(dirname "$(realpath "$0")")/../common.sh"

"$py" - <<'PY'
import numpy as np, wave
fs, n = 5120, 6000
t = np.arange(n) / fs
rng = np.random.default_rng(7)
g = np.stack([0.9 * np.sin(2*np.pi*29.67*t) + 0.2 * np.sin(2*np.pi*412.5*t),
              0.5 * np.cos(2*np.pi*160*t) + 0.03 * rng.standard_normal(n),
              0.3 * np.sin(2*np.pi*1234.5*t + 1)], axis=1)
pcm = np.clip(np.round(g / 8 * 32768), -32768, 32767).astype('<i2')
with wave.open('rec.wav', 'wb') as w:
    w.setnchannels(3); w.setsampwidth(2); w.setframerate(fs); w.writeframes(pcm.tobytes())
with wave.open('short.wav', 'wb') as w:
    w.setnchannels(3); w.setsampwidth(2); w.setframerate(fs); w.writeframes(pcm[:1000].tobytes())
PY
"$tool" --vibration rec.wav --out s.csv --json s.json --plot s.png >/dev/null 2>report.txt || fail "the run with a recording failed: $(tail -1 report.txt)"
diff=$("$py" - <<'PY'
import numpy as np, wave, csv
with wave.open('rec.wav') as w:
    x = np.frombuffer(w.readframes(w.getnframes()), '<i2').reshape(-1, 3) / 32768 * 8
win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(512) / 512)
blocks = x[:2048].reshape(4, 512, 3)
amp = np.abs(np.fft.rfft(blocks * win[None, :, None], axis=1))[:, :256, :] / win.sum()
amp[:, 1:, :] *= 2
expected = np.minimum(np.round(amp.mean(axis=0) * 10000), 65535)
got = np.array([[int(v) for v in row[1:]] for row in list(csv.reader(open('s.csv')))[1:]])
print(int(np.abs(got - expected).max()))
PY
)
echo "largest difference between numpy and the firmware's buffers: $diff count(s)"
[ "$diff" -le 1 ] 2>/dev/null || fail "numpy and the firmware's buffers differ by $diff counts"
grep -q '"counts_per_g": 10000' s.json && grep -q '"frequency_hz"' s.json || fail "the JSON lacks the frequencies or the scale"

# Another sample rate is converted: the same tones from 44.1 kHz still peak in their bins.
"$py" - <<'PY'
import numpy as np, wave
fs = 44100; t = np.arange(fs) / fs
g = np.stack([0.5*np.sin(2*np.pi*300*t), 0.5*np.sin(2*np.pi*500*t), 0.5*np.sin(2*np.pi*700*t)], axis=1)
with wave.open('rec44.wav', 'wb') as w:
    w.setnchannels(3); w.setsampwidth(2); w.setframerate(fs); w.writeframes(np.round(g/8*32767).astype('<i2').tobytes())
PY
"$tool" --vibration rec44.wav --out s44.csv --no-plot >/dev/null 2>&1 || fail "a 44.1 kHz recording was not taken"
peaks=$(awk -F, 'NR > 1 { for (a = 2; a <= 4; a++) if ($a > m[a]) { m[a] = $a; b[a] = $1 } } END { print b[2], b[3], b[4] }' s44.csv)
[ "$peaks" = "30 50 70" ] || fail "the resampled tones peak in bins $peaks, not 30 50 70"

# Refused with one clear line, exit 2.
refuse() {
  "$tool" "$@" --out r.csv >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "$*: exited $got with: $(cat err.txt)"
  grep -q -- "$pattern" err.txt || fail "$*: '$(cat err.txt)' lacks '$pattern'"
}
pattern="0.195312 s of recording, shorter than the 0.4 s a capture samples"; refuse --vibration short.wav
echo "not sound" >bad.wav
pattern="not a sound file this sensor can read"; refuse --vibration bad.wav
pattern="give --spectra or --vibration, not both"; refuse --vibration rec.wav --spectra s.csv

# The plot: a PNG of the documented size, and an SVG that parses as XML.
[ "$(od -An -tx1 -N8 s.png | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "s.png is not a PNG"
[ "$(od -An -tu1 -j16 -N8 s.png | awk '{ print $3 * 256 + $4, $7 * 256 + $8 }')" = "1000 900" ] || fail "s.png is not 1000 x 900"
"$tool" --vibration rec.wav --out v.csv --plot v.svg --plot-log >/dev/null 2>&1 || fail "the SVG run failed"
xmllint --noout v.svg || fail "v.svg does not parse as XML"
# Each panel draws its own axis: with the spectra's peak at another bin on each, the tallest of a
# panel's stems (in its axis's colour, drawn in bin order from 0 Hz) stands at that axis's bin.
/usr/bin/python3 -c "
print('bin,x,y,z')
for k in range(256):
    print(k, 5000 if k == 10 else 7, 8000 if k == 100 else 7, 3000 if k == 200 else 7, sep=',')" >three.csv
"$tool" --spectra three.csv --out three-out.csv --plot three.svg >/dev/null 2>&1 || fail "the three-peak run failed"
/usr/bin/python3 - three.svg <<'PY' || fail "the panels do not show their own axes"
import sys
import xml.etree.ElementTree as ET
stems = {}
for e in ET.parse(sys.argv[1]).iter("{http://www.w3.org/2000/svg}polyline"):
    if float(e.get("stroke-width")) == 2:
        (x0, y0), (x1, y1) = (map(float, p.split(",")) for p in e.get("points").split())
        stems.setdefault(e.get("stroke"), []).append(abs(y1 - y0))
want = {"#1F77B4": 10, "#D62728": 100, "#2CA02C": 200}
for colour, bin in want.items():
    heights = stems.get(colour, [])
    if len(heights) < 201 or heights.index(max(heights)) != bin:
        print("the", colour, "panel peaks at stem", heights.index(max(heights)) if heights else None, "not", bin)
        sys.exit(1)
PY

# By default the plot goes beside the spectra.
"$tool" --out default.csv >/dev/null 2>&1 && [ -s default.png ] || fail "no default.png beside default.csv"
# The default machine: the shaft (29.67 Hz) largest on X and Y, twice it on Z.
peaks=$(awk -F, 'NR > 1 { for (a = 2; a <= 4; a++) if ($a > m[a]) { m[a] = $a; b[a] = $1 } } END { print b[2], b[3], b[4] }' default.csv)
[ "$peaks" = "3 3 6" ] || fail "the default machine peaks in bins $peaks, not 3 3 6"

finish "sensor cross-check"
