// Prints the album table the All Music page shows for one folder: scans the folder into a
// library.db as the player does at start-up, builds the page's snapshot, and for every album card
// lists the tracks its detail opens (the page's own query), with the counts checked against each
// other and every track found on exactly one card.
//
//   korvo_album_table <root> <library.db>
//
// Before the scan it prints what the opened library.db holds: whether the tracks table has the
// album-artist column and how many rows the next scan reads again (an upgraded library.db).
// Exit status 2 when a count disagrees or a track is on no card or on two.

#include "KorvoPch.h"
#include "Library/MusicLibrary.h"
#include "UI/AllMusic/AllMusicSnapshot.h"

#include <iostream>
#include <map>

namespace
{
juce::int64 readInt (MusicLibrary& lib, const juce::String& sql)
{
    juce::int64 v = -1;
    const juce::ScopedLock sl (lib.database->mutex);
    lib.database->connection.query (sql, [&] (SqliteUtil::Statement& st) { v = st.getInt64 (0); });
    return v;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: korvo_album_table <root> <library.db>" << std::endl;
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File root (cwd.getChildFile (argv[1]));
    const juce::File dbFile (cwd.getChildFile (argv[2]));

    MusicLibrary lib;
    lib.openDatabase (dbFile);
    std::cout << "opened: album_artist column "
              << (readInt (lib, "SELECT COUNT(*) FROM pragma_table_info('tracks') WHERE name = 'album_artist';") == 1 ? "present" : "missing")
              << ", rows " << readInt (lib, "SELECT COUNT(*) FROM tracks;")
              << ", to be read again " << readInt (lib, "SELECT COUNT(*) FROM tracks WHERE modification_time = 0;")
              << ", album_artist NULL " << readInt (lib, "SELECT COUNT(*) FROM tracks WHERE album_artist IS NULL;") << std::endl;

    lib.setLibraryFolders ({ root });
    lib.database->saveFolders ({ root });
    juce::AudioFormatManager fm;
    lib.scanAllFolders (fm, false);
    lib.rebuildSummaries();

    AllMusicSnapshotInputs inputs;
    inputs.albums = lib.getAlbums();
    inputs.artists = lib.getArtists();
    inputs.genres = lib.getGenres();
    inputs.totals = lib.database->getStats();
    const auto data = buildAllMusicSnapshot (lib, inputs, [] { return true; });

    std::cout << "scanned: tracks " << inputs.totals.trackCount << ", banner figure Albums " << inputs.totals.albumCount
              << ", album cards " << data.albums.size() << std::endl;

    int faults = 0;
    std::map<juce::String, int> cardsOfTrack;
    auto sorted = data.albums;
    std::sort (sorted.begin(), sorted.end(), [] (const AllMusicAlbumItem& a, const AllMusicAlbumItem& b)
               { return a.name.compareNatural (b.name) < 0 || (a.name == b.name && a.artist.compareNatural (b.artist) < 0); });
    for (const auto& card : sorted)
    {
        const auto opened = lib.getTracksByAlbum (card.name, card.artist, TrackSortMode::Default, 100000);
        juce::StringArray rows;
        for (const auto& t : opened)
        {
            rows.add (t.fileName + " (" + t.artist + (t.albumArtist.isNotEmpty() ? " / album artist " + t.albumArtist : juce::String()) + ")");
            ++cardsOfTrack[t.filePath];
        }
        const bool agree = card.trackCount == opened.size();
        faults += agree ? 0 : 1;
        std::cout << "card \"" << card.name << "\" by \"" << card.artist << "\": count " << card.trackCount << ", detail "
                  << opened.size() << (agree ? "" : "  <-- DISAGREE") << ": " << rows.joinIntoString (", ") << std::endl;
    }

    juce::Array<MusicFile> all;
    lib.database->queryTracks ({}, "id", 0, -1, all);
    for (const auto& t : all)
        if (t.album.trim().isNotEmpty() && cardsOfTrack[t.filePath] != 1)
        {
            ++faults;
            std::cout << t.fileName << " is on " << cardsOfTrack[t.filePath] << " cards  <-- FAULT" << std::endl;
        }
    if (inputs.totals.albumCount != data.albums.size())
        ++faults, std::cout << "banner figure and cards disagree  <-- FAULT" << std::endl;
    std::cout << (faults == 0 ? "every track on exactly one card, counts agree" : "FAULTS " + juce::String (faults)) << std::endl;
    return faults == 0 ? 0 : 2;
}
