// Calls every native the page host offers and reports what came back.
const call = (name, ...args) => window.korvo.call(name, ...args);

function show(name, value, ok) {
  const row = document.createElement("tr");
  const a = document.createElement("td");
  const b = document.createElement("td");
  a.textContent = name;
  b.textContent = JSON.stringify(value === undefined ? "(undefined)" : value).slice(0, 110);
  b.className = ok ? "ok" : "bad";
  row.append(a, b);
  document.getElementById("results").append(row);
}

async function settle(name, promise) {
  try {
    const value = await promise;
    show(name, value, true);
    return { value: value === undefined ? "(undefined)" : value };
  } catch (e) {
    show(name, String(e), false);
    return { error: String(e && e.message ? e.message : e) };
  }
}

async function mediaRange(path, range) {
  try {
    const r = await fetch(path, range ? { headers: { Range: range } } : {});
    return { status: r.status, text: await r.text(), contentRange: r.headers.get("Content-Range") };
  } catch (e) {
    return { status: 0, error: String(e) };
  }
}

window.runAll = async function (fetchUrl, artUrl, revealPath, libraryKey, outsideKey) {
  document.getElementById("state").textContent = "calling every native";
  const r = {};
  r.getAuthState = await settle("getAuthState", call("getAuthState"));
  r.authLogin = await settle("authLogin", call("authLogin", { token: "t0k", user: "ann" }));
  r.authLogout = await settle("authLogout", call("authLogout"));
  r.openStoreLogin = await settle("openStoreLogin", call("openStoreLogin"));
  r.openExternal = await settle("openExternal", call("openExternal", { url: "https://example.com/page" }));
  r.openExternalRefused = await settle("openExternal (file)", call("openExternal", { url: "file:///etc/passwd" }));
  r.setSidebarTextDark = await settle("setSidebarTextDark", call("setSidebarTextDark", "rgb(200, 200, 200)"));
  r.navigateTo = await settle("navigateTo", call("navigateTo", "stats"));
  r.playFileByPath = await settle("playFileByPath", call("playFileByPath", "/music/a.flac"));
  r.toolOpenUrl = await settle("toolOpenUrl", call("toolOpenUrl", "https://example.com/tool"));
  r.toolRevealPath = await settle("toolRevealPath", call("toolRevealPath", revealPath));
  r.toolLog = await settle("toolLog", call("toolLog", "line\nforged", 2));
  r.pageNotify = await settle("pageNotify", call("pageNotify", "Done", "all natives called", true));
  r.pageFetchUrl = await settle("pageFetchUrl", call("pageFetchUrl", fetchUrl));
  r.pageFetchBinary = await settle("pageFetchUrl (binary)", call("pageFetchUrl", fetchUrl, { binary: true }));
  r.artFetchUrl = await settle("artFetchUrl", call("artFetchUrl", artUrl));
  r.unknown = await settle("noSuchNative", call("noSuchNative"));
  r.mediaWhole = await mediaRange("/audio/" + libraryKey);
  r.mediaRange = await mediaRange("/audio/" + libraryKey, "bytes=2-5");
  r.mediaOutside = await mediaRange("/audio/" + outsideKey);
  show("media", [r.mediaWhole.status, r.mediaRange.status, r.mediaOutside.status], true);
  document.getElementById("state").textContent = "all natives answered";
  await call("report", r);
  return "started";
};

window.roundTrips = async function (count) {
  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = performance.now();
    const answer = await call("echo", i);
    times.push(performance.now() - start);
    if (answer !== i) { await call("report", { mismatch: i, answer: answer }); return; }
  }
  await call("report", { times: times });
};

window.holdCalls = function (count) {
  for (let i = 0; i < count; ++i) call("hold", i).catch(() => {});
  return count;
};

call("pageReady");
