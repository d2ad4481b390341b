// The radio page: searches a station directory, keeps the user's own and favourite stations
// through the player, plays stations natively and, when the player cannot, in the page.
// Station texts come from other people's directories: they only ever go in as text.
import { callNative, t, translateStatic } from "./bridge.js";

const $ = (id) => document.getElementById(id);
const maxResults = 100;
const maxFieldChars = 16384;

const state = {
  playback: { isStreaming: false, connected: false, url: "", name: "", title: "", isPlaying: false, fallback: false, fallbackUrl: "", fallbackName: "" },
  directory: "",
  favorites: new Map(),
  mine: [],
  results: [],
  failedUrl: "",
  failedReasonUrl: "",
  failedReason: "",
  failedName: "",
  volume: 1,
  editingId: null,
};

function text(value) {
  if (value === undefined || value === null) return "";
  return String(value).slice(0, maxFieldChars);
}

function isStreamUrl(url) {
  return /^https?:\/\//i.test(url);
}

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

// ---- now playing ---------------------------------------------------------------------------
function currentUrl() {
  const p = state.playback;
  if (p.isStreaming) return p.url;
  if (p.fallback) return p.fallbackUrl;
  return "";
}

function renderNow() {
  const p = state.playback;
  const now = $("now");
  const playing = (p.isStreaming || p.fallback) && p.isPlaying;
  if (playing && p.isStreaming && !p.connected) {
    now.dataset.state = "connecting";
    $("nowName").textContent = text(p.name) || t("InternetRadio", "Internet radio");
    $("nowDetail").textContent = t("Connecting", "Connecting…");
  } else if (playing) {
    now.dataset.state = "playing";
    $("nowName").textContent = text(p.isStreaming ? p.name : p.fallbackName) || t("InternetRadio", "Internet radio");
    const live = t("LiveStream", "Live");
    $("nowDetail").textContent = p.fallback && !p.isStreaming ? t("PlayingInThePage", "Playing in the page")
                                                               : (p.title ? live + " \u00b7 " + p.title : live);
  } else if (fallbackTrying()) {
    now.dataset.state = "trying";
    $("nowName").textContent = fallback.name || t("InternetRadio", "Internet radio");
    $("nowDetail").textContent = t("TryingInThePage", "Trying to play it in the page…");
  } else if (state.failedUrl) {
    now.dataset.state = "failed";
  } else {
    now.dataset.state = "idle";
    $("nowName").textContent = t("Nothing playing", "Nothing playing");
    $("nowDetail").textContent = t("PickAStation", "Pick a station to listen");
  }
  $("stopBtn").disabled = !(p.isStreaming || p.fallback || fallbackTrying());
  const url = currentUrl();
  for (const row of document.querySelectorAll(".row")) row.classList.toggle("current", !!url && row.dataset.url === url);
}

// Why the player found no stream at an address; other failures get the general text.
const failureTexts = {
  StationIsWebPage: "This address is a web page, not a radio stream",
  StationPlaylistNoStream: "The station's playlist leads to no stream",
  StationPlaylistUnavailable: "The station's playlist gives nothing to play",
};

function showFailure(name) {
  $("now").dataset.state = "failed";
  $("nowName").textContent = text(name) || t("InternetRadio", "Internet radio");
  const reason = state.failedUrl && state.failedUrl === state.failedReasonUrl ? state.failedReason : "";
  $("nowDetail").textContent = Object.hasOwn(failureTexts, reason)
    ? t(reason, failureTexts[reason]) : t("StationCannotBePlayed", "This station cannot be played");
}

// ---- in-page playback ----------------------------------------------------------------------
// Used when the player's own stream fails. WebKitGTK plays through GStreamer; when it cannot
// (unreachable, unsupported format, or a plain-http address refused by the page's origin) the
// page says so at once with radioFallbackStopped("error"). A station that takes the connection
// and then sends nothing gives GStreamer no error at all: it would wait on that connection for
// good, so a try that has not started playing within fallbackStartMs counts as failed too.
const audio = $("fallbackAudio");
const fallbackStartMs = 20000;
const fallback = { url: "", name: "", started: false, quiet: false, timer: 0 };

function fallbackTrying() {
  return !fallback.quiet && !!fallback.url && !fallback.started;
}

function endFallbackAudio() {
  fallback.quiet = true;
  clearTimeout(fallback.timer);
  fallback.timer = 0;
  audio.pause();
  audio.removeAttribute("src");
  audio.load();
  fallback.url = "";
  fallback.started = false;
}

function tryFallback(url, name) {
  endFallbackAudio();
  if (!isStreamUrl(url)) {
    fallbackFailed(url, name);
    return;
  }
  state.failedUrl = ""; // a new try: an earlier failure of this station is over
  state.failedReasonUrl = "";
  fallback.url = url;
  fallback.name = name;
  fallback.quiet = false;
  audio.src = url;
  audio.volume = state.volume;
  fallback.timer = setTimeout(() => {
    if (fallback.url === url && fallbackTrying()) fallbackFailed(url, name);
  }, fallbackStartMs);
  const attempt = audio.play();
  if (attempt && typeof attempt.catch === "function") attempt.catch(() => fallbackFailed(url, name));
}

function fallbackFailed(url, name) {
  if (fallback.quiet && fallback.url !== url) return;
  const wasStarted = fallback.started;
  endFallbackAudio();
  if (state.failedUrl === url && !wasStarted) return; // one report per failure
  state.failedUrl = url;
  callNative("radioFallbackStopped", "error");
  renderNow();
  showFailure(name);
}

audio.addEventListener("playing", () => {
  if (fallback.quiet || fallback.started || !fallback.url) return;
  fallback.started = true;
  clearTimeout(fallback.timer);
  fallback.timer = 0;
  state.failedUrl = "";
  callNative("radioFallbackStarted", fallback.url, fallback.name);
});
audio.addEventListener("error", () => {
  if (!fallback.quiet && fallback.url) fallbackFailed(fallback.url, fallback.name);
});

// ---- the player's calls --------------------------------------------------------------------
window.updatePlaybackState = (playback) => {
  if (!playback || typeof playback !== "object") return;
  state.playback = {
    isStreaming: !!playback.isStreaming, connected: !!playback.connected, url: text(playback.url), name: text(playback.name),
    title: text(playback.title),
    isPlaying: !!playback.isPlaying, fallback: !!playback.fallback,
    fallbackUrl: text(playback.fallbackUrl), fallbackName: text(playback.fallbackName),
  };
  // The page's player follows the player's volume and mute.
  if (typeof playback.volume === "number" && Number.isFinite(playback.volume)) {
    state.volume = Math.min(1, Math.max(0, playback.volume));
    audio.volume = state.volume;
  }
  const p = state.playback;
  // Something else playing ends the report of a failed station.
  if ((p.isStreaming && p.url !== state.failedUrl) || (p.fallback && p.fallbackUrl !== state.failedUrl)
      || (p.isPlaying && !p.isStreaming && !p.fallback))
    state.failedUrl = "";
  renderNow();
  if (state.failedUrl) showFailure(p.name || (state.failedUrl === state.failedReasonUrl ? state.failedName : fallback.name));
};

window.playbackFailed = (info) => {
  const url = text(info && info.url);
  const name = text(info && info.name);
  const reason = text(info && info.reason);
  if (Object.hasOwn(failureTexts, reason)) {
    // Nothing the page's player could play either.
    endFallbackAudio();
    state.failedUrl = url;
    state.failedReasonUrl = url;
    state.failedReason = reason;
    state.failedName = name;
    renderNow();
    showFailure(name);
    return;
  }
  $("now").dataset.state = "trying";
  $("nowName").textContent = name || t("InternetRadio", "Internet radio");
  $("nowDetail").textContent = t("TryingInThePage", "Trying to play it in the page…");
  tryFallback(url, name);
};

window.stopRadioFallback = () => {
  endFallbackAudio();
  renderNow();
};

// ---- playing -------------------------------------------------------------------------------
function play(station) {
  if (!isStreamUrl(station.url)) {
    showFailure(station.name);
    return;
  }
  state.failedUrl = "";
  state.failedReasonUrl = "";
  endFallbackAudio();
  $("nowName").textContent = station.name || t("InternetRadio", "Internet radio");
  $("nowDetail").textContent = t("Connecting", "Connecting…");
  callNative("playStation", station.url, station.name);
}

$("stopBtn").addEventListener("click", () => {
  // Stop also ends a try of the page's own player still waiting for the station.
  const trying = fallbackTrying();
  if (trying) endFallbackAudio();
  if (state.playback.fallback && !state.playback.isStreaming) {
    endFallbackAudio();
    callNative("radioFallbackStopped");
  } else if (state.playback.isStreaming || !trying) {
    callNative("stopStation");
  } else {
    renderNow();
  }
});

// ---- rows ----------------------------------------------------------------------------------
function loadFavicon(holder, url) {
  if (!isStreamUrl(url)) return;
  callNative("artFetchUrl", url).then((reply) => {
    if (!reply || !reply.ok || typeof reply.body !== "string" || !reply.body) return;
    const img = document.createElement("img");
    img.alt = "";
    img.addEventListener("load", () => { holder.textContent = ""; holder.appendChild(img); });
    img.src = "data:image/png;base64," + reply.body;
  });
}

function stationRow(station, extraActions) {
  const row = el("li", "row");
  row.dataset.url = station.url;
  const icon = el("div", "icon", (station.name || "?").trim().charAt(0).toUpperCase() || "?");
  icon.setAttribute("aria-hidden", "true");
  loadFavicon(icon, station.favicon);
  const info = el("div", "info");
  const name = el("div", "name", station.name || station.url);
  name.dir = "auto";
  name.title = station.name;
  const sub = el("div", "sub", station.detail);
  sub.dir = "auto";
  info.append(name, sub);

  const actions = el("div", "actions");
  const star = el("button", "star", "★");
  star.type = "button";
  const starred = state.favorites.has(station.url);
  star.classList.toggle("on", starred);
  star.title = starred ? t("RemoveFromFavorites", "Remove from favorites") : t("AddToFavorites", "Add to favorites");
  star.setAttribute("aria-label", star.title);
  star.addEventListener("click", () => toggleFavorite(station));
  const playBtn = el("button", "btn small", t("Play", "Play"));
  playBtn.type = "button";
  playBtn.addEventListener("click", () => play(station));
  actions.append(star, ...(extraActions || []), playBtn);
  row.append(icon, info, actions);
  return row;
}

function detailOf(parts) {
  return parts.filter((p) => p !== undefined && p !== null && String(p).trim() !== "").map(text).join(" · ");
}

// ---- favourites ----------------------------------------------------------------------------
function setFavorites(list) {
  state.favorites = new Map();
  if (Array.isArray(list))
    for (const f of list) if (f && f.url) state.favorites.set(text(f.url), f);
  renderFavorites();
  renderResults();
  renderMine();
}

function renderFavorites() {
  const ul = $("favorites");
  ul.textContent = "";
  for (const f of state.favorites.values()) {
    const station = {
      name: text(f.name), url: text(f.url), favicon: text(f.favicon), countryCode: text(f.countryCode),
      tags: text(f.tags), codec: text(f.codec), bitrate: Number(f.bitrate) || 0,
    };
    station.detail = detailOf([station.countryCode, station.tags, station.codec, station.bitrate ? station.bitrate + " kbps" : ""]);
    ul.appendChild(stationRow(station));
  }
  $("favEmpty").hidden = state.favorites.size > 0;
  renderNow();
}

function toggleFavorite(station) {
  const call = state.favorites.has(station.url)
    ? callNative("removeFavoriteStation", station.url)
    : callNative("addFavoriteStation", station.name, station.url, station.favicon || "", station.countryCode || "",
                 station.tags || "", station.codec || "", station.bitrate || 0);
  call.then(setFavorites);
}

// ---- own stations --------------------------------------------------------------------------
function setMine(list) {
  state.mine = Array.isArray(list) ? list : [];
  renderMine();
}

function renderMine() {
  const ul = $("mine");
  ul.textContent = "";
  for (const s of state.mine) {
    const station = { id: s.id, name: text(s.name), url: text(s.url), category: text(s.category), tags: text(s.category) };
    station.detail = detailOf([station.category, station.url]);
    const edit = el("button", "btn ghost small", t("Edit", "Edit"));
    edit.type = "button";
    edit.addEventListener("click", () => startEdit(station));
    const del = el("button", "btn ghost small", t("Delete", "Delete"));
    del.type = "button";
    del.addEventListener("click", () => callNative("deleteLocalStation", station.id).then(setMine));
    ul.appendChild(stationRow(station, [edit, del]));
  }
  $("mineEmpty").hidden = state.mine.length > 0;
  renderNow();
}

function startEdit(station) {
  state.editingId = station.id;
  $("stationName").value = station.name;
  $("stationUrl").value = station.url;
  $("stationCategory").value = station.category;
  $("stationSave").textContent = t("Save", "Save");
  $("stationCancel").hidden = false;
  $("stationName").focus();
}

function endEdit() {
  state.editingId = null;
  $("stationForm").reset();
  $("stationSave").textContent = t("AddStation", "Add station");
  $("stationCancel").hidden = true;
}

$("stationCancel").addEventListener("click", endEdit);
$("stationForm").addEventListener("submit", (event) => {
  event.preventDefault();
  const name = $("stationName").value.trim();
  const url = $("stationUrl").value.trim();
  const category = $("stationCategory").value.trim();
  if (!name || !isStreamUrl(url)) {
    $("stationUrl").setCustomValidity(isStreamUrl(url) ? "" : t("UseHttpAddress", "Use an http:// or https:// address"));
    $("stationForm").reportValidity();
    $("stationUrl").setCustomValidity("");
    return;
  }
  const call = state.editingId !== null
    ? callNative("editLocalStation", state.editingId, name, url, category)
    : callNative("addLocalStation", name, url, category);
  call.then((list) => { setMine(list); endEdit(); });
});

// ---- search --------------------------------------------------------------------------------
function renderResults() {
  const ul = $("results");
  ul.textContent = "";
  for (const station of state.results) ul.appendChild(stationRow(station));
  renderNow();
}

function toStation(entry) {
  if (!entry || typeof entry !== "object") return null;
  const url = text(entry.url_resolved) || text(entry.url);
  if (!isStreamUrl(url)) return null;
  const station = {
    name: text(entry.name).trim(), url, favicon: text(entry.favicon), countryCode: text(entry.countrycode),
    tags: text(entry.tags), codec: text(entry.codec), bitrate: Math.max(0, Math.floor(Number(entry.bitrate) || 0)),
  };
  station.detail = detailOf([station.countryCode, station.tags.split(",").slice(0, 4).join(", "), station.codec,
                             station.bitrate ? station.bitrate + " kbps" : ""]);
  return station;
}

let searchSerial = 0;
function search(term) {
  const note = $("searchState");
  if (!state.directory) {
    note.textContent = t("StationSearchOff", "Station search is off: no station directory is set in the settings.");
    return;
  }
  const serial = ++searchSerial;
  note.hidden = false;
  note.textContent = t("SearchingStations", "Searching…");
  const url = state.directory.replace(/\/+$/, "") + "/json/stations/search?limit=" + maxResults
    + "&hidebroken=true&order=clickcount&reverse=true&name=" + encodeURIComponent(term);
  callNative("pageFetchUrl", url, { method: "GET", headers: { Accept: "application/json" } }).then((reply) => {
    if (serial !== searchSerial) return;
    if (!reply || !reply.ok) {
      state.results = [];
      renderResults();
      note.textContent = reply && reply.status
        ? t("StationDirectoryHttpError", "The station directory did not answer (HTTP {status}).").replace("{status}", () => String(reply.status))
        : t("StationDirectoryNoAnswer", "The station directory did not answer.");
      return;
    }
    let list;
    try { list = JSON.parse(reply.body); } catch (e) { list = null; }
    if (!Array.isArray(list)) {
      state.results = [];
      renderResults();
      note.textContent = t("StationDirectoryBadList", "The station directory sent something that is not a station list.");
      return;
    }
    state.results = list.slice(0, maxResults).map(toStation).filter(Boolean);
    renderResults();
    note.textContent = state.results.length ? "" : t("NoStationsFound", "No stations found.");
    note.hidden = state.results.length > 0;
  });
}

$("searchForm").addEventListener("submit", (event) => {
  event.preventDefault();
  search($("searchInput").value.trim());
});

// ---- tabs ----------------------------------------------------------------------------------
for (const tab of document.querySelectorAll(".tab")) {
  tab.addEventListener("click", () => {
    for (const other of document.querySelectorAll(".tab")) other.classList.toggle("active", other === tab);
    for (const p of document.querySelectorAll(".panel")) p.classList.toggle("active", p.id === "panel-" + tab.dataset.tab);
  });
}

// ---- start ---------------------------------------------------------------------------------
async function start() {
  const [directory, playback, mine, favorites] = await Promise.all([
    callNative("getRadioDirectory"), callNative("getPlaybackState"), callNative("getLocalStations"), callNative("getFavoriteStations"),
  ]);
  state.directory = directory && directory.enabled ? text(directory.url) : "";
  if (!state.directory) {
    $("searchInput").disabled = true;
    $("searchBtn").disabled = true;
    $("searchState").textContent = t("StationSearchOff", "Station search is off: no station directory is set in the settings.");
  }
  if (playback) window.updatePlaybackState(playback);
  setMine(mine);
  setFavorites(favorites);
  callNative("pageReady");
}

translateStatic();
start();
