import { onNowPlaying, coverUrl } from "./juce.js";

const app = document.getElementById("app");
app.innerHTML = `<img id="cover" alt=""><h1 id="title">Nothing playing</h1><p id="artist"></p>`;
onNowPlaying((s) => {
  document.getElementById("title").textContent = s.title || "Nothing playing";
  document.getElementById("artist").textContent = [s.artist, s.album].filter(Boolean).join(" — ");
  const src = coverUrl(s);
  if (src) document.getElementById("cover").src = src;
});
