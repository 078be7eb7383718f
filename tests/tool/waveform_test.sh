#!/usr/bin/env bash
# The board's wires as a logic analyser sees them: the trace decoded by sigrok-cli, which no one
# here wrote. sigrok reads one sample per timescale unit (100 ps); downsampling by 625 gives one
# sample per 16 MHz tick. A file it cannot read still exits 0, so every check is on exact output.
set -u
tool="$(realpath "$1")"
source "$(dirname "$(realpath "$0")")/../common.sh"

spi() {  # spi CPHA ANNOTATION: decoded SPI0 from trace.vcd
  sigrok-cli -I vcd:downsample=625 -i trace.vcd \
    -P "spi:clk=spi0_sclk:mosi=spi0_mosi:miso=spi0_miso:cs=spi0_cs:cpol=1:cpha=$1" -A "spi=$2" "${@:3}"
}

"$tool" --product-id 0x1234 --vcd trace.vcd --out s.csv >console.txt 2>report.txt || fail "run exited non-zero: $(tail -1 report.txt)"
[ -s trace.vcd ] || fail "no trace written"
frames=$(sed -n 's/^SPI frames *//p' report.txt)

# Every change lies on a tick of the 16 MHz clock: its time a whole number of 625 units, the
# chip select's first fall at the tick its run would give by itself.
awk '/^#/ { t = substr($0, 2); if (t % 625 != 0) { print t; exit 1 } }' trace.vcd >offtick.txt ||
  fail "a change at $(cat offtick.txt) units, between ticks"
cs_fall() { awk -v id="$(sed -n 's/^\$var wire 1 \(.\) spi0_cs \$end$/\1/p' "$1")" '/^#/ { t = substr($0, 2) } $0 == "0" id { print t; exit }' "$1"; }
"$tool" --product-id 0x1234 --log log.csv --out s-log.csv >/dev/null 2>&1 || fail "the logged run failed"
first_tx=$(awk -F, '$2 == "0x40004008" && $4 == "W" { print $1; exit }' log.csv)
[ -n "$first_tx" ] || fail "no SPITX write in the access log"
# The first byte's chip select falls within a serial clock of the SPITX write that started it.
awk -v cs="$(cs_fall trace.vcd)" -v tx="$first_tx" 'BEGIN { d = cs / 625 - tx * 16; exit !(d >= 0 && d <= 16) }' ||
  fail "the chip select fell at $(cs_fall trace.vcd) units, the first SPITX write at $first_tx us"

# One transfer per chip-select assertion, as many as the report counts.
spi 1 mosi-transfer >mosi.txt
spi 1 miso-transfer >miso.txt
[ "$(wc -l <mosi.txt)" -eq "$frames" ] || fail "sigrok found $(wc -l <mosi.txt) SPI transfers, the report $frames"
# The identifier exchange: the read request twice, the second answered high byte first; then the
# capture start and the readout's index writes.
[ "$(head -5 mosi.txt | tr '\n' '|')" = "spi-1: 56 00|spi-1: 56 00|spi-1: BF 08|spi-1: 90 00|spi-1: 91 00|" ] ||
  fail "MOSI of the first transfers: $(head -5 mosi.txt | tr '\n' '|')"
[ "$(head -2 miso.txt | tr '\n' '|')" = "spi-1: 00 00|spi-1: 12 34|" ] || fail "MISO of the first transfers: $(head -2 miso.txt | tr '\n' '|')"
# A byte takes eight serial clocks of 1 us: 128 samples at 16 MHz.
spi 1 mosi-data --protocol-decoder-samplenum | head -2 >bytes.txt
read -r span1 _ < <(sed -n 1p bytes.txt)
read -r span2 _ < <(sed -n 2p bytes.txt)
[ $(( ${span1#*-} - ${span1%-*} )) -eq 128 ] || fail "a byte spans ${span1} samples, not 128"
[ $(( ${span2%-*} - ${span1%-*} )) -eq 128 ] || fail "the second byte starts $(( ${span2%-*} - ${span1%-*} )) samples after the first"
# The clock idles high and data is sampled on the trailing edge: read with the wrong phase, the
# bytes change.
[ "$(spi 0 mosi-transfer | head -5)" != "$(head -5 mosi.txt)" ] || fail "the wrong clock phase decoded the same bytes"

# The console line from TXD at 115200 8N1 is exactly what the console printed.
sigrok-cli -I vcd:downsample=625 -i trace.vcd -P uart:rx=uart_txd:baudrate=115200 -B uart=rx >txd.bin
cmp -s txd.bin console.txt || fail "TXD decoded as '$(od -An -c txd.bin)', the console printed '$(od -An -c console.txt)'"

# The busy line is high for the capture time (100 ps units).
busy_high() { awk -v id="$(sed -n 's/^\$var wire 1 \(.\) sensor_busy \$end$/\1/p' "$1")" '
  /^#/ { t = substr($0, 2) } $0 == "1" id { up = t } $0 == "0" id && up != "" { printf "%.0f\n", t - up; exit }' "$1"; }
[ "$(busy_high trace.vcd)" = 4050000000 ] || fail "busy high for $(busy_high trace.vcd) units, not the 405 ms the sensor samples"
"$tool" --capture-time 50ms --vcd trace50.vcd --out s50.csv >/dev/null 2>&1 || fail "run with a 50 ms capture failed"
[ "$(busy_high trace50.vcd)" = 500000000 ] || fail "busy high for $(busy_high trace50.vcd) units, not 50 ms"

finish "waveforms"
