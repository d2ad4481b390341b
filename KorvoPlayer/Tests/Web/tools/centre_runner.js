// Runs the separation page's own centre removal on a WAV file: node centre_runner.js <page dir>
// <in.wav> <out.wav> [stem]. Prints {"ok":true} or {"error":...}.
const fs = require("fs");
const path = require("path");
const [pageDir, input, output, stem = "instrumental"] = process.argv.slice(2);
const wav = require(path.join(pageDir, "wav.js"));
const centre = require(path.join(pageDir, "centre.js"));
const decoded = wav.decode(new Uint8Array(fs.readFileSync(input)));
if (decoded.error) { console.log(JSON.stringify({ error: decoded.error })); process.exit(0); }
const [left, right] = decoded.channels;
const result = centre.stem(stem, left, decoded.channels.length > 1 ? right : null, decoded.sampleRate);
if (result.error) { console.log(JSON.stringify({ error: result.error })); process.exit(0); }
fs.writeFileSync(output, wav.encode([result.left, result.right], decoded.sampleRate));
console.log(JSON.stringify({ ok: true }));
