// Word bounce: the word being sung jumps up and grows; sung words stay lit, a little faded.
import { el, wordSpans, sungIndex } from '../dom.js';

export default {
  id: 'bounce',
  defaults: { activeScale: 1.15, passedOpacity: 0.75 },
  create(box, p) {
    const line = el('div', 'kl-centre', box);
    line.style.fontWeight = '700';
    return {
      update(f) {
        const spans = wordSpans(line, f), current = sungIndex(f);
        spans.forEach((s, i) => {
          const w = f.words[i];
          const singing = i === current && w.progress < 1;
          const hop = singing ? Math.sin(w.progress * Math.PI) : 0;
          s.style.transform = 'translateY(' + (-14 * hop).toFixed(1) + 'px) scale(' + (singing ? p.activeScale : 1) + ')';
          s.classList.toggle('kl-hi', i <= current);
          s.style.opacity = i < current || (i === current && w.progress >= 1) ? p.passedOpacity : 1;
        });
      },
      destroy() { box.textContent = ''; },
    };
  },
};
