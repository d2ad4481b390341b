// Calls into the player. Every native answers through a promise; a page opened outside the
// player (no bridge) simply gets undefined.
export function callNative(name, ...args) {
  const bridge = window.korvo;
  if (!bridge || typeof bridge.call !== "function") return Promise.resolve(undefined);
  return bridge.call(name, ...args).catch((error) => {
    console.warn(`native ${name} failed`, error);
    return undefined;
  });
}

// The page's texts in the user's language, handed over by the player before the modules run.
// A key the player's tables lack comes back as itself: the English text stands then.
const strings = window.korvoStrings || {};
export function t(key, fallback) {
  const s = strings[key];
  if (typeof s === "string" && s.length > 0 && (s !== key || fallback === undefined)) return s;
  return fallback ?? key;
}

// The HTML's own texts, titles, labels and placeholders, keyed by data-t, data-tt (title),
// data-ta (aria-label) and data-tp (placeholder).
export function translateStatic(root = document) {
  root.querySelectorAll("[data-t]").forEach((n) => { n.textContent = t(n.dataset.t, n.textContent); });
  root.querySelectorAll("[data-tt]").forEach((n) => { n.title = t(n.dataset.tt, n.title); });
  root.querySelectorAll("[data-ta]").forEach((n) => { n.setAttribute("aria-label", t(n.dataset.ta, n.getAttribute("aria-label") || "")); });
  root.querySelectorAll("[data-tp]").forEach((n) => { n.placeholder = t(n.dataset.tp, n.placeholder); });
}
