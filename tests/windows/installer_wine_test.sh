#!/usr/bin/env bash
# The Windows installer under Wine, silently: installs into a folder with a
# space in its name, with and without the autostart, refuses while a server
# runs, and its uninstaller removes BIN, the Start menu entry and the
# autostart and keeps DATAMCR with the station's data.
#   installer_wine_test.sh WINE_RUN PREFIX INSTALLER PROGRAM VERSION
# PREFIX is this test's own Wine prefix; PROGRAM is what the Start menu entry
# and the autostart run (korterm-tray.exe, or korterm.exe without the tray).
set -euo pipefail

wine_run="${1:?wine-run.sh}"
prefix="${2:?prefix}"
installer="${3:?installer}"
program="${4:?program}"
version="${5:?version}"
# shellcheck source-path=SCRIPTDIR/../../tools/windows source=wine-lib.sh
source "$(dirname "$wine_run")/wine-lib.sh"
[ -f "$installer" ] || { echo "FAIL: no installer $installer" >&2; exit 1; }

tmp="$(mktemp -d /tmp/mcr-installer-test.XXXXXX)"
link="$prefix/serial/COM1"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f -- "$link"
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  [ ! -s "$tmp/wine.err" ] || { echo "--- Wine's messages:" >&2; cat "$tmp/wine.err" >&2; }
  exit 1
}
wine_() { "$wine_run" "$prefix" "$@" 2>>"$tmp/wine.err"; }

# Runs a Windows command line as typed, through a batch file: Wine would quote an
# argument with a space, and the installer takes /D= and the uninstaller _?=
# only unquoted. A batch file also waits for a windowed program to end.
# Prints nothing; returns the command's exit status.
run_line() {
  local bat="$tmp/run.bat" rc=0
  printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$1" >"$bat"
  wine_ cmd /c "$(winpath "$bat")" >>"$tmp/wine.out" || rc=$?
  return "$rc"
}
# The data of a registry value, or status 1 when the value does not exist.
reg_value() {
  local out
  out="$(wine_ reg query "$1" /v "$2" | tr -d '\r')" || return 1
  printf '%s\n' "$out" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Temporix MCR-Server'
has_no_value() { ! reg_value "$1" "$2" >/dev/null; }

root="$tmp/MCR Station"            # the folder the user chooses
bin="$root/BIN" data="$root/DATAMCR"
win_root="$(winpath "$root")"
# run_installer OPTIONS: a silent installation into $root ("" for the default choices).
run_installer() { run_line "\"$(winpath "$installer")\" /S $1 /D=$win_root"; }

# Makes the prefix if needed: the first start of a prefix takes long.
wine_ cmd /c ver >/dev/null

# --- A first installation, with the autostart (chosen by default).
check "silent installation" run_installer ""
for f in korterm.exe korterm-data.exe "$program" LOCAL.INI.example uninstall.exe; do
  check "BIN/$f installed" test -f "$bin/$f"
done
check "DATAMCR made" test -d "$data"
check "DATAMCR starts empty" test -z "$(ls -A "$data")"
check "LOCAL.INI.example has Windows line ends" grep -q $'^\\[Installation\\]\r$' "$bin/LOCAL.INI.example"
wine_ "$bin/korterm.exe" --version >"$tmp/version.txt"
check "installed korterm.exe runs: $(cat "$tmp/version.txt")" grep -qF "korterm $version" "$tmp/version.txt"

shortcut="$(find "$prefix/drive_c/users" -path '*/Start Menu/Programs/MCR-Server.lnk' | head -n 1)"
check "Start menu entry made" test -n "$shortcut"
check "Start menu entry runs $win_root\\BIN\\$program" \
  grep -qF "$win_root\\BIN\\$program" <(strings -a "$shortcut"; strings -a -el "$shortcut")
autostart="\"$win_root\\BIN\\$program\""
check "autostart value" test "$(reg_value "$run_key" MCR-Server)" = "$autostart"
check "uninstall entry names the folder" test "$(reg_value "$uninst_key" InstallLocation)" = "$win_root"
check "uninstall entry names the version" test "$(reg_value "$uninst_key" DisplayVersion)" = "$version"

# --- An update without the autostart takes it back; one with it sets it again.
check "silent update without autostart" run_installer /NOAUTOSTART
check "autostart taken back" has_no_value "$run_key" MCR-Server
check "programs still there" test -f "$bin/korterm.exe"
check "silent update with autostart" run_installer ""
check "autostart set again" test "$(reg_value "$run_key" MCR-Server)" = "$autostart"

# --- The station's data and this machine's settings, as a running station has them.
printf 'Buchungen der Station\r\n' >"$data/BUCHUNG1.DAT"
cp "$data/BUCHUNG1.DAT" "$tmp/bookings.before"
printf '[Installation]\r\nStationNumber=1\r\n' >"$bin/LOCAL.INI"
mkdir -p "$data/STAMM"
printf '[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=%s\r\nVerwJahreMax=%s\r\n[Stations]\r\nStation_1=1,,0:01,Test,,2\r\n[Terminals_1]\r\nTerminal0=MCR,COM1,A,Eingang,,,4\r\n' \
  "$(date +%Y)" "$(($(date +%Y) + 1))" >"$data/TEMPORIX.INI"

# --- While a server runs, neither the installer nor the uninstaller touches it.
# The server serves a reader on COM1 that never answers: a pseudo-terminal
# whose link Wine maps as COM1 (refused unless so, Wine could reach a real port).
com1_is_link "$prefix" || fail "COM1 is not mapped to $link in Wine's registry"
rm -f -- "$link"
python3 -c '
import os, pty, sys
master, slave = pty.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
while os.read(master, 4096):
    pass
' "$link" &
pids+=("$!")
check "the silent reader's link" wait_for 20 test -L "$link"

"$wine_run" "$prefix" "$bin/korterm.exe" >"$tmp/korterm.out" 2>"$tmp/korterm.err" </dev/null &
korterm=$!
pids+=("$korterm")
check "installed korterm.exe started on DATAMCR beside BIN: $(cat "$tmp/korterm.err")" \
  wait_for 120 grep -qF "MCR-Server gestartet" "$data/KORTERM1.LOG"
sleep 2
grep -qF "Fehler beim Starten" "$data/KORTERM1.LOG" && fail "korterm.exe did not start: $(cat "$tmp/korterm.err")"
kill -0 "$korterm" 2>/dev/null || fail "korterm.exe ended: $(cat "$tmp/korterm.err")"

rc=0
run_installer "" || rc=$?
check "installation refused while the server runs (status $rc)" test "$rc" -eq 2
rc=0
run_line "\"$(winpath "$bin/uninstall.exe")\" /S _?=$(winpath "$bin")" || rc=$?
check "uninstallation refused while the server runs (status $rc)" test "$rc" -eq 2
check "programs kept while the server runs" test -f "$bin/korterm.exe"
check "autostart kept while the server runs" test "$(reg_value "$run_key" MCR-Server)" = "$autostart"

kill -INT "$korterm"
rc=0
wait "$korterm" || rc=$?
check "korterm.exe stopped in order (status $rc): $(cat "$tmp/korterm.err")" test "$rc" -eq 0

# --- Uninstallation as Windows starts it: the uninstaller copies itself away and
# ends at once; the copy does the work, so wait until the prefix is idle.
check "silent uninstallation" run_line "\"$(winpath "$bin/uninstall.exe")\" /S"
check "uninstaller's copy ended" timeout 300 env WINEPREFIX="$prefix" wineserver -w
check "BIN removed" test ! -e "$bin"
check "DATAMCR kept" test -d "$data"
check "bookings kept unchanged" cmp -s "$tmp/bookings.before" "$data/BUCHUNG1.DAT"
for f in TEMPORIX.INI KORTERM1.LOG STAMM; do
  check "DATAMCR/$f kept" test -e "$data/$f"
done
check "Start menu entry removed" test ! -e "$shortcut"
check "autostart removed" has_no_value "$run_key" MCR-Server
check "uninstall entry removed" has_no_value "$uninst_key" InstallLocation
echo "the installer installed, updated, refused and uninstalled silently under Wine"
