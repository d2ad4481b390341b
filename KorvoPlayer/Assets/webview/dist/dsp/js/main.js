import { callNative, t, el, clear } from "./bridge.js";
import { drawEqCurve, drawSpectrum } from "./charts.js";
import { renderCards } from "./cards.js";
import { GraphEditor } from "./graph.js";
import { graphLimits } from "./generated.js";

const $ = (id) => document.getElementById(id);
const state = { data: null, bins: null, sampleRate: 0, levels: null, scopes: null, graphBypassed: true, dirty: false, events: { fftData: 0, nodeLevels: 0, nodeScope: 0 } };

function translateStatic() {
  document.querySelectorAll("[data-t]").forEach((n) => { n.textContent = t(n.dataset.t, n.textContent); });
  document.querySelectorAll("[data-tp]").forEach((n) => { n.placeholder = t(n.dataset.tp, n.placeholder); });
}

function showTab(name) {
  document.querySelectorAll("#tabs button").forEach((b) => b.classList.toggle("active", b.dataset.tab === name));
  for (const v of ["effects", "graph", "assistant"]) $(`view-${v}`).hidden = v !== name;
  if (name === "graph") {
    editor.levels = state.levels || {};
    editor.setScopes(state.scopes);
    callNative("getZavivState"); callNative("dspListPresets");
  }
  if (name === "assistant") askConfig();
  redraw();
}

function redraw() {
  const d = state.data;
  if (!$("view-effects").hidden) {
    const eq = d && d.effects ? d.effects.find((e) => e.name === "Equalizer") : null;
    drawEqCurve($("eqCanvas"), d ? d.eqResponse : null, eq ? eq.bypassed : true);
    drawSpectrum($("specCanvas"), state.bins, state.sampleRate);
  }
}

// The host's snapshot of the ten effects.
window.updateDspData = (data) => {
  state.data = data;
  renderCards($("cards"), data.effects);
  const eq = (data.effects || []).find((e) => e.name === "Equalizer");
  $("eqInfo").textContent = eq ? (eq.bypassed ? t("EffectOff", "Off") : `${t("Master", "Master")} ${Number(eq.parameters.masterGain || 0).toFixed(1)} dB`) : "";
  redraw();
};

// Live analysis.
function sameBins(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The spectrum comes 30 times a second; it is drawn at most 15 times (the newest frame), since on
// software rendering every draw repaints the canvas's box in the page and in the window.
const spectrumFrameMs = 66;
let spectrumDrawnAt = -Infinity, spectrumTimer = 0;
function drawLiveSpectrum() {
  const wait = spectrumDrawnAt + spectrumFrameMs - performance.now();
  if (wait > 0) {
    if (!spectrumTimer) spectrumTimer = setTimeout(() => { spectrumTimer = 0; drawLiveSpectrum(); }, wait);
    return;
  }
  spectrumDrawnAt = performance.now();
  if (!$("view-effects").hidden) drawSpectrum($("specCanvas"), state.bins, state.sampleRate);
}

window.addEventListener("fftData", (e) => {
  state.events.fftData++;
  // The same frame again (silence, a pause) is not drawn again: every draw repaints the canvas.
  const same = state.sampleRate === e.detail.sampleRate && sameBins(state.bins, e.detail.bins);
  state.bins = e.detail.bins;
  state.sampleRate = e.detail.sampleRate;
  const info = `${e.detail.numBins} × ${(e.detail.sampleRate / 256).toFixed(1)} Hz`;
  if ($("specInfo").textContent !== info) $("specInfo").textContent = info;
  if (!same && !$("view-effects").hidden) drawLiveSpectrum();
});
// The graph's meters and scopes are painted only while its tab shows (every paint looks up each
// meter in the graph); the latest values are kept for when it opens.
const graphShown = () => !$("view-graph").hidden;
window.addEventListener("nodeLevels", (e) => {
  state.events.nodeLevels++;
  state.levels = e.detail.levels;
  if (graphShown()) editor.setLevels(state.levels);
});
window.addEventListener("nodeScope", (e) => {
  state.events.nodeScope++;
  state.scopes = e.detail;
  if (graphShown()) editor.setScopes(state.scopes);
});

// Node graph.
const editor = new GraphEditor($("graph"), $("palette"), $("inspector"), () => markUnapplied());

function status(text, kind) {
  const s = $("graphStatus");
  s.textContent = text;
  s.title = text;
  s.className = `status ${kind || ""}`;
}

// The running graph replaces the editor's only when nothing there is unapplied, or when the user
// asked to revert: the tab asks for the state each time it is shown.
let revertAsked = false;
function markUnapplied() {
  state.dirty = true;
  status(t("Unapplied", "Changes not applied"), "warn");
}
// The custom nodes of the running graph whose code did not compile (they pass their input through).
function showCodeErrors(errors) {
  editor.setCodeErrors(errors);
  const ids = Object.keys(editor.codeErrors);
  if (ids.length > 0)
    status(`${t("CodeNotCompiled", "Custom code not compiled")}: ${ids.map((id) => `${id}: ${editor.codeErrors[id]}`).join("; ")}`, "error");
  return ids.length > 0;
}
window.__zavivOnApplied = (r) => { showCodeErrors(r && r.codeErrors); };
window.__zavivOnState = (s) => {
  state.graphBypassed = !!s.bypassed;
  $("graphEnabled").checked = !s.bypassed;
  if (state.dirty && !revertAsked) return;
  revertAsked = false;
  editor.setDocument(s.graph);
  state.dirty = false;
  if (!showCodeErrors(s.codeErrors)) status(t("Running", "Running graph"), "ok");
};
// What was sent is not running: it stays in the editor as edits still to apply.
window.__zavivOnGraphRefused = (r) => {
  state.dirty = true;
  status(`${t("Refused", "Refused")}: ${r.error}`, "error");
};

$("graphEnabled").addEventListener("change", () => callNative("setZavivBypassed", !$("graphEnabled").checked));
$("applyGraph").addEventListener("click", () => {
  callNative("updateZavivGraph", editor.document());
  state.dirty = false;
  status(t("Applied", "Applied"), "ok");
});
$("reloadGraph").addEventListener("click", () => { revertAsked = true; callNative("getZavivState"); });
$("clearGraph").addEventListener("click", () => { editor.setDocument({ nodes: [], connections: [] }); markUnapplied(); });

// Presets and export: the text is the editor's document.
// The host sends an empty text both for a file that is gone and for one it cannot read as text
// (empty, binary, too big): a fresh list tells the two apart. A listed name that is not already
// clean addresses another file (the host cleans names), so it is not the file that was read.
let loadingPreset = null, missingPreset = null;
const cleanName = /^[a-z0-9_](?:[a-z0-9_-]{0,46}[a-z0-9_])?$/;
// A fresh list keeps the preset the user chose; after a save it shows the one just written (the
// newest file), so Load and Delete act on what the user sees chosen.
let pickSaved = false;
window.__dspPresetsList = (r) => {
  const box = $("presetList");
  const chosen = box.value;
  clear(box);
  const presets = r.presets || [];
  for (const p of presets) {
    const o = el("option", null, p.name);
    o.value = p.name;
    box.appendChild(o);
  }
  const newest = presets.reduce((a, p) => (a === null || Number(p.mtime) > Number(a.mtime) ? p : a), null);
  if (pickSaved && newest) box.value = newest.name;
  else if (presets.some((p) => p.name === chosen)) box.value = chosen;
  pickSaved = false;
  if (missingPreset !== null) {
    const present = cleanName.test(missingPreset) && (r.presets || []).some((p) => p.name === missingPreset);
    if (present) box.value = missingPreset;
    status(present ? t("PresetDamaged", "Preset is not a graph") : t("PresetMissing", "Preset not found"), "error");
    missingPreset = null;
  }
};
// Only a document of nodes and connections replaces the editor's graph; anything else leaves the
// editor as it was.
const isObject = (x) => x !== null && typeof x === "object" && !Array.isArray(x);
function isGraphDocument(doc) {
  return isObject(doc) && Array.isArray(doc.nodes) && doc.nodes.every(isObject)
    && (doc.connections === undefined || (Array.isArray(doc.connections) && doc.connections.every(isObject)));
}
window.__dspPresetLoaded = (text) => {
  const name = loadingPreset;
  loadingPreset = null;
  if (!text && name === null) { status(t("PresetMissing", "Preset not found"), "error"); return; }
  if (!text) {
    missingPreset = name;
    callNative("dspListPresets");
    return;
  }
  let doc = null;
  try { doc = JSON.parse(text); } catch (err) { doc = null; }
  if (!isGraphDocument(doc)) { status(t("PresetDamaged", "Preset is not a graph"), "error"); return; }
  // A graph beyond what the host runs would only weigh the editor down (every node is drawn and
  // metered); it is refused as the host would refuse it.
  const count = (list) => (list || []).length;
  if (count(doc.nodes) > graphLimits.maxNodes) {
    status(`${t("Refused", "Refused")}: too many nodes (${count(doc.nodes)}, at most ${graphLimits.maxNodes})`, "error");
    return;
  }
  if (count(doc.connections) > graphLimits.maxConnections) {
    status(`${t("Refused", "Refused")}: too many connections (${count(doc.connections)}, at most ${graphLimits.maxConnections})`, "error");
    return;
  }
  editor.setDocument(doc);
  state.dirty = true;
  status(t("PresetLoaded", "Preset loaded: apply to hear it"), "warn");
};
window.__dspExportDone = (r) => {
  if (r.cancelled) status(t("ExportCancelled", "Export cancelled"), "");
  else status(r.ok ? `${t("Exported", "Exported")}: ${r.path}` : `${t("ExportFailed", "Export failed")}: ${r.path}`, r.ok ? "ok" : "error");
};
$("savePreset").addEventListener("click", async () => {
  const name = $("presetName").value.trim();
  if (!name) { status(t("NameNeeded", "Enter a preset name"), "error"); return; }
  const ok = await callNative("dspSavePreset", name, JSON.stringify(editor.document(), null, 2));
  status(ok ? t("PresetSaved", "Preset saved") : t("PresetNotSaved", "Preset could not be saved"), ok ? "ok" : "error");
  pickSaved = !!ok;
  callNative("dspListPresets");
});
$("loadPreset").addEventListener("click", () => {
  if (!$("presetList").value) return;
  loadingPreset = $("presetList").value;
  callNative("dspLoadPreset", loadingPreset);
});
$("deletePreset").addEventListener("click", async () => {
  if (!$("presetList").value) return;
  await callNative("dspDeletePreset", $("presetList").value);
  callNative("dspListPresets");
});
$("exportGraph").addEventListener("click", () => callNative("dspExportGraph", `${$("presetName").value.trim() || "graph"}.json`, JSON.stringify(editor.document(), null, 2)));

// Assistant.
let aiAvailable = false;
let aiReply = null;
const history = [];
function askConfig() {
  $("aiModel").textContent = t("AssistantNotAvailable", "Assistant not available");
  callNative("dspAiGetConfig");
}
// True from a question until its answer has ended: Send waits for the answer, also when the tab
// is shown again meanwhile and the config arrives anew.
let asking = false;
window.__dspAiOnConfig = (c) => {
  aiAvailable = !!c.available;
  $("aiModel").textContent = aiAvailable ? [c.provider, c.model].filter(Boolean).join(" · ") : t("AssistantNotAvailable", "Assistant not available");
  $("askSend").disabled = !aiAvailable || asking;
};
window.__dspAiOnChunk = (c) => {
  if (!aiReply) aiReply = addBubble("assistant", "");
  const part = c.type === "reasoning" ? aiReply.querySelector(".reasoning") : aiReply.querySelector(".text");
  part.textContent += c.text;
  $("chat").scrollTop = $("chat").scrollHeight;
};
window.__dspAiOnDone = (d) => {
  if (!aiReply) aiReply = addBubble("assistant", "");
  if (d.error) aiReply.querySelector(".text").textContent += `\n${d.error}`;
  history.push({ role: "assistant", content: aiReply.querySelector(".text").textContent });
  aiReply.dataset.ms = String(d.elapsedMs);
  aiReply = null;
  asking = false;
  $("askStop").disabled = true;
  $("askSend").disabled = !aiAvailable;
};
function addBubble(role, text) {
  const b = el("div", `bubble ${role}`);
  b.append(el("div", "reasoning"), el("div", "text", text));
  $("chat").appendChild(b);
  return b;
}
$("askForm").addEventListener("submit", (e) => {
  e.preventDefault();
  const text = $("askText").value.trim();
  if (!text || !aiAvailable || asking) return;
  asking = true;
  addBubble("user", text);
  history.push({ role: "user", content: text });
  $("askText").value = "";
  $("askSend").disabled = true;
  $("askStop").disabled = false;
  const chain = state.data ? JSON.stringify((state.data.effects || []).map((x) => ({ name: x.name, on: !x.bypassed }))) : "[]";
  const graph = JSON.stringify(editor.document());
  const systemPrompt = "You help a listener shape sound in a music player's DSP chain and node graph. "
    + `The effects and whether they are on: ${chain}. The node graph being edited: ${graph.slice(0, 12000)}. `
    + "Answer briefly; when you suggest a graph, give it as JSON with nodes (id, type, parameters) and connections (fromNode, fromPort, toNode, toPort).";
  callNative("dspAiSendChat", { systemPrompt }, history.slice(-20));
});
$("askStop").addEventListener("click", () => callNative("dspAiStopChat"));
$("openChat").addEventListener("click", () => callNative("openAiChatWindow"));
$("openPanel").addEventListener("click", () => callNative("openDspPanel"));

document.querySelectorAll("#tabs button").forEach((b) => b.addEventListener("click", () => showTab(b.dataset.tab)));
window.addEventListener("resize", redraw);

translateStatic();
window.dspPage = { state, editor, showTab };
callNative("pageReady");
