#!/bin/sh
# Seeds for korvo_fuzz_cover and korvo_fuzz_tagwriter: tiny files made with ffmpeg (a 2x2 front
# cover where the container holds one) plus the DSD files of korvo_fuzz_seeds. Each seed gets the
# leading byte that picks its file type in that target's table.
# usage: make_tag_seeds.sh <fuzz-bin-dir> <corpus-dir>
set -eu
bin=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/cover" "$out/tagwriter"

ff="ffmpeg -hide_banner -loglevel error -y"
$ff -f lavfi -i color=c=red:s=2x2 -frames:v 1 "$tmp/cover.png"
$ff -f lavfi -i color=c=blue:s=2x2 -frames:v 1 "$tmp/cover.jpg"
sine="-f lavfi -i sine=frequency=440:duration=0.05:sample_rate=8000"
$ff $sine -i "$tmp/cover.png" -map 0 -map 1 -c:a libmp3lame -b:a 8k -id3v2_version 3 -metadata title=T -metadata artist=A -disposition:v attached_pic "$tmp/a.mp3"
$ff $sine -i "$tmp/cover.jpg" -map 0 -map 1 -c:a flac -c:v copy -metadata title=T -disposition:v attached_pic "$tmp/a.flac"
$ff $sine -c:a libvorbis -metadata title=T "$tmp/a.ogg"
$ff $sine -c:a libopus -ar 48000 -metadata title=T "$tmp/a.opus"
$ff $sine -i "$tmp/cover.png" -map 0 -map 1 -c:a aac -b:a 16k -c:v copy -metadata title=T -disposition:v attached_pic "$tmp/a.m4a"
$ff $sine -c:a pcm_s16le -metadata title=T "$tmp/a.wav"

"$bin/korvo_fuzz_seeds" "$tmp/dsd" >/dev/null
dsf=$(ls "$tmp"/dsd/dsf/* | head -n 1)
dff=$(ls "$tmp"/dsd/dsdiff/* | head -n 1)

seed() { # seed <target> <prefix byte (octal)> <file> <name>
    { printf "\\$2"; cat "$3"; } >"$out/$1/$4"
}
# cover: .mp3 .flac .ogg .oga .m4a .mp4 .wma .wav .dsf .dff .aiff
seed cover 000 "$tmp/a.mp3" mp3
seed cover 001 "$tmp/a.flac" flac
seed cover 002 "$tmp/a.ogg" ogg
seed cover 004 "$tmp/a.m4a" m4a
seed cover 005 "$tmp/a.m4a" mp4
seed cover 007 "$tmp/a.wav" wav
seed cover 010 "$dsf" dsf
seed cover 011 "$dff" dff
# tagwriter: .mp3 .flac .ogg .opus .wav .dsf .dff; the high bit adds a new cover
seed tagwriter 000 "$tmp/a.mp3" mp3
seed tagwriter 200 "$tmp/a.mp3" mp3-cover
seed tagwriter 001 "$tmp/a.flac" flac
seed tagwriter 201 "$tmp/a.flac" flac-cover
seed tagwriter 002 "$tmp/a.ogg" ogg
seed tagwriter 003 "$tmp/a.opus" opus
seed tagwriter 004 "$tmp/a.wav" wav
seed tagwriter 204 "$tmp/a.wav" wav-cover
seed tagwriter 005 "$dsf" dsf
seed tagwriter 205 "$dsf" dsf-cover
seed tagwriter 006 "$dff" dff
