// Karaoke sweep: the current line large, the highlight sweeping over it as it is sung, the
// lines before and after it faint above and below.
import { el, setText } from '../dom.js';

export default {
  id: 'sweep',
  defaults: { curScale: 1, ctxOpacity: 0.22, rowGap: 8 },
  create(box, p) {
    const wrap = el('div', 'kl-centre', box);
    wrap.style.display = 'flex';
    wrap.style.flexDirection = 'column';
    // Each row only as wide as its text: the sweep redraws no more than the words.
    wrap.style.alignItems = 'center';
    wrap.style.gap = p.rowGap + 'px';
    const prev = el('div', '', wrap), cur = el('div', 'kl-sweepline', wrap), next = el('div', '', wrap);
    for (const n of [prev, next]) { n.style.opacity = p.ctxOpacity; n.style.fontSize = '0.62em'; }
    cur.style.fontSize = p.curScale + 'em';
    cur.style.fontWeight = '700';
    return {
      update(f) {
        setText(prev, f.prev ? f.prev.text : '');
        setText(cur, f.line ? f.line.text : '');
        setText(next, f.next ? f.next.text : '');
        cur.style.setProperty('--kl-p', (f.progress * 100).toFixed(1) + '%');
      },
      destroy() { box.textContent = ''; },
    };
  },
};
