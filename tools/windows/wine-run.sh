#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, headless:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The prefix is made on first use (under a lock, so parallel tests share it).
# Wine would map COM ports to the machine's serial devices (/dev/ttyS*): here every
# COM port n up to 255 names the link PREFIX/serial/COMn, where a test puts an
# emulator's pseudo-terminal. Wine still puts the first real device at COM256,
# far beyond the server's ports 1 to 20.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No installers for .NET or the HTML engine, no desktop integration.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
if [ -n "${MCR_WINE_DISPLAY:-}" ]; then
  export DISPLAY=$MCR_WINE_DISPLAY
else
  unset DISPLAY
fi
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.ready"
  fi
  if [ ! -f "$prefix/.ports" ]; then
    mkdir -p "$prefix/serial"
    {
      printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
      for n in $(seq 1 255); do printf '"COM%d"="%s/serial/COM%d"\n' "$n" "$prefix" "$n"; done
    } >"$prefix/ports.reg"
    wine regedit /S "$prefix/ports.reg" >/dev/null 2>&1
    wineserver -w  # the mapping takes effect when Wine starts again
    touch "$prefix/.ports"
  fi
) 9>"$prefix/.lock"
# As root (CI), give up the capabilities that bypass permissions, as the Linux
# test main does, so that read-only fixtures fail as they would for a user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  exec setpriv --bounding-set -dac_override,-dac_read_search,-fowner,-linux_immutable wine "$@"
fi
exec wine "$@"
