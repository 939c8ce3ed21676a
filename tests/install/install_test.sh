#!/usr/bin/env bash
# The installed programs serve an emulated reader.
#   install_test.sh stage BUILD_DIR   DESTDIR install of the build: layout, unit, service
#   install_test.sh deb BUILD_DIR     the Debian package: control data, maintainer
#                                     scripts, contents; its programs, unpacked, serve
#   install_test.sh system BUILD_DIR  dpkg -i of the package on this machine, then
#                                     purge (only as root with MCR_TEST_DPKG_INSTALL=1)
# Exit status 77: skipped.
set -euo pipefail

mode="${1:?mode}"
build="$(cd "${2:?build dir}" && pwd)"
tmp="$(mktemp -d /tmp/mcr-install-test.XXXXXX)"
pids=()
undo=""  # what the system mode takes back, after its processes have ended

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exec 3>&- || true
  [ -z "$undo" ] || "$undo"
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
check() {  # $1: what, then a command that must succeed
  local what="$1"
  shift
  "$@" || fail "$what"
}
wait_for() {  # $1: seconds, then a command
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
has_line() { [ -f "$2" ] && grep -qF -- "$1" "$2"; }

# A station in PREFIX (which holds BIN with the installed programs and DATAMCR),
# one emulated line with an MCR reader (1) and a ZMCR reader (2). The installed
# korterm runs without --program-dir: its own folder is the program folder.
# $1: prefix, $2: the account to run the programs as (default: this one)
serve() {
  local prefix="$1" user="${2:-}" bin="$1/BIN" data="$1/DATAMCR" run="$tmp/run"
  local as=()
  mkdir -p "$run" "$data/STAMM"
  if [ -n "$user" ]; then
    as=(setpriv --reuid="$user" --regid="$user" --init-groups --)
    chmod 755 "$tmp"
    chmod 777 "$run"
  fi
  printf '[Installation]\r\nStationNumber=1\r\n[Ports]\r\nCOM1=%s\r\n' "$run/ttyT1" >"$bin/LOCAL.INI"
  printf '[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=%s\r\nVerwJahreMax=%s\r\n[Stations]\r\nStation_1=1,,0:01,Test,,2\r\n[Terminals_1]\r\nTerminal0=MCR,COM1,A,Eingang,,,4\r\nTerminal1=ZMCR,COM1,B,Tor,,,4\r\n' \
    "$(date +%Y)" "$(( $(date +%-m) >= 10 ? $(date +%Y) + 1 : $(date +%Y) ))" >"$data/TEMPORIX.INI"
  printf '1;4711;M;Muster\n' | "$bin/korterm-data" make-mini - "$data/STAMM/MINI01.DAT"
  printf '1;01.01.2000;1;\n' | "$bin/korterm-data" make-plan - "$data/STAMM/ZPLN0102.DAT"
  printf '1;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439;0-1439\n' |
    "$bin/korterm-data" make-model - "$data/STAMM/ZMOD0102.DAT"
  [ -z "$user" ] || chown -R "$user:" "$data"

  mkfifo "$run/sim.cmd"
  "${as[@]}" "$bin/mcr-sim" --link "$run/ttyT1" --address 1,2 --json --keep-running \
    <"$run/sim.cmd" >"$run/sim.json" 2>"$run/sim.err" &
  pids+=("$!")
  exec 3>"$run/sim.cmd"
  check "mcr-sim made its link" wait_for 20 test -L "$run/ttyT1"

  "${as[@]}" "$bin/korterm" --lock-file "$run/KORTERM.lock" >"$run/korterm.out" 2>"$run/korterm.err" &
  local korterm=$!
  pids+=("$korterm")
  check "korterm started (log in DATAMCR)" wait_for 30 has_line "MCR-Server gestartet" "$data/KORTERM1.LOG"

  echo "card 1 4711" >&3
  check "time booking logged" wait_for 30 has_line "Buchung Ausweis 4711 (M.Muster)" "$run/korterm.out"
  echo "card 2 4711" >&3
  check "allowed access logged" wait_for 30 has_line "Erlaubter Zutritt Ausweis 4711 (M.Muster)" "$run/korterm.out"
  echo "card 2 815" >&3
  check "denied access logged" wait_for 30 has_line "Unerlaubter Zutritt Ausweis 815" "$run/korterm.out"
  check "positive answer to reader 2" wait_for 10 \
    grep -q '"addr":2,"cmd":"T","data":"9094"' "$run/sim.json"
  check "negative answer to reader 2" wait_for 10 grep -q '"addr":2,"cmd":"Q"' "$run/sim.json"

  kill -TERM "$korterm"
  local rc=0
  wait "$korterm" || rc=$?
  [ "$rc" -eq 0 ] || fail "korterm ended with $rc after SIGTERM: $(cat "$run/korterm.err")"
  check "log ends with the stop" test "$(tail -n 1 "$data/KORTERM1.LOG" | tr -d '\r' | cut -d';' -f2)" = "MCR-Server beendet"

  local bookings
  bookings="$("$bin/korterm-data" show --csv "$data/BUCHUNG1.DAT" | grep -v '^#' | cut -d';' -f1,2,4,8)"
  [ "$bookings" = $'1;4711;1;0\n5;4711;2;1\n5;815;2;0' ] || fail "bookings: $bookings"
  echo "served: $bin/korterm"
}

# Unit file checks: the unit names the programs and the data directory of the
# prefix; systemd accepts it (with ExecStart pointing at $2) and rates its
# sandbox as safe (exposure at most 2.0 of 10; the threshold counts tenths).
check_unit() {  # $1: unit file, $2: the korterm it is checked against, $3: prefix in the unit
  local unit="$1"
  check "ExecStart" grep -qx "ExecStart=$3/BIN/korterm --lock-file /run/korterm/KORTERM.lock" "$unit"
  check "ReadWritePaths" grep -qx "ReadWritePaths=$3/DATAMCR" "$unit"
  check "service account" grep -qx "User=korterm" "$unit"
  check "dialout" grep -qx "SupplementaryGroups=dialout" "$unit"
  check "restart on failure" grep -qx "Restart=on-failure" "$unit"
  # Started also without TEMPORIX.INI when a start can complete a hand-over.
  check "start condition" grep -qx "ConditionPathExists=|$3/DATAMCR/TEMPORIX.SNE" "$unit"
  check "no sole start condition" sh -c "! grep -qx 'ConditionPathExists=$3/DATAMCR/TEMPORIX.INI' '$unit'"
  if command -v systemd-analyze >/dev/null; then
    mkdir -p "$tmp/unit"
    sed "s#^ExecStart=$3/BIN/korterm#ExecStart=$2#" "$unit" >"$tmp/unit/korterm.service"
    systemd-analyze verify "$tmp/unit/korterm.service" || fail "systemd-analyze verify"
    systemd-analyze security --offline=yes --threshold=20 "$tmp/unit/korterm.service" >"$tmp/unit/security.txt" ||
      { cat "$tmp/unit/security.txt"; fail "sandbox exposure above 2"; }
  else
    echo "systemd-analyze missing: unit not verified"
  fi
}

make_package() {
  command -v dpkg-deb >/dev/null || { echo "dpkg-deb missing"; exit 77; }
  (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
  deb="$(ls "$tmp"/pkg/*.deb)"
  [ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "one package expected: $deb"
}

# Debian's checker finds nothing to say: every tag, down to the informational
# ones, is mended or overridden, and every override gives its reason in the
# comment above it.
lint_package() {
  command -v lintian >/dev/null || fail "lintian missing (tools/install-deps.sh installs it)"
  local rc=0
  lintian --no-cfg --info "$deb" >"$tmp/lintian.txt" 2>"$tmp/lintian.err" || rc=$?
  # 1 or 2: tags of the error level, shown below; more is lintian failing.
  [ "$rc" -le 2 ] || { cat "$tmp/lintian.err"; fail "lintian did not run"; }
  if grep -E '^[EWIX]: ' "$tmp/lintian.txt"; then fail "lintian tags above"; fi
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/temporix-mcr-server \
    >"$tmp/overrides" || fail "no lintian overrides in the package"
  awk '/^[^#]/ && prev !~ /^#/ { print "override without a reason: " $0; bad = 1 } { prev = $0 }
       END { exit bad }' "$tmp/overrides" || fail "every override needs its reason"
  for s in postinst prerm postrm; do
    check "$s passes shellcheck" shellcheck -s sh "$tmp/control.d/$s"
  done
}

case "$mode" in
  stage)
    DESTDIR="$tmp/root" cmake --install "$build" --prefix /opt/temporix >"$tmp/install.log" ||
      { cat "$tmp/install.log"; fail "cmake --install"; }
    prefix="$tmp/root/opt/temporix"
    for f in BIN/korterm BIN/mcr-sim BIN/korterm-data; do
      check "$f installed" test -x "$prefix/$f"
    done
    check "LOCAL.INI example" test -f "$prefix/BIN/LOCAL.INI.example"
    check "data directory beside the program folder" test -d "$prefix/DATAMCR"
    check_unit "$tmp/root/lib/systemd/system/korterm.service" "$prefix/BIN/korterm" /opt/temporix
    serve "$prefix"
    ;;

  deb)
    make_package
    dpkg-deb -f "$deb" Package Depends >"$tmp/control"
    check "package name" grep -qx "Package: temporix-mcr-server" "$tmp/control"
    check "depends on adduser" grep -q "^Depends: adduser" "$tmp/control"
    if grep -qi "qt6" "$tmp/control"; then fail "the server package must not need Qt"; fi
    dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
    for f in ./opt/temporix/BIN/korterm ./opt/temporix/BIN/mcr-sim ./opt/temporix/BIN/korterm-data \
             ./lib/systemd/system/korterm.service; do
      check "$f in the package" grep -qx -- "$f" "$tmp/contents"
    done
    if grep -q "DATAMCR" "$tmp/contents"; then fail "DATAMCR belongs to postinst, not to the package"; fi
    mkdir "$tmp/control.d"
    dpkg-deb -e "$deb" "$tmp/control.d"
    for s in postinst prerm postrm; do
      check "$s executable" test -x "$tmp/control.d/$s"
      check "$s is sound sh" sh -n "$tmp/control.d/$s"
    done
    # shellcheck disable=SC2016  # the scripts' own text, variables unexpanded
    check "postinst puts the account in dialout" grep -q 'adduser --quiet "$user" dialout' "$tmp/control.d/postinst"
    # shellcheck disable=SC2016  # the scripts' own text, variables unexpanded
    check "postinst gives it the data directory" grep -q 'chown "$user:$user" "$data"' "$tmp/control.d/postinst"
    check "account korterm" grep -qx 'user="korterm"' "$tmp/control.d/postinst"
    lint_package
    dpkg-deb -x "$deb" "$tmp/root"
    mkdir "$tmp/root/opt/temporix/DATAMCR"
    check_unit "$tmp/root/lib/systemd/system/korterm.service" "$tmp/root/opt/temporix/BIN/korterm" /opt/temporix
    serve "$tmp/root/opt/temporix"
    ;;

  system)
    if [ "${MCR_TEST_DPKG_INSTALL:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
      echo "skipped: installs on this machine only as root with MCR_TEST_DPKG_INSTALL=1"
      exit 77
    fi
    if dpkg-query -W temporix-mcr-server >/dev/null 2>&1 || [ -e /opt/temporix ]; then
      echo "skipped: temporix-mcr-server or /opt/temporix is already there"
      exit 77
    fi
    had_user=0
    getent passwd korterm >/dev/null && had_user=1
    make_package
    undo() {
      dpkg --purge temporix-mcr-server >/dev/null 2>&1 || true
      rm -rf /opt/temporix
      if [ "$had_user" -eq 0 ]; then
        deluser --quiet --system korterm >/dev/null 2>&1 || true
        delgroup --quiet --system korterm >/dev/null 2>&1 || true
      fi
    }
    undo=undo
    dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
    check "service account" getent passwd korterm
    check "account in dialout" bash -c 'id -nG korterm | tr " " "\n" | grep -qx dialout'
    check "data directory owned by the account" test "$(stat -c '%U:%G %a' /opt/temporix/DATAMCR)" = "korterm:korterm 2770"
    check "unit installed" test -f /lib/systemd/system/korterm.service
    check_unit /lib/systemd/system/korterm.service /opt/temporix/BIN/korterm /opt/temporix
    # Served as the service account; the emulator runs as it too, so that the
    # pseudo-terminal is the account's own.
    serve /opt/temporix korterm
    dpkg --purge temporix-mcr-server >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge"; }
    check "programs gone" test ! -e /opt/temporix/BIN/korterm
    check "bookings kept" test -f /opt/temporix/DATAMCR/BUCHUNG1.DAT
    ;;

  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
echo "PASS: $mode"
