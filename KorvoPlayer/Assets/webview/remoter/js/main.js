// The web remote: the player's now-playing state over its WebSocket, the transport, the queue
// and a library search, through the player's HTTP API only.
import { adoptToken, authHeaders, forgetToken, refusalText, socketUrl } from "./access.js";
import { formatTime, subtitleOf } from "./format.js";

const $ = (id) => document.getElementById(id);
const token = adoptToken(window.location, window.localStorage, window.history);

const state = { now: null, trackId: "", coverUrl: "", seeking: false, volumeDrag: false, refused: false, socket: null, retryMs: 500,
  pushed: null };

function setLink(kind, text) {
  const link = $("link");
  link.dataset.state = kind;
  link.textContent = text;
  link.title = text;
}

function showNotice(text, kind = "error") {
  const notice = $("notice");
  notice.textContent = text;
  notice.dataset.kind = kind;
  notice.hidden = !text;
}

class Refused extends Error {
  constructor(status) { super(refusalText(status, !!token)); this.status = status; }
}

// One API call; the envelope's data, or a thrown error whose message a person can read.
async function api(path, { method = "GET", body } = {}) {
  const options = { method, headers: authHeaders(token, body !== undefined ? { "Content-Type": "application/json" } : {}) };
  if (body !== undefined) options.body = JSON.stringify(body);
  let response;
  try {
    response = await fetch(path, options);
  } catch {
    throw new Error("The player cannot be reached. Is it running, and is this device on the same network?");
  }
  if (response.status === 401 || response.status === 403) {
    refused(response.status);
    throw new Refused(response.status);
  }
  let envelope = null;
  try { envelope = await response.json(); } catch { /* not JSON */ }
  if (!response.ok || !envelope || envelope.status !== "ok")
    throw new Error((envelope && envelope.message) || "The player answered " + response.status + ".");
  return envelope.data;
}

function refused(status) {
  state.refused = true;
  if (status === 401 && token) forgetToken(window.localStorage);
  setLink("refused", "Not connected");
  showNotice(refusalText(status, !!token));
  for (const id of ["prev", "play", "next", "seek", "volume"]) $(id).disabled = true;
}

// A command from a control; its failure is shown, not thrown.
async function command(path, body) {
  try {
    await api(path, { method: "POST", body: body === undefined ? {} : body });
    if (!state.refused) showNotice("");
  } catch (e) {
    if (!(e instanceof Refused)) showNotice(e.message);
  }
}

// Covers come through fetch so that the token goes in a header (an <img> cannot send one).
async function loadCover(track) {
  const cover = $("cover"), empty = $("cover-empty");
  const path = track && track.coverArtPath;
  let url = "";
  if (path) {
    try {
      const r = await fetch(path, { headers: authHeaders(token) });
      if (r.ok && (r.headers.get("content-type") || "").startsWith("image/")) url = URL.createObjectURL(await r.blob());
    } catch { /* no cover */ }
  }
  if ((state.now && state.now.track ? state.now.track.id : "") !== (track ? track.id : "")) {
    if (url) URL.revokeObjectURL(url);
    return; // another track came meanwhile
  }
  if (state.coverUrl) URL.revokeObjectURL(state.coverUrl);
  state.coverUrl = url;
  cover.hidden = !url;
  empty.hidden = !!url;
  if (url) cover.src = url; else cover.removeAttribute("src");
}

function render(now) {
  state.now = now;
  const track = now && now.track;
  const station = now && now.stream;
  $("title").textContent = track ? track.title || "Untitled" : "Nothing playing";
  $("artist").textContent = station && station.title ? station.title : subtitleOf(track);
  document.title = track ? track.title + " · KorvoPlayer Remote" : "KorvoPlayer Remote";

  const play = $("play");
  play.dataset.playing = now && now.isPlaying ? "true" : "false";
  play.setAttribute("aria-label", now && now.isPlaying ? "Pause" : "Play");

  const duration = now && Number.isFinite(now.duration) ? now.duration : 0;
  const position = now && Number.isFinite(now.position) ? now.position : 0;
  const seek = $("seek");
  seek.max = String(duration);
  seek.disabled = state.refused || duration <= 0;
  if (!state.seeking) {
    seek.value = String(Math.min(position, duration));
    $("position").textContent = formatTime(position);
  }
  $("duration").textContent = formatTime(duration);

  if (!state.volumeDrag && now && Number.isFinite(now.volume)) {
    $("volume").value = String(now.volume);
    $("volume-text").textContent = Math.round(now.volume * 100) + "%";
  }

  const id = track ? track.id : "";
  if (id !== state.trackId) {
    state.trackId = id;
    loadCover(track);
    queueSoon();
  }
}

// The player's snapshot holds nothing of the queue: it pushes one for each change, the queue's
// too, and otherwise one about every 250 ms of playback. A push that only moves the position on
// by about that much is progress; any other (one that reads the same as the last, or one that
// comes between two steps) may be a queue edit. The steps are told by the position, not by the
// clock here: a busy page handles pushes late and close together.
const progressStepSeconds = 0.15;
function isProgressStep(previous, next) {
  if (!previous || !next || !next.isPlaying) return false;
  if (!(next.position - previous.position >= progressStepSeconds)) return false;
  const { position: a, ...restOfPrevious } = previous;
  const { position: b, ...restOfNext } = next;
  return JSON.stringify(restOfPrevious) === JSON.stringify(restOfNext);
}

function pushed(now) {
  if (!isProgressStep(state.pushed, now)) queueSoon();
  state.pushed = now;
  render(now);
}

function trackRow(track, number, onPick) {
  const li = document.createElement("li");
  const row = document.createElement("button");
  row.type = "button";
  row.className = "row";
  const n = document.createElement("span");
  n.className = "n";
  n.textContent = number;
  const txt = document.createElement("span");
  txt.className = "txt";
  const t = document.createElement("span");
  t.className = "t";
  t.textContent = track.title || "Untitled";
  const a = document.createElement("span");
  a.className = "a";
  a.textContent = subtitleOf(track);
  txt.append(t, a);
  const d = document.createElement("span");
  d.className = "d";
  d.textContent = track.duration > 0 ? formatTime(track.duration) : "";
  row.append(n, txt, d);
  row.addEventListener("click", onPick);
  li.append(row);
  return li;
}

// The player answers the queue a page at a time (500 at most): the list shows all of it.
async function wholeQueue() {
  const tracks = [];
  let data;
  do {
    data = await api("/api/v1/player/queue?limit=500&offset=" + tracks.length);
    tracks.push(...data.tracks);
  } while (data.tracks.length === 500);
  return { currentIndex: data.currentIndex, tracks };
}

// Reads of the queue close together (a burst of pushes) make one.
let queueTimer = 0;
function queueSoon() {
  if (!queueTimer) queueTimer = setTimeout(() => { queueTimer = 0; loadQueue(); }, 150);
}

let queueSerial = 0;
async function loadQueue() {
  const serial = ++queueSerial;
  try {
    const data = await wholeQueue();
    if (serial === queueSerial) showQueue(data); // else a newer read is on its way
  } catch (e) {
    if (!(e instanceof Refused)) showNotice(e.message);
  }
}

function showQueue(data) {
  const list = $("queue");
  list.replaceChildren(...data.tracks.map((track, i) => {
    const li = trackRow(track, String(i + 1), () => playQueueEntry(i, track.id));
    if (i === data.currentIndex) li.classList.add("current");
    return li;
  }));
  $("queue-empty").hidden = data.tracks.length > 0;
}

// The player plays by place in the queue, and the list may be older than the queue (the player
// replaces a whole list without a word when it does not play from it): the place is checked
// first, and a track that moved is played where it stands now.
async function playQueueEntry(index, id) {
  try {
    const there = await api("/api/v1/player/queue?limit=1&offset=" + index);
    if (there.tracks.length === 1 && there.tracks[0].id === id)
      return command("/api/v1/player/queue/play", { index });
    const serial = ++queueSerial;
    const data = await wholeQueue();
    if (serial === queueSerial) showQueue(data);
    let nearest = -1;
    data.tracks.forEach((track, i) => {
      if (track.id === id && (nearest < 0 || Math.abs(i - index) < Math.abs(nearest - index))) nearest = i;
    });
    if (nearest < 0) showNotice("This track is no longer in the player's queue.", "info");
    else await command("/api/v1/player/queue/play", { index: nearest });
  } catch (e) {
    if (!(e instanceof Refused)) showNotice(e.message);
  }
}

let searchSerial = 0;
async function search(text) {
  const serial = ++searchSerial;
  const q = text.trim();
  const list = $("results"), empty = $("results-empty");
  if (!q) {
    list.replaceChildren();
    empty.textContent = "Type a title, an artist or an album.";
    empty.hidden = false;
    return;
  }
  try {
    const data = await api("/api/v1/search?q=" + encodeURIComponent(q) + "&limit=50");
    if (serial !== searchSerial) return;
    list.replaceChildren(...data.tracks.map((track) =>
      trackRow(track, "", () => command("/api/v1/player/playTrack", { trackId: track.id }))));
    empty.textContent = "Nothing found for \u201c" + q + "\u201d.";
    empty.hidden = data.tracks.length > 0;
  } catch (e) {
    if (!(e instanceof Refused)) showNotice(e.message);
  }
}

function connect() {
  if (state.refused) return;
  let opened = false;
  const socket = new WebSocket(socketUrl(window.location, token));
  state.socket = socket;
  state.pushed = null; // the queue may have changed while the socket was down
  socket.onopen = () => {
    opened = true;
    state.retryMs = 500;
    setLink("live", "Connected");
    showNotice("");
  };
  socket.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    const data = message && message.status === "ok" ? message.data : null;
    if (!data) return;
    if ("event" in data) { // a remote event: the queue may have changed
      if (/queue|playlist/i.test(String(data.event))) loadQueue();
      return;
    }
    pushed(data);
  };
  socket.onclose = () => {
    if (state.socket !== socket || state.refused) return;
    setLink("offline", "Reconnecting…");
    // A refused upgrade looks like any closed socket here: one API call tells which it was.
    if (!opened)
      api("/api/v1/player/nowplaying").then(render, (e) => { if (!(e instanceof Refused)) showNotice(e.message); });
    setTimeout(connect, state.retryMs);
    state.retryMs = Math.min(state.retryMs * 2, 8000);
  };
}

function bind() {
  $("play").addEventListener("click", () => command("/api/v1/player/toggle"));
  $("prev").addEventListener("click", () => command("/api/v1/player/previous"));
  $("next").addEventListener("click", () => command("/api/v1/player/next"));

  const seek = $("seek");
  seek.addEventListener("input", () => { state.seeking = true; $("position").textContent = formatTime(Number(seek.value)); });
  seek.addEventListener("change", async () => {
    await command("/api/v1/player/seek", { position: Number(seek.value) });
    state.seeking = false;
  });

  const volume = $("volume");
  let volumeTimer = 0;
  volume.addEventListener("input", () => {
    state.volumeDrag = true;
    $("volume-text").textContent = Math.round(Number(volume.value) * 100) + "%";
    // Dragging sends at most every 80 ms; the last value always goes.
    if (!volumeTimer)
      volumeTimer = setTimeout(() => { volumeTimer = 0; command("/api/v1/player/volume", { volume: Number(volume.value) }); }, 80);
  });
  volume.addEventListener("change", () => {
    clearTimeout(volumeTimer);
    volumeTimer = 0;
    command("/api/v1/player/volume", { volume: Number(volume.value) }).then(() => { state.volumeDrag = false; });
  });

  for (const tab of document.querySelectorAll(".tab"))
    tab.addEventListener("click", () => {
      for (const other of document.querySelectorAll(".tab")) {
        const on = other === tab;
        other.setAttribute("aria-selected", on ? "true" : "false");
        $("view-" + other.dataset.view).hidden = !on;
      }
      if (tab.dataset.view === "search") $("search-input").focus();
      // Also read when shown: a list the player replaced without playing from it pushes nothing.
      else loadQueue();
    });
  // A page left open in the background may come back to a queue changed meanwhile.
  document.addEventListener("visibilitychange", () => { if (!document.hidden) loadQueue(); });

  const input = $("search-input");
  let searchTimer = 0;
  input.addEventListener("input", () => { clearTimeout(searchTimer); searchTimer = setTimeout(() => search(input.value), 250); });
  $("search-form").addEventListener("submit", (e) => { e.preventDefault(); clearTimeout(searchTimer); search(input.value); input.blur(); });
}

bind();
render(null);
api("/api/v1/player/nowplaying").then(render, (e) => { if (!(e instanceof Refused)) showNotice(e.message); }).finally(connect);
