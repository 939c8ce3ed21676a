#!/usr/bin/env bash
# A demo station for korterm, without hardware: lays out a station in a fresh
# directory (program folder with LOCAL.INI, DATAMCR with settings and master data
# made with korterm-data), starts two reader emulators (mcr-sim) and korterm, and
# presents a scripted stream of badges while the log is shown as it grows. At the
# end: the bookings written and the answers every reader got.
#
# Every process it starts is stopped again on exit, on Ctrl-C and on SIGTERM.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: korterm-demo.sh [options]

Runs korterm on a demo station with emulated readers:
  line COM1: reader 1 "Eingang" (time recording), reader 2 "Tor" (access)
  line COM2: reader 3 "Tiefgarage" (access)
20 persons with badges 1001..1020; visitor badges 9000..9099 open every access
reader (automatic access range).

Options:
  --bin DIR         where korterm, mcr-sim and korterm-data are
                    (default: build/bin of this repository)
  --dir DIR         the station directory; must be new, empty or an earlier demo
                    station (which is cleared). Default: a fresh directory in /tmp.
                    It is kept afterwards for a look at the files.
  --pause SECONDS   pause between the scripted steps (default 1.5; 0 = quick)
  --no-script       skip the scripted badges
  --keep-running    afterwards, read badges from the keyboard until "quit",
                    end of input or Ctrl-C
  --help            show this text

Exit status: 0 every scripted outcome was seen; 1 a program failed or an
expected log line did not appear in time; 2 wrong usage; 130/143 stopped by
SIGINT/SIGTERM.
EOF
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$here/../../build/bin"
dir=""
pause="1.5"
run_script=1
keep_running=0

while [ $# -gt 0 ]; do
  case "$1" in
    --bin) [ $# -ge 2 ] || { usage >&2; exit 2; }; bin="$2"; shift 2 ;;
    --dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; dir="$2"; shift 2 ;;
    --pause) [ $# -ge 2 ] || { usage >&2; exit 2; }; pause="$2"; shift 2 ;;
    --no-script) run_script=0; shift ;;
    --keep-running) keep_running=1; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "korterm-demo: unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$pause" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "korterm-demo: --pause needs seconds" >&2; exit 2; }

for prog in korterm mcr-sim korterm-data; do
  [ -x "$bin/$prog" ] || { echo "korterm-demo: $bin/$prog is missing (build first: make demo)" >&2; exit 2; }
done
bin="$(cd "$bin" && pwd)"

# ---------------------------------------------------------------- the station
marker=".korterm-demo-station"
if [ -z "$dir" ]; then
  dir="$(mktemp -d /tmp/korterm-demo.XXXXXX)"
elif [ -e "$dir" ]; then
  if [ -f "$dir/$marker" ]; then
    # An earlier demo station: only if no demo runs in it any more.
    if [ -e "$dir/run/KORTERM.lock" ] && ! flock -n "$dir/run/KORTERM.lock" true; then
      echo "korterm-demo: a demo is still running in $dir" >&2
      exit 2
    fi
    rm -rf -- "$dir"
  elif [ -n "$(ls -A -- "$dir")" ]; then
    echo "korterm-demo: $dir is not empty and holds no demo station; choose another --dir" >&2
    exit 2
  fi
fi
mkdir -p -- "$dir"
dir="$(cd "$dir" && pwd)"
touch "$dir/$marker"

prog_dir="$dir/BIN"        # the program folder: LOCAL.INI
data="$dir/DATAMCR"        # the data directory: its parent + DATAMCR
stamm="$data/STAMM"
csv="$dir/csv"             # what the master data is made from
run="$dir/run"             # emulator devices and records, korterm's output
mkdir -p "$prog_dir" "$stamm" "$csv" "$run" "$dir/delivery"

if [ -t 1 ]; then bold=$'\e[1m'; off=$'\e[0m'; else bold=""; off=""; fi
say() { printf '%s\n' "${bold}demo ▶ $*${off}"; }

crlf() { sed 's/$/\r/'; }  # the system's INI files have CR LF line ends

# LOCAL.INI: station 1, the automatic access range for visitor badges, and the
# port map onto the emulators' devices (never a real serial port).
crlf >"$prog_dir/LOCAL.INI" <<EOF
[Installation]
StationNumber=1
AutoZutrV1=9000
AutoZutrB1=9099
[Ports]
COM1=$run/ttyMCR1
COM2=$run/ttyMCR2
EOF

# TEMPORIX.INI with the years the server would otherwise correct and write back.
year="$(date +%Y)"
month="$(date +%-m)"
max_year="$year"
[ "$month" -ge 10 ] && max_year=$((year + 1))
settings() {  # $1: the name of the second terminal
  crlf <<EOF
[Installation]
AuswOffset=0
ASCIIFormat=1
VerwJahreMin=$year
VerwJahreMax=$max_year
[Stations]
Station_1=1,,0:01,Demo,,2
[Terminals_1]
Terminal0=MCR,COM1,A,Eingang,,,4
Terminal1=ZMCR,COM1,B,$1,,,4
Terminal2=ZMCR,COM2,C,Tiefgarage,,,4
EOF
}
settings "Tor" >"$data/TEMPORIX.INI"

cat >"$csv/persons.csv" <<'EOF'
# recnr;badge;initial;name
1;1001;A;Müller
2;1002;J;Weiß
3;1003;K;Schröder
4;1004;L;Fischer
5;1005;M;Becker
6;1006;P;Hoffmann
7;1007;S;Schäfer
8;1008;T;Koch
9;1009;U;Bauer
10;1010;R;Richter
11;1011;B;Klein
12;1012;C;Wolf
13;1013;D;Schulz
14;1014;E;Krüger
15;1015;F;Hartmann
16;1016;G;Lange
17;1017;H;Jäger
18;1018;I;Braun
19;1019;N;Zimmermann
20;1020;O;Günther
# Slots up to 40 are kept free for new persons: the server addresses only as
# many records as the file held when it started.
40;0;;;0
EOF
sed "s/^40;0;;;0$/21;1021;V;Neumann\n&/" "$csv/persons.csv" >"$csv/persons-new.csv"

# Models: 0 keeps out all day (its window ends before it begins), 1 lets in all day.
cat >"$csv/models.csv" <<'EOF'
# model;mon;tue;wed;thu;fri;sat;sun;special
0;23:59-00:00;23:59-00:00;23:59-00:00;23:59-00:00;23:59-00:00;23:59-00:00;23:59-00:00;23:59-00:00
1;00:00-23:59;00:00-23:59;00:00-23:59;00:00-23:59;00:00-23:59;00:00-23:59;00:00-23:59;00:00-23:59
EOF
# Plans, one record per person: at Tor persons 1..14 may pass, 15..20 not;
# at Tiefgarage only persons 1..5.
plans() {  # $1: persons let in (highest record number), $2: persons in all
  echo "# recnr;startdate;defaultmodel;daymodels"
  local n
  for ((n = 1; n <= $2; n++)); do
    echo "$n;01.01.$year;$((n <= $1 ? 1 : 0));"
  done
}
plans 14 20 >"$csv/plans-tor.csv"
plans 5 20 >"$csv/plans-tiefgarage.csv"
{ cat "$csv/plans-tor.csv"; echo "21;01.01.$year;1;"; } >"$csv/plans-tor-new.csv"

make_stamm() {  # $1: target directory, $2: persons csv, $3: plans csv for Tor
  "$bin/korterm-data" make-mini "$2" "$1/MINI01.DAT"
  "$bin/korterm-data" make-plan "$3" "$1/ZPLN0102.DAT"
  "$bin/korterm-data" make-model "$csv/models.csv" "$1/ZMOD0102.DAT"
  "$bin/korterm-data" make-plan "$csv/plans-tiefgarage.csv" "$1/ZPLN0103.DAT"
  "$bin/korterm-data" make-model "$csv/models.csv" "$1/ZMOD0103.DAT"
}
make_stamm "$stamm" "$csv/persons.csv" "$csv/plans-tor.csv"

# ------------------------------------------------------------------ processes
korterm_pid=""
korterm_status=0
sim_pids=()
tail_pid=""
stopped=0

stop_all() {
  [ "$stopped" -eq 1 ] && return 0
  stopped=1
  if [ -n "$korterm_pid" ]; then
    kill -TERM "$korterm_pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 150; i++)); do
      kill -0 "$korterm_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$korterm_pid" 2>/dev/null || true
    korterm_status=0
    wait "$korterm_pid" 2>/dev/null || korterm_status=$?
  fi
  exec 3>&- 4>&-
  local pid
  for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$tail_pid" ]; then
    sleep 0.3  # let the last log lines reach the screen
    kill -TERM "$tail_pid" 2>/dev/null || true
    wait "$tail_pid" 2>/dev/null || true
  fi
}

on_signal() {  # $1: the exit status
  trap '' INT TERM
  echo
  say "stopping"
  stop_all
  summary || true
  exit "$1"
}
trap 'stop_all' EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

fail() {
  echo "korterm-demo: $*" >&2
  if [ -s "$run/korterm.err" ]; then sed 's/^/korterm: /' "$run/korterm.err" >&2; fi
  exit 1
}

# An emulator on a pseudo-terminal behind a link, fed through a named pipe on fd $2.
start_sim() {  # $1: line number, $2: fd, $3: addresses
  mkfifo "$run/sim$1.cmd"
  "$bin/mcr-sim" --link "$run/ttyMCR$1" --address "$3" --json --keep-running \
    <"$run/sim$1.cmd" >"$run/sim$1.json" 2>"$run/sim$1.err" &
  sim_pids+=("$!")
  if [ "$2" -eq 3 ]; then exec 3>"$run/sim$1.cmd"; else exec 4>"$run/sim$1.cmd"; fi
}

say "station in $dir"
start_sim 1 3 1,2
start_sim 2 4 3
for ((i = 0; i < 100; i++)); do
  [ -L "$run/ttyMCR1" ] && [ -L "$run/ttyMCR2" ] && break
  sleep 0.1
done
if [ ! -L "$run/ttyMCR1" ] || [ ! -L "$run/ttyMCR2" ]; then fail "the reader emulators did not start"; fi

log_out="$run/korterm.out"  # korterm's standard output: every log line, in UTF-8
: >"$log_out"
"$bin/korterm" --program-dir "$prog_dir" --lock-file "$run/KORTERM.lock" \
  >"$log_out" 2>"$run/korterm.err" </dev/null &
korterm_pid=$!
tail -n +1 -f --pid="$korterm_pid" "$log_out" &
tail_pid=$!

# Waits until a log line written after line $1 holds the text $2.
wait_log() {
  local from="$1" text="$2" i
  for ((i = 0; i < 300; i++)); do
    if awk -v from="$from" -v text="$text" \
         'NR > from && index($0, text) { found = 1; exit } END { exit !found }' "$log_out"; then
      return 0
    fi
    kill -0 "$korterm_pid" 2>/dev/null || fail "korterm ended (see $run/korterm.err)"
    sleep 0.1
  done
  fail "no log line with: $text"
}
lines() { wc -l <"$log_out"; }

wait_log 0 "MCR-Server gestartet"

to_sim() {  # $1: reader address, $2: command line
  if [ "$1" -le 2 ]; then printf '%s\n' "$2" >&3; else printf '%s\n' "$2" >&4; fi
}

# One scripted step: the narration, the emulator command, the log line expected.
step() {  # $1: narration, $2: reader address, $3: command, $4: expected log text
  local from
  from="$(lines)"
  say "$1"
  to_sim "$2" "$3"
  wait_log "$from" "$4"
  sleep "$pause"
}

deliver_settings() {  # new settings: "Tor" becomes "Haupttor"
  settings "Haupttor" >"$dir/delivery/TEMPORIX.INI"
  mv "$dir/delivery/TEMPORIX.INI" "$data/TEMPORIX.NEU"
}

deliver_stamm() {  # new master data: person 21 with badge 1021, let in at Tor
  local new="$dir/delivery/STAMM"
  rm -rf -- "$new"
  mkdir "$new"
  make_stamm "$new" "$csv/persons-new.csv" "$csv/plans-tor-new.csv"
  mv "$new" "$data/STAMM.NEU"
}

scenario() {
  sleep "$pause"
  step "Eingang (time recording): A. Müller clocks in" 1 "card 1 1001" \
    "Buchung Ausweis 1001 (A.Müller)"
  step "Eingang: a badge that nobody holds" 1 "card 1 4242" \
    "Buchung Ausweis 4242 (Ungültiger Ausweis!)"
  step "Tor (access): J. Weiß may pass" 2 "card 2 1002" \
    "Erlaubter Zutritt Ausweis 1002 (J.Weiß) Leser \"Z1 Tor\""
  step "Tor: H. Jäger's access plan keeps him out" 2 "card 2 1017" \
    "Unerlaubter Zutritt Ausweis 1017 (H.Jäger)"
  step "Tor: visitor badge 9001, unknown, but in the automatic access range 9000-9099" 2 "card 2 9001" \
    "Erlaubter Zutritt Ausweis 9001 (Ungültiger Ausweis!)"
  step "Tor: badge 1021 is not in the master data yet" 2 "card 2 1021" \
    "Unerlaubter Zutritt Ausweis 1021 (Ungültiger Ausweis!)"
  step "Tiefgarage (access, second line): K. Schröder may park" 3 "card 3 1003" \
    "Erlaubter Zutritt Ausweis 1003 (K.Schröder) Leser \"Z1 Tiefgarage\""
  step "Tiefgarage: P. Hoffmann may not" 3 "card 3 1006" \
    "Unerlaubter Zutritt Ausweis 1006 (P.Hoffmann)"
  step "Eingang: L. Fischer leaves the badge on the reader (booked once, repeats only acknowledged)" \
    1 "repeat 1 1004" "Buchung Ausweis 1004 (L.Fischer)"
  sleep 1.5
  to_sim 1 "remove 1"
  step "Tiefgarage goes silent" 3 "silent 3 on" \
    "Verbindung zu Terminal \"S1T3 Tiefgarage\" fehlerhaft"
  step "... and answers again" 3 "silent 3 off" \
    "Verbindung zu Terminal \"S1T3 Tiefgarage\" wieder OK"

  local from
  from="$(lines)"
  say "settings delivery: TEMPORIX.NEU renames Tor to Haupttor"
  deliver_settings
  wait_log "$from" "MCR-Server gestartet"
  sleep "$pause"
  step "Haupttor: J. Weiß again" 2 "card 2 1002" \
    "Erlaubter Zutritt Ausweis 1002 (J.Weiß) Leser \"Z1 Haupttor\""

  say "master data delivery: STAMM.NEU adds V. Neumann with badge 1021"
  deliver_stamm
  for ((i = 0; i < 100; i++)); do
    [ -e "$data/STAMM.NEU" ] || break
    sleep 0.1
  done
  [ -e "$data/STAMM.NEU" ] && fail "STAMM.NEU was not taken over"
  step "Haupttor: V. Neumann, now known" 2 "card 2 1021" \
    "Erlaubter Zutritt Ausweis 1021 (V.Neumann)"
}

# Badges from the keyboard: "<reader> <badge>" or an emulator command naming a reader.
interactive() {
  say "your turn: '<reader> <badge>' (e.g. '2 1002'), 'repeat|remove|silent|badsum ...',"
  say "'settings' (rename reader 2 back and forth), 'quit' or Ctrl-D to end"
  local line words name="Haupttor"
  [ "$run_script" -eq 1 ] || name="Tor"
  while IFS= read -r line; do
    read -r -a words <<<"$line" || true
    [ ${#words[@]} -eq 0 ] && continue
    case "${words[0]}" in
      quit|exit) break ;;
      settings)
        if [ "$name" = "Tor" ]; then name="Haupttor"; else name="Tor"; fi
        settings "$name" >"$dir/delivery/TEMPORIX.INI"
        mv "$dir/delivery/TEMPORIX.INI" "$data/TEMPORIX.NEU"
        say "delivered settings: reader 2 is now $name"
        continue ;;
    esac
    if [[ "$line" =~ ^[[:space:]]*([1-3])[[:space:]]+([0-9]{1,9})[[:space:]]*$ ]]; then
      to_sim "${BASH_REMATCH[1]}" "card ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    elif [[ "$line" =~ ^[[:space:]]*(card|repeat)[[:space:]]+([1-3])[[:space:]]+([0-9]{1,9})[[:space:]]*$ ]]; then
      to_sim "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
    elif [[ "$line" =~ ^[[:space:]]*remove[[:space:]]+([1-3])[[:space:]]*$ ]]; then
      to_sim "${BASH_REMATCH[1]}" "remove ${BASH_REMATCH[1]}"
    elif [[ "$line" =~ ^[[:space:]]*(silent|badsum)[[:space:]]+([1-3])[[:space:]]+(on|off)[[:space:]]*$ ]]; then
      to_sim "${BASH_REMATCH[2]}" "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
    else
      say "not understood: readers are 1 (Eingang), 2 ($name), 3 (Tiefgarage); badges 1..999999999"
    fi
  done
}

# The bookings, and per reader what the emulators were sent: acknowledgements of
# new cards ("T" 24 82) and of repeats ("T" 04 82), positive answers ("T" 90 94)
# and negative answers ("Q").
summary() {
  echo
  say "bookings written (korterm-data show DATAMCR/BUCHUNG1.DAT):"
  if [ -f "$data/BUCHUNG1.DAT" ]; then
    "$bin/korterm-data" show "$data/BUCHUNG1.DAT" || true
  else
    echo "  none"
  fi
  echo
  say "answers per reader (recorded by mcr-sim in run/sim*.json):"
  printf "  %-22s %9s %8s %8s %8s\n" "reader" "new cards" "repeats" "allowed" "denied"
  local addr file
  for addr in 1 2 3; do
    file="$run/sim1.json"
    [ "$addr" -eq 3 ] && file="$run/sim2.json"
    [ -f "$file" ] || continue
    awk -v addr="$addr" -v name="$(reader_name "$addr")" '
      index($0, "\"addr\":" addr ",") == 0 { next }
      /"cmd":"T"/ && /"data":"2482"/ { cards++ }
      /"cmd":"T"/ && /"data":"0482"/ { repeats++ }
      /"cmd":"T"/ && /"data":"9094"/ { allowed++ }
      /"cmd":"Q"/ { denied++ }
      END { printf "  %-22s %9d %8d %8d %8d\n", name, cards, repeats, allowed, denied }
    ' "$file"
  done
  echo
  say "the station stays in $dir (log: DATAMCR/KORTERM1.LOG, Windows-1252)"
}

reader_name() {
  case "$1" in
    1) echo "1 Eingang (COM1)" ;;
    2) echo "2 Tor/Haupttor (COM1)" ;;
    3) echo "3 Tiefgarage (COM2)" ;;
  esac
}

if [ "$run_script" -eq 1 ]; then scenario; fi
if [ "$keep_running" -eq 1 ]; then interactive; fi
if [ "$run_script" -eq 1 ] || [ "$keep_running" -eq 1 ]; then
  sleep 2  # the server writes its status every two seconds
  echo
  say "the readers as the server counts them (korterm-data status --lock-file run/KORTERM.lock):"
  "$bin/korterm-data" status --lock-file "$run/KORTERM.lock" || true
  echo
fi
sleep 0.5
say "stopping"
stop_all
summary
if [ "$korterm_status" -ne 0 ]; then
  fail "korterm ended with status $korterm_status"
fi
