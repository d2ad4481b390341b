// The ten effect cards: a bypass switch and a control for every key the host's setter takes,
// with the ranges of the effect's own schema. Values come from the snapshot; every change goes
// to the host, whose next snapshot shows what the effect actually holds.
import { callNative, t, el, clear } from "./bridge.js";
import { effectSchemas, presetNames, reverbModes, curveNames } from "./generated.js";

const tubeModes = ["tube", "tape", "vinyl", "purestDrive", "mojo", "focus"];

// Settable keys per effect, in the setter's order.
const keys = {
  0: ["masterGain", "phaseMode"],
  2: ["crossfeedAmount", "crossfeedCutoff", "crossfeedDelay", "hrtfIntensity", "headSize", "azimuth", "elevation",
      "pinnaDepth", "shoulderReflect", "roomSize", "earlyLevel", "lateLevel", "roomDamping"],
  3: ["drive", "wetLevel", "chebyshev2", "chebyshev4", "softClipThreshold", "statefulAmount", "oddHarmonicSuppress",
      "outputGain", "midPresence", "airAmount", "tapeInputGain", "tapeHeadBump", "tapeSlew", "tapeCoils", "tapeHype",
      "vinylMidHip", "vinylSideHip", "vinylHLimit", "vinylWear"],
  4: ["attackDb", "sustainDb", "mix", "crossoverLow", "crossoverHigh", "knee", "lookaheadMs", "multiband"],
  5: ["mix", "outputGain", "warmth", "drive", "saturation", "slewRate", "transientSoften", "railVoltage",
      "outputImpedance", "bassGain", "midGain", "trebleGain", "lowCrossover", "highCrossover"],
  6: ["width", "rotation", "crossoverFreq", "monoLow", "mix"],
  7: ["phaseMode", "targetCurve", "globalGain", "maxAdjustmentDB", "adaptationSpeed"],
  9: ["mode", "strength", "crossoverHz", "wetLevel", "artifactRemoval", "envelopeSmoothing", "transientBoost", "exciterAmount"],
};

// Rows whose schema is elsewhere: the speaker simulation's fields all share one shape.
const fallbackRows = {
  crossfeedCutoff: { min: 200, max: 2000, step: 1, unit: "Hz" },
  azimuth: { min: -90, max: 90, step: 1, unit: "°" },
  elevation: { min: -90, max: 90, step: 1, unit: "°" },
  lowCrossover: { min: 50, max: 1000, step: 1, unit: "Hz" },
  highCrossover: { min: 1000, max: 16000, step: 10, unit: "Hz" },
  crossoverFreq: { min: 20, max: 1000, step: 1, unit: "Hz" },
  hpFreq: { min: 20, max: 20000, step: 1, unit: "Hz", logarithmic: true },
  lpFreq: { min: 20, max: 20000, step: 1, unit: "Hz", logarithmic: true },
  gain: { min: -24, max: 24, step: 0.1, unit: "dB" },
  delay: { min: 0, max: 20, step: 0.01, unit: "ms" },
};

function findRow(rows, id) {
  for (const r of rows || []) {
    if (r.id === id) return r;
  }
  for (const r of rows || []) {
    const inner = findRow(r.items || r.itemSchema || r.fields, id);
    if (inner) return inner;
  }
  return null;
}

function rowFor(index, key) {
  return findRow(effectSchemas[String(index)], key) || fallbackRows[key] || { min: 0, max: 1, step: 0.01 };
}

function send(index, key, value) {
  callNative("onSetParameter", index, key, value);
}

function formatValue(v, row) {
  const n = Number(v);
  if (!Number.isFinite(n)) return "–";
  const step = Number(row.step) || 0.01;
  const digits = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
  const unit = row.unit && row.unit !== "%" ? ` ${row.unit}` : "";
  if (row.unit === "%") return `${Math.round(n * 100)}%`;
  return `${n.toFixed(digits)}${unit}`;
}

// A labelled slider; logarithmic rows move in log steps.
function slider(index, key, value, row, label) {
  const wrap = el("label", "ctl");
  wrap.dataset.key = key;
  // Parameter names are translation keys, so one effect's "Derez" and another's "DeRez" read alike.
  const name = el("span", "name", label || (row.label ? t(row.label, row.label) : key));
  const out = el("span", "val", formatValue(value, row));
  const input = document.createElement("input");
  input.type = "range";
  const min = Number(row.min), max = Number(row.max);
  const log = row.logarithmic && min > 0;
  const toPos = (v) => (log ? (Math.log(v / min) / Math.log(max / min)) * 1000 : v);
  const fromPos = (p) => (log ? min * Math.pow(max / min, p / 1000) : p);
  if (log) { input.min = 0; input.max = 1000; input.step = 1; }
  else { input.min = min; input.max = max; input.step = row.step || 0.01; }
  input.value = toPos(Number(value));
  input.addEventListener("input", () => { out.textContent = formatValue(fromPos(Number(input.value)), row); });
  input.addEventListener("change", () => send(index, key, fromPos(Number(input.value))));
  wrap.append(name, out, input);
  return wrap;
}

function select(index, key, value, options, label) {
  const wrap = el("label", "ctl select");
  wrap.dataset.key = key;
  wrap.append(el("span", "name", label));
  const box = document.createElement("select");
  options.forEach((o, i) => {
    const opt = el("option", null, o);
    opt.value = String(i);
    box.appendChild(opt);
  });
  box.value = String(Math.round(Number(value)));
  box.addEventListener("change", () => send(index, key, Number(box.value)));
  wrap.appendChild(box);
  return wrap;
}

function toggle(index, key, on, label) {
  const wrap = el("label", "ctl check");
  wrap.dataset.key = key;
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = !!on;
  box.addEventListener("change", () => send(index, key, box.checked));
  wrap.append(box, el("span", "name", label));
  return wrap;
}

// Preset boxes start on a heading: choosing applies, nothing is applied by building the card.
function presetBox(index, names, label) {
  const wrap = el("label", "ctl select");
  wrap.dataset.key = "preset";
  wrap.append(el("span", "name", label || t("Preset", "Preset")));
  const box = document.createElement("select");
  const head = el("option", null, "—");
  head.value = "";
  box.appendChild(head);
  (names || []).forEach((n, i) => {
    const opt = el("option", null, n);
    opt.value = String(i);
    box.appendChild(opt);
  });
  box.addEventListener("change", () => {
    if (box.value !== "") send(index, "preset", Number(box.value));
    box.value = "";
  });
  wrap.appendChild(box);
  return wrap;
}

function body(index, p) {
  const b = el("div", "card-body");
  const schema = effectSchemas[String(index)];
  switch (index) {
    case 0: {
      b.append(slider(0, "masterGain", p.masterGain, rowFor(0, "masterGain")));
      const phase = findRow(schema, "phaseMode");
      b.append(select(0, "phaseMode", p.phaseMode, (phase && phase.options) || [], t("Phase", "Phase")));
      const bands = (p.bands || []).filter((x) => !x.bypass).length;
      b.append(el("div", "note", `${bands} ${t("ActiveBands", "active bands")}`));
      break;
    }
    case 1: {
      const modes = reverbModes.map((m) => m.name);
      b.append(select(1, "mode", p.currentMode, modes, t("Mode", "Mode")));
      const mode = reverbModes[p.currentMode];
      const state = (p.modes || [])[p.currentMode] || {};
      if (mode) {
        b.append(presetBox(1, mode.presets));
        mode.params.forEach((row, i) => b.append(slider(1, row.id, (state.params || [])[i], row)));
      }
      break;
    }
    case 3: {
      const modeIndex = Math.max(0, Math.min(5, Number(p.mode) || 0));
      b.append(select(3, "mode", modeIndex, ["Tube", "Tape", "Vinyl", "Purest Drive", "Mojo", "Focus"], t("Mode", "Mode")));
      b.append(presetBox(3, presetNames["3"]));
      const current = p[tubeModes[modeIndex]] || {};
      for (const k of keys[3]) b.append(slider(3, k, current[k], rowFor(3, k)));
      break;
    }
    case 7: {
      b.append(presetBox(7, presetNames["7"]));
      const phase = findRow(schema, "phaseMode");
      b.append(select(7, "phaseMode", p.phaseMode ?? 0, (phase && phase.options) || ["Minimum Phase"], t("Phase", "Phase")));
      b.append(select(7, "targetCurve", p.targetCurve, curveNames, t("TargetCurve", "Target curve")));
      for (const k of keys[7].slice(2)) b.append(slider(7, k, p[k], rowFor(7, k)));
      break;
    }
    case 8: {
      const channels = p.channels || [];
      channels.forEach((c, n) => {
        const col = el("div", "channel");
        col.append(el("div", "sub", `${t("Channel", "Channel")} ${n + 1}`));
        col.append(toggle(8, `channel${n}_enabled`, c.enabled, t("Enabled", "Enabled")));
        col.append(slider(8, `channel${n}_gain`, c.gain, fallbackRows.gain, t("Gain", "Gain")));
        col.append(slider(8, `channel${n}_delay`, c.delay, fallbackRows.delay, t("Delay", "Delay")));
        col.append(toggle(8, `channel${n}_revert`, c.revert, t("Revert", "Invert")));
        col.append(toggle(8, `channel${n}_hpEnabled`, (c.highPass || {}).enabled, t("HighPass", "High-pass")));
        col.append(slider(8, `channel${n}_hpFreq`, (c.highPass || {}).frequency, fallbackRows.hpFreq, t("HighPass", "High-pass")));
        col.append(toggle(8, `channel${n}_lpEnabled`, (c.lowPass || {}).enabled, t("LowPass", "Low-pass")));
        col.append(slider(8, `channel${n}_lpFreq`, (c.lowPass || {}).frequency, fallbackRows.lpFreq, t("LowPass", "Low-pass")));
        b.append(col);
      });
      break;
    }
    case 9: {
      b.append(select(9, "mode", p.mode, presetNames["9"] || ["Compressed", "Music", "Speech", "Master"], t("Mode", "Mode")));
      for (const k of keys[9].slice(1)) b.append(slider(9, k, p[k], rowFor(9, k)));
      break;
    }
    default: {
      if (presetNames[String(index)]) b.append(presetBox(index, presetNames[String(index)]));
      for (const k of keys[index] || []) {
        if (k === "multiband") b.append(toggle(index, k, p[k], t("Multiband", "Multiband")));
        else b.append(slider(index, k, p[k], rowFor(index, k)));
      }
    }
  }
  return b;
}

// Rebuilt from every snapshot, except a control the user is holding. The control that had the
// keyboard keeps it, so arrow keys go on moving a slider after the snapshot of the first step.
export function renderCards(box, effects) {
  const active = document.activeElement;
  if (active && active.type === "range" && box.contains(active) && active.matches(":active")) return;
  const focused = active && box.contains(active) && active.closest(".card")
    ? { index: active.closest(".card").dataset.index, bypass: active.dataset.bypass === "1", key: (active.closest("[data-key]") || {}).dataset?.key }
    : null;
  const open = new Set([...box.querySelectorAll(".card.collapsed")].map((c) => c.dataset.name));
  clear(box);
  (effects || []).forEach((e, index) => {
    const card = el("article", "card");
    card.dataset.name = e.name;
    card.dataset.index = String(index);
    if (open.has(e.name)) card.classList.add("collapsed");
    card.classList.toggle("off", !!e.bypassed);
    const head = el("header", "card-head");
    const title = el("h3", null, t(e.name, e.name));
    title.addEventListener("click", () => card.classList.toggle("collapsed"));
    const sw = document.createElement("button");
    sw.type = "button";
    sw.className = "switch-btn" + (e.bypassed ? "" : " on");
    sw.setAttribute("aria-label", t("Enabled", "Enabled"));
    sw.dataset.bypass = "1";
    sw.addEventListener("click", () => send(index, "bypassed", !e.bypassed));
    head.append(title, sw);
    card.append(head, body(index, e.parameters || {}));
    box.appendChild(card);
  });
  if (focused) {
    const card = box.querySelector(`.card[data-index="${focused.index}"]`);
    const ctl = card && focused.key ? card.querySelector(`[data-key="${CSS.escape(focused.key)}"]`) : null;
    const target = !card ? null : focused.bypass ? card.querySelector("[data-bypass]") : ctl ? ctl.querySelector("input, select") : null;
    if (target) target.focus({ preventScroll: true });
  }
}
