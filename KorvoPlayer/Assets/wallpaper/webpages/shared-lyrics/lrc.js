// LRC text to timed lines: "[mm:ss.xx]" line tags (several per line allowed), optional
// "<mm:ss.xx>" word tags (enhanced LRC), metadata tags ignored. Lines without a time are dropped.
const lineTag = /\[(\d{1,3}):(\d{1,2}(?:[.:]\d{1,3})?)\]/g;
const wordTag = /<(\d{1,3}):(\d{1,2}(?:[.:]\d{1,3})?)>/g;

function seconds(m, s) {
  return (+m) * 60 + parseFloat(String(s).replace(':', '.'));
}

function splitWords(text) {
  // Scripts written without spaces are sung a character at a time.
  if (!/\s/.test(text.trim()) && /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/.test(text))
    return Array.from(text.trim());
  return text.trim().split(/\s+/).filter(Boolean);
}

export function parseLrc(text) {
  const lines = [];
  for (const raw of String(text || '').split(/\r?\n/)) {
    const times = [];
    let m, rest = raw, last = 0;
    lineTag.lastIndex = 0;
    while ((m = lineTag.exec(raw)) !== null) {
      if (m.index !== last) break;
      times.push(seconds(m[1], m[2]));
      last = lineTag.lastIndex;
    }
    if (!times.length) continue;
    rest = raw.slice(last);
    const timedWords = [];
    wordTag.lastIndex = 0;
    let tagged = false, pieceStart = 0, pieceTime = null;
    while ((m = wordTag.exec(rest)) !== null) {
      tagged = true;
      if (pieceTime !== null) timedWords.push({ t: pieceTime, text: rest.slice(pieceStart, m.index).trim() });
      pieceTime = seconds(m[1], m[2]);
      pieceStart = wordTag.lastIndex;
    }
    if (tagged && pieceTime !== null) timedWords.push({ t: pieceTime, text: rest.slice(pieceStart).trim() });
    const plain = rest.replace(wordTag, '').trim();
    for (const t of times)
      lines.push({ t, text: plain, timedWords: tagged ? timedWords.filter(w => w.text) : null });
  }
  lines.sort((a, b) => a.t - b.t);
  for (let i = 0; i < lines.length; ++i) {
    const end = i + 1 < lines.length ? lines[i + 1].t : lines[i].t + 6;
    lines[i].end = Math.max(end, lines[i].t + 0.2);
    lines[i].words = wordsOf(lines[i]);
  }
  return lines.filter(l => l.text.length > 0);
}

// Each word with its start and end time: the tagged times, or the line's time shared out by
// the words' lengths.
function wordsOf(line) {
  if (line.timedWords && line.timedWords.length) {
    return line.timedWords.map((w, i, all) => ({
      text: w.text, t: w.t, end: i + 1 < all.length ? all[i + 1].t : line.end,
    }));
  }
  const words = splitWords(line.text);
  const total = words.reduce((n, w) => n + w.length, 0) || 1;
  const span = Math.min(line.end - line.t, 8) * 0.9;
  let at = line.t;
  return words.map(w => {
    const d = span * w.length / total;
    const word = { text: w, t: at, end: at + d };
    at += d;
    return word;
  });
}

// Index of the line sung at `position` (-1 before the first).
export function lineAt(lines, position) {
  let lo = 0, hi = lines.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].t <= position) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

export function progressOf(item, position) {
  const d = item.end - item.t;
  if (d <= 0) return position >= item.t ? 1 : 0;
  return Math.max(0, Math.min(1, (position - item.t) / d));
}
