#!/usr/bin/env bash
# The tool's main job on a small generated sample, shown as a user would type
# it: a reel folder (a 10-bit DPX scan sequence, its WAV sound and a checksum
# list beside them) is packed into one Matroska file with the full check,
# restored into another folder, and every restored file is compared with its
# source byte for byte.
#
# Usage: tools/demo.sh [build folder]. The sample is made by ffmpeg in a
# temporary folder, removed at the end (DEMO_KEEP=1 keeps it).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/src/inkwashed"
if [ ! -x "$tool" ]; then
  echo "The inkwashed executable is missing from $build/src: run make build first." >&2
  exit 1
fi
for program in ffmpeg cmp md5sum; do
  command -v "$program" >/dev/null || { echo "$program is missing: run make deps." >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/inkwashed_demo.XXXXXX")
if [ "${DEMO_KEEP:-0}" = 1 ]; then
  trap 'echo; echo "The demo folder stays: $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
# inkwashed is run under its own name, as after an installation.
mkdir bin
ln -s "$tool" bin/inkwashed
export PATH="$work/bin:$PATH"

# Shows a command as typed at a prompt, then runs it.
show() {
  printf '\n$ %s\n' "$*"
  "$@"
}

echo "Making a sample reel: 24 DPX frames (320x180, 10-bit RGB), one second of"
echo "24-bit WAV sound and an MD5 checksum list."
mkdir -p reel_0001/scans reel_0001/sound
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "testsrc2=size=320x180:rate=24,noise=alls=8:allf=t" -frames:v 24 \
  -pix_fmt gbrp10be -f image2 reel_0001/scans/reel_0001_%06d.dpx
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "sine=frequency=440:sample_rate=48000:duration=1" -c:a pcm_s24le reel_0001/sound/reel_0001.wav
(cd reel_0001 && md5sum scans/* sound/* > reel_0001.md5)

show inkwashed --check --hash reel_0001
show inkwashed reel_0001.mkv -o restored

echo
echo "Comparing every restored file with its source:"
count=0
while IFS= read -r -d '' file; do
  relative=${file#reel_0001/}
  if ! cmp -s "$file" "restored/reel_0001/$relative"; then
    echo "DIFFERENT: $relative" >&2
    exit 1
  fi
  count=$((count + 1))
done < <(find reel_0001 -type f -print0)
restored_count=$(find restored/reel_0001 -type f | wc -l)
if [ "$restored_count" -ne "$count" ]; then
  echo "DIFFERENT: $restored_count files restored, $count in the source" >&2
  exit 1
fi
source_size=$(du -sb reel_0001 | cut -f1)
packed_size=$(stat -c %s reel_0001.mkv)
echo "$count files restored bit for bit; reel_0001.mkv is $packed_size bytes for $source_size bytes of sources."
