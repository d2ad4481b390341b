// m:ss, or h:mm:ss from an hour on; "0:00" for anything that is not a time.
export function formatTime(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const two = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

// The artist line of a track: artist and album, whichever exist.
export function subtitleOf(track) {
  if (!track) return "";
  return [track.artist, track.album].filter((t) => t && String(t).trim()).join(" · ");
}
