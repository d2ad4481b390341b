/*
 * Sends real HTTP requests to a RemoteRig server and checks the status, headers and body that come
 * back. The main test walks a table of route patterns, each with two requests and the statuses
 * expected of them, after filling placeholders with ids known only at run time. Its rows share one
 * server, library and queue, so their order matters. The patterns walked are then compared with
 * the server's own route list, which makes a newly registered route without a row fail. Two
 * smaller tests cover requests that match no route and byte ranges of a stream.
 */
#include "RemoteRig.h"
#include "Library/CoverManager.h"

#include <gtest/gtest.h>
#include <regex>

using namespace remotetest;

namespace
{
// One request and the status it must get. The default for `headers` lets most rows leave them out
// of their braces.
struct Side
{
    // Target and body may hold placeholders, which fill() replaces before sending; the method is
    // sent as written.
    std::string method, target, body;
    int status;
    std::vector<std::pair<std::string, std::string>> headers {};
};

// The good side's method and the pattern together name the route, which is why a pattern may come
// twice, as the settings do with GET and PUT. Both sides use the same method, so that the bad
// request reaches the same route.
struct RouteCase
{
    // Must be spelled exactly as in the server's route list, groups included, because the coverage
    // check compares the text and does not run the expression. "(\\d+)" in the source is the text
    // "(\d+)".
    const char* pattern; // the row this case exercises
    Side good, bad;
};

// For requests that have no argument to get wrong: the foreign origin alone must turn an answer of
// 200 into 403. The two playlist DELETE rows use it as well.
const std::vector<std::pair<std::string, std::string>> evilOrigin { { "Origin", "http://evil.example" } };

// Every HTTP row with one good and one bad request. Placeholders: {t0} {t1} {t2} track ids,
// {album} {artist} {pl} {pl2} {folder} {preset}.
std::vector<RouteCase> routeCases()
{
    // Order is part of this table, as each row finds what the rows above it left. The queue rows
    // need the three tracks the test queues, so they come before "queue/clear". {pl2} is deleted
    // by its row and must not be used after it. The upload runs begin, chunk, commit: sending the
    // chunk again at offset 0 gets 409 because its two bytes are already there, and a second
    // commit gets 409 because the first ended the session.
    return {
        { "/", { "GET", "/", "", 200 }, { "GET", "/", "", 403, evilOrigin } },
        { "/api/v1/system/info", { "GET", "/api/v1/system/info", "", 200 }, { "GET", "/api/v1/system/info", "", 403, evilOrigin } },
        { "/api/v1/system/ping", { "GET", "/api/v1/system/ping", "", 200 }, { "GET", "/api/v1/system/ping", "", 403, evilOrigin } },
        { "/api/v1/system/scan", { "GET", "/api/v1/system/scan", "", 200 }, { "GET", "/api/v1/system/scan", "", 403, evilOrigin } },
        { "/api/v1/system/settings", { "GET", "/api/v1/system/settings", "", 200 }, { "GET", "/api/v1/system/settings", "", 403, evilOrigin } },
        { "/api/v1/system/settings", { "PUT", "/api/v1/system/settings", R"({"resumeLastPlayback":true})", 200 },
          { "PUT", "/api/v1/system/settings", R"({"resumeLastPlayback":"yes"})", 400 } },
        { "/api/v1/system/outputs", { "GET", "/api/v1/system/outputs", "", 200 }, { "GET", "/api/v1/system/outputs", "", 403, evilOrigin } },
        { "/api/v1/system/output", { "POST", "/api/v1/system/output", R"({"deviceId":"Recorder"})", 200 },
          { "POST", "/api/v1/system/output", "{}", 400 } },
        { "/api/v1/library/artists", { "GET", "/api/v1/library/artists", "", 200 }, { "GET", "/api/v1/library/artists?limit=abc", "", 400 } },
        { "/api/v1/library/artists/([^/]+)", { "GET", "/api/v1/library/artists/{artist}", "", 200 }, { "GET", "/api/v1/library/artists/12ab", "", 404 } },
        { "/api/v1/library/artists/([^/]+)/albums", { "GET", "/api/v1/library/artists/{artist}/albums", "", 200 },
          { "GET", "/api/v1/library/artists/12ab/albums", "", 404 } },
        { "/api/v1/library/albums", { "GET", "/api/v1/library/albums", "", 200 }, { "GET", "/api/v1/library/albums?offset=-1", "", 400 } },
        { "/api/v1/library/albums/([^/]+)", { "GET", "/api/v1/library/albums/{album}", "", 200 }, { "GET", "/api/v1/library/albums/12ab", "", 404 } },
        { "/api/v1/library/albums/([^/]+)/tracks", { "GET", "/api/v1/library/albums/{album}/tracks", "", 200 },
          { "GET", "/api/v1/library/albums/12ab/tracks", "", 404 } },
        { "/api/v1/library/tracks/([^/]+)", { "GET", "/api/v1/library/tracks/{t0}", "", 200 }, { "GET", "/api/v1/library/tracks/xyz", "", 404 } },
        { "/api/v1/library/tracks/([^/]+)/lyrics", { "GET", "/api/v1/library/tracks/{t0}/lyrics", "", 200 },
          { "GET", "/api/v1/library/tracks/xyz/lyrics", "", 404 } },
        { "/api/v1/library/genres", { "GET", "/api/v1/library/genres", "", 200 }, { "GET", "/api/v1/library/genres?limit=0x10", "", 400 } },
        // A name with a slash still reaches the genre row (a JSON 404, not the plain one).
        { "/api/v1/library/genres/(.+)/tracks", { "GET", "/api/v1/library/genres/Rock/tracks", "", 200 },
          { "GET", "/api/v1/library/genres/Drum/Bass/Polka/tracks", "", 404 } },
        { "/api/v1/library/stats", { "GET", "/api/v1/library/stats", "", 200 }, { "GET", "/api/v1/library/stats", "", 403, evilOrigin } },
        { "/api/v1/search", { "GET", "/api/v1/search?q=Song", "", 200 }, { "GET", "/api/v1/search", "", 400 } },
        { "/api/v1/search/suggestions", { "GET", "/api/v1/search/suggestions?q=Art", "", 200 }, { "GET", "/api/v1/search/suggestions?q=", "", 400 } },
        { "/api/v1/library/tracks", { "GET", "/api/v1/library/tracks", "", 200 }, { "GET", "/api/v1/library/tracks?limit=x", "", 400 } },
        { "/api/v1/library/videos", { "GET", "/api/v1/library/videos", "", 200 }, { "GET", "/api/v1/library/videos?offset=x", "", 400 } },
        { "/api/v1/library/recently-added", { "GET", "/api/v1/library/recently-added", "", 200 }, { "GET", "/api/v1/library/recently-added?limit=-", "", 400 } },
        { "/api/v1/library/most-played", { "GET", "/api/v1/library/most-played", "", 200 }, { "GET", "/api/v1/library/most-played?limit=", "", 400 } },
        { "/api/v1/library/favorites", { "GET", "/api/v1/library/favorites", "", 200 }, { "GET", "/api/v1/library/favorites?limit=1e3", "", 400 } },
        { "/api/v1/library/folders", { "GET", "/api/v1/library/folders", "", 200 }, { "GET", "/api/v1/library/folders", "", 403, evilOrigin } },
        { "/api/v1/library/folders/(\\d+)/tracks", { "GET", "/api/v1/library/folders/{folder}/tracks", "", 200 },
          { "GET", "/api/v1/library/folders/999/tracks", "", 404 } },
        { "/api/v1/player/nowplaying", { "GET", "/api/v1/player/nowplaying", "", 200 }, { "GET", "/api/v1/player/nowplaying", "", 403, evilOrigin } },
        { "/api/v1/player/fft", { "GET", "/api/v1/player/fft", "", 200 }, { "GET", "/api/v1/player/fft", "", 403, evilOrigin } },
        { "/api/v1/player/queue", { "GET", "/api/v1/player/queue", "", 200 }, { "GET", "/api/v1/player/queue", "", 403, evilOrigin } },
        { "/api/v1/player/queue/play", { "POST", "/api/v1/player/queue/play", R"({"index":0})", 200 },
          { "POST", "/api/v1/player/queue/play", R"({"index":99})", 400 } },
        { "/api/v1/player/queue/move", { "POST", "/api/v1/player/queue/move", R"({"from":0,"to":1})", 200 },
          { "POST", "/api/v1/player/queue/move", R"({"from":0,"to":50})", 400 } },
        { "/api/v1/player/queue/remove", { "POST", "/api/v1/player/queue/remove", R"({"index":2})", 200 },
          { "POST", "/api/v1/player/queue/remove", R"({"index":"a"})", 400 } },
        { "/api/v1/player/queue/add", { "POST", "/api/v1/player/queue/add", R"({"trackId":"{t2}"})", 200 },
          { "POST", "/api/v1/player/queue/add", R"({"trackIds":["nothex!"]})", 404 } },
        { "/api/v1/player/history", { "GET", "/api/v1/player/history", "", 200 }, { "GET", "/api/v1/player/history?limit=x", "", 400 } },
        { "/api/v1/player/play", { "POST", "/api/v1/player/play", "", 200 }, { "POST", "/api/v1/player/play", "", 403, evilOrigin } },
        { "/api/v1/player/pause", { "POST", "/api/v1/player/pause", "", 200 }, { "POST", "/api/v1/player/pause", "", 403, evilOrigin } },
        { "/api/v1/player/toggle", { "POST", "/api/v1/player/toggle", "", 200 }, { "POST", "/api/v1/player/toggle", "", 403, evilOrigin } },
        { "/api/v1/player/next", { "POST", "/api/v1/player/next", "", 200 }, { "POST", "/api/v1/player/next", "", 403, evilOrigin } },
        { "/api/v1/player/previous", { "POST", "/api/v1/player/previous", "", 200 }, { "POST", "/api/v1/player/previous", "", 403, evilOrigin } },
        { "/api/v1/player/seek", { "POST", "/api/v1/player/seek", R"({"position":1})", 200 },
          { "POST", "/api/v1/player/seek", R"({"position":"abc"})", 400 } },
        { "/api/v1/player/volume", { "POST", "/api/v1/player/volume", R"({"volume":0.5})", 200 },
          { "POST", "/api/v1/player/volume", R"({"volume":"loud"})", 400 } },
        { "/api/v1/player/mute", { "POST", "/api/v1/player/mute", "", 200 }, { "POST", "/api/v1/player/mute", "", 403, evilOrigin } },
        { "/api/v1/player/favorite", { "GET", "/api/v1/player/favorite", "", 200 }, { "GET", "/api/v1/player/favorite", "", 403, evilOrigin } },
        { "/api/v1/player/favorite/toggle", { "POST", "/api/v1/player/favorite/toggle", R"({"trackId":"{t0}"})", 200 },
          { "POST", "/api/v1/player/favorite/toggle", R"({"trackId":"0"})", 404 } },
        { "/api/v1/favorites/check/([^/]+)", { "GET", "/api/v1/favorites/check/{t0}", "", 200 }, { "GET", "/api/v1/favorites/check/xyz", "", 404 } },
        { "/api/v1/player/lyrics", { "GET", "/api/v1/player/lyrics", "", 200 }, { "GET", "/api/v1/player/lyrics", "", 403, evilOrigin } },
        { "/api/v1/player/mode", { "POST", "/api/v1/player/mode", R"({"mode":"cycle"})", 200 },
          { "POST", "/api/v1/player/mode", R"({"mode":7})", 400 } },
        { "/api/v1/player/rewind", { "POST", "/api/v1/player/rewind", "", 200 }, { "POST", "/api/v1/player/rewind", "", 403, evilOrigin } },
        { "/api/v1/player/forward", { "POST", "/api/v1/player/forward", "", 200 }, { "POST", "/api/v1/player/forward", "", 403, evilOrigin } },
        { "/api/v1/player/playTrack", { "POST", "/api/v1/player/playTrack", R"({"trackId":"{t0}"})", 200 },
          { "POST", "/api/v1/player/playTrack", R"({"trackId":"ffff"})", 404 } },
        { "/api/v1/player/playTracks", { "POST", "/api/v1/player/playTracks", R"({"trackIds":["{t0}","{t1}"],"startIndex":1})", 200 },
          { "POST", "/api/v1/player/playTracks", R"({"trackIds":"x"})", 400 } },
        { "/api/v1/player/playAlbum", { "POST", "/api/v1/player/playAlbum", R"({"albumId":"{album}"})", 200 },
          { "POST", "/api/v1/player/playAlbum", R"({"albumId":"1234"})", 404 } },
        { "/api/v1/player/playArtist", { "POST", "/api/v1/player/playArtist", R"({"artistId":"{artist}","shuffle":true})", 200 },
          { "POST", "/api/v1/player/playArtist", R"({"artistId":"{artist}","shuffle":"maybe"})", 400 } },
        { "/api/v1/player/playPlaylist", { "POST", "/api/v1/player/playPlaylist", R"({"playlistId":"{pl}"})", 200 },
          { "POST", "/api/v1/player/playPlaylist", R"({"playlistId":"nope"})", 404 } },
        { "/api/v1/player/stop", { "POST", "/api/v1/player/stop", "", 200 }, { "POST", "/api/v1/player/stop", "", 403, evilOrigin } },
        { "/api/v1/player/queue/clear", { "POST", "/api/v1/player/queue/clear", "", 200 }, { "POST", "/api/v1/player/queue/clear", "", 403, evilOrigin } },
        { "/api/v1/playlists", { "GET", "/api/v1/playlists", "", 200 }, { "GET", "/api/v1/playlists", "", 403, evilOrigin } },
        { "/api/v1/playlists/([^/]+)", { "GET", "/api/v1/playlists/{pl}", "", 200 }, { "GET", "/api/v1/playlists/nope", "", 404 } },
        { "/api/v1/playlists", { "POST", "/api/v1/playlists", R"({"name":"New list","trackIds":["{t2}"]})", 200 },
          { "POST", "/api/v1/playlists", R"({"name":null})", 400 } },
        { "/api/v1/playlists/([^/]+)", { "DELETE", "/api/v1/playlists/{pl2}", "", 200 }, { "DELETE", "/api/v1/playlists/nope", "", 403, evilOrigin } },
        { "/api/v1/playlists/([^/]+)/tracks", { "POST", "/api/v1/playlists/{pl}/tracks", R"({"trackIds":["{t1}"]})", 200 },
          { "POST", "/api/v1/playlists/{pl}/tracks", R"({"trackIds":[)", 400 } },
        { "/api/v1/playlists/([^/]+)/tracks/(\\d+)", { "DELETE", "/api/v1/playlists/{pl}/tracks/0", "", 200 },
          { "DELETE", "/api/v1/playlists/{pl}/tracks/99", "", 403, evilOrigin } },
        { "/api/v1/artwork/album/([^/]+)", { "GET", "/api/v1/artwork/album/{album}", "", 200 }, { "GET", "/api/v1/artwork/album/77", "", 404 } },
        { "/api/v1/artwork/artist/([^/]+)", { "GET", "/api/v1/artwork/artist/{artist}", "", 200 }, { "GET", "/api/v1/artwork/artist/77", "", 404 } },
        { "/api/v1/artwork/track/([^/]+)", { "GET", "/api/v1/artwork/track/{t0}", "", 200 }, { "GET", "/api/v1/artwork/track/xyz", "", 404 } },
        { "/api/v1/stream/([^/]+)", { "GET", "/api/v1/stream/{t0}", "", 200 }, { "GET", "/api/v1/stream/xyz", "", 404 } },
        { "/api/v1/download/([^/]+)", { "GET", "/api/v1/download/{t0}", "", 200 }, { "GET", "/api/v1/download/xyz", "", 404 } },
        { "/api/v1/dsp/status", { "GET", "/api/v1/dsp/status", "", 200 }, { "GET", "/api/v1/dsp/status", "", 403, evilOrigin } },
        { "/api/v1/dsp/([^/]+)/bypass", { "PUT", "/api/v1/dsp/compressor/bypass", R"({"bypassed":false})", 200 },
          { "PUT", "/api/v1/dsp/compressor/bypass", R"({"bypassed":"no"})", 400 } },
        // No plug-in is hosted here: both requests name a missing index.
        { "/api/v1/dsp/plugins/(\\d+)/bypass", { "PUT", "/api/v1/dsp/plugins/0/bypass", R"({"bypassed":true})", 404 },
          { "PUT", "/api/v1/dsp/plugins/0/bypass", R"({"bypassed":"on"})", 400 } },
        { "/api/v1/dsp/schema", { "GET", "/api/v1/dsp/schema", "", 200 }, { "GET", "/api/v1/dsp/schema", "", 403, evilOrigin } },
        { "/api/v1/dsp/([^/]+)/params", { "GET", "/api/v1/dsp/compressor/params", "", 200 }, { "GET", "/api/v1/dsp/nothing/params", "", 404 } },
        { "/api/v1/dsp/([^/]+)/params", { "PUT", "/api/v1/dsp/compressor/params", R"({"single_ratio":8})", 200 },
          { "PUT", "/api/v1/dsp/compressor/params", R"({"single_ratio":"x"})", 400 } },
        { "/api/v1/dsp/([^/]+)/param/([^/]+)", { "PUT", "/api/v1/dsp/compressor/param/single_ratio", R"({"value":6})", 200 },
          { "PUT", "/api/v1/dsp/compressor/param/single_ratio", R"({"value":"x"})", 400 } },
        { "/api/v1/dsp/([^/]+)/preset/(\\d+)", { "POST", "/api/v1/dsp/{preset}/preset/0", "", 200 },
          { "POST", "/api/v1/dsp/{preset}/preset/999", "", 404 } },
        { "/api/v1/dsp/([^/]+)/reset", { "POST", "/api/v1/dsp/compressor/reset", "", 200 }, { "POST", "/api/v1/dsp/nothing/reset", "", 404 } },
        { "/api/v1/system/scan/trigger", { "POST", "/api/v1/system/scan/trigger", R"({"force":false})", 200 },
          { "POST", "/api/v1/system/scan/trigger", R"({"force":"yes"})", 400 } },
        { "/api/v1/sync/info", { "GET", "/api/v1/sync/info", "", 200 }, { "GET", "/api/v1/sync/info", "", 403, evilOrigin } },
        { "/api/v1/sync/list", { "GET", "/api/v1/sync/list?path={music}", "", 200 }, { "GET", "/api/v1/sync/list?path=/etc", "", 403 } },
        { "/api/v1/sync/tree", { "GET", "/api/v1/sync/tree?path={music}", "", 200 }, { "GET", "/api/v1/sync/tree?path={music}/a.wav", "", 404 } },
        { "/api/v1/sync/download", { "GET", "/api/v1/sync/download?path={music}/a.wav", "", 200 },
          { "GET", "/api/v1/sync/download?path={music}", "", 404 } },
        { "/api/v1/sync/mkdir", { "POST", "/api/v1/sync/mkdir", R"({"path":"{music}/made"})", 200 }, { "POST", "/api/v1/sync/mkdir", R"({"path":"/tmp"})", 403 } },
        // One upload, step by step: each bad request leaves the session as it was.
        { "/api/v1/sync/upload/begin", { "POST", "/api/v1/sync/upload/begin?size=2&path={music}/up.wav", "", 200 },
          { "POST", "/api/v1/sync/upload/begin?size=2&path={music}/../up.wav", "", 403 } },
        { "/api/v1/sync/upload/chunk", { "POST", "/api/v1/sync/upload/chunk?offset=0&path={music}/up.wav", "ab", 200 },
          { "POST", "/api/v1/sync/upload/chunk?offset=0&path={music}/up.wav", "ab", 409 } },
        { "/api/v1/sync/upload/commit", { "POST", "/api/v1/sync/upload/commit?path={music}/up.wav", "", 200 },
          { "POST", "/api/v1/sync/upload/commit?path={music}/up.wav", "", 409 } },
        { "/api/v1/sync/upload/abort", { "POST", "/api/v1/sync/upload/abort?path={music}/up.wav", "", 200 },
          { "POST", "/api/v1/sync/upload/abort?path=/tmp/up.wav", "", 403 } },
    };
}

// Replaces every occurrence of every key: with {t0} as "ab", "/tracks/{t0}/lyrics" becomes
// "/tracks/ab/lyrics". The braces belong to the key, so {pl} never matches inside {pl2}. A
// placeholder without a value stays in the text and would be sent as it is.
std::string fill (std::string text, const std::map<std::string, std::string>& values)
{
    // The search starts from the front again after each replacement, so a value must not contain
    // its own key, or the loop would not end.
    for (auto& [key, value] : values)
        for (size_t at; (at = text.find (key)) != std::string::npos;)
            text.replace (at, key.size(), value);
    return text;
}
} // namespace

// Prepares the state the table relies on, sends each row's good request and then its bad one, and
// at the end holds the rows against the server's registered routes.
TEST (RemoteRouteTable, EveryRouteAnswersAGoodAndABadRequest)
{
    RemoteRig rig;
    ASSERT_TRUE (rig.server.isRunning());
    // The rig has already started the server, so it is stopped while the output hook is replaced
    // and no request can be using the hook.
    rig.server.stop();
    // Takes the place of a real device switch: it accepts the name "Recorder", which the output
    // row sends, and refuses any other, without touching a device.
    rig.server.outputSwitch = std::make_shared<std::function<bool (const juce::String&, double)>> (
        [] (const juce::String& name, double) { return name == "Recorder"; });
    // The restarted server may have another port, which is why the loop asks rig.port() for each
    // request instead of keeping an earlier number.
    ASSERT_TRUE (rig.server.start (0));

    // The artwork rows expect 200 for a track, an album and an artist. A small image cached under
    // each file's path gives them a cover to answer with.
    juce::Image cover (juce::Image::RGB, 8, 8, true);
    for (auto& f : rig.files)
        CoverManager::getFullCoverCacheStatic().set (f.getFullPathName(), cover, 20);

    // Holds two tracks, so that playing it has something to play and removing its entry 0 has
    // something to remove.
    auto pl = rig.library->createPlaylist ("Mine", {});
    rig.library->addTracksToPlaylist (pl, { rig.files[0].getFullPathName(), rig.files[2].getFullPathName() });
    // Exists only to be deleted by the DELETE row, which leaves "Mine" for the rows that follow.
    auto pl2 = rig.library->createPlaylist ("Doomed", {});
    // With three tracks queued, playing index 0, moving 0 to 1 and removing 2 are all in range,
    // while 99 and 50 are not.
    rig.rig.engine.setCurrentPlaybackFiles ({ korvotest::trackFor (rig.files[0]), korvotest::trackFor (rig.files[1]),
                                              korvotest::trackFor (rig.files[2]) });
    // If no folder item turned up, this would stay -1. The route takes digits only, so
    // "/folders/-1/tracks" would match nothing and the row would fail with a 404 rather than pass
    // by accident.
    int folder = -1;
    // The folder route is addressed by the item's index in the playlist items, which the rig
    // rebuilt after saving its one music folder.
    for (auto& item : rig.library->getPlaylistItems())
        if (item.type == PlaylistItemType::Folder)
            folder = item.index;
    // Ends as the first effect, in the bridge's order, that has at least one preset, so the test
    // depends on no particular effect name. The lookup and the preset function are both checked
    // before the call, since either may be absent, and the isEmpty() test keeps later effects from
    // replacing the first match.
    juce::String presetEffect;
    for (auto& id : rig.rig.engine.parameterBridge.effectOrder)
        if (auto* e = rig.rig.engine.parameterBridge.find (id); e->getPresetNames && e->getPresetNames().size() > 0 && presetEffect.isEmpty())
            presetEffect = id;
    // Stops here if no effect has presets; otherwise the preset row would be sent with an empty
    // effect name and fail in a less obvious way.
    ASSERT_TRUE (presetEffect.isNotEmpty());

    // Album and artist ids are computed from the tags the rig gives its first two tracks, so a
    // change to those tags must be repeated here. {music} is the parent of the first file, the
    // folder registered with the library, and the sync rows build their allowed paths from it.
    const std::map<std::string, std::string> values {
        { "{t0}", rig.idOf (0).toStdString() }, { "{t1}", rig.idOf (1).toStdString() }, { "{t2}", rig.idOf (2).toStdString() },
        { "{album}", remote::albumId ("Artist One", "Album X").toStdString() },
        { "{artist}", remote::artistId ("Artist One").toStdString() },
        { "{pl}", pl.toStdString() }, { "{pl2}", pl2.toStdString() }, { "{folder}", std::to_string (folder) },
        { "{preset}", presetEffect.toStdString() },
        { "{music}", rig.files[0].getParentDirectory().getFullPathName().toStdString() },
    };

    // Holds entries such as "GET /api/v1/search", in the same form that is built from the server's
    // rows below.
    std::set<std::string> covered;
    for (auto& c : routeCases())
    {
        // The good request goes first on purpose: the repeated chunk and the repeated commit are
        // refused only because the first one succeeded.
        for (auto* side : { &c.good, &c.bad })
        {
            // A new Call for each side, so a foreign Origin from one request is not carried into
            // the next.
            Call call;
            call.method = side->method;
            call.target = fill (side->target, values);
            call.body = fill (side->body, values);
            call.headers = side->headers;
            auto reply = request (rig.port(), call);
            // Set after the reply so that it can quote it, cut to 300 characters because a stream
            // answers with a whole file. It stays in force to the end of this pass and labels each
            // check below.
            SCOPED_TRACE (call.method + " " + call.target + " " + call.body + " -> " + reply.body.substr (0, 300));
            EXPECT_EQ (reply.status, side->status);
            // A body that is not JSON parses to an empty value, which does no harm because the
            // branches below read it only where JSON is due.
            auto json = reply.json();
            // Successful answers of another content type, such as audio or images, are checked by
            // their status alone. A missing header reads as an empty string here and so skips
            // these checks too.
            if (side->status == 200 && reply.headers["content-type"] == "application/json")
            {
                EXPECT_EQ (json.getProperty ("status", {}).toString(), "ok");
                // Expected on every successful JSON answer, also on those that return no list.
                EXPECT_TRUE (json.getProperty ("pagination", {}).isObject());
            }
            else if (side->status >= 400 && call.target.rfind ("/api/v1/artwork/", 0) == 0)
            {
                EXPECT_EQ (reply.body, "{}"); // what an image tag is given instead of a cover
            }
            else if (side->status >= 400)
            {
                // The error body repeats the HTTP status in "code" and has to say something in
                // "message". The default of 0 makes a missing code fail, since it equals none of
                // the statuses tested here.
                EXPECT_EQ (json.getProperty ("status", {}).toString(), "error");
                EXPECT_EQ ((int) json.getProperty ("code", 0), side->status);
                EXPECT_TRUE (json.getProperty ("message", {}).toString().isNotEmpty());
            }
        }
        // Recorded whether or not the checks passed, so one wrong answer does not also show up as
        // an uncovered route.
        covered.insert (std::string (c.good.method) + " " + c.pattern);
    }

    // The table above walks every registered HTTP row.
    for (auto& row : rig.server.routes.rows)
        EXPECT_EQ (covered.count ((row.method + " " + row.pattern).toStdString()), 1u) << row.method << " " << row.pattern;
    // The loop above finds a registered route that has no table row; this finds the reverse, a
    // table row whose route is no longer registered. It also fails if a route is registered twice,
    // since the set holds it once.
    EXPECT_EQ (covered.size(), rig.server.routes.rows.size());
}

// A request that matches no route gets an empty body, which tells it apart from a matched route
// that could not find its item and answers with a JSON error.
TEST (RemoteRouteTable, UnmatchedRequestsGetAPlain404)
{
    RemoteRig rig;
    // Each target misses in its own way. The trailing slash leaves an empty id, and the playlist
    // pattern needs at least one character. PATCH and PUT name a path that is registered for POST
    // only, which gives 404 here and not 405. The last kind is a path with no route under any
    // method.
    for (auto [method, target] : std::vector<std::pair<std::string, std::string>> {
             { "GET", "/api/v1/playlists/" }, { "PATCH", "/api/v1/player/play" }, { "GET", "/api/v1/ai/status" },
             { "PUT", "/api/v1/player/play" } })
    {
        auto reply = send (rig.port(), method, target);
        EXPECT_EQ (reply.status, 404) << method << " " << target;
        EXPECT_TRUE (reply.body.empty()) << method << " " << target;
    }
}

// Asks for parts of one track and compares them with the same bytes of the file on disk, then
// checks that ranges which cannot be met are refused.
TEST (RemoteRouteTable, StreamAnswersByteRanges)
{
    RemoteRig rig;
    // Read from the file, so the expected offsets follow if the rig writes longer or shorter
    // tracks.
    const auto size = rig.files[0].getSize();
    juce::MemoryBlock whole;
    rig.files[0].loadFileAsData (whole);
    // Start and length have a meaning only for a 206; the refused cases leave them at 0.
    struct Case { std::string range; int status; juce::int64 start, length; };
    // Both ends of a range are included, so "bytes=0-9" is 10 bytes. An open end runs to the last
    // byte, and "bytes=-16" means the final 16: in a file of 1000 bytes it would start at 984 and
    // end at 999. The refused ones start one past the last byte, run backwards, or use a unit
    // other than bytes.
    for (auto& c : std::vector<Case> { { "bytes=0-9", 206, 0, 10 }, { "bytes=100-", 206, 100, size - 100 }, { "bytes=-16", 206, size - 16, 16 },
                                       { "bytes=" + std::to_string (size) + "-", 416, 0, 0 }, { "bytes=9-2", 416, 0, 0 },
                                       { "pages=1-2", 416, 0, 0 } })
    {
        Call call;
        call.target = "/api/v1/stream/" + rig.idOf (0).toStdString();
        call.headers = { { "Range", c.range } };
        auto reply = request (rig.port(), call);
        EXPECT_EQ (reply.status, c.status) << c.range;
        if (c.status == 206)
        {
            // An assertion and not an expectation, because the comparison below reads c.length
            // bytes of the reply and would run past the end of a shorter one.
            ASSERT_EQ ((juce::int64) reply.body.size(), c.length) << c.range;
            EXPECT_EQ (0, memcmp (reply.body.data(), (const char*) whole.getData() + c.start, (size_t) c.length)) << c.range;
            // The last position is included, hence the - 1: start 0 and length 10 give "bytes
            // 0-9/" followed by the file size.
            EXPECT_EQ (reply.headers["content-range"], "bytes " + std::to_string (c.start) + "-" + std::to_string (c.start + c.length - 1) + "/" + std::to_string (size));
        }
        else
            EXPECT_EQ (reply.headers["content-range"], "bytes */" + std::to_string (size)) << c.range;
    }
}
