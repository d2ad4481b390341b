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

// Languages with more forms than one and other name their locale; the player sends the forms
// as "<many>|few" and the like, and a form the language file lacks reads as the plural.
const pluralLocale = typeof strings["@pluralLocale"] === "string" ? strings["@pluralLocale"] : "";
let pluralRules = null;
try {
  pluralRules = pluralLocale ? new Intl.PluralRules(pluralLocale) : null;
} catch {
  pluralRules = null;
}

// A count and its noun (the keys begin with the space): one for exactly 1 and many otherwise,
// or in a language with more forms the one its plural rule picks.
export function countText(n, one, many) {
  const count = Number(n);
  if (!pluralRules) return `${n}${t(count === 1 ? one : many)}`;
  const form = pluralRules.select(Math.abs(count) || 0);
  if (form === "one") return `${n}${t(one)}`;
  return `${n}${t(`${many}|${form}`, t(many))}`;
}
