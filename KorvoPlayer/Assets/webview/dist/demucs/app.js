// The separation page: pick a track, split it on the native side, remove the centre chunk by
// chunk and stream the instrumental back to be saved beside the track.
(function () {
  "use strict";
  const call = (name, ...args) =>
    window.korvo && typeof window.korvo.call === "function" ? window.korvo.call(name, ...args) : Promise.resolve(undefined);
  const $ = (id) => document.getElementById(id);
  const state = { tracks: [], chosen: "", busy: false };

  const audioUrl = (path) => {
    const bytes = new TextEncoder().encode(path);
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return "/audio/" + btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  };

  function setStatus(text, isError) {
    $("status").textContent = text;
    $("status").classList.toggle("error", !!isError);
  }

  function render() {
    const q = $("search").value.trim().toLowerCase();
    const list = $("tracks");
    list.textContent = "";
    const shown = state.tracks.filter((t) => !q || (t.title + " " + t.artist + " " + t.album).toLowerCase().includes(q));
    for (const t of shown.slice(0, 500)) {
      const li = document.createElement("li");
      li.className = t.path === state.chosen ? "sel" : "";
      const name = document.createElement("span");
      name.textContent = t.title;
      const sub = document.createElement("span");
      sub.className = "sub";
      sub.textContent = [t.artist, t.album].filter(Boolean).join(" - ");
      li.append(name, sub);
      li.addEventListener("click", () => choose(t.path));
      list.append(li);
    }
    $("empty").hidden = state.tracks.length > 0;
  }

  async function choose(path) {
    state.chosen = path || "";
    const t = state.tracks.find((x) => x.path === state.chosen);
    $("chosen").textContent = t ? t.title + (t.artist ? " - " + t.artist : "") : state.chosen || "None chosen";
    $("chosen").classList.toggle("muted", !state.chosen);
    $("run").disabled = !state.chosen || state.busy;
    $("vocals").disabled = !state.chosen || state.busy;
    render();
    if (state.chosen) {
      const has = await call("demucsHasNovocals", state.chosen);
      setStatus(has && has.exists ? "An instrumental of this track exists already; running again replaces it." : "Ready");
    }
  }

  async function saveChunks(token, pcm) {
    const piece = 196608; // bytes per call, a multiple of a stereo frame
    for (let at = 0; at < pcm.length; at += piece) {
      const r = await call("demucsSaveAppend", token, KorvoWav.toBase64(pcm.subarray(at, at + piece)));
      if (!r || !r.ok) throw new Error((r && r.error) || "save failed");
    }
  }

  async function run() {
    if (!state.chosen || state.busy) return;
    state.busy = true;
    $("run").disabled = $("vocals").disabled = true;
    $("progress").value = 0;
    let split = null, token = "";
    try {
      setStatus("Splitting the track…");
      split = await call("demucsSplitAudio", state.chosen, 30);
      if (!split || split.error) throw new Error((split && split.error) || "split failed");
      if (split.channels < 2) throw new Error("Not available: a mono track has no centre to remove.");
      const begun = await call("demucsSaveBegin", state.chosen);
      if (!begun || !begun.token) throw new Error((begun && begun.error) || "save failed");
      token = begun.token;
      const overlap = Math.floor(split.sampleRate * 0.01);
      for (let i = 0; i < split.chunks.length; i++) {
        setStatus(`Removing the centre: part ${i + 1} of ${split.chunks.length}`);
        const bytes = new Uint8Array(await (await fetch(audioUrl(split.chunks[i]))).arrayBuffer());
        const pcm = KorvoWav.decode(bytes);
        if (pcm.error) throw new Error(pcm.error);
        const out = KorvoCentreRemoval.stem("instrumental", pcm.channels[0], pcm.channels[1], pcm.sampleRate);
        if (out.error) throw new Error(out.error);
        // Chunks overlap by 10 ms: each later one starts where the previous ended.
        const from = i === 0 ? 0 : Math.min(overlap, out.left.length);
        await saveChunks(token, KorvoWav.interleave16([out.left, out.right], from, out.left.length));
        $("progress").value = (i + 1) / split.chunks.length;
      }
      const done = await call("demucsSaveFinishWav", token, split.sampleRate, 2);
      token = "";
      if (!done || !done.ok) throw new Error((done && done.error) || "save failed");
      setStatus("Saved: " + done.path);
      call("pageNotify", "Vocal separation", "Saved " + done.path);
    } catch (e) {
      if (token) call("demucsSaveAbort", token);
      setStatus(String(e && e.message ? e.message : e), true);
    } finally {
      if (split && split.dir) call("demucsCleanupChunks", split.dir);
      state.busy = false;
      $("run").disabled = $("vocals").disabled = !state.chosen;
    }
  }

  window.__demucsSetPreselect = (path) => choose(path);
  $("search").addEventListener("input", render);
  $("run").addEventListener("click", run);
  $("vocals").addEventListener("click", () => setStatus("Not available: a vocals-only stem needs a learned separation model, which this system does not have.", true));

  (async () => {
    const [lib, pre] = await Promise.all([call("demucsGetLibrary"), call("demucsGetPreselected")]);
    state.tracks = (lib && lib.tracks) || [];
    render();
    if (pre && pre.path) choose(pre.path);
    call("pageReady");
  })();
})();
