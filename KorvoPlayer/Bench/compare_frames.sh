#!/bin/sh
# Compares the frames two builds of korvo_bench wrote (KORVO_BENCH_FRAMES=<dir>): for each frame
# name given (e.g. album_55), the largest channel difference (0-255) and the number of pixels that
# differ by more than 4 levels. Usage: compare_frames.sh BEFORE_DIR AFTER_DIR NAME...
before=$1 after=$2
shift 2
for n in "$@"; do
    a="$before/$n.png" b="$after/$n.png"
    if [ ! -f "$a" ] || [ ! -f "$b" ]; then
        echo "$n missing"
        continue
    fi
    pae=$(/usr/bin/compare -metric PAE "$a" "$b" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
    ae=$(/usr/bin/compare -metric AE -fuzz 1.6% "$a" "$b" null: 2>&1)
    printf '%s max=%.0f differing=%s\n' "$n" "$(echo "$pae * 255" | bc -l)" "$ae"
done
