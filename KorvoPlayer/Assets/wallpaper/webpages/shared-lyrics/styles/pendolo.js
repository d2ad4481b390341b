// Pendulum arc: the words of the line along an arc hanging from the top of the screen, swinging
// like a pendulum, harder with the bass; the word being sung grows. Optional gears turn behind.
import { el, wordSpans, sungIndex } from '../dom.js';

export default {
  id: 'pendolo',
  defaults: { arcRadius: 0.42, activeScale: 1.25, gear: 1, bass: 1 },
  create(box, p) {
    const gears = [];
    for (let i = 0; i < Math.round(p.gear); ++i) {
      const g = el('div', '', box);
      const size = 160 + i * 90;
      Object.assign(g.style, {
        position: 'absolute', left: 'calc(50% - ' + size / 2 + 'px)', top: (-size / 2) + 'px', width: size + 'px', height: size + 'px',
        border: '3px dashed rgba(255,255,255,0.16)', borderRadius: '50%',
      });
      gears.push(g);
    }
    const pivot = el('div', '', box);
    Object.assign(pivot.style, { position: 'absolute', left: '50%', top: '0', transformOrigin: '0 0' });
    return {
      update(f) {
        const spans = wordSpans(pivot, f), current = sungIndex(f);
        const radius = innerHeight * p.arcRadius * 1.6;
        const swing = Math.sin(f.position * 1.2) * (6 + 10 * p.bass * f.level);
        pivot.style.transform = 'rotate(' + swing.toFixed(2) + 'deg)';
        gears.forEach((g, i) => { g.style.transform = 'rotate(' + ((i % 2 ? -1 : 1) * f.position * 12).toFixed(1) + 'deg)'; });
        const n = spans.length, spread = Math.min(70, n * 9);
        spans.forEach((s, i) => {
          // Clockwise turns a hanging word to the left: the first word gets the largest angle.
          const a = n > 1 ? spread / 2 - spread * i / (n - 1) : 0;
          const grow = i === current && f.words[i].progress < 1 ? p.activeScale : 1;
          s.style.position = 'absolute';
          s.style.transform = 'rotate(' + a.toFixed(1) + 'deg) translateY(' + radius.toFixed(0) + 'px) translateX(-50%) rotate(' + (-a).toFixed(1)
            + 'deg) scale(' + grow + ')';
          s.classList.toggle('kl-hi', i <= current);
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
