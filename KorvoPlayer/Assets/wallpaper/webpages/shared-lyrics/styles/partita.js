// Partita blocks: the lines around the current one as blocks on staggered rows, floating up and
// down slowly, with faint guide lines between them; the current block carries the sweep.
import { el, setText } from '../dom.js';

export default {
  id: 'partita',
  defaults: { floatHeight: 14, floatPeriod: 7, stagger: 100, guides: 1 },
  create(box, p) {
    const rows = [];
    for (let i = 0; i < 3; ++i) {
      const row = el('div', i === 1 ? 'kl-sweepline' : '', box);
      row.style.position = 'absolute';
      row.style.top = (30 + i * 18) + '%';
      row.style.left = (12 + i * 0) + '%';
      row.style.padding = '0.2em 0.5em';
      row.style.fontWeight = i === 1 ? '700' : '500';
      row.style.opacity = i === 1 ? '1' : '0.35';
      if (p.guides >= 0.5) row.style.borderBottom = '1px solid rgba(255,255,255,0.18)';
      rows.push(row);
    }
    return {
      update(f) {
        const texts = [f.prev, f.line, f.next].map(l => (l ? l.text : ''));
        rows.forEach((row, i) => {
          setText(row, texts[i]);
          const phase = (f.position / Math.max(0.5, p.floatPeriod)) * Math.PI * 2 + i * 1.3;
          const dx = (i - 1) * p.stagger;
          row.style.transform = 'translate(' + dx + 'px,' + (Math.sin(phase) * p.floatHeight).toFixed(1) + 'px)';
        });
        rows[1].style.setProperty('--kl-p', (f.progress * 100).toFixed(1) + '%');
      },
      destroy() { box.textContent = ''; },
    };
  },
};
