// The built-in desktop wallpaper: the spectrum as bars with a faint reflection over a gradient
// of the cover's two accent colours, and the track's title and artist. It runs all day behind
// every window, and with software drawing every changed pixel is copied twice between
// processes, so it draws as little as it can: at most 15 frames a second, only the bars whose
// height changed by a whole pixel (the rest of the strip is left as it is), and nothing at all
// once silent bars have settled.
(function () {
  const canvas = document.getElementById('c');
  const ctx = canvas.getContext('2d');
  // A frame every 64 ms (four of a 60 Hz display's), the bars easing two thirds of the way to
  // their level in about 0.09 s, as they did at 20 frames a second.
  const bars = 64, frameMs = 64, ease = 0.55;
  const levels = new Float32Array(128), shown = new Float32Array(bars), drawn = new Int32Array(bars).fill(-1);
  let c1 = '', c2 = '', playing = false, pending = false, lastFrame = 0;
  let dpr = 1, w = 0, h = 0, base = 0, gap = 0, bw = 0;

  function resize() {
    dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(canvas.clientWidth * dpr);
    canvas.height = Math.round(canvas.clientHeight * dpr);
    // Device pixels throughout: a bar's height is compared as the whole pixels it covers.
    w = canvas.width; h = canvas.height; base = Math.round(h * 0.78); gap = Math.max(1, Math.round(4 * dpr));
    bw = w / bars - gap;
    drawn.fill(-1);
    ctx.clearRect(0, 0, w, h);
    schedule();
  }

  function draw(now) {
    pending = false;
    if (now - lastFrame < frameMs) { schedule(); return; }
    lastFrame = now;
    let moving = false;
    for (let i = 0; i < bars; ++i) {
      const target = playing ? (levels[2 * i] + levels[2 * i + 1]) / 2 : 0;
      shown[i] += (target - shown[i]) * ease;
      if (Math.abs(shown[i] - target) > 0.002) moving = true;
      const bh = Math.max(2, Math.round(shown[i] * base));
      // Moves of a pixel or two are left for a later frame (a settling bar still lands).
      if (bh === drawn[i] || (Math.abs(bh - drawn[i]) < 3 && Math.abs(shown[i] - target) > 0.002)) continue;
      // Only this bar's column changes: clear it from the taller of the old and new bar down to
      // the end of its reflection, and draw it again.
      const x = Math.round(i * (bw + gap)), width = Math.round((i + 1) * (bw + gap)) - x - gap;
      const top = base - Math.max(bh, drawn[i]);
      ctx.clearRect(x, top, width, h - top);
      ctx.fillStyle = 'rgba(255,255,255,0.75)';
      ctx.fillRect(x, base - bh, width, bh);
      ctx.fillStyle = 'rgba(255,255,255,0.18)';
      ctx.fillRect(x, base + 4 * dpr, width, Math.min(Math.round(bh * 0.35), h - base - 4 * dpr));
      drawn[i] = bh;
    }
    // Bars still falling after the music stopped get a few more frames.
    if (moving && !playing) schedule();
  }

  function schedule() {
    if (!pending) { pending = true; requestAnimationFrame(draw); }
  }

  // The levels are linear magnitudes, mostly far below 1: shown on a decibel scale from -50 dB
  // (nothing) to -6 dB (the full bar), as a level meter would.
  window.__jucePushAudio = (values) => {
    for (let i = 0; i < 128; ++i) {
      const v = +values[i] || 0;
      levels[i] = v > 0 ? Math.max(0, Math.min(1, (20 * Math.log10(v) + 50) / 44)) : 0;
    }
    schedule();
  };
  window.__jucePushColors = (json) => {
    // Black on black means no cover colours yet: the page keeps its own.
    try {
      const c = JSON.parse(json);
      if (!c.c1 || !c.c2 || (c.c1 === '#000000' && c.c2 === '#000000') || (c.c1 === c1 && c.c2 === c2)) return;
      c1 = c.c1; c2 = c.c2;
      document.body.style.background = 'linear-gradient(135deg,' + c1 + ',' + c2 + ')';
    } catch (e) {}
  };
  window.__jucePushTrack = (t) => {
    const now = !!t.isPlaying;
    if (now !== playing) { playing = now; schedule(); }
    const title = document.getElementById('title'), artist = document.getElementById('artist');
    if (title.textContent !== (t.title || '')) title.textContent = t.title || '';
    if (artist.textContent !== (t.artist || '')) artist.textContent = t.artist || '';
    // The veil behind the names shows only while there are names on it.
    document.getElementById('track').classList.toggle('none', !t.title && !t.artist);
  };

  addEventListener('resize', resize);
  resize();
  // Ready once every script of the page has run: the player sends the lyrics once, right then,
  // and the lyrics overlay's loader comes after this script.
  const ready = () => {
    if (window.korvo && window.korvo.call)
      window.korvo.call('pageReady', innerWidth, innerHeight, screen.width, screen.height, window.devicePixelRatio || 1);
  };
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();
