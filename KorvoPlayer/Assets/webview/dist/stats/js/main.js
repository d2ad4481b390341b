import { callNative, t, countText } from "./bridge.js";
import { el, clear, cssColour, formatSeconds, percent, coverUrl, drawBars } from "./view.js";

const $ = (id) => document.getElementById(id);
let current = null;
let detailRecord = null;
let detailOpener = null;

function translateStatic() {
  document.querySelectorAll("[data-t]").forEach((node) => {
    node.textContent = t(node.dataset.t, node.textContent);
  });
}

function setRange(range) {
  document.querySelectorAll("#ranges button").forEach((b) => {
    b.classList.toggle("active", Number(b.dataset.range) === range);
  });
}

function emptyNote(list, key) {
  list.appendChild(el("li", "empty-note", t(key)));
}

// One accented card per entry; partsOf gives a card's lines.
function renderCards(boxId, cards, partsOf) {
  const box = clear($(boxId));
  for (const c of cards) {
    const card = el("div", "card");
    card.style.setProperty("--accent-c", cssColour(c.accent));
    card.append(...partsOf(c));
    box.appendChild(card);
  }
}

function renderCharts(d) {
  $("chartTitle").textContent = d.activityChartTitle || "";
  $("chartTotal").textContent = formatSeconds(d.totalHours);
  // Days and the all-time months come newest first, the year's months January first; the chart
  // reads left to right, so the newest bar is on the right.
  const newestFirst = Number(d.timeRange) !== 2;
  const inOrder = (list) => (newestFirst ? [...list].reverse() : [...list]);
  const values = inOrder(d.activityValues || []);
  const labels = inOrder((d.activityLabels || []).slice(0, (d.activityValues || []).length));
  const every = values.length > 14 ? 3 : 1;
  drawBars($("activityChart"), values, labels.map((l, i) => ((values.length - 1 - i) % every === 0 ? l : "\u00a0")), {
    titleOf: (v, i) => `${labels[i] ?? ""}: ${formatSeconds(v)}`,
  });
  const hours = d.hourlyDistribution || [];
  drawBars($("hourChart"), hours, hours.map((_, h) => String(h)), {
    titleOf: (v, h) => `${String(h).padStart(2, "0")}:00 \u2013 ${formatSeconds(v)}`,
    tickEvery: 3,
  });
  $("habit").textContent = d.listeningHabit || "";
  const periods = clear($("periods"));
  for (const key of ["lateNight", "morning", "afternoon", "evening"]) {
    const p = (d.timePeriods || {})[key] || {};
    const box = el("div", "period");
    box.append(el("div", "pct", `${Math.round(Number(p.percentage) || 0)}%`), el("div", "lbl", p.label || ""));
    box.title = formatSeconds((Number(p.hours) || 0) * 3600);
    periods.appendChild(box);
  }
}

// A row or tile works from the keyboard as from the mouse: it takes focus and answers Enter and
// Space (not those meant for the play button inside it).
function activatable(node, action) {
  node.tabIndex = 0;
  node.setAttribute("role", "button");
  node.addEventListener("click", action);
  node.addEventListener("keydown", (e) => {
    if (e.target !== node || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    action();
  });
  return node;
}

function playButton(onPlay) {
  const b = el("button", "play", "\u25b6");
  b.type = "button";
  b.setAttribute("aria-label", t("Play"));
  b.addEventListener("click", (e) => { e.stopPropagation(); onPlay(); });
  return b;
}

function row(rank, art, name, sub, side) {
  const li = el("li");
  li.append(el("span", "rank", rank));
  const pic = el("div", "art");
  if (art) pic.style.backgroundImage = `url("${art}")`;
  const text = el("div", "text");
  text.append(el("div", "name", name), el("div", "sub", sub));
  li.append(pic, text);
  if (side) li.append(el("span", "side", side));
  return li;
}

function playsText(n) {
  return countText(n, " play", " plays");
}

// Only what was heard in the period counts as a top artist, album or genre.
function heard(items) {
  return items.filter((x) => Number(x.playCount) > 0);
}

function renderArtists(artists) {
  const list = clear($("artists"));
  if (!artists.length) return emptyNote(list, "NoListeningYet");
  artists.forEach((a, i) => {
    const li = row(i + 1, coverUrl(a.coverKey), a.name, `${countText(a.trackCount, " track", " tracks")} \u00b7 ${countText(a.albumCount, " album", " albums")}`,
                   playsText(Number(a.playCount)));
    li.dataset.name = a.name;
    activatable(li, () => callNative("getArtistTracks", a.name));
    li.append(playButton(() => callNative("onArtistPlay", a.name)));
    list.appendChild(li);
  });
}

function renderAlbums(albums) {
  const list = clear($("albums"));
  if (!albums.length) return emptyNote(list, "NoListeningYet");
  albums.forEach((a, i) => {
    const li = row(i + 1, coverUrl(a.coverKey), a.album, a.artist, playsText(Number(a.playCount)));
    li.dataset.name = a.album;
    activatable(li, () => callNative("getAlbumTracks", a.album, a.artist));
    li.append(playButton(() => callNative("onAlbumPlay", a.album, a.artist)));
    list.appendChild(li);
  });
}

function renderGenres(genres) {
  const box = clear($("genres"));
  if (!genres.length) return box.appendChild(el("div", "empty-note", t("NoListeningYet")));
  for (const g of genres) {
    const item = el("div", "genre");
    item.style.setProperty("--accent-c", cssColour(g.accent));
    const img = el("img");
    img.alt = "";
    // The icon is asked for by its own name (the route reads letters and digits only); a genre
    // without one shows a cover, and a cover that does not load the unknown-genre icon.
    img.addEventListener("error", () => { if (!img.src.endsWith("/genre/Unknown")) img.src = "/genre/Unknown"; });
    img.src = g.genreIcon ? `/genre/${g.genreIcon.replace(/[^A-Za-z0-9]+/g, "-")}`
                          : (g.coverKey ? coverUrl(g.coverKey) : "/genre/Unknown");
    const text = el("div", "text");
    text.append(el("div", "name", g.name), el("div", "sub muted", playsText(Number(g.playCount))));
    item.append(img, text);
    activatable(item, () => callNative("onGenreClicked", g.name));
    box.appendChild(item);
  }
}

function renderTracks(list, tracks) {
  clear(list);
  if (!tracks.length) return emptyNote(list, "NoListeningYet");
  tracks.forEach((tr, i) => {
    const li = row(i + 1, coverUrl(tr.coverKey), tr.title, tr.artist, tr.duration);
    li.dataset.path = tr.filePath;
    activatable(li, () => callNative("onPlayTrackByPath", tr.filePath));
    list.appendChild(li);
  });
}

function fact(list, label, value) {
  if (value === undefined || value === null || value === "") return;
  list.append(el("dt", "", label), el("dd", "", value));
}

function renderProfile(d) {
  const list = clear($("profile"));
  fact(list, t("ListeningStreak"), countText(d.listeningStreak, " day", " days"));
  fact(list, t("Completion"), `${percent(d.todayCompletionRate)} / ${percent(d.weekCompletionRate)}`);
  fact(list, t("ListeningHabit"), d.listeningHabit);
  fact(list, t("AudioQualityProfile"), d.audioQualityProfile);
  fact(list, t("DiversityScore"), percent(d.diversityScore));
  // Today's and this week's, once when they are the same.
  const todayAndWeek = (today, week) => [...new Set([today, week].filter(Boolean))].join(" / ");
  fact(list, t("TopArtist"), todayAndWeek(d.topArtistToday, d.topArtistWeek));
  fact(list, t("TopGenre"), todayAndWeek(d.topGenreToday, d.topGenreWeek));
  fact(list, t("TopAlbum"), todayAndWeek(d.topAlbumToday, d.topAlbumWeek));
  fact(list, t("TotalDuration"), d.totalLibraryDuration);
  fact(list, t("AverageTrack"), d.avgTrackDuration);
}

function renderShares(box, rows, labelOf) {
  clear(box);
  if (!rows.length) return box.appendChild(el("div", "empty-note", t("NoTracksYet")));
  for (const r of rows) {
    const item = el("div", "share");
    const top = el("div", "top");
    top.append(el("span", "", labelOf(r)), el("span", "muted", `${r.count} \u00b7 ${percent(r.percentage)}`));
    const track = el("div", "track");
    const fill = el("div");
    fill.style.width = `${Math.max(0, Math.min(100, (Number(r.percentage) || 0) * 100))}%`;
    if (r.colour) fill.style.background = cssColour(r.colour);
    track.appendChild(fill);
    item.append(top, track);
    box.appendChild(item);
  }
}

// The lists are drawn anew with every update (every 30 s while music plays): the keyboard stays
// at the same place of the same list, on the row or on its play button.
const focusLists = ["artists", "albums", "genres", "mostPlayed", "recentlyPlayed"];

function focusPlace() {
  const node = document.activeElement;
  for (const id of focusLists) {
    const list = $(id);
    if (!node || !list.contains(node) || node === list) continue;
    const item = [...list.children].find((c) => c.contains(node));
    return item ? { id, index: [...list.children].indexOf(item), onPlay: node !== item } : null;
  }
  return null;
}

function restoreFocus(place) {
  if (!place) return;
  const items = $(place.id).children;
  const item = items[Math.min(place.index, items.length - 1)];
  const target = item && (place.onPlay ? item.querySelector(".play") : item);
  if (target && target.tabIndex >= 0) target.focus();
}

window.updateStats = function updateStats(d) {
  if (!d || typeof d !== "object") return;
  const place = focusPlace();
  current = d;
  $("page").dataset.state = "ready";
  setRange(Number(d.timeRange));
  renderCards("statCards", d.statCards || [],
              c => [el("div", "icon", c.icon), el("div", "value", c.value), el("div", "label", c.label)]);
  renderCards("activityCards", d.activityCards || [],
              c => [el("div", "label", c.title), el("div", "value", c.timeValue), el("div", "label", c.trackCount)]);
  renderCharts(d);
  renderArtists(heard(d.artists || []));
  renderAlbums(heard(d.albums || []));
  renderGenres(heard(d.genres || []));
  renderTracks($("mostPlayed"), d.mostPlayedTracks || []);
  renderTracks($("recentlyPlayed"), d.recentlyPlayedTracks || []);
  renderProfile(d);
  renderShares($("quality"), d.qualityBreakdown || [], (r) => r.label);
  renderShares($("formats"), d.formatBreakdown || [], (r) => r.format);
  renderShares($("eras"), d.eraDistribution || [], (r) => r.era);
  restoreFocus(place);
};

// The owner's answer to getAlbumTracks / getArtistTracks.
window.showDetail = function showDetail(record) {
  if (!record || typeof record !== "object") return;
  detailRecord = record;
  $("detailTitle").textContent = record.title || "";
  $("detailSubtitle").textContent = record.subtitle || "";
  $("detailArt").style.backgroundImage = record.coverKey ? `url("${coverUrl(record.coverKey)}")` : "";
  renderTracks($("detailTracks"), record.tracks || []);
  // The keyboard goes into the card and back to where it was when the card closes.
  if ($("detail").hidden) detailOpener = document.activeElement;
  $("detail").hidden = false;
  $("detailPlay").focus();
};

function closeDetail() {
  if ($("detail").hidden) return;
  $("detail").hidden = true;
  detailRecord = null;
  if (detailOpener && detailOpener.isConnected) detailOpener.focus();
  detailOpener = null;
}

function init() {
  translateStatic();
  document.querySelectorAll("#ranges button").forEach((b) => {
    b.addEventListener("click", () => {
      const range = Number(b.dataset.range);
      setRange(range);
      $("page").dataset.state = "loading";
      callNative("onTimeRangeChanged", range);
    });
  });
  $("homeBtn").addEventListener("click", () => callNative("navigateTo", "home"));
  $("detailClose").addEventListener("click", closeDetail);
  $("detail").addEventListener("click", (e) => { if (e.target === $("detail")) closeDetail(); });
  $("detailPlay").addEventListener("click", () => {
    if (!detailRecord) return;
    if (detailRecord.type === "album") callNative("onAlbumPlay", detailRecord.title, detailRecord.subtitle);
    else callNative("onArtistPlay", detailRecord.title);
  });
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") closeDetail(); });
  setRange(2);
  callNative("pageReady");
}

init();
