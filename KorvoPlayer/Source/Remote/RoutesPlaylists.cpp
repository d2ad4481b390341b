#include "Remote/RouteHelpers.h"

namespace remote
{
using namespace routes;

namespace
{
bool findPlaylist (MusicLibrary& lib, const juce::String& id, UserPlaylist& out)
{
    for (auto& p : lib.getUserPlaylists())
        if (p.id == id)
            return (out = p), true;
    return false;
}

// Entries in stored order with their positions: the position a client reads here is the
// one DELETE .../tracks/{position} removes.
juce::var playlistEntries (MusicLibrary& lib, const UserPlaylist& p)
{
    juce::Array<juce::var> out;
    for (int i = 0; i < p.tracks.size(); ++i)
    {
        MusicFile f;
        if (! lib.findFileByPath (p.tracks[i], f))
        {
            f.filePath = p.tracks[i];
            f.fileName = juce::File (f.filePath).getFileName();
        }
        auto entry = object();
        set (entry, "position", i);
        set (entry, "track", musicFileToJson (f));
        out.add (entry);
    }
    return out;
}

// "trackIds" entries as text; any other "trackIds" value adds nothing.
juce::StringArray readIds (const juce::var& body)
{
    juce::StringArray ids;
    if (auto v = body.getProperty ("trackIds", {}); v.isArray())
        for (auto& item : *v.getArray())
            ids.add (item.toString());
    return ids;
}

// Ids that match no track are skipped: the others still go in.
juce::StringArray pathsOf (const HttpApiContext& ctx, const juce::StringArray& ids)
{
    juce::StringArray paths;
    for (auto& path : ctx.idsToPaths (ids))
        if (path.isNotEmpty())
            paths.add (path);
    return paths;
}

juce::String notStored (const juce::String& what)
{
    return what + ": the library could not store the change (is its disk full or read-only?)";
}
} // namespace

void registerPlaylistRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    auto withLibrary = [ctx] (HttpResponse& rs, std::function<juce::String (MusicLibrary&)> work)
    {
        handleOnMessageThread (rs, [ctx, work]
        {
            return ctx.library == nullptr ? fail (503, "Library not available") : work (*ctx.library);
        });
    };

    t.add ("GET", "/api/v1/playlists", [withLibrary] (HttpRequest&, HttpResponse& rs)
    {
        withLibrary (rs, [] (MusicLibrary& lib)
        {
            juce::Array<juce::var> out;
            for (auto& p : lib.getUserPlaylists())
                out.add (userPlaylistToJson (p));
            return ok (out, 50, 0, out.size());
        });
    });
    t.add ("GET", "/api/v1/playlists/([^/]+)", [withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        withLibrary (rs, [id] (MusicLibrary& lib)
        {
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            auto o = userPlaylistToJson (p);
            set (o, "tracks", playlistEntries (lib, p));
            return ok (o);
        });
    });
    t.add ("POST", "/api/v1/playlists", [ctx, withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::String name;
        juce::StringArray ids;
        if (! readBody (rq, rs, body))
            return;
        if (readText (body, "name", name) != Member::ok || name.trim().isEmpty())
            return (void) badMember (rs, "name", "a non-empty text");
        ids = readIds (body);
        withLibrary (rs, [ctx, name, ids] (MusicLibrary& lib)
        {
            const auto paths = pathsOf (ctx, ids);
            // With its tracks in one write: a playlist is never stored without them.
            auto id = lib.createPlaylist (name.trim(), {}, paths);
            if (id.isEmpty())
                return fail (500, notStored ("Playlist could not be created"));
            UserPlaylist p;
            findPlaylist (lib, id, p);
            return ok (userPlaylistToJson (p));
        });
    }, RouteTable::listBodyBytes);
    t.add ("DELETE", "/api/v1/playlists/([^/]+)", [withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        withLibrary (rs, [id] (MusicLibrary& lib)
        {
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            if (! lib.deletePlaylist (id))
                return fail (500, notStored ("Playlist could not be deleted"));
            return ack();
        });
    });
    t.add ("POST", "/api/v1/playlists/([^/]+)/tracks", [ctx, withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        juce::var body;
        juce::StringArray ids;
        if (! readBody (rq, rs, body))
            return;
        ids = readIds (body);
        withLibrary (rs, [ctx, id, ids] (MusicLibrary& lib)
        {
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            const auto paths = pathsOf (ctx, ids);
            if (! lib.addTracksToPlaylist (id, paths))
                return fail (500, notStored ("Tracks could not be added"));
            findPlaylist (lib, id, p);
            return ok (userPlaylistToJson (p));
        });
    }, RouteTable::listBodyBytes);
    t.add ("DELETE", "/api/v1/playlists/([^/]+)/tracks/(\\d+)", [withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        const int position = rq.params[1].length() > 9 ? -1 : rq.params[1].getIntValue();
        withLibrary (rs, [id, position] (MusicLibrary& lib)
        {
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            if (position < 0 || position >= p.tracks.size())
                return fail (404, "No track at that position");
            if (! lib.removeTrackFromPlaylist (id, position))
                return fail (500, notStored ("Track could not be removed"));
            findPlaylist (lib, id, p);
            return ok (userPlaylistToJson (p));
        });
    });
}
} // namespace remote
