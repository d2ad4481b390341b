// 16-bit PCM WAV reading and writing for the separation page (plain script, also under node).
(function (root) {
  "use strict";

  // bytes: Uint8Array of a whole WAV file. Returns {sampleRate, channels: [Float32Array...]}
  // or {error}.
  function decode(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    if (bytes.length < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return { error: "not a WAV file" };
    let at = 12, fmt = null;
    while (at + 8 <= bytes.length) {
      const id = tag(at), size = view.getUint32(at + 4, true), body = at + 8;
      if (id === "fmt ") {
        fmt = { format: view.getUint16(body, true), channels: view.getUint16(body + 2, true),
                rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
      } else if (id === "data") {
        if (!fmt || (fmt.format !== 1 && fmt.format !== 0xfffe) || fmt.bits !== 16 || fmt.channels < 1)
          return { error: "only 16-bit PCM" };
        const end = Math.min(bytes.length, body + size);
        const frames = Math.floor((end - body) / (2 * fmt.channels));
        const channels = [];
        for (let c = 0; c < fmt.channels; c++) channels.push(new Float32Array(frames));
        let p = body;
        for (let i = 0; i < frames; i++)
          for (let c = 0; c < fmt.channels; c++, p += 2) channels[c][i] = view.getInt16(p, true) / 32768;
        return { sampleRate: fmt.rate, channels };
      }
      at = body + size + (size & 1);
    }
    return { error: "no data" };
  }

  // Interleaved 16-bit little-endian samples (no header), as the save natives take them.
  function interleave16(channels, from, to) {
    const count = to - from, n = channels.length;
    const out = new Uint8Array(count * n * 2);
    const view = new DataView(out.buffer);
    let p = 0;
    for (let i = from; i < to; i++)
      for (let c = 0; c < n; c++, p += 2) {
        const s = Math.max(-1, Math.min(1, channels[c][i]));
        view.setInt16(p, s < 0 ? Math.round(s * 32768) : Math.round(s * 32767), true);
      }
    return out;
  }

  // A whole WAV file of the channels.
  function encode(channels, sampleRate) {
    const data = interleave16(channels, 0, channels[0].length);
    const out = new Uint8Array(44 + data.length);
    const v = new DataView(out.buffer);
    const put = (at, s) => { for (let i = 0; i < 4; i++) out[at + i] = s.charCodeAt(i); };
    put(0, "RIFF"); v.setUint32(4, 36 + data.length, true); put(8, "WAVE"); put(12, "fmt ");
    v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, channels.length, true);
    v.setUint32(24, sampleRate, true); v.setUint32(28, sampleRate * channels.length * 2, true);
    v.setUint16(32, channels.length * 2, true); v.setUint16(34, 16, true); put(36, "data");
    v.setUint32(40, data.length, true);
    out.set(data, 44);
    return out;
  }

  function toBase64(bytes) {
    if (typeof Buffer !== "undefined") return Buffer.from(bytes).toString("base64");
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  const api = { decode, encode, interleave16, toBase64 };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.KorvoWav = api;
})(typeof window !== "undefined" ? window : globalThis);
