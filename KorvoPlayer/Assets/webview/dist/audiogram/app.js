// The audiogram page: a square clip of a track with its cover, title, a level meter and the
// current lyric line, drawn on a canvas and recorded with the audio by MediaRecorder (WebM).
(function () {
  "use strict";
  const call = (name, ...args) =>
    window.korvo && typeof window.korvo.call === "function" ? window.korvo.call(name, ...args) : Promise.resolve(undefined);
  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas"), g = canvas.getContext("2d"), audio = $("audio");
  const state = { tracks: [], track: null, cover: null, lyrics: [], busy: false };
  let audioCtx = null, analyser = null, streamDest = null;

  const audioUrl = (path) => {
    let s = "";
    for (const b of new TextEncoder().encode(path)) s += String.fromCharCode(b);
    return "/audio/" + btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  };
  const setStatus = (text, isError) => { $("status").textContent = text; $("status").classList.toggle("error", !!isError); };
  // Some web views define MediaRecorder but refuse to start one ("unsupported on this platform"):
  // only a recorder that really starts counts, tried once on a stream of a scratch canvas.
  const recordProbe = (() => {
    let stream = null;
    try {
      if (typeof MediaRecorder === "undefined" || typeof canvas.captureStream !== "function") return false;
      const scratch = document.createElement("canvas");
      scratch.width = scratch.height = 16;
      stream = scratch.captureStream(10);
      const rec = new MediaRecorder(stream);
      rec.start();
      rec.stop();
      return true;
    } catch (e) {
      return false;
    } finally {
      if (stream) for (const tr of stream.getTracks()) tr.stop();
    }
  })();
  const canRecord = () => recordProbe;

  // LRC lines ("[mm:ss.xx] text") or TTML <p begin="..."> elements, as [{t, text}].
  function parseLyrics(text, file) {
    const lines = [];
    if (/\.ttml$/i.test(file)) {
      const doc = new DOMParser().parseFromString(text, "application/xml");
      for (const p of doc.getElementsByTagName("p")) {
        const b = p.getAttribute("begin") || "";
        const parts = b.split(":").map(Number);
        const t = parts.reduce((acc, v) => acc * 60 + v, 0);
        if (!Number.isNaN(t)) lines.push({ t, text: p.textContent.trim() });
      }
    } else {
      for (const raw of text.split(/\r?\n/)) {
        const stamps = [...raw.matchAll(/\[(\d+):(\d+(?:\.\d+)?)\]/g)];
        const body = raw.replace(/\[[^\]]*\]/g, "").replace(/<[^>]*>/g, "").trim();
        for (const m of stamps) lines.push({ t: Number(m[1]) * 60 + Number(m[2]), text: body });
      }
    }
    return lines.sort((a, b) => a.t - b.t);
  }

  function lyricAt(t) {
    let line = "";
    for (const l of state.lyrics) { if (l.t <= t) line = l.text; else break; }
    return line;
  }

  function draw() {
    const w = canvas.width, h = canvas.height;
    const grad = g.createLinearGradient(0, 0, w, h);
    grad.addColorStop(0, "#2b1230"); grad.addColorStop(1, "#0d1b2e");
    g.fillStyle = grad; g.fillRect(0, 0, w, h);
    const size = 560, x = (w - size) / 2, y = 120;
    if (state.cover) g.drawImage(state.cover, x, y, size, size);
    else { g.fillStyle = "#333"; g.fillRect(x, y, size, size); }
    g.fillStyle = "#fff"; g.textAlign = "center";
    g.font = "600 48px Inter, sans-serif";
    g.fillText(state.track ? state.track.title : "", w / 2, 760, w - 120);
    g.font = "32px Inter, sans-serif"; g.fillStyle = "#c9c9d1";
    g.fillText(state.track ? state.track.artist : "", w / 2, 810, w - 120);
    if (analyser) {
      const bins = new Uint8Array(analyser.frequencyBinCount);
      analyser.getByteFrequencyData(bins);
      const bars = 48, bw = (w - 200) / bars;
      g.fillStyle = "#e0457b";
      for (let i = 0; i < bars; i++) {
        const v = bins[Math.floor((i * bins.length) / bars / 2)] / 255;
        g.fillRect(100 + i * bw, 900 - v * 60, bw - 4, v * 60 + 2);
      }
    }
    g.font = "italic 36px Inter, sans-serif"; g.fillStyle = "#fff";
    g.fillText(lyricAt(audio.currentTime), w / 2, 980, w - 120);
  }

  function loop() { draw(); if (!audio.paused) requestAnimationFrame(loop); }

  function ensureAudioGraph() {
    if (audioCtx) return;
    audioCtx = new AudioContext();
    const src = audioCtx.createMediaElementSource(audio);
    analyser = audioCtx.createAnalyser();
    analyser.fftSize = 1024;
    streamDest = audioCtx.createMediaStreamDestination();
    src.connect(analyser); analyser.connect(audioCtx.destination); src.connect(streamDest);
  }

  async function open(path) {
    const t = state.tracks.find((x) => x.path === path) || { path, title: path.split("/").pop(), artist: "" };
    state.track = t; state.cover = null; state.lyrics = [];
    renderList();
    audio.src = audioUrl(path);
    const [lyr, cov] = await Promise.all([call("audiogramGetLyrics", path), call("audiogramGetCover", path)]);
    if (lyr && lyr.text) state.lyrics = parseLyrics(lyr.text, lyr.file || "");
    if (cov && cov.dataUrl) {
      const img = new Image();
      img.src = cov.dataUrl;
      await img.decode().catch(() => {});
      state.cover = img;
    }
    $("preview").disabled = false;
    $("export").disabled = !canRecord();
    setStatus(canRecord() ? (state.lyrics.length ? "Lyrics found." : "No lyrics file beside this track.")
                          : "Export is not available: this web view cannot record video.", !canRecord());
    draw();
  }

  function renderList() {
    const q = $("search").value.trim().toLowerCase();
    const list = $("tracks");
    list.textContent = "";
    for (const t of state.tracks.filter((x) => !q || (x.title + " " + x.artist).toLowerCase().includes(q)).slice(0, 400)) {
      const li = document.createElement("li");
      li.className = state.track && state.track.path === t.path ? "sel" : "";
      li.textContent = t.title;
      const sub = document.createElement("span");
      sub.className = "sub"; sub.textContent = t.artist;
      li.append(sub);
      li.addEventListener("click", () => open(t.path));
      list.append(li);
    }
    $("empty").hidden = state.tracks.length > 0;
  }

  async function preview() {
    ensureAudioGraph();
    await audioCtx.resume();
    audio.currentTime = Number($("start").value) || 0;
    await audio.play();
    loop();
    setTimeout(() => audio.pause(), (Number($("length").value) || 15) * 1000);
  }

  async function exportClip() {
    if (state.busy || !state.track) return;
    const pick = await call("audiogramPickSaveTarget", "audiogram", "webm", state.track.path);
    if (!pick || pick.error) return setStatus((pick && pick.error) || "No save dialog", true);
    if (pick.cancelled) return;
    state.busy = true;
    $("export").disabled = true;
    try {
      ensureAudioGraph();
      await audioCtx.resume();
      const stream = canvas.captureStream(30);
      for (const tr of streamDest.stream.getAudioTracks()) stream.addTrack(tr);
      const rec = new MediaRecorder(stream, { mimeType: MediaRecorder.isTypeSupported("video/webm") ? "video/webm" : "" });
      const parts = [];
      rec.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
      const stopped = new Promise((resolve) => (rec.onstop = resolve));
      audio.currentTime = Number($("start").value) || 0;
      rec.start(1000);
      await audio.play();
      loop();
      setStatus("Recording…");
      await new Promise((r) => setTimeout(r, (Number($("length").value) || 15) * 1000));
      audio.pause();
      rec.stop();
      await stopped;
      const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
      const begun = await call("audiogramSaveBegin", pick.path);
      if (!begun || !begun.token) throw new Error((begun && begun.error) || "save failed");
      for (let at = 0; at < bytes.length; at += 262144) {
        let s = "";
        const piece = bytes.subarray(at, at + 262144);
        for (let i = 0; i < piece.length; i += 0x8000) s += String.fromCharCode.apply(null, piece.subarray(i, i + 0x8000));
        const r = await call("audiogramSaveAppend", begun.token, btoa(s));
        if (!r || !r.ok) { call("audiogramSaveAbort", begun.token); throw new Error((r && r.error) || "save failed"); }
      }
      const done = await call("audiogramSaveFinish", begun.token);
      if (!done || !done.ok) throw new Error((done && done.error) || "save failed");
      setStatus("Saved: " + done.path);
    } catch (e) {
      setStatus(String(e && e.message ? e.message : e), true);
    } finally {
      state.busy = false;
      $("export").disabled = !canRecord();
    }
  }

  window.__audiogramOpenFile = (path) => open(path);
  $("search").addEventListener("input", renderList);
  $("preview").addEventListener("click", preview);
  $("export").addEventListener("click", exportClip);
  draw();
  (async () => {
    const [lib, pre] = await Promise.all([call("audiogramGetLibrary"), call("audiogramGetPreselected")]);
    state.tracks = (lib && lib.tracks) || [];
    renderList();
    if (pre && pre.path) open(pre.path);
    call("pageReady");
  })();
})();
