// The built-in now-playing skin: the page functions the player calls, and the controls that
// call back into it.
import { callNative, log } from "./bridge.js";
import { clamp01 } from "./format.js";
import * as view from "./view.js";

const $ = (id) => document.getElementById(id);
const state = { hasTrack: false, isPlaying: false, progress: 0, positionSec: 0, durationSec: 0, activeLyric: -1 };
let lyrics = { available: false, synced: false, entries: [], activeIndex: -1 };
let seeking = null;
let volumeDragging = false;
// Where the player last said it was. While its position moves it says so each second; one that
// stands (no sound device, a stalled output) must not seem to play on here.
let saidSec = 0;
const maxAheadSec = 1.5;

// Called with the full state, or with the progress subset (progress, isPlaying, activeLyric,
// positionSec, durationSec).
window.updateNowPlaying = (update) => {
  if (!update || typeof update !== "object") return;
  const full = "title" in update;
  Object.assign(state, update);
  if ("positionSec" in update) saidSec = Number(state.positionSec) || 0;
  if (full) {
    view.renderTexts(state);
    view.renderTrack(state);
    view.renderVolume(state.volume, volumeDragging);
  } else {
    view.renderControls(update);
  }
  view.renderProgress(state, seeking, !full && state.isPlaying);
  if (lyrics.synced) view.highlightLyric(state.activeLyric);
};

window.updateNowPlayingQueue = (payload) => {
  if (payload && typeof payload === "object") view.renderQueue(payload, state.queueText);
};

window.updateNowPlayingLyrics = (payload) => {
  if (!payload || typeof payload !== "object") return;
  lyrics = payload;
  view.resetLyricHighlight();
  view.renderLyrics(payload);
  if (payload.synced && state.activeLyric >= 0) view.highlightLyric(state.activeLyric);
};

window.updateNowPlayingAbout = (payload) => {
  if (payload && typeof payload === "object") view.renderAbout(payload);
};

window.__skinOnTrackEvent = (event) => {
  if (event && event.type === "trackStarted") log("info", `started: ${event.title}`);
};

// Between pushes the position moves on its own so the time does not jump in steps. Four steps a
// second are enough: the text changes once a second and the bar moves with it, and
// renderProgress writes only what changed (every write repaints the page on software rendering).
const tickMs = 250;
let lastTick = performance.now();
function tick() {
  const now = performance.now();
  const dt = (now - lastTick) / 1000;
  lastTick = now;
  if (state.isPlaying && !state.isRadio && state.durationSec > 0 && seeking == null) {
    state.positionSec = Math.min(state.durationSec, saidSec + maxAheadSec, state.positionSec + dt);
    view.renderProgress(state, null, true);
  }
}

function ratioAt(event, element) {
  const rect = element.getBoundingClientRect();
  return clamp01((event.clientX - rect.left) / rect.width);
}

function wireControls() {
  for (const button of document.querySelectorAll("[data-native]"))
    button.addEventListener("click", () => callNative(button.dataset.native));
  $("emptyPlay").addEventListener("click", () => callNative("playPause"));

  const bar = $("seekBar");
  bar.addEventListener("pointerdown", (e) => {
    if (!(state.durationSec > 0)) return;
    bar.setPointerCapture(e.pointerId);
    seeking = ratioAt(e, bar);
    view.renderProgress(state, seeking);
  });
  bar.addEventListener("pointermove", (e) => {
    if (seeking == null) return;
    seeking = ratioAt(e, bar);
    view.renderProgress(state, seeking);
  });
  bar.addEventListener("pointerup", (e) => {
    if (seeking == null) return;
    const ratio = ratioAt(e, bar);
    seeking = null;
    state.positionSec = saidSec = ratio * state.durationSec;
    view.renderProgress(state, null);
    callNative("seekTo", ratio);
  });

  const volume = $("volume");
  volume.addEventListener("input", () => { volumeDragging = true; callNative("setVolume", Number(volume.value)); });
  volume.addEventListener("change", () => { volumeDragging = false; });

  $("queue").addEventListener("click", (e) => {
    const li = e.target.closest("li[data-index]");
    if (li) callNative("playQueueItem", Number(li.dataset.index));
  });
  $("queue").addEventListener("contextmenu", (e) => {
    const li = e.target.closest("li[data-index]");
    if (!li) return;
    e.preventDefault();
    callNative("showQueueItemMenu", Number(li.dataset.index), e.clientX, e.clientY);
  });

  $("lyrics").addEventListener("click", (e) => {
    const li = e.target.closest("li[data-index]");
    if (!li || !lyrics.synced || !(state.durationSec > 0)) return;
    callNative("seekTo", clamp01(Number(li.dataset.time) / state.durationSec));
  });

  for (const tab of document.querySelectorAll(".tab"))
    tab.addEventListener("click", () => {
      for (const t of document.querySelectorAll(".tab")) t.classList.toggle("active", t === tab);
      for (const p of document.querySelectorAll(".panel")) p.classList.toggle("active", p.id === `panel-${tab.dataset.tab}`);
    });
}

wireControls();
view.renderControls({ isPlaying: false, playbackMode: 0, isFavorite: false, muted: false });
view.renderProgress(state, null);
setInterval(tick, tickMs);
callNative("pageReady");
