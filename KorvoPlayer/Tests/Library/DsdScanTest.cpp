// DSD files and SACD disc images as the library scan reads them.
#include <gtest/gtest.h>

#include "Audio/DsdFixtures.h"
#include "LibraryScanFixture.h"
#include "TagFixtures.h"

#include <optional>

using namespace libscantest;

namespace
{
bool writeBytes (const juce::File& f, const dsdfixture::Bytes& b)
{
    return f.getParentDirectory().createDirectory() && f.replaceWithData (b.data(), b.size());
}

// A library on `root`, scanned once.
std::unique_ptr<MusicLibrary> scannedLibrary (const korvotest::TempDir& tmp, const juce::File& root)
{
    auto lib = openLibrary (tmp.file ("library.db"), { root });
    juce::AudioFormatManager fm;
    lib->scanAllFolders (fm, false);
    return lib;
}

// The library's entry for `file` below `root`, if it lists it.
std::optional<MusicFile> listed (MusicLibrary& lib, const juce::File& root, const char* file)
{
    MusicFile t;
    if (! lib.findFileByPath (root.getChildFile (file).getFullPathName(), t))
        return std::nullopt;
    return t;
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

    const auto lib = scannedLibrary (tmp, root);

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
        const auto t = listed (*lib, root, c.file);
        ASSERT_TRUE (t.has_value());
        EXPECT_EQ (t->title, juce::String (c.title));
        EXPECT_EQ (t->artist, juce::String (c.artist));
        EXPECT_GT (t->duration, 0.9);
    }
}

namespace dsdscan
{
constexpr int rate = 2822400;

size_t soundDataAt (const dsdfixture::Bytes& dff)
{
    const std::string text (dff.begin(), dff.end());
    return text.find ("DSD ", text.find ("CMPR") + 16);
}

// A DSDIFF file of `seconds` of sine with `chunks` after its sound data.
dsdfixture::Bytes dffWith (double seconds, const Bytes& chunks)
{
    const auto c = dsdfixture::modulateSine (1000.0, 0.25, rate, (int64_t) (seconds * rate));
    auto dff = dsdfixture::makeDff ({ c, c }, rate);
    dff.insert (dff.end(), chunks.v.begin(), chunks.v.end());
    dsdfixture::putBe (dff, 4, dff.size() - 12, 8);
    return dff;
}

dsdfixture::Bytes oneSecondDsf()
{
    const auto c = dsdfixture::modulateSine (1000.0, 0.25, rate, rate);
    return dsdfixture::makeDsf ({ c, c }, rate, rate);
}
} // namespace dsdscan

// A cut file, or one whose header claims more than its data, lists with the length of the audio
// it holds: the library's duration is the one the bar and the seek range show.
TEST (DsdScan, DurationIsThatOfTheAudioTheFileHolds)
{
    using namespace dsdscan;
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    const int group = 2 * 4096; // one block of each channel

    auto cutDsf = oneSecondDsf();
    cutDsf.resize (dsdfixture::dsfSampleDataOffset + 43 * group);
    auto longHeaderDsf = oneSecondDsf();
    dsdfixture::putLe (longHeaderDsf, 64, (uint64_t) 4 * rate, 8);
    auto cutDff = dffWith (1.0, {});
    cutDff.resize (soundDataAt (cutDff) + 12 + rate / 8 * 2 / 2);

    struct Case
    {
        const char* file;
        dsdfixture::Bytes bytes;
        double seconds;
    };
    const Case cases[] = {
        { "whole.dsf", oneSecondDsf(), 1.0 },
        { "cut.dsf", cutDsf, 43 * 4096 * 8 / 32 / 88200.0 },
        { "long header.dsf", longHeaderDsf, 87 * 4096 * 8 / 32 / 88200.0 }, // the padding of the last block counts
        { "whole.dff", dffWith (1.0, {}), 1.0 },
        { "cut.dff", cutDff, 0.5 },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (writeBytes (root.getChildFile (c.file), c.bytes)) << c.file;

    const auto lib = scannedLibrary (tmp, root);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto t = listed (*lib, root, c.file);
        ASSERT_TRUE (t.has_value());
        EXPECT_NEAR (t->duration, c.seconds, 1e-6);
    }
}

// A DSDIFF file tagged only in its edited-master chunk lists with that title and artist; an ID3
// tag, where there is one, gives the texts.
TEST (DsdScan, DsdiffEditedMasterTextsListWhereNoId3TagGivesThem)
{
    using namespace dsdscan;
    using namespace tagfixtures;
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Music");
    const auto master = dffChunk ("DIIN", Bytes().add (dffMasterText ("DITI", "Night Song")).add (dffMasterText ("DIAR", "Vela Ensemble")));

    struct Case
    {
        const char* file;
        Bytes chunks;
        const char* title;
        const char* artist;
    };
    const Case cases[] = {
        { "master only.dff", master, "Night Song", "Vela Ensemble" },
        { "tagged.dff", Bytes().add (master).add (dffChunk ("ID3 ", id3Tag ("Tag Title", "Tag Artist"))), "Tag Title", "Tag Artist" },
        { "untagged take.dff", {}, "untagged take", "Unknown Artist" },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (writeBytes (root.getChildFile (c.file), dffWith (0.5, c.chunks))) << c.file;

    const auto lib = scannedLibrary (tmp, root);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto t = listed (*lib, root, c.file);
        ASSERT_TRUE (t.has_value());
        EXPECT_EQ (t->title, juce::String (c.title));
        EXPECT_EQ (t->artist, juce::String (c.artist));
        EXPECT_NEAR (t->duration, 0.5, 1e-6);
    }
}
