#!/usr/bin/env python3
"""Picture against sound in the real player.

    KorvoPlayer/Bench/av_sync.py [--dir /tmp/korvo-av-sync] [--player build/bin/KorvoPlayer] [--seconds 60]

Makes (once) a 75 s 1080p30 H.264/AAC clip whose frames carry their number as a 16-bit code of
white blocks across the middle (bit i in the block at x = 120 i .. 120 i + 119, y = 500..579) and
whose sound clicks for 5 ms at each whole second (with --pq: 10-bit HEVC marked PQ, BT.2020). Plays it in the real player as a user does
(command line), on Xvfb at 1728x972 with openbox and a dummy JACK server at 48 kHz (512-frame
periods), with KORVO_AV_SYNC_TRACE set: the player writes a line for each video picture it paints
with the picture's time and the time of the sound leaving the output then (transport position
minus the device's output latency and one buffer). During the run, through the HTTP API and the
overlay's effect menu: five seeks, a pause of 2 s, a change from Video to Vintage. A screenshot every
3 s (kept in --dir as shot-NN.png) reads the code of the picture on screen and checks that the trace
names that picture.

Prints the offset (picture minus sound, ms): p50, p95 and max of its size over all presentations,
and the max again past 1 s after each seek; the screenshot matches; the trace is kept in --dir.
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


def make_clip(path, pq=False):
    if os.path.exists(path):
        return
    boxes = "".join(",drawbox=x=%d:y=500:w=120:h=80:color=white:t=fill:enable='eq(mod(floor(n/pow(2\\,%d))\\,2)\\,1)'" % (120 * i, i)
                    for i in range(16))
    click = "if(lt(mod(t\\,1)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0)"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=%d:duration=75" % FPS,
                    "-f", "lavfi", "-i", "aevalsrc='%s|%s':s=48000:d=75" % (click, click),
                    "-filter_complex", "[0:v]drawbox=x=0:y=490:w=1920:h=100:color=black:t=fill%s[v]" % boxes,
                    "-map", "[v]", "-map", "1:a"] + (PQ_VIDEO if pq else SDR_VIDEO) +
                   ["-c:a", "aac", "-b:a", "192k", "-ar", "48000", path], check=True)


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


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))] if v else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/tmp/korvo-av-sync")
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--pq", action="store_true", help="a 10-bit PQ (HDR10) HEVC clip instead of the 8-bit H.264 one")
    args = ap.parse_args()
    args.perf_out = None
    os.makedirs(args.dir, exist_ok=True)
    videos = os.path.join(args.dir, "Videos")
    os.makedirs(videos, exist_ok=True)
    clip = os.path.join(videos, "avsync1080pq.mp4" if args.pq else "avsync1080.mp4")
    make_clip(clip, args.pq)
    trace = os.path.join(args.dir, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)

    display = sb.Display(args.dir, window_manager=True, screen="1728x972x24")
    home = sb.Home(os.path.join(args.dir, "home"), videos)
    home.write_settings()
    home.fresh_database()
    os.environ["KORVO_AV_SYNC_TRACE"] = trace
    player = sb.Player(args, display, home, [clip])
    env = dict(os.environ, DISPLAY=display.display)
    port = None
    with open(os.path.join(home.data, "KorvoPlayer.settings")) as f:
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

        start = time.monotonic()
        plan = [(5, "seek", 40.0), (12, "seek", 8.0), (20, "pause", None), (22, "play", None), (27, "seek", 50.0),
                (33, "effect", "Vintage"), (39, "seek", 20.0), (47, "seek", 30.0)]
        next_shot = 1.5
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
                    # The overlay's effect menu: shown by a pointer move, the pill at its top right.
                    xdo("mousemove", geometry[0] + ww // 2, geometry[1] + wh // 2)
                    time.sleep(0.2)
                    xdo("mousemove", geometry[0] + ww // 2 + 20, geometry[1] + wh // 2 + 20)
                    time.sleep(0.3)
                    xdo("mousemove", geometry[0] + int(ww * 0.868), geometry[1] + int(wh * 0.031), "click", 1)
                    time.sleep(0.5)
                    subprocess.run(["import", "-window", "root", os.path.join(args.dir, "menu.png")], env=env, check=True)
                    # "Vintage" opens its presets to the left; the pointer moves along the row to "Classic".
                    xdo("mousemove", geometry[0] + int(ww * 0.851), geometry[1] + int(wh * 0.126), "click", 1)
                    time.sleep(0.4)
                    subprocess.run(["import", "-window", "root", os.path.join(args.dir, "menu2.png")], env=env, check=True)
                    xdo("mousemove", geometry[0] + int(ww * 0.77), geometry[1] + int(wh * 0.126))
                    time.sleep(0.1)
                    xdo("mousemove", geometry[0] + int(ww * 0.73), geometry[1] + int(wh * 0.126), "click", 1)
                events.append((t * 1000.0, kind, value))
                continue
            if now >= next_shot:
                png = os.path.join(args.dir, "shot-%02d.png" % len(shots))
                t0 = time.monotonic()
                subprocess.run(["import", "-window", "root", png], env=env, check=True)
                t1 = time.monotonic()
                shots.append((t0 * 1000.0, t1 * 1000.0, read_code(png, geometry)))
                next_shot += 3.0
                continue
            time.sleep(0.01)
    finally:
        player.stop()
        display.close()

    lines = [tuple(float(x) for x in line.split()) for line in open(trace) if line.strip()]
    t_first = start * 1000.0
    playback_start = lines[0][0] if lines else t_first
    lines = [ln for ln in lines if ln[0] >= t_first]
    seeks = [e[0] for e in events if e[1] == "seek"]
    offsets = [(ln[1] - ln[2]) * 1000.0 for ln in lines]
    # The start of playback counts as a seek.
    seeks.append(playback_start)
    settled = [(ln[1] - ln[2]) * 1000.0 for ln in lines if not any(0 <= ln[0] - s < 1000.0 for s in seeks)]
    effects = sorted(set(int(ln[3]) for ln in lines))

    matches = 0
    for t0, t1, code in shots:
        shown = [ln for ln in lines if ln[0] <= t1]
        window = [round(ln[1] * FPS) for ln in shown if ln[0] >= t0 - 100.0] + ([round(shown[-1][1] * FPS)] if shown else [])
        ok = code in window
        matches += ok
        print("screenshot at %.1f s: code %d, trace %s%s" % ((t0 - t_first) / 1000.0, code, sorted(set(window)), "" if ok else "  MISMATCH"))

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
    print("screenshots matching the trace: %d of %d" % (matches, len(shots)))


if __name__ == "__main__":
    main()
