// Subtitle: the current line as a plain subtitle near the bottom of the screen.
import { el, setText } from '../dom.js';

export default {
  id: 'subtitle',
  defaults: { bottomVh: 6, maxWidthPct: 86 },
  create(box, p) {
    const line = el('div', 'kl-hi', box);
    Object.assign(line.style, {
      position: 'absolute', left: '50%', bottom: p.bottomVh + 'vh', transform: 'translateX(-50%)',
      // As wide as its text up to the chosen share of the screen (left at the middle, it would wrap at half).
      width: 'max-content', maxWidth: p.maxWidthPct + '%',
      textAlign: 'center', fontSize: '0.72em', padding: '0.15em 0.6em', background: 'rgba(0,0,0,0.35)', borderRadius: '0.3em',
    });
    return {
      update(f) {
        setText(line, f.line ? f.line.text : '');
        line.style.visibility = f.line && f.line.text ? 'visible' : 'hidden';
      },
      destroy() { box.textContent = ''; },
    };
  },
};
