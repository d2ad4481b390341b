#!/usr/bin/env python3
"""The real player's All Music page: from the click on the sidebar's "All Music" entry to the page's
frames on the screen, measured from outside on the generated 20,000-track library (the track list
demo's "allmusic-data" state: covers, genres, compilations, same-named albums).

    KorvoPlayer/Bench/all_music_click_bench.py [--runs 3] [--reopens 10] [--player build/bin/KorvoPlayer]
                                              [--demo build/bin/korvo_tracklist_demo] [--dir /tmp/korvo-allmusic-bench]
                                              [--cpu 3] [--display N] [--template DIR] [--screenshot out.png]

The player runs on one core (taskset --cpu) in a private home, on an Xvfb screen of 1728 x 972
with openbox (display N when given), online services off. The click is an XTest press and release
on the entry; the clock starts when the release is flushed to the server (the sidebar switches on
the release). The screen is then read pixel by pixel (XGetImage of the server's frame buffer) until:
  sidebar  the sidebar's entry is highlighted: the window's first frame after the click;
  page     the tab bar's selected pill (Overview) turns orange: the page's first frame of its
           250 ms fade-in (about a fifth opaque);
  in       the pill is fully orange: the fade-in done;
  cards    the first Recent Activity card's cover is there: the snapshot landed, its cards drawn.
The clicks start from the favourites page (a page of the window's own: leaving Home's web view
would time that view's going). The first open makes the page and its snapshot; the re-opens go
back to the favourites through the sidebar and click again (the page is kept). Prints every time
and p50/p95 per kind.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import Display, Home  # noqa: E402
from stats_page_bench import (Screen, bench_arguments, close_run, fresh_folder, open_first_page, print_open_tables,  # noqa: E402
                              start_player, wait_until)

# Points in the main window (1728 x 972 screen, window as openbox places it), found on screenshots.
SIDEBAR_ALL_MUSIC = (89, 165)  # the sidebar's "All Music" entry
SIDEBAR_FAVORITES = (89, 231)  # the sidebar's "Favorites" entry: a page of the window's own, no web view
SIDEBAR_HIGHLIGHT = (210, 167)  # inside the highlight of the sidebar's "All Music" entry
OVERVIEW_PILL = (625, 90)      # inside the tab bar's Overview pill, beside its text
FIRST_COVER = (343, 509)       # inside the cover of the first Recent Activity card


def orange(rgb):
    r, g, b = rgb
    return r > 200 and 100 < g < 180 and b < 110


def tinted(rgb):
    # The orange pill at about a fifth of its opacity over the dark grey background.
    r, g, b = rgb
    return r - b > 40


def light(rgb):
    # The entry's pale blue highlight; the sparkles drifting over the window are white or grey.
    r, g, b = rgb
    return r > 150 and b - r > 20


def coloured(rgb):
    # The generated covers are saturated gradients; the page's background is a dark grey.
    return max(rgb) - min(rgb) > 40


KINDS = ("sidebar", "page", "in", "cards")


def wait_for(screen, at, start, timeout=30.0):
    """ms from start to each of KINDS."""
    seen = {}
    deadline = start + timeout
    while len(seen) < len(KINDS):
        if time.perf_counter() > deadline:
            raise RuntimeError("not on the screen within %.0f s: %s" % (timeout, sorted(set(KINDS) - set(seen))))
        now = lambda: (time.perf_counter() - start) * 1000.0  # noqa: E731
        if "sidebar" not in seen and light(screen.pixel(*at(SIDEBAR_HIGHLIGHT))):
            seen["sidebar"] = now()
        pill = screen.pixel(*at(OVERVIEW_PILL))
        if "page" not in seen and tinted(pill):
            seen["page"] = now()
        if "in" not in seen and orange(pill):
            seen["in"] = now()
        # A cover only counts on the page: the page before it may show colours there.
        if "page" in seen and "cards" not in seen and coloured(screen.pixel(*at(FIRST_COVER))):
            seen["cards"] = now()
    return seen


def report(run, what, seen):
    print("run %d %s: " % (run, what) + ", ".join("%s %.1f ms" % (k, seen[k]) for k in KINDS), flush=True)


def main():
    ap = bench_arguments("/tmp/korvo-allmusic-bench")
    ap.add_argument("--display", type=int)
    ap.add_argument("--template", help="a data folder the demo wrote before, used instead of writing one")
    args = ap.parse_args()
    os.environ["KORVO_ONLINE_SERVICES"] = "off"

    root = fresh_folder(args.dir)
    template = args.template or os.path.join(root, "template")
    if not args.template:
        os.makedirs(template)
        subprocess.run(["taskset", "-c", args.cpu, args.demo, "allmusic-data", "-", template], check=True,
                       env=dict(os.environ, DISPLAY=""), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)

    first = {k: [] for k in KINDS}
    again = {k: [] for k in KINDS}
    for run in range(args.runs):
        display = Display(root, window_manager=True, screen="1728x972x24", number=args.display)
        home = Home(os.path.join(root, "home%d" % run), "/nonexistent")
        shutil.copytree(template, home.data, dirs_exist_ok=True)
        home.write_settings()
        player = None
        screen = None
        shot = lambda name: subprocess.run(["import", "-window", "root", name],  # noqa: E731
                                           env=dict(os.environ, DISPLAY=display.display))
        try:
            player, (ox, oy) = start_player(args, display, home)
            screen = Screen(display.display)
            at = lambda p: (ox + p[0], oy + p[1])  # noqa: E731
            open_first_page(screen, at, SIDEBAR_FAVORITES)
            if args.screenshot and run == 0:
                shot(args.screenshot.replace(".png", "-before.png"))
            print("run %d window at %d,%d" % (run, ox, oy), flush=True)
            t0 = screen.click(*at(SIDEBAR_ALL_MUSIC))
            seen = wait_for(screen, at, t0)
            report(run, "first open", seen)
            for k in first:
                first[k].append(seen[k])
            if args.screenshot and run == 0:
                time.sleep(1)
                shot(args.screenshot)
            for i in range(args.reopens):
                screen.click(*at(SIDEBAR_FAVORITES))
                wait_until(lambda: not tinted(screen.pixel(*at(OVERVIEW_PILL))) and not light(screen.pixel(*at(SIDEBAR_HIGHLIGHT))),
                           20, "the favourites again")
                time.sleep(1.5)
                t0 = screen.click(*at(SIDEBAR_ALL_MUSIC))
                seen = wait_for(screen, at, t0)
                report(run, "re-open %d" % i, seen)
                for k in again:
                    again[k].append(seen[k])
        except Exception:
            if args.screenshot:
                shot(args.screenshot.replace(".png", "-failed.png"))
            raise
        finally:
            close_run(screen, player, display)

    print_open_tables(first, again)


if __name__ == "__main__":
    main()
