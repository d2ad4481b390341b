// Draws what the player pushes. Each render takes the state it needs and touches only its part.
import { formatTime, clamp01, icon } from "./format.js";

const $ = (id) => document.getElementById(id);
const MODES = ["sequential", "random", "repeatOne"];

export function renderTexts(state) {
  const set = (id, text) => { if (text) $(id).textContent = text; };
  set("emptyTitle", state.emptyTitle);
  set("emptySubtitle", state.emptySubtitle);
  set("tabLyrics", state.tabLyrics);
  set("tabQueue", state.tabQueue);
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

export function renderControls(state) {
  if ("isPlaying" in state) {
    $("playBtn").innerHTML = icon(state.isPlaying ? "pause" : "play");
    $("playBtn").setAttribute("aria-label", state.isPlaying ? "Pause" : "Play");
  }
  if ("playbackMode" in state) {
    const mode = MODES[state.playbackMode] || MODES[0];
    $("modeBtn").innerHTML = icon(mode);
    $("modeBtn").classList.toggle("on", state.playbackMode !== 0);
  }
  if ("isFavorite" in state) {
    $("favBtn").innerHTML = icon(state.isFavorite ? "heart" : "heartOutline");
    $("favBtn").classList.toggle("on", !!state.isFavorite);
  }
  if ("muted" in state) $("muteBtn").innerHTML = icon(state.muted ? "muted" : "volume");
  $("prevBtn").innerHTML ||= icon("prev");
  $("nextBtn").innerHTML ||= icon("next");
}

export function renderVolume(volume, dragging) {
  if (!dragging) $("volume").value = String(clamp01(volume));
}

export function renderProgress(state, seeking) {
  const duration = Number(state.durationSec) || 0;
  const position = Number(state.positionSec) || 0;
  const ratio = seeking != null ? seeking : (duration > 0 ? clamp01(position / duration) : clamp01(state.progress));
  $("seekFill").style.width = `${ratio * 100}%`;
  $("seekKnob").style.left = `${ratio * 100}%`;
  $("position").textContent = formatTime(seeking != null ? ratio * duration : position);
  $("duration").textContent = state.isRadio && duration <= 0 ? "LIVE" : formatTime(duration);
}

export function renderQueue(payload, queueText) {
  const list = $("queue");
  list.innerHTML = "";
  const items = Array.isArray(payload.queue) ? payload.queue : [];
  for (const item of items) {
    const li = document.createElement("li");
    li.dataset.index = item.index;
    if (item.index === payload.currentIndex) li.className = "current";
    const index = document.createElement("span");
    index.className = "q-index";
    index.textContent = String(item.index + 1);
    const text = document.createElement("span");
    text.className = "q-text";
    const title = document.createElement("span");
    title.className = "q-title";
    title.textContent = item.title || "";
    const artist = document.createElement("span");
    artist.className = "q-artist";
    artist.textContent = item.artist || "";
    text.append(title, artist);
    const time = document.createElement("span");
    time.className = "q-time";
    time.textContent = item.duration > 0 ? formatTime(item.duration) : "";
    li.append(index, text, time);
    list.appendChild(li);
  }
  $("queueText").textContent = items.length > 0 ? (queueText || `${items.length}`) : "";
  $("emptyQueue").classList.toggle("shown", items.length === 0);
  const current = list.querySelector("li.current");
  if (current) current.scrollIntoView({ block: "nearest" });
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
