// Centre-channel removal: what is panned to the middle (usually the voice) is taken out of a
// stereo mix, bin by bin, while hard-panned sources and the bass stay.
//
// Short-time Fourier transform (Hann windows, 75 % overlap). In each bin the centre part is the
// in-phase share of left and right, as large as the quieter of the two: a source heard equally
// and in phase in both channels goes, one heard in a single channel keeps its bin untouched.
// Bins below 60 Hz are left as they are (full removal from 90 Hz), so the bass line and kick drum stay.
//
// Plain script: in the page it defines window.KorvoCentreRemoval, under node module.exports.
(function (root) {
  "use strict";

  const FRAME = 4096;
  const HOP = FRAME / 4;

  function makeFft(n) {
    const levels = Math.log2(n) | 0;
    const cos = new Float64Array(n / 2), sin = new Float64Array(n / 2);
    for (let i = 0; i < n / 2; i++) {
      cos[i] = Math.cos((2 * Math.PI * i) / n);
      sin[i] = Math.sin((2 * Math.PI * i) / n);
    }
    const rev = new Uint32Array(n);
    for (let i = 0; i < n; i++) {
      let r = 0;
      for (let b = 0; b < levels; b++) r |= ((i >>> b) & 1) << (levels - 1 - b);
      rev[i] = r;
    }
    // In place; inverse when `inv` (unscaled).
    return function fft(re, im, inv) {
      for (let i = 0; i < n; i++) {
        const j = rev[i];
        if (j > i) {
          let t = re[i]; re[i] = re[j]; re[j] = t;
          t = im[i]; im[i] = im[j]; im[j] = t;
        }
      }
      for (let size = 2; size <= n; size <<= 1) {
        const half = size >>> 1, step = n / size;
        for (let start = 0; start < n; start += size) {
          for (let k = 0; k < half; k++) {
            const c = cos[k * step], s = inv ? sin[k * step] : -sin[k * step];
            const a = start + k, b = a + half;
            const tr = re[b] * c - im[b] * s;
            const ti = re[b] * s + im[b] * c;
            re[b] = re[a] - tr; im[b] = im[a] - ti;
            re[a] += tr; im[a] += ti;
          }
        }
      }
    };
  }

  // left, right: Float32Array of equal length. Returns {left, right} without the centre.
  function removeCentre(left, right, sampleRate) {
    if (!right || right.length === 0 || left.length !== right.length)
      return { error: "not available" };
    const n = left.length;
    const fft = makeFft(FRAME);
    const win = new Float64Array(FRAME);
    for (let i = 0; i < FRAME; i++) win[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / FRAME);
    // Analysis and synthesis windows: Hann squared summed at 75 % overlap is 1.5.
    const norm = 1 / 1.5;
    const pad = FRAME;
    const total = n + 2 * pad;
    const outL = new Float64Array(total), outR = new Float64Array(total);
    const lr = new Float64Array(FRAME), li = new Float64Array(FRAME);
    const rr = new Float64Array(FRAME), ri = new Float64Array(FRAME);
    const binHz = sampleRate / FRAME;
    const keepBelow = 60, fullAbove = 90;
    const at = (x, i) => { const j = i - pad; return j >= 0 && j < n ? x[j] : 0; };

    for (let start = 0; start + FRAME <= total; start += HOP) {
      for (let i = 0; i < FRAME; i++) {
        lr[i] = at(left, start + i) * win[i]; li[i] = 0;
        rr[i] = at(right, start + i) * win[i]; ri[i] = 0;
      }
      fft(lr, li, false);
      fft(rr, ri, false);
      for (let k = 0; k <= FRAME / 2; k++) {
        const f = k * binHz;
        const weight = f <= keepBelow ? 0 : f >= fullAbove ? 1 : (f - keepBelow) / (fullAbove - keepBelow);
        if (weight === 0) continue;
        const aL = Math.hypot(lr[k], li[k]), aR = Math.hypot(rr[k], ri[k]);
        if (aL === 0 || aR === 0) continue;
        // In-phase share: cosine of the phase difference, only when positive.
        const inPhase = (lr[k] * rr[k] + li[k] * ri[k]) / (aL * aR);
        if (inPhase <= 0) continue;
        const mr = (lr[k] + rr[k]) / 2, mi = (li[k] + ri[k]) / 2;
        const am = Math.hypot(mr, mi);
        if (am === 0) continue;
        const g = (weight * inPhase * Math.min(aL, aR)) / am;
        const cr = mr * g, ci = mi * g;
        lr[k] -= cr; li[k] -= ci;
        rr[k] -= cr; ri[k] -= ci;
        if (k > 0 && k < FRAME / 2) {
          const m = FRAME - k;
          lr[m] = lr[k]; li[m] = -li[k];
          rr[m] = rr[k]; ri[m] = -ri[k];
        }
      }
      fft(lr, li, true);
      fft(rr, ri, true);
      for (let i = 0; i < FRAME; i++) {
        outL[start + i] += (lr[i] / FRAME) * win[i] * norm;
        outR[start + i] += (rr[i] / FRAME) * win[i] * norm;
      }
    }
    const l = new Float32Array(n), r = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      l[i] = outL[i + pad];
      r[i] = outR[i + pad];
    }
    return { left: l, right: r };
  }

  // The stems this method can give: only the instrumental. A vocals stem would need a learned
  // separation model, which is not available here.
  function stem(kind, left, right, sampleRate) {
    if (kind !== "instrumental") return { error: "not available" };
    return removeCentre(left, right, sampleRate);
  }

  const api = { removeCentre, stem, FRAME, HOP };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.KorvoCentreRemoval = api;
})(typeof window !== "undefined" ? window : globalThis);
