// Text reveal: the letters of the line rise into place as they are sung, the letter being sung
// popping a little larger.
import { el } from '../dom.js';

export default {
  id: 'animate',
  defaults: { pop: 1.12, floatDist: 18 },
  create(box, p) {
    const line = el('div', 'kl-centre', box);
    line.style.fontWeight = '700';
    let letters = [];
    return {
      update(f) {
        const text = f.line ? f.line.text : '';
        if (f.lineChanged) {
          line.textContent = '';
          letters = Array.from(text).map(ch => {
            const s = el('span', 'kl-word', line);
            s.textContent = ch;
            return s;
          });
        }
        const n = Math.max(1, letters.length), at = f.progress * n;
        letters.forEach((s, i) => {
          const t = Math.max(0, Math.min(1, at - i));
          const pop = t > 0 && t < 1 ? p.pop : 1;
          s.style.opacity = (0.15 + 0.85 * t).toFixed(2);
          s.style.transform = 'translateY(' + ((1 - t) * p.floatDist).toFixed(1) + 'px) scale(' + pop + ')';
          s.classList.toggle('kl-hi', t > 0);
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
