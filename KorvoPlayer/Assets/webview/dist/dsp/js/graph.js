// The node-graph editor, drawn in SVG: nodes with ports, connections as curves, a palette of
// every catalogue type, an inspector for the selected node. Levels and scopes from the host's
// events are drawn on the nodes. The editor's document is what "Apply" sends to the host.
import { t, el, clear } from "./bridge.js";
import { nodeTypes } from "./generated.js";

const NS = "http://www.w3.org/2000/svg";
const W = 176, H = 64, PORT = 7;
const typeInfo = new Map(nodeTypes.map((n) => [n.type, n]));

function svg(tag, attrs, parent) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

// As many input ports as the type's processing reads; a type the catalogue does not know passes
// its input 0 through.
const inputsOf = (type) => {
  const n = (typeInfo.get(type) || {}).inputs;
  return Number.isInteger(n) ? n : 1;
};
const outputsOf = (type) => (type === "outputNode" ? 0 : (typeInfo.get(type) || {}).splitOutputs ? 2 : 1);

export class GraphEditor {
  constructor(svgEl, paletteEl, inspectorEl, onChange) {
    this.svg = svgEl;
    this.palette = paletteEl;
    this.inspector = inspectorEl;
    this.onChange = onChange || (() => {});
    this.nodes = [];
    this.connections = [];
    this.groups = [];
    this.codeErrors = {};
    this.selected = null;
    this.selectedLink = -1;
    this.levels = {};
    this.scopes = {};
    this.drag = null;
    this.buildPalette();
    this.bindPointer();
  }

  // A document as the host writes it; positions kept by id, new nodes laid out by depth.
  setDocument(doc, positions) {
    const old = new Map(this.nodes.map((n) => [n.id, n]));
    this.nodes = ((doc && doc.nodes) || []).map((n) => ({
      id: String(n.id), type: String(n.type), bypassed: !!n.bypassed,
      parameters: Object.assign({}, n.parameters || {}),
      x: Number.isFinite(n.x) ? n.x : (positions && positions[n.id] ? positions[n.id].x : old.has(n.id) ? old.get(n.id).x : NaN),
      y: Number.isFinite(n.y) ? n.y : (positions && positions[n.id] ? positions[n.id].y : old.has(n.id) ? old.get(n.id).y : NaN),
    }));
    this.connections = ((doc && doc.connections) || []).map((c) => ({
      fromNode: String(c.fromNode), fromPort: c.fromPort | 0, toNode: String(c.toNode), toPort: c.toPort | 0,
    }));
    // The editor draws no frames, but the host keeps the ones another editor or a preset gave the
    // graph only while every document it is sent carries them.
    this.groups = Array.isArray(doc && doc.groups) ? doc.groups.map((g) => Object.assign({}, g)) : [];
    this.layoutMissing();
    this.selected = this.nodes.some((n) => n.id === this.selected) ? this.selected : null;
    this.selectedLink = -1;
    this.render();
    this.renderInspector();
  }

  // The document to apply, save or export (positions ride along; the host ignores them).
  document() {
    return {
      nodes: this.nodes.map((n) => ({ id: n.id, type: n.type, bypassed: n.bypassed, parameters: n.parameters, x: Math.round(n.x), y: Math.round(n.y) })),
      connections: this.connections.map((c) => Object.assign({}, c)),
      groups: this.groups.map((g) => Object.assign({}, g)),
    };
  }

  // Why the running graph's custom nodes did not compile, by node id (shown in the inspector).
  setCodeErrors(errors) {
    this.codeErrors = {};
    for (const [id, text] of Object.entries(errors && typeof errors === "object" ? errors : {}))
      if (typeof text === "string" && text.length > 0) this.codeErrors[id] = text;
    this.renderInspector();
  }

  layoutMissing() {
    const depth = new Map();
    const incoming = (id) => this.connections.filter((c) => c.toNode === id).map((c) => c.fromNode);
    const depthOf = (id, seen = new Set()) => {
      if (depth.has(id)) return depth.get(id);
      if (seen.has(id)) return 0;
      seen.add(id);
      const d = Math.max(-1, ...incoming(id).map((p) => depthOf(p, seen))) + 1;
      depth.set(id, d);
      return d;
    };
    // A new node never lands on one that kept its place (a preset sharing ids with the graph
    // before it): it would hide there, unseen and hard to pick.
    const placed = this.nodes.filter((n) => Number.isFinite(n.x) && Number.isFinite(n.y));
    const taken = (x, y) => placed.some((p) => Math.abs(p.x - x) < W && Math.abs(p.y - y) < H);
    const rows = new Map();
    for (const n of this.nodes) {
      if (Number.isFinite(n.x) && Number.isFinite(n.y)) continue;
      const d = depthOf(n.id);
      let r = rows.get(d) || 0;
      while (taken(40 + d * (W + 70), 40 + r * (H + 50))) r++;
      rows.set(d, r + 1);
      n.x = 40 + d * (W + 70);
      n.y = 40 + r * (H + 50);
      placed.push(n);
    }
  }

  uniqueId(type) {
    const base = type.replace(/Node$/, "");
    for (let i = 1; ; i++) {
      const id = `${base}${i}`;
      if (!this.nodes.some((n) => n.id === id)) return id;
    }
  }

  addNode(type, x, y) {
    const info = typeInfo.get(type);
    if (!info) return null;
    const n = {
      id: this.uniqueId(type), type, bypassed: false, parameters: JSON.parse(JSON.stringify(info.params || {})),
      // New nodes go left to right in rows, so none hides another.
      x: x ?? 30 + (this.nodes.length % 5) * (W + 44),
      y: y ?? 60 + Math.floor(this.nodes.length / 5) % 6 * (H + 90),
    };
    this.nodes.push(n);
    this.selected = n.id;
    this.changed();
    return n;
  }

  removeNode(id) {
    this.nodes = this.nodes.filter((n) => n.id !== id);
    this.connections = this.connections.filter((c) => c.fromNode !== id && c.toNode !== id);
    if (this.selected === id) this.selected = null;
    this.changed();
  }

  // One source per input port: a new link into a taken port replaces the old one.
  connect(fromNode, fromPort, toNode, toPort) {
    if (fromNode === toNode) return false;
    this.connections = this.connections.filter((c) => !(c.toNode === toNode && c.toPort === toPort));
    this.connections.push({ fromNode, fromPort, toNode, toPort });
    this.changed();
    return true;
  }

  disconnect(index) {
    this.connections.splice(index, 1);
    this.selectedLink = -1;
    this.changed();
  }

  setParam(id, key, value) {
    const n = this.nodes.find((x) => x.id === id);
    if (!n) return;
    n.parameters[key] = value;
    this.changed(false);
  }

  setBypass(id, on) {
    const n = this.nodes.find((x) => x.id === id);
    if (!n) return;
    n.bypassed = on;
    this.changed();
  }

  changed(reinspect = true) {
    this.render();
    if (reinspect) this.renderInspector();
    this.onChange();
  }

  setLevels(levels) { this.levels = levels || {}; this.paintMeters(); }
  setScopes(list) {
    this.scopes = {};
    for (const s of list || []) this.scopes[s.id] = s.samples || [];
    this.paintMeters();
  }

  portPos(n, out, port) {
    const count = out ? outputsOf(n.type) : inputsOf(n.type);
    const y = n.y + (H * (port + 1)) / (count + 1);
    return { x: out ? n.x + W : n.x, y };
  }

  render() {
    clear(this.svg);
    const links = svg("g", { class: "links" }, this.svg);
    this.connections.forEach((c, i) => {
      const a = this.nodes.find((n) => n.id === c.fromNode), b = this.nodes.find((n) => n.id === c.toNode);
      if (!a || !b) return;
      const p = this.portPos(a, true, c.fromPort), q = this.portPos(b, false, c.toPort);
      const dx = Math.max(40, Math.abs(q.x - p.x) / 2);
      const path = svg("path", { d: `M${p.x},${p.y} C${p.x + dx},${p.y} ${q.x - dx},${q.y} ${q.x},${q.y}`, class: "link" + (i === this.selectedLink ? " selected" : "") }, links);
      path.dataset.link = String(i);
    });
    this.ghost = svg("path", { class: "link ghost", d: "" }, this.svg);
    const layer = svg("g", { class: "nodes" }, this.svg);
    for (const n of this.nodes) {
      const info = typeInfo.get(n.type) || {};
      const g = svg("g", { class: `node fam-${(info.family || "other").toLowerCase().replace(/[^a-z]/g, "")}` + (n.bypassed ? " bypassed" : "") + (n.id === this.selected ? " selected" : ""), transform: `translate(${n.x},${n.y})` }, layer);
      g.dataset.node = n.id;
      svg("rect", { width: W, height: H, rx: 8, class: "body" }, g);
      svg("rect", { width: W, height: 20, rx: 8, class: "title" }, g);
      const title = svg("text", { x: 10, y: 14, class: "type" }, g);
      title.textContent = n.type;
      const id = svg("text", { x: 10, y: 36, class: "id" }, g);
      id.textContent = n.id;
      svg("rect", { x: 10, y: 46, width: W - 20, height: 6, rx: 3, class: "meter-bg" }, g);
      svg("rect", { x: 10, y: 46, width: 0, height: 6, rx: 3, class: "meter" }, g).dataset.meter = n.id;
      if (n.type === "oscilloscope") {
        svg("rect", { x: 0, y: H + 4, width: W, height: 56, rx: 6, class: "scope-bg" }, g);
        svg("polyline", { class: "scope", points: "" }, g).dataset.scope = n.id;
      }
      for (let i = 0; i < inputsOf(n.type); i++) {
        const c = svg("circle", { cx: 0, cy: (H * (i + 1)) / (inputsOf(n.type) + 1), r: PORT, class: "port in" }, g);
        c.dataset.port = `${n.id}|in|${i}`;
      }
      for (let i = 0; i < outputsOf(n.type); i++) {
        const c = svg("circle", { cx: W, cy: (H * (i + 1)) / (outputsOf(n.type) + 1), r: PORT, class: "port out" }, g);
        c.dataset.port = `${n.id}|out|${i}`;
      }
    }
    this.paintMeters();
  }

  paintMeters() {
    for (const m of this.svg.querySelectorAll("[data-meter]")) {
      const v = Number(this.levels[m.dataset.meter]) || 0;
      const db = v > 0 ? 20 * Math.log10(v) : -120;
      const frac = Math.max(0, Math.min(1, (db + 60) / 60));
      // Levels come 30 times a second: a meter is written only when it moves by a whole pixel
      // (a written attribute repaints the graph even when its value is the same).
      const width = String(Math.round((W - 20) * frac));
      if (m.getAttribute("width") !== width) m.setAttribute("width", width);
      if (m.classList.contains("hot") !== db > -3) m.classList.toggle("hot", db > -3);
    }
    for (const s of this.svg.querySelectorAll("[data-scope]")) {
      const samples = this.scopes[s.dataset.scope] || [];
      const n = samples.length;
      const pts = samples.map((v, i) => `${(i / Math.max(1, n - 1)) * W},${H + 32 - Math.max(-1, Math.min(1, v)) * 24}`).join(" ");
      if (s.getAttribute("points") !== pts) s.setAttribute("points", pts);
    }
  }

  bindPointer() {
    const local = (e) => {
      const r = this.svg.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    this.svg.addEventListener("pointerdown", (e) => {
      const port = e.target.closest && e.target.closest("[data-port]");
      const nodeEl = e.target.closest && e.target.closest("[data-node]");
      const link = e.target.closest && e.target.closest("[data-link]");
      const p = local(e);
      if (port) {
        const [id, dir, idx] = port.dataset.port.split("|");
        this.drag = { kind: "link", id, dir, port: Number(idx), start: p };
      } else if (nodeEl) {
        const n = this.nodes.find((x) => x.id === nodeEl.dataset.node);
        this.selected = n.id;
        this.selectedLink = -1;
        this.drag = { kind: "move", node: n, dx: p.x - n.x, dy: p.y - n.y, moved: false };
        this.render();
        this.renderInspector();
      } else if (link) {
        this.selectedLink = Number(link.dataset.link);
        this.selected = null;
        this.render();
        this.renderInspector();
      } else {
        this.selected = null;
        this.selectedLink = -1;
        this.render();
        this.renderInspector();
      }
      try { this.svg.setPointerCapture(e.pointerId); } catch (err) { /* a pointer the browser does not track */ }
      this.svg.focus();
    });
    this.svg.addEventListener("pointermove", (e) => {
      if (!this.drag) return;
      const p = local(e);
      if (this.drag.kind === "move") {
        this.drag.node.x = Math.max(0, p.x - this.drag.dx);
        this.drag.node.y = Math.max(0, p.y - this.drag.dy);
        this.drag.moved = true;
        const g = this.svg.querySelector(`[data-node="${CSS.escape(this.drag.node.id)}"]`);
        if (g) g.setAttribute("transform", `translate(${this.drag.node.x},${this.drag.node.y})`);
      } else {
        const n = this.nodes.find((x) => x.id === this.drag.id);
        const a = this.portPos(n, this.drag.dir === "out", this.drag.port);
        this.ghost.setAttribute("d", `M${a.x},${a.y} L${p.x},${p.y}`);
      }
    });
    this.svg.addEventListener("pointerup", (e) => {
      const d = this.drag;
      this.drag = null;
      if (!d) return;
      if (d.kind === "move") { if (d.moved) this.render(); return; }
      this.ghost.setAttribute("d", "");
      const target = document.elementFromPoint(e.clientX, e.clientY);
      const port = target && target.closest && target.closest("[data-port]");
      if (!port) return;
      const [id, dir, idx] = port.dataset.port.split("|");
      if (dir === d.dir) return;
      if (d.dir === "out") this.connect(d.id, d.port, id, Number(idx));
      else this.connect(id, Number(idx), d.id, d.port);
    });
    this.svg.addEventListener("keydown", (e) => {
      if (e.key !== "Delete" && e.key !== "Backspace") return;
      if (this.selectedLink >= 0) this.disconnect(this.selectedLink);
      else if (this.selected) this.removeNode(this.selected);
    });
  }

  buildPalette() {
    clear(this.palette);
    this.palette.append(el("h2", null, t("AddNode", "Add node")));
    const families = new Map();
    for (const n of nodeTypes) {
      if (!families.has(n.family)) families.set(n.family, []);
      families.get(n.family).push(n.type);
    }
    for (const [family, types] of families) {
      const group = el("details", "family");
      if (family === "Stage" || family === "Math") group.open = true;
      group.append(el("summary", null, t(family, family)));
      const list = el("div", "types");
      for (const type of types) {
        const b = el("button", "type-btn", type);
        b.type = "button";
        b.dataset.type = type;
        b.addEventListener("click", () => this.addNode(type));
        list.appendChild(b);
      }
      group.appendChild(list);
      this.palette.appendChild(group);
    }
  }

  renderInspector() {
    const box = clear(this.inspector);
    const n = this.nodes.find((x) => x.id === this.selected);
    if (!n) {
      box.append(el("h2", null, t("Inspector", "Node")));
      box.append(el("p", "muted", this.selectedLink >= 0 ? t("LinkSelected", "Connection selected: press Delete to remove it.")
                                                         : t("SelectNodeHint", "Select a node to edit it. Drag from an output port to an input port to connect.")));
      if (this.selectedLink >= 0) {
        const rm = el("button", "pill", t("RemoveConnection", "Remove connection"));
        rm.type = "button";
        rm.addEventListener("click", () => this.disconnect(this.selectedLink));
        box.append(rm);
      }
      return;
    }
    box.append(el("h2", null, n.type), el("p", "muted", n.id));
    const bypass = el("label", "ctl check");
    const cb = document.createElement("input");
    cb.type = "checkbox";
    cb.checked = n.bypassed;
    cb.id = "nodeBypass";
    cb.addEventListener("change", () => this.setBypass(n.id, cb.checked));
    bypass.append(cb, el("span", "name", t("Bypass", "Bypass")));
    box.append(bypass);
    for (const [key, value] of Object.entries(n.parameters)) {
      const row = el("label", "ctl param");
      row.append(el("span", "name", key));
      let input;
      if (key === "code") {
        input = document.createElement("textarea");
        input.rows = 10;
        input.spellcheck = false;
        input.value = String(value ?? "");
        input.addEventListener("input", () => this.setParam(n.id, key, input.value));
      } else if (typeof value === "boolean") {
        input = document.createElement("input");
        input.type = "checkbox";
        input.checked = value;
        input.addEventListener("change", () => this.setParam(n.id, key, input.checked));
      } else if (typeof value === "number") {
        input = document.createElement("input");
        input.type = "number";
        input.step = "any";
        input.value = String(value);
        input.addEventListener("change", () => {
          const v = Number(input.value);
          if (Number.isFinite(v)) this.setParam(n.id, key, v);
        });
      } else {
        input = document.createElement("input");
        input.type = "text";
        input.value = String(value ?? "");
        input.addEventListener("change", () => this.setParam(n.id, key, input.value));
      }
      input.dataset.param = key;
      row.append(input);
      box.append(row);
      if (key === "code" && this.codeErrors[n.id]) {
        const why = el("p", "status error code-error", this.codeErrors[n.id]);
        why.id = "codeError";
        box.append(why);
      }
    }
    const rm = el("button", "pill danger", t("RemoveNode", "Remove node"));
    rm.type = "button";
    rm.addEventListener("click", () => this.removeNode(n.id));
    box.append(rm);
  }
}
