// The assistant chat page: conversation with streamed answers and reasoning, sessions, image
// attachments, settings and the tool loop over the player bridge. The API key is never kept
// here: it is sent once, with the next message after the user typed it.
import { call, rpc, t, el, clear, applyStrings } from "./bridge.js";
import { playerTools, workspaceTools, runTool } from "./tools.js";
import { renderMarkdown } from "./markdown.js";

const $ = (id) => document.getElementById(id);
const CONFIG_KEY = "korvo.aichat.config";
const SYSTEM_PROMPT =
  "You are the assistant inside KorvoPlayer, a music player. Use the tools to learn what is playing, " +
  "play songs from the user's library, look tracks up before recommending them and read the listening profile. " +
  "Answer briefly.";
const MAX_TOOL_ROUNDS = 8;

// Folders the user granted through the folder picker; the model works only inside them. The
// player's list is the truth (the page's storage does not outlive the run): it arrives with the
// chat settings.
let workspaces = [];

function systemPrompt() {
  if (!workspaces.length) return SYSTEM_PROMPT;
  return SYSTEM_PROMPT + " The user granted these workspace folders, which the file and command tools take as root: " +
    workspaces.join(", ") + ".";
}

function showWorkspaces() {
  const badge = $("workspaceBadge");
  if (badge) badge.textContent = workspaces.length ? workspaces[workspaces.length - 1] : "";
}

async function grantWorkspace() {
  const r = await rpc("llmPickFolder");
  if (!r || !r.ok || !r.data || !r.data.path) return;
  if (!workspaces.includes(r.data.path)) workspaces.push(r.data.path);
  showWorkspaces();
}

let config = loadConfig();
let pendingKey = "";
let hasKey = false;
let keyKept = true;
let sessions = [];
let current = null;
let sessionsReady = false;
let saveBlocked = false;
let saveTimer = 0;
let ridCounter = 0;
let turn = null; // the streaming answer: { rid, session, msg, node, calls, rounds, stopped }
let attachments = [];

function loadConfig() {
  try {
    const c = JSON.parse(localStorage.getItem(CONFIG_KEY) || "{}");
    return { url: String(c.url || ""), model: String(c.model || ""), provider: String(c.provider || "") };
  } catch (_) {
    return { url: "", model: "", provider: "" };
  }
}

// ---- sessions
function newSession() {
  const s = { id: "s" + Date.now().toString(36) + Math.random().toString(36).slice(2, 6), title: "", messages: [], updated: Date.now() };
  sessions.unshift(s);
  current = s;
  renderAll();
  scheduleSave();
}

function scheduleSave() {
  if (!sessionsReady || saveBlocked) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, 300);
}

// At once, for what must not wait on a busy page: the user's own message.
function saveNow() {
  if (!sessionsReady || saveBlocked) return;
  clearTimeout(saveTimer);
  call("llmSaveSessions", JSON.stringify(sessions));
}

function showNotice(text) {
  const n = $("sessionsNotice");
  n.textContent = text;
  n.hidden = !text;
}

// Why the player could not save the conversations ("" once a save succeeds again): what was
// said since the last good save would be gone at the next start.
window.__llmOnSessionsSaveResult = (whyNot) => {
  const why = typeof whyNot === "string" ? whyNot : "";
  showNotice(why ? `${t("SessionsNotSaved", "Conversations could not be saved; those saved before are kept")}: ${why}` : "");
};

window.__llmOnSessionsLoaded = (text, info) => {
  sessions = [];
  const kept = info && info.keptAs ? " " + info.keptAs : "";
  const damaged = () => showNotice(t("SessionsDamaged", "Saved conversations could not be read; the file was kept.") + kept);
  if (typeof text === "string") {
    try {
      const parsed = JSON.parse(text);
      if (!Array.isArray(parsed)) throw new Error("not a list");
      sessions = parsed.filter((s) => s && typeof s === "object" && Array.isArray(s.messages));
    } catch (e) {
      damaged();
      // Without a kept copy the file must not be overwritten.
      saveBlocked = !kept;
    }
  } else if (kept) {
    // A file the player did not hand over (too large to read) was put aside all the same.
    damaged();
  }
  sessionsReady = true;
  current = sessions[0] || null;
  if (!current) newSession();
  renderAll();
};

// ---- settings
window.__llmOnChatSettings = (s) => {
  hasKey = !!(s && s.hasKey);
  keyKept = !(s && s.keyKept === false);
  if (s && Array.isArray(s.workspaceRoots)) {
    workspaces = s.workspaceRoots.filter((p) => typeof p === "string");
    showWorkspaces();
  }
  if (!config.url && s && s.url) config = { url: s.url, model: s.model || "", provider: s.provider || "" };
  renderSettings();
};

function renderSettings() {
  $("setUrl").value = config.url;
  $("setModel").value = config.model;
  $("setProvider").value = config.provider;
  $("setKey").value = "";
  $("setKey").placeholder = hasKey ? "••••••••" : t("ApiKeyPlaceholder", "sk-…");
  $("keyState").textContent = pendingKey
    ? t("ApiKeyPending", "The key is stored with the next message.")
    : !hasKey ? t("ApiKeyNotStored", "No key stored.")
    : keyKept ? t("ApiKeyStored", "A key is stored for this address.")
    : t("ApiKeyInMemory", "The key is kept only until the player quits: no keyring is available to store it.");
  $("modelBadge").textContent = config.model;
}

function saveSettings() {
  config = { url: $("setUrl").value.trim(), model: $("setModel").value.trim(), provider: $("setProvider").value };
  localStorage.setItem(CONFIG_KEY, JSON.stringify(config));
  const typed = $("setKey").value.trim();
  if (typed) pendingKey = typed;
  renderSettings();
}

// ---- rendering
function base64Url(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function titleOf(s) {
  return s.title || t("Untitled", "New chat");
}

function renderSessions() {
  const list = clear($("sessionList"));
  for (const s of sessions) {
    const li = el("li", s === current ? "active" : "");
    li.append(el("span", "title", titleOf(s)));
    const del = el("button", "icon del", "✕");
    del.title = t("Delete", "Delete");
    del.addEventListener("click", (e) => {
      e.stopPropagation();
      if (turn && s === turn.session) return;
      sessions = sessions.filter((x) => x !== s);
      if (current === s) current = sessions[0] || null;
      if (!current) newSession();
      renderAll();
      scheduleSave();
    });
    // Not the chat being answered.
    if (!(turn && s === turn.session)) li.append(del);
    // Also while an answer is written: it goes on in its own chat.
    li.addEventListener("click", () => {
      current = s;
      renderAll();
    });
    list.append(li);
  }
}

// A reply longer than this (a runaway answer, cut at the player's size cap) is shown as written:
// as Markdown its hundreds of thousands of blocks would take the page gigabytes.
const MARKDOWN_MAX_CHARS = 1 << 20;
const PLAIN_BLOCK_CHARS = 8192;
const PLAIN_BLOCK_MAX = 65536;

// Plain text in blocks of a few kilobytes, each begun after a line break where the text breaks
// its line anyway: laying out what arrived costs only the last block.
function plainText(box) {
  return { box, block: null, length: 0 };
}

function appendPlain(p, text) {
  for (let at = 0; at < text.length; ) {
    if (!p.block || p.length >= PLAIN_BLOCK_MAX) {
      p.block = el("div", "plain");
      p.box.append(p.block);
      p.length = 0;
    }
    let end = text.length;
    if (p.length + end - at > PLAIN_BLOCK_CHARS) {
      const nl = text.indexOf("\n", at + Math.max(0, PLAIN_BLOCK_CHARS - p.length - 1));
      if (nl >= 0) end = nl + 1;
    }
    end = Math.min(end, at + PLAIN_BLOCK_MAX - p.length);
    p.block.append(text.slice(at, end));
    p.length += end - at;
    at = end;
    if (at < text.length) p.block = null;
  }
}

function replyBody(text) {
  const body = el("div", "text md");
  if (text.length > MARKDOWN_MAX_CHARS) appendPlain(plainText(body), text);
  else body.append(renderMarkdown(text));
  return body;
}

function messageNode(m, session = current) {
  const node = el("div", "msg " + (m.role === "user" ? "user" : "assistant") + (m.error ? " error" : ""));
  if (m.reasoning) {
    const d = el("details", "reason");
    // Open while the answer streams, so the reasoning is seen as it arrives.
    d.open = !!(turn && turn.msg === m);
    const box = el("div", "reason-text");
    appendPlain(plainText(box), m.reasoning);
    d.append(el("summary", "", t("Reasoning", "Reasoning")), box);
    node.append(d);
  }
  // The user's own words stay as typed; replies show their Markdown.
  node.append(m.role === "user" ? el("div", "text", m.content || "") : replyBody(m.content || ""));
  for (const a of m.attachments || []) {
    if (a.kind === "image") {
      const img = document.createElement("img");
      img.src = "/img/" + base64Url(a.path);
      img.alt = a.name || "";
      img.addEventListener("load", keepEnd);
      node.append(img);
    } else {
      node.append(el("div", "tool", a.name || a.path));
    }
  }
  const results = toolResults(m, session);
  (m.toolCalls || []).forEach((c, i) => {
    node.append(el("div", "tool", t("ToolCall", "Tool") + ": " + c.name + "(" + (c.arguments || "") + ")"));
    const result = results[i];
    if (result && result.stopped) node.append(el("div", "tool stopped", t("ToolCallStopped", "Stopped")));
    else {
      const how = commandOutcome(c, result);
      if (how) node.append(el("div", "tool confinement", how));
      // What the player refused or could not do, as the model was told it.
      else if (result && typeof result.error === "string") node.append(el("div", "tool refused", result.error));
    }
  });
  if (m.error) node.append(el("div", "meta", m.error));
  else if (m.stopped) node.append(el("div", "meta", t("AnswerStopped", "Answer stopped")));
  return node;
}

// What each tool call of an answer answered, as the model got it (null before it answered).
// The results follow their answer: models that number their calls anew each round, or give two
// calls one id, reuse ids, so an id counts only there, and its nth result goes to its nth call.
function toolResults(m, session) {
  const calls = m.toolCalls || [];
  const out = calls.map(() => null);
  const list = session ? session.messages : [];
  const taken = new Set();
  for (let i = list.indexOf(m) + 1; i > 0 && i < list.length && list[i].role === "tool"; i++) {
    const k = calls.findIndex((c, j) => !taken.has(j) && c.id === list[i].toolCallId);
    if (k < 0) continue;
    taken.add(k);
    try {
      out[k] = JSON.parse(list[i].content);
    } catch {
      out[k] = null;
    }
  }
  return out;
}

// How a command the model asked for ran (its confinement) or why it did not (the refusal).
function commandOutcome(c, v) {
  if (c.name !== "run_command") return "";
  if (v && typeof v.sandbox === "string") return t("CommandRanIn", "Ran") + ": " + v.sandbox;
  if (v && typeof v.error === "string") return t("CommandRefused", "Refused") + ": " + v.error;
  return "";
}

// Whether the chat shows its end: a picture that gets its height once loaded, above the end,
// keeps the end in view unless the user scrolled back meanwhile.
let atEnd = true;
let lastScrollTop = 0;
function noteScroll() {
  const box = $("messages");
  if (box.scrollTop < lastScrollTop) atEnd = false;
  else if (box.scrollTop + box.clientHeight >= box.scrollHeight - 2) atEnd = true;
  lastScrollTop = box.scrollTop;
}

function toEnd() {
  const box = $("messages");
  box.scrollTop = box.scrollHeight;
  lastScrollTop = box.scrollTop;
}

function keepEnd() {
  if (atEnd) toEnd();
}

function renderMessages() {
  atEnd = true;
  const box = clear($("messages"));
  const visible = current ? current.messages.filter((m) => m.role !== "tool") : [];
  if (!visible.length) {
    box.append(el("div", "empty muted", t("AskAssistantPlaceholder", "Ask about your music, or ask me to play something.")));
    return;
  }
  for (const m of visible) {
    const node = messageNode(m);
    if (turn && turn.msg === m) turn.node = node;
    box.append(node);
  }
  toEnd();
}

function renderAttachments() {
  const box = clear($("attachments"));
  for (const a of attachments) {
    const chip = el("span", "chip");
    chip.append(el("span", "name", "📎 " + a.name));
    const remove = el("button", "remove", "✕");
    remove.type = "button";
    remove.title = t("RemoveAttachment", "Remove attachment");
    remove.setAttribute("aria-label", remove.title + ": " + a.name);
    remove.addEventListener("click", () => {
      attachments = attachments.filter((x) => x !== a);
      renderAttachments();
      $("input").focus();
    });
    chip.append(remove);
    box.append(chip);
  }
}

function renderBusy() {
  $("send").hidden = !!turn;
  $("stop").hidden = !turn;
}

function renderAll() {
  renderSessions();
  renderMessages();
  renderAttachments();
  renderBusy();
}

// ---- streaming
// The history as the model gets it. A turn that failed stays in the chat but goes back only
// with the text it kept: its tool calls never ran, and a turn with nothing in it (an error
// before any text, an empty answer) is refused by services as an empty assistant message.
function sentBack(m) {
  if (m.role !== "assistant") return true;
  return !!m.content || (!m.error && !!(m.toolCalls && m.toolCalls.length));
}

function wireMessages(list) {
  return list.filter(sentBack).map((m) => {
    const out = { role: m.role, content: m.content || "" };
    if (m.toolCalls && !(m.role === "assistant" && m.error)) out.toolCalls = m.toolCalls;
    if (m.toolCallId) out.toolCallId = m.toolCallId;
    if (m.name) out.name = m.name;
    if (m.attachments) out.attachments = m.attachments;
    return out;
  });
}

function startTurn(rounds, session) {
  const msg = { role: "assistant", content: "", reasoning: "" };
  session.messages.push(msg);
  const rid = "c" + ++ridCounter + "-" + Date.now().toString(36);
  turn = { rid, session, msg, node: null, calls: new Map(), rounds };
  renderAll();
  const cfg = { url: config.url, model: config.model, provider: config.provider, systemPrompt: systemPrompt(), tools: [...playerTools, ...workspaceTools] };
  if (pendingKey) cfg.apiKey = pendingKey;
  pendingKey = "";
  const history = wireMessages(session.messages.slice(0, -1));
  call("llmSendChat", cfg, history, rid).then(() => call("llmGetChatSettings"));
}

// The whole message again, Markdown included: once, when the answer is complete.
function refreshTurnNode() {
  if (!turn || !turn.node) return;
  const fresh = messageNode(turn.msg, turn.session);
  turn.node.replaceWith(fresh);
  turn.node = fresh;
  turn.live = null;
  if (current === turn.session) toEnd();
}

// ---- the answer while it streams
// Only what arrived is added, so that an answer costs time in proportion to its length, not to
// its square: finished Markdown blocks (up to a blank line outside a code fence) are rendered
// once; the open block at the end is rendered again while it is short or once it has doubled,
// with the text that came since shown as it is. The text is never read back whole before the
// answer ends (each read of a grown string copies it).
const OPEN_BLOCK_CHARS = 8192;

function liveAnswer(node) {
  const body = node.querySelector(".text");
  const open = el("div", "open-block");
  body.replaceChildren(open);
  return {
    node, body, open,
    total: 0,             // of the answer so far; past the Markdown limit all is plain
    parts: [], length: 0, // the open block's text
    shown: 0,             // of it, rendered as Markdown
    plain: plainText(open),
    fence: "", blank: true, head: "", // the line being read
    boundary: 0,          // in the open block, after its last blank line outside a fence
    reasoning: null,
  };
}

function readLinePiece(live, piece) {
  if (live.head.length >= 3) return;
  if (live.blank) {
    const rest = piece.replace(/^\s+/, "");
    if (!rest) return;
    live.blank = false;
    live.head = rest.slice(0, 3);
  } else live.head = (live.head + piece).slice(0, 3);
}

// A line ended at this offset of the open block: the same fence and blank-line rules as the
// Markdown reader's.
function endLine(live, offset) {
  if (live.fence) {
    if (live.head.startsWith(live.fence)) live.fence = "";
  } else if (live.head.startsWith("```") || live.head.startsWith("~~~")) live.fence = live.head;
  else if (live.blank) live.boundary = offset;
  live.blank = true;
  live.head = "";
}

// `soFar` gives the answer so far, read only when it outgrows Markdown.
function growAnswer(live, text, soFar) {
  live.total += text.length;
  if (live.total > MARKDOWN_MAX_CHARS) {
    if (live.parts) {
      live.parts = null;
      live.body.replaceChildren();
      live.plain = plainText(live.body);
      text = soFar();
    }
    appendPlain(live.plain, text);
    return;
  }
  let from = 0;
  for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n", from)) {
    readLinePiece(live, text.slice(from, nl));
    endLine(live, live.length + nl + 1);
    from = nl + 1;
  }
  readLinePiece(live, text.slice(from));
  live.parts.push(text);
  live.length += text.length;

  let whole = null;
  const openText = () => {
    if (whole === null) {
      whole = live.parts.join("");
      live.parts = [whole];
    }
    return whole;
  };
  if (live.boundary > 0) {
    const all = openText();
    live.body.insertBefore(renderMarkdown(all.slice(0, live.boundary)), live.open);
    whole = all.slice(live.boundary);
    live.parts = [whole];
    live.length = whole.length;
    live.boundary = 0;
    live.shown = -1;
  }
  if (live.shown < 0 || live.length <= OPEN_BLOCK_CHARS || live.length >= 2 * live.shown) {
    live.open.replaceChildren(renderMarkdown(openText()));
    live.shown = live.length;
    live.plain = plainText(live.open);
  } else appendPlain(live.plain, text);
}

function growReasoning(live, text) {
  if (!live.reasoning) {
    let box = live.node.querySelector(".reason-text");
    if (!box) {
      const d = el("details", "reason");
      d.open = true;
      box = el("div", "reason-text");
      d.append(el("summary", "", t("Reasoning", "Reasoning")), box);
      live.node.prepend(d);
    }
    box.replaceChildren();
    live.reasoning = plainText(box);
    text = turn.msg.reasoning;
  }
  appendPlain(live.reasoning, text);
}

window.__llmOnChunk = (c) => {
  if (!turn || !c || c.rid !== turn.rid) return;
  if (c.type === "tool_call") {
    // Shown with the message once the answer is complete.
    const tc = turn.calls.get(c.i) || { id: "", name: "", arguments: "" };
    if (c.id) tc.id = c.id;
    if (c.name) tc.name = c.name;
    if (c.args) tc.arguments += c.args;
    turn.calls.set(c.i, tc);
    return;
  }
  if ((c.type !== "content" && c.type !== "reasoning") || typeof c.text !== "string" || !turn.node) return;
  let live = turn.live;
  // A node drawn anew (the chat was redrawn meanwhile) is taken over with the text so far.
  if (!live || live.node !== turn.node) {
    live = turn.live = liveAnswer(turn.node);
    if (turn.msg.content) growAnswer(live, turn.msg.content, () => turn.msg.content);
  }
  if (c.type === "content") {
    turn.msg.content += c.text;
    growAnswer(live, c.text, () => turn.msg.content);
  } else {
    turn.msg.reasoning += c.text;
    growReasoning(live, c.text);
  }
  // Grown out of sight while another chat is shown.
  if (current === turn.session) toEnd();
};

window.__llmOnDone = async (d) => {
  if (!turn || !d || d.rid !== turn.rid) return;
  const { msg, calls, rounds, session } = turn;
  if (!msg.reasoning) delete msg.reasoning;
  if (d.error) msg.error = d.error;
  // Calls of a stopped answer never run (their arguments may be cut): they are left out.
  const toolCalls = turn.stopped ? [] : [...calls.entries()].sort((a, b) => a[0] - b[0]).map(([, c]) => c).filter((c) => c.name);
  if (toolCalls.length) msg.toolCalls = toolCalls;
  // A model that asks for tools round after round ends here. The calls it asked for last never
  // run: the error keeps them out of the history, where no result would answer them.
  if (!d.error && toolCalls.length && rounds >= MAX_TOOL_ROUNDS)
    msg.error = `The model kept asking for tools: after ${MAX_TOOL_ROUNDS} rounds its last calls were not run.`;
  if (turn.stopped) msg.stopped = true;
  if (!session.title) {
    const first = session.messages.find((m) => m.role === "user");
    session.title = first ? first.content.slice(0, 48) : "";
  }
  session.updated = Date.now();
  scheduleSave();
  if (!d.error && toolCalls.length && rounds < MAX_TOOL_ROUNDS) {
    refreshTurnNode();
    const running = turn;
    running.tools = toolCalls.map((c) => ({ call: c, started: false, answered: false, ids: [] }));
    for (const entry of running.tools) {
      const c = entry.call;
      entry.started = true;
      const result = await runTool(c.name, c.arguments, entry.ids);
      // Stopped meanwhile: the turn is over, and what the tool answered now is dropped.
      if (running.stopped) return;
      session.messages.push({ role: "tool", toolCallId: c.id, name: c.name, content: JSON.stringify(result) });
      entry.answered = true;
    }
    turn = null;
    startTurn(rounds + 1, session);
    return;
  }
  turn = null;
  renderAll();
};

function send() {
  const input = $("input");
  const text = input.value.trim();
  if (turn || (!text && !attachments.length) || !current) return;
  const m = { role: "user", content: text };
  if (attachments.length) m.attachments = attachments;
  current.messages.push(m);
  if (!current.title) current.title = text.slice(0, 48);
  attachments = [];
  input.value = "";
  saveNow();
  startTurn(0, current);
}

// ---- attachments
async function pickImages() {
  const r = await rpc("llmPickImages");
  if (r.ok && Array.isArray(r.data)) {
    for (const a of r.data) attachments.push({ kind: /\.(mp4|m4v|webm|mov|avi)$/i.test(a.name) ? "video" : "image", path: a.path, name: a.name });
    renderAttachments();
  }
}

function pasteImage(file) {
  const reader = new FileReader();
  reader.onload = async () => {
    const b64 = String(reader.result).replace(/^data:[^,]*,/, "");
    const r = await rpc("llmSaveImageBlob", file.name || "pasted.png", b64);
    if (r.ok) {
      attachments.push({ kind: "image", path: r.data.path, name: r.data.name });
      renderAttachments();
    }
  };
  reader.readAsDataURL(file);
}

// ---- a prompt chosen in the store: into the composer, for the user to edit and send
window.__llmOnStorePrompt = (p) => {
  if (!p || typeof p.content !== "string" || !p.content) return;
  const input = $("input");
  input.value = p.content;
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
};

// ---- wiring
applyStrings();
$("composer").addEventListener("submit", (e) => {
  e.preventDefault();
  send();
});
$("input").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    send();
  }
});
$("input").addEventListener("paste", (e) => {
  for (const item of e.clipboardData ? e.clipboardData.items : []) {
    if (item.kind === "file" && item.type.startsWith("image/")) {
      e.preventDefault();
      pasteImage(item.getAsFile());
    }
  }
});
// Ends the answer where it is. While its tools run the turn ends at once, without waiting for
// a slow tool: the player ends the one under way (a command, a transfer, a search), each call not
// answered yet gets a result that says so (the next message's history stays whole), and no
// further round starts.
function stopAnswer() {
  if (!turn || turn.stopped) return;
  turn.stopped = true;
  if (!turn.tools) {
    call("llmStopChat", turn.rid);
    return;
  }
  const ended = [];
  for (const entry of turn.tools.filter((e) => !e.answered)) {
    const c = entry.call;
    ended.push(...entry.ids);
    const what = !entry.started ? "before this tool call ran; it did not run."
      : entry.ids.length ? "while this tool call ran; it was ended before it finished."
      : "before this tool call finished; its result is unknown.";
    turn.session.messages.push({ role: "tool", toolCallId: c.id, name: c.name,
      content: JSON.stringify({ stopped: true, error: "The user stopped the answer " + what }) });
  }
  if (ended.length) call("llmCancelTools", ...ended);
  turn.msg.stopped = true;
  turn = null;
  scheduleSave();
  renderAll();
}

$("stop").addEventListener("click", stopAnswer);
document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || e.isComposing || !turn) return;
  e.preventDefault();
  stopAnswer();
});
$("attach").addEventListener("click", pickImages);
$("messages").addEventListener("scroll", noteScroll);
$("newChat").addEventListener("click", newSession);
$("grantWorkspace").addEventListener("click", grantWorkspace);
showWorkspaces();
$("toggleSessions").addEventListener("click", () => $("sessions").classList.toggle("collapsed"));
$("toggleSettings").addEventListener("click", () => ($("settings").hidden = !$("settings").hidden));
$("saveSettings").addEventListener("click", saveSettings);
$("strip").addEventListener("mousedown", (e) => {
  if (e.button === 0 && e.detail === 1 && !e.target.closest("button")) call("llmWindowDrag");
});
$("strip").addEventListener("dblclick", (e) => !e.target.closest("button") && call("llmWindowZoom"));

renderSettings();
call("llmGetChatSettings");
call("llmLoadSessions");
call("llmChatHeartbeat");
setInterval(() => call("llmChatHeartbeat"), 3000);
