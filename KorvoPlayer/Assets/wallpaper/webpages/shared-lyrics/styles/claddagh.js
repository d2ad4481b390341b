// Orbit ring: the words of the line round a tilted ring that turns as the line is sung; sung
// words are lit.
import { el, wordSpans } from '../dom.js';

export default {
  id: 'claddagh',
  defaults: { ringScale: 1, tiltDeg: 45 },
  create(box, p) {
    const stage = el('div', '', box);
    Object.assign(stage.style, { position: 'absolute', left: '50%', top: '50%', perspective: '1000px' });
    const ring = el('div', '', stage);
    ring.style.transformStyle = 'preserve-3d';
    return {
      update(f) {
        const spans = wordSpans(ring, f);
        const radius = Math.min(innerWidth, innerHeight) * 0.3 * p.ringScale;
        const n = Math.max(1, spans.length), turn = f.progress * 360 / n;
        ring.style.transform = 'rotateX(' + p.tiltDeg + 'deg) rotateZ(' + (-turn).toFixed(1) + 'deg)';
        spans.forEach((s, i) => {
          const a = (i / n) * 360;
          s.style.position = 'absolute';
          s.style.transform = 'rotateZ(' + a.toFixed(1) + 'deg) translateY(' + (-radius).toFixed(0) + 'px) translateX(-50%)';
          s.classList.toggle('kl-hi', f.words[i].progress > 0);
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
