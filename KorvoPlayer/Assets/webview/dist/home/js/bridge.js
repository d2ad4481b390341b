// Calls into the player. Every native answers through a promise; a page opened outside the
// player (no bridge) simply gets undefined.
// A count and its noun in the singular for exactly 1 ("1 day", "2 days").
export function countText(n, one, many) {
  return `${n} ${Number(n) === 1 ? one : many}`;
}

export function callNative(name, ...args) {
  const bridge = window.korvo;
  if (!bridge || typeof bridge.call !== "function") return Promise.resolve(undefined);
  return bridge.call(name, ...args).catch((error) => {
    console.warn(`native ${name} failed`, error);
    return undefined;
  });
}
