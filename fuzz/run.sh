#!/usr/bin/env bash
# Runs fuzz targets on their seed corpora (fuzz/corpus/<target>/), one after the
# other, each for the given seconds or number of executions. New inputs go to a
# scratch corpus, so the seeds in the repository stay as they are; a finding is
# kept in the output directory and the script exits non-zero. A scratch corpus
# left by an earlier run in the same output directory is taken up again.
#
#   run.sh [--bin DIR] [--seconds N | --runs N] [--out DIR] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$here/../build-fuzz/bin"
seconds=15
runs=""
out=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n 2,9p "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi
[ -n "$out" ] || out="$(mktemp -d /tmp/mcr-fuzz-run.XXXXXX)"
mkdir -p "$out"
if [ -n "$runs" ]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi

# The longest input worth trying per target: what lies past it is never read, or
# only repeats what shorter inputs already reach (a record, a few index entries).
max_len() {
  case "$1" in
    fuzz_mini_record) echo 633 ;;   # the form byte and one 632-byte record
    fuzz_mini_index) echo 128 ;;    # the count byte and an index of up to 16 persons
    fuzz_booking_line) echo 512 ;;  # four 128-byte booking records
    fuzz_helpers) echo 512 ;;       # the head and a setting value
    fuzz_reader_bytes) echo 1024 ;; # 64 polls' worth of answers
    fuzz_sim_command) echo 1024 ;;  # some tens of command lines
    fuzz_ini|fuzz_data_csv) echo 2048 ;; # a few sections or some tens of CSV lines
    *) echo 4096 ;;
  esac
}

# The memory limit stops a leak; purging the allocator's caches and quarantine,
# which libFuzzer starts at half that limit, would hand memory back to the system
# every second only to fault it in again (long runs went at a third of their speed).
status=0
for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || { echo "run.sh: $bin/$t is missing (make fuzz)" >&2; exit 2; }
  mkdir -p "$out/$t/new" "$out/$t/findings"
  log="$out/$t/fuzz.log"
  if "$bin/$t" "${limit[@]}" -max_len="$(max_len "$t")" -print_final_stats=1 -timeout=20 \
       -rss_limit_mb=1024 -purge_allocator_interval=-1 \
       -artifact_prefix="$out/$t/findings/" "$out/$t/new" "$here/corpus/$t" >"$log" 2>&1; then
    result="ok"
  else
    result="FINDING (see $out/$t)"
    status=1
    tail -n 40 "$log" >&2
  fi
  done_runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  printf '%-20s %12s runs %9s exec/s  %s\n' "$t" "${done_runs:-?}" "${speed:-?}" "$result"
done
exit "$status"
