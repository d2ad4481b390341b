// The lyrics overlay itself (lyrics-overlay.js loads it and hands it the page calls): takes
// the player's lyrics, position, chosen style, colours and configuration and draws the line
// being sung over the page in the chosen style. Nothing is drawn while there are no lyrics.
import { parseLrc, lineAt, progressOf } from './lrc.js';
import sweep from './styles/sweep.js';
import classic from './styles/classic.js';
import bounce from './styles/bounce.js';
import scatter from './styles/scatter.js';
import tilt from './styles/tilt.js';
import partita from './styles/partita.js';
import claddagh from './styles/claddagh.js';
import pendolo from './styles/pendolo.js';
import cappella from './styles/cappella.js';
import subtitle from './styles/subtitle.js';
import animate from './styles/animate.js';

export const styles = { sweep, classic, bounce, scatter, tilt, partita, claddagh, pendolo, cappella, subtitle, animate };

const state = {
  lines: [], position: 0, playing: false, styleId: 'sweep', base: '', highlight: '',
  autoBase: '', autoHighlight: '', scale: 1, props: {}, level: 0,
};
let root = null, active = null, activeId = '', lastIndex = -2, lastKey = '', lastDraw = 0;

function ensureRoot() {
  if (root) return root;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = new URL('./lyrics-overlay.css', import.meta.url).href;
  document.head.appendChild(link);
  root = document.createElement('div');
  root.className = 'kl-root';
  root.hidden = true;
  document.body.appendChild(root);
  applyColours();
  return root;
}

function mix(hex, amount) {
  const m = /^#([0-9a-f]{6})$/i.exec(hex || '');
  if (!m) return '';
  const n = parseInt(m[1], 16), ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return 'rgb(' + ch.map(c => Math.round(c + (255 - c) * amount)).join(',') + ')';
}

// A colour as the settings write it (with or without "#", three or six hex digits); anything
// else (a damaged settings file) counts as automatic, so the lines stay readable.
function colourText(text) {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(typeof text === 'string' ? text : '');
  return m ? '#' + m[1] : '';
}

function applyColours() {
  if (!root) return;
  root.style.setProperty('--kl-base', state.base || state.autoBase || 'rgba(255,255,255,0.6)');
  root.style.setProperty('--kl-hi', state.highlight || state.autoHighlight || '#ffffff');
  root.style.setProperty('--kl-scale', String(state.scale));
}

function propsFor(id) {
  const style = styles[id];
  const own = state.props && typeof state.props[id] === 'object' ? state.props[id] : {};
  const out = Object.assign({}, style.defaults);
  for (const k of Object.keys(out))
    if (typeof own[k] === 'number' && isFinite(own[k])) out[k] = own[k];
  return out;
}

function mountStyle() {
  const id = styles[state.styleId] ? state.styleId : 'sweep';
  if (active) active.destroy();
  ensureRoot().textContent = '';
  const box = document.createElement('div');
  box.className = 'kl-style kl-' + id;
  root.appendChild(box);
  root.dataset.style = id;
  active = styles[id].create(box, propsFor(id));
  activeId = id;
  lastIndex = -2;
  lastKey = '';
}

function render() {
  ensureRoot();
  if (!state.lines.length) {
    if (!root.hidden) root.hidden = true;
    return;
  }
  if (root.hidden) root.hidden = false;
  if (!active || activeId !== (styles[state.styleId] ? state.styleId : 'sweep')) mountStyle();
  const index = lineAt(state.lines, state.position);
  const line = index >= 0 ? state.lines[index] : null;
  const frame = {
    lines: state.lines, index, line,
    prev: index > 0 ? state.lines[index - 1] : null,
    next: index + 1 < state.lines.length ? state.lines[index + 1] : null,
    progress: line ? progressOf(line, state.position) : 0,
    words: line ? line.words.map(w => ({ text: w.text, progress: progressOf(w, state.position) })) : [],
    position: state.position, level: state.level, playing: state.playing,
    lineChanged: index !== lastIndex,
  };
  // Wallpapers draw in software, every changed pixel copied between processes: a new line shows
  // at once, the sweep through a line moves at most 20 times a second and in steps of 0.5 %.
  const now = performance.now();
  const key = index + ':' + Math.round(frame.progress * 200) + ':' + Math.round(state.level * 20);
  if (!frame.lineChanged && (key === lastKey || now - lastDraw < 48)) return;
  lastKey = key;
  lastDraw = now;
  lastIndex = index;
  active.update(frame);
}

// The page calls the overlay follows, by global name.
export const handlers = {
  __jucePushLyrics(text) { state.lines = parseLrc(text); lastIndex = -2; render(); },
  __jucePushLyricsStyle(id) { state.styleId = String(id || 'sweep'); if (state.lines.length) mountStyle(); render(); },
  __jucePushLyricsColors(base, highlight) { state.base = colourText(base); state.highlight = colourText(highlight); applyColours(); },
  __jucePushLyricsConfig(json) {
    try {
      const c = JSON.parse(json);
      const s = +c.scale;
      state.scale = isFinite(s) && s > 0 ? Math.max(0.5, Math.min(2, s)) : 1;
      state.props = c.props && typeof c.props === 'object' ? c.props : {};
    } catch (e) { return; }
    applyColours();
    if (active) mountStyle();
    render();
  },
  __jucePushPosition(p) { state.position = +p || 0; render(); },
  __jucePushTrack(t) { state.playing = !!(t && t.isPlaying); },
  __jucePushColors(json) {
    // Automatic colours: the sung part in a near-white tint of the cover's first accent colour.
    try {
      const c = JSON.parse(json);
      state.autoHighlight = c.c1 && c.c1 !== '#000000' ? mix(c.c1, 0.8) : '';
      state.autoBase = '';
      applyColours();
    } catch (e) {}
  },
  __jucePushAudio(levels) {
    let bass = 0;
    for (let i = 0; i < 8; ++i) bass += +levels[i] || 0;
    state.level = Math.max(0, Math.min(1, bass / 8));
  },
};
