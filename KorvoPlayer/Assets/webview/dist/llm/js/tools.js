// The player tools the model may call, and how each runs through the player bridge.
import { waitPush, rpc, rpcNoted } from "./bridge.js";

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

// Workspace tools: every path is relative to a granted folder ("root"), which the user grants
// with the folder picker; the player refuses anything else.
const obj = (properties, required) => ({ type: "object", properties, required });
const str = (description) => ({ type: "string", description });
const root = str("Absolute path of a granted workspace folder");
const rel = str("Path relative to the workspace root, with / separators");

export const workspaceTools = [
  { name: "list_files", description: "List a workspace folder (one level, or the whole tree).", parameters: obj({ root, path: rel, recursive: { type: "boolean" } }, ["root"]) },
  { name: "search_code", description: "Search the text of the files under a workspace folder.", parameters: obj({ root, query: str("Text or regular expression"), regex: { type: "boolean" }, caseSensitive: { type: "boolean" }, path: rel, contextLines: { type: "integer" } }, ["root", "query"]) },
  { name: "read_file", description: "Read a text file of a workspace, whole or a range of lines.", parameters: obj({ root, path: rel, startLine: { type: "integer" }, endLine: { type: "integer" } }, ["root", "path"]) },
  { name: "write_file", description: "Write a text file of a workspace (folders are created).", parameters: obj({ root, path: rel, content: str("The whole new content") }, ["root", "path", "content"]) },
  { name: "delete_file", description: "Delete a file or folder of a workspace.", parameters: obj({ root, path: rel, recursive: { type: "boolean" } }, ["root", "path"]) },
  { name: "move_file", description: "Move a file or folder inside a workspace.", parameters: obj({ root, from: rel, to: rel }, ["root", "from", "to"]) },
  { name: "copy_file", description: "Copy a file or folder inside a workspace.", parameters: obj({ root, from: rel, to: rel }, ["root", "from", "to"]) },
  { name: "download_file", description: "Download a URL into a workspace file (binary files).", parameters: obj({ root, path: rel, url: str("http or https URL") }, ["root", "path", "url"]) },
  { name: "fetch_url", description: "Fetch a web page as text.", parameters: obj({ url: str("http or https URL") }, ["url"]) },
  { name: "checkpoint", description: "Snapshots of a project: create, list, diff, restore, delete.", parameters: obj({ root, op: str("create, list, diff, restore or delete"), id: str("Checkpoint id") }, ["root", "op"]) },
  { name: "run_command", description: "Run a shell command in a workspace folder.", parameters: obj({ root, command: str("The command line"), background: { type: "boolean" }, timeoutMs: { type: "integer" } }, ["root", "command"]) },
  { name: "start_dev_server", description: "Start the development server (npm run dev) of a project folder and open its page in the user's browser; answers with the page's URL.", parameters: obj({ root: str("Absolute path of the project folder, in a granted workspace") }, ["root"]) },
  { name: "stop_dev_server", description: "Stop the development server of a project folder.", parameters: obj({ root: str("Absolute path of the project folder") }, ["root"]) },
  { name: "build_tool_project", description: "Save a tool page project from its files and build it.", parameters: obj({ name: str("Project name"), files: { type: "object", description: "Relative path to file content" } }, ["name", "files"]) },
];

const answer = (r) => (r && r.ok ? r.data : { error: r ? r.error : "no answer" });

function parseArgs(text) {
  try {
    const v = JSON.parse(text || "{}");
    return v && typeof v === "object" ? v : {};
  } catch (_) {
    return {};
  }
}

// The event that ends a development server's start for this folder: running, failed or stopped.
function serverStartEnd(folder) {
  const previous = window.__llmOnSkinPreview;
  const restore = () => {
    window.__llmOnSkinPreview = previous;
  };
  const same = (root) => String(root || "").replace(/\/+$/, "") === folder.replace(/\/+$/, "");
  const promise = new Promise((resolve) => {
    window.__llmOnSkinPreview = (e) => {
      if (previous) previous(e);
      if (e && same(e.root) && (e.stage === "running" || e.stage === "failed" || e.stage === "stopped")) {
        restore();
        resolve(e);
      }
    };
  });
  return { promise, cancel: restore };
}

// `ids` gets the request ids the tool's natives answer under: while it runs, the player can end
// them (llmCancelTools).
export async function runTool(name, argsText, ids = []) {
  const a = parseArgs(argsText);
  const ask = (native, ...args) => rpcNoted(ids, native, ...args);
  switch (name) {
    case "get_now_playing":
      return waitPush("__llmOnNowPlaying", "llmGetNowPlaying");
    case "play_song":
      return waitPush("__llmOnPlayResult", "llmPlaySong", String(a.name || ""), String(a.artist || ""));
    case "lookup_track":
      return waitPush("__llmOnTrackLookup", "llmLookupTrack", String(a.name || ""), String(a.artist || ""));
    case "get_taste_profile":
      return waitPush("__llmOnTasteProfile", "llmGetTasteProfile");
    case "list_files":
      return answer(await rpc("llmFsList", String(a.root || ""), String(a.path || ""), a.recursive === true));
    case "search_code":
      return answer(await ask("llmSearchCode", String(a.root || ""), JSON.stringify(a)));
    case "read_file":
      return answer(await rpc("llmFsRead", String(a.root || ""), String(a.path || ""), a.startLine, a.endLine));
    case "write_file":
      return answer(await rpc("llmFsWrite", String(a.root || ""), String(a.path || ""), String(a.content ?? "")));
    case "delete_file":
      return answer(await rpc("llmFsDelete", String(a.root || ""), String(a.path || ""), a.recursive === true));
    case "move_file":
      return answer(await rpc("llmFsMove", String(a.root || ""), String(a.from || ""), String(a.to || "")));
    case "copy_file":
      return answer(await rpc("llmFsCopy", String(a.root || ""), String(a.from || ""), String(a.to || "")));
    case "download_file":
      return answer(await ask("llmDownloadFile", String(a.root || ""), String(a.path || ""), String(a.url || "")));
    case "fetch_url":
      return answer(await ask("llmFetchUrl", String(a.url || "")));
    case "checkpoint":
      return answer(await rpc("llmCheckpoint", String(a.root || ""), String(a.op || ""), String(a.id || "")));
    case "run_command":
      return answer(await ask("llmRunCommand", String(a.root || ""), String(a.command || ""), a.background === true, a.timeoutMs));
    case "start_dev_server": {
      const folder = String(a.root || "");
      const end = serverStartEnd(folder);
      // The server's page opens in the user's browser once it answers.
      const r = await rpc("llmDevStart", folder, true);
      if (!r || !r.ok || !r.data || !r.data.starting) {
        end.cancel();
        return answer(r);
      }
      // An earlier call is still starting it: its outcome is this call's too.
      const e = await end.promise;
      return e.stage === "running" ? { url: e.url } : { error: e.log || "the development server stopped before it was ready" };
    }
    case "stop_dev_server":
      return answer(await rpc("llmDevStop", String(a.root || "")));
    case "build_tool_project": {
      const saved = await rpc("llmSaveToolProject", String(a.name || ""), JSON.stringify(a.files || {}), false);
      if (!saved || !saved.ok) return answer(saved);
      const root = saved.data && saved.data.path;
      const done = new Promise((resolve) => {
        const previous = window.__llmOnSkinBuild;
        window.__llmOnSkinBuild = (e) => {
          if (previous) previous(e);
          if (e && e.root === root && (e.stage === "success" || e.stage === "failed")) {
            window.__llmOnSkinBuild = previous;
            resolve(e);
          }
        };
      });
      const started = await rpc("llmBuildToolProject", String(a.name || ""));
      if (!started || !started.ok) return answer(started);
      const end = await done;
      return { stage: end.stage, log: end.log, path: root };
    }
    default:
      return { error: "unknown tool: " + name };
  }
}
