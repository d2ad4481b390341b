// The player tools the model may call, and how each runs through the player bridge.
import { waitPush } from "./bridge.js";

const song = {
  type: "object",
  properties: {
    name: { type: "string", description: "Song title" },
    artist: { type: "string", description: "Artist, optional" },
  },
  required: ["name"],
};

export const playerTools = [
  { name: "get_now_playing", description: "What the player is playing now (title, artist, album, position).", parameters: { type: "object", properties: {} } },
  { name: "play_song", description: "Play a song from the user's library by its title and artist.", parameters: song },
  { name: "lookup_track", description: "Check whether a song is in the user's library.", parameters: song },
  { name: "get_taste_profile", description: "The user's listening profile (genres, artists, habits).", parameters: { type: "object", properties: {} } },
];

function parseArgs(text) {
  try {
    const v = JSON.parse(text || "{}");
    return v && typeof v === "object" ? v : {};
  } catch (_) {
    return {};
  }
}

export async function runTool(name, argsText) {
  const a = parseArgs(argsText);
  switch (name) {
    case "get_now_playing":
      return waitPush("__llmOnNowPlaying", "llmGetNowPlaying");
    case "play_song":
      return waitPush("__llmOnPlayResult", "llmPlaySong", String(a.name || ""), String(a.artist || ""));
    case "lookup_track":
      return waitPush("__llmOnTrackLookup", "llmLookupTrack", String(a.name || ""), String(a.artist || ""));
    case "get_taste_profile":
      return waitPush("__llmOnTasteProfile", "llmGetTasteProfile");
    default:
      return { error: "unknown tool: " + name };
  }
}
