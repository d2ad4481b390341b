// Calls every agent-tool native of the host in its direct form and in its request form (the
// answer then comes through __llmRpcResult), and reports what came back.
const call = (name, ...args) => window.korvo.call(name, ...args);
const pending = new Map();
let nextId = 0;

window.__llmRpcResult = (reply) => {
  const resolve = pending.get(reply.id);
  if (resolve) {
    pending.delete(reply.id);
    resolve(reply);
  }
};

function show(name, value) {
  const row = document.createElement("tr");
  const a = document.createElement("td");
  const b = document.createElement("td");
  a.textContent = name;
  const text = JSON.stringify(value);
  b.textContent = text.length > 150 ? text.slice(0, 150) + "…" : text;
  b.className = value && (value.ok === false || (value.data && value.data.ok === false) || value.error) ? "bad" : "ok";
  row.append(a, b);
  document.getElementById("results").append(row);
}

async function direct(label, name, ...args) {
  let value;
  try {
    value = await call(name, ...args);
  } catch (e) {
    value = { thrown: String(e) };
  }
  show(label, value);
  return value;
}

// The request form: the call itself resolves empty; the reply arrives on its own.
async function request(label, name, ...args) {
  const id = "r" + ++nextId;
  const reply = new Promise((resolve) => {
    pending.set(id, resolve);
    setTimeout(() => { if (pending.delete(id)) resolve({ id, timedOut: true }); }, 30000);
  });
  const immediate = await call(name, id, ...args);
  const value = await reply;
  value.immediate = immediate === undefined ? null : immediate;
  show(label + " [" + id + "]", value);
  return value;
}

window.runAgentChecks = async function (p) {
  document.getElementById("state").textContent = "calling every native";
  const r = {};
  r.pickDirect = await direct("llmPickFolder", "llmPickFolder", p.pickFrom);
  r.pickRequest = await request("llmPickFolder", "llmPickFolder");
  r.libraryDirect = await direct("llmOrganizeLibrary roots", "llmOrganizeLibrary", { mode: "roots" });
  r.libraryRequest = await request("llmOrganizeLibrary all", "llmOrganizeLibrary", JSON.stringify({ mode: "all", limit: 5 }));
  r.statDirect = await direct("llmOrganizeStat", "llmOrganizeStat", p.song);
  r.statRequest = await request("llmOrganizeStat", "llmOrganizeStat", "relative/path");
  r.tagsDirect = await direct("llmOrganizeTags read", "llmOrganizeTags", "read", p.song);
  r.tagsRequest = await request("llmOrganizeTags write", "llmOrganizeTags", "write", p.song, { title: "From the page" });
  const ops = [{ action: "rename", path: p.song, name: "renamed.flac" }];
  r.planDirect = await direct("llmOrganizePlan", "llmOrganizePlan", ops);
  r.planRequest = await request("llmOrganizePlan", "llmOrganizePlan", JSON.stringify([{ action: "move", path: p.outside, to: p.song }]));
  r.applyRequest = await request("llmOrganizeApply", "llmOrganizeApply", ops);
  r.journalDirect = await direct("llmOrganizeJournal", "llmOrganizeJournal");
  r.undoRequest = await request("llmOrganizeUndo", "llmOrganizeUndo", "");
  r.journalRequest = await request("llmOrganizeJournal", "llmOrganizeJournal");
  r.applyDirect = await direct("llmOrganizeApply (refused)", "llmOrganizeApply", "not json");
  r.undoDirect = await direct("llmOrganizeUndo", "llmOrganizeUndo", "b0-0");
  r.torrentDirect = await direct("llmTorrentDownload", "llmTorrentDownload", "dl", "magnet:?xt=urn:btih:1", true);
  r.torrentRequest = await request("llmTorrentDownload", "llmTorrentDownload", "ws", "dl", "magnet:?xt=urn:btih:2");
  r.selectDirect = await direct("llmTorrentSelect", "llmTorrentSelect", "bt-1", [0, 2]);
  r.selectRequest = await request("llmTorrentSelect (count)", "llmTorrentSelect", "bt-1", [0]);
  r.pauseDirect = await direct("llmTorrentPause", "llmTorrentPause", "bt-1", true);
  r.pauseRequest = await request("llmTorrentPause", "llmTorrentPause", "bt-2", false);
  r.statusDirect = await direct("llmTorrentStatus", "llmTorrentStatus", "bt-1");
  r.statusRequest = await request("llmTorrentStatus", "llmTorrentStatus", "bt-9");
  r.listDirect = await direct("llmTorrentResumeList", "llmTorrentResumeList");
  r.listRequest = await request("llmTorrentResumeList", "llmTorrentResumeList");
  r.actionDirect = await direct("llmTorrentResumeAction", "llmTorrentResumeAction", "resume", "abc");
  r.actionRequest = await request("llmTorrentResumeAction", "llmTorrentResumeAction", "forget", "abc");
  r.cancelDirect = await direct("llmTorrentCancel", "llmTorrentCancel", "bt-1");
  r.cancelRequest = await request("llmTorrentCancel", "llmTorrentCancel", "bt-2");
  document.getElementById("state").textContent = "done: " + Object.keys(r).length + " calls";
  await call("report", r);
};

call("pageReady");
