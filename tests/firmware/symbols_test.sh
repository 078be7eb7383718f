#!/usr/bin/env bash
# The images' symbol tables as arm-none-eabi-nm reads them: every library, board and sensor
# function the headers declare is a global function of its own in the test image; the production
# image keeps each one the capture sequence uses, global, never local or folded away; every
# handler of the start-up file stays weak, and the UART handler of board support replaces its own.
set -u
firmware="$(realpath "$1")"
src="$(realpath "$2")"
source "$(dirname "$(realpath "$0")")/../common.sh"

for image in firmware firmware_test; do arm-none-eabi-nm "$firmware/$image.elf" >"$image.nm" || exit 1; done
# kind IMAGE NAME: nm's letter for NAME in IMAGE.elf (T global, t local, W weak), or nothing.
kind() { awk -v n="$2" '$3 == n { print $2; exit }' "$1.nm"; }

declared=$(sed -n 's/^\(int\|void\|unsigned int\) \([A-Za-z_][A-Za-z0-9_]*\)(.*/\2/p' \
  "$src"/periph/*.h "$src"/board/*.h "$src"/sensor/*.h)
[ "$(echo "$declared" | wc -w)" -gt 40 ] || fail "too few declarations read: $declared"
for f in $declared; do
  k=$(kind firmware_test "$f")
  [ "$k" = T ] || fail "firmware_test.elf: $f is '${k:-absent}', not a global function"
done

used="ClkCfg ClkSel ClkDis WdtCfg DioCfgPin DioRd SpiCfg SpiBaud SpiRx SpiTx SpiSta SpiFifoFlush
      UrtCfg UrtLinSta UrtTx UrtRx UrtMod UrtModSta UrtIntCfg UrtIntSta VarnekInitialise UARTINIT
      SpiFunction Delay1 PutChar PutString PutData UART_Int_Handler QuelsorWriteCommand
      QuelsorReadCommand QuelsorStartAcquiring QuelsorReadFFTData QuelsorReadThreeAxisData main
      __user_initial_stackheap __main"
for f in $used; do
  k=$(kind firmware "$f")
  [ "$k" = T ] || fail "firmware.elf: $f is '${k:-absent}', not a global function"
done
for f in $declared; do
  k=$(kind firmware "$f")
  [ -z "$k" ] || [ "$k" = T ] || fail "firmware.elf: $f is '$k'"
done

handlers=$(sed -n 's/^ *X( *[0-9]*, *\(RESET\|SYSTEM\|DEVICE\), *\([A-Za-z0-9_]*\),.*/\2/p' \
  "$src/device/VarnekVectors.h")
[ "$(echo "$handlers" | wc -w)" -eq 48 ] || fail "48 handler names expected, read: $handlers"
for image in firmware firmware_test; do
  for h in $handlers; do
    k=$(kind "$image" "$h")
    want=W
    [ "$h" = UART_Int_Handler ] && want=T
    [ "$k" = "$want" ] || fail "$image.elf: $h is '${k:-absent}', not '$want'"
  done
done

finish symbols
