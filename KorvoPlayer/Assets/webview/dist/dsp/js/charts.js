// The equaliser curve and the spectrum, drawn on canvases sized to their boxes.
function fit(canvas) {
  const r = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(r.width * dpr)), h = Math.max(1, Math.round(r.height * dpr));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  return { g, w: r.width, h: r.height };
}

const minHz = 20, maxHz = 20000;
const xOfHz = (hz, w) => (Math.log10(Math.max(minHz, hz) / minHz) / 3) * w;

function grid(g, w, h, dbMin, dbMax, dbStep) {
  g.strokeStyle = "rgba(255,255,255,0.07)";
  g.fillStyle = "rgba(255,255,255,0.45)";
  g.font = "11px system-ui, sans-serif";
  g.lineWidth = 1;
  // A label that would run into the one before it (a narrow chart) is left out; the last one
  // ends at the chart's edge.
  let labelsEnd = -Infinity;
  for (const hz of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    const x = Math.round(xOfHz(hz, w)) + 0.5;
    g.beginPath(); g.moveTo(x, 0); g.lineTo(x, h); g.stroke();
    const text = hz >= 1000 ? `${hz / 1000}k` : `${hz}`;
    const width = g.measureText(text).width;
    const left = Math.min(w - 3 - width, x + 3);
    if (left < labelsEnd + 4) continue;
    g.fillText(text, left, h - 4);
    labelsEnd = left + width;
  }
  for (let db = dbMin + dbStep; db <= dbMax; db += dbStep) {
    const y = Math.round(h - ((db - dbMin) / (dbMax - dbMin)) * h) + 0.5;
    g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke();
    g.fillText(`${db > 0 ? "+" : ""}${db}`, 3, y - 3);
  }
}

// values: dB at 100 log-spaced points from 20 Hz to 20 kHz.
export function drawEqCurve(canvas, values, bypassed) {
  const { g, w, h } = fit(canvas);
  g.clearRect(0, 0, w, h);
  const dbMin = -15, dbMax = 15;
  grid(g, w, h, dbMin, dbMax, 5);
  if (!values || values.length < 2) return;
  const yOf = (db) => h - ((Math.max(dbMin, Math.min(dbMax, db)) - dbMin) / (dbMax - dbMin)) * h;
  const n = values.length;
  g.beginPath();
  for (let i = 0; i < n; i++) {
    const x = (i / (n - 1)) * w, y = yOf(Number(values[i]) || 0);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  const colour = bypassed ? "rgba(180,180,180,0.6)" : "#f5c862";
  g.strokeStyle = colour; g.lineWidth = 2; g.stroke();
  g.lineTo(w, yOf(0)); g.lineTo(0, yOf(0)); g.closePath();
  g.fillStyle = bypassed ? "rgba(180,180,180,0.08)" : "rgba(245,200,98,0.14)";
  g.fill();
}

// The spectrum's grid and labels, drawn once per size: text and lines cost more on software
// drawing than the bars over them, and they stay the same from frame to frame.
function spectrumBackdrop(canvas, w, h) {
  const image = document.createElement("canvas");
  image.width = canvas.width; image.height = canvas.height;
  const g = image.getContext("2d");
  g.setTransform(canvas.width / w, 0, 0, canvas.height / h, 0, 0);
  grid(g, w, h, -90, 0, 15);
  return image;
}

// What a spectrum canvas shows, per size and sample rate: each bar's columns in canvas pixels and
// the top it was last drawn at (a whole pixel, the canvas's height for no bar).
const spectrumStates = new WeakMap();
function spectrumState(canvas, w, h, sampleRate) {
  const key = `${canvas.width}x${canvas.height}@${sampleRate}`;
  let st = spectrumStates.get(canvas);
  if (st && st.key === key) return st;
  const sx = canvas.width / w, rate = sampleRate > 0 ? sampleRate : 0, step = rate / 256;
  const left = new Float64Array(128), right = new Float64Array(128), shown = new Uint8Array(128);
  for (let k = 0; k < 128 && rate > 0; k++) {
    const lo = Math.max(minHz, k * step), hi = (k + 1) * step;
    if (hi < minHz || lo > maxHz) continue;
    const x0 = xOfHz(lo, w), x1 = Math.max(x0 + 1, xOfHz(hi, w) - 1);
    left[k] = x0 * sx; right[k] = x1 * sx; shown[k] = 1;
  }
  const fill = canvas.getContext("2d").createLinearGradient(0, 0, 0, canvas.height);
  fill.addColorStop(0, "rgba(255,92,168,0.85)");
  fill.addColorStop(1, "rgba(64,200,255,0.35)");
  st = { key, left, right, shown, fill, backdrop: spectrumBackdrop(canvas, w, h), tops: null };
  spectrumStates.set(canvas, st);
  return st;
}

// bins: 128 linear magnitudes covering 0 .. sampleRate / 2 in equal steps. Only the pixels of bars
// whose top moved are drawn again (on software rendering the page repaints what a canvas draws),
// and they come out as a whole drawing of the frame would. Answers the canvas rectangle drawn
// ([x, y, width, height], null when nothing changed).
export function drawSpectrum(canvas, bins, sampleRate) {
  const { g, w, h } = fit(canvas);
  const st = spectrumState(canvas, w, h, sampleRate);
  const H = canvas.height, dbMin = -90, dbMax = 0;
  const tops = new Int32Array(128).fill(H);
  if (bins && bins.length && sampleRate > 0)
    for (let k = 0; k < 128 && k < bins.length; k++) {
      if (!st.shown[k]) continue;
      const db = 20 * Math.log10(Math.max(1e-9, Number(bins[k]) || 0));
      tops[k] = Math.round(H - ((Math.max(dbMin, Math.min(dbMax, db)) - dbMin) / (dbMax - dbMin)) * H);
    }
  const old = st.tops;
  st.tops = tops;
  g.setTransform(1, 0, 0, 1, 0, 0);
  let x0 = 0, y0 = 0, x1 = canvas.width, y1 = H;
  if (old) {
    // The columns of each bar whose top moved, from where it was to where it is.
    x0 = y0 = Infinity; x1 = y1 = -Infinity;
    g.beginPath();
    for (let k = 0; k < 128; k++) {
      if (old[k] === tops[k]) continue;
      const l = Math.floor(st.left[k]), r = Math.ceil(st.right[k]);
      const t = Math.min(old[k], tops[k]), b = Math.max(old[k], tops[k]);
      g.rect(l, t, r - l, b - t);
      x0 = Math.min(x0, l); x1 = Math.max(x1, r); y0 = Math.min(y0, t); y1 = Math.max(y1, b);
    }
    if (x0 === Infinity) return null;
    g.save();
    g.clip();
  }
  g.clearRect(x0, y0, x1 - x0, y1 - y0);
  g.drawImage(st.backdrop, x0, y0, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
  g.fillStyle = st.fill;
  for (let k = 0; k < 128; k++)
    if (tops[k] < y1 && st.right[k] > x0 && st.left[k] < x1)
      g.fillRect(st.left[k], tops[k], st.right[k] - st.left[k], H - tops[k]);
  if (old) g.restore();
  return [x0, y0, x1 - x0, y1 - y0];
}
