// Calls into the player, replies and pushes from it, and the page's texts.
export function call(name, ...args) {
  const bridge = window.korvo;
  if (!bridge || typeof bridge.call !== "function") return Promise.resolve(undefined);
  return bridge.call(name, ...args).catch((error) => {
    console.warn(`native ${name} failed`, error);
    return undefined;
  });
}

// Natives that answer through the reply record {id, ok, data | error}.
let nextId = 1;
const waiting = new Map();
window.__llmRpcResult = (r) => {
  const done = r && waiting.get(r.id);
  if (!done) return;
  waiting.delete(r.id);
  done(r);
};

export function rpc(name, ...args) {
  return rpcNoted(null, name, ...args);
}

// The same, adding the request id to `ids` (a tool's, for the player to end it on Stop).
export function rpcNoted(ids, name, ...args) {
  const id = "r" + nextId++;
  if (ids) ids.push(id);
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    // A call the player refuses (arguments it cannot read, such as a text holding a NUL) gets
    // no reply: it fails here, or the tool waiting for it would wait until Stop.
    const failed = (error) => {
      if (waiting.delete(id)) resolve({ id, ok: false, error: `native ${name} failed: ${(error && error.message) || error}` });
    };
    const bridge = window.korvo;
    if (!bridge || typeof bridge.call !== "function") return failed("no player bridge");
    bridge.call(name, id, ...args).catch(failed);
  });
}

// Natives that answer by calling one page function: the next call of it answers this request.
const pushWaiters = new Map();
export function waitPush(fnName, native, ...args) {
  return new Promise((resolve) => {
    const list = pushWaiters.get(fnName) || [];
    list.push(resolve);
    pushWaiters.set(fnName, list);
    if (!window[fnName]) {
      window[fnName] = (value) => {
        const queue = pushWaiters.get(fnName) || [];
        const next = queue.shift();
        if (next) next(value);
      };
    }
    // A refused call gets no push either (see rpcNoted).
    const failed = (error) => {
      const at = list.indexOf(resolve);
      if (at >= 0 && list.splice(at, 1)) resolve({ error: `native ${native} failed: ${(error && error.message) || error}` });
    };
    const bridge = window.korvo;
    if (!bridge || typeof bridge.call !== "function") return failed("no player bridge");
    bridge.call(native, ...args).catch(failed);
  });
}

const strings = window.korvoStrings || {};
export function t(key, fallback) {
  const s = strings[key];
  return typeof s === "string" && s.length > 0 ? s : (fallback ?? key);
}

export function applyStrings() {
  for (const node of document.querySelectorAll("[data-t]")) node.textContent = t(node.dataset.t, node.textContent);
  for (const node of document.querySelectorAll("[data-ph]")) node.placeholder = t(node.dataset.ph, node.placeholder);
  for (const node of document.querySelectorAll("[data-tt]")) node.title = t(node.dataset.tt, node.title);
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
