#!/usr/bin/env python3
"""Our download engine beside aria2c, fresh and resumed, from the same transmission-daemon seeder.

    KorvoPlayer/Bench/torrent_vs_aria2.py [--size-mib 96] [--rounds 5] [--client-core 1] [--seeder-core 2]

One random file, 256 KiB pieces, an opentracker on loopback that lists the seeder. Each round
runs both clients in turn (the order alternates) against a transmission-daemon started for that
client's turn, so neither inherits the other's peer state:
- fresh: the whole download, start to complete;
- resumed: a new download stopped once half of it is on disk (ours killed with SIGKILL, as a crash
  or a kill -9 would; aria2c with SIGINT, which writes its control file), then started again on
  the same folder: the time from that start to complete.
Every finished file is compared with the seeder's. Prints each run, then min/median/max per client
and kind and the ratio ours / aria2c of the medians (below 1 is faster than aria2c). Needs
mktorrent, opentracker, transmission-daemon and aria2c (the Debian packages); installs them when
missing if run as root. Leaves nothing running and removes its folder.
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "build", "bin", "korvo_torrent_runner")
PACKAGES = {"mktorrent": "mktorrent", "opentracker": "opentracker", "transmission-daemon": "transmission-daemon",
            "transmission-remote": "transmission-cli", "aria2c": "aria2"}
GROUPS = []


def ensure_packages():
    missing = sorted({pkg for prog, pkg in PACKAGES.items() if shutil.which(prog) is None})
    if missing:
        if os.geteuid() != 0:
            sys.exit("missing programs; install: apt-get install " + " ".join(missing))
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_group(args, log, core=None):
    cmd = (["taskset", "-c", str(core)] if core is not None else []) + args
    p = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    GROUPS.append(p)
    return p


def end_group(p, sig=signal.SIGKILL):
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass
    p.wait()


def info_hash(torrent):
    data = open(torrent, "rb").read()
    i = data.index(b"4:info") + 6
    return hashlib.sha1(data[i:-1]).digest()


def wait_listed(announce, ih, port, deadline=300):
    """Announces as a bystander until the tracker lists the seeder's port, then leaves again."""
    end = time.time() + deadline
    while time.time() < end:
        q = {"info_hash": ih, "peer_id": b"-XX0000-waitingpeer0", "port": 1, "uploaded": 0, "downloaded": 0,
             "left": 1, "compact": 1}
        try:
            body = urllib.request.urlopen(announce + "?" + urllib.parse.urlencode(q), timeout=3).read()
            i = body.find(b"5:peers")
            if i >= 0:
                n = body.index(b":", i + 7)
                peers = body[n + 1:n + 1 + int(body[i + 7:n])]
                if any(peers[k + 4] * 256 + peers[k + 5] == port for k in range(0, len(peers) - 5, 6)):
                    q["event"] = "stopped"
                    urllib.request.urlopen(announce + "?" + urllib.parse.urlencode(q), timeout=3).read()
                    return
        except OSError:
            pass
        time.sleep(0.3)
    sys.exit("the seeder never reached the tracker")


class Seeder:
    def __init__(self, work, torrent, seed_dir, announce, core):
        self.conf = tempfile.mkdtemp(dir=work, prefix="seeder-")
        os.makedirs(os.path.join(self.conf, "watch"))
        shutil.copy(torrent, os.path.join(self.conf, "watch"))
        self.rpc, self.port = free_port(), free_port()
        self.log = open(os.path.join(self.conf, "log"), "w")
        self.proc = start_group(["transmission-daemon", "-f", "-g", self.conf, "-w", seed_dir, "-c",
                                 os.path.join(self.conf, "watch"), "-p", str(self.rpc), "-r", "127.0.0.1", "-P",
                                 str(self.port), "-O", "-Y", "-M", "--no-utp", "-et", "-T"], self.log, core)
        end = time.time() + 300
        while time.time() < end:
            out = subprocess.run(["transmission-remote", "127.0.0.1:%d" % self.rpc, "-l"], capture_output=True,
                                 text=True).stdout
            if any(" 100% " in line and ("Seeding" in line or "Idle" in line) for line in out.splitlines()):
                break
            time.sleep(0.3)
        else:
            sys.exit("the seeder never finished verifying")
        wait_listed(announce, info_hash(torrent), self.port)

    def stop(self):
        end_group(self.proc, signal.SIGTERM)
        self.log.close()


def ours(work, torrent, folder, stop_at_half, core):
    """Seconds from start to complete; with stop_at_half, kills the runner once half is on disk."""
    resume = os.path.join(work, "ours-resume.json")
    data = os.path.join(work, "ours-data")
    log = open(os.path.join(work, "ours.log"), "a")
    started = time.time()
    p = subprocess.Popen(["taskset", "-c", str(core), RUNNER, resume, torrent, folder, data],
                         stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
    GROUPS.append(p)
    for line in p.stdout:
        log.write(line)
        if stop_at_half and line.startswith("progress ") and int(line.split()[1]) >= 50:
            end_group(p)
            return None
        if line.startswith("completed "):
            p.wait()
            return time.time() - started
        if line.startswith("error ") or line.startswith("refused"):
            break
    p.wait()
    sys.exit("ours failed: see " + log.name)


def aria2(work, torrent, folder, stop_at_half, core, total):
    rpc = free_port()
    log = open(os.path.join(work, "aria2.log"), "a")
    started = time.time()
    p = start_group(["aria2c", "--seed-time=0", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                     "--enable-peer-exchange=false", "--bt-require-crypto=false", "--listen-port=%d" % free_port(),
                     "--dir=" + folder, "--no-conf=true", "--file-allocation=none", "--summary-interval=0",
                     "--enable-rpc=true", "--rpc-listen-port=%d" % rpc, "--console-log-level=warn", torrent], log, core)
    def call(method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        req = urllib.request.Request("http://127.0.0.1:%d/jsonrpc" % rpc, data=body)
        return json.loads(urllib.request.urlopen(req, timeout=2).read())["result"]
    # With its RPC on, aria2c stays up after the download: the end is asked for, then it is shut down.
    while p.poll() is None:
        try:
            active = call("aria2.tellActive", [["completedLength"]])
            if active and stop_at_half and int(active[0]["completedLength"]) * 2 >= total:
                os.kill(p.pid, signal.SIGINT)  # writes the control file it resumes from
                p.wait()
                return None
            if not active and any(d["status"] == "complete" for d in call("aria2.tellStopped", [0, 10, ["status"]])):
                seconds = time.time() - started
                call("aria2.shutdown", [])
                p.wait()
                return seconds
            if not active and any(d["status"] == "error" for d in call("aria2.tellStopped", [0, 10, ["status"]])):
                break
        except OSError:
            pass
        time.sleep(0.1)
    end_group(p)
    sys.exit("aria2c failed: see " + log.name)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size-mib", type=int, default=96)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--client-core", type=int, default=1)
    ap.add_argument("--seeder-core", type=int, default=2)
    a = ap.parse_args()
    ensure_packages()
    if not os.access(RUNNER, os.X_OK):
        sys.exit("build korvo_torrent_runner first (ninja -C build korvo_torrent_runner)")
    work = tempfile.mkdtemp(prefix="torrent-vs-aria2.")
    os.chmod(work, 0o755)
    try:
        seed_dir = os.path.join(work, "seed")
        os.makedirs(seed_dir)
        source = os.path.join(seed_dir, "big.bin")
        total = a.size_mib * 1048576
        with open(source, "wb") as f:
            f.write(os.urandom(total))
        tracker_dir = os.path.join(work, "tracker")
        os.makedirs(tracker_dir)
        os.chmod(tracker_dir, 0o755)
        tp = free_port()
        announce = "http://127.0.0.1:%d/announce" % tp
        torrent = os.path.join(work, "big.torrent")
        subprocess.run(["mktorrent", "-l", "18", "-a", announce, "-o", torrent, source], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(tracker_dir, "whitelist"), "w") as f:
            f.write(info_hash(torrent).hex() + "\n")
        start_group(["opentracker", "-i", "127.0.0.1", "-p", str(tp), "-P", str(tp), "-d", tracker_dir, "-w",
                     "/whitelist"], open(os.path.join(work, "opentracker.log"), "w"))
        digest = hashlib.sha256(open(source, "rb").read()).hexdigest()
        results = {(c, k): [] for c in ("ours", "aria2c") for k in ("fresh", "resumed")}
        clients = {"ours": lambda folder, half: ours(work, torrent, folder, half, a.client_core),
                   "aria2c": lambda folder, half: aria2(work, torrent, folder, half, a.client_core, total)}
        for r in range(a.rounds):
            for name in (("ours", "aria2c") if r % 2 == 0 else ("aria2c", "ours")):
                for kind in ("fresh", "resumed"):
                    folder = tempfile.mkdtemp(dir=work, prefix=name + "-")
                    if os.path.exists(os.path.join(work, "ours-resume.json")):
                        os.remove(os.path.join(work, "ours-resume.json"))
                    seeder = Seeder(work, torrent, seed_dir, announce, a.seeder_core)
                    try:
                        if kind == "resumed":
                            clients[name](folder, True)
                        seconds = clients[name](folder, False)
                    finally:
                        seeder.stop()
                    got = hashlib.sha256(open(os.path.join(folder, "big.bin"), "rb").read()).hexdigest()
                    if got != digest:
                        sys.exit("%s %s: the file differs from the seeder's" % (name, kind))
                    shutil.rmtree(folder)
                    results[(name, kind)].append(seconds)
                    print("round %d  %-6s %-7s %6.2f s  %5.1f MiB/s%s" % (
                        r + 1, name, kind, seconds, a.size_mib / seconds * (0.5 if kind == "resumed" else 1),
                        "  (second half)" if kind == "resumed" else ""), flush=True)
        print("\n%d MiB, 256 KiB pieces, %d rounds; seconds min / median / max" % (a.size_mib, a.rounds))
        for kind in ("fresh", "resumed"):
            o, x = results[("ours", kind)], results[("aria2c", kind)]
            print("%-8s ours %5.2f / %5.2f / %5.2f   aria2c %5.2f / %5.2f / %5.2f   ours / aria2c %.2f" % (
                kind, min(o), statistics.median(o), max(o), min(x), statistics.median(x), max(x),
                statistics.median(o) / statistics.median(x)))
    finally:
        for p in GROUPS:
            if p.poll() is None:
                end_group(p)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
