#!/bin/sh
# Regenerates the FFV1 configuration records and in-band frames of this
# folder with the ffmpeg executable (made with ffmpeg 5.1). Each record is the
# codec private data (extradata) of a two-frame 64x48 test pattern encoded
# with the options listed beside its name; the in-band *.frame.bin files are
# the first packet of a 16x16 version 0 or 1 stream.
# Needs ffmpeg, ffprobe and xxd. Run from this folder: sh make_fixtures.sh
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2"

record() {
    name=$1
    shift
    ffmpeg -hide_banner -loglevel error -y $src -c:v ffv1 "$@" "$work/$name.mkv"
    ffprobe -hide_banner -loglevel error -select_streams v -show_streams -show_data "$work/$name.mkv" |
        sed -n '/^extradata=/,/^extradata_size=/p' | grep -E '^[0-9a-f]{8}:' | xxd -r >"$name.bin"
}

record rice_yuv420p        -level 3 -coder 0 -context 0 -slicecrc 1 -pix_fmt yuv420p
record rangedef_ctx1_p10   -level 3 -coder range_def -context 1 -slicecrc 0 -pix_fmt yuv422p10le
record rangetab_yuva_s4    -level 3 -coder range_tab -slicecrc 1 -pix_fmt yuva444p -slices 4
record rangetab_gbrp10     -level 3 -coder range_tab -context 1 -pix_fmt gbrp10le
record rangedef_gray16_s6  -level 3 -coder range_def -pix_fmt gray16le -slices 6
record rice_bgr0           -level 3 -coder 0 -pix_fmt bgr0
# ffmpeg 5.1 takes the range coder with its custom table for 16-bit RGB, -coder 0 notwithstanding.
record gbrp16              -level 3 -coder 0 -slicecrc 0 -pix_fmt gbrp16le
record level2              -level 2 -strict experimental -coder 1 -pix_fmt yuv420p
record level4              -level 4 -strict experimental -coder 1 -pix_fmt yuv420p

# Two passes: the second stores the initial context states the first one
# measured.
ffmpeg -hide_banner -loglevel error -y $src -c:v ffv1 -level 3 -coder range_tab -context 1 -pix_fmt yuv420p \
    -pass 1 -passlogfile "$work/stats" -f null -
record twopass_rangetab    -level 3 -coder range_tab -context 1 -pix_fmt yuv420p -pass 2 -passlogfile "$work/stats"

frame() {
    name=$1
    shift
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=16x16:rate=25 -frames:v 1 -c:v ffv1 "$@" \
        -f rawvideo "$name.frame.bin"
}

frame level0_rice     -level 0 -coder 0 -pix_fmt yuv420p
frame level1_rangedef -level 1 -coder range_def -pix_fmt yuv444p10le
frame level1_tab      -level 1 -coder range_tab -pix_fmt gray

# The pictures those in-band frames hold (FFV1 is lossless: the source in the
# stream's pixel format), for the round trip through the residual decoders.
picture() {
    name=$1
    shift
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=16x16:rate=25 -frames:v 1 "$@" \
        -f rawvideo "$name.picture.bin"
}

picture level0_rice     -pix_fmt yuv420p
picture level1_rangedef -pix_fmt yuv444p10le
picture level1_tab      -pix_fmt gray
