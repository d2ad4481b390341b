#!/bin/bash
# Download rate from one transmission-daemon seeder on loopback: our engine (through the download
# manager, build/bin/korvo_torrent_runner) and aria2c on the same torrent, then our engine under a
# download limit. Usage: torrent_rate.sh [size MiB, default 1024] [limit bytes/s, default 4194304] [client core, default 1] [seeder core, default 2]
# Prints one line per run; leaves nothing running and removes its folder.
set -u
SIZE_MIB=${1:-1024}
LIMIT=${2:-4194304}
CORE=${3:-1}
SEED_CORE=${4:-2}
BIN=$(cd "$(dirname "$0")/../.." && pwd)/build/bin
W=$(mktemp -d /tmp/torrent-rate.XXXXXX)
chmod 755 "$W"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill -9 -- -"$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$W"; }
trap cleanup EXIT
port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
infohash() { python3 -c 'import sys,hashlib;d=open(sys.argv[1],"rb").read();i=d.index(b"4:info")+6;print(hashlib.sha1(d[i:-1]).hexdigest())' "$1"; }
# Announces until the tracker lists the seeder's port for the hash, then leaves the swarm again.
wait_seeded() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, time, urllib.request, urllib.parse
url, h, seed = sys.argv[1], bytes.fromhex(sys.argv[2]), int(sys.argv[3])
def announce(event=None):
    a = {"info_hash": h, "peer_id": b"-XX0000-waitingpeer0", "port": 1, "uploaded": 0, "downloaded": 0, "left": 1, "compact": 1}
    if event:
        a["event"] = event
    return urllib.request.urlopen(url + "?" + urllib.parse.urlencode(a), timeout=3).read()
end = time.time() + 300
while time.time() < end:
    try:
        body = announce()
        i = body.find(b"5:peers")
        if i >= 0:
            n = body.index(b":", i + 7)
            peers = body[n + 1:n + 1 + int(body[i + 7:n])]
            if any(peers[k + 4] * 256 + peers[k + 5] == seed for k in range(0, len(peers) - 5, 6)):
                announce("stopped")
                sys.exit(0)
    except Exception:
        pass
    time.sleep(0.5)
sys.exit(1)
PY
}

mkdir -p "$W/seed" "$W/tracker" "$W/conf/watch"
chmod 755 "$W/tracker"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$W/seed/big.bin"
head -c $((64 * 1048576)) /dev/urandom > "$W/seed/limited.bin"
TP=$(port)
ANNOUNCE="http://127.0.0.1:$TP/announce"
mktorrent -l 20 -a "$ANNOUNCE" -o "$W/big.torrent" "$W/seed/big.bin" >/dev/null
mktorrent -l 18 -a "$ANNOUNCE" -o "$W/limited.torrent" "$W/seed/limited.bin" >/dev/null
{ infohash "$W/big.torrent"; infohash "$W/limited.torrent"; } > "$W/tracker/whitelist"
setsid opentracker -i 127.0.0.1 -p "$TP" -P "$TP" -d "$W/tracker" -w /whitelist > "$W/opentracker.log" 2>&1 &
PIDS+=($!)
cp "$W/big.torrent" "$W/limited.torrent" "$W/conf/watch/"
RPC=$(port)
PEER=$(port)
setsid taskset -c "$SEED_CORE" transmission-daemon -f -g "$W/conf" -w "$W/seed" -c "$W/conf/watch" -p "$RPC" -r 127.0.0.1 -P "$PEER" \
  -O -Y -M --no-utp -et -T > "$W/transmission.log" 2>&1 &
PIDS+=($!)
# Both torrents verified and seeding, and the tracker lists the seeder for each.
for i in $(seq 1 600); do
  [ "$(transmission-remote "127.0.0.1:$RPC" -l 2>/dev/null | grep -c ' 100% .*Seeding\| 100% .*Idle')" = 2 ] && break
  sleep 0.5
done
wait_seeded "$ANNOUNCE" "$(infohash "$W/big.torrent")" "$PEER" || { echo "the seeder never announced"; exit 1; }
wait_seeded "$ANNOUNCE" "$(infohash "$W/limited.torrent")" "$PEER" || { echo "the seeder never announced"; exit 1; }

BYTES=$((SIZE_MIB * 1048576))
ours_log=$(taskset -c "$CORE" "$BIN/korvo_torrent_runner" "$W/ours.json" "$W/big.torrent" "$(mkdir -p "$W/ours" && echo "$W/ours")" "$W/data" 2>&1)
ours=$(echo "$ours_log" | grep '^completed') || { echo "ours failed:"; echo "$ours_log" | grep -v '^\[torrent\] .*KB'; exit 1; }
ours_s=$(echo "$ours" | awk '{print $(NF-1)}')
cmp -s "$W/seed/big.bin" "$W/ours/big.bin" && same=identical || same=DIFFERENT
echo "ours:  $BYTES bytes in $ours_s s = $(python3 -c "print(round($BYTES/$ours_s/1048576,1))") MiB/s ($same)"
rm -rf "$W/ours"

start=$(date +%s.%N)
taskset -c "$CORE" aria2c --seed-time=0 --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
  --bt-require-crypto=false --listen-port="$(port)" --dir="$W/aria2" --quiet=true --no-conf=true --file-allocation=none "$W/big.torrent"
aria_s=$(python3 -c "print(round($(date +%s.%N) - $start, 2))")
cmp -s "$W/seed/big.bin" "$W/aria2/big.bin" && same=identical || same=DIFFERENT
echo "aria2: $BYTES bytes in $aria_s s = $(python3 -c "print(round($BYTES/$aria_s/1048576,1))") MiB/s ($same)"
echo "ours / aria2: $(python3 -c "print(round($aria_s/$ours_s, 2))")"
rm -rf "$W/aria2"

lim_log=$(taskset -c "$CORE" "$BIN/korvo_torrent_runner" "$W/limited.json" "$W/limited.torrent" "$(mkdir -p "$W/lim" && echo "$W/lim")" "$W/data" "$LIMIT" 2>&1)
limited=$(echo "$lim_log" | grep '^completed') || { echo "limited run failed:"; echo "$lim_log"; exit 1; }
lim_s=$(echo "$limited" | awk '{print $(NF-1)}')
cmp -s "$W/seed/limited.bin" "$W/lim/limited.bin" && same=identical || same=DIFFERENT
echo "limit $LIMIT B/s: 67108864 bytes in $lim_s s = $(python3 -c "print(int(67108864/$lim_s))") B/s; limit + one 262144-byte piece per second = $((LIMIT + 262144)) B/s ($same)"
