#!/usr/bin/env bash
# korterm.exe under Wine serves an emulated reader: the POSIX mcr-sim drives a
# pseudo-terminal whose link Wine's registry maps as COM1; korterm.exe books and
# answers the cards, logs, and stops in order on Ctrl-C.
#   korterm_wine_test.sh WINE_RUN PREFIX WINDOWS_BIN HOST_BIN
# HOST_BIN holds the Linux mcr-sim and korterm-data (skipped, 77, when missing).
set -euo pipefail

wine_run="${1:?wine-run.sh}"
prefix="${2:?prefix}"
win_bin="$(cd "${3:?windows bin}" && pwd)"
host_bin="${4:?host bin}"
# shellcheck source-path=SCRIPTDIR/../../tools/windows source=wine-lib.sh
source "$(dirname "$wine_run")/wine-lib.sh"
if [ ! -x "$host_bin/mcr-sim" ] || [ ! -x "$host_bin/korterm-data" ]; then
  echo "no Linux mcr-sim/korterm-data in $host_bin: build the Linux tree first"
  exit 77
fi

tmp="$(mktemp -d /tmp/mcr-wine-test.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exec 3>&- || true
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

# Makes the prefix if needed, and refuses to go on unless COM1 is mapped to the
# emulator's link.
"$wine_run" "$prefix" "$win_bin/korterm.exe" --version >/dev/null
link="$prefix/serial/COM1"
com1_is_link "$prefix" || fail "COM1 is not mapped to $link in Wine's registry"
if [ -e "$prefix/dosdevices/com1" ] || [ -L "$prefix/dosdevices/com1" ]; then
  [ "$(readlink "$prefix/dosdevices/com1")" = "$link" ] || fail "dosdevices/com1 does not point to $link"
fi
[ ! -e "$link" ] || [ -L "$link" ] || fail "$link is no link"

bin="$tmp/BIN" data="$tmp/DATAMCR" run="$tmp/run"
mkdir -p "$bin" "$data/STAMM" "$run"
printf '[Installation]\r\nStationNumber=1\r\n' >"$bin/LOCAL.INI"
printf '[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=%s\r\nVerwJahreMax=%s\r\n[Stations]\r\nStation_1=1,,0:01,Test,,2\r\n[Terminals_1]\r\nTerminal0=MCR,COM1,A,Eingang,,,4\r\nTerminal1=ZMCR,COM1,B,Tor,,,4\r\n' \
  "$(date +%Y)" "$(( $(date +%-m) >= 10 ? $(date +%Y) + 1 : $(date +%Y) ))" >"$data/TEMPORIX.INI"
printf '1;4711;M;Muster\n' | "$host_bin/korterm-data" make-mini - "$data/STAMM/MINI01.DAT"
printf '1;01.01.2000;1;\n' | "$host_bin/korterm-data" make-plan - "$data/STAMM/ZPLN0102.DAT"
printf '1;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439\n' |
  "$host_bin/korterm-data" make-model - "$data/STAMM/ZMOD0102.DAT"

mkfifo "$run/sim.cmd"
"$host_bin/mcr-sim" --link "$link" --address 1,2 --json --keep-running \
  <"$run/sim.cmd" >"$run/sim.json" 2>"$run/sim.err" &
pids+=("$!")
exec 3>"$run/sim.cmd"
check "mcr-sim made its link" wait_for 20 test -L "$link"

"$wine_run" "$prefix" "$win_bin/korterm.exe" --program-dir "$(winpath "$bin")" \
  >"$run/korterm.out" 2>"$run/korterm.err" </dev/null &
korterm=$!
pids+=("$korterm")
check "korterm.exe started (log in DATAMCR): $(cat "$run/korterm.err" 2>/dev/null)" \
  wait_for 120 has_line "MCR-Server gestartet" "$data/KORTERM1.LOG"

echo "card 1 4711" >&3
check "time booking logged" wait_for 60 has_line "Buchung Ausweis 4711 (M.Muster)" "$run/korterm.out"
echo "card 2 4711" >&3
check "allowed access logged" wait_for 60 has_line "Erlaubter Zutritt Ausweis 4711 (M.Muster)" "$run/korterm.out"
echo "card 2 815" >&3
check "denied access logged" wait_for 60 has_line "Unerlaubter Zutritt Ausweis 815" "$run/korterm.out"
check "positive answer to reader 2" wait_for 20 grep -q '"addr":2,"cmd":"T","data":"9094"' "$run/sim.json"
check "negative answer to reader 2" wait_for 20 grep -q '"addr":2,"cmd":"Q"' "$run/sim.json"

# A second instance finds the named mutex taken and ends silently with 2.
rc=0
"$wine_run" "$prefix" "$win_bin/korterm.exe" --program-dir "$(winpath "$bin")" >"$run/second.out" 2>&1 </dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "second instance ended with $rc: $(cat "$run/second.out")"
[ ! -s "$run/second.out" ] || fail "second instance printed: $(cat "$run/second.out")"

# Ctrl-C: Wine hands SIGINT to the console program as its Ctrl-C event.
kill -INT "$korterm"
rc=0
wait "$korterm" || rc=$?
[ "$rc" -eq 0 ] || fail "korterm.exe ended with $rc after Ctrl-C: $(cat "$run/korterm.err")"
check "log ends with the stop" \
  test "$(tail -n 1 "$data/KORTERM1.LOG" | tr -d '\r' | cut -d';' -f2)" = "MCR-Server beendet"

bookings="$("$host_bin/korterm-data" show --csv "$data/BUCHUNG1.DAT" | grep -v '^#' | cut -d';' -f1,2,4,8)"
[ "$bookings" = $'1;4711;1;0\n5;4711;2;1\n5;815;2;0' ] || fail "bookings: $bookings"
echo "korterm.exe under Wine booked and answered three cards"
