#!/usr/bin/env python3
"""Library sync between two real players, each in a network namespace of its own.

    KorvoPlayer/Bench/lan_sync.py [--dir /tmp/korvo-lan-sync] [--player build/bin/KorvoPlayer] [--bulk-mib 512]

Needs root (ip netns). Makes two namespaces joined by a veth pair (A = 10.77.0.1/24, B =
10.77.0.2/24); in each an Xvfb, a dummy JACK server, a session bus and the player, with a private
home and a generated library. B serves the LAN with a known token. In A, with synthetic input
(xdotool) as a user would: the title bar's Tools button, Library Sync, Scan, the peer chosen in
the device list, its token typed into the prompt; Push of "Push Set" (nested folders, spaces and
non-ASCII names, an empty and a 10 MiB file, one name already on B) into B's "Inbox", keeping both
copies of the conflict; Push of "Bulk Out" (one large file) and Pull of B's "Bulk In" (one large
file and a folder of B's tracks) for the throughput each way, with A's progress timer traced
(KORVO_SYNC_TIMER_TRACE) meanwhile.

Checks SHA-256 and modification times (whole seconds, ext4 keeps the milliseconds the peer sent)
of every copied file against its source, the kept-both copy, no ".korvosync-part" left, and B's
received-files notice in its run log. Prints throughput each way and the p50/p99/max lateness of
A's 50 ms timer during each transfer. Screenshots in --dir: connected.png, analysed.png,
syncing.png, syncing-pull.png, b-notice.png (and one per step, step-NN-*.png); --no-transfer-shots
leaves out the two taken while the large files move, for the timer figures.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_vs_mpd import generate  # noqa: E402
from startup_bench import Home, end_groups, start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
TOKEN = "0123456789abcdef0123456789abcdef"
PORT = 18080
ADDR = {"A": "10.77.0.1", "B": "10.77.0.2"}
LOADED = "[Startup] onLibraryLoaded callback entered"
SUFFIX = ".korvosync-part"

# The sync window's body (980 x 720, the native title bar outside it), as its layout places it.
SCAN = (668, 21)
PUSH, PULL = (149, 77), (271, 77)
DEST_BUTTON = (912, 617)
ANALYZE, START = (681, 647), (854, 647)
FOLDER_ROW0 = (200, 136)
ROW = 28
KEEP_BOTH = (439, 412)
PICK_ROW0, PICK_USE = (51, 91), (534, 443)
TOKEN_FIELD, TOKEN_CONNECT = (490, 367), (441, 434)
# The main window's Tools button and the tools popup's Library sync entry, from its top right.
TOOLS, SYNC_ENTRY = (340, 24), (454, 255)


def sh(*command, check=True):
    return subprocess.run(list(command), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout


class Side:
    """One namespace with its display, JACK server, session bus and player."""

    def __init__(self, name, base, args):
        self.name, self.ns, self.args = name, "korvosync%s%d" % (name, os.getpid()), args
        self.base = os.path.join(base, name)
        self.procs = []
        self.player = None

    def netns(self, command):
        return ["ip", "netns", "exec", self.ns] + command

    def spawn(self, command, env=None, **kw):
        p = subprocess.Popen(self.netns(command), env=env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start_display(self):
        _, self.display = start_xvfb(self.spawn, "1600x1000x24")
        self.jack = "korvosync%s%d" % (self.name, os.getpid())
        self.spawn(["jackd", "-n", self.jack, "-d", "dummy", "-r", "48000", "-p", "512"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
        self.bus = bus.stdout.readline().decode().strip()
        deadline = time.time() + 20
        env = dict(os.environ, JACK_DEFAULT_SERVER=self.jack, JACK_NO_START_SERVER="1")
        while subprocess.run(self.netns(["jack_lsp"]), env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.time() > deadline:
                raise RuntimeError("jackd did not start")
            time.sleep(0.05)

    def start_player(self, settings, extra_env=None):
        h = self.home
        h.clear_logs()
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=h.path, XDG_RUNTIME_DIR=os.path.join(h.path, "run"), XDG_CONFIG_HOME=os.path.join(h.path, ".config"),
                   XDG_DATA_HOME=os.path.join(h.path, ".local/share"), DISPLAY=self.display, JACK_DEFAULT_SERVER=self.jack,
                   JACK_NO_START_SERVER="1", DBUS_SESSION_BUS_ADDRESS=self.bus, KORVO_ITUNES_BASE_URL="",
                   ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:" + h.alsa)
        env.update(extra_env or {})
        h.write_settings(settings)
        self.log = open(os.path.join(h.path, "stdout.txt"), "ab")
        self.player = self.spawn([self.args.player], env=env, stdout=self.log, stderr=subprocess.STDOUT, cwd=REPO)

    def run_log(self):
        path = self.home.log_path()
        if not path:
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_log(self, needle, timeout=120, after=0):
        deadline = time.time() + timeout
        while True:
            text = self.run_log()
            if needle in text[after:]:
                return text
            if self.player.poll() is not None:
                raise RuntimeError("%s: the player ended (%s) before %r" % (self.name, self.player.returncode, needle))
            if time.time() > deadline:
                raise RuntimeError("%s: no %r within %d s" % (self.name, needle, timeout))
            time.sleep(0.1)

    def x(self, *arguments, check=True):
        r = subprocess.run(self.netns(["xdotool"] + list(arguments)), env=dict(os.environ, DISPLAY=self.display),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (arguments, r.stderr))
        return r.stdout.split()

    def shot(self, path):
        subprocess.run(self.netns(["import", "-window", "root", path]), env=dict(os.environ, DISPLAY=self.display), check=True)

    def windows(self, name):
        found = []
        for w in self.x("search", "--onlyvisible", "--name", name, check=False):
            g = dict(v.split("=") for v in self.x("getwindowgeometry", "--shell", w) if "=" in v)
            found.append((int(w), int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])))
        return found

    def close(self):
        end_groups(self.procs, 30)
        subprocess.run(["ip", "netns", "del", self.ns], stderr=subprocess.DEVNULL)


def make_network(a, b):
    sh("ip", "netns", "add", a.ns)
    sh("ip", "netns", "add", b.ns)
    va, vb = "ksa%d" % (os.getpid() % 100000), "ksb%d" % (os.getpid() % 100000)
    sh("ip", "link", "add", va, "netns", a.ns, "type", "veth", "peer", "name", vb, "netns", b.ns)
    for side, dev in ((a, va), (b, vb)):
        sh(*side.netns(["ip", "addr", "add", ADDR[side.name] + "/24", "brd", "+", "dev", dev]))
        sh(*side.netns(["ip", "link", "set", dev, "up"]))
        sh(*side.netns(["ip", "link", "set", "lo", "up"]))


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def big_file(path, mib):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(mib):
            f.write(block[i % 251:] + block[:i % 251])


PUSH_SET = {
    "top level.txt": b"top level\n",
    "empty file.txt": b"",
    "conflict.txt": b"A's version of the conflict\n",
    "\u00dcn\u00efc\u00f8d\u00e9 \u76ee\u5f55/na\u00efve caf\u00e9.txt": "caf\u00e9 \u2615\n".encode(),
    "\u00dcn\u00efc\u00f8d\u00e9 \u76ee\u5f55/deeper level/deepest one/leaf file.txt": b"leaf\n",
    "\u00dcn\u00efc\u00f8d\u00e9 \u76ee\u5f55/deeper level/\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440.txt": "\u043f\u0440\u0438\u0432\u0435\u0442\n".encode(),
}


def natural(n):
    return [int(t) if t.isdigit() else t.lower() for t in re.split(r"(\d+)", n)]


def tree(root):
    out = {}
    for d, _, files in os.walk(root):
        for n in files:
            p = os.path.join(d, n)
            out[os.path.relpath(p, root)] = p
    return out


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def compare(source_root, dest_root, rels, rename=None):
    rows = []
    for rel in rels:
        s = os.path.join(source_root, rel)
        d = os.path.join(dest_root, (rename or {}).get(rel, rel))
        ok = os.path.isfile(d) and digest(s) == digest(d) and os.stat(s).st_mtime_ns // 10**6 == os.stat(d).st_mtime_ns // 10**6
        rows.append((rel, os.path.getsize(s), ok))
    return rows


class Window:
    """The sync window in A: clicks at body coordinates."""

    def __init__(self, side, out):
        self.side, self.out, self.n = side, out, 0
        found = [w for w in side.windows("Library sync") if w[3] >= 900]
        if not found:
            raise RuntimeError("no sync window")
        self.id, self.x, self.y, self.w, self.h = found[0]

    def click(self, point, double=False):
        self.side.x("mousemove", str(self.x + point[0]), str(self.y + point[1]))
        time.sleep(0.15)
        self.side.x("click", "--repeat", "2" if double else "1", "--delay", "80", "1")

    def key(self, *keys):
        self.side.x("key", *keys)

    def type(self, text):
        # Without a window manager a closed dialog can leave the keyboard focus nowhere.
        self.side.x("windowfocus", str(self.id))
        self.side.x("type", "--delay", "20", text)

    def snap(self, label):
        self.n += 1
        path = os.path.join(self.out, "step-%02d-%s.png" % (self.n, label))
        self.side.shot(path)
        return path


def wait_for(what, predicate, timeout=60):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.1)


class Watch:
    """The monotonic time at which a condition first held, polled every 5 ms on a thread."""

    def __init__(self, predicate):
        self.at = None
        self.thread = threading.Thread(target=self.run, args=(predicate,), daemon=True)
        self.thread.start()

    def run(self, predicate):
        deadline = time.time() + 900
        while not predicate() and time.time() < deadline:
            time.sleep(0.005)
        self.at = time.clock_gettime(time.CLOCK_MONOTONIC)

    def wait(self, timeout):
        self.thread.join(timeout)
        if self.at is None:
            raise RuntimeError("timed out")
        return self.at


def ticks(trace, start, end):
    lates, lates_at = [], []
    with open(trace) as f:
        lines = f.readlines()[1:]  # the first tick follows the window's opening
    for line in lines:
        t, late = (float(v) for v in line.split())
        if start <= t <= end:
            lates.append(late)
            lates_at.append((t, late))
    slow = ["%.0f ms at +%.2f s" % (late, (t - start) / 1000) for t, late in lates_at if late > 20]
    lates.sort()
    if not lates:
        return "no ticks"
    p = lambda q: lates[min(len(lates) - 1, int(q * len(lates)))]
    return "%d ticks, lateness p50 %.1f ms, p99 %.1f ms, max %.1f ms%s" % (
        len(lates), p(0.5), p(0.99), lates[-1], "; over 20 ms: " + ", ".join(slow) if slow else "")


def curl_list(side, path):
    url = "http://%s:%d/api/v1/sync/list?path=%s" % (ADDR["B"], PORT, urllib.parse.quote(path, safe=""))
    import json
    body = sh(*side.netns(["curl", "-s", "-H", "Authorization: Bearer " + TOKEN, url]))
    return [e["name"] for e in json.loads(body)["data"] if e["dir"]]


def monotonic_ms(side):
    # The trace's clock is the millisecond counter (time since boot), as CLOCK_MONOTONIC.
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


def open_window(a, base):
    """The title bar's Tools button, then the tools popup's Library sync entry."""
    wid, mx, my, mw, mh = max(a.windows("KorvoPlayer"), key=lambda w: w[3] * w[4])
    a.shot(os.path.join(base, "a-main.png"))
    a.x("mousemove", str(mx + mw - TOOLS[0]), str(my + TOOLS[1]))
    a.x("click", "1")
    time.sleep(1.0)
    a.shot(os.path.join(base, "a-tools.png"))
    a.x("mousemove", str(mx + mw - SYNC_ENTRY[0]), str(my + SYNC_ENTRY[1]))
    a.x("click", "1")
    wait_for("the sync window", lambda: any(w[3] >= 900 for w in a.windows("Library sync")), 20)
    time.sleep(1.0)
    return Window(a, base)


def two_sides(default_dir, extra_arguments=None):
    """Parses the common arguments, empties the run folder and makes the two sides."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=default_dir)
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    if extra_arguments:
        extra_arguments(ap)
    args = ap.parse_args()
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    return args, args.dir, Side("A", args.dir, args), Side("B", args.dir, args)


def finish(report, sides):
    """Prints the run's report and ends both sides, whatever happened."""
    for line in report:
        print(line)
    for side in sides:
        side.close()


def main():
    def more(ap):
        ap.add_argument("--bulk-mib", type=int, default=512)
        ap.add_argument("--no-transfer-shots", action="store_true",
                        help="no screenshots while the large files move (a screenshot holds the X server)")
    args, base, a, b = two_sides("/tmp/korvo-lan-sync", more)
    report = []
    try:
        make_network(a, b)
        for side in (a, b):
            lib = os.path.join(side.base, "lib")
            music, _ = generate(lib, 6)
            side.music = music
            side.home = Home(os.path.join(side.base, "home"), music)
            side.home.fresh_database()
            side.start_display()
        # A's folders to push; B's destination with one of their names already there.
        push_set = os.path.join(a.music, "Push Set")
        for rel, data in PUSH_SET.items():
            write(os.path.join(push_set, rel), data, mtime=1700000000 + len(rel))
        big_file(os.path.join(push_set, "ten mib.bin"), 10)
        big_file(os.path.join(a.music, "Bulk Out", "bulk out.bin"), args.bulk_mib)
        inbox = os.path.join(b.music, "Inbox")
        write(os.path.join(inbox, "conflict.txt"), b"B's own conflict.txt, longer than A's\n", mtime=1600000000)
        big_file(os.path.join(b.music, "Bulk In", "bulk in.bin"), args.bulk_mib)
        shutil.copytree(os.path.join(b.music, "Artist 1"), os.path.join(b.music, "Bulk In", "Artist 1 tracks"))
        before_b = {rel: digest(p) for rel, p in tree(b.music).items()}

        trace = os.path.join(base, "a-timer.txt")
        b.start_player({"httpPort": PORT, "httpLanAccess": 1, "httpLanToken": TOKEN})
        a.start_player({"httpPort": PORT}, {"KORVO_SYNC_TIMER_TRACE": trace})
        for side in (a, b):
            side.wait_log(LOADED)
        time.sleep(2)
        ss_b = sh(*b.netns(["ss", "-uln"]))
        ss_a = sh(*a.netns(["ss", "-uln"]))
        report.append("UDP 41730 bound in B (LAN mode): %s; in A (not LAN): %s" % (":41730" in ss_b, ":41730" in ss_a))

        win = open_window(a, base)
        win.snap("opened")

        # Scan: B once in the device list.
        win.click(SCAN)
        time.sleep(3.5)
        win.snap("scanned")
        win.click((350, 21))
        time.sleep(0.8)
        win.snap("device-list")
        win.key("Down")
        win.key("Return")
        wait_for("the token prompt", lambda: "PeerToken" in a.run_log() or len(a.windows("")) > 0, 5)
        time.sleep(1.5)
        win.snap("token-prompt")
        win.click(TOKEN_FIELD)
        win.type(TOKEN)
        win.click(TOKEN_CONNECT)
        time.sleep(2.0)
        a.shot(os.path.join(base, "connected.png"))
        win.snap("connected")

        # Push: A's root, then "Push Set"; B's "Inbox" as the destination.
        win.click(FOLDER_ROW0)
        time.sleep(1.0)
        names = sorted((n for n in os.listdir(a.music) if os.path.isdir(os.path.join(a.music, n)) and not n.startswith(".")),
                       key=natural)
        row = 1 + names.index("Push Set")
        win.click((FOLDER_ROW0[0], FOLDER_ROW0[1] + ROW * row))
        time.sleep(1.5)
        win.snap("push-source")
        win.click(DEST_BUTTON)
        time.sleep(1.5)
        picker = [w for w in a.windows("") if w[3:] == (620, 470)]
        if len(picker) != 1:
            raise RuntimeError("no destination picker")
        px, py = picker[0][1:3]
        win.snap("picker")
        row = 1 + curl_list(a, b.music).index("Inbox")
        a.x("mousemove", str(px + PICK_ROW0[0]), str(py + PICK_ROW0[1] + ROW * row))
        a.x("click", "1")
        time.sleep(1.5)
        win.snap("picker-inbox")
        a.x("mousemove", str(px + PICK_USE[0]), str(py + PICK_USE[1]))
        a.x("click", "1")
        time.sleep(1.0)
        win.click(ANALYZE)
        time.sleep(2.0)
        a.shot(os.path.join(base, "analysed.png"))
        win.snap("analysed")
        win.click(START)
        time.sleep(1.5)
        win.snap("conflict-prompt")
        win.click(KEEP_BOTH)
        push_rels = sorted(tree(push_set))
        wait_for("the pushed files on B", lambda: all(os.path.isfile(os.path.join(inbox, r)) for r in push_rels)
                 and os.path.isfile(os.path.join(inbox, "conflict (2).txt")), 60)
        win.snap("pushed")
        notice = b.wait_log("[Notification] toast", 30)
        time.sleep(0.5)
        b.shot(os.path.join(base, "b-notice.png"))
        report.append("B's notice: " + [l for l in notice.splitlines() if "toast" in l][-1].strip())
        rows = compare(push_set, inbox, [r for r in push_rels if r != "conflict.txt"])
        rows += compare(push_set, inbox, ["conflict.txt"], {"conflict.txt": "conflict (2).txt"})
        kept = open(os.path.join(inbox, "conflict.txt"), "rb").read() == b"B's own conflict.txt, longer than A's\n"
        report.append("Push Set -> B:Inbox, SHA-256 and mtime (ms) equal per file:")
        report += ["  %-60s %9d bytes  %s" % (r, n, "equal" if ok else "DIFFERENT") for r, n, ok in rows]
        report.append("  B's own conflict.txt kept unchanged beside 'conflict (2).txt': %s" % kept)

        # Throughput A -> B: "Bulk Out" into the same destination.
        win.click(FOLDER_ROW0)
        time.sleep(1.5)
        names = sorted((n for n in os.listdir(a.music) if os.path.isdir(os.path.join(a.music, n)) and not n.startswith(".")),
                       key=natural)
        win.click((FOLDER_ROW0[0], FOLDER_ROW0[1] + ROW * (1 + names.index("Bulk Out"))))
        time.sleep(1.5)
        win.click(ANALYZE)
        time.sleep(2.0)
        win.snap("bulk-analysed")
        bulk_out = os.path.join(a.music, "Bulk Out", "bulk out.bin")
        target = os.path.join(inbox, "bulk out.bin")
        watch = Watch(lambda: os.path.isfile(target))
        t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
        win.click(START)
        if not args.no_transfer_shots:
            time.sleep(1.2)
            a.shot(os.path.join(base, "syncing.png"))
        t1 = watch.wait(600)
        size = os.path.getsize(bulk_out)
        report.append("Push %d MiB A -> B: %.2f s, %.1f MB/s (click to the file in place); A's timer: %s"
                      % (size >> 20, t1 - t0, size / 1e6 / (t1 - t0), ticks(trace, t0 * 1000, t1 * 1000)))
        rows = compare(os.path.dirname(bulk_out), inbox, ["bulk out.bin"])
        report.append("  bulk out.bin SHA-256 and mtime equal: %s" % rows[0][2])
        time.sleep(1.0)

        # Pull B's "Bulk In" into A's library folder (the default local destination).
        win.click(PULL)
        time.sleep(1.5)
        win.click(FOLDER_ROW0)
        time.sleep(1.5)
        win.snap("pull-roots")
        row = 1 + curl_list(a, b.music).index("Bulk In")
        win.click((FOLDER_ROW0[0], FOLDER_ROW0[1] + ROW * row))
        time.sleep(2.0)
        win.snap("pull-source")
        win.click(ANALYZE)
        time.sleep(2.0)
        win.snap("pull-analysed")
        bulk_in = os.path.join(b.music, "Bulk In")
        pull_rels = sorted(tree(bulk_in))
        watch = Watch(lambda: all(os.path.isfile(os.path.join(a.music, r)) for r in pull_rels))
        t0 = time.clock_gettime(time.CLOCK_MONOTONIC)
        win.click(START)
        if not args.no_transfer_shots:
            time.sleep(1.2)
            a.shot(os.path.join(base, "syncing-pull.png"))
        t1 = watch.wait(600)
        size = sum(os.path.getsize(os.path.join(bulk_in, r)) for r in pull_rels)
        report.append("Pull %.1f MiB B -> A: %.2f s, %.1f MB/s; A's timer: %s"
                      % (size / 1048576, t1 - t0, size / 1e6 / (t1 - t0), ticks(trace, t0 * 1000, t1 * 1000)))
        rows = compare(bulk_in, a.music, pull_rels)
        report.append("B:Bulk In -> A:Music, SHA-256 and mtime (ms) equal per file:")
        report += ["  %-60s %9d bytes  %s" % (r, n, "equal" if ok else "DIFFERENT") for r, n, ok in rows]
        time.sleep(1.5)
        win.snap("pulled")
        parts = [p for side in (a, b) for p in tree(side.music) if p.endswith(SUFFIX)]
        report.append("part files left: %s" % (parts or "none"))
        after_b = {rel: digest(p) for rel, p in tree(b.music).items() if rel in before_b}
        report.append("B's files from before unchanged: %s" % (after_b == before_b))
        report.append("A's timer over the whole run, from its second tick: %s" % ticks(trace, 0, 1e18))
        return report
    finally:
        finish(report, (a, b))


if __name__ == "__main__":
    main()
