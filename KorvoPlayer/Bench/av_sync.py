#!/usr/bin/env python3
"""Picture against sound in the real player.

    KorvoPlayer/Bench/av_sync.py [--dir /tmp/korvo-av-sync] [--player build/bin/KorvoPlayer] [--seconds 60] [--display N]

Makes (once) a 75 s 1080p30 H.264/AAC clip whose frames carry their number as a 16-bit code of
white blocks across the middle (bit i in the block at x = 120 i .. 120 i + 119, y = 500..579) and
whose sound clicks for 5 ms at each whole second (with --pq: 10-bit HEVC marked PQ, BT.2020; with
--rotated: stored turned a quarter (1080x1920) and marked to be shown turned back, so that the code
reads right only on a picture shown upright). Plays it in the real player as a user does
(command line), on Xvfb at 1728x972 with openbox and a dummy JACK server at 48 kHz (512-frame
periods), with KORVO_AV_SYNC_TRACE set: the player writes a line for each video picture it paints
with the picture's time and the time of the sound leaving the output then (transport position
minus the device's output latency and one buffer), and the picture's way there (decoded, converted,
handed out, taken, handed over, drawn and read back). During the run, through the HTTP API and the
overlay's effect menu: five seeks, a pause of 2 s, a change from Video to Vintage. Screenshots (kept
in --dir as shot-NN.png) read the code of the picture on screen and check that the trace names that
picture. A screenshot holds the X server and takes the same cores as the player, so by default they
are taken where nothing is measured: 0.3 s after each seek and during the pause (--shots periodic:
every 3 s, as before); the effect menu's own screenshots are taken after the measured time.

Prints the offset (picture minus sound, ms): p50, p95 and max of its size over all presentations,
and again past 1 s after each seek, per effect; where the time of the worst pictures went (stages,
outliers.txt); the screenshot matches; the trace is kept in --dir; the load before and after.
Needs Xvfb, jackd (jackd2), ffmpeg, xdotool, ImageMagick's import and convert, openbox.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_bench as sb  # noqa: E402

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FPS = 30
SDR_VIDEO = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30"]
# 10-bit HEVC marked PQ / BT.2020 (HDR10): the code's white blocks sit at the top of the PQ range.
PQ_VIDEO = ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
            "-x265-params", "keyint=30:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:max-cll=1000,400:log-level=error",
            "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"]


def make_clip(path, pq=False, rotated=False):
    if os.path.exists(path):
        return
    boxes = "".join(",drawbox=x=%d:y=500:w=120:h=80:color=white:t=fill:enable='eq(mod(floor(n/pow(2\\,%d))\\,2)\\,1)'" % (120 * i, i)
                    for i in range(16))
    click = "if(lt(mod(t\\,1)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0)"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=%d:duration=75" % FPS,
                    "-f", "lavfi", "-i", "aevalsrc='%s|%s':s=48000:d=75" % (click, click),
                    "-filter_complex", "[0:v]drawbox=x=0:y=490:w=1920:h=100:color=black:t=fill%s%s[v]" %
                    (boxes, ",transpose=1" if rotated else ""),
                    "-map", "[v]", "-map", "1:a"] + (PQ_VIDEO if pq else SDR_VIDEO) +
                   ["-c:a", "aac", "-b:a", "192k", "-ar", "48000", path + ".raw.mp4" if rotated else path], check=True)
    if rotated:
        # The mark is written only on a stream copy (the muxer's display matrix).
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path + ".raw.mp4", "-c", "copy",
                        "-metadata:s:v:0", "rotate=90", path], check=True)
        os.remove(path + ".raw.mp4")


def letterbox(vw, vh, w, h):
    a, c = vw / vh, w / h
    if a > c:
        fh = round(w / a)
        return 0, (h - fh) // 2, w, fh
    fw = round(a * h)
    return (w - fw) // 2, 0, fw, h


def read_code(png, geometry):
    """The frame number shown on screen, from the root-window screenshot."""
    wx, wy, ww, wh = geometry
    fx, fy, fw, fh = letterbox(1920, 1080, ww, wh)
    raw = subprocess.run(["convert", png, "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    width = len(raw) // 972
    n = 0
    y = wy + fy + int(540 / 1080 * fh)
    for i in range(16):
        x = wx + fx + int((120 * i + 60) / 1920 * fw)
        if raw[y * width + x] > 128:
            n |= 1 << i
    return n


def other_effect_shown(trace):
    """Whether the last lines of the trace name a picture shown through an effect."""
    with open(trace, "rb") as f:
        f.seek(0, 2)
        f.seek(max(0, f.tell() - 2000))
        tail = f.read().decode(errors="replace").splitlines()[1:]
    return any(len(ln.split()) >= 4 and ln.split()[3] != "6" for ln in tail)


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))] if v else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/tmp/korvo-av-sync")
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--display", type=int, help="the X display number to take (default: the first free one)")
    ap.add_argument("--pq", action="store_true", help="a 10-bit PQ (HDR10) HEVC clip instead of the 8-bit H.264 one")
    ap.add_argument("--rotated", action="store_true", help="the clip stored turned a quarter, shown upright by its rotation mark")
    ap.add_argument("--shots", choices=("quiet", "periodic", "none"), default="quiet",
                    help="quiet: screenshots only where nothing is measured; periodic: every 3 s; none: only the menu's,"
                         " after the measured time (a screenshot holds the X server: a slow one stalls the player past"
                         " the second after a seek)")
    args = ap.parse_args()
    args.perf_out = None
    os.makedirs(args.dir, exist_ok=True)
    videos = os.path.join(args.dir, "Videos")
    os.makedirs(videos, exist_ok=True)
    clip = os.path.join(videos, "avsync1080%s%s.mp4" % ("pq" if args.pq else "", "rot" if args.rotated else ""))
    make_clip(clip, args.pq, args.rotated)
    load_before = open("/proc/loadavg").read().split()[:3]
    trace = os.path.join(args.dir, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)

    display = sb.Display(args.dir, window_manager=True, screen="1728x972x24", number=args.display)
    home = sb.Home(os.path.join(args.dir, "home"), videos)
    home.write_settings()
    home.fresh_database()
    os.environ["KORVO_AV_SYNC_TRACE"] = trace
    player = sb.Player(args, display, home, [clip])
    env = dict(os.environ, DISPLAY=display.display)
    port = None
    with open(os.path.join(home.config, "KorvoPlayer.settings")) as f:
        for line in f:
            if 'name="httpPort"' in line:
                port = int(line.split('val="')[1].split('"')[0])
    events, shots = [], []

    def post(route, body=None):
        data = json.dumps(body or {}).encode()
        req = urllib.request.Request("http://127.0.0.1:%d/api/v1/player/%s" % (port, route), data=data, method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()

    def xdo(*a):
        subprocess.run(["xdotool"] + [str(x) for x in a], env=env, check=True)

    try:
        deadline = time.time() + 60
        while not (os.path.exists(trace) and os.path.getsize(trace) > 0):
            if time.time() > deadline:
                raise SystemExit("no picture within 60 s")
            time.sleep(0.1)
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(player.proc.pid)], env=env,
                             capture_output=True, text=True).stdout.split()[-1]
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=env, capture_output=True, text=True).stdout
        g = dict(line.split("=") for line in geo.split())
        geometry = (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))
        ww, wh = geometry[2], geometry[3]

        def open_menu():
            # The overlay's effect menu: shown by a pointer move, the pill at its top right.
            xdo("mousemove", geometry[0] + ww // 2, geometry[1] + wh // 2)
            time.sleep(0.2)
            xdo("mousemove", geometry[0] + ww // 2 + 20, geometry[1] + wh // 2 + 20)
            time.sleep(0.3)
            xdo("mousemove", geometry[0] + int(ww * 0.868), geometry[1] + int(wh * 0.031), "click", 1)
            time.sleep(0.5)

        def open_presets():
            # "Vintage" opens its presets to the left.
            xdo("mousemove", geometry[0] + int(ww * 0.851), geometry[1] + int(wh * 0.126), "click", 1)
            time.sleep(0.4)

        def shoot(png):
            subprocess.run(["import", "-window", "root", png], env=env, check=True)

        start = time.monotonic()
        plan = [(5, "seek", 40.0), (12, "seek", 8.0), (20, "pause", None), (22, "play", None), (27, "seek", 50.0),
                (33, "effect", "Vintage"), (39, "seek", 20.0), (47, "seek", 30.0)]
        if args.shots == "periodic":
            shot_times = [1.5 + 3.0 * i for i in range(int((args.seconds - 1.5) // 3.0) + 1)]
        elif args.shots == "none":
            shot_times = []
        else:
            shot_times = sorted([t + 0.3 for t, kind, _ in plan if kind == "seek"] + [20.5, 21.2])
        shot_times = [t for t in shot_times if t < args.seconds]
        while time.monotonic() - start < args.seconds:
            now = time.monotonic() - start
            if plan and now >= plan[0][0]:
                _, kind, value = plan.pop(0)
                t = time.monotonic()
                if kind == "seek":
                    post("seek", {"position": value})
                elif kind in ("pause", "play"):
                    post(kind)
                elif kind == "effect":
                    open_menu()
                    if args.shots == "periodic":
                        shoot(os.path.join(args.dir, "menu.png"))
                    open_presets()
                    if args.shots == "periodic":
                        shoot(os.path.join(args.dir, "menu2.png"))
                    # The pointer moves along the row to "Classic".
                    xdo("mousemove", geometry[0] + int(ww * 0.77), geometry[1] + int(wh * 0.126))
                    time.sleep(0.1)
                    xdo("mousemove", geometry[0] + int(ww * 0.73), geometry[1] + int(wh * 0.126), "click", 1)
                    # Under load a click can land before the menu is up: tried once more when no
                    # picture of another effect came within 2 s.
                    deadline = time.monotonic() + 2.0
                    while time.monotonic() < deadline and not other_effect_shown(trace):
                        time.sleep(0.05)
                    if not other_effect_shown(trace):
                        # (No Escape to close a menu left open: without one it leaves the mode.)
                        open_menu()
                        open_presets()
                        xdo("mousemove", geometry[0] + int(ww * 0.77), geometry[1] + int(wh * 0.126))
                        time.sleep(0.1)
                        xdo("mousemove", geometry[0] + int(ww * 0.73), geometry[1] + int(wh * 0.126), "click", 1)
                        value = "Vintage (second try)"
                events.append((t * 1000.0, kind, value))
                continue
            if shot_times and now >= shot_times[0]:
                shot_times.pop(0)
                png = os.path.join(args.dir, "shot-%02d.png" % len(shots))
                t0 = time.monotonic()
                shoot(png)
                t1 = time.monotonic()
                shots.append((t0 * 1000.0, t1 * 1000.0, read_code(png, geometry)))
                continue
            time.sleep(0.01)
        end = time.monotonic()
        if args.shots != "periodic":
            # The menu as the user saw it, after the measured time.
            open_menu()
            shoot(os.path.join(args.dir, "menu.png"))
            open_presets()
            shoot(os.path.join(args.dir, "menu2.png"))
    finally:
        player.stop()
        display.close()

    lines = [tuple(float(x) for x in line.split()) for line in open(trace) if line.strip()]
    t_first = start * 1000.0
    playback_start = lines[0][0] if lines else t_first
    lines = [ln for ln in lines if t_first <= ln[0] <= end * 1000.0]
    seeks = [e[0] for e in events if e[1] == "seek"]
    offsets = [(ln[1] - ln[2]) * 1000.0 for ln in lines]
    # The start of playback counts as a seek.
    seeks.append(playback_start)
    settled = [(ln[1] - ln[2]) * 1000.0 for ln in lines if not any(0 <= ln[0] - s < 1000.0 for s in seeks)]
    effects = sorted(set(int(ln[3]) for ln in lines))

    matches = 0
    for t0, t1, code in shots:
        # What was painted while the screenshot was taken (and just before), and the picture
        # already on screen when it began (painted longer ago after a seek's pause).
        during = [ln for ln in lines if t0 - 100.0 <= ln[0] <= t1]
        before = [ln for ln in lines if ln[0] < t0 - 100.0]
        window = [round(ln[1] * FPS) for ln in during + before[-1:]]
        ok = code in window
        matches += ok
        print("screenshot at %.1f s (took %.2f s): code %d, trace %s%s" % ((t0 - t_first) / 1000.0, (t1 - t0) / 1000.0, code,
                                                                        sorted(set(window)), "" if ok else "  MISMATCH"))

    print("load average (1, 5, 15 min) before %s, after %s" % (" ".join(load_before), " ".join(open("/proc/loadavg").read().split()[:3])))
    mag = [abs(x) for x in offsets]
    print("presentations %d over %.0f s, effects %s, events %s" % (len(lines), args.seconds, effects,
                                                                    [(round((t - t_first) / 1000.0, 1), k, v) for t, k, v in events]))
    print("offset picture - sound (ms): signed p50 %.1f; |offset| p50 %.1f p95 %.1f max %.1f" %
          (percentile(offsets, 0.5), percentile(mag, 0.5), percentile(mag, 0.95), max(mag)))
    smag = [abs(x) for x in settled]
    print("past 1 s after each seek (%d presentations): |offset| p50 %.1f p95 %.1f max %.1f" %
          (len(settled), percentile(smag, 0.5), percentile(smag, 0.95), max(smag)))
    for effect in effects:
        own = [abs(ln[1] - ln[2]) * 1000.0 for ln in lines
               if int(ln[3]) == effect and not any(0 <= ln[0] - s < 1000.0 for s in seeks)]
        signed = [(ln[1] - ln[2]) * 1000.0 for ln in lines if int(ln[3]) == effect and not any(0 <= ln[0] - s < 1000.0 for s in seeks)]
        if own:
            print("effect %d past 1 s after each seek (%d): signed p50 %.1f; |offset| p50 %.1f p95 %.1f max %.1f" %
                  (effect, len(own), percentile(signed, 0.5), percentile(own, 0.5), percentile(own, 0.95), max(own)))
    print("screenshots matching the trace: %d of %d (%s)" % (matches, len(shots), args.shots))
    stages(lines, seeks, shots, events, t_first, os.path.join(args.dir, "outliers.txt"))


STAGES = [("decode", 5, 6), ("convert", 6, 7), ("until handed out", 7, 8), ("until taken", 8, 9), ("hand-over", 9, 10),
          ("until drawn", 10, 11), ("until read back", 11, 12)]


def stages(lines, seeks, shots, events, t_first, path):
    """Where each picture's time went (ms), for the settled ones, and the worst pictures in detail."""
    # After each seek: its first picture (and the decoding from the key frame before the target up
    # to it), and the first picture in step (|offset| <= 40 ms).
    for t, kind, value in events:
        if kind != "seek":
            continue
        after = [ln for ln in lines if ln[0] >= t and abs(ln[1] - value) < 1.5]
        if not after:
            continue
        first = after[0]
        in_step = next((ln for ln in after if abs(ln[1] - ln[2]) <= 0.040), None)
        decode = first[6] - first[4] if len(first) >= 13 and first[4] > 0 and first[6] > 0 else float("nan")
        print("seek to %.0f s at %.1f s: first picture after %.0f ms (decoding from the seek %.0f ms, offset %+.0f ms),"
              " in step after %s" % (value, (t - t_first) / 1000.0, first[0] - t, decode, (first[1] - first[2]) * 1000.0,
                                     "%.0f ms" % (in_step[0] - t) if in_step else "never"))

    settled = [ln for ln in lines if not any(0 <= ln[0] - s < 1000.0 for s in seeks)]

    # A player without the stage columns (an older build) gives offsets only.
    def span(ln, a, b):
        return ln[b] - ln[a] if len(ln) >= 13 and ln[a] > 0 and ln[b] > 0 else None

    def to_paint(ln):
        if len(ln) < 13:
            return None
        last = 12 if ln[12] > 0 else 10
        return ln[0] - ln[last] if ln[last] > 0 else None

    rows = STAGES + [("until painted", None, None)]
    for effect in sorted(set(int(ln[3]) for ln in settled)):
        own = [ln for ln in settled if int(ln[3]) == effect]
        parts = []
        for name, a, b in rows:
            v = [x for x in ((span(ln, a, b) if a is not None else to_paint(ln)) for ln in own) if x is not None]
            if v:
                parts.append("%s %.1f/%.1f/%.1f" % (name, percentile(v, 0.5), percentile(v, 0.95), max(v)))
        if parts:
            print("effect %d stages p50/p95/max ms: %s" % (effect, "; ".join(parts)))

    marks = [((t0 - t_first) / 1000.0, "screenshot") for t0, _, _ in shots] + [((t - t_first) / 1000.0, k) for t, k, _ in events]
    with open(path, "w") as f:
        f.write("pictures past 1 s after a seek with |offset| > 30 ms: time (s), since seek (s), effect, offset,"
                " gap to the previous presentation, stages (ms), nearest mark\n")
        previous = None
        for ln in lines:
            gap = ln[0] - previous if previous is not None else 0.0
            previous = ln[0]
            if ln not in settled or abs(ln[1] - ln[2]) * 1000.0 <= 30.0:
                continue
            t = (ln[0] - t_first) / 1000.0
            since = (ln[0] - max(s for s in seeks if s <= ln[0])) / 1000.0 if any(s <= ln[0] for s in seeks) else -1.0
            parts = []
            for name, a, b in rows:
                v = span(ln, a, b) if a is not None else to_paint(ln)
                if v is not None:
                    parts.append("%s %.1f" % (name, v))
            near = min(marks, key=lambda m: abs(m[0] - t)) if marks else (0.0, "-")
            f.write("%.2f %.2f %d %+.1f gap %.1f | %s | %s at %.2f\n" % (t, since, int(ln[3]), (ln[1] - ln[2]) * 1000.0, gap,
                                                                    ", ".join(parts), near[1], near[0]))


if __name__ == "__main__":
    main()
