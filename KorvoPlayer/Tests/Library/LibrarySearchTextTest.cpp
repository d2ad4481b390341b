/*
 * Stores six tagged rows in a temporary library database, runs each query through the library's
 * track search and compares the paths found with the one path expected, across different scripts,
 * accents and punctuation.
 */
#include <gtest/gtest.h>

#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

namespace
{
// Punctuated names and non-Latin titles through the library search and the full-text index.
TEST (LibrarySearchText, PunctuatedAndNonLatinNamesAreFound)
{
    korvotest::TempDir temp;
    MusicLibrary lib;
    ASSERT_TRUE (lib.openDatabase (temp.file ("library.db")));
    ASSERT_TRUE (lib.database->isFts5Available());

    // The literals hold raw UTF-8 bytes, so they go through fromUTF8; the file name is what
    // follows the last slash, 1.flac for /m/1.flac.
    auto t = [] (const char* path, const char* title, const char* artist)
    {
        MusicFile r;
        r.filePath = juce::String::fromUTF8 (path);
        r.fileName = r.filePath.fromLastOccurrenceOf ("/", false, false);
        r.title = juce::String::fromUTF8 (title);
        r.artist = juce::String::fromUTF8 (artist);
        return r;
    };
    juce::Array<MusicFile> rows;
    rows.add (t ("/m/1.flac", "Thunderstruck", "AC/DC"));
    rows.add (t ("/m/2.flac", "Back in Black", "ACDC Tribute"));
    rows.add (t ("/m/3.flac", "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0 \xd0\xba\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb8", "\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe"));
    rows.add (t ("/m/4.flac", "Hopp\xc3\xadpolla", "Sigur R\xc3\xb3s"));
    rows.add (t ("/m/5.flac", "\xe5\x88\x9d\xe6\x81\x8b", "\xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0\xe3\x83\x92\xe3\x82\xab\xe3\x83\xab"));
    rows.add (t ("/m/6.flac", "It's \"Live\"", "Jay-Z"));
    ASSERT_TRUE (lib.database->upsertTracks (rows));

    struct Case { const char* query; const char* expectedPaths; };
    // Rows 1 and 2 keep the slashed and the joined spelling apart: AC/DC must not bring up ACDC
    // Tribute, and acdc must not bring up AC/DC.
    const Case cases[] = {
        { "AC/DC", "/m/1.flac" },
        { "ac/dc thunder", "/m/1.flac" },
        { "acdc", "/m/2.flac" },
        { "\xd0\xba\xd0\xb8\xd0\xbd\xd0\xbe", "/m/3.flac" },                                   // case-folded Cyrillic
        { "\xd0\xba\xd1\x80\xd0\xbe\xd0\xb2", "/m/3.flac" },                                   // prefix of a word
        { "ros", "/m/4.flac" },                                                                // accents ignored
        { "\xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0", "/m/5.flac" },                               // start of a CJK run
        { "\xe5\x88\x9d\xe6\x81\x8b", "/m/5.flac" },
        { "jay-z", "/m/6.flac" },
        { "it's \"live\"", "/m/6.flac" },
    };
    for (const auto& c : cases)
    {
        juce::Array<MusicFile> out;
        lib.searchTracks (juce::String::fromUTF8 (c.query), 50, out);
        juce::StringArray paths;
        for (const auto& r : out)
            paths.add (r.filePath);
        // The paths are joined before the comparison, so a query passes only with exactly one hit:
        // a second row would give a list such as /m/1.flac,/m/2.flac, and no row an empty string.
        EXPECT_EQ (paths.joinIntoString (","), c.expectedPaths) << c.query;
    }
}
} // namespace
