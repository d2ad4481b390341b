#!/usr/bin/env python3
"""What error.log holds after a long session in which nothing fails.

    KorvoPlayer/Bench/error_log_soak.py [--files 2000] [--minutes 10] [--dir /tmp/korvo-soak]
                                        [--player build/bin/KorvoPlayer] [--screenshots DIR]

The player starts as in startup_bench.py (private home, Xvfb at 1728x972 with openbox, dummy JACK
server, no online services) on a library that scan_vs_mpd.py generates; a first start scans it.
Then it plays the library's first 500 tracks through the HTTP API (1-2 s each, so several hundred
track changes) while every sidebar page is clicked in turn, one every few seconds, for the given
time; now and then it pauses, resumes, seeks, changes the volume and skips. At the end it prints
error.log's size and every line (errors and warnings only: a session where nothing fails should
leave it empty), and the run log's lines tagged as warnings or errors.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pages_memory_bench import SIDEBAR  # noqa: E402
from scan_vs_mpd import generate  # noqa: E402
from startup_bench import Display, Home, Player, REPO, LOADED  # noqa: E402
from stats_page_bench import Screen  # noqa: E402


class Args:
    def __init__(self, player):
        self.player = player


def http_port(home):
    with open(os.path.join(home.config, "KorvoPlayer.settings")) as f:
        return int(next(ln for ln in f if 'name="httpPort"' in ln).split('val="')[1].split('"')[0])


def call(port, method, route, body=None):
    data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST" else None)
    req = urllib.request.Request("http://127.0.0.1:%d/api/v1/%s" % (port, route), data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        return json.loads(urllib.request.urlopen(req, timeout=20).read() or b"{}")
    except urllib.error.HTTPError as e:
        return {"status": "error", "code": e.code}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--dir", default="/tmp/korvo-soak")
    parser.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    parser.add_argument("--screenshots", help="folder for a screenshot after each round of pages")
    args = parser.parse_args()

    os.environ["KORVO_ONLINE_SERVICES"] = "off"
    os.makedirs(args.dir, exist_ok=True)
    root, _ = generate(args.dir, args.files)
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    display = Display(args.dir, window_manager=True, screen="1728x972x24")
    home = Home(os.path.join(args.dir, "home"), root)
    error_log = os.path.join(home.state, "error.log")
    counts = {"pages": 0, "api calls": 0, "api errors": 0}
    try:
        home.write_settings()
        home.fresh_database()
        if os.path.exists(error_log):
            os.remove(error_log)
        p = Player(Args(args.player), display, home)
        try:
            p.wait_lines([LOADED], timeout=600)
            print("library: %d tracks" % home.wait_for_tracks(args.files), flush=True)
            port = http_port(home)
            listed = call(port, "GET", "library/tracks?limit=500&offset=0")
            ids = [t["id"] for t in (listed.get("data") or [])]
            if not ids:
                raise RuntimeError("the library route listed no tracks: %s" % listed)
            started = call(port, "POST", "player/playTracks", {"trackIds": ids, "startIndex": 0})
            if started.get("status") != "ok":
                raise RuntimeError("playTracks failed: %s" % started)

            screen = Screen(display.display)
            end = time.time() + args.minutes * 60
            step = 0
            try:
                while time.time() < end:
                    name, x, y = SIDEBAR[step % len(SIDEBAR)]
                    screen.click(x, y)
                    counts["pages"] += 1
                    time.sleep(3.0)
                    action = [("POST", "player/pause", None), ("POST", "player/play", None),
                              ("POST", "player/seek", {"position": 0.5}), ("POST", "player/volume", {"volume": 0.4 + 0.1 * (step % 5)}),
                              ("POST", "player/next", None), ("GET", "player/nowplaying", None)][step % 6]
                    answer = call(port, *action)
                    counts["api calls"] += 1
                    if answer.get("status") != "ok":
                        counts["api errors"] += 1
                        print("%s %s answered %s" % (action[0], action[1], answer), flush=True)
                    step += 1
                    if args.screenshots and step % len(SIDEBAR) == 0:
                        subprocess.run(["import", "-display", display.display, "-window", "root",
                                        os.path.join(args.screenshots, "round%d.png" % (step // len(SIDEBAR)))], check=False)
            finally:
                screen.close()
            # The rounds may end on a pause: resume, then see that it plays.
            call(port, "POST", "player/play")
            time.sleep(2.0)
            playing = call(port, "GET", "player/nowplaying").get("data") or {}
            print("playing after a last resume: %s (%s)" % (playing.get("isPlaying"), (playing.get("track") or {}).get("title")),
                  flush=True)
            run_log = p.home.log_path()
        finally:
            p.stop()
    finally:
        display.close()

    print("pages shown: %(pages)d, API calls: %(api calls)d (%(api errors)d not ok)" % counts)
    if os.path.exists(error_log):
        with open(error_log, errors="replace") as f:
            lines = f.read().splitlines()
        print("error.log: %d bytes, %d lines" % (os.path.getsize(error_log), len(lines)))
        for line in lines:
            print("  " + line)
    else:
        print("error.log: not created (nothing was logged as an error or warning)")
    if run_log and os.path.exists(run_log):
        with open(run_log, errors="replace") as f:
            flagged = [ln for ln in f if "ERROR" in ln or "WARN" in ln]
        print("run log lines marked ERROR or WARN: %d" % len(flagged))
        for line in flagged[:40]:
            print("  " + line.rstrip())


if __name__ == "__main__":
    main()
