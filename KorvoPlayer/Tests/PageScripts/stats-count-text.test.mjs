// The statistics page's counts: the form its language's plural rule picks, from the texts the
// player hands the page.
import { test } from "node:test";
import assert from "node:assert/strict";

const bridge = "../../Assets/webview/dist/stats/js/bridge.js";

// Each language gets a module of its own: the bridge reads the texts once, when it loads.
async function bridgeWith(strings, tag) {
  globalThis.window = { korvoStrings: strings };
  const module = await import(`${bridge}?${tag}`);
  delete globalThis.window;
  return module;
}

test("Russian counts take one, few or many; English one for 1 only", async () => {
  const ru = await bridgeWith({ "@pluralLocale": "ru", " day": " день", " days": " дн.", " days|few": " дня", " days|many": " дней" }, "ru");
  const en = await bridgeWith({ " day": " day", " days": " days" }, "en");
  const cases = [
    [1, "1 день", "1 day"], [2, "2 дня", "2 days"], [5, "5 дней", "5 days"], [11, "11 дней", "11 days"],
    [12, "12 дней", "12 days"], [21, "21 день", "21 days"], [22, "22 дня", "22 days"], [25, "25 дней", "25 days"],
    [111, "111 дней", "111 days"], [0, "0 дней", "0 days"],
  ];
  for (const [n, russian, english] of cases) {
    assert.equal(ru.countText(n, " day", " days"), russian, `ru ${n}`);
    assert.equal(en.countText(n, " day", " days"), english, `en ${n}`);
  }
});

test("a form the texts lack reads as the plural, and no locale means one and other", async () => {
  const ar = await bridgeWith({ "@pluralLocale": "ar", " play": " تشغيل", " plays": " مرة تشغيل", " plays|two": " مرتا تشغيل" }, "ar");
  assert.equal(ar.countText(2, " play", " plays"), "2 مرتا تشغيل");
  assert.equal(ar.countText(7, " play", " plays"), "7 مرة تشغيل");
  assert.equal(ar.countText(1, " play", " plays"), "1 تشغيل");
  const de = await bridgeWith({ " play": " Wiedergabe", " plays": " Wiedergaben", " plays|few": "never" }, "de");
  assert.equal(de.countText(3, " play", " plays"), "3 Wiedergaben");
});
