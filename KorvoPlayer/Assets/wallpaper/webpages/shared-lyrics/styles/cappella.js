// Chat bubbles: each line arrives as a chat bubble a little before it is sung, alternating sides;
// the last few stay on screen.
import { el } from '../dom.js';

export default {
  id: 'cappella',
  defaults: { keepLines: 3, leadSeconds: 1 },
  create(box, p) {
    const list = el('div', '', box);
    Object.assign(list.style, { position: 'absolute', left: '10%', right: '10%', bottom: '24%', display: 'flex', flexDirection: 'column', gap: '0.4em' });
    let shownKey = '';
    return {
      update(f) {
        // The bubble of a line shows up leadSeconds before its time.
        let upTo = f.index;
        while (upTo + 1 < f.lines.length && f.lines[upTo + 1].t - p.leadSeconds <= f.position) ++upTo;
        const from = Math.max(0, upTo - Math.round(p.keepLines) + 1);
        const key = from + ':' + upTo;
        if (key !== shownKey) {
          shownKey = key;
          list.textContent = '';
          for (let i = from; i <= upTo; ++i) {
            const b = el('div', 'kl-bubble', list);
            b.textContent = f.lines[i].text;
            Object.assign(b.style, {
              alignSelf: i % 2 ? 'flex-end' : 'flex-start', maxWidth: '70%', padding: '0.35em 0.8em', borderRadius: '1em',
              background: 'rgba(0,0,0,0.35)', fontSize: '0.7em',
            });
          }
        }
        Array.from(list.children).forEach((b, k) => b.classList.toggle('kl-hi', from + k === f.index));
      },
      destroy() { box.textContent = ''; },
    };
  },
};
