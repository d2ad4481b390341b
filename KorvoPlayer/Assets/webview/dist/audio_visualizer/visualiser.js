// The built-in desktop wallpaper: the spectrum as bars with a faint reflection over a gradient
// of the cover's two accent colours, and the track's title and artist. It runs all day behind
// every window, so it draws only when the player sends new levels (at most 30 times a second),
// only the strip the bars use, and nothing at all once silent bars have settled.
(function () {
  const canvas = document.getElementById('c');
  const ctx = canvas.getContext('2d');
  const bars = 64, levels = new Float32Array(128), shown = new Float32Array(bars);
  let c1 = '', c2 = '', playing = false, pending = false;

  function resize() {
    const dpr = window.devicePixelRatio || 1;
    canvas.width = canvas.clientWidth * dpr;
    canvas.height = canvas.clientHeight * dpr;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    schedule();
  }

  function draw() {
    pending = false;
    const w = canvas.clientWidth, h = canvas.clientHeight, base = h * 0.72, gap = 4, bw = w / bars - gap;
    ctx.clearRect(0, 0, w, h);
    let moving = false;
    for (let i = 0; i < bars; ++i) {
      const target = playing ? (levels[2 * i] + levels[2 * i + 1]) / 2 : 0;
      shown[i] += (target - shown[i]) * 0.35;
      if (Math.abs(shown[i] - target) > 0.002) moving = true;
      const bh = Math.max(2, shown[i] * base);
      ctx.fillStyle = 'rgba(255,255,255,0.75)';
      ctx.fillRect(i * (bw + gap), base - bh, bw, bh);
      ctx.fillStyle = 'rgba(255,255,255,0.18)';
      ctx.fillRect(i * (bw + gap), base + 4, bw, Math.min(bh * 0.35, h - base - 4));
    }
    // Bars still falling after the music stopped get a few more frames.
    if (moving && !playing) schedule();
  }

  function schedule() {
    if (!pending) { pending = true; requestAnimationFrame(draw); }
  }

  window.__jucePushAudio = (values) => {
    for (let i = 0; i < 128; ++i) levels[i] = Math.max(0, Math.min(1, +values[i] || 0));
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
  };

  addEventListener('resize', resize);
  resize();
  if (window.korvo && window.korvo.call)
    window.korvo.call('pageReady', innerWidth, innerHeight, screen.width, screen.height, window.devicePixelRatio || 1);
})();
