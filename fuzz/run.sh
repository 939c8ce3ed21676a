#!/usr/bin/env bash
# Runs fuzz targets on their seed corpora (fuzz/corpus/<target>/), one after the
# other, each for the given seconds. New inputs go to a scratch corpus, so the
# seeds in the repository stay as they are; a finding is kept in the output
# directory and the script exits non-zero.
#
#   run.sh [--bin DIR] [--seconds N] [--out DIR] [--jobs-log FILE] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$here/../build-fuzz/bin"
seconds=15
out=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n 2,8p "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi
[ -n "$out" ] || out="$(mktemp -d /tmp/mcr-fuzz-run.XXXXXX)"
mkdir -p "$out"

status=0
for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || { echo "run.sh: $bin/$t is missing (make fuzz)" >&2; exit 2; }
  mkdir -p "$out/$t/new" "$out/$t/findings"
  log="$out/$t/fuzz.log"
  if "$bin/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=1024 \
       -artifact_prefix="$out/$t/findings/" "$out/$t/new" "$here/corpus/$t" >"$log" 2>&1; then
    result="ok"
  else
    result="FINDING (see $out/$t)"
    status=1
    tail -n 40 "$log" >&2
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  printf '%-20s %12s runs %9s exec/s  %s\n' "$t" "${runs:-?}" "${speed:-?}" "$result"
done
exit "$status"
