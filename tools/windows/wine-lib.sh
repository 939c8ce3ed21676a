# shellcheck shell=bash
# Shell helpers of the scripts that run the Windows programs under Wine, kept
# beside wine-run.sh and sourced from there. The caller defines fail MESSAGE.

# check WHAT COMMAND...: fails with WHAT unless COMMAND succeeds.
check() { local what="$1"; shift; "$@" || fail "$what"; }

# wait_for SECONDS COMMAND...: true as soon as COMMAND succeeds, false after SECONDS.
wait_for() {
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# has_line TEXT FILE: FILE exists and holds TEXT.
has_line() { [ -f "$2" ] && grep -qF -- "$1" "$2"; }

# winpath PATH: a Linux path as Windows programs see it, on Wine's drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# com1_is_link PREFIX: Wine's registry in PREFIX maps COM1 to PREFIX/serial/COM1,
# where the emulator puts its link. Unless so, Wine could open a serial device of
# the machine, so the scripts refuse to go on. The prefix must exist.
com1_is_link() {
  WINEPREFIX="$1" WINEDEBUG=-all wine reg query 'HKLM\Software\Wine\Ports' /v COM1 2>/dev/null |
    grep -qF "$1/serial/COM1"
}
