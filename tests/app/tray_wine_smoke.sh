#!/usr/bin/env bash
# Smoke test of the Win32 tray program under Wine on a virtual display (Xvfb) with
# a notification-area host (trayer), driven like a person would with xdotool.
#
#   tray_wine_smoke.sh WINE_RUN PREFIX FAKE.exe REAL.exe SHOT-DIR [HOST_BIN]
#
# FAKE.exe is the program with its stand-in server (tests/app/TrayFakeServer.h):
# splash, second instance, icon and tip, fault picture and back, menu, version
# panel, the log opened through its association, double click and key press,
# exit, start error. REAL.exe on an empty station: the start error shows and
# ends it; with the Linux mcr-sim and korterm-data in HOST_BIN also on a station
# with an emulated reader on a pseudo-terminal mapped as COM1: the fault picture
# while the reader is silent, the OK picture again, a booking, and the exit item
# stopping the server in order. PREFIX is a Wine prefix of this test alone; every Wine process of it
# is ended at the end. Screenshots (PNG) are left in SHOT-DIR.
# Exit 77 = skipped (a tool is missing).
set -u

wine_run=$1
prefix=$2
fake=$3
real=$4
shots=$5
host_bin=${6:-}
# shellcheck source-path=SCRIPTDIR/../../tools/windows source=wine-lib.sh
source "$(dirname "$wine_run")/wine-lib.sh"
for tool in Xvfb trayer xdotool import convert compare wine wineserver; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$shots"
work=$(mktemp -d /tmp/mcr-tray-wine.XXXXXX)
pids=()

cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -s "$work/stderr" ] && { echo "--- program's standard error:"; cat "$work/stderr"; }
  [ -f "$work/BIN/fake-events.log" ] && { echo "--- server events:"; cat "$work/BIN/fake-events.log"; }
  import -window root "$shots/failure.png" 2>/dev/null
  exit 1
}

# expect_within SECONDS DESCRIPTION COMMAND...: polls until COMMAND succeeds.
expect_within() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && fail "no $what within ${limit}s"
    sleep 0.2
  done
}

# --- the desktop ---------------------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
expect_within 30 "virtual display" test -s "$work/display"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY MCR_WINE_DISPLAY=$DISPLAY

trayer --edge bottom --align right --widthtype request --height 36 --SetDockType true \
  --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
pids+=($!)
expect_within 30 "notification area" xdotool search --name '^panel$'

# The prefix (made on first use, COM ports mapped to links inside it), and the
# program for log files: Notepad, which names the file in its title.
out=$("$wine_run" "$prefix" "$fake" --version 2>&1)
echo "$out" | grep -q '^korterm-tray-fake 1\.0    (Build 1\.1)  [0-9][0-9]\.[0-9][0-9]\.20[0-9][0-9] ' \
  || fail "--version: $out"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\.log]\n@="mcrlogfile"\n\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\mcrlogfile\\shell\\open\\command]\n@="notepad.exe \\"%%1\\""\n' \
  >"$work/log-association.reg"
"$wine_run" "$prefix" regedit /S "$(winpath "$work/log-association.reg")" >/dev/null 2>&1 \
  || fail "the association of log files was not registered"

mkdir -p "$work/BIN" "$work/DATAMCR"
printf '15.12.2026 10:00:00;MCR-Server gestartet\r\n' >"$work/DATAMCR/KORTERM1.LOG"
caption='^Temporix 32 - MCR-Server$'

start() {  # start PROGRAM: in the station's program folder, in the background
  : >"$work/stderr"
  "$wine_run" "$prefix" "$1" --program-dir "$(winpath "$work/BIN")" >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  pids+=("$pid")
}
running() { kill -0 "$pid" 2>/dev/null; }
stopped() { ! running; }
window_shown() { xdotool search --onlyvisible --name "$caption"; }
window_hidden() { ! window_shown; }
panel_width() { xdotool search --name '^panel$' getwindowgeometry --shell | sed -n 's/^WIDTH=//p' | head -n1; }
icon_docked() { [ "$(panel_width)" -gt 12 ]; }
icon_gone() { ! icon_docked; }
# The middle of the docked icon.
icon_spot() {
  eval "$(xdotool search --name '^panel$' getwindowgeometry --shell | head -n5)"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
icon_hash() {
  local x y
  read -r x y < <(icon_spot)
  import -window root -crop "16x16+$((x - 8))+$((y - 8))" +repage "$work/icon.png" 2>/dev/null
  convert "$work/icon.png" -format '%#' info:
}
icon_differs() { [ "$(icon_hash)" != "$1" ]; }
# The docked icon's main colour, of the picture last taken by icon_hash: the
# OK picture is green, the fault picture red, on the grey of the panel.
icon_is_green() { convert "$work/icon.png" -format '%[fx:mean.g > mean.r + 0.05]' info: | grep -qx 1; }
icon_is_red() { convert "$work/icon.png" -format '%[fx:mean.r > mean.g + 0.05]' info: | grep -qx 1; }
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
more_windows() { [ "$(visible_windows)" -gt "$1" ]; }
ended_with() {  # ended_with STATUS: waits for the program's end and checks its status
  expect_within 60 "end of the program" stopped
  wait "$pid"
  local status=$?
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}
away_from_icon() {
  xdotool mousemove 10 10
  sleep 0.5
}
hover_icon() {
  local x y before
  away_from_icon
  before=$(visible_windows)
  read -r x y < <(icon_spot)
  xdotool mousemove "$x" "$y"
  sleep 0.1
  xdotool mousemove "$((x + 1))" "$((y + 1))"
  expect_within 30 "tip over the icon" more_windows "$before"
  sleep 0.5
}
open_menu() {
  local x y before
  away_from_icon
  before=$(visible_windows)
  read -r x y < <(icon_spot)
  xdotool mousemove "$x" "$y" click 3
  expect_within 30 "menu" more_windows "$before"
  sleep 0.5
}
events() { cat "$work/BIN/fake-events.log" 2>/dev/null; }
events_are() { [ "$(events | tr '\n' ' ')" = "$1" ]; }

# The window's picture, the splash drawing and its painted text: the top of the
# window is the drawing pixel for pixel, the text's strip is not.
splash_matches_drawing() {
  local win=$1 drawing=$2
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "434x130+$X+$Y" +repage "$work/top.png"
  convert "$drawing" -background white -flatten -crop 434x130+0+0 +repage "$work/drawing-top.png"
  [ "$(compare -metric AE "$work/top.png" "$work/drawing-top.png" null: 2>&1)" = 0 ] || return 1
  import -window root -crop "300x30+$((X + 30))+$((Y + 144))" +repage "$work/text.png"
  convert "$drawing" -background white -flatten -crop 300x30+30+144 +repage "$work/drawing-text.png"
  [ "$(compare -metric AE "$work/text.png" "$work/drawing-text.png" null: 2>&1)" -gt 100 ]
}

second_instance_is_silent() {
  local status=0
  timeout 120 "$wine_run" "$prefix" "$fake" --program-dir "$(winpath "$work/BIN")" >"$work/second.out" 2>&1 \
    || status=$?
  [ "$status" -eq 0 ] || fail "second instance ended with status $status"
  [ ! -s "$work/second.out" ] || fail "second instance said: $(cat "$work/second.out")"
  [ "$(xdotool search --onlyvisible --name "$caption" | wc -l)" -le 1 ] || fail "second instance showed a window"
}

drawing=$(dirname "$0")/../../app/pictures/splash.png

# --- splash, then the icon -------------------------------------------------------
start "$fake"
expect_within 120 "window" window_shown
win=$(window_shown | head -n1)
import -window root "$shots/splash.png"
splash_matches_drawing "$win" "$drawing" || fail "the splash is not the drawing with the starting text"
eval "$(xdotool getwindowgeometry --shell "$win")"
{ [ "$WIDTH" -eq 434 ] && [ "$HEIGHT" -eq 200 ]; } || fail "window of ${WIDTH}x$HEIGHT"
{ [ "$X" -eq $(((800 - 434) / 2)) ] && [ "$Y" -eq $(((600 - 200) / 2)) ]; } || fail "window not centred: $X,$Y"
expect_within 30 "icon in the notification area" icon_docked
expect_within 30 "end of the splash" window_hidden
running || fail "program ended after the splash"
second_instance_is_silent
hover_icon
import -window root "$shots/tray-tip.png"

# --- a reader fault: the fault picture, then the OK picture -------------------------
# Until the first change the icon is the application's.
app_hash=$(icon_hash)
printf 'Terminal "S1T2 Tor Nord" gest\xf6rt' >"$work/BIN/fake-fault.txt"
expect_within 30 "fault picture" icon_differs "$app_hash"
hover_icon
import -window root "$shots/tray-tip-fault.png"
fault_hash=$(icon_hash)
icon_is_red || fail "the fault picture is not red"
rm "$work/BIN/fake-fault.txt"
expect_within 30 "OK picture" icon_differs "$fault_hash"
icon_differs "$app_hash" || fail "the application's picture came back instead of the OK picture"
icon_is_green || fail "the OK picture is not green"
hover_icon
import -window root "$shots/tray-tip-ok.png"

# --- the menu and the version panel ------------------------------------------------
open_menu
import -window root "$shots/tray-menu.png"
xdotool key Down Return
expect_within 30 "version panel" window_shown
sleep 0.5
import -window root "$shots/version-panel.png"
expect_within 30 "window hidden again after five seconds" window_hidden

# --- the log, through the program associated with it ------------------------------
open_menu
xdotool key Down Down Return
expect_within 60 "log opened in its program" xdotool search --onlyvisible --name 'KORTERM1\.LOG'
sleep 1
import -window root "$shots/log-opened.png"
running || fail "program ended after opening the log"
# Notepad goes away again (Alt+F4); it is ended with the prefix at the latest.
editor=$(xdotool search --onlyvisible --name 'KORTERM1\.LOG' | head -n1)
xdotool windowactivate --sync "$editor" key alt+F4 2>/dev/null
sleep 1

# --- double click, then a key press hides the window at once ------------------------
read -r x y < <(icon_spot)
away_from_icon
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
expect_within 30 "version panel after a double click" window_shown
xdotool key --window "$(window_shown | head -n1)" a
expect_within 30 "window hidden after a key press" window_hidden
running || fail "program ended after a key press"

# --- the exit item ------------------------------------------------------------------
open_menu
xdotool key Down Down Down Return
ended_with 0
events_are "create 1 destroy 1 " || fail "server not torn down: $(events)"
expect_within 30 "icon removed" icon_gone

# --- a start error shows, adds no icon, and ends the program ----------------------
rm -f "$work/BIN/fake-events.log"
printf 'Fehler beim Starten des Temporix 32 - MCR-Server:\r\nComport 3 konnte nicht ge\xf6ffnet werden!' \
  >"$work/BIN/fake-error.txt"
start "$fake"
expect_within 120 "window with the start error" window_shown
sleep 0.5
import -window root "$shots/start-error.png"
ended_with 1
icon_gone || fail "an icon was added despite the start error"
events_are "create 1 destroy 1 " || fail "after the start error: $(events)"

# --- the real program on an empty station: its start error ends it ------------------
rm -f "$work/BIN/"fake-*
start "$real"
expect_within 120 "window of the real program with the start error" window_shown
sleep 0.5
import -window root "$shots/real-start-error.png"
ended_with 1
icon_gone || fail "the real program added an icon despite the start error"

# --- the real program serving an emulated reader -------------------------------------
if [ ! -x "$host_bin/mcr-sim" ] || [ ! -x "$host_bin/korterm-data" ]; then
  echo "PASS: Win32 tray program under Wine (no Linux mcr-sim in '$host_bin': no station served); pictures in $shots"
  exit 0
fi
# Only a COM1 that Wine maps to the emulator's link: never the machine's own port.
link="$prefix/serial/COM1"
com1_is_link "$prefix" || fail "COM1 is not mapped to $link in Wine's registry"

station=$work/station
mkdir -p "$station/BIN" "$station/DATAMCR/STAMM"
printf '[Installation]\r\nStationNumber=1\r\n' >"$station/BIN/LOCAL.INI"
printf '[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=%s\r\nVerwJahreMax=%s\r\n[Stations]\r\nStation_1=1,,0:01,Test,,2\r\n[Terminals_1]\r\nTerminal0=MCR,COM1,A,Eingang,,,4\r\n' \
  "$(date +%Y)" "$(($(date +%Y) + 1))" >"$station/DATAMCR/TEMPORIX.INI"
printf '1;4711;M;Muster\n' | "$host_bin/korterm-data" make-mini - "$station/DATAMCR/STAMM/MINI01.DAT" \
  || fail "master data not made"
mkfifo "$work/sim.cmd"
"$host_bin/mcr-sim" --link "$link" --address 1 --keep-running <"$work/sim.cmd" >"$work/sim.out" 2>&1 &
pids+=($!)
exec 4>"$work/sim.cmd"
expect_within 30 "emulator's link" test -L "$link"
log=$station/DATAMCR/KORTERM1.LOG
in_log() { grep -q "$1" "$log" 2>/dev/null; }

: >"$work/stderr"
"$wine_run" "$prefix" "$real" --program-dir "$(winpath "$station/BIN")" >"$work/stdout" 2>"$work/stderr" &
pid=$!
pids+=("$pid")
expect_within 120 "server start in the log" in_log "MCR-Server gestartet"
expect_within 60 "icon of the serving program" icon_docked
expect_within 30 "end of the splash" window_hidden
app_hash=$(icon_hash)
echo "silent 1 on" >&4
expect_within 60 "fault picture of the silent reader" icon_differs "$app_hash"
icon_is_red || fail "the real program's fault picture is not red"
hover_icon
import -window root "$shots/real-tip-fault.png"
in_log "fehlerhaft" || fail "the reader's fault is not in the log"
fault_hash=$(icon_hash)
echo "silent 1 off" >&4
expect_within 60 "OK picture of the answering reader" icon_differs "$fault_hash"
icon_is_green || fail "the real program's OK picture is not green"
echo "card 1 4711" >&4
expect_within 60 "booking in the log" in_log "Buchung Ausweis 4711 (M.Muster)"
open_menu
import -window root "$shots/real-menu.png"
xdotool key Down Down Down Return
ended_with 0
expect_within 30 "icon removed" icon_gone
[ "$(tail -n 1 "$log" | tr -d '\r' | cut -d';' -f2)" = "MCR-Server beendet" ] \
  || fail "the log does not end with the stop: $(tail -n 3 "$log")"

echo "PASS: Win32 tray program under Wine, also serving an emulated reader; pictures in $shots"
