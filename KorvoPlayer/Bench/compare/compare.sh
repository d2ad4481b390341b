#!/usr/bin/env bash
# The player beside Strawberry and mpd on one generated library, pinned to the same two cores,
# in alternating rounds. Every option goes to compare.py (--help lists them).
#
#     KorvoPlayer/Bench/compare/compare.sh [--files 20000] [--rounds 5] [--cores 0,1] ...
#
# The reference programs are Debian packages, installed here when missing (the only network use).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

missing=()
for pair in strawberry:strawberry mpd:mpd mpc:mpc openbox:openbox xdotool:xdotool wmctrl:wmctrl \
            xprop:x11-utils import:imagemagick Xvfb:xvfb jackd:jackd2 sox:sox ffmpeg:ffmpeg; do
    command -v "${pair%%:*}" > /dev/null || missing+=("${pair#*:}")
done
# Strawberry plays through GStreamer; its JACK sink lets it pace on the bench's dummy JACK server.
[ -e /usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstjack.so ] || missing+=(gstreamer1.0-plugins-good)
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
[ "${1:-}" = "--install-only" ] && exit 0

exec python3 "$here/compare.py" "$@"
