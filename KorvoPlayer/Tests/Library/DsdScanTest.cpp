// DSD files and SACD disc images as the library scan reads them.
#include <gtest/gtest.h>

#include "Audio/DsdFixtures.h"
#include "LibraryScanFixture.h"

using namespace libscantest;

namespace
{
bool writeBytes (const juce::File& f, const dsdfixture::Bytes& b)
{
    return f.getParentDirectory().createDirectory() && f.replaceWithData (b.data(), b.size());
}
} // namespace

// A disc image has no tag but its own track texts: the library shows the first track's title
// and performer. A DSF without a tag keeps the file name, not a placeholder of its container.
TEST (DsdScan, ADiscImageShowsItsTrackTextsAndAnUntaggedFileItsName)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    const int rate = 2822400;

    std::vector<dsdfixture::IsoTrack> tracks;
    for (const auto& [title, performer] : { std::pair<const char*, const char*> { "Aria Opening", "Lumen Quartet" },
                                            { "Second Movement", "Lumen Quartet" } })
    {
        const auto bits = (int64_t) 75 * dsdfixture::isoFrameBytes / 2 * 8;
        const auto c = dsdfixture::modulateSine (1000.0, 0.25, rate, bits);
        tracks.push_back ({ dsdfixture::interleave ({ c, c }), title, performer });
    }
    ASSERT_TRUE (writeBytes (root.getChildFile ("disc.iso"), dsdfixture::makeSacdIso (tracks)));
    // Texts of a disc that names no performer.
    ASSERT_TRUE (writeBytes (root.getChildFile ("anon.iso"), dsdfixture::makeSacdIso ({ { tracks[0].interleaved, "Untitled Piece", "" } })));
    const auto c = dsdfixture::modulateSine (1000.0, 0.25, rate, rate);
    ASSERT_TRUE (writeBytes (root.getChildFile ("plain take.dsf"), dsdfixture::makeDsf ({ c, c }, rate, rate)));

    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);

    struct Case
    {
        const char* file;
        const char* title;
        const char* artist;
    };
    const Case cases[] = {
        { "disc.iso", "Aria Opening", "Lumen Quartet" },
        { "anon.iso", "Untitled Piece", "Unknown Artist" },
        { "plain take.dsf", "plain take", "Unknown Artist" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        MusicFile t;
        ASSERT_TRUE (lib->findFileByPath (root.getChildFile (c.file).getFullPathName(), t));
        EXPECT_EQ (t.title, juce::String (c.title));
        EXPECT_EQ (t.artist, juce::String (c.artist));
        EXPECT_GT (t.duration, 0.9);
    }
}
