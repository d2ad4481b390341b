// Draws what the player pushes. Each render takes the state it needs and touches only its part.
import { formatTime, clamp01, icon, el } from "./format.js";
import { QueueList } from "./queuelist.js";

const $ = (id) => document.getElementById(id);
const MODES = ["sequential", "random", "repeatOne"];

export function renderTexts(state) {
  const set = (id, text) => { if (text) $(id).textContent = text; };
  set("emptyTitle", state.emptyTitle);
  set("emptySubtitle", state.emptySubtitle);
  set("tabLyrics", state.tabLyrics);
  set("tabQueue", state.tabQueue);
  set("tabAbout", state.tabAbout);
  set("noLyrics", state.noLyricsText);
  set("emptyQueue", state.emptyQueueText);
  const tips = { prevBtn: "tooltipPrev", nextBtn: "tooltipNext", playBtn: "tooltipPlay", modeBtn: "tooltipMode",
                 favBtn: "tooltipFavorite", muteBtn: "tooltipVolume" };
  for (const [id, key] of Object.entries(tips)) if (state[key]) $(id).title = state[key];
}

export function renderTrack(state) {
  $("layout").dataset.state = state.hasTrack ? "track" : "empty";
  $("title").textContent = state.title || "";
  $("artist").textContent = state.artist || "";
  $("album").textContent = state.album || "";

  const badges = [];
  if (state.isRadio) badges.push(["Radio", true]);
  if (state.quality) badges.push([state.quality, true]);
  if (state.format && !state.isRadio) badges.push([state.format, false]);
  if (state.sampleRate) badges.push([state.sampleRate, false]);
  if (state.lufs) badges.push([state.lufs, false]);
  $("badges").innerHTML = "";
  for (const [text, warm] of badges) {
    const b = document.createElement("span");
    b.className = warm ? "badge warm" : "badge";
    b.textContent = text;
    $("badges").appendChild(b);
  }

  renderCover(state);
  renderControls(state);
}

let lastCoverSrc = "";
function renderCover(state) {
  const cover = $("cover");
  let src = "";
  if (state.isAppleMusic && state.artworkUrl) src = state.artworkUrl;
  else if (state.coverKey) src = `/cover/${encodeURIComponent(state.coverKey)}?v=${state.coverVer || 0}`;
  if (src === lastCoverSrc) return;
  lastCoverSrc = src;
  cover.classList.remove("shown");
  $("backdropArt").classList.remove("shown");
  if (!src) { cover.removeAttribute("src"); return; }
  cover.onload = () => {
    cover.classList.add("shown");
    $("backdropArt").style.backgroundImage = `url("${src}")`;
    $("backdropArt").classList.add("shown");
  };
  cover.onerror = () => cover.classList.remove("shown");
  cover.src = src;
}

// Each button's icon as last written: the progress pushes carry isPlaying several times a second,
// and a rewritten icon repaints the button even when it is the same one.
const shownIcons = {};

function setIcon(id, name) {
  if (shownIcons[id] === name) return;
  shownIcons[id] = name;
  $(id).innerHTML = icon(name);
}

export function renderControls(state) {
  if ("isPlaying" in state) {
    setIcon("playBtn", state.isPlaying ? "pause" : "play");
    const label = state.isPlaying ? "Pause" : "Play";
    if ($("playBtn").getAttribute("aria-label") !== label) $("playBtn").setAttribute("aria-label", label);
  }
  if ("playbackMode" in state) {
    const mode = MODES[state.playbackMode] || MODES[0];
    setIcon("modeBtn", mode);
    $("modeBtn").classList.toggle("on", state.playbackMode !== 0);
  }
  if ("isFavorite" in state) {
    setIcon("favBtn", state.isFavorite ? "heart" : "heartOutline");
    $("favBtn").classList.toggle("on", !!state.isFavorite);
  }
  if ("muted" in state) setIcon("muteBtn", state.muted ? "muted" : "volume");
  setIcon("prevBtn", "prev");
  setIcon("nextBtn", "next");
}

export function renderVolume(volume, dragging) {
  if (!dragging) $("volume").value = String(clamp01(volume));
}

// What renderProgress last wrote: a value is written again only when it changes.
const shownProgress = { fill: null, position: null, duration: null };

function writeOnChange(key, value, write) {
  if (shownProgress[key] === value) return;
  shownProgress[key] = value;
  write(value);
}

// follow: the call only follows the playing clock. The bar then moves in the same frame as the
// time text, so that a second of playing costs one repaint of the page rather than one per pixel.
export function renderProgress(state, seeking, follow = false) {
  const duration = Number(state.durationSec) || 0;
  const position = Number(state.positionSec) || 0;
  const ratio = seeking != null ? seeking : (duration > 0 ? clamp01(position / duration) : clamp01(state.progress));
  // The bar moves in whole pixels of its own width (in thousandths while it has no width yet).
  const steps = $("seekBar").clientWidth || 1000;
  const fill = `${(Math.round(ratio * steps) / steps) * 100}%`;
  const positionText = formatTime(seeking != null ? ratio * duration : position);
  if (!follow || seeking != null || shownProgress.fill === null || shownProgress.position !== positionText)
    writeOnChange("fill", fill, (v) => { $("seekFill").style.width = v; $("seekKnob").style.left = v; });
  writeOnChange("position", positionText, (v) => { $("position").textContent = v; });
  writeOnChange("duration", state.isRadio && duration <= 0 ? "LIVE" : formatTime(duration), (v) => { $("duration").textContent = v; });
}

let queueList = null;
export function renderQueue(payload, queueText) {
  const items = Array.isArray(payload.queue) ? payload.queue : [];
  if (!queueList) queueList = new QueueList($("panel-queue"), $("queue"));
  queueList.show(items, payload.currentIndex);
  $("queueText").textContent = items.length > 0 ? (queueText || `${items.length}`) : "";
  $("emptyQueue").classList.toggle("shown", items.length === 0);
}

export function renderLyrics(payload) {
  const list = $("lyrics");
  list.innerHTML = "";
  const entries = payload.available && Array.isArray(payload.entries) ? payload.entries : [];
  list.classList.toggle("plain", !payload.synced);
  entries.forEach((entry, i) => {
    const li = document.createElement("li");
    li.dataset.index = i;
    li.dataset.time = entry.time;
    li.textContent = entry.text || "\u00a0";
    list.appendChild(li);
  });
  $("noLyrics").classList.toggle("shown", entries.length === 0);
  highlightLyric(payload.activeIndex);
}

let lastActive = -2;
export function highlightLyric(index) {
  if (index === lastActive) return;
  lastActive = index;
  const items = $("lyrics").children;
  for (let i = 0; i < items.length; i++) {
    items[i].classList.toggle("active", i === index);
    items[i].classList.toggle("past", i < index);
  }
  const active = items[index];
  if (active) active.scrollIntoView({ block: "center", behavior: "smooth" });
}

export function resetLyricHighlight() {
  lastActive = -2;
}

// The About tab. Every text goes in as text; an image is shown only when the player sent it as
// a PNG data URL, so the page never fetches anything.

function safeImage(src, className) {
  if (typeof src !== "string" || !src.startsWith("data:image/png;base64,")) return null;
  const img = el("img", className);
  img.alt = "";
  img.src = src;
  return img;
}

function tagRow(tags) {
  const row = el("div", "about-tags");
  for (const t of Array.isArray(tags) ? tags : []) row.appendChild(el("span", "about-tag", t));
  return row;
}

function rating(value, votes) {
  if (!(Number(votes) > 0)) return null;
  return el("div", "about-rating", `\u2605 ${Number(value).toFixed(1)} (${Number(votes)})`);
}

function section(title, data, nameLine) {
  const box = el("section", "about-section");
  box.appendChild(el("h3", "about-title", title || ""));
  const head = el("div", "about-head");
  const img = safeImage(data.image, "about-image");
  if (img) head.appendChild(img);
  const side = el("div", "about-side");
  if (nameLine) side.appendChild(el("div", "about-name", nameLine));
  side.appendChild(tagRow(data.tags));
  const r = rating(data.rating, data.ratingVotes);
  if (r) side.appendChild(r);
  head.appendChild(side);
  box.appendChild(head);
  const text = data.bio || data.desc;
  if (text) box.appendChild(el("p", "about-text", text));
  return box;
}

export function renderAbout(payload) {
  const root = document.getElementById("about");
  if (!root) return;
  root.replaceChildren();
  if (!payload || payload.available !== true) return;
  const chips = el("div", "about-chips");
  for (const c of Array.isArray(payload.chips) ? payload.chips : []) chips.appendChild(el("span", "about-chip", c));
  root.appendChild(chips);
  if (payload.artist && typeof payload.artist === "object") root.appendChild(section(payload.artistTitle, payload.artist, ""));
  if (payload.album && typeof payload.album === "object") {
    const a = payload.album;
    root.appendChild(section(payload.albumTitle, a, [a.name, a.year].filter(Boolean).join(" \u00b7 ")));
  }
  if (Array.isArray(payload.info) && payload.info.length > 0) {
    const table = el("dl", "about-info");
    for (const row of payload.info) {
      if (!row || typeof row !== "object") continue;
      table.appendChild(el("dt", "", row.k));
      table.appendChild(el("dd", "", row.v));
    }
    root.appendChild(table);
  }
  if (payload.track && typeof payload.track === "object" && payload.track.desc) {
    const box = el("section", "about-section");
    box.appendChild(el("h3", "about-title", payload.trackTitle || ""));
    box.appendChild(el("p", "about-text", payload.track.desc));
    root.appendChild(box);
  }
  if (payload.remoteDone !== true) root.appendChild(el("div", "about-waiting", "\u2026"));
}
