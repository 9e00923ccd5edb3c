#!/usr/bin/env bash
# Runs the libFuzzer targets built by make fuzz.
#   tools/fuzz.sh replay <build>             every target once over its seeds and reproducers
#   tools/fuzz.sh run <build> <seconds>      fuzzes every target for that many seconds, one after the other
# TARGETS (names, blank-separated) limits either to those targets. A fuzzing
# run starts from the seeds and reproducers and keeps what it finds new in
# <build>/fuzz-corpus/<name>; a crash, leak, timeout or out-of-memory input is
# written to <build>/fuzz-findings/<name>/ and makes the run fail. The summary
# gives the executions of each target.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:?mode: replay or run}
build=${2:?build folder}
bin="$build/fuzz"
[ -f "$bin/targets.txt" ] || { echo "no fuzz targets in $bin: run make fuzz" >&2; exit 1; }
if [ -n "${TARGETS:-}" ]; then names=($TARGETS); else mapfile -t names < <(grep -v '^$' "$bin/targets.txt"); fi

# The stored inputs of a target: its seeds, then its reproducers.
inputs() {
  local name=$1 dir
  for dir in "$here/tests/fuzz/corpus/$name" "$here/tests/fuzz/reproducers/$name"; do
    [ -d "$dir" ] && echo "$dir"
  done
  return 0
}

status=0
case "$mode" in
replay)
  for name in "${names[@]}"; do
    mapfile -t dirs < <(inputs "$name")
    mapfile -t files < <(find "${dirs[@]}" -type f | sort)
    if [ ${#files[@]} -eq 0 ]; then echo "$name: no seeds" >&2; status=1; continue; fi
    mkdir -p "$build/fuzz-findings/$name"
    if "$bin/fuzz_$name" -artifact_prefix="$build/fuzz-findings/$name/" "${files[@]}" >"$build/fuzz-findings/$name.replay.log" 2>&1; then
      echo "$name: ${#files[@]} inputs replayed"
    else
      echo "$name: FAILED (log: $build/fuzz-findings/$name.replay.log)" >&2
      tail -n 30 "$build/fuzz-findings/$name.replay.log" >&2
      status=1
    fi
  done
  ;;
run)
  seconds=${3:?seconds per target}
  for name in "${names[@]}"; do
    mapfile -t dirs < <(inputs "$name")
    work="$build/fuzz-corpus/$name"
    findings="$build/fuzz-findings/$name"
    log="$build/fuzz-findings/$name.run.log"
    mkdir -p "$work" "$findings"
    set +e
    "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "${dirs[@]}" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(find "$findings" -type f | wc -l)
    if [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]; then
      echo "$name: ${runs:-?} executions in ${seconds} s, no finding"
    else
      echo "$name: FINDING after ${runs:-?} executions (exit $rc; inputs in $findings, log $log)" >&2
      grep -m 5 -E 'ERROR|oracle|runtime error|SUMMARY' "$log" >&2 || true
      status=1
    fi
  done
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
exit $status
