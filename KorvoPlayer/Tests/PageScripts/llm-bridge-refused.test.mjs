// The assistant page's calls into the player: a call the player refuses answers as failed (the
// tool loop goes on with the error), and a reply or push by the player still answers its call.
import { test } from "node:test";
import assert from "node:assert/strict";

const calls = [];
globalThis.window = {
  korvo: {
    call(name, id, ...args) {
      calls.push([name, id, ...args]);
      // The player's answer to a call whose arguments it could not read.
      if ([id, ...args].some((a) => typeof a === "string" && a.includes("\0"))) return Promise.reject(new Error("native call refused: not valid JSON"));
      if (name === "llmPlaySong") setTimeout(() => window.__llmOnPlayResult({ played: id }), 0);
      else setTimeout(() => window.__llmRpcResult({ id, ok: true, data: { entries: [] } }), 0);
      return Promise.resolve(undefined);
    },
  },
};
const { rpc, waitPush } = await import("../../Assets/webview/dist/llm/js/bridge.js");

const within = (promise, ms) => {
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
};

test("a refused call answers as failed, and later calls still get their replies", async () => {
  const cases = [
    ["refused", ["llmFsList", "/ws\0/x", ""], (r) => r.ok === false && r.error.includes("native call refused")],
    ["answered", ["llmFsList", "/ws", ""], (r) => r.ok === true && Array.isArray(r.data.entries)],
  ];
  for (const [what, args, expected] of cases) {
    const reply = await within(rpc(...args), 5000);
    assert.ok(expected(reply), `${what}: ${JSON.stringify(reply)}`);
    assert.equal(reply.id, calls.at(-1)[1]);
  }
});

test("a refused call of a pushing native answers as failed, and the next push goes to the next call", async () => {
  const refused = await within(waitPush("__llmOnPlayResult", "llmPlaySong", "So\0ng", ""), 5000);
  assert.ok(refused.error && refused.error.includes("native call refused"), JSON.stringify(refused));
  const played = await within(waitPush("__llmOnPlayResult", "llmPlaySong", "Song", "Band"), 5000);
  assert.equal(played.played, "Song");
});
