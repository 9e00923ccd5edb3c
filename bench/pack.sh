#!/usr/bin/env bash
# Packing and restoring a 2K 10-bit DPX sequence of grained frames, measured
# against ffmpeg in the same run:
#   ratio_default_check  inkwashed (quick check) time / bare ffmpeg encoding time
#   ratio_full_check     inkwashed --check time / bare ffmpeg encoding time
#   ratio_restore        inkwashed restore fps / ffmpeg decoding to DPX fps
# The bare encoding is the ffmpeg command inkwashed prints (-d), without the
# attachment of its reversibility data: the same files, the same FFV1
# options. The default run is the quick check after encoding; as the frames
# are 10-bit DPX whose padding bits the quick check does not read, it says
# --no-check-padding as a user must. Both restores write into a folder on
# tmpfs (/dev/shm).
#
# Usage: bench/pack.sh [build folder] [data folder]; INKWASHED_BENCH_FRAMES
# overrides the frame count (48). The sequence is made once in the data
# folder and kept.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
tool="$build/src/inkwashed"
frames=${INKWASHED_BENCH_FRAMES:-48}
data=${2:-$build/bench-pack}
mkdir -p "$data"
data=$(cd "$data" && pwd)
shm=$(mktemp -d /dev/shm/inkwashed_bench.XXXXXX)
trap 'rm -rf "$shm"' EXIT
cd "$data"

last=$(printf 'scan/scan_%06d.dpx' "$frames")
if [ ! -f "$last" ]; then
  rm -rf scan
  mkdir -p scan
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc2=size=2048x1080:rate=24,noise=alls=12:allf=t" -frames:v "$frames" \
    -pix_fmt gbrp10be -f image2 scan/scan_%06d.dpx
fi

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# Runs a command (its output dropped) and prints the seconds it took; a
# failure ends the benchmark, naming it.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# The command inkwashed would run, without its reversibility attachment.
command=$(TMPDIR="$shm" "$tool" -d -y --no-check-padding -o bare.mkv scan 2>/dev/null)
command=${command%% && rm *}
command=$(printf '%s' "$command" | sed 's/ -attach [^ ]* -metadata:s:[0-9]* mimetype=application\/octet-stream -metadata:s:[0-9]* "filename=INKwashed reversibility data" / /')
rm -f "$shm"/*

bare=$(timed sh -c "$command")
quick=$(timed env TMPDIR="$shm" "$tool" -y --quiet --no-check-padding scan)
full=$(timed env TMPDIR="$shm" "$tool" -y --quiet --check scan)

ours=$(timed "$tool" -y --quiet scan.mkv -o "$shm/ours")
mkdir -p "$shm/ffmpeg"
theirs=$(timed ffmpeg -nostdin -hide_banner -loglevel error -y -i scan.mkv -f image2 "$shm/ffmpeg/x_%06d.dpx")
for f in scan/*.dpx; do
  cmp -s "$f" "$shm/ours/$f" || { echo "restored $f differs" >&2; exit 1; }
done

printf 'frames=%s size=2048x1080 pix_fmt=gbrp10be threads=%s load=%s\n' "$frames" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'bare_encoding_s=%.2f default_check_s=%.2f full_check_s=%.2f\n' "$bare" "$quick" "$full"
printf 'restore_fps=%s ffmpeg_restore_fps=%s\n' "$(ratio "$frames" "$ours")" "$(ratio "$frames" "$theirs")"
printf 'ratio_default_check=%s\n' "$(ratio "$quick" "$bare")"
printf 'ratio_full_check=%s\n' "$(ratio "$full" "$bare")"
printf 'ratio_restore=%s\n' "$(ratio "$theirs" "$ours")"
