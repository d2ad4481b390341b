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

// A count and its noun: the key one for exactly 1, many otherwise (keys begin with the space).
export function countText(n, one, many) {
  return `${n}${t(Number(n) === 1 ? one : many)}`;
}
