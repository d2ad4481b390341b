#!/usr/bin/env python3
"""The visualisation and the video page in the real player, as a user meets them.

    KorvoPlayer/Bench/vis_show.py [--dir /tmp/korvo-vis-show] [--player build/bin/KorvoPlayer] [--part all|tour|reactivity]

Makes (once) its media with ffmpeg: four 40 s tones at 48 kHz with a cover (silence, 60 Hz, 4 kHz,
pink noise; and a fifth with synced lyrics beside it) and six videos (SDR 1080p30, one rotated by
90 degrees, 10-bit PQ HEVC, 4K, 1 s, a corrupt file). Plays them on Xvfb at 1728x972 with openbox
and a dummy JACK server (48 kHz), driven by the pointer and keys (xdotool) and the HTTP API.

tour: the bar's cover enters the mode; a screenshot of each audio scene, the static background,
the overlay with lyrics, the effect menu, Escape back to the page; the video page's cards (one
screenshot while the pointer rests on a card for its preview, two more to see it move); a click on
a card plays it in video mode, an effect from the menu, its tweak panel. Screenshots in --dir.

reactivity: SpectrumBars and CyberGrid while each tone plays: the mean absolute difference (0-255,
over the window's pixels) between two frames of one tone and between tones, and for SpectrumBars
the bar that stands highest (bar b shows FFT bin floor(b * 128 / 96); at 48 kHz with 1024 points
the 60 Hz tone is in bin 1, 4 kHz in bin 85, so bars 1 and 64).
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
W, H = 1728, 972
TONES = [("silence", "anullsrc=r=48000:cl=stereo"), ("tone60", "sine=f=60:r=48000"),
         ("tone4k", "sine=f=4000:r=48000"), ("pink", "anoisesrc=c=pink:r=48000:a=0.5")]
PQ = ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
      "-x265-params", "keyint=30:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:log-level=error",
      "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"]
H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30"]
VIDEOS = [("sdr1080p30", "testsrc2=size=1920x1080:rate=30:duration=20", H264, []),
          ("rotated", "testsrc2=size=1280x720:rate=30:duration=10", H264, ["-metadata:s:v:0", "rotate=90"]),
          ("pq10bit", "testsrc2=size=1920x1080:rate=30:duration=10", PQ, []),
          ("uhd4k", "testsrc2=size=3840x2160:rate=30:duration=4", H264, []),
          ("onesecond", "testsrc2=size=640x360:rate=30:duration=1", H264, [])]


def ff(*a):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"] + list(a), check=True)


def make_media(base):
    music, videos = os.path.join(base, "Music"), os.path.join(base, "Videos")
    os.makedirs(music, exist_ok=True)
    os.makedirs(videos, exist_ok=True)
    cover = os.path.join(base, "cover.png")
    if not os.path.exists(cover):
        ff("-f", "lavfi", "-i", "color=c=0xd03a28:s=600x600,drawbox=x=150:y=150:w=300:h=300:color=0x2a60e0:t=fill", "-frames:v", "1", cover)
    files = []
    for i, (name, src) in enumerate(TONES):
        path = os.path.join(music, "%02d %s.mp3" % (i + 1, name))
        if not os.path.exists(path):
            ff("-f", "lavfi", "-t", "40", "-i", src, "-i", cover, "-map", "0:a", "-map", "1:v", "-ac", "2", "-ar", "48000",
               "-c:a", "libmp3lame", "-b:a", "256k", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-id3v2_version", "3",
               "-metadata", "title=%s" % name, "-metadata", "artist=Test Signals", "-metadata", "album=Reactivity", path)
        files.append(path)
    sung = os.path.join(music, "05 lyrics.mp3")
    if not os.path.exists(sung):
        ff("-f", "lavfi", "-t", "40", "-i", "sine=f=220:r=48000,volume=0.5", "-f", "lavfi", "-t", "40", "-i", "anoisesrc=c=pink:r=48000:a=0.2",
           "-i", cover, "-filter_complex", "[0:a][1:a]amix=inputs=2[a]", "-map", "[a]", "-map", "2:v", "-ac", "2", "-ar", "48000",
           "-c:a", "libmp3lame", "-b:a", "256k", "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-id3v2_version", "3",
           "-metadata", "title=Lyrics", "-metadata", "artist=Test Signals", "-metadata", "album=Reactivity", sung)
    files.append(sung)
    with open(os.path.join(music, "05 lyrics.lrc"), "w") as f:
        for t in range(0, 40, 3):
            f.write("[00:%02d.00]Line %d at %d seconds\n" % (t, t // 3 + 1, t))
    for name, src, codec, extra in VIDEOS:
        path = os.path.join(videos, name + ".mp4")
        if not os.path.exists(path):
            seconds = src.split("duration=")[1]
            plain = path + ".plain.mp4" if extra else path
            ff("-f", "lavfi", "-i", src, "-f", "lavfi", "-t", seconds, "-i", "sine=f=440:r=48000", "-map", "0:v", "-map", "1:a",
               *codec, "-c:a", "aac", "-ar", "48000", plain)
            if extra:
                # Encoding drops a rotation tag; a stream copy keeps it (as a display matrix).
                ff("-i", plain, "-c", "copy", *extra, path)
                os.remove(plain)
    corrupt = os.path.join(videos, "corrupt.mp4")
    if not os.path.exists(corrupt):
        with open(os.path.join(videos, "sdr1080p30.mp4"), "rb") as f:
            head = f.read(64)
        with open(corrupt, "wb") as f:
            f.write(head + os.urandom(200000))
    return files, videos


class Session:
    """Xvfb at 1728x972 with openbox and JACK, the player on a private home, its window's geometry."""

    def __init__(self, args, base, files, settings=None):
        self.args, self.base = args, base
        self.display = sb.Display(base, window_manager=True, screen="%dx%dx24" % (W, H))
        self.home = sb.Home(os.path.join(base, "home"), os.path.dirname(os.path.dirname(files[0])))
        self.home.write_settings(settings)
        self.home.fresh_database()
        self.player = sb.Player(args, self.display, self.home, files)
        self.env = dict(os.environ, DISPLAY=self.display.display)
        with open(os.path.join(self.home.config, "KorvoPlayer.settings")) as f:
            self.port = int(next(ln for ln in f if 'name="httpPort"' in ln).split('val="')[1].split('"')[0])
        self.player.wait_lines(["[Startup] onLibraryLoaded callback entered"], timeout=120)
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.player.proc.pid)], env=self.env,
                             capture_output=True, text=True).stdout.split()[-1]
        g = dict(ln.split("=") for ln in subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env,
                                                       capture_output=True, text=True).stdout.split())
        self.x, self.y, self.w, self.h = int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
        time.sleep(2.0)

    def post(self, route, body=None):
        req = urllib.request.Request("http://127.0.0.1:%d/api/v1/%s" % (self.port, route), data=json.dumps(body or {}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
        t0 = time.time()
        try:
            return json.loads(urllib.request.urlopen(req, timeout=10).read() or b"{}")
        except urllib.error.HTTPError as e:
            if e.code != 504:
                raise
            # The call still runs once the message thread gets to it; a loaded machine can keep
            # the thread past the API's wait. Say so and wait until it answers again.
            print("%s: 504 after %.2f s (message thread busy); waiting for it" % (route, time.time() - t0))
            while True:
                try:
                    urllib.request.urlopen("http://127.0.0.1:%d/api/v1/player/queue" % self.port, timeout=10).read()
                    return {}
                except urllib.error.HTTPError as e2:
                    if e2.code != 504:
                        raise

    def xdo(self, *a):
        subprocess.run(["xdotool"] + [str(v) for v in a], env=self.env, check=True)

    def move(self, x, y):
        """To a point of the window (negative values count from its right or bottom edge)."""
        self.xdo("mousemove", self.x + (x if x >= 0 else self.w + x), self.y + (y if y >= 0 else self.h + y))

    def click(self, x, y, button=1, settle=0.25):
        self.move(x, y)
        time.sleep(settle)
        self.xdo("click", button)

    def wake(self):
        """A small pointer move over the middle: the overlay's controls come back."""
        self.move(self.w // 2, self.h // 3)
        time.sleep(0.15)
        self.move(self.w // 2 + 15, self.h // 3 + 10)
        time.sleep(0.6)

    def park(self):
        """The pointer rests in a corner long enough for the controls to fade (3 s idle, 0.4 s fade)."""
        self.move(self.w - 3, self.h // 2)
        time.sleep(3.9)

    def shoot(self, name):
        path = os.path.join(self.args.dir, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        # The window alone, as its own picture.
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (self.w, self.h, self.x, self.y), "+repage", path], check=True)
        print("screenshot", path)
        return path

    def close(self):
        self.player.stop()
        self.display.close()


def menu_item(s, row):
    """Row `row` of the effect picker, which opens under the effect button at the top right."""
    return s.w - 236, 61 + 24 * row


def preset_item(s, row):
    """Row `row` of a video effect's preset list, which opens to the left of the picker (row 0 on
    the effect's own row)."""
    return s.w - 370, 61 + 24 * row


def card_centre(s, i):
    """The i-th video card of the first row of the video page."""
    return int(s.w * (0.268 + 0.1295 * i)), 206


AUDIO_SCENES = ["Universe Within", "Ambient Flow", "Cyber Grid", "Spectrum Bars", "Fractal", "Vinyl"]


def tour(args, media):
    files, videos = media
    base = os.path.join(args.dir, "tour-run")
    s = Session(args, base, [files[4]] + files[:4])
    try:
        s.shoot("01-page-before")
        # The transport bar's cover enters the mode.
        s.click(48, -36)
        time.sleep(2.5)
        s.shoot("02-entered-lyrics")
        s.click(s.w - 206, 28)
        time.sleep(1.0)
        s.shoot("03-effect-picker")
        s.xdo("key", "Escape")
        time.sleep(0.5)
        for row, name in enumerate(AUDIO_SCENES):
            s.wake()
            s.click(s.w - 206, 28)
            time.sleep(0.8)
            s.click(*menu_item(s, row))
            s.park()
            s.shoot("04-scene-%d-%s" % (row, name.replace(" ", "")))
        # Static background: its styles are a submenu of the last row.
        s.wake()
        s.click(s.w - 206, 28)
        time.sleep(0.8)
        s.move(*menu_item(s, 6))
        time.sleep(1.0)
        s.shoot("05-static-styles")
        s.move(menu_item(s, 6)[0] - 140, menu_item(s, 6)[1])
        time.sleep(0.2)
        s.click(menu_item(s, 6)[0] - 160, menu_item(s, 6)[1] + 24)
        s.park()
        s.shoot("06-static-background")
        # The context menu (a right click on the free area).
        s.wake()
        s.click(s.w - 300, s.h // 2, button=3)
        time.sleep(1.0)
        s.shoot("07-context-menu")
        s.xdo("key", "Escape")
        time.sleep(0.5)
        s.xdo("key", "Escape")
        time.sleep(1.5)
        s.shoot("08-escape-restores-page")
        # All videos: the cards, a preview under the resting pointer.
        s.click(91, 195)
        time.sleep(4.0)
        s.shoot("09-all-videos")
        card = card_centre(s, 3)
        s.move(card[0] - 3, card[1] - 3)
        time.sleep(0.2)
        s.move(*card)
        time.sleep(2.5)
        a = s.shoot("10-preview-a")
        time.sleep(1.0)
        b = s.shoot("10-preview-b")
        crop = "260x220+%d+%d" % (card[0] - 130, card[1] - 110)
        mad = subprocess.run(["compare", "-metric", "MAE", "-extract", crop, a, b, "null:"], capture_output=True, text=True).stderr
        print("preview frames 1 s apart, card area: MAE", mad.strip())
        s.xdo("click", 1)
        time.sleep(3.0)
        s.shoot("11-video-mode")
        s.wake()
        s.click(s.w - 206, 28)
        time.sleep(0.8)
        s.move(*menu_item(s, 2))
        time.sleep(1.0)
        s.shoot("12-video-effects-presets")
        s.move(preset_item(s, 2)[0] + 60, preset_item(s, 2)[1])
        time.sleep(0.2)
        s.click(*preset_item(s, 3))
        time.sleep(0.3)
        s.park()
        s.shoot("13-video-vintage-warm70s")
        s.wake()
        s.click(s.w - 206, 28)
        time.sleep(0.8)
        s.move(*menu_item(s, 2))
        time.sleep(1.0)
        s.move(preset_item(s, 2)[0] + 60, preset_item(s, 2)[1])
        time.sleep(0.2)
        s.click(*preset_item(s, 8))
        time.sleep(1.2)
        s.shoot("14-tweak-panel")
        s.xdo("key", "Escape")
        time.sleep(0.6)
        s.xdo("key", "Escape")
        time.sleep(1.5)
        # Every card played in turn (the corrupt one too), each left by Escape.
        for i in range(6):
            # Off the cards first: a card under the resting pointer widens over its neighbours.
            s.move(card_centre(s, i)[0], s.h // 2)
            time.sleep(0.8)
            s.click(*card_centre(s, i))
            time.sleep(3.5)
            s.shoot("15-card-%d" % i)
            s.xdo("key", "Escape")
            time.sleep(1.5)
        s.shoot("16-after-cards")
        print("player still running:", s.player.proc.poll() is None)
    finally:
        s.close()


def bar_heights(png, geometry):
    """Per SpectrumBars bar: the mean grey of its column, less its gaps'."""
    w, h = geometry
    raw = subprocess.run(["convert", png, "-colorspace", "gray", "-depth", "8", "gray:-"], check=True, capture_output=True).stdout
    aspect = w / h
    spacing = (1.6 - 96 * 0.015) / 96

    def column(xs, y0, y1):
        total = n = 0
        for x in xs:
            for y in range(y0, y1):
                total += raw[y * w + x]
                n += 1
        return total / max(n, 1)

    # A bar is lit from its level down to the window's bottom edge (v = 0 is the top, the base line
    # near it): the whole column's mean grows with the bar's level.
    y0, y1 = int(0.03 * h), h
    out = []
    for b in range(96):
        px = (b / 96 - 0.5) * 1.8 + b * spacing * 0.5
        x = int((px / aspect + 0.5) * w)
        step = int(0.0196 / aspect * w)
        if not step // 2 <= x < w - step // 2:
            out.append(float("-inf"))  # off the window at this aspect
            continue
        bar = column(range(x - 1, x + 2), y0, y1)
        gaps = (column([max(0, x - step // 2)], y0, y1) + column([min(w - 1, x + step // 2)], y0, y1)) / 2
        out.append(bar - gaps)
    return out


def mae(a, b):
    err = subprocess.run(["compare", "-metric", "MAE", a, b, "null:"], capture_output=True, text=True).stderr
    return float(err.split("(")[1].split(")")[0]) * 255.0


def reactivity(args, media):
    files, _ = media
    results = {}
    for effect, number in (("SpectrumBars", 3), ("CyberGrid", 2)):
        base = os.path.join(args.dir, "react-%s" % effect)
        s = Session(args, base, files[:4], {"visualizationEffectAudio": number, "visCoverOpacity": 0.0})
        try:
            # A call answered first (the message thread is past its start-up work, so the bar's
            # cover takes the click), then the mode's renderer up (its line in the log).
            s.post("player/seek", {"position": 0.0})
            s.click(48, -36)
            s.player.wait_lines(["[Metal] Init OK"], timeout=60)
            time.sleep(2.0)
            for i, (name, _) in enumerate(TONES):
                s.post("player/queue/play", {"index": i})
                s.post("player/seek", {"position": 5.0})
                s.park()
                first = s.shoot("r-%s-%s-1" % (effect, name))
                time.sleep(1.0)
                second = s.shoot("r-%s-%s-2" % (effect, name))
                results[(effect, name)] = (first, second)
        finally:
            s.close()
        print("\n%s: mean absolute difference (0-255) between frames" % effect)
        names = [n for n, _ in TONES]
        print("%-10s" % "" + "".join("%10s" % n for n in names))
        for a in names:
            row = []
            for b in names:
                if a == b:
                    row.append(mae(results[(effect, a)][0], results[(effect, a)][1]))
                else:
                    row.append(mae(results[(effect, a)][0], results[(effect, b)][0]))
            print("%-10s" % a + "".join("%10.2f" % v for v in row))
        print("(diagonal: two frames of one condition 1 s apart)")
        if effect == "SpectrumBars":
            print("\nSpectrumBars bars (mean grey above the gaps, two frames):")
            for name in names:
                for k, png in enumerate(results[(effect, name)]):
                    hs = bar_heights(png, (s.w, s.h))
                    top = sorted(range(96), key=lambda b: -hs[b])[:3]
                    shown = sorted(v for v in hs if v != float("-inf"))
                    print("  %-8s frame %d: highest bar %2d (bin %3d, %.2f), next %s; median bar %.2f" %
                          (name, k + 1, top[0], top[0] * 128 // 96, hs[top[0]],
                           ", ".join("%d (%.2f)" % (b, hs[b]) for b in top[1:]), shown[len(shown) // 2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/tmp/korvo-vis-show")
    ap.add_argument("--player", default=os.path.join(REPO, "build", "bin", "KorvoPlayer"))
    ap.add_argument("--part", choices=("all", "tour", "reactivity"), default="all")
    args = ap.parse_args()
    args.perf_out = None
    os.makedirs(args.dir, exist_ok=True)
    media = make_media(os.path.join(args.dir, "media"))
    if args.part in ("all", "tour"):
        tour(args, media)
    if args.part in ("all", "reactivity"):
        reactivity(args, media)


if __name__ == "__main__":
    main()
