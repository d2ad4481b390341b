// Scatter words: the words of the line strewn around the middle of the screen at angles, each
// lighting up as it is sung.
import { el, wordSpans, seeded } from '../dom.js';

export default {
  id: 'scatter',
  defaults: { spread: 1, rotate: 24 },
  create(box, p) {
    const field = el('div', '', box);
    field.style.position = 'absolute';
    field.style.inset = '0';
    return {
      update(f) {
        const spans = wordSpans(field, f);
        if (f.lineChanged) {
          const rnd = seeded(f.index + 3);
          spans.forEach((s) => {
            s.style.position = 'absolute';
            s.style.left = (50 + (rnd() * 2 - 1) * 30 * p.spread).toFixed(1) + '%';
            s.style.top = (50 + (rnd() * 2 - 1) * 22 * p.spread).toFixed(1) + '%';
            s.style.transform = 'translate(-50%,-50%) rotate(' + ((rnd() * 2 - 1) * p.rotate).toFixed(1) + 'deg)';
          });
        }
        spans.forEach((s, i) => {
          const w = f.words[i];
          s.classList.toggle('kl-hi', w.progress > 0);
          s.style.opacity = (0.35 + 0.65 * Math.min(1, w.progress * 3)).toFixed(2);
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
