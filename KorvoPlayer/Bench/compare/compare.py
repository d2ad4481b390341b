#!/usr/bin/env python3
"""The player beside Strawberry and mpd on the same generated library, measured from outside.

    KorvoPlayer/Bench/compare/compare.sh [--files 20000] [--rounds 5] [--cores 0,1] [--dir /tmp/korvo-compare]
                                         [--player build/bin/KorvoPlayer] [--baseline OTHER/KorvoPlayer]
                                         [--only scan,search,cpu,pss,pages] [--programs player,strawberry,mpd]
                                         [--shots DIR] [--display-number N]

Every program runs pinned to the same cores (taskset), in a private home, on one Xvfb screen of
1728 x 972 with openbox, a dummy JACK server (the sound goes nowhere, at the pace of a real
device) and a private session bus; the rounds alternate the programs' order. Nothing is asked of
the network: the player runs with KORVO_ONLINE_SERVICES=off, Strawberry and mpd inside a network
namespace of their own where the machine allows one (unshare -n), else as they are.

Per program and round:
  scan      first scan of the library into an empty database: wall seconds from exec until the
            library is complete (the player's "library loaded" log line; Strawberry's song count;
            mpd's update), and the CPU seconds of its processes by then; then a restart on the
            unchanged library (the player: the same line; mpd: restart and `update`; Strawberry,
            which logs no end of its start-up scan: until its processes have been quiet for a second).
  search    a query typed into the program's search field (the player's title bar, Strawberry's
            collection filter) as a user types, 40 ms a key, all but its last key; once the
            results area has not changed for 1.5 s, the last key: from it to the first change of
            the results area on the screen and to its last change (the area then unchanged for
            1.5 s); five queries. mpd has no window: the time of `search any`.
  cpu       % of one core of the program and every process it started, over 10 s, while a
            5-minute file plays with its now-playing view shown (the player's Now Playing page,
            Strawberry's Context tab; mpd plays with no view).
  pss       the proportional set size of all its processes (smaps_rollup), after each of its
            pages was shown once (the player's sidebar entries, Strawberry's tabs), in total and
            per process name (the player, its web helpers, WebKit's web and network processes),
            and the part of it that is the JACK server's shared memory, which every client maps.
            Shared library pages count split among all processes mapping them: other WebKit
            programs running at the time lower the figure, and a note then says how many ran.
  pages     the player only: % of one core as for cpu, with each of its pages shown in turn while
            the file plays (Now Playing, Home, Radio, Statistics, DSP Playground, the visualisation
            over the window, All Music with no web page; then, in a start of its own with the
            desktop wallpaper on, All Music with the wallpaper visible beside the window as it
            opens, and All Music with the window maximised over the wallpaper), with the share of
            each kind of process.
--shots DIR keeps the screen of every page measured or visited and of every search's results in
the first round, to check where the clicks went.
Prints every value as it is taken, then min / median / max per program and the ratio of the
player's median to each reference's. --baseline adds another build of the player to the rounds
(e.g. the build before a change), named "baseline".

Needs Xvfb, openbox, jackd (jackd2), xdotool, wmctrl, xprop, sox, ffmpeg, Strawberry, mpd and mpc: compare.sh
installs the missing ones with apt-get. Every process started here is ended before it returns.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from scan_vs_mpd import Mpd, generate  # noqa: E402
from startup_bench import LOADED, REPO, Display, Home, Player, xdotool  # noqa: E402
from pages_memory_bench import mappings_by_kind  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
QUERIES = ["artist 42", "album 7", "song 123", "night 77", "artist 13"]
CONFINE = ["unshare", "-n"] if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0 else []


# ---- processes ------------------------------------------------------------------------------

def children_map():
    out = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    text = f.read()
            except OSError:
                continue
            out.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(entry))
    return out


def tree(root):
    kids, out, todo = children_map(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += kids.get(pid, [])
    return out


def tree_cpu_seconds(root):
    """CPU of root and every process under it, with what their ended children used."""
    return sum(tree_cpu_by_name(root).values())


def tree_pss_mb(root):
    return sum(mb for mb, _ in tree_pss_by_name(root).values())


def tree_pss_by_name(root):
    """PSS in MB and the number of processes, per process name, of root and every process under it."""
    out = {}
    for pid in tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                text = f.read()
            name = text[text.index("(") + 1:text.rindex(")")]
            kb = 0
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        kb += int(line.split()[1])
        except (OSError, ValueError):
            continue
        mb, count = out.get(name, (0.0, 0))
        out[name] = (mb + kb / 1024.0, count + 1)
    return out


def shared_memory_pss(root, prefix="/dev/shm/jack"):
    """PSS in MB of root's tree in mappings of the sound server's shared memory: every JACK client
    maps the server's segment whole, so it belongs to the server more than to the program."""
    return sum(kb for pid in tree(root) for name, kb in mappings_by_kind(pid, top=None) if name.startswith(prefix)) / 1024.0


def others_mapping(root, library="libwebkit2gtk"):
    """Processes outside root's tree that map the library. The library's pages are shared, and PSS
    splits them among every process that maps them: others running lower the program's figure."""
    mine, count = set(tree(root)), 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in mine:
            continue
        try:
            with open("/proc/%s/maps" % entry) as f:
                if library in f.read():
                    count += 1
        except OSError:
            continue
    return count


def tree_cpu_by_name(root):
    """CPU seconds of root and every process under it, per process name."""
    out = {}
    for pid in tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        out[name] = out.get(name, 0.0) + sum(int(v) for v in fields[11:15]) / HZ
    return out


def cpu_percent_by_name(root, seconds=10.0):
    """% of one core over `seconds`, in total and per process name."""
    before, start = tree_cpu_by_name(root), time.perf_counter()
    time.sleep(seconds)
    after, spent = tree_cpu_by_name(root), time.perf_counter() - start
    per = {n: 100.0 * (v - before.get(n, 0.0)) / spent for n, v in after.items()}
    return sum(per.values()), per


def cpu_percent(root, seconds=10.0):
    before, start = tree_cpu_seconds(root), time.perf_counter()
    time.sleep(seconds)
    return 100.0 * (tree_cpu_seconds(root) - before) / (time.perf_counter() - start)


def wait_until(predicate, timeout, what, step=0.02):
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise RuntimeError("no " + what + " within %d s" % timeout)
        time.sleep(step)


def wait_quiet(root, started, timeout=300, window=1.0, below=3.0):
    """perf_counter() at the start of the first `window` seconds in which root's processes used
    less than `below` % of a core."""
    deadline = time.time() + timeout
    last_t, last_cpu = time.perf_counter(), tree_cpu_seconds(root)
    while time.time() < deadline:
        time.sleep(window)
        now, cpu = time.perf_counter(), tree_cpu_seconds(root)
        if 100.0 * (cpu - last_cpu) / (now - last_t) < below and last_t - started > 0.5:
            return last_t, last_cpu
        last_t, last_cpu = now, cpu
    raise RuntimeError("the processes did not settle")


def end(proc, timeout=30):
    if proc is None or proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


# ---- the screen -----------------------------------------------------------------------------

class Screen:
    """Reads the server's frame buffer and sends keys and clicks through XTest."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        t = self.t = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # Xlib's own handler ends the process on the first error (a window gone meanwhile), and
        # with it the clean-up of every program started here.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(self.on_error)
        self.name = display
        self.d = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.d)

    def grab(self, box):
        """The pixels of a box (x, y, w, h) as bytes; the part on the screen (1728 x 972)."""
        x, y, w, h = max(0, box[0]), max(0, box[1]), box[2], box[3]
        w, h = min(w, 1728 - x), min(h, 972 - y)
        image = self.x.XGetImage(self.d, self.root, x, y, w, h, 0xFFFFFF, 2)  # ZPixmap
        if not image:
            return b""
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        stride = ctypes.cast(image + 44, ctypes.POINTER(ctypes.c_int))[0]
        pixels = ctypes.string_at(data, stride * h)
        self.x.XDestroyImage(image)
        return pixels

    def click(self, px, py):
        self.t.XTestFakeMotionEvent(self.d, -1, px, py, 0)
        self.x.XSync(self.d, 0)
        time.sleep(0.05)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XSync(self.d, 0)

    def key(self, name, modifiers=()):
        """Press and release a key (an X keysym name); perf_counter() once the release reached the server."""
        codes = [self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(m.encode())) for m in modifiers]
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        for c in codes:
            self.t.XTestFakeKeyEvent(self.d, c, 1, 0)
        self.t.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.t.XTestFakeKeyEvent(self.d, code, 0, 0)
        for c in reversed(codes):
            self.t.XTestFakeKeyEvent(self.d, c, 0, 0)
        self.x.XSync(self.d, 0)
        return time.perf_counter()

    def clear_field(self):
        self.key("End")
        for _ in range(24):
            self.key("BackSpace")
            time.sleep(0.01)

    def type(self, text, gap=0.04):
        last = 0.0
        for ch in text:
            time.sleep(gap)
            last = self.key("space" if ch == " " else ch)
        return last

    def close(self):
        self.x.XCloseDisplay(self.d)


def watch(screen, box, baseline, start, quiet=1.5, timeout=20.0):
    """(ms to the first change of the box from baseline, ms to its last change): the box is read
    until it has not changed for `quiet` seconds."""
    first = last = None
    shown, before = baseline, baseline
    while True:
        pixels = screen.grab(box)
        now = time.perf_counter()
        if pixels != shown:
            shown, before = pixels, shown
            last = now
            if first is None:
                first = now
        if last is not None and now - last > quiet:
            return (first - start) * 1000.0, (last - start) * 1000.0
        if now - start > timeout:
            if os.environ.get("COMPARE_SHOT_ON_FAILURE"):
                subprocess.run(["import", "-window", "root", os.environ["COMPARE_SHOT_ON_FAILURE"]],
                               env=dict(os.environ, DISPLAY=screen.name))
            raise RuntimeError("the results did not settle within %.0f s (still changing: %s)"
                               % (timeout, changed_area(before, shown, box)))


def type_and_watch(screen, box, query):
    """Types all but the last key, lets the results of that settle, then times the last key."""
    screen.type(query[:-1])
    baseline, still = screen.grab(box), time.perf_counter()
    deadline = still + 20
    while time.perf_counter() - still < 1.5 and time.perf_counter() < deadline:
        pixels = screen.grab(box)
        if pixels != baseline:
            baseline, still = pixels, time.perf_counter()
    return watch(screen, box, baseline, screen.type(query[-1:]))


def changed_area(a, b, box):
    """The part of a box where two of its pictures differ, as x, y, w, h on the screen."""
    x, y, w, h = box
    stride = len(a) // h if h else 0
    rows = [r for r in range(h) if a[r * stride:(r + 1) * stride] != b[r * stride:(r + 1) * stride]]
    if not rows or len(a) != len(b):
        return "nothing" if not rows else "everything"
    cols = [c for c in range(w) if any(a[r * stride + 4 * c:r * stride + 4 * c + 4] != b[r * stride + 4 * c:r * stride + 4 * c + 4]
                                       for r in rows[::max(1, len(rows) // 50)])]
    if not cols:
        return "rows %d-%d" % (y + rows[0], y + rows[-1])
    return "%d,%d %dx%d" % (x + cols[0], y + rows[0], cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1)


def is_desktop(display, window):
    """A window that stands for the desktop (the player's wallpaper), under every other one."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], env=dict(os.environ, DISPLAY=display.display),
                         capture_output=True, text=True).stdout
    return "_NET_WM_WINDOW_TYPE_DESKTOP" in out


def main_window(display, pid, name, min_width=1000):
    """(window, x, y, width, height) of the program's large visible window, or None. The
    player's wallpaper is a window of the same process as large as the screen: never that one."""
    for w in xdotool(display, "search", "--onlyvisible", "--pid", str(pid), "--name", name):
        g = dict(v.split("=") for v in xdotool(display, "getwindowgeometry", "--shell", w) if "=" in v)
        if int(g.get("WIDTH", 0)) >= min_width and not is_desktop(display, w):
            return w, int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
    return None


def window_origin(display, pid, name, min_width=1000, place=None):
    """Top left of the program's large visible window; place (x, y, w, h) moves it there first."""
    find = lambda: main_window(display, pid, name, min_width)
    w, x, y, _, _ = wait_until(find, 120, "window of " + name, step=0.2)
    if place:
        xdotool(display, "windowsize", w, str(place[2]), str(place[3]))
        xdotool(display, "windowmove", w, str(place[0]), str(place[1]))
        time.sleep(1)
        _, x, y, _, _ = find()
    return x, y


SHOTS = None  # a folder for screenshots while the first round runs


def shot(display, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name.replace(" ", "-") + ".png")],
                       env=dict(os.environ, DISPLAY=display.display))


# ---- the programs ---------------------------------------------------------------------------

class KorvoPlayer:
    # Points in the window (its top left at 0, 0), found on screenshots of the 1728 x 972 screen.
    SIDEBAR = [(98, 74), (98, 105), (98, 135), (98, 165), (98, 194), (98, 228), (98, 261), (98, 290), (98, 320)]
    NOW_PLAYING = (98, 105)
    SEARCH = (446, 23)
    TITLE_BAR = (800, 23)  # empty background of the title bar: a click there ends the search
    RESULTS = (240, 60, 1000, 700)  # below the title bar, where the results window opens

    def __init__(self, name, binary, args, display, library):
        self.name, self.binary, self.args, self.display = name, binary, args, display
        self.home = Home(os.path.join(args.dir, "home-" + name), library)
        self.player = None

    def _start(self, files=()):
        os.environ["KORVO_ONLINE_SERVICES"] = "off"
        return Player(argparse.Namespace(player="taskset", perf_out=None), self.display, self.home,
                      files=("-c", self.args.cores, self.binary) + tuple(files))

    def start_to_loaded(self):
        p = self._start()
        try:
            seen = p.wait_lines([LOADED])[LOADED]
            return seen - p.started, tree_cpu_seconds(p.proc.pid)
        finally:
            p.stop()

    def scan(self):
        self.home.write_settings()
        self.home.fresh_database()
        full = self.start_to_loaded()
        if self.home.track_count() != self.args.files:
            raise SystemExit("%s stored %d rows for %d files" % (self.name, self.home.track_count(), self.args.files))
        return full, self.start_to_loaded()

    settings = None  # more settings for the next open()

    def open(self):
        self.home.write_settings(self.settings)
        if not os.path.exists(self.home.db) or self.home.track_count() != self.args.files:
            self.home.fresh_database()
            self.start_to_loaded()
        self.player = self._start()
        self.player.wait_lines([LOADED])
        self.origin = window_origin(self.display, self.player.proc.pid, "KorvoPlayer")
        time.sleep(3)
        return self.player.proc.pid

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def box(self, b):
        return self.origin[0] + b[0], self.origin[1] + b[1], b[2], b[3]

    def search(self, screen, query):
        screen.click(*self.at(self.SEARCH))
        time.sleep(0.5)
        screen.clear_field()
        time.sleep(2.5)  # the cleared field's recent searches have come and gone
        result = type_and_watch(screen, self.box(self.RESULTS), query)
        shot(self.display, "%s-search-%s" % (self.name, query))
        screen.key("Escape")
        screen.click(*self.at(self.TITLE_BAR))  # a focused field repaints with its caret
        time.sleep(1)
        return result

    def play(self, path):
        hand = self._start([path])  # a second start hands the file to the running player
        hand.proc.wait(timeout=60)
        hand.log.close()

    def show_now_playing(self, screen):
        screen.click(*self.at(self.NOW_PLAYING))

    def visit_pages(self, screen):
        for i, point in enumerate(self.SIDEBAR):
            screen.click(*self.at(point))
            time.sleep(2.5)
            shot(self.display, "%s-visit-%d" % (self.name, i + 1))

    # The pages measured while playing, and how each is reached. Home's "Statistics" button and
    # the transport bar's cover (which opens the visualisation over the window) from screenshots.
    STATISTICS = (783, 257)
    ALL_MUSIC = (98, 165)

    def show_page(self, screen, page):
        if page == "visualisation":
            # From a page with the transport bar, whose cover opens it: Home, Now Playing and Radio
            # hide the bar, and the click would land on the sidebar's last row instead.
            screen.click(*self.at(self.ALL_MUSIC))
            time.sleep(2)
            geometry = self.geometry()
            screen.click(self.origin[0] + 48, self.origin[1] + geometry[1] - 36)
            time.sleep(1)
            screen.click(*self.at((400, 300)))  # away from the overlay's corner controls; they fade
            return
        if page == "all music maximised over wallpaper":
            self.maximise()
            page = "all music"
        if page == "statistics":
            screen.click(*self.at(self.SIDEBAR[0]))
            time.sleep(2)
            screen.click(*self.at(self.STATISTICS))
            return
        screen.click(*self.at({"now playing": self.NOW_PLAYING, "home": self.SIDEBAR[0], "radio": self.SIDEBAR[2],
                               "dsp": self.SIDEBAR[8], "all music": self.ALL_MUSIC,
                               "all music beside wallpaper": self.ALL_MUSIC}[page]))

    def maximise(self):
        """As a window manager's maximise does (openbox honours _NET_WM_STATE); the points in the
        window keep their place from its top left."""
        w = main_window(self.display, self.player.proc.pid, "KorvoPlayer")[0]
        subprocess.run(["wmctrl", "-i", "-r", w, "-b", "add,maximized_vert,maximized_horz"],
                       env=dict(os.environ, DISPLAY=self.display.display), check=True)
        found = wait_until(lambda: (lambda m: m if m and m[3:] == (1728, 972) else None)(
            main_window(self.display, self.player.proc.pid, "KorvoPlayer")), 20, "maximised window", step=0.1)
        self.origin = found[1], found[2]
        time.sleep(1)

    def leave_page(self, screen, page):
        if page == "visualisation":
            screen.key("Escape")
            time.sleep(1)

    def geometry(self):
        found = main_window(self.display, self.player.proc.pid, "KorvoPlayer")
        if not found:
            raise RuntimeError("no player window")
        return found[3], found[4]

    def close(self):
        if self.player:
            self.player.stop()
        self.player = None


class Strawberry:
    # Points in its window (top left at 0, 0), found on screenshots of the 1728 x 972 screen.
    FILTER = (214, 19)
    TABS = [(37, 47), (37, 109), (37, 178), (37, 245), (37, 314), (37, 399), (37, 467), (37, 535)]
    CONTEXT = (37, 47)
    RESULTS = (76, 38, 300, 800)  # the collection tree under the filter field
    PLACE = (0, 0, 1728, 940)

    name = "strawberry"

    def __init__(self, args, display, library):
        self.args, self.display, self.library = args, display, library
        self.home = os.path.join(args.dir, "home-strawberry")
        self.db = os.path.join(self.home, ".local/share/strawberry/strawberry/strawberry.db")
        self.proc = None

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), DISPLAY=self.display.display,
                   JACK_DEFAULT_SERVER=self.display.jack, JACK_NO_START_SERVER="1", DBUS_SESSION_BUS_ADDRESS=self.display.bus,
                   QT_QPA_PLATFORM="xcb")
        return env

    def _start(self, extra=()):
        self.log = open(os.path.join(self.home, "stdout.txt"), "ab")
        started = time.perf_counter()
        proc = subprocess.Popen(CONFINE + ["taskset", "-c", self.args.cores, "strawberry"] + list(extra), env=self.env(),
                                stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        return proc, started

    def _stop(self, proc):
        end(proc)
        self.log.close()

    def songs(self):
        try:
            c = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True, timeout=0.2)
            n = c.execute("SELECT COUNT(*) FROM songs WHERE unavailable = 0;").fetchone()[0]
            c.close()
            return n
        except sqlite3.Error:
            return -1

    def _fresh_home(self):
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(os.path.join(self.home, "run"), mode=0o700)
        os.makedirs(os.path.join(self.home, ".config/strawberry"))
        # Its sound through GStreamer's JACK sink to the bench's dummy server; no collection
        # scan at start-up of its own beyond the one that finds the new folder.
        with open(os.path.join(self.home, ".config/strawberry/strawberry.conf"), "w") as f:
            f.write("[Backend]\nengine=gstreamer\noutput=jackaudiosink\ndevice=\n")
        # A first start makes the database; the folder is added to it while it is stopped.
        proc, _ = self._start()
        try:
            wait_until(lambda: self.songs() == 0, 120, "Strawberry's database")
            time.sleep(1)
        finally:
            self._stop(proc)
        c = sqlite3.connect(self.db)
        c.execute("INSERT INTO directories (path, subdirs) VALUES (?, 1);", (self.library,))
        c.commit()
        c.close()

    def scan(self):
        self._fresh_home()
        proc, started = self._start()
        try:
            wait_until(lambda: self.songs() >= self.args.files, 900, "full collection", step=0.05)
            full = (time.perf_counter() - started, tree_cpu_seconds(proc.pid))
        finally:
            self._stop(proc)
        proc, started = self._start()
        try:
            window_origin(self.display, proc.pid, "Strawberry")
            quiet, cpu = wait_quiet(proc.pid, started)
            unchanged = (quiet - started, cpu)
        finally:
            self._stop(proc)
        return full, unchanged

    def open(self):
        if self.songs() < self.args.files:
            self._fresh_home()
            proc, _ = self._start()
            try:
                wait_until(lambda: self.songs() >= self.args.files, 900, "full collection", step=0.05)
            finally:
                self._stop(proc)
        self.proc, started = self._start()
        self.origin = window_origin(self.display, self.proc.pid, "Strawberry", place=self.PLACE)
        wait_quiet(self.proc.pid, started)
        return self.proc.pid

    def at(self, point):
        return self.origin[0] + point[0], self.origin[1] + point[1]

    def search(self, screen, query):
        screen.click(*self.at(self.TABS[1]))  # the collection
        time.sleep(0.5)
        screen.click(*self.at(self.FILTER))
        screen.clear_field()
        time.sleep(2.5)
        box = (self.origin[0] + self.RESULTS[0], self.origin[1] + self.RESULTS[1], self.RESULTS[2], self.RESULTS[3])
        result = type_and_watch(screen, box, query)
        shot(self.display, "strawberry-search-" + query)
        return result

    def play(self, path):
        for extra in (["--load", path], ["--play"]):
            hand = subprocess.Popen(CONFINE + ["strawberry"] + extra, env=self.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                hand.wait(timeout=30)
            except subprocess.TimeoutExpired:
                end(hand)

    def show_now_playing(self, screen):
        screen.click(*self.at(self.CONTEXT))

    def visit_pages(self, screen):
        for i, point in enumerate(self.TABS):
            screen.click(*self.at(point))
            time.sleep(2.5)
            shot(self.display, "strawberry-visit-%d" % (i + 1))

    def close(self):
        if self.proc:
            self._stop(self.proc)
        self.proc = None


class MpdProgram:
    name = "mpd"

    def __init__(self, args, display, library):
        self.args = args
        self.mpd = Mpd(os.path.join(args.dir, "mpd-home"), library)
        self.mpd.start = self._start

    def _start(self):
        m = self.mpd
        if os.path.exists(m.sock):
            os.remove(m.sock)
        self.started = time.perf_counter()
        m.proc = subprocess.Popen(CONFINE + ["taskset", "-c", self.args.cores, "mpd", "--no-daemon", m.conf],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        def connected():
            try:
                m.conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                m.conn.connect(m.sock)
                m.conn.recv(1024)
                return True
            except OSError:
                m.conn.close()
                if m.proc.poll() is not None:
                    raise RuntimeError("mpd ended; see " + m.dir)
                return False
        wait_until(connected, 60, "mpd socket", step=0.002)

    def scan(self):
        m = self.mpd
        if os.path.exists(m.db):
            os.remove(m.db)
        m.start()
        m.wait_updated(self.args.files)
        full = (time.perf_counter() - self.started, tree_cpu_seconds(m.proc.pid))
        m.stop()
        m.start()
        m.command("update")
        m.wait_updated(self.args.files)
        unchanged = (time.perf_counter() - self.started, tree_cpu_seconds(m.proc.pid))
        m.stop()
        return full, unchanged

    def open(self):
        self.mpd.start()
        if int(self.mpd.command("stats").get("songs", "0")) != self.args.files:
            self.mpd.command("update")
            self.mpd.wait_updated(self.args.files)
        return self.mpd.proc.pid

    def search(self, _screen, query):
        start = time.perf_counter()
        self.mpd.command('search any "%s"' % query)
        ms = (time.perf_counter() - start) * 1000.0
        return ms, ms

    def play(self, path):
        self.mpd.command('add "file://%s"' % path)
        self.mpd.command("play")

    def show_now_playing(self, _screen):
        pass

    def visit_pages(self, _screen):
        pass

    def close(self):
        self.mpd.stop()


# ---- the rounds -----------------------------------------------------------------------------

def run_program(program, measures, args, display, long_file, results, screen):
    put = lambda key, value: results.setdefault(program.name, {}).setdefault(key, []).append(value)
    if "scan" in measures:
        (fw, fc), (uw, uc) = program.scan()
        put("first scan wall s", fw)
        put("first scan CPU s", fc)
        put("unchanged restart wall s", uw)
        put("unchanged restart CPU s", uc)
        print("  %-10s scan: full %.2f s wall, %.2f s CPU | unchanged restart %.3f s wall, %.3f s CPU"
              % (program.name, fw, fc, uw, uc), flush=True)
    if "pages" in measures and isinstance(program, KorvoPlayer):
        run_pages(program, args, long_file, put, screen)
    if not measures & {"search", "cpu", "pss"}:
        return
    pid = program.open()
    try:
        if "search" in measures:
            firsts, finals = [], []
            for q in QUERIES:
                try:
                    first, final = program.search(screen, q)
                except RuntimeError as e:
                    print("  %-10s search %r: %s" % (program.name, q, e), flush=True)
                    continue
                firsts.append(first)
                finals.append(final)
            if not firsts:
                raise RuntimeError("%s: no search could be timed" % program.name)
            put("search first ms", statistics.median(firsts))
            put("search final ms", statistics.median(finals))
            print("  %-10s search (median of %d): first %.0f ms, final %.0f ms  [%s]"
                  % (program.name, len(QUERIES), statistics.median(firsts), statistics.median(finals),
                     ", ".join("%.0f/%.0f" % fv for fv in zip(firsts, finals))), flush=True)
        if "cpu" in measures:
            program.play(long_file)
            program.show_now_playing(screen)
            time.sleep(args.rest)
            cpu = cpu_percent(pid, args.window)
            put("CPU % now playing", cpu)
            print("  %-10s now playing: %.2f %% of a core" % (program.name, cpu), flush=True)
            if args.screenshot and program.name == "player":
                subprocess.run(["import", "-window", "root", args.screenshot], env=dict(os.environ, DISPLAY=display.display))
            shot(display, "%s-now-playing-cpu" % program.name)
        if "pss" in measures:
            program.visit_pages(screen)
            time.sleep(3)
            by_name = tree_pss_by_name(pid)
            pss = sum(mb for mb, _ in by_name.values())
            jack = shared_memory_pss(pid)
            put("PSS MB all pages", pss)
            put("PSS MB of it JACK's segment", jack)
            for name, (mb, _) in by_name.items():
                put("PSS MB %s" % name, mb)
            print("  %-10s PSS after every page: %.0f MB over %d processes (%s); of it the JACK server's shared memory %.1f MB"
                  % (program.name, pss, len(tree(pid)), ", ".join("%s %.1f MB x%d" % (n, mb, c) for n, (mb, c) in
                                                                  sorted(by_name.items(), key=lambda kv: -kv[1][0])), jack), flush=True)
            others = others_mapping(pid)
            if others:
                print("  %-10s note: %d other processes map WebKit's library, which lowers the PSS of the pages it shares"
                      % (program.name, others), flush=True)
    finally:
        program.close()


PAGES = ["now playing", "home", "radio", "statistics", "dsp", "visualisation", "all music"]
# One start with the wallpaper on: the window as it opens, the wallpaper visible beside it, then
# the same window maximised over the wallpaper.
WALLPAPER_PAGES = ["all music beside wallpaper", "all music maximised over wallpaper"]
WALLPAPER = {"wallpaperEnabled": 1, "wallpaperType": 0, "wallpaperWebPage": "audio_visualizer",
             "wallpaperRestoreOnStartup": 1}


def run_pages(program, args, long_file, put, screen):
    wanted = args.pages.split(",") if args.pages else PAGES + WALLPAPER_PAGES
    unknown = set(wanted) - set(PAGES + WALLPAPER_PAGES)
    if unknown:
        raise SystemExit("unknown pages: %s (pages: %s)" % (", ".join(sorted(unknown)), ", ".join(PAGES + WALLPAPER_PAGES)))
    for settings, pages in ((None, [p for p in PAGES if p in wanted]), (WALLPAPER, [p for p in WALLPAPER_PAGES if p in wanted])):
        if not pages:
            continue
        program.settings = settings
        pid = program.open()
        try:
            program.play(long_file)
            for page in pages:
                program.show_page(screen, page)
                time.sleep(args.rest)
                total, per = cpu_percent_by_name(pid, args.window)
                put("CPU %% page %s" % page, total)
                print("  %-10s %-34s %5.2f %% of a core (%s)" % (program.name, page, total, ", ".join(
                    "%s %.2f" % kv for kv in sorted(per.items(), key=lambda kv: -kv[1]) if kv[1] >= 0.05)), flush=True)
                shot(program.display, "%s-%s" % (program.name, page))
                program.leave_page(screen, page)
        finally:
            program.close()
            program.settings = None


def summary(results, names):
    keys = []
    for n in names:
        for k in results.get(n, {}):
            if k not in keys:
                keys.append(k)
    refs = [n for n in ("strawberry", "mpd") if n in names]
    width = max([26] + [len(k) for k in keys])
    print("\n%-*s %-10s %10s %10s %10s   %s" % (width, "measure", "program", "min", "median", "max", "player / reference (medians)"))
    for k in keys:
        for n in names:
            v = results.get(n, {}).get(k)
            if not v:
                continue
            # A tenth of a second read to two places hides a change of a few milliseconds.
            digits = 3 if max(v) < 1 else 2
            line = "%-*s %-10s %10.*f %10.*f %10.*f" % (width, k, n, digits, min(v), digits, statistics.median(v), digits, max(v))
            if n in ("player", "baseline"):
                ratios = []
                for r in refs:
                    rv = results.get(r, {}).get(k)
                    if rv and statistics.median(rv) > 0:
                        ratios.append("%s %.2f" % (r, statistics.median(v) / statistics.median(rv)))
                line += "   " + ", ".join(ratios)
            print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--dir", default="/tmp/korvo-compare")
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    ap.add_argument("--baseline", help="another build of the player, measured in the same rounds")
    ap.add_argument("--only", default="scan,search,cpu,pss,pages", help="measures (default: all)")
    ap.add_argument("--programs", default="player,strawberry,mpd")
    ap.add_argument("--rest", type=float, default=5.0, help="seconds between showing the view and measuring")
    ap.add_argument("--window", type=float, default=10.0, help="seconds of CPU measured")
    ap.add_argument("--screenshot", help="the screen while the player's now-playing page is measured (first round)")
    ap.add_argument("--pages", help="pages: only these, separated by commas (e.g. 'now playing,dsp')")
    ap.add_argument("--shots", help="pages: a folder for the screen of each page measured (first round)")
    ap.add_argument("--display-number", type=int, help="the Xvfb display number (default: a free one above 200)")
    args = ap.parse_args()
    Display.number = args.display_number
    global SHOTS
    SHOTS = args.shots
    measures = set(args.only.split(","))
    wanted = args.programs.split(",") + (["baseline"] if args.baseline else [])

    os.makedirs(args.dir, exist_ok=True)
    t = time.perf_counter()
    library, _ = generate(args.dir, args.files)
    print("library: %d files in %s (ready in %.1f s)" % (args.files, library, time.perf_counter() - t))
    subprocess.run("find '%s' -type f -exec cat {} + > /dev/null" % library, shell=True)
    long_file = os.path.join(args.dir, "long.flac")
    if not os.path.exists(long_file):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", long_file, "synth", "300", "pinknoise",
                        "vol", "0.3"], check=True)

    display = Display(args.dir, window_manager=True, screen="1728x972x24")
    screen = Screen(display.display)
    results = {}
    try:
        programs = []
        if "player" in wanted:
            programs.append(KorvoPlayer("player", os.path.abspath(args.player), args, display, library))
        if "baseline" in wanted:
            programs.append(KorvoPlayer("baseline", os.path.abspath(args.baseline), args, display, library))
        if "strawberry" in wanted:
            programs.append(Strawberry(args, display, library))
        if "mpd" in wanted:
            programs.append(MpdProgram(args, display, library))
        print("pinned to cores %s; load average before: %.2f %.2f %.2f" % ((args.cores,) + os.getloadavg()))
        for r in range(args.rounds):
            print("round %d" % (r + 1), flush=True)
            order = programs[r % len(programs):] + programs[:r % len(programs)]
            for program in order:
                run_program(program, measures, args, display, long_file, results, screen)
            args.screenshot = SHOTS = None
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
        summary(results, [p.name for p in programs])
    finally:
        screen.close()
        display.close()


if __name__ == "__main__":
    main()
