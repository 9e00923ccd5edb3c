#!/usr/bin/env bash
# Runs the libFuzzer targets built by make fuzz.
#   tools/fuzz.sh replay <build>             every target once over its seeds and reproducers
#   tools/fuzz.sh run <build> <seconds>      fuzzes every target for that many seconds, one after the other
# TARGETS (names, blank-separated) limits either to those targets. A fuzzing
# run starts from the seeds and reproducers and keeps what it finds new in
# <build>/fuzz-corpus/<name>; a crash, leak, timeout or out-of-memory input is
# written to <build>/fuzz-findings/<name>/ and makes the run fail. The summary
# gives the executions of each target.
#
# TARGETS=restore names the restore fuzzer instead (tools/restore_fuzz, not
# among the targets run by default): it packs small samples of every kind
# with the sanitized inkwashed of the build, restores damaged copies and
# compares. run fuzzes each kind <seconds> (KINDS="dpx10 avi" for some only,
# FUZZ_JOBS kinds at a time, SEED to choose the mutants); replay judges the
# damaged files kept in <build>/fuzz-findings/restore/<kind>/ again.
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

# The restore fuzzer, one process per sample kind; its own summary per kind.
restore() {
  local mode=$1 seconds=${2:-0}
  local tool="$build/tools/restore_fuzz" inkwashed="$build/src/inkwashed"
  local work="$build/fuzz-work/restore" findings="$build/fuzz-findings/restore"
  if [ ! -x "$tool" ] || [ ! -x "$inkwashed" ]; then
    echo "restore: no $tool or $inkwashed: run make fuzz" >&2
    return 1
  fi
  local kinds kind
  if [ -n "${KINDS:-}" ]; then kinds=($KINDS); else mapfile -t kinds < <("$tool" --list | cut -d' ' -f1); fi
  mkdir -p "$findings"
  if [ "$mode" = replay ]; then
    local result=0 files
    for kind in "${kinds[@]}"; do
      mapfile -t files < <(find "$findings/$kind" -maxdepth 1 -name '*.mkv' ! -name packed.mkv 2>/dev/null | sort)
      [ ${#files[@]} -eq 0 ] && continue
      "$tool" --inkwashed "$inkwashed" --work "$work" --findings "$findings" --kind "$kind" --replay "${files[@]}" \
        >"$findings/$kind.replay.log" 2>&1 || result=1
      tail -n 1 "$findings/$kind.replay.log"
    done
    return $result
  fi
  local seed=${SEED:-$(date +%s)} jobs=${FUZZ_JOBS:-1}
  for kind in "${kinds[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    rm -f "$findings/$kind.rc"
    ( set +e
      "$tool" --inkwashed "$inkwashed" --work "$work" --findings "$findings" --kind "$kind" --seconds "$seconds" \
        --seed "$seed" >"$findings/$kind.run.log"
      echo $? >"$findings/$kind.rc" ) &
  done
  wait
  local result=0
  for kind in "${kinds[@]}"; do
    cat "$findings/$kind.run.log"
    [ "$(cat "$findings/$kind.rc" 2>/dev/null)" = 0 ] || result=1
  done
  return $result
}

status=0
case "$mode" in
replay)
  for name in "${names[@]}"; do
    if [ "$name" = restore ]; then restore replay || status=1; continue; fi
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
    if [ "$name" = restore ]; then restore run "$seconds" || status=1; continue; fi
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
