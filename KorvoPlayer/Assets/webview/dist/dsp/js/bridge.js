// Calls into the player; a page opened outside the player (no bridge) does nothing.
export function callNative(name, ...args) {
  const bridge = window.korvo;
  if (!bridge || typeof bridge.call !== "function") return Promise.resolve(undefined);
  return bridge.call(name, ...args).catch((error) => {
    console.warn(`native ${name} failed`, error);
    return undefined;
  });
}

const strings = window.korvoStrings || {};
export function t(key, fallback) {
  const s = strings[key];
  return typeof s === "string" && s.length > 0 ? s : (fallback ?? key);
}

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
