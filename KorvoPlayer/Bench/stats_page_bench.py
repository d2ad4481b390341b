#!/usr/bin/env python3
"""The real player's statistics page: from the click on Home's "Statistics" button to the page's
frames on the screen, measured from outside on the generated 20,000-track library with a year of
listening.

    KorvoPlayer/Bench/stats_page_bench.py [--runs 3] [--reopens 10] [--player build/bin/KorvoPlayer]
                                         [--demo build/bin/korvo_tracklist_demo] [--dir /tmp/korvo-stats-bench]
                                         [--cpu 3] [--screenshot out.png]

The player runs on one core (taskset --cpu) in a private home, on an Xvfb screen of 1728 x 972
with openbox, as startup_bench.py starts it. The click is an XTest press and release on the
button; the clock starts when the release is flushed to the server. The screen is then read
pixel by pixel (XGetImage of the server's frame buffer, what a user sees) until:
  page    the page's own top bar is there (the selected range button, blue): the page's first frame;
  figures the first bar of the monthly chart is there: the built snapshot drawn by the page.
The first open makes the page (its web view and page load); the re-opens go back Home through
the sidebar and click again (page kept, its snapshot rebuilt on a worker). Prints every time and
p50/p95 per kind; with --screenshot the screen at the end of the first open. Beside each wall
time, the CPU spent from the release until both points were seen: by the player's message thread,
and by the player with every process it started (the web helper and the page's processes), read
from the kernel's per-thread schedstat.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import Display, Home, Player, REPO, LOADED, main_window, xdotool  # noqa: E402

# Points in the main window (1728 x 972 screen, window as openbox places it), found on screenshots.
STATS_BUTTON = (777, 280)   # Home's "Statistics" button
SIDEBAR_HOME = (78, 74)     # the sidebar's "Home" entry
WELCOME_CLOSE = (991, 195)  # the first-launch panel's close button
RANGE_BUTTON = (1379, 103)  # the statistics page's selected range button ("Year"), beside its text
FIRST_BAR = (373, 485)      # the first bar of the statistics page's monthly chart


class Screen:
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
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = x.XOpenDisplay(display.encode())
        self.root = x.XDefaultRootWindow(self.d)

    def pixel(self, px, py):
        """(r, g, b) of the screen at a point, read from the server."""
        image = self.x.XGetImage(self.d, self.root, px, py, 1, 1, 0xFFFFFF, 2)  # ZPixmap
        v = self.x.XGetPixel(image, 0, 0)
        self.x.XDestroyImage(image)
        return (v >> 16) & 255, (v >> 8) & 255, v & 255

    def click(self, px, py, before_release=None):
        """Press and release at a point; perf_counter() once the release reached the server."""
        self.t.XTestFakeMotionEvent(self.d, -1, px, py, 0)
        self.x.XSync(self.d, 0)
        time.sleep(0.05)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.x.XSync(self.d, 0)
        time.sleep(0.03)
        if before_release:
            before_release()
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XSync(self.d, 0)
        return time.perf_counter()

    def close(self):
        self.x.XCloseDisplay(self.d)


def blue(rgb):
    r, g, b = rgb
    return b > 180 and r < 80 and b - g > 40


def wait_for(screen, points, start, timeout=20.0):
    """ms from start until each named point first reads blue."""
    seen = {}
    deadline = start + timeout
    while len(seen) < len(points):
        now = time.perf_counter()
        if now > deadline:
            raise RuntimeError("not on the screen within %.0f s: %s" % (timeout, sorted(set(points) - set(seen))))
        for name, (px, py) in points.items():
            if name not in seen and blue(screen.pixel(px, py)):
                seen[name] = (time.perf_counter() - start) * 1000.0
    return seen


def wait_until(predicate, timeout, what):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            raise RuntimeError("no " + what)
        time.sleep(0.05)


def thread_cpu_ms(pid, tid):
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
            return int(f.read().split()[0]) / 1e6
    except OSError:
        return 0.0


def tree_cpu_ms(root):
    """CPU of every thread of root and its descendants, ms, by (pid, tid)."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(name))
            except (OSError, IndexError, ValueError):
                pass
    threads, todo = {}, [root]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for t in tids:
            threads[(pid, int(t))] = thread_cpu_ms(pid, int(t))
    return threads


def percentile(values, p):
    v = sorted(values)
    return v[max(0, min(len(v) - 1, int(-(-p * len(v) // 1)) - 1))]


def close_run(screen, player, display):
    """Ends one run's screen reader, player and display, whichever were started."""
    if screen:
        screen.close()
    if player:
        player.stop()
    display.close()


def print_open_tables(first, again):
    """first, again: {what: [ms, ...]} of the first opens and the re-opens."""
    for title, table in (("first open", first), ("re-open", again)):
        for k, v in table.items():
            if v:
                print("%s %s: n=%d p50 %.1f ms p95 %.1f ms max %.1f ms" % (title, k, len(v), statistics.median(v),
                                                                      percentile(v, 0.95), max(v)))


def bench_arguments(default_dir):
    """The options both click benches take; each adds its own."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--reopens", type=int, default=10)
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    ap.add_argument("--demo", default=os.path.join(REPO, "build", "bin", "korvo_tracklist_demo"))
    ap.add_argument("--dir", default=default_dir)
    ap.add_argument("--cpu", default="3")
    ap.add_argument("--screenshot")
    return ap


def fresh_folder(path):
    root = os.path.abspath(path)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root


def start_player(args, display, home):
    """The player alone on one core, started directly (not through scripts/run.sh), its library
    loaded; its window's top left once the window is placed."""
    player = Player(argparse.Namespace(player="taskset", perf_out=None), display, home,
                    files=("-c", args.cpu, os.path.abspath(args.player)))
    player.wait_lines([LOADED], timeout=300)

    def placed():
        # The window can be replaced between the search and the question on a loaded machine.
        window = main_window(display, player.proc.pid)
        g = dict(v.split("=") for v in xdotool(display, "getwindowgeometry", "--shell", str(window)) if "=" in v) if window else {}
        return g if "X" in g and "Y" in g else None
    wait_until(lambda: placed() is not None, 60, "main window")
    geometry = placed()
    return player, (int(geometry["X"]), int(geometry["Y"]))


def open_first_page(screen, at, entry):
    """The generated library's folder is not on this disk: the first-launch panel opens; it is
    closed and the page the clicks start from shown through its sidebar entry, then left until it
    is drawn and the library's first reads are done."""
    time.sleep(3)
    screen.click(*at(WELCOME_CLOSE))
    time.sleep(1)
    screen.click(*at(entry))
    time.sleep(8)


def main():
    ap = bench_arguments("/tmp/korvo-stats-bench")
    args = ap.parse_args()

    root = fresh_folder(args.dir)
    template = os.path.join(root, "template")
    os.makedirs(template)
    # The library and its listening, written once (the demo's "listening-data" state) and copied
    # into each run's home.
    subprocess.run(["taskset", "-c", args.cpu, args.demo, "listening-data", "-", template], check=True,
                   env=dict(os.environ, DISPLAY=""), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)

    first = {"page": [], "figures": [], "main thread cpu": [], "all processes cpu": []}
    again = {"page": [], "figures": [], "main thread cpu": [], "all processes cpu": []}

    def cpu_now(pid):
        return thread_cpu_ms(pid, pid), tree_cpu_ms(pid)

    def add_cpu(table, before, pid):
        after = cpu_now(pid)
        table["main thread cpu"].append(after[0] - before[0])
        # Threads that ended meanwhile are left out; new ones count from 0.
        spent = sum(ms - before[1].get(key, 0.0) for key, ms in after[1].items())
        table["all processes cpu"].append(spent)
        return after[0] - before[0], spent
    for run in range(args.runs):
        display = Display(root, window_manager=True, screen="1728x972x24")
        home = Home(os.path.join(root, "home%d" % run), "/nonexistent")
        for name in os.listdir(template):
            src = os.path.join(template, name)
            if os.path.isfile(src):
                shutil.copy(src, os.path.join(home.data, name))
        home.write_settings()
        player = None
        screen = None
        try:
            player, (ox, oy) = start_player(args, display, home)
            screen = Screen(display.display)
            at = lambda p: (ox + p[0], oy + p[1])  # noqa: E731
            open_first_page(screen, at, SIDEBAR_HOME)
            if args.screenshot and run == 0:
                subprocess.run(["import", "-window", "root", args.screenshot.replace(".png", "-home.png")],
                               env=dict(os.environ, DISPLAY=display.display))
            print("run %d window at %d,%d" % (run, ox, oy), flush=True)
            cpu0 = []
            t0 = screen.click(*at(STATS_BUTTON), before_release=lambda: cpu0.extend(cpu_now(player.proc.pid)))
            seen = wait_for(screen, {"page": at(RANGE_BUTTON), "figures": at(FIRST_BAR)}, t0)
            cpu = add_cpu(first, cpu0, player.proc.pid)
            print("run %d first open: page %.1f ms, figures %.1f ms; cpu main thread %.1f ms, all processes %.1f ms"
                  % (run, seen["page"], seen["figures"], cpu[0], cpu[1]), flush=True)
            for k in seen:
                first[k].append(seen[k])
            if args.screenshot and run == 0:
                time.sleep(1)
                subprocess.run(["import", "-window", "root", args.screenshot], env=dict(os.environ, DISPLAY=display.display))
            for i in range(args.reopens):
                screen.click(*at(SIDEBAR_HOME))
                wait_until(lambda: not blue(screen.pixel(*at(RANGE_BUTTON))), 20, "Home again")
                time.sleep(1.5)
                cpu0 = []
                t0 = screen.click(*at(STATS_BUTTON), before_release=lambda: cpu0.extend(cpu_now(player.proc.pid)))
                seen = wait_for(screen, {"page": at(RANGE_BUTTON), "figures": at(FIRST_BAR)}, t0)
                cpu = add_cpu(again, cpu0, player.proc.pid)
                print("run %d re-open %d: page %.1f ms, figures %.1f ms; cpu main thread %.1f ms, all processes %.1f ms"
                      % (run, i, seen["page"], seen["figures"], cpu[0], cpu[1]), flush=True)
                for k in seen:
                    again[k].append(seen[k])
        except Exception as e:
            if args.screenshot:
                subprocess.run(["import", "-window", "root", args.screenshot.replace(".png", "-failed.png")],
                               env=dict(os.environ, DISPLAY=display.display))
            # The other runs still count: a loaded machine can miss one run's deadline.
            print("run %d failed: %s" % (run, e), flush=True)
        finally:
            close_run(screen, player, display)

    print_open_tables(first, again)


if __name__ == "__main__":
    main()
