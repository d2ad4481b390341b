// The LAN token: the player's QR code carries it in the address's fragment, which the browser
// never sends to the server. It is kept in this browser's storage and the fragment is taken out
// of the address bar, so the address can be shared without it.
export const storageKey = "korvoRemoteToken";

// The token in a fragment such as "#token=abc" (other members may stand beside it), or "".
export function tokenFromFragment(hash) {
  const text = (hash || "").replace(/^#/, "");
  for (const part of text.split("&")) {
    const eq = part.indexOf("=");
    if (eq > 0 && part.slice(0, eq) === "token") {
      let value = part.slice(eq + 1);
      try { value = decodeURIComponent(value); } catch { return ""; }
      return /^[0-9A-Za-z_-]{1,256}$/.test(value) ? value : "";
    }
  }
  return "";
}

// Takes a token from the address into storage and returns the token to use ("" for none).
export function adoptToken(location, storage, history) {
  const fromFragment = tokenFromFragment(location.hash);
  if (fromFragment) {
    try { storage.setItem(storageKey, fromFragment); } catch { /* private mode: used for this visit only */ }
    if (history && history.replaceState)
      history.replaceState(null, "", location.pathname + location.search);
    return fromFragment;
  }
  try { return storage.getItem(storageKey) || ""; } catch { return ""; }
}

export function forgetToken(storage) {
  try { storage.removeItem(storageKey); } catch { /* nothing kept */ }
}

// The headers of an API call with the token.
export function authHeaders(token, extra = {}) {
  return token ? { ...extra, Authorization: "Bearer " + token } : { ...extra };
}

// The now-playing socket's address: browsers cannot set headers on a WebSocket, so the token
// goes in its query, the one place besides the header the server takes it for an upgrade.
export function socketUrl(location, token) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const query = token ? "?token=" + encodeURIComponent(token) : "";
  return scheme + "//" + location.host + "/api/v1/player/nowplaying/ws" + query;
}

// What the person sees when the player refuses a call: 401 names the token, 403 LAN access.
export function refusalText(status, hadToken) {
  if (status === 401)
    return hadToken
      ? "The player refused this remote's access code. It may have been changed: scan the QR code in the player's Remote Control window again."
      : "This remote needs the player's access code. Scan the QR code in the player's Remote Control window.";
  if (status === 403)
    return "The player does not allow remote control from this device. Turn on LAN access in the player's settings.";
  return "";
}
