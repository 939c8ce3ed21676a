#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, headless:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The prefix is made on first use (under a lock, so parallel tests share it).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No installers for .NET or the HTML engine, no desktop integration.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
[ -n "${MCR_WINE_DISPLAY:-}" ] && export DISPLAY=$MCR_WINE_DISPLAY || unset DISPLAY
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.ready"
  fi
) 9>"$prefix/.lock"
# As root (CI), give up the capabilities that bypass permissions, as the Linux
# test main does, so that read-only fixtures fail as they would for a user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  exec setpriv --bounding-set -dac_override,-dac_read_search,-fowner,-linux_immutable wine "$@"
fi
exec wine "$@"
