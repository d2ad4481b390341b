// Small DOM helpers the overlay styles share.
export function el(tag, className, parent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// One span per word of the line, made again only when the line changes.
export function wordSpans(box, frame) {
  if (frame.lineChanged || box.childElementCount !== frame.words.length) {
    box.textContent = '';
    frame.words.forEach((w, i) => {
      const s = el('span', 'kl-word', box);
      s.textContent = w.text;
      if (i + 1 < frame.words.length) box.appendChild(document.createTextNode(' '));
    });
  }
  return Array.from(box.querySelectorAll('.kl-word'));
}

// The same pseudo-random numbers for the same line every time it is shown.
export function seeded(seed) {
  let s = (seed * 2654435761) >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

export function sungIndex(frame) {
  let i = -1;
  frame.words.forEach((w, k) => { if (w.progress > 0) i = k; });
  return i;
}
