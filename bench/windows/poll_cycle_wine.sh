#!/usr/bin/env bash
# The poll cycle of korterm.exe under Wine against its floor. A benchmark, not a
# test: it prints figures and fails only when the station does not run.
#
# N readers on one emulated line (mcr-sim, paced like a 9600-baud line) mapped as
# COM1 answer every poll with "nothing"; the emulator stamps each request, and
# the time between two polls of the first reader is one pass over the line. A
# pass cannot be shorter than N x 20 ms (the pause after each request) + 50 ms
# (the pause after the pass); the transfer of request and response comes on top.
# The Linux korterm serves the same station for comparison.
#
#   poll_cycle_wine.sh WINE_RUN PREFIX WINDOWS_BIN HOST_BIN [SECONDS [READERS...]]
#
# SECONDS of measurement per run (default 20) after 3 seconds of warm-up;
# READERS the reader counts to run (default 1 4). Uses the prefix's COM1 and the
# named mutex "KORTERM": do not run it beside `make test-windows`.
set -euo pipefail

wine_run="${1:?wine-run.sh}"
prefix="${2:?prefix}"
win_bin="$(cd "${3:?windows bin}" && pwd)"
host_bin="$(cd "${4:?host bin}" && pwd)"
seconds="${5:-20}"
shift $(($# < 5 ? $# : 5))
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=(1 4)
warmup=3
# shellcheck source-path=SCRIPTDIR/../../tools/windows source=wine-lib.sh
source "$(dirname "$wine_run")/wine-lib.sh"

tmp="$(mktemp -d /tmp/mcr-poll-cycle.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "poll_cycle_wine: $*" >&2; exit 1; }

# Makes the prefix if needed; as the end-to-end test, refuses to go on unless
# COM1 is the emulator's link, never a serial device of the machine.
# (A Wine server it starts keeps no hold on this script's output.)
"$wine_run" "$prefix" "$win_bin/korterm.exe" --version >/dev/null 2>&1
win_link="$prefix/serial/COM1"
com1_is_link "$prefix" || fail "COM1 is not mapped to $win_link in Wine's registry"

# A station with `n` readers of type MCR on COM1, addresses 1 to n.
make_station() {
  local dir="$1" n="$2" ports="$3" letters=ABCDEFGHIJKLMNOPQRSTUVWXYZ i
  rm -rf -- "$dir"
  mkdir -p "$dir/BIN" "$dir/DATAMCR/STAMM"
  printf '[Installation]\r\nStationNumber=1\r\n%s' "$ports" >"$dir/BIN/LOCAL.INI"
  {
    printf '[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=%s\r\nVerwJahreMax=%s\r\n' "$(date +%Y)" "$(($(date +%Y) + 1))"
    printf '[Stations]\r\nStation_1=1,,0:01,Test,,2\r\n[Terminals_1]\r\n'
    for ((i = 0; i < n; i++)); do
      printf 'Terminal%d=MCR,COM1,%s,Leser%d,,,4\r\n' "$i" "${letters:i:1}" "$((i + 1))"
    done
  } >"$dir/DATAMCR/TEMPORIX.INI"
  printf '1;4711;M;Muster\n' | "$host_bin/korterm-data" make-mini - "$dir/DATAMCR/STAMM/MINI01.DAT"
}

# One run: the emulator on `link`, the server started by the remaining words
# (with the program folder appended), measured for `seconds`.
measure() {
  local label="$1" n="$2" link="$3" dir="$4"
  shift 4
  local addresses sim server
  addresses="$(seq -s, 1 "$n")"
  mkfifo "$dir/sim.cmd"
  "$host_bin/mcr-sim" --link "$link" --address "$addresses" --json --pace --keep-running \
    <"$dir/sim.cmd" >"$dir/sim.json" 2>"$dir/sim.err" &
  sim=$!
  pids+=("$sim")
  exec 3>"$dir/sim.cmd"
  wait_for 20 test -L "$link" || fail "mcr-sim made no link: $(cat "$dir/sim.err")"
  "$@" >"$dir/server.out" 2>"$dir/server.err" </dev/null &
  server=$!
  pids+=("$server")
  wait_for 120 has_line "MCR-Server gestartet" "$dir/DATAMCR/KORTERM1.LOG" ||
    fail "$label did not start: $(cat "$dir/server.err")"
  sleep "$((warmup + seconds + 1))"
  kill -INT "$server"
  wait "$server" || true
  kill -INT "$sim"
  wait "$sim" || true
  exec 3>&-
  pids=()
  python3 - "$label" "$n" "$warmup" "$seconds" "$dir/sim.json" <<'EOF'
import json, statistics, sys
label, n, warmup, seconds, path = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
stamps = []
for line in open(path):
    e = json.loads(line)
    if e.get("event") == "request" and e.get("addr") == 1 and e.get("cmd") == "R":
        stamps.append(e["t"])
if not stamps:
    sys.exit(f"{label}: no polls of reader 1")
start = stamps[0] + warmup
window = [t for t in stamps if start <= t <= start + seconds]
passes = [(b - a) * 1000.0 for a, b in zip(window, window[1:])]
if len(passes) < 2:
    sys.exit(f"{label}: fewer than two passes measured")
floor = 20.0 * n + 50.0
ms = sorted(passes)
p95 = ms[min(len(ms) - 1, int(0.95 * len(ms)))]
print(f"{label:<12} readers {n}  passes {len(passes):4d}  mean {statistics.mean(passes):6.1f} ms  "
      f"median {statistics.median(passes):6.1f}  p95 {p95:6.1f}  max {ms[-1]:6.1f}  "
      f"floor {floor:5.1f} ms  mean/floor {statistics.mean(passes) / floor:4.2f}")
EOF
}

echo "poll cycle: ${seconds} s per run after ${warmup} s warm-up; floor = readers x 20 ms + 50 ms"
for n in "${readers[@]}"; do
  station="$tmp/wine$n"
  make_station "$station" "$n" ""
  measure "korterm.exe" "$n" "$win_link" "$station" \
    "$wine_run" "$prefix" "$win_bin/korterm.exe" --program-dir "$(winpath "$station/BIN")"
  if [ -x "$host_bin/korterm" ]; then
    station="$tmp/linux$n"
    make_station "$station" "$n" "$(printf '[Ports]\r\nCOM1=%s\r\n' "$station/ttyMCR")"
    measure "korterm" "$n" "$station/ttyMCR" "$station" \
      "$host_bin/korterm" --lock-file "$station/KORTERM.lock" --program-dir "$station/BIN"
  fi
done
