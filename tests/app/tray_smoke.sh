#!/usr/bin/env bash
# Smoke test of the tray program on a virtual display (Xvfb) with a
# notification-area host (trayer), driven like a person would with xdotool.
#
#   tray_smoke.sh fake PROGRAM SHOT-DIR   the program with its stand-in server:
#       splash, icon and tip following the readers, menu, version panel, log,
#       rebuild, key press, exit, start error, SIGTERM, failed rebuild
#   tray_smoke.sh real PROGRAM SHOT-DIR   the real program on an empty station:
#       the start error shows and ends the program; a second instance is silent
#
# Screenshots (PNG) are left in SHOT-DIR. Exit 77 = skipped (a tool is missing).
set -u

mode=$1
prog=$2
shots=$3
for tool in Xvfb trayer xdotool import convert flock; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$shots"
work=$(mktemp -d)
name=$(basename "$prog")
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$work/stderr" ] && { echo "--- program's standard error:"; cat "$work/stderr"; }
  [ -f "$work/prog/fake-events.log" ] && { echo "--- server events:"; cat "$work/prog/fake-events.log"; }
  import -window root "$shots/$mode-failure.png" 2>/dev/null
  exit 1
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls until COMMAND succeeds.
wait_for() {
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
wait_for 30 "virtual display" test -s "$work/display"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

trayer --edge bottom --align right --widthtype request --height 36 --SetDockType true \
  --transparent false --tint 0xd0d0d0 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 30 "notification area" xdotool search --name '^panel$'

# The desktop's program for files records what it was asked to open.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<OPEN
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
OPEN
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

mkdir "$work/prog"
lock="$work/lock"
caption='^Temporix 32 - MCR-Server$'

start() {
  : >"$work/stderr"
  "$prog" --program-dir "$work/prog" --lock-file "$lock" >"$work/stdout" 2>"$work/stderr" &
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
# Visible windows of the program other than the window itself (icon, tip, menu).
popups() { xdotool search --onlyvisible --classname "^$name\$" 2>/dev/null | wc -l; }
more_popups() { [ "$(popups)" -gt "$1" ]; }
ended_with() {  # ended_with STATUS: waits for the program's end and checks its status
  wait_for 30 "end of the program" stopped
  wait "$pid"
  local status=$?
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}
hover_icon() {
  local x y
  xdotool mousemove 10 10
  sleep 0.3
  read -r x y < <(icon_spot)
  local before
  before=$(popups)
  xdotool mousemove "$x" "$y"
  sleep 0.1
  xdotool mousemove "$((x + 1))" "$((y + 1))"
  wait_for 30 "tip over the icon" more_popups "$before"
}
open_menu() {
  local x y before
  xdotool mousemove 10 10
  sleep 0.3
  before=$(popups)
  read -r x y < <(icon_spot)
  xdotool mousemove "$x" "$y" click 3
  wait_for 30 "menu" more_popups "$before"
}
events() { cat "$work/prog/fake-events.log" 2>/dev/null; }
events_are() { [ "$(events | tr '\n' ' ')" = "$1" ]; }

second_instance_is_silent() {
  timeout 30 "$prog" --program-dir "$work/prog" --lock-file "$lock" >"$work/second.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "second instance ended with status $status"
  [ ! -s "$work/second.out" ] || fail "second instance said: $(cat "$work/second.out")"
  [ "$(xdotool search --onlyvisible --name "$caption" | wc -l)" -le 1 ] || fail "second instance showed a window"
}

if [ "$mode" = real ]; then
  # An empty station: the server cannot start, the error shows and the program ends.
  "$prog" --version | grep -q '1\.0    (Build 1\.1)' || fail "--version: $("$prog" --version)"
  start
  wait_for 60 "window with the start error" window_shown
  import -window root "$shots/real-start-error.png"
  icon_gone || fail "an icon was added despite the start error"
  second_instance_is_silent
  ended_with 1
  # The lock is free again; a lock held elsewhere stops a new instance at once.
  flock "$lock" timeout 30 "$prog" --program-dir "$work/prog" --lock-file "$lock" >"$work/second.out" 2>&1 \
    || fail "instance behind a held lock ended with a failure"
  [ ! -s "$work/second.out" ] || fail "instance behind a held lock said: $(cat "$work/second.out")"
  echo "PASS: real program on an empty station"
  exit 0
fi

# --- splash, then the icon -------------------------------------------------------
MCR_TRAY_SPLASH_SHOT="$shots/splash.png" start
wait_for 30 "window" window_shown
wait_for 30 "splash picture" test -s "$shots/splash.png"
second_instance_is_silent
wait_for 30 "icon in the notification area" icon_docked
wait_for 30 "end of the splash" window_hidden
running || fail "program ended after the splash"
! grep -q 'no notification area' "$work/stderr" || fail "the notification area was not found"
hover_icon
import -window root "$shots/tray-tip.png"

# --- a reader fault: the fault picture and the tip with the terminal ------------------
ok_hash=$(icon_hash)
printf 'Terminal "S1T2 Tor Nord" gest\xf6rt' >"$work/prog/fake-fault.txt"
wait_for 30 "fault picture" icon_differs "$ok_hash"
hover_icon
import -window root "$shots/tray-tip-fault.png"
fault_hash=$(icon_hash)
rm "$work/prog/fake-fault.txt"
wait_for 30 "OK picture" icon_differs "$fault_hash"

# --- the menu and the version panel ------------------------------------------------
open_menu
import -window root "$shots/tray-menu.png"
xdotool key Down Return
wait_for 30 "version panel" window_shown
import -window root "$shots/version-panel.png"
wait_for 30 "window hidden again after five seconds" window_hidden

# --- the log --------------------------------------------------------------------
open_menu
xdotool key Down Down Down Return
wait_for 30 "log opened" grep -q "DATAMCR/KORTERM1.LOG" "$work/opened"
grep -q '^file:///' "$work/opened" || fail "the log was not opened as a file: $(cat "$work/opened")"

# --- rebuild after new settings keeps the icon ------------------------------------
kill -HUP "$pid"
wait_for 30 "rebuild" events_are "create 1 destroy 1 create 2 "
icon_docked || fail "the icon went away with the rebuild"

# --- double click, then a key press hides the window at once ------------------------
read -r x y < <(icon_spot)
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
wait_for 30 "version panel after a double click" window_shown
xdotool key --window "$(window_shown | head -n1)" a
wait_for 30 "window hidden after a key press" window_hidden

# --- the exit item ------------------------------------------------------------------
open_menu
xdotool key Down Down Down Down Return
ended_with 0
events_are "create 1 destroy 1 create 2 destroy 2 " || fail "server not torn down: $(events)"
wait_for 30 "icon removed" icon_gone

# --- a start error shows, adds no icon, and ends the program ----------------------
rm -f "$work/prog/fake-events.log"
printf 'Fehler beim Starten des Temporix 32 - MCR-Server:\r\nComport 3 konnte nicht ge\xf6ffnet werden!' \
  >"$work/prog/fake-error.txt"
start
wait_for 30 "window with the start error" window_shown
import -window root "$shots/start-error.png"
ended_with 1
icon_gone || fail "an icon was added despite the start error"
events_are "create 1 destroy 1 " || fail "after the start error: $(events)"

# --- SIGTERM ends the program in order -----------------------------------------------
rm -f "$work/prog/fake-events.log" "$work/prog/fake-error.txt"
start
wait_for 30 "icon" icon_docked
kill -TERM "$pid"
ended_with 0
events_are "create 1 destroy 1 " || fail "after SIGTERM: $(events)"
wait_for 30 "icon removed" icon_gone

# --- a failed rebuild ends the program ----------------------------------------------
rm -f "$work/prog/fake-events.log"
start
wait_for 30 "icon" icon_docked
wait_for 30 "end of the splash" window_hidden
echo "Keine MCR-Leser Definiert" >"$work/prog/fake-error.txt"
kill -HUP "$pid"
ended_with 1
events_are "create 1 destroy 1 create 2 destroy 2 " || fail "after the failed rebuild: $(events)"

# --- without a notification area the program keeps serving with its window -------------
kill "${pids[1]}"  # the notification-area host
wait "${pids[1]}" 2>/dev/null
wait_for 30 "notification area gone" sh -c "! xdotool search --name '^panel\$'"
rm -f "$work/prog/fake-events.log" "$work/prog/fake-error.txt"
start
wait_for 30 "notice of the missing notification area" grep -q 'no notification area' "$work/stderr"
sleep 1.5  # a tick or two in that state
running || fail "program ended without a notification area"
[ "$(grep -c 'no notification area' "$work/stderr")" -eq 1 ] || fail "notice not given exactly once"
kill -TERM "$pid"
ended_with 0

echo "PASS: tray program with a stand-in server; pictures in $shots"
