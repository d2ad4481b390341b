// The home dashboard. The player pushes the whole dashboard or parts of it through
// updateHome(json); everything from the library or a model goes into the page only as text.
import { callNative, countText, t, translateStatic } from "./bridge.js";

const $ = (id) => document.getElementById(id);
const maxText = 2000;
const strategies = ["hot", "discovery", "gems", "mood", "fresh"];
const state = { dashboard: {}, strategy: "hot" };

function text(v) {
  if (v === undefined || v === null) return "";
  return String(v).slice(0, maxText);
}

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function coverOf(key, fallback) {
  const box = el("div", "cover", fallback || "♪");
  box.setAttribute("aria-hidden", "true");
  const k = text(key);
  if (k && /^[A-Za-z0-9_\-]+$/.test(k)) {
    const img = document.createElement("img");
    img.alt = "";
    img.addEventListener("load", () => { box.textContent = ""; box.appendChild(img); });
    img.src = "/cover/" + encodeURIComponent(k);
  }
  return box;
}

function trackRow(track, sideText, onPlay) {
  const li = el("li", "track");
  li.append(coverOf(track.coverKey));
  const meta = el("div", "meta");
  const title = el("div", "title", text(track.title) || t("UnknownTitle", "Unknown title"));
  title.dir = "auto";
  if (track.format) title.appendChild(el("span", "badge", text(track.format)));
  const sub = el("div", "sub", [text(track.artist), text(track.album)].filter(Boolean).join(" · "));
  sub.dir = "auto";
  meta.append(title, sub);
  li.append(meta, el("div", "side", sideText || ""));
  if (onPlay) {
    // A row plays from the keyboard too: it takes focus and answers Enter and Space.
    li.tabIndex = 0;
    li.setAttribute("role", "button");
    li.addEventListener("click", onPlay);
    li.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      onPlay();
    });
  } else {
    li.classList.add("unplayable");
  }
  return li;
}

function fill(listId, emptyId, items, make) {
  const list = $(listId);
  list.textContent = "";
  const arr = Array.isArray(items) ? items : [];
  for (const item of arr) if (item && typeof item === "object") list.appendChild(make(item));
  $(emptyId).hidden = arr.length > 0;
}

function playPath(path) {
  const p = text(path);
  return p ? () => callNative("playTrack", p) : null;
}

// ---- sections ------------------------------------------------------------------------------
function renderProfile(p) {
  if (!p || typeof p !== "object") return;
  $("persona").textContent = (text(p.personaEmoji) + " " + text(p.persona)).trim();
  $("summary").textContent = text(p.summary);
  const tags = $("tags");
  tags.textContent = "";
  for (const t of [...(Array.isArray(p.tags) ? p.tags : []), ...(Array.isArray(p.topGenres) ? p.topGenres : [])].slice(0, 10))
    tags.appendChild(el("span", "tag", text(t)));
}

function renderCards(cards) {
  const box = $("statCards");
  box.textContent = "";
  for (const c of Array.isArray(cards) ? cards : []) {
    const card = el("div", "card");
    card.append(el("div", "icon", text(c.icon)), el("div", "value", text(c.value)), el("div", "label", text(c.label)));
    box.appendChild(card);
  }
}

// The nearest whole percent, a half going to the even neighbour: the player's own rounding,
// with which the Statistics page writes today's completion.
function roundedPercent(share) {
  const x = (Number(share) || 0) * 100;
  const whole = Math.floor(x);
  const rest = x - whole;
  return (rest > 0.5 || (rest === 0.5 && whole % 2 !== 0) ? whole + 1 : whole) + "%";
}

function renderToday(d) {
  const rows = [
    [t("Completion", "Completion"), roundedPercent(d.completionRateToday)],
    [t("Streak", "Streak"), countText(Number(d.listeningStreak) || 0, " day", " days")],
    [t("Favorites", "Favorites"), String(Number(d.totalFavorites) || 0)],
    [t("TopGenre", "Top genre"), text(d.topGenreToday) || "—"],
    [t("TopArtist", "Top artist"), text(d.topArtistToday) || "—"],
    [t("Diversity", "Diversity"), Math.floor((Number(d.diversityScore) || 0) * 100) + "%"],
  ];
  const dl = $("today");
  dl.textContent = "";
  for (const [label, value] of rows) {
    const div = el("div");
    const dd = el("dd", null, value);
    dd.dir = "auto";
    div.append(el("dt", null, label), dd);
    dl.appendChild(div);
  }
}

function renderHourly(values) {
  const chart = $("hourly");
  chart.textContent = "";
  const v = Array.isArray(values) ? values.slice(0, 24).map((x) => Math.max(0, Number(x) || 0)) : [];
  while (v.length < 24) v.push(0);
  const max = Math.max(...v, 1e-9);
  v.forEach((x, hour) => {
    const bar = el("div", "bar");
    bar.style.height = Math.round((x / max) * 100) + "%";
    bar.title = hour + ":00";
    chart.appendChild(bar);
  });
}

function renderInsights(cards) {
  const box = $("insights");
  box.textContent = "";
  for (const c of Array.isArray(cards) ? cards : []) {
    const card = el("div", "insight");
    const head = el("div", "head");
    head.append(el("span", null, text(c.icon)), el("span", null, text(c.title)));
    card.append(head, el("div", "desc", text(c.description)));
    if (c.metric !== undefined) card.appendChild(el("div", "metric", text(c.metric)));
    box.appendChild(card);
  }
}

// What the empty picks card says. The page hears of the engine only through the player's
// calls: before anything came it cannot tell "no engine" from "nothing asked yet", so "no
// engine" waits for a New picks press that nothing answered.
const ai = { phase: "idle", reason: "", outcomePending: false, engineSeen: false, heard: false };
const aiEmptyTexts = {
  idle: () => t("AIPicksEmpty", "No AI picks yet: set up a model service in Settings, then press New picks."),
  working: () => t("MakingPicks", "Making picks…"),
  failed: () => t("AIPicksFailed", "No AI picks: the last try failed{reason}. Check the model service in Settings, then press New picks.")
    .replace("{reason}", () => (ai.reason ? ` (${ai.reason})` : "")),
  absent: () => t("AIPicksNoEngine", "No AI picks: no recommendation engine is set up on this player."),
};

function renderAiEmpty() {
  $("aiEmpty").textContent = aiEmptyTexts[ai.phase]();
}

function renderAiPicks(picks) {
  fill("aiPicks", "aiEmpty", picks, (p) =>
    trackRow(p, p.confidence !== undefined ? Math.round((Number(p.confidence) || 0) * 100) + "%" : "", p.matched ? playPath(p.filePath) : null));
}

// The toast right after a generation ended tells how it went: a failure is the error title,
// ": " and the error; a success is its title alone (and its picks follow).
function takeAiOutcome(message) {
  if (!ai.outcomePending) return;
  ai.outcomePending = false;
  const at = message.indexOf(": ");
  ai.phase = at >= 0 ? "failed" : "idle";
  ai.reason = at >= 0 ? message.slice(at + 2) : "";
}

// Only the engine's flow calls setAiGenerating and showToast.
function engineHeard() {
  ai.heard = ai.engineSeen = true;
  if (ai.phase === "absent") ai.phase = "idle";
}

function askNewPicks() {
  ai.heard = false;
  callNative("refreshAiPicks").then(() => {
    // The player answers after it started a generation or said it is busy.
    if (ai.heard || ai.engineSeen) return;
    ai.phase = "absent";
    renderAiEmpty();
  });
}

function renderLocalTabs(local) {
  const tabs = $("localTabs");
  tabs.textContent = "";
  for (const key of strategies) {
    const list = local && local[key];
    if (!list || typeof list !== "object") continue;
    const b = el("button", "small" + (key === state.strategy ? " on" : ""), text(list.title) || key);
    b.type = "button";
    b.addEventListener("click", () => { state.strategy = key; renderLocal(); callNative("refreshLocalPicks", key); });
    tabs.appendChild(b);
  }
}

function renderLocal() {
  const local = state.dashboard.localPicks || {};
  renderLocalTabs(local);
  const list = local[state.strategy];
  fill("localPicks", "localEmpty", list && Array.isArray(list.tracks) ? list.tracks : [], (t) => trackRow(t, text(t.reason), playPath(t.filePath)));
}

function render(d) {
  if ("userProfile" in d) renderProfile(d.userProfile);
  if ("statCards" in d) renderCards(d.statCards);
  if ("completionRateToday" in d || "listeningStreak" in d) renderToday(state.dashboard);
  if ("hourlyDistribution" in d) renderHourly(d.hourlyDistribution);
  if ("mostPlayed" in d) fill("mostPlayed", "mostPlayedEmpty", d.mostPlayed, (t) => trackRow(t, countText(Number(t.playCount) || 0, " play", " plays"), playPath(t.filePath)));
  if ("recentlyAdded" in d) fill("recentlyAdded", "recentlyAddedEmpty", d.recentlyAdded, (t) => trackRow(t, text(t.addedDate), playPath(t.filePath)));
  if ("aiPicks" in d) renderAiPicks(d.aiPicks);
  if ("insights" in d) renderInsights(d.insights);
  if ("localPicks" in d) renderLocal();
}

// The parts of the day of the player's own picks: late night 22 to 5, morning 6 to 11,
// afternoon 12 to 17, evening 18 to 21.
function greetingFor(hour) {
  if (hour >= 6 && hour < 12) return t("GoodMorning", "Good morning");
  if (hour >= 12 && hour < 18) return t("GoodAfternoon", "Good afternoon");
  if (hour >= 18 && hour < 22) return t("GoodEvening", "Good evening");
  return t("LateNight", "Late night");
}

function renderGreeting() {
  $("greeting").textContent = greetingFor(new Date().getHours());
}

// ---- the player's calls --------------------------------------------------------------------
window.updateHome = (data) => {
  if (!data || typeof data !== "object") return;
  if (data.localPicks && typeof data.localPicks === "object")
    data = { ...data, localPicks: { ...(state.dashboard.localPicks || {}), ...data.localPicks } };
  state.dashboard = { ...state.dashboard, ...data };
  // The page stays loaded for the whole run; the player refreshes it whenever Home is shown.
  renderGreeting();
  render(data);
};

let toastTimer = 0;
window.showToast = (message) => {
  const t = $("toast");
  t.textContent = text(message);
  engineHeard();
  takeAiOutcome(text(message));
  renderAiEmpty();
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 4000);
};

window.setAiGenerating = (on) => {
  $("aiBusy").hidden = !on;
  $("aiRefresh").disabled = !!on;
  engineHeard();
  if (on) {
    ai.phase = "working";
    ai.reason = "";
    ai.outcomePending = false;
  } else {
    ai.outcomePending = true;
  }
  renderAiEmpty();
};

// ---- quick actions -------------------------------------------------------------------------
$("actPlay").addEventListener("click", () => callNative("dailyRecommend"));
$("actResume").addEventListener("click", () => callNative("resumePlayback"));
$("actRadio").addEventListener("click", () => callNative("navigateTo", "radio"));
$("actStats").addEventListener("click", () => callNative("navigateTo", "stats"));
$("actRefresh").addEventListener("click", () => callNative("refreshRandom"));
$("aiPlay").addEventListener("click", () => callNative("playAiPicks"));
$("aiRefresh").addEventListener("click", askNewPicks);

translateStatic();
renderGreeting();
renderHourly([]);
renderAiEmpty();
callNative("pageReady");
