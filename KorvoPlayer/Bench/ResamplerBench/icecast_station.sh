#!/usr/bin/env bash
# A lossless (Ogg FLAC) 44.1 kHz tone station on a loopback icecast2 server, then the stream
# resampling test pointed at it instead of its built-in fake server. Prints the test's figures.
#   bash icecast_station.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
work=$(mktemp -d)
chmod 755 "$work" # icecast2 drops to its own user
port=$((20000 + RANDOM % 20000))
cleanup() { [ -n "${src:-}" ] && kill "$src" 2>/dev/null; [ -n "${ice:-}" ] && kill "$ice" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/log"
chown -R icecast2 "$work/log" 2>/dev/null || true
cat > "$work/icecast.xml" <<XML
<icecast>
  <limits><clients>10</clients><sources>2</sources><burst-size>65536</burst-size></limits>
  <authentication><source-password>korvo</source-password><admin-user>admin</admin-user><admin-password>korvo</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$work/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>
</icecast>
XML
icecast2 -c "$work/icecast.xml" & ice=$!
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done
# One tone at a time, sent in real time as Ogg FLAC; the engine plays it on a 48 kHz device.
for hz in 100 1000 5000 10000 15000 18000 20000; do
  ffmpeg -hide_banner -loglevel error -re -f lavfi -i "aevalsrc='0.5*sin(2*PI*$hz*t)':s=44100:c=stereo" \
    -c:a flac -content_type application/ogg -f ogg "icecast://source:korvo@127.0.0.1:$port/tone.ogg" & src=$!
  for _ in $(seq 100); do [ "$(curl -s -m 1 -o /dev/null -w "%{http_code}" "http://127.0.0.1:$port/tone.ogg")" = 200 ] && break; sleep 0.1; done
  KORVO_TEST_STATION_URL="http://127.0.0.1:$port/tone.ogg" KORVO_TEST_STATION_HZ=$hz \
    "$build/bin/korvo_tests_audio" --gtest_also_run_disabled_tests --gtest_filter='StreamResampling.DISABLED_StationToneFigures' | grep '^station'
  kill "$src"; wait "$src" 2>/dev/null || true; src=
done
