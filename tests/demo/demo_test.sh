#!/usr/bin/env bash
# The demo script with the programs of a build:
#   demo_test.sh scenario DEMO BIN     the scripted badges, quick: bookings, answers, log
#   demo_test.sh interrupt DEMO BIN    SIGINT to the whole process group in mid-scenario
#   demo_test.sh interactive DEMO BIN  badges typed on standard input
#   demo_test.sh refuse DEMO BIN       a directory that is no demo station is left alone
set -euo pipefail

mode="${1:?mode}"
demo="${2:?demo script}"
bin="$(cd "${3:?bin dir}" && pwd)"
tmp="$(mktemp -d /tmp/mcr-demo-test.XXXXXX)"
station="$tmp/station"
demo_pid=""

cleanup() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/out.txt" ] && sed 's/^/  demo: /' "$tmp/out.txt" >&2
  exit 1
}
check() {
  local what="$1"
  shift
  "$@" || fail "$what"
}

# The bookings as "kind;badge;term;granted" lines.
bookings() {
  "$bin/korterm-data" show --csv "$station/DATAMCR/BUCHUNG1.DAT" | grep -v '^#' | cut -d';' -f1,2,4,8
}
# How many requests of a kind the emulator of line $1 got for reader $2:
# $3 "T" or "Q", $4 the data ("" for any).
count() {
  local pattern="\"addr\":$2,\"cmd\":\"$3\""
  [ -n "$4" ] && pattern="$pattern,\"data\":\"$4\""
  grep -c -F -- "$pattern" "$station/run/sim$1.json" || true
}
expect_count() {  # what, expected, line, reader, cmd, data
  local n
  n="$(count "$3" "$4" "$5" "$6")"
  [ "$n" -eq "$2" ] || fail "$1: $n, expected $2"
}
log_text() { iconv -f CP1252 -t UTF-8 "$station/DATAMCR/KORTERM1.LOG" | tr -d '\r' | cut -d';' -f2-; }
# Nothing the demo started may outlive it: no process with the station in its
# command line, no emulator link.
nothing_left() {
  if pgrep -f -- "$station/" >/dev/null; then
    pgrep -af -- "$station/" >&2
    return 1
  fi
  [ ! -e "$station/run/ttyMCR1" ] && [ ! -e "$station/run/ttyMCR2" ]
}
# Waits up to $1 seconds for the demo to end; rc := its exit status, or -1.
# (A zombie still answers kill -0: whether it ended is asked of /proc.)
wait_demo() {
  local i state
  rc=-1
  for ((i = 0; i < $1 * 10; i++)); do
    state="$(awk '{print $3}' "/proc/$demo_pid/stat" 2>/dev/null || true)"
    if [ -z "$state" ] || [ "$state" = Z ]; then
      rc=0
      wait "$demo_pid" || rc=$?
      demo_pid=""
      return
    fi
    sleep 0.1
  done
}

case "$mode" in
  scenario)
    rc=0
    "$demo" --bin "$bin" --dir "$station" --pause 0 >"$tmp/out.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || fail "demo ended with $rc"
    check "no process or link left" nothing_left
    check "nothing on korterm's standard error" test ! -s "$station/run/korterm.err"

    expected=$'1;1001;1;0\n1;4242;1;0\n5;1002;2;1\n5;1017;2;0\n5;9001;2;1\n5;1021;2;0\n5;1003;3;1\n5;1006;3;0\n1;1004;1;0\n5;1002;2;1\n5;1021;2;1'
    got="$(bookings)"
    [ "$got" = "$expected" ] || fail "bookings:"$'\n'"$got"
    # Answers: Tor got 4 positive and 2 negative ones, Tiefgarage 1 and 1, the time
    # recording reader none; the badge left on Eingang was acknowledged as a repeat.
    expect_count "allowed at Tor" 4 1 2 T 9094
    expect_count "denied at Tor" 2 1 2 Q ""
    expect_count "allowed at Tiefgarage" 1 2 3 T 9094
    expect_count "denied at Tiefgarage" 1 2 3 Q ""
    expect_count "answers at Eingang" 0 1 1 T 9094
    expect_count "denied at Eingang" 0 1 1 Q ""
    expect_count "new cards at Eingang" 3 1 1 T 2482
    [ "$(count 1 1 T 0482)" -ge 1 ] || fail "no repeat acknowledged at Eingang"

    log="$(log_text)"
    for line in "Buchung Ausweis 4242 (Ungültiger Ausweis!)" \
                "Unerlaubter Zutritt Ausweis 1017 (H.Jäger) Leser \"Z1 Tor\"" \
                "Verbindung zu Terminal \"S1T3 Tiefgarage\" fehlerhaft" \
                "Verbindung zu Terminal \"S1T3 Tiefgarage\" wieder OK" \
                "Term-Server übernimmt neue Einstellungen" \
                "Erlaubter Zutritt Ausweis 1021 (V.Neumann) Leser \"Z1 Haupttor\""; do
      grep -qF -- "$line" <<<"$log" || fail "log line missing: $line"
    done
    [ "$(tail -n 1 <<<"$log")" = "MCR-Server beendet" ] || fail "log does not end with the stop"
    check "settings taken over" test -f "$station/DATAMCR/TEMPORIX.BAK"
    check "master data taken over" test ! -e "$station/DATAMCR/STAMM.NEU"
    # The screen: log lines in UTF-8 and the summary.
    check "log shown in UTF-8" grep -qF "Unerlaubter Zutritt Ausweis 1017 (H.Jäger)" "$tmp/out.txt"
    check "bookings shown" grep -qE "^ +11 Zutritt +1021 " "$tmp/out.txt"
    check "answers of Tor shown" grep -qE "^  2 Tor/Haupttor \(COM1\) +6 +0 +4 +2$" "$tmp/out.txt"
    check "answers of Tiefgarage shown" grep -qE "^  3 Tiefgarage \(COM2\) +2 +0 +1 +1$" "$tmp/out.txt"
    # The server's own counters since the rebuild that renamed Tor.
    check "status of the running station shown" grep -qE "^State: +Alle Terminals OK$" "$tmp/out.txt"
    check "counters of Haupttor shown" grep -qE "^S1T2 Haupttor +1 +2 +- +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ " "$tmp/out.txt"

    # A second run in the same directory starts from a fresh station.
    "$demo" --bin "$bin" --dir "$station" --pause 0 --no-script >"$tmp/out.txt" 2>&1 || fail "second run"
    check "fresh station" test ! -e "$station/DATAMCR/BUCHUNG1.DAT"
    check "nothing left after the second run" nothing_left
    ;;

  interrupt)
    # As Ctrl-C on a terminal: SIGINT to the demo's whole process group. The
    # demo runs in a session of its own, with SIGINT at its default (a test
    # runner may start us with it ignored).
    setsid env --default-signal=INT "$demo" --bin "$bin" --dir "$station" --pause 3 \
      >"$tmp/out.txt" 2>&1 </dev/null &
    demo_pid=$!
    for ((i = 0; i < 300; i++)); do
      grep -qF "Buchung Ausweis 1001 (A.Müller)" "$tmp/out.txt" && break
      sleep 0.1
    done
    check "first badge booked before the interrupt" grep -qF "Buchung Ausweis 1001" "$tmp/out.txt"
    kill -INT -- "-$demo_pid"
    wait_demo 60
    [ "$rc" = 130 ] || fail "demo status after SIGINT: $rc"
    check "no process or link left" nothing_left
    [ "$(log_text | tail -n 1)" = "MCR-Server beendet" ] || fail "korterm did not stop in order"
    check "summary after the interrupt" grep -qF "bookings written" "$tmp/out.txt"
    check "not all of the scenario ran" bash -c "! grep -qF Haupttor '$station/DATAMCR/KORTERM1.LOG'"

    # SIGTERM to the script alone stops everything too.
    setsid "$demo" --bin "$bin" --dir "$station" --pause 3 >"$tmp/out.txt" 2>&1 </dev/null &
    demo_pid=$!
    for ((i = 0; i < 300; i++)); do
      grep -qF "MCR-Server gestartet" "$tmp/out.txt" && break
      sleep 0.1
    done
    kill -TERM "$demo_pid"
    wait_demo 60
    [ "$rc" = 143 ] || fail "demo status after SIGTERM: $rc"
    check "no process or link left after SIGTERM" nothing_left
    ;;

  interactive)
    {
      sleep 3
      printf '1 1001\n'
      sleep 1
      printf '2 1017\n'
      sleep 1
      # shellcheck disable=SC2016  # the literal text of a command substitution, typed as a badge
      printf 'rm -rf /\n$(touch %s)\n' "$tmp/injected"
      printf 'card 3 1003\n'
      sleep 1
      printf '2 9050\n'
      sleep 2
      printf 'quit\n'
    } | "$demo" --bin "$bin" --dir "$station" --pause 0 --no-script --keep-running >"$tmp/out.txt" 2>&1 ||
      fail "interactive demo failed"
    check "no process or link left" nothing_left
    got="$(bookings)"
    [ "$got" = $'1;1001;1;0\n5;1017;2;0\n5;1003;3;1\n5;9050;2;1' ] || fail "bookings:"$'\n'"$got"
    expect_count "allowed at Tor" 1 1 2 T 9094
    expect_count "denied at Tor" 1 1 2 Q ""
    expect_count "allowed at Tiefgarage" 1 2 3 T 9094
    check "input is no shell code" test ! -e "$tmp/injected"
    check "wrong input answered" grep -qF "not understood" "$tmp/out.txt"
    ;;

  refuse)
    mkdir -p "$station"
    echo "keep me" >"$station/precious.txt"
    rc=0
    "$demo" --bin "$bin" --dir "$station" --pause 0 >"$tmp/out.txt" 2>&1 || rc=$?
    [ "$rc" -eq 2 ] || fail "demo status for a foreign directory: $rc"
    check "foreign file kept" test "$(cat "$station/precious.txt")" = "keep me"
    check "nothing started" test ! -e "$station/run"
    rc=0
    "$demo" --bin "$bin" --pause x >"$tmp/out.txt" 2>&1 || rc=$?
    [ "$rc" -eq 2 ] || fail "demo status for a wrong option value: $rc"
    ;;

  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
echo "PASS: $mode"
