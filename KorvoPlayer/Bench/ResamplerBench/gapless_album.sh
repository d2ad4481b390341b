#!/usr/bin/env bash
# The real player on a dummy JACK server at 48 kHz plays a 44.1 kHz album of four tracks cut
# from one 997 Hz tone (-6 dBFS); jack_rec records what it sends. Prints the silent frames and
# the largest sample step and bend (second difference) of the recording, beside a clean tone's;
# the one place the content itself jumps is the album's end, where the list starts again.
#   bash gapless_album.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
work=$(mktemp -d)
cleanup()
{
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  [ -n "${jack:-}" ] && kill "$jack" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p home/.config/KorvoPlayer
sox -n -r 44100 -c 2 -b 32 -e floating-point album.wav synth 8.5 sine 997 vol 0.5
sox album.wav t1.wav trim 0s 101431s
sox album.wav t2.wav trim 101431s 74987s
sox album.wav t3.wav trim 176418s 127897s
sox album.wav t4.wav trim 304315s 52937s
cat > home/.config/KorvoPlayer/output_device_profiles.xml <<XML
<?xml version="1.0" encoding="UTF-8"?>
<OutputDeviceProfiles deviceBufferMigrated="2048"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/></OutputDeviceProfiles>
XML
name=korvo-gapless-$$
jackd -n "$name" -d dummy -r 48000 -p 512 >/dev/null 2>&1 & jack=$!
for _ in $(seq 100); do JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
display=:$((300 + $$ % 500))
Xvfb "$display" -screen 0 1728x972x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
env DISPLAY="$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home" \
  KORVO_ONLINE_SERVICES=off JACK_DEFAULT_SERVER="$name" JACK_NO_START_SERVER=1 \
  "$build/bin/KorvoPlayer" "$work/t1.wav" "$work/t2.wav" "$work/t3.wav" "$work/t4.wav" >/dev/null 2>&1 & player=$!
for _ in $(seq 600); do JACK_DEFAULT_SERVER=$name jack_lsp 2>/dev/null | grep -q JUCEJack && break; sleep 0.05; done
ports=$(JACK_DEFAULT_SERVER=$name jack_lsp | grep JUCEJack | head -2)
JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 jack_rec -f rec.wav -d 11 -b 32 $ports >/dev/null 2>&1
grep -ho "\[Playback\] playing .*" home/.config/KorvoPlayer/Logs/*.txt | sed "s|$work/||"
sox rec.wav -t f32 rec.raw
python3 - rec.raw <<'PY'
import array, math, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
L, R = a[0::2], a[1::2]
n, rate = len(L), 48000
first = next(i for i in range(n) if L[i] != 0.0 or R[i] != 0.0)
rng = range(first + 2400, n - 2400)
bend = lambda i: abs(L[i + 1] - 2 * L[i] + L[i - 1])
wrap = max(rng, key=bend)
inside = [i for i in rng if abs(i - wrap) > 4800]
# From 50 ms after the first sound: the read-ahead may still be filling before that.
silent = sum(1 for i in rng if L[i] == 0.0 and R[i] == 0.0)
print("recorded %.2f s; silent frames %d (the tone itself is exactly 0 at a few frames)" % (n / rate, silent))
print("largest step %.6f, bend %.6f (a clean tone: %.6f, %.6f), away from the album's end at %.3f s (bend there %.6f)" % (
    max(abs(L[i + 1] - L[i]) for i in inside), max(bend(i) for i in inside), 2 * 0.5 * math.sin(math.pi * 997 / rate),
    0.5 * (2 * math.pi * 997 / rate) ** 2, (wrap - first) / rate, bend(wrap)))
PY
