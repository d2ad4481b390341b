#!/usr/bin/env python3
"""Library scan side by side with mpd on the same generated library.

    KorvoPlayer/Bench/scan_vs_mpd.py [--files 20000] [--dir /tmp/korvo-scan-vs-mpd] [--build build]
                                     [--runs 5] [--cpus 0,1] [--covers-compare]

Generates (or reuses) a library of tagged FLAC, MP3, Ogg Vorbis, M4A, WAV and Opus files of 1-2 s
with a manifest of their tags, then runs mpd (private config, null output) and our scan
(build/bin/korvo_scan_tool) alternately five times each, both pinned to the same cores (--cpus,
"" for none): a full scan into an empty database and an update/rescan of the unchanged tree.
Prints every run's wall and CPU seconds (user + system of the scanning process), then per
figure min/median/max for each program and the ratio ours / mpd of the medians.
A run of ours whose rows differ from the manifest fails the whole command. --covers-compare
leaves mpd out and runs our scan with the per-file cover lookup and without it (--no-covers).

mpd reads the tree on a thread of the idle scheduling class, which other work on a busy machine
starves; --idle runs our scan in the same class, for a like-for-like comparison there. The load
average is printed before and after.

Needs ffmpeg, sox, flac, lame, oggenc, opusenc, and Debian's mpd (installed here when missing;
it is not part of the test setup).
"""

import argparse
import concurrent.futures
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

KINDS = [("flac", ["-c:a", "flac"]), ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
         ("ogg", ["-c:a", "libvorbis", "-q:a", "3"]), ("m4a", ["-c:a", "aac", "-b:a", "96k"]),
         ("wav", ["-c:a", "pcm_s16le"]), ("opus", ["-c:a", "libopus", "-b:a", "64k"])]
GENRES = ["Rock", "Jazz", "Pop", "Folk", "Soul", "Blues"]


def tags_for(i):
    ext = KINDS[i % len(KINDS)][0]
    artist = "Artist %d" % (i % 97)
    album = "Album %d" % ((i // 97) % 13)
    title = "Song %d %s" % (i, "Caf\u00e9" if i % 3 == 0 else "Night")
    genre = GENRES[i % len(GENRES)]
    track = str(1 + (i // len(KINDS)) % 40)
    rel = "%s/%s/f%05d.%s" % (artist, album, i, ext)
    return rel, title, artist, album, genre, track


def generate(base, count):
    root = os.path.join(base, "Music")
    manifest = os.path.join(base, "manifest-%d.tsv" % count)
    if os.path.exists(manifest):
        return root, manifest

    shutil.rmtree(root, ignore_errors=True)
    src = os.path.join(base, "src")
    os.makedirs(src, exist_ok=True)
    bases = {}
    for seconds in (1, 2):
        wav = os.path.join(src, "sine%d.wav" % seconds)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds),
                        "sine", "440", "vol", "0.5"], check=True)
        for ext, codec in KINDS:
            out = os.path.join(src, "tone%d.%s" % (seconds, ext))
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav] + codec + [out], check=True)
            bases[(seconds, ext)] = out

    # One ffmpeg per group of files from the same source: each output has its own tags, and
    # starting ffmpeg costs far more than copying a 1-2 s stream.
    groups = {}
    for i in range(count):
        groups.setdefault((1 + i % 2, KINDS[i % len(KINDS)][0]), []).append(i)
    batches = [(key, ids[k:k + 200]) for key, ids in groups.items() for k in range(0, len(ids), 200)]

    def make(batch):
        key, ids = batch
        command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", bases[key]]
        for i in ids:
            rel, title, artist, album, genre, track = tags_for(i)
            out = os.path.join(root, rel)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            command += ["-map_metadata", "-1", "-c", "copy", "-metadata", "title=" + title, "-metadata", "artist=" + artist,
                        "-metadata", "album=" + album, "-metadata", "genre=" + genre, "-metadata", "track=" + track, out]
        subprocess.run(command, check=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        list(pool.map(make, batches))

    with open(manifest + ".tmp", "w", encoding="utf-8") as f:
        for i in range(count):
            rel, title, artist, album, genre, track = tags_for(i)
            # RIFF INFO as ffmpeg writes it carries no track number our WAV reader takes.
            if rel.endswith(".wav"):
                track = ""
            f.write("\t".join([rel, title, artist, album, genre, track]) + "\n")
    os.rename(manifest + ".tmp", manifest)
    return root, manifest


def pin_prefix(cpus):
    return ["taskset", "-c", cpus] if cpus else []


def process_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Mpd:
    def __init__(self, base, root, pin=()):
        self.pin = list(pin)
        self.last_cpu = (0.0, 0.0)
        self.dir = os.path.join(base, "mpd")
        os.makedirs(self.dir, exist_ok=True)
        self.db = os.path.join(self.dir, "database")
        self.sock = os.path.join(self.dir, "socket")
        self.conf = os.path.join(self.dir, "mpd.conf")
        with open(self.conf, "w") as f:
            f.write('music_directory "%s"\ndb_file "%s"\nlog_file "%s"\nbind_to_address "%s"\n'
                    'auto_update "no"\nzeroconf_enabled "no"\naudio_output {\n type "null"\n name "null"\n}\n'
                    % (root, self.db, os.path.join(self.dir, "log"), self.sock))
        self.proc = None
        self.conn = None

    def command(self, text):
        self.conn.sendall((text + "\n").encode())
        data = b""
        while not (data.endswith(b"OK\n") or b"ACK " in data):
            chunk = self.conn.recv(65536)
            if not chunk:
                raise RuntimeError("mpd closed the connection")
            data += chunk
        return dict(line.split(": ", 1) for line in data.decode("utf-8", "replace").splitlines() if ": " in line)

    def start(self):
        if os.path.exists(self.sock):
            os.remove(self.sock)
        # Its own config, a socket in its folder and, where allowed, no network at all.
        confine = ["unshare", "-n"] if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0 else []
        self.proc = subprocess.Popen(self.pin + confine + ["mpd", "--no-daemon", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while True:
            try:
                self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.conn.connect(self.sock)
                self.conn.recv(1024)  # greeting
                return
            except OSError:
                self.conn.close()
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("mpd did not start; see " + self.dir)
                time.sleep(0.002)

    def wait_updated(self, songs):
        while True:
            if "updating_db" not in self.command("status") and int(self.command("stats").get("songs", "0")) == songs:
                return
            time.sleep(0.001)

    def stop(self):
        if self.conn:
            self.conn.close()
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
        self.proc = self.conn = None

    def run(self, count):
        if os.path.exists(self.db):
            os.remove(self.db)
        start = time.perf_counter()
        self.start()  # no database: mpd reads the whole tree at start
        self.wait_updated(count)
        full = time.perf_counter() - start
        full_cpu = process_cpu_seconds(self.proc.pid)

        start = time.perf_counter()
        self.command("update")
        self.wait_updated(count)
        unchanged = time.perf_counter() - start
        self.last_cpu = (full_cpu, process_cpu_seconds(self.proc.pid) - full_cpu)
        self.stop()
        return full, unchanged


def run_ours(tool, base, root, manifest, idle, covers=True, pin=(), with_cpu=False):
    db = os.path.join(base, "korvo", "library.db")
    shutil.rmtree(os.path.dirname(db), ignore_errors=True)
    os.makedirs(os.path.dirname(db))
    command = list(pin) + (["chrt", "--idle", "0"] if idle else []) + [tool] + ([] if covers else ["--no-covers"]) + [root, db, manifest]
    result = subprocess.run(command, capture_output=True, text=True,
                            env=dict(os.environ, HOME=os.path.join(base, "korvo")))
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit("our scan stored rows that differ from the generated files (see above)")
    times = dict(line.split() for line in result.stdout.splitlines() if len(line.split()) == 2)
    if with_cpu:
        return tuple(float(times[k]) for k in ("full", "unchanged", "full_cpu", "unchanged_cpu"))
    return float(times["full"]), float(times["unchanged"])


def compare_covers(tool, args, root, manifest):
    rows = []
    for run in range(args.runs):
        w = run_ours(tool, args.dir, root, manifest, args.idle, covers=True)
        n = run_ours(tool, args.dir, root, manifest, args.idle, covers=False)
        rows.append((w, n))
        print("run %d: with covers full %.3f s, unchanged %.3f s | without full %.3f s, unchanged %.3f s"
              % (run + 1, w[0], w[1], n[0], n[1]))
    wf, wu, nf, nu = (statistics.median(r[a][b] for r in rows) for a, b in ((0, 0), (0, 1), (1, 0), (1, 1)))
    print("median: with covers full %.3f s, unchanged %.3f s | without full %.3f s, unchanged %.3f s" % (wf, wu, nf, nu))
    print("ratio with/without: full %.2f, unchanged %.2f" % (wf / nf, wu / nu))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--dir", default="/tmp/korvo-scan-vs-mpd")
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", default="0,1", help="cores both programs are pinned to (taskset list; empty: none)")
    parser.add_argument("--idle", action="store_true", help="run our scan in the idle scheduling class, as mpd's update thread")
    parser.add_argument("--covers-compare", action="store_true",
                        help="no mpd: our scan with the per-file cover lookup against without it")
    args = parser.parse_args()

    if shutil.which("mpd") is None and not args.covers_compare:
        subprocess.run(["apt-get", "install", "-y", "mpd"], check=True)
    tool = os.path.join(args.build, "bin", "korvo_scan_tool")
    if not os.path.exists(tool):
        raise SystemExit("build korvo_scan_tool first: ninja -C build korvo_scan_tool")

    os.makedirs(args.dir, exist_ok=True)
    t = time.perf_counter()
    root, manifest = generate(args.dir, args.files)
    print("library: %d files in %s (ready in %.1f s)" % (args.files, root, time.perf_counter() - t))
    subprocess.run("find '%s' -type f -exec cat {} + > /dev/null" % root, shell=True)  # warm cache for both

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    if args.covers_compare:
        compare_covers(tool, args, root, manifest)
        return
    pin = pin_prefix(args.cpus)
    print("pinned to cores: %s" % (args.cpus or "none"))
    mpd = Mpd(args.dir, root, pin)
    rows = []
    for run in range(args.runs):
        m = mpd.run(args.files) + mpd.last_cpu
        o = run_ours(tool, args.dir, root, manifest, args.idle, pin=pin, with_cpu=True)
        rows.append((m, o))
        print("run %d: mpd full %.3f s (cpu %.3f), unchanged %.3f s (cpu %.3f) | ours full %.3f s (cpu %.3f), "
              "unchanged %.3f s (cpu %.3f)" % (run + 1, m[0], m[2], m[1], m[3], o[0], o[2], o[1], o[3]))

    names = ("first scan wall", "unchanged restart wall", "first scan cpu", "unchanged restart cpu")
    for k, name in enumerate(names):
        m = [r[0][k] for r in rows]
        o = [r[1][k] for r in rows]
        print("%-23s mpd %.3f/%.3f/%.3f s | ours %.3f/%.3f/%.3f s (min/median/max) | ours/mpd %.2f"
              % (name, min(m), statistics.median(m), max(m), min(o), statistics.median(o), max(o),
                 statistics.median(o) / statistics.median(m)))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
