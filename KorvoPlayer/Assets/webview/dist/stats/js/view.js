// Small DOM helpers and value formats.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

// "ff007acc" (ARGB) -> "rgba(0, 122, 204, 1)".
export function cssColour(argbText, fallback = "#007acc") {
  const n = parseInt(String(argbText || ""), 16);
  if (!Number.isFinite(n)) return fallback;
  const a = ((n >>> 24) & 255) / 255, r = (n >>> 16) & 255, g = (n >>> 8) & 255, b = n & 255;
  return `rgba(${r}, ${g}, ${b}, ${a.toFixed(3)})`;
}

export function formatSeconds(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m`;
  return `${s}s`;
}

export function percent(share) {
  return `${Math.round((Number(share) || 0) * 100)}%`;
}

export function coverUrl(key) {
  return key ? `/cover/${encodeURIComponent(key)}` : "";
}

// Vertical bars with a label under each; values scaled to the largest.
export function drawBars(container, values, labels, { titleOf, tickEvery = 1 } = {}) {
  clear(container);
  const max = Math.max(0, ...values.map((v) => Number(v) || 0));
  values.forEach((value, i) => {
    const bar = el("div", "bar");
    const fill = el("div", "fill");
    const v = Number(value) || 0;
    fill.style.height = max > 0 ? `${Math.max(1.5, (v / max) * 100)}%` : "0";
    if (v <= 0) fill.classList.add("zero");
    bar.title = titleOf ? titleOf(v, i) : String(v);
    bar.appendChild(fill);
    bar.appendChild(el("div", "tick", i % tickEvery === 0 ? (labels[i] ?? "") : "\u00a0"));
    container.appendChild(bar);
  });
}
