#!/usr/bin/env python3
"""The real player's start-up and idle cost, measured from outside.

    KorvoPlayer/Bench/startup_bench.py [startup|window|idle|profile|wallpaper] [--files 20000] [--dir /tmp/korvo-startup-bench]
                                       [--player build/bin/KorvoPlayer] [--runs 3]

Every mode starts the player as a user does (scripts/run.sh, or --player for a given binary) in a
private home, on an Xvfb display of its own, with a dummy JACK server (the device of the seeded
output profile) and an ALSA file sink for anything that opens ALSA's default; the remote server
and OSC listen on free ports. The library is generated once (tagged FLAC, MP3, Ogg Vorbis, M4A,
WAV and Opus files of 1-2 s, as scan_vs_mpd.py makes them) and read once for a warm cache.

startup  The clock runs from the run-log line "[MusicLibrary] SQLite library.db opened OK" to
         "[Startup] onLibraryLoaded callback entered". Runs alternate: mpd (full scan into an empty
         database, then `update` of the unchanged tree), the player with an empty database (full),
         the player again on that database (unchanged), the player with an empty library folder
         (the floor); with --baseline, the same three for another build in each round. Prints every
         time and the medians; a start that leaves a row count other than the number of files
         fails the command.
window   From exec to the main window being mapped (an X MapNotify on the root window for the
         player's large top-level window), to the library loaded, and the rescan clock above, on
         the unchanged library; median of --runs (5 by default); --baseline alternates with
         another build.
idle     CPU per thread (utime + stime from /proc/<pid>/task, over 10 s after 10 s of rest) on a
         12-track library: window shown with nothing loaded; covered by a full-screen window;
         minimised; hidden to the tray (the bench owns the X tray selection and closes the window
         as a window manager would); with the notch player on; playing a 5-minute file, shown,
         minimised and hidden. An openbox window manager runs for these. Prints the total in % of
         one core and the busiest threads ("message thread" is the main thread), and apart from
         it the processes the player started (the web helper and WebKit's). --screenshot saves
         the shown window (idle, notch player, playing).
wallpaper
         The added CPU of the desktop wallpaper while playing, on a 1728x972 screen with openbox:
         the player plays a 5-minute file with the wallpaper off, then with the built-in
         visualiser on, in turns (--runs of each); each run measures the player's threads and
         every process it started (the web helper and WebKit's) as idle does. Prints each run and
         the medians, "added" being on minus off in % of one core.
profile  One unchanged start under perf record (--perf-out), to see where the time goes.

Needs Xvfb, jackd (jackd2), ffmpeg, sox, xdotool, and mpd and openbox (both installed here when
missing; neither is part of the test setup).
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_vs_mpd import Mpd, generate  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
OPENED = "[MusicLibrary] SQLite library.db opened OK"
LOADED = "[Startup] onLibraryLoaded callback entered"


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_xvfb(spawn, screen, wanted=None):
    """Xvfb on the wanted display number, else on one far above the low ones, through
    spawn(command, **popen_args); returns (process, ":N"). A process without DISPLAY (the headless
    theme tests) makes JUCE open ":0.0": a bench's server there that goes away ends that process
    with an X I/O error."""
    for attempt in range(1 if wanted is not None else 20):
        r, w = os.pipe()
        number = wanted if wanted is not None else 200 + (os.getpid() + attempt * 7919) % 4000
        proc = spawn(["Xvfb", ":%d" % number, "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        got = b""
        while not got.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            got += chunk
        os.close(r)
        if got.endswith(b"\n"):
            return proc, ":" + got.decode().strip()
        proc.wait()  # that number was taken
    raise RuntimeError("Xvfb did not start")


def end_groups(procs, timeout):
    """Ends each process's group, newest first: SIGTERM, then SIGKILL after the time-out."""
    for p in reversed(procs):
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


class Display:
    """Xvfb (and a window manager when asked), a dummy JACK server and a session bus."""

    number = None  # --display-number

    def __init__(self, base, window_manager=False, screen="1920x1080x24", number=None):
        self.base = base
        self.procs = []
        # A given number when several people share the machine, each on their own.
        xvfb, self.display = start_xvfb(lambda c, **kw: subprocess.Popen(c, start_new_session=True, **kw), screen,
                                        number if number is not None else Display.number)
        self.procs.append(xvfb)
        self.jack = "korvobench%d" % os.getpid()
        self.procs.append(subprocess.Popen(["jackd", "-n", self.jack, "-d", "dummy", "-r", "48000", "-p", "512"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(bus)
        self.bus = bus.stdout.readline().decode().strip()
        if window_manager:
            self.procs.append(subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.display),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        deadline = time.time() + 20
        while subprocess.run(["jack_lsp"], env=dict(os.environ, JACK_DEFAULT_SERVER=self.jack, JACK_NO_START_SERVER="1"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            if time.time() > deadline:
                raise RuntimeError("jackd did not start")
            time.sleep(0.05)
        time.sleep(0.5 if window_manager else 0)

    def close(self):
        end_groups(self.procs, 10)


class Home:
    """A private home with the player's data folder, one library folder and free ports."""

    def __init__(self, path, library):
        self.path = path
        # The player's XDG folders under this home: settings and device profiles, the library
        # and the rest of its data, and the logs.
        self.config = os.path.join(path, ".config", "KorvoPlayer")
        self.data = os.path.join(path, ".local", "share", "KorvoPlayer")
        self.state = os.path.join(path, ".local", "state", "KorvoPlayer")
        self.db = os.path.join(self.data, "library.db")
        self.library = library
        for folder in (self.config, self.data, self.state):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(os.path.join(path, "run"), mode=0o700, exist_ok=True)
        with open(os.path.join(self.config, "output_device_profiles.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<OutputDeviceProfiles deviceBufferMigrated="2048">'
                    '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioDeviceRate="48000.0"'
                    ' audioDeviceBufferSize="512"/></OutputDeviceProfiles>')
        alsa = os.path.join(path, "asound.conf")
        with open(alsa, "w") as f:
            f.write('pcm.!default { type file slave.pcm "benchnull" file "/dev/null" format "raw" }\n'
                    'pcm.benchnull { type null }\n')
        self.alsa = alsa

    def write_settings(self, extra=None):
        values = {"httpPort": free_port(socket.SOCK_STREAM), "httpEnabled": 1,
                  "oscReceiverPort": free_port(socket.SOCK_DGRAM), "oscSenderPort": free_port(socket.SOCK_DGRAM),
                  "askedSetDefaultPlayer": 1}
        values.update(extra or {})
        with open(os.path.join(self.config, "KorvoPlayer.settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n')
            for k, v in values.items():
                f.write('  <VALUE name="%s" val="%s"/>\n' % (k, v))
            f.write("</PROPERTIES>\n")

    def fresh_database(self):
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(self.db + suffix):
                os.remove(self.db + suffix)
        c = sqlite3.connect(self.db)
        c.execute("CREATE TABLE IF NOT EXISTS library_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "path TEXT NOT NULL UNIQUE, sort_order INTEGER NOT NULL DEFAULT 0);")
        c.execute("INSERT INTO library_folders (path, sort_order) VALUES (?, 0);", (self.library,))
        c.commit()
        c.close()

    def track_count(self):
        c = sqlite3.connect(self.db)
        n = c.execute("SELECT COUNT(*) FROM tracks;").fetchone()[0]
        c.close()
        return n

    def wait_for_tracks(self, count, timeout=600):
        """Waits until the library holds `count` tracks (a scan at start); the count reached."""
        deadline = time.time() + timeout
        while self.track_count() != count and time.time() < deadline:
            time.sleep(0.5)
        return self.track_count()

    def log_path(self):
        logs = os.path.join(self.state, "Logs")
        found = [os.path.join(logs, n) for n in os.listdir(logs)] if os.path.isdir(logs) else []
        return found[0] if found else None

    def clear_logs(self):
        shutil.rmtree(os.path.join(self.state, "Logs"), ignore_errors=True)


class Player:
    def __init__(self, args, display, home, files=()):
        home.clear_logs()
        self.home = home
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("HOME", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=home.path, XDG_RUNTIME_DIR=os.path.join(home.path, "run"),
                   XDG_CONFIG_HOME=os.path.join(home.path, ".config"), XDG_DATA_HOME=os.path.join(home.path, ".local/share"),
                   XDG_STATE_HOME=os.path.join(home.path, ".local/state"), XDG_CACHE_HOME=os.path.join(home.path, ".cache"),
                   DISPLAY=display.display, JACK_DEFAULT_SERVER=display.jack, JACK_NO_START_SERVER="1",
                   DBUS_SESSION_BUS_ADDRESS=display.bus, KORVO_ITUNES_BASE_URL="",
                   ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:" + home.alsa)
        if getattr(args, "perf_out", None):
            command = ["perf", "record", "-F", "2999", "-g", "--call-graph", "dwarf,16384", "-o", args.perf_out, "--"] + \
                      [args.player or os.path.join(REPO, "build", "bin", "KorvoPlayer")]
        elif args.player:
            command = [args.player]
        else:
            command = ["bash", os.path.join(REPO, "scripts", "run.sh")]
            env["KORVO_BUILD_DIR"] = os.path.join(REPO, "build")
        self.log = open(os.path.join(home.path, "stdout.txt"), "ab")
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(command + list(files), env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True, cwd=REPO)

    def wait_lines(self, needles, timeout=300):
        """perf_counter() at which each line first showed in the run log."""
        seen, offset, pending = {}, 0, b""
        deadline = time.time() + timeout
        while len(seen) < len(needles):
            if self.proc.poll() is not None:
                raise RuntimeError("the player ended (status %s) before %s" % (self.proc.returncode, needles))
            if time.time() > deadline:
                raise RuntimeError("no %s within %d s" % (needles, timeout))
            path = self.home.log_path()
            if path:
                with open(path, "rb") as f:
                    f.seek(offset)
                    data = f.read()
                now = time.perf_counter()
                offset += len(data)
                pending += data
                for n in needles:
                    if n not in seen and n.encode() in pending:
                        seen[n] = now
                pending = pending[-4096:]
            time.sleep(0.0005)
        return seen

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        else:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


def start_to_loaded(args, display, home, expected):
    p = Player(args, display, home)
    try:
        seen = p.wait_lines([OPENED, LOADED])
    finally:
        p.stop()
    if expected is not None and home.track_count() != expected:
        raise SystemExit("the player left %d rows for %d files" % (home.track_count(), expected))
    return seen[LOADED] - seen[OPENED]


def mode_startup(args, root):
    if shutil.which("mpd") is None:
        subprocess.run(["apt-get", "install", "-y", "mpd"], check=True)
    display = Display(args.dir)
    # --baseline: another build of the player (e.g. the one before a change) timed in the same
    # rounds, so that both meet the same load.
    players = [("player", args.player)] + ([("baseline", os.path.abspath(args.baseline))] if args.baseline else [])
    try:
        empty_root = os.path.join(args.dir, "EmptyMusic")
        os.makedirs(empty_root, exist_ok=True)
        homes = {name: (Home(os.path.join(args.dir, "home" if name == "player" else "home-" + name), root),
                        Home(os.path.join(args.dir, "home-empty" if name == "player" else "home-empty-" + name), empty_root))
                 for name, _ in players}
        mpd = Mpd(args.dir, root)
        rows = {name: [] for name, _ in players}
        floors = {name: [] for name, _ in players}
        mpd_rows = []
        print("load average before: %.2f %.2f %.2f" % os.getloadavg())
        for run in range(args.runs):
            mpd_rows.append(mpd.run(args.files))
            line = "run %d: mpd full %.3f s, unchanged %.3f s" % (run + 1, *mpd_rows[-1])
            for name, binary in players:
                runner = argparse.Namespace(player=binary, perf_out=None)
                home, empty = homes[name]
                home.write_settings()
                home.fresh_database()
                full = start_to_loaded(runner, display, home, args.files)
                unchanged = start_to_loaded(runner, display, home, args.files)
                empty.write_settings()
                empty.fresh_database()
                floors[name].append(start_to_loaded(runner, display, empty, 0))
                rows[name].append((full, unchanged))
                line += " | %s full %.3f s, unchanged %.3f s, empty %.3f s" % (name, full, unchanged, floors[name][-1])
            print(line, flush=True)
        mf = statistics.median(r[0] for r in mpd_rows)
        mu = statistics.median(r[1] for r in mpd_rows)
        print("median: mpd full %.3f s, unchanged %.3f s" % (mf, mu))
        for name, _ in players:
            pf = statistics.median(r[0] for r in rows[name])
            pu = statistics.median(r[1] for r in rows[name])
            fl = statistics.median(floors[name])
            print("median: %s full %.3f s, unchanged %.3f s, empty floor %.3f s | %s/mpd: full %.2f, unchanged %.2f;"
                  " unchanged over the floor %.3f s" % (name, pf, pu, fl, name, pf / mf, pu / mu, pu - fl))
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        display.close()


class XWatch:
    """MapNotify events of top-level windows, through Xlib."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    class WindowAttributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("rest", ctypes.c_char * 256)]

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)
        self.x.XSelectInput(self.d, self.x.XDefaultRootWindow(self.d), self.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.d)
        self.fd = self.x.XConnectionNumber(self.d)

    def wait_large_map(self, proc, min_width, timeout=120):
        event = (ctypes.c_long * 24)()
        deadline = time.time() + timeout
        while time.time() < deadline:
            if proc.poll() is not None:
                raise RuntimeError("the player ended before its window showed")
            while self.x.XPending(self.d):
                self.x.XNextEvent(self.d, event)
                now = time.perf_counter()
                if event[0] & 0xffffffff == self.MAP_NOTIFY:
                    window = ctypes.c_ulong(event[5]).value
                    attributes = self.WindowAttributes()
                    if self.x.XGetWindowAttributes(self.d, window, ctypes.byref(attributes)) and attributes.width >= min_width:
                        return now
            select.select([self.fd], [], [], 0.05)
        raise RuntimeError("no main window within %d s" % timeout)

    def close(self):
        self.x.XCloseDisplay(self.d)


def mode_profile(args, root):
    """One unchanged start under perf record (--perf-out), for a look at where the time goes."""
    display = Display(args.dir)
    try:
        home = Home(os.path.join(args.dir, "home"), root)
        home.write_settings()
        if not os.path.exists(home.db) or home.track_count() != args.files:
            home.fresh_database()
            args.perf_out, saved = None, args.perf_out
            start_to_loaded(args, display, home, args.files)
            args.perf_out = saved
        print("unchanged start under perf: %.3f s" % start_to_loaded(args, display, home, args.files))
    finally:
        display.close()


def mode_window(args, root):
    """Exec to the main window mapped, on the unchanged library; with --baseline the two builds
    alternate, run by run, so that both meet the same load."""
    display = Display(args.dir)
    players = [("player", args.player)] + ([("baseline", os.path.abspath(args.baseline))] if args.baseline else [])
    try:
        # One home for both builds, and the order turns each run: both start on the same
        # database and settings, and neither is always the one that follows the other.
        home = Home(os.path.join(args.dir, "home"), root)
        home.write_settings()
        if not os.path.exists(home.db) or home.track_count() != args.files:
            home.fresh_database()
            start_to_loaded(argparse.Namespace(player=args.player, perf_out=None), display, home, args.files)
        homes = {name: home for name, _ in players}
        times = {name: [] for name, _ in players}
        for run in range(args.runs):
            line = "run %d:" % (run + 1)
            for name, binary in (players if run % 2 == 0 else players[::-1]):
                watch = XWatch(display.display)
                p = Player(argparse.Namespace(player=binary, perf_out=None), display, homes[name])
                try:
                    shown = watch.wait_large_map(p.proc, 1300)  # the splash is 1200 wide
                    seen = p.wait_lines([OPENED, LOADED])
                finally:
                    p.stop()
                    watch.close()
                if homes[name].track_count() != args.files:
                    raise SystemExit("%s left %d rows for %d files" % (name, homes[name].track_count(), args.files))
                times[name].append((shown - p.started, seen[LOADED] - p.started, seen[LOADED] - seen[OPENED]))
                line += " | %s window %.3f s, library loaded %.3f s, rescan clock %.3f s" % (name, *times[name][-1])
            print(line, flush=True)
        for name, _ in players:
            print("median: %s exec to window %.3f s, to library loaded %.3f s, rescan clock %.3f s"
                  % (name, *(statistics.median(t[k] for t in times[name]) for k in range(3))))
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        display.close()


def thread_times(pid):
    """{tid: (name, utime + stime in clock ticks)} of every thread of pid."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if tid == str(pid):
            name = "message thread"
        fields = text[text.rindex(")") + 2:].split()
        out[tid] = (name, int(fields[11]) + int(fields[12]))
    return out


def descendant_times(pid):
    """{pid: utime + stime in clock ticks} of every process started under pid (the web helper
    and its WebKit processes), not pid itself."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    text = f.read()
            except OSError:
                continue
            fields = text[text.rindex(")") + 2:].split()
            children.setdefault(int(fields[1]), []).append((int(entry), int(fields[11]) + int(fields[12])))
    out, todo = {}, [pid]
    while todo:
        for child, ticks in children.get(todo.pop(), []):
            out[child] = ticks
            todo.append(child)
    return out


def cpu_window(pid, seconds):
    """(% of one core of the player's threads, {thread name: %}, % of its helper processes)."""
    before, helpers_before = thread_times(pid), descendant_times(pid)
    start = time.perf_counter()
    time.sleep(seconds)
    after, helpers_after = thread_times(pid), descendant_times(pid)
    elapsed = time.perf_counter() - start
    hz = os.sysconf("SC_CLK_TCK")
    per = {}
    for tid, (name, ticks) in after.items():
        used = ticks - before.get(tid, (name, 0))[1]
        per[name] = per.get(name, 0.0) + 100.0 * used / hz / elapsed
    helpers = sum(t - helpers_before.get(p, 0) for p, t in helpers_after.items())
    return sum(per.values()), per, 100.0 * helpers / hz / elapsed


def xdotool(display, *arguments):
    return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=display.display),
                          capture_output=True, text=True).stdout.split()


def main_window(display, pid):
    """The player's largest visible window (not the tray icon's, not the notch player's)."""
    best, area = 0, 0
    for w in xdotool(display, "search", "--onlyvisible", "--pid", str(pid), "--name", "KorvoPlayer"):
        geometry = dict(v.split("=") for v in xdotool(display, "getwindowgeometry", "--shell", w) if "=" in v)
        if int(geometry.get("WIDTH", 0)) * int(geometry.get("HEIGHT", 0)) > area:
            best, area = int(w), int(geometry["WIDTH"]) * int(geometry["HEIGHT"])
    return best


class XTray:
    """Owns the X system tray selection (so the player makes a tray icon and may hide to it) and
    asks windows to close as a window manager does (WM_DELETE_WINDOW)."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
                                         [ctypes.c_ulong] * 2
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = x.XOpenDisplay(display.encode())
        root = x.XDefaultRootWindow(self.d)
        self.owner = x.XCreateSimpleWindow(self.d, root, 0, 0, 1, 1, 0, 0, 0)
        x.XSetSelectionOwner(self.d, x.XInternAtom(self.d, b"_NET_SYSTEM_TRAY_S0", 0), self.owner, 0)
        x.XFlush(self.d)

    def close_window(self, window):
        event = (ctypes.c_long * 24)()
        event[0] = 33  # ClientMessage
        event[2] = 1
        event[4] = window
        event[5] = self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        event[6] = 32
        event[7] = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.d, window, 0, 0, event)
        self.x.XFlush(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)


IDLE_STATES = ("shown, nothing loaded", "shown, covered", "minimised", "hidden to the tray", "notch player shown",
               "playing", "playing, minimised", "playing, hidden to the tray")


def mode_idle(args, _root):
    small_base = os.path.join(args.dir, "idle")
    os.makedirs(small_base, exist_ok=True)
    small_root, _ = generate(small_base, 12)
    long_file = os.path.join(small_base, "long.flac")
    if not os.path.exists(long_file):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", long_file, "synth", "300", "sine", "440",
                        "vol", "0.3"], check=True)
    if shutil.which("openbox") is None:
        subprocess.run(["apt-get", "install", "-y", "openbox"], check=True)
    display = Display(args.dir, window_manager=True)
    tray = XTray(display.display)
    results = {}
    try:
        home = Home(os.path.join(args.dir, "home-idle"), small_root)
        home.fresh_database()
        for state in [s for s in IDLE_STATES if not args.states or s in args.states.split(";")]:
            home.write_settings({"notchMiniPlayerEnabled": 1 if state.startswith("notch") else 0})
            files = [long_file] if state.startswith("playing") else []
            p = Player(args, display, home, files)
            cover = None
            try:
                p.wait_lines([LOADED])
                time.sleep(2)
                window = main_window(display, p.proc.pid)
                if state.endswith("minimised"):
                    xdotool(display, "windowminimize", str(window))
                elif state.endswith("covered"):
                    cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0", "cover"],
                                             env=dict(os.environ, DISPLAY=display.display), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                elif state.endswith("tray"):
                    tray.close_window(window)  # the close button's path: hides to the tray
                time.sleep(args.rest)
                if state.endswith("tray") and main_window(display, p.proc.pid) == window:
                    print("(the window did not hide to the tray)")
                total, per, helpers = cpu_window(p.proc.pid, args.window)
                results[state] = (total, per)
                top = sorted(per.items(), key=lambda kv: -kv[1])[:5]
                print("%-28s total %5.2f %% | %s | helper processes %.2f %%" %
                      (state, total, ", ".join("%s %.2f" % kv for kv in top), helpers), flush=True)
                if args.screenshot and state in ("shown, nothing loaded", "notch player shown", "playing"):
                    shot = args.screenshot.replace(".png", "-" + state.split(",")[0].replace(" ", "-") + ".png")
                    subprocess.run(["import", "-window", "root", shot], env=dict(os.environ, DISPLAY=display.display))
            finally:
                if cover:
                    cover.kill()
                    cover.wait()
                p.stop()
    finally:
        tray.close()
        display.close()
    return results


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def mode_wallpaper(args, _root):
    base = os.path.join(args.dir, "idle")
    os.makedirs(base, exist_ok=True)
    library, _ = generate(base, 12)
    # Pink noise: every band moves, as with music, so the bars are drawn as often as they can be.
    long_file = os.path.join(base, "noise.flac")
    if not os.path.exists(long_file):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", long_file, "synth", "300", "pinknoise",
                        "vol", "0.3"], check=True)
    display = Display(args.dir, window_manager=True, screen="1728x972x24")
    totals = {"off": [], "on": []}
    try:
        home = Home(os.path.join(args.dir, "home-wallpaper"), library)
        home.fresh_database()
        for run in range(args.runs):
            for state in [s for s in (("off", "on") if run % 2 == 0 else ("on", "off"))
                          if not args.states or s in args.states.split(";")]:
                home.write_settings({"wallpaperEnabled": 1 if state == "on" else 0, "wallpaperType": 0,
                                     "wallpaperWebPage": "audio_visualizer", "wallpaperRestoreOnStartup": 1})
                p = Player(args, display, home, [long_file])
                try:
                    p.wait_lines([LOADED])
                    time.sleep(args.rest)
                    perf = None
                    if args.perf_wallpaper and state == "on" and run == 0:
                        # The player and every process it started, for a look at where the time goes.
                        pids = [p.proc.pid] + list(descendant_times(p.proc.pid))
                        perf = subprocess.Popen(["perf", "record", "-F", "999", "-g", "-o", args.perf_wallpaper, "-p",
                                                 ",".join(map(str, pids)), "--", "sleep", str(args.window)],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    helpers_before = descendant_times(p.proc.pid)
                    total, per, helpers = cpu_window(p.proc.pid, args.window)
                    helpers_after = descendant_times(p.proc.pid)
                    if perf:
                        perf.wait()
                    # Each kind of helper process, added up (the page's WebKit process and the
                    # web helper that shows it, and the same for any other web view).
                    names = {}
                    for pid, ticks in helpers_after.items():
                        used = 100.0 * (ticks - helpers_before.get(pid, 0)) / os.sysconf("SC_CLK_TCK") / args.window
                        names[process_name(pid)] = names.get(process_name(pid), 0.0) + used
                    totals[state].append(total + helpers)
                    top = sorted(per.items(), key=lambda kv: -kv[1])[:4]
                    print("run %d %-3s player %5.2f %% (%s) + helpers %5.2f %% (%s) = %5.2f %%" %
                          (run + 1, state, total, ", ".join("%s %.2f" % kv for kv in top), helpers,
                           ", ".join("%s %.2f" % kv for kv in sorted(names.items())), total + helpers), flush=True)
                    if args.screenshot and state == "on" and run == 0:
                        subprocess.run(["import", "-window", "root", args.screenshot],
                                       env=dict(os.environ, DISPLAY=display.display))
                finally:
                    p.stop()
        if totals["off"] and totals["on"]:
            off, on = statistics.median(totals["off"]), statistics.median(totals["on"])
            print("median: off %.2f %%, on %.2f %%, added %.2f %% of one core" % (off, on, on - off))
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        display.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", nargs="?", default="startup", choices=["startup", "window", "idle", "profile", "wallpaper"])
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--dir", default="/tmp/korvo-startup-bench")
    parser.add_argument("--player", help="this binary instead of scripts/run.sh")
    parser.add_argument("--baseline", help="startup, window: also time this build of the player, in the same rounds")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--rest", type=float, default=10.0, help="idle: seconds before each window")
    parser.add_argument("--window", type=float, default=10.0, help="idle: seconds measured")
    parser.add_argument("--states", help="idle, wallpaper (off, on): only these states, separated by ';'")
    parser.add_argument("--perf-out", help="profile: perf.data written here")
    parser.add_argument("--perf-wallpaper", help="wallpaper: perf.data of the player and its processes, first run on")
    parser.add_argument("--display-number", type=int, help="the Xvfb display number (default: a free one above 200)")
    parser.add_argument("--screenshot", help="idle: save the shown window here; wallpaper: the screen, first run on")
    args = parser.parse_args()
    Display.number = args.display_number
    if args.runs is None:
        args.runs = 5 if args.mode == "window" else 3
    if args.player:
        args.player = os.path.abspath(args.player)

    os.makedirs(args.dir, exist_ok=True)
    root = None
    if args.mode not in ("idle", "wallpaper"):
        t = time.perf_counter()
        root, _ = generate(args.dir, args.files)
        print("library: %d files in %s (ready in %.1f s)" % (args.files, root, time.perf_counter() - t))
        subprocess.run("find '%s' -type f -exec cat {} + > /dev/null" % root, shell=True)
    {"startup": mode_startup, "window": mode_window, "idle": mode_idle, "profile": mode_profile,
     "wallpaper": mode_wallpaper}[args.mode](args, root)


if __name__ == "__main__":
    main()
