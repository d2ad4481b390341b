// Tilt lines: the current and the next line on a tilted plane, the current one beating with the
// music; a line may break into two halves tilted against each other.
import { el, setText, seeded } from '../dom.js';

export default {
  id: 'tilt',
  defaults: { pulse: 1, split: 0.75 },
  create(box, p) {
    const stage = el('div', 'kl-centre', box);
    stage.style.perspective = '900px';
    Object.assign(stage.style, { display: 'flex', flexDirection: 'column', alignItems: 'center' });
    const a = el('div', 'kl-sweepline', stage), b = el('div', 'kl-sweepline', stage), next = el('div', '', stage);
    a.style.fontWeight = b.style.fontWeight = '700';
    next.style.opacity = '0.3';
    next.style.fontSize = '0.6em';
    return {
      update(f) {
        const text = f.line ? f.line.text : '';
        const words = text.split(/\s+/);
        const splits = words.length > 3 && seeded(f.index + 11)() < p.split;
        const cut = splits ? Math.ceil(words.length / 2) : words.length;
        setText(a, words.slice(0, cut).join(' '));
        setText(b, splits ? words.slice(cut).join(' ') : '');
        setText(next, f.next ? f.next.text : '');
        const share = cut / Math.max(1, words.length);
        a.style.setProperty('--kl-p', (Math.min(1, f.progress / share) * 100).toFixed(1) + '%');
        b.style.setProperty('--kl-p', (Math.max(0, (f.progress - share) / (1 - share || 1)) * 100).toFixed(1) + '%');
        const beat = 1 + 0.08 * p.pulse * f.level;
        a.style.transform = 'rotateX(18deg) rotateZ(-4deg) scale(' + beat.toFixed(3) + ')';
        b.style.transform = 'rotateX(18deg) rotateZ(4deg) scale(' + beat.toFixed(3) + ')';
      },
      destroy() { box.textContent = ''; },
    };
  },
};
