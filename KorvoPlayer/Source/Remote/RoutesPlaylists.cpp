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

// Track records in stored order, a file gone from the library included: the index a client
// reads here is the position DELETE .../tracks/{position} removes.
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
        out.add (musicFileToJson (f));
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
            return ok (out, 500, 0, out.size());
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
        // A number names the playlist by its digits; the name is kept as sent.
        name = body.getProperty ("name", {}).toString();
        if (name.isEmpty())
            return rs.setJson (400, fail (400, "Missing 'name'"));
        ids = readIds (body);
        withLibrary (rs, [ctx, name, ids] (MusicLibrary& lib)
        {
            const auto paths = pathsOf (ctx, ids);
            // With its tracks in one write: a playlist is never stored without them.
            auto id = lib.createPlaylist (name, {}, paths);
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
            // An unknown id is already gone.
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
            // Tracks sent to a playlist that is not there were not added: the client hears so.
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            if (! lib.addTracksToPlaylist (id, pathsOf (ctx, ids)))
                return fail (500, notStored ("Tracks could not be added"));
            return ack();
        });
    }, RouteTable::listBodyBytes);
    t.add ("DELETE", "/api/v1/playlists/([^/]+)/tracks/(\\d+)", [withLibrary] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        const int position = rq.params[1].length() > 9 ? -1 : rq.params[1].getIntValue();
        withLibrary (rs, [id, position] (MusicLibrary& lib)
        {
            // Nothing removed is no success: an unknown playlist or a position past the end is told.
            UserPlaylist p;
            if (! findPlaylist (lib, id, p))
                return fail (404, "Playlist not found");
            if (position < 0 || position >= p.tracks.size())
                return fail (404, "No track at that position");
            if (! lib.removeTrackFromPlaylist (id, position))
                return fail (500, notStored ("Track could not be removed"));
            return ack();
        });
    });
}
} // namespace remote
