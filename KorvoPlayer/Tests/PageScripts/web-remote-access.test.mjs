// The web remote's token: taken from the address's fragment, kept, and sent as the server wants.
import { test } from "node:test";
import assert from "node:assert/strict";
import { adoptToken, authHeaders, refusalText, socketUrl, storageKey, tokenFromFragment } from "../../Assets/webview/remoter/js/access.js";
import { formatTime } from "../../Assets/webview/remoter/js/format.js";

const hex = "0123456789abcdef".repeat(4);

for (const [name, hash, expected] of [
  ["the QR code's form", "#token=" + hex, hex],
  ["beside other members", "#view=queue&token=" + hex + "&x=1", hex],
  ["percent-encoded", "#token=" + encodeURIComponent(hex), hex],
  ["no fragment", "", ""],
  ["empty value", "#token=", ""],
  ["another member only", "#tokens=" + hex, ""],
  ["markup is no token", "#token=%3Cimg%20src%3Dx%3E", ""],
  ["broken escape", "#token=%E0%A4%A", ""],
])
  test("fragment: " + name, () => assert.equal(tokenFromFragment(hash), expected));

function fakeStorage(initial = {}) {
  const items = { ...initial };
  return { items, getItem: (k) => (k in items ? items[k] : null), setItem: (k, v) => { items[k] = String(v); }, removeItem: (k) => { delete items[k]; } };
}

test("a token in the address is kept and taken out of the address bar", () => {
  const storage = fakeStorage({ [storageKey]: "old" });
  const replaced = [];
  const token = adoptToken({ hash: "#token=" + hex, pathname: "/", search: "?a=1" }, storage, { replaceState: (s, t, url) => replaced.push(url) });
  assert.equal(token, hex);
  assert.equal(storage.items[storageKey], hex);
  assert.deepEqual(replaced, ["/?a=1"]);
});

test("without one in the address the kept token is used, and the address stays", () => {
  const replaced = [];
  const token = adoptToken({ hash: "", pathname: "/", search: "" }, fakeStorage({ [storageKey]: hex }), { replaceState: () => replaced.push(1) });
  assert.equal(token, hex);
  assert.equal(replaced.length, 0);
});

test("storage that refuses (private mode) still gives this visit its token", () => {
  const broken = { getItem() { throw new Error("denied"); }, setItem() { throw new Error("denied"); }, removeItem() {} };
  assert.equal(adoptToken({ hash: "#token=" + hex, pathname: "/", search: "" }, broken, null), hex);
  assert.equal(adoptToken({ hash: "", pathname: "/", search: "" }, broken, null), "");
});

test("the header and the socket's address carry the token; none without one", () => {
  assert.deepEqual(authHeaders(hex, { "Content-Type": "application/json" }), { "Content-Type": "application/json", Authorization: "Bearer " + hex });
  assert.deepEqual(authHeaders(""), {});
  assert.equal(socketUrl({ protocol: "http:", host: "192.0.2.1:8080" }, hex), "ws://192.0.2.1:8080/api/v1/player/nowplaying/ws?token=" + hex);
  assert.equal(socketUrl({ protocol: "https:", host: "h" }, ""), "wss://h/api/v1/player/nowplaying/ws");
});

test("refusals are told apart", () => {
  assert.match(refusalText(401, true), /refused this remote's access code/);
  assert.match(refusalText(401, false), /needs the player's access code/);
  assert.match(refusalText(403, true), /LAN access/);
  assert.equal(refusalText(500, true), "");
});

for (const [seconds, text] of [[0, "0:00"], [59.9, "0:59"], [61, "1:01"], [3600, "1:00:00"], [3725, "1:02:05"], [-3, "0:00"], [NaN, "0:00"], [Infinity, "0:00"]])
  test("time " + seconds, () => assert.equal(formatTime(seconds), text));
