// The bridge between a skin and the player: the state the player pushes and the natives it offers.
const listeners = [];
const state = {};

export function onNowPlaying(listener) {
  listeners.push(listener);
  if ("title" in state) listener(state);
}

window.updateNowPlaying = (update) => {
  if (!update || typeof update !== "object") return;
  Object.assign(state, update);
  for (const listener of listeners) listener(state);
};

export function callNative(name, ...args) {
  const bridge = window.korvo;
  if (!bridge || typeof bridge.call !== "function") return Promise.resolve(undefined);
  return bridge.call(name, ...args).catch(() => undefined);
}

export function coverUrl(s) {
  return s.coverKey ? `/cover/${encodeURIComponent(s.coverKey)}?v=${s.coverVer || 0}` : "";
}
