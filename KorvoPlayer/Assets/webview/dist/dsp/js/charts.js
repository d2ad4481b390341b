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
  for (const hz of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    const x = Math.round(xOfHz(hz, w)) + 0.5;
    g.beginPath(); g.moveTo(x, 0); g.lineTo(x, h); g.stroke();
    const text = hz >= 1000 ? `${hz / 1000}k` : `${hz}`;
    g.fillText(text, Math.min(w - 24, x + 3), h - 4);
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

// bins: 128 linear magnitudes covering 0 .. sampleRate / 2 in equal steps.
export function drawSpectrum(canvas, bins, sampleRate) {
  const { g, w, h } = fit(canvas);
  g.clearRect(0, 0, w, h);
  const dbMin = -90, dbMax = 0;
  grid(g, w, h, dbMin, dbMax, 15);
  if (!bins || !bins.length || !(sampleRate > 0)) return;
  const step = sampleRate / 256;
  const grad = g.createLinearGradient(0, 0, 0, h);
  grad.addColorStop(0, "rgba(255,92,168,0.85)");
  grad.addColorStop(1, "rgba(64,200,255,0.35)");
  g.fillStyle = grad;
  for (let k = 0; k < bins.length; k++) {
    const lo = Math.max(minHz, k * step), hi = (k + 1) * step;
    if (hi < minHz || lo > maxHz) continue;
    const x0 = xOfHz(lo, w), x1 = Math.max(x0 + 1, xOfHz(hi, w) - 1);
    const db = 20 * Math.log10(Math.max(1e-9, Number(bins[k]) || 0));
    const y = h - ((Math.max(dbMin, Math.min(dbMax, db)) - dbMin) / (dbMax - dbMin)) * h;
    g.fillRect(x0, y, x1 - x0, h - y);
  }
}
