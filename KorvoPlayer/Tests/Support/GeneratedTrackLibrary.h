#pragma once

// A library of many tracks in library.db only (no audio files), with distinct titles, artists,
// albums, durations and sizes, and covers in the cover disk cache: for pages, benchmarks and
// screenshots that need a large library quickly.
#include "KorvoPch.h"
#include "Library/CoverProvider.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"

namespace korvotest
{
inline const char* const generatedWords[] = { "Amber", "Blue", "Cedar", "Dawn", "Echo", "Fable", "Glass", "Harbor", "Ivory",
                                              "Jade", "Koto", "Lumen", "Maple", "Nova", "Opal", "Prism", "Quartz", "River",
                                              "Solace", "Tide", "Umber", "Velvet", "Willow", "Xenon", "Yarrow", "Zephyr" };

// Track i: title "<word> <word> i", artist by i / 13, album by i / 11 (album covers are shared by
// their album's tracks), duration 60..659 s, size by duration and format.
inline MusicFile generatedTrack (int i, const juce::String& root = "/library/Music")
{
    auto word = [] (int n) { return juce::String (generatedWords[n % 26]); };
    MusicFile t;
    const int album = i / 11, artist = i / 13;
    t.artist = word (artist) + " " + word (artist / 26 + 3) + " Ensemble " + juce::String (artist);
    t.album = word (album * 7) + " " + word (album / 26 + 11) + " Sessions " + juce::String (album);
    t.title = word (i * 5) + " " + word (i / 26 + 1) + " " + juce::String (i);
    static const char* formats[] = { "FLAC", "MP3", "OGG", "WAV" };
    const int f = i % 4;
    t.format = formats[f];
    const auto sub = "Artist " + juce::String (artist % 40);
    t.folder = juce::File (root).getFileName() + "/" + sub;
    t.fileName = juce::String::formatted ("%05d ", i) + t.title + (f == 0 ? ".flac" : f == 1 ? ".mp3" : f == 2 ? ".ogg" : ".wav");
    t.filePath = root + "/" + sub + "/" + t.fileName;
    t.duration = 60.0 + (i * 37) % 600;
    t.bitrate = f == 1 ? "320 kbps" : f == 2 ? "192 kbps" : juce::String();
    t.sampleRate = f == 0 && i % 3 == 0 ? 96000 : 44100;
    t.numChannels = 2;
    t.audioQuality = f == 0 ? (t.sampleRate > 48000 ? 1 : 2) : (f == 3 ? 2 : 4);
    t.fileSize = (juce::int64) (t.duration * (f == 1 ? 40000.0 : f == 2 ? 24000.0 : 110000.0)) + i;
    t.dateAdded = 1700000000 + i;
    t.playCount = (i * 7) % 23;
    return t;
}

// Cover key of the album of track i.
inline juce::String generatedCoverKey (int i)
{
    return "gen" + juce::String (i / 11);
}

// A cover image per album: a two-colour gradient with the album's number.
inline juce::Image generatedCover (int album, int size = 200)
{
    juce::Image img (juce::Image::RGB, size, size, true);
    juce::Graphics g (img);
    const auto a = juce::Colour::fromHSV ((float) ((album * 37) % 100) / 100.0f, 0.6f, 0.85f, 1.0f);
    const auto b = juce::Colour::fromHSV ((float) ((album * 53 + 40) % 100) / 100.0f, 0.7f, 0.35f, 1.0f);
    g.setGradientFill (juce::ColourGradient (a, 0, 0, b, (float) size, (float) size, false));
    g.fillAll();
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont ((float) size * 0.3f);
    g.drawText (juce::String (album), img.getBounds(), juce::Justification::centred);
    return img;
}

// Adds `count` generated tracks; with `covers`, every album gets a cover in the disk cache and
// its tracks the album's cover key. The library's one folder is `root` (40 artist subfolders).
// Rebuilds the sidebar items afterwards.
inline bool fillGeneratedLibrary (MusicLibrary& lib, int count, bool covers, const juce::String& root = "/library/Music")
{
    lib.setLibraryFolders ({ juce::File (root) });
    lib.database->saveFolders ({ juce::File (root) });
    juce::Array<MusicFile> rows;
    rows.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
    {
        auto t = generatedTrack (i, root);
        if (covers)
            t.coverArtCacheKey = generatedCoverKey (i);
        rows.add (t);
    }
    if (covers)
        for (int album = 0; album <= (count - 1) / 11; ++album)
            if (! CoverProvider::getCachedCoverFile ("gen" + juce::String (album)).existsAsFile())
                CoverProvider::saveToDiskCache ("gen" + juce::String (album), generatedCover (album));
    const bool ok = lib.database->upsertTracks (rows);
    lib.rebuildPlaylistItems();
    return ok;
}
// Makes a generated library look like a real one for the library browser: genres (every seventh
// track tagged with two), years by album, favourites (every 97th track), two albums named
// "Greatest Hits" by different artists, a compilation tagged with its album artist and an untagged
// one; the other albums carry an album-artist tag. Call after fillGeneratedLibrary with the same count.
inline bool extendGeneratedLibrary (MusicLibrary& lib, int count)
{
    static const char* const genres[] = { "Rock", "Jazz", "Electronic", "Classical", "Hip-Hop", "Pop",
                                          "Folk", "Ambient", "Blues", "Metal", "Soul", "Reggae" };
    juce::Array<MusicFile> rows;
    rows.ensureStorageAllocated (count);
    const auto existing = lib.getAllMusicTracks (0, count);
    for (int i = 0; i < existing.size(); ++i)
    {
        auto t = existing.getReference (i);
        const int album = i / 11, artist = i / 13;
        t.genre = genres[artist % 12];
        if (i % 7 == 3)
            t.genre << "; " << genres[(artist + 5) % 12];
        t.year = juce::String (1968 + album % 55);
        // Albums carry the album-artist tag of their first track's artist, as ripped albums do.
        t.albumArtist = generatedTrack (album * 11).artist;
        if (album == 5 || album == 45)
            t.album = "Greatest Hits";
        if (i >= 200 && i < 215)
        {
            t.album = "Summer Compilation";
            t.albumArtist = "Various Artists";
        }
        if (i >= 305 && i < 315)
        {
            t.album = "Road Trip Mix";
            t.albumArtist = {};
        }
        rows.add (t);
    }
    if (! lib.database->upsertTracks (rows))
        return false;
    for (int i = 0; i < count; i += 97)
        lib.addFavorite (generatedTrack (i).filePath);
    lib.rebuildSummaries();
    lib.rebuildPlaylistItems();
    return true;
}
// A year of listening ending at `now` (ms since 1970): about 14 plays a day at hours spread
// over the day, with their play-history starts, written to the tables and loaded as the player
// loads them at start. Deterministic for one `now`.
inline bool addGeneratedListening (MusicLibrary& lib, PlaybackHistory& history, int count, juce::int64 now, int days = 365)
{
    juce::Random random (days * 7919 + count);
    const juce::int64 dayMs = 86400000;
    bool ok = true;
    for (int d = days - 1; d >= 0; --d)
    {
        const int plays = d % 9 == 4 ? 0 : 6 + random.nextInt (16);
        for (int p = 0; p < plays; ++p)
        {
            // Evenings and late nights more often than mornings.
            static const int hours[] = { 0, 1, 7, 8, 12, 13, 17, 19, 20, 21, 21, 22, 22, 23 };
            const int hour = hours[random.nextInt (14)];
            const juce::int64 at = now - d * dayMs - (now % dayMs) + hour * 3600000LL + random.nextInt (3600000);
            if (at > now)
                continue;
            auto track = generatedTrack ((random.nextInt (count) * random.nextInt (count)) % count);
            lib.findFileByPath (track.filePath, track);  // with the tags the library holds
            ListeningEvent e;
            e.filePath = track.filePath;
            e.timestamp = at;
            e.trackDuration = track.duration;
            e.durationListened = random.nextInt (5) == 0 ? track.duration * 0.4 : track.duration;
            e.artist = track.artist;
            e.album = track.album;
            e.genre = track.genre;
            ok = lib.database->insertListeningEvent (e) && ok;
        }
    }
    lib.listeningStats.loadFromDatabase();
    // The history window: the newest starts.
    for (int i = 0; i < 60; ++i)
        history.recordPlay (generatedTrack ((i * 131) % count));
    return ok;
}
} // namespace korvotest
