#!/usr/bin/env python3
"""Memory of the real player after every sidebar page has been shown once, on a large library.

    KorvoPlayer/Bench/pages_memory_bench.py [--files 20000] [--dir /tmp/korvo-pages-memory]
                                           [--player build/bin/KorvoPlayer] [--runs 3]
                                           [--heaptrack OUT] [--screenshots DIR]

The player starts as in startup_bench.py (private home, Xvfb at 1728x972 with openbox, dummy
JACK server, no online services) on the library scan_vs_mpd.py generates; a first start scans it
into library.db, which every later start reuses. --queue CONTEXT starts each run with the play
queue a track played from that list leaves (view:allmusic:0: the whole library). Each run then
clicks the sidebar's entries one after another (Home, Now Playing, Radio, All Music, All Videos,
Favorites, Playlists, History, DSP Playground, the first imported folder, Audio Effects, AI
Assistant; each left for a few seconds), waits for the player to settle and reads the proportional
set size (PSS, /proc/PID/smaps_rollup) of the player and of every process it started. Prints
each run's figures per process name and the min/median/max of the total.

--heaptrack OUT runs the player under heaptrack (Debian package, installed here when missing; not
part of the test setup) for one run and prints the top allocation sites still held at the end
(heaptrack_print --print-leaks) and the peak consumers, each with the player's own functions that
took most of it: an entry such as the framework's image allocation gathers every picture.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scan_vs_mpd import generate  # noqa: E402
from startup_bench import Display, Home, Player, REPO, LOADED, main_window  # noqa: E402
from stats_page_bench import Screen  # noqa: E402

# Sidebar entries of the main window on a 1728x972 screen as openbox places it (from screenshots),
# in their order there: the pages, the first imported folder, then the two that open panels.
SIDEBAR = [("Home", 165, 123), ("Now Playing", 186, 154), ("Radio", 165, 184), ("All Music", 176, 214),
           ("All Videos", 178, 243), ("Favorites", 180, 277), ("Playlists", 173, 310), ("History", 170, 339),
           ("DSP Playground", 198, 370), ("Folder", 170, 436), ("Audio Effects", 190, 784), ("AI Assistant", 185, 817)]


def sidebar_points(args):
    if args.sidebar:
        points = []
        for item in args.sidebar.split(";"):
            name, x, y = item.split(",")
            points.append((name, int(x), int(y)))
        return points
    return SIDEBAR


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_tree(root):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(name))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def player_pid(proc):
    """The player itself under a wrapper (run.sh, heaptrack): the KorvoPlayer process of the tree."""
    for pid in process_tree(proc.pid):
        if name_of(pid) == "KorvoPlayer":
            return pid
    return proc.pid


def memory_by_name(proc):
    """PSS in kB and the number of processes, per process name, of the player's tree."""
    by_name, counts = {}, {}
    for pid in process_tree(player_pid(proc)):
        name = name_of(pid)
        by_name[name] = by_name.get(name, 0) + pss_kb(pid)
        counts[name] = counts.get(name, 0) + 1
    return by_name, counts


def mappings_by_kind(pid, top=12):
    """The player's PSS per kind of mapping (its heap, anonymous memory, each file mapped), largest first."""
    kinds, name = {}, None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else "[anonymous]"
                elif head and head[0] == "Pss:" and name is not None:
                    kinds[name] = kinds.get(name, 0) + int(head[1])
    except OSError:
        return []
    return sorted(kinds.items(), key=lambda kv: -kv[1])[:top]


# Frames of the framework, the standard library and the C library: the first frame that is none of
# these names the part of the player that made the allocation.
FOREIGN_FRAMES = ("juce::", "std::", "__", "0x", "operator new", "malloc", "calloc", "realloc", "start_thread", "clone",
                  "void std::", "void juce::", "sqlite3", "FT_", "png_", "g_")
ALLOCATING_FRAMES = ("juce::Image::", "juce::NativeImageType", "juce::SoftwareImageType", "juce::MemoryBlock", "juce::HeapBlock",
                     "juce::ArrayBase", "operator new", "malloc", "calloc", "realloc")


def heaptrack_amount(line):
    """Bytes and calls of a heaptrack_print entry line ("1.38M leaked over 3 calls from:")."""
    words = line.split()
    size, unit = words[0][:-1], words[0][-1]
    scale = {"B": 1, "K": 1e3, "M": 1e6, "G": 1e9}
    if unit not in scale:
        size, unit = words[0], "B"
    return float(size) * scale[unit], int(words[words.index("over") + 1])


def format_bytes(size):
    return "%.2f MB" % (size / 1e6) if size >= 1e5 else "%.1f KB" % (size / 1e3)


TOTALS = ("peak heap memory", "peak RSS", "total memory leaked")


def own_function(frames):
    """The player's function among a path's frames, innermost first; else the first frame past
    the allocation itself (a decoder, say)."""
    past = next((f for f in frames if not f.startswith(ALLOCATING_FRAMES)), frames[0] if frames else "")
    return next((f for f in frames if not f.startswith(FOREIGN_FRAMES) and f != "main"), past)


def heaptrack_entries(lines):
    """The top entries of a heaptrack_print listing, each [its line, the allocating function,
    [(a path's line, its frames)]], and the lines of the totals."""
    entries, totals, path = [], [], None
    for i, line in enumerate(lines):
        if line.startswith(TOTALS):
            totals.append(line)
            path = None
        elif " leaked over " in line or " peak memory consumed over " in line:
            if line.rstrip().endswith("from:") and entries:
                path = (line, [])
                entries[-1][2].append(path)
            elif line.rstrip().endswith("from"):
                entries.append([line, lines[i + 1].strip() if i + 1 < len(lines) else "", []])
                path = None
        elif path is not None and line.startswith("    ") and not line.strip().startswith(("in ", "at ")):
            path[1].append(line.strip())
    return entries, totals


def summarise_heaptrack(text, paths=6):
    """The entries of a heaptrack_print listing: size, calls and allocating function, then the
    player's own functions that took most of it, over all its paths (an entry such as the
    framework's image allocation gathers every picture of the program), then the totals."""
    entries, totals = heaptrack_entries(text.splitlines())
    out = []
    for line, function, entry_paths in entries:
        out.append("%s\n    %s" % (line, function))
        by_own = {}  # the player's function: [bytes, calls]
        for path_line, frames in entry_paths:
            size, calls = heaptrack_amount(path_line)
            total = by_own.setdefault(own_function(frames), [0.0, 0])
            total[0] += size
            total[1] += calls
        ranked = sorted(by_own.items(), key=lambda kv: -kv[1][0])
        for own, (size, calls) in ranked[:paths]:
            out.append("      %s over %d calls: %s" % (format_bytes(size), calls, own[:140]))
        if len(ranked) > paths:
            out.append("      (and %d more callers)" % (len(ranked) - paths))
    return "\n".join(out + totals)


class Args:
    def __init__(self, player, perf_out=None):
        self.player = player
        self.perf_out = perf_out


def visit_pages(display, player, points, shots, run):
    screen = Screen(display.display)
    try:
        for name, x, y in points:
            screen.click(x, y)
            # Each page is left long enough to load its pictures and its web view.
            time.sleep(4.0)
            if shots:
                subprocess.run(["import", "-display", display.display, "-window", "root",
                                os.path.join(shots, "run%d-%s.png" % (run, name.replace(" ", "_")))], check=False)
    finally:
        screen.close()
    time.sleep(5.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--dir", default="/tmp/korvo-pages-memory")
    parser.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--heaptrack", help="output base of a heaptrack run (one run)")
    parser.add_argument("--screenshots", help="folder for a screenshot after each page")
    parser.add_argument("--smaps", action="store_true", help="also print where the player's own PSS lies, per mapping")
    parser.add_argument("--sidebar", help="name,x,y;name,x,y... of the sidebar entries (default: the built-in list)")
    parser.add_argument("--queue", help="play-queue context each run starts with, as a track played there leaves it"
                                        " (view:allmusic:0 is the whole library)")
    args = parser.parse_args()

    # Nothing online: the player's own memory, not that of answers from the network.
    os.environ["KORVO_ONLINE_SERVICES"] = "off"
    if args.heaptrack and shutil.which("heaptrack") is None:
        subprocess.run(["apt-get", "install", "-y", "heaptrack"], check=True)
    os.makedirs(args.dir, exist_ok=True)
    root, _ = generate(args.dir, args.files)
    subprocess.run("find '%s' -type f -exec cat {} + > /dev/null" % root, shell=True)
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    display = Display(args.dir, window_manager=True, screen="1728x972x24")
    home = Home(os.path.join(args.dir, "home"), root)
    points = sidebar_points(args)
    totals = []
    try:
        home.write_settings()
        if not os.path.exists(home.db) or home.track_count() != args.files:
            home.fresh_database()
            p = Player(Args(args.player), display, home)
            try:
                p.wait_lines([LOADED], timeout=600)
                home.wait_for_tracks(args.files)
            finally:
                p.stop()

        runs = 1 if args.heaptrack else args.runs
        for run in range(1, runs + 1):
            player = args.player
            if args.heaptrack:
                wrapper = os.path.join(args.dir, "heaptrack-player.sh")
                with open(wrapper, "w") as f:
                    f.write("#!/bin/sh\nexec heaptrack -o '%s' '%s' \"$@\"\n" % (args.heaptrack, args.player))
                os.chmod(wrapper, 0o755)
                player = wrapper
            queue_file = os.path.join(home.data, "playQueue.txt")
            if args.queue:
                with open(queue_file, "w") as f:
                    json.dump({"v": 2, "ctx": args.queue, "index": 0}, f)
            elif os.path.exists(queue_file):
                os.remove(queue_file)
            p = Player(Args(player), display, home)
            try:
                p.wait_lines([LOADED], timeout=600)
                time.sleep(3.0)
                visit_pages(display, p, points, args.screenshots, run)
                by_name, counts = memory_by_name(p.proc)
                total = sum(by_name.values())
                totals.append(total)
                print("run %d: PSS total %.1f MB | %s" % (run, total / 1024.0, ", ".join(
                    "%s %.1f MB (%d)" % (k, v / 1024.0, counts[k]) for k, v in sorted(by_name.items(), key=lambda kv: -kv[1]))),
                      flush=True)
                if args.smaps:
                    print("  player by mapping: " + ", ".join("%s %.1f MB" % (os.path.basename(k) or k, v / 1024.0)
                                                          for k, v in mappings_by_kind(player_pid(p.proc))), flush=True)
            finally:
                p.stop()
    finally:
        display.close()

    if totals:
        print("PSS total min/median/max: %.1f/%.1f/%.1f MB" % (min(totals) / 1024.0, statistics.median(totals) / 1024.0,
                                                               max(totals) / 1024.0))
    if args.heaptrack:
        folder = os.path.dirname(os.path.abspath(args.heaptrack))
        for name in sorted(os.listdir(folder)):
            if name.startswith(os.path.basename(args.heaptrack)) and name.endswith((".zst", ".gz")):
                data = os.path.join(folder, name)
                print("heaptrack data: " + data)
                # What the player still held at the end (after every page), and its peak.
                for flags in (["--print-leaks", "1", "--print-peaks", "0"], ["--print-leaks", "0", "--print-peaks", "1"]):
                    out = subprocess.run(["heaptrack_print", "-f", data, "--print-allocators", "0", "--print-temporary", "0",
                                          "--peak-limit", "12",
                                          "--sub-peak-limit", "40"] + flags, capture_output=True, text=True).stdout
                    print(summarise_heaptrack(out))


if __name__ == "__main__":
    main()
