// Lumi glow: the words of the line spread out, each slightly turned and floating, glowing in the
// highlight colour once sung.
import { el, wordSpans, seeded } from '../dom.js';

export default {
  id: 'classic',
  defaults: { spread: 1, rotate: 5, float: 1, glow: 1 },
  create(box, p) {
    const line = el('div', 'kl-centre', box);
    line.style.fontWeight = '600';
    return {
      update(f) {
        const spans = wordSpans(line, f);
        const rnd = seeded(f.index + 7);
        line.style.wordSpacing = (0.25 * p.spread).toFixed(2) + 'em';
        spans.forEach((s, i) => {
          const w = f.words[i], turn = (rnd() * 2 - 1) * p.rotate;
          const lift = Math.sin(f.position * 1.6 + i) * 6 * p.float;
          s.style.transform = 'translateY(' + lift.toFixed(1) + 'px) rotate(' + turn.toFixed(1) + 'deg)';
          const sung = w.progress > 0;
          s.classList.toggle('kl-hi', sung);
          s.style.textShadow = sung && p.glow > 0 ? '0 0 ' + (18 * p.glow).toFixed(0) + 'px var(--kl-hi)' : '';
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
