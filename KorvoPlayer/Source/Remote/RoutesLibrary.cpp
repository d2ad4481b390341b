#include "Online/LrcGet.h"
#include "Utils/LyricsData.h"
#include "Remote/RouteHelpers.h"
#include "Utils/StringUtil.h"

namespace remote
{
using namespace routes;

namespace
{
// A library route: paging read on the worker, the list built on the message thread.
RouteHandler libraryList (const HttpApiContext& ctx, std::function<juce::String (MusicLibrary&, const HttpRequest&, int, int)> work)
{
    return [ctx, work] (HttpRequest& rq, HttpResponse& rs)
    {
        int limit, offset;
        if (! readPaging (rq, rs, limit, offset))
            return;
        auto request = rq;
        handleOnMessageThread (rs, [ctx, work, request, limit, offset]
        {
            if (ctx.library == nullptr)
                return fail (503, "Library not available");
            return work (*ctx.library, request, limit, offset);
        });
    };
}

// Ids are compared as given: they are written in lower case, so one in upper case names nothing.
bool findArtist (MusicLibrary& lib, const juce::String& id, ArtistSummary& out)
{
    for (auto& a : lib.getArtists())
        if (artistId (a.name) == id)
            return (out = a), true;
    return false;
}

bool findAlbum (MusicLibrary& lib, const juce::String& id, AlbumSummary& out)
{
    return findAlbumById (lib, id, out);
}

// The albums the artist's titles are on, in the artist's order: each where its albumIds lead
// (a compilation's is the whole album, under its album artist).
juce::var albumsOf (MusicLibrary& lib, const ArtistSummary& artist)
{
    juce::Array<juce::var> out;
    juce::StringArray listed;
    for (auto& title : artist.albums)
    {
        AlbumSummary a;
        if (findAlbumById (lib, albumId (artist.name, title), a) && ! listed.contains (albumId (a.artist, a.name)))
        {
            listed.add (albumId (a.artist, a.name));
            out.add (albumSummaryToJson (a));
        }
    }
    return out;
}

template <typename Item, typename ToJson>
juce::String pagedSummaries (const juce::Array<Item>& all, int limit, int offset, ToJson toJson)
{
    juce::Array<juce::var> out;
    for (int i = offset; i < all.size() && out.size() < limit; ++i)
        out.add (toJson (all.getReference (i)));
    return ok (out, limit, offset, all.size());
}

LibraryCounts countsOf (MusicLibrary& lib)
{
    LibraryCounts counts;
    juce::HashMap<juce::String, int> folders;
    if (lib.database != nullptr)
        lib.database->getCountsAndFolders (counts, folders);
    return counts;
}

bool requireQuery (HttpRequest& rq, HttpResponse& rs, juce::String& q)
{
    q = rq.queryParam ("q").trim();
    if (q.isNotEmpty())
        return true;
    rs.setJson (400, makeErrorResponse (400, "Query parameter \"q\" is required"));
    return false;
}
} // namespace

void registerLibraryRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    t.add ("GET", "/api/v1/library/artists", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return pagedSummaries (lib.getArtists(), limit, offset, artistSummaryToJson);
    }));
    t.add ("GET", "/api/v1/library/artists/([^/]+)", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int, int)
    {
        ArtistSummary a;
        if (! findArtist (lib, rq.params[0], a))
            return fail (404, "Artist not found");
        auto o = artistSummaryToJson (a);
        set (o, "albums", albumsOf (lib, a));
        return ok (o);
    }));
    t.add ("GET", "/api/v1/library/artists/([^/]+)/albums", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int, int)
    {
        ArtistSummary a;
        if (! findArtist (lib, rq.params[0], a))
            return fail (404, "Artist not found");
        return ok (albumsOf (lib, a));
    }));
    t.add ("GET", "/api/v1/library/albums", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return pagedSummaries (lib.getAlbums(), limit, offset, albumSummaryToJson);
    }));
    t.add ("GET", "/api/v1/library/albums/([^/]+)", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int, int)
    {
        AlbumSummary a;
        if (! findAlbum (lib, rq.params[0], a))
            return fail (404, "Album not found");
        auto tracks = lib.getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 100000);
        double total = 0;
        for (auto& f : tracks)
            total += f.duration;
        auto o = albumSummaryToJson (a);
        set (o, "tracks", trackArray (tracks));
        set (o, "totalDuration", total);
        return ok (o);
    }));
    t.add ("GET", "/api/v1/library/albums/([^/]+)/tracks", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int limit, int offset)
    {
        AlbumSummary a;
        if (! findAlbum (lib, rq.params[0], a))
            return fail (404, "Album not found");
        return pagedTracks (lib.getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 100000), limit, offset);
    }));
    t.add ("GET", "/api/v1/library/tracks/([^/]+)", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        handleOnMessageThread (rs, [ctx, id]
        {
            auto path = ctx.idToPath (id);
            MusicFile f;
            if (path.isEmpty() || ctx.library == nullptr || ! ctx.library->findFileByPath (path, f))
                return ctx.library == nullptr ? fail (503, "Library not available") : fail (404, "Track not found");
            return ok (musicFileToJson (f));
        });
    });
    // The ".lrc" beside the track's file, as it stands; neither the track nor its file has to
    // exist. Oversized or unreadable files read as none.
    t.add ("GET", "/api/v1/library/tracks/([^/]+)/lyrics", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        auto id = rq.params[0];
        handleOnMessageThread (rs, [ctx, id]
        {
            auto path = ctx.idToPath (id);
            if (path.isEmpty())
                return fail (404, "Track not found");
            juce::String content;
            const auto lrc = juce::File::isAbsolutePath (path) ? LrcGet::getLrcFileForAudio (juce::File (path)) : juce::File();
            const bool has = lrc != juce::File() && lrc.existsAsFile() && LyricsData::readLyricsFile (lrc, content);
            auto o = object();
            set (o, "trackId", id);
            set (o, "hasLyrics", has);
            set (o, "synced", has && content.trimStart().startsWith ("["));
            set (o, "content", has ? content : juce::String());
            return ok (o);
        });
    });
    t.add ("GET", "/api/v1/library/genres", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return pagedSummaries (lib.getGenres(), limit, offset, [] (const GenreSummary& g)
        {
            auto o = object();
            set (o, "name", g.name);
            set (o, "trackCount", g.trackCount);
            return o;
        });
    }));
    t.add ("GET", "/api/v1/library/genres/(.+)/tracks", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int limit, int offset)
    {
        auto tracks = lib.getTracksByGenre (rq.params[0], TrackSortMode::Default);
        if (tracks.isEmpty())
            return fail (404, "Genre not found");
        return pagedTracks (tracks, limit, offset);
    }));
    t.add ("GET", "/api/v1/library/stats", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int, int)
    {
        auto s = lib.getStats();
        auto o = object();
        set (o, "tracks", s.trackCount);
        set (o, "albums", s.albumCount);
        set (o, "artists", s.artistCount);
        set (o, "genres", s.genreCount);
        set (o, "totalDuration", s.totalDuration);
        set (o, "totalPlays", s.totalPlays);
        return ok (o);
    }));
    t.add ("GET", "/api/v1/search", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::String q;
        int limit, offset;
        if (! requireQuery (rq, rs, q) || ! readPaging (rq, rs, limit, offset))
            return;
        handleOnMessageThread (rs, [ctx, q, limit]
        {
            if (ctx.library == nullptr)
                return fail (503, "Library not available");
            juce::Array<MusicFile> tracks;
            ctx.library->searchTracks (q, limit, tracks);
            juce::Array<juce::var> artists, albums;
            for (auto& a : ctx.library->getArtists())
                if (StringUtil::containsIgnoringCase (a.name, q) && artists.size() < limit)
                    artists.add (artistSummaryToJson (a));
            // An artist's name finds their albums too, as the window's search shows them.
            for (auto& a : ctx.library->getAlbums())
                if ((StringUtil::containsIgnoringCase (a.name, q) || StringUtil::containsIgnoringCase (a.artist, q)) && albums.size() < limit)
                    albums.add (albumSummaryToJson (a));
            auto o = object();
            set (o, "tracks", trackArray (tracks));
            set (o, "artists", artists);
            set (o, "albums", albums);
            return ok (o, limit, 0, tracks.size() + artists.size() + albums.size());
        });
    });
    t.add ("GET", "/api/v1/search/suggestions", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::String q;
        int limit, offset;
        if (! requireQuery (rq, rs, q) || ! readPaging (rq, rs, limit, offset))
            return;
        // One short list for a type-ahead: artists, then albums, then tracks, "limit" in all.
        if (! rq.hasQueryParam ("limit"))
            limit = 10;
        handleOnMessageThread (rs, [ctx, q, limit]
        {
            if (ctx.library == nullptr)
                return fail (503, "Library not available");
            juce::Array<juce::var> out;
            auto add = [&out] (const char* type, const juce::String& id, const juce::String& name)
            {
                auto o = object();
                set (o, "type", type);
                set (o, "id", id);
                set (o, "name", name);
                out.add (o);
            };
            for (auto& a : ctx.library->getArtists())
                if (StringUtil::containsIgnoringCase (a.name, q) && out.size() < limit)
                    add ("artist", artistId (a.name), a.name);
            for (auto& a : ctx.library->getAlbums())
                if (StringUtil::containsIgnoringCase (a.name, q) && out.size() < limit)
                    add ("album", albumId (a.artist, a.name), a.name);
            juce::Array<MusicFile> tracks;
            if (out.size() < limit)
                ctx.library->searchTracks (q, limit - out.size(), tracks);
            for (auto& f : tracks)
                if (out.size() < limit)
                    add ("track", trackId (f.filePath), f.title.isNotEmpty() ? f.title : f.fileName);
            return ok (out, limit, 0, out.size());
        });
    });
    t.add ("GET", "/api/v1/library/tracks", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return ok (trackArray (lib.getAllMusicTracks (offset, limit)), limit, offset, countsOf (lib).audioTracks);
    }));
    t.add ("GET", "/api/v1/library/videos", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return ok (trackArray (lib.getVideoTracks (offset, limit)), limit, offset, countsOf (lib).videoTracks);
    }));
    t.add ("GET", "/api/v1/library/recently-added", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        auto tracks = lib.getRecentlyAddedTracks (limit, offset);
        return ok (trackArray (tracks), limit, offset, tracks.size());
    }));
    t.add ("GET", "/api/v1/library/most-played", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        auto tracks = lib.getMostPlayedTracks (limit, offset);
        return ok (trackArray (tracks), limit, offset, tracks.size());
    }));
    t.add ("GET", "/api/v1/library/favorites", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int limit, int offset)
    {
        return ok (trackArray (lib.getFavoriteTracks (limit, offset)), limit, offset, lib.getFavorites().size());
    }));
    t.add ("GET", "/api/v1/library/folders", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest&, int, int)
    {
        juce::Array<juce::var> out;
        for (auto& item : lib.getPlaylistItems())
            if (item.type == PlaylistItemType::Folder)
            {
                auto o = object();
                set (o, "index", item.index);
                set (o, "name", item.name);
                set (o, "path", item.id);
                set (o, "level", item.depth);
                set (o, "parentIndex", item.parentIndex);
                set (o, "trackCount", item.count);
                out.add (o);
            }
        return ok (out, 50, 0, out.size());
    }));
    t.add ("GET", "/api/v1/library/folders/(\\d+)/tracks", libraryList (ctx, [] (MusicLibrary& lib, const HttpRequest& rq, int limit, int offset)
    {
        const int wanted = rq.params[0].length() > 9 ? -1 : rq.params[0].getIntValue();
        for (auto& item : lib.getPlaylistItems())
            if (item.type == PlaylistItemType::Folder && item.index == wanted)
                return ok (trackArray (lib.getTracksByFolder (item.id, offset, limit)), limit, offset, item.count);
        return fail (404, "Folder not found");
    }));
}
} // namespace remote
