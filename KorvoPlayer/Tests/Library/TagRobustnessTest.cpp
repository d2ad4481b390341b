// Damaged files: every truncation and many random corruptions of a valid file of each format must
// still give a complete track record, never an exception or a crash.

#include "TagFixtures.h"

using namespace tagfixtures;

namespace
{
struct Fixture
{
    std::string fileName;
    Bytes content;
};

std::vector<Fixture> fixtures()
{
    Id3Builder v4 (4);
    v4.frame ("TIT2", Bytes().u8 (1).bytes ({ 0xff, 0xfe }).utf16 ("\xe6\xad\x8c Title", false))
        .text ("TPE1", "Artist").text ("TALB", "Album")
        .frame ("COMM", Bytes().u8 (0).str ("eng").str ("d").u8 (0).str ("comment"))
        .frame ("TCON", Bytes().u8 (0).bytes ({ 'R', 0xff, 0x00, 0xe0 }), 0x02)
        .frame ("TRCK", Bytes().synchsafe (2).u8 (0).str ("3"), 0x01);

    juce::MemoryOutputStream packed;
    {
        juce::GZIPCompressorOutputStream z (packed, 9);
        z.write ("\x00Zipped", 7);
    }
    Id3Builder v3 (3);
    v3.tagFlags = 0x40;
    v3.body.be32 (6).zeros (6);
    v3.frame ("TIT2", Bytes().be32 (7).raw (packed.getData(), packed.getDataSize()), 0x80).text ("TYER", "2001", 0).text ("TDAT", "0102", 0).text ("TPE1", "Artist", 0);

    const auto mp3Frames = xingFrame ({ 0xff, 0xfb, 0x90, 0x00 }, 36, 3, 100, 41700);
    const auto asfObjects = Bytes().add (asfContentDescription ("T", "A"))
                                .add (asfExtended ({ { "WM/AlbumTitle", wstr ("Alb") }, { "WM/Year", wstr ("2001") } }));

    return {
        { "v4.mp3", Bytes().add (v4.build (20)).add (mp3Frames).add (id3v1 ("T1", "A1", "1999", 3)) },
        { "v3.mp3", Bytes().add (v3.build()).add (mp3Frames) },
        { "a.flac", flacFile ({ "TITLE=Title", "ARTIST=Artist", "DATE=2001", "TRACKNUMBER=1" }) },
        { "a.ogg", oggVorbisFile ({ "TITLE=Title", "ARTIST=\xd6\xd0\xce\xc4" }) },
        { "a.m4a", mp4File (Bytes().add (mp4Item (cNam, 1, Bytes().str ("T"))).add (mp4Item (cArt, 2, Bytes().utf16 ("A", true)))
                                .add (mp4Item ("trkn", 0, Bytes().bytes ({ 0, 0, 0, 2, 0, 9, 0, 0 })))) },
        { "a.wav", wavFile (riffChunk ("LIST", Bytes().str ("INFO").add (riffChunk ("INAM", Bytes().str ("Title"))).add (riffChunk ("IART", Bytes().str ("Art"))))) },
        { "a.aiff", aiffFile (Bytes().add (aiffChunk ("NAME", Bytes().str ("Name"))).add (aiffChunk ("AUTH", Bytes().str ("Auth"))).add (aiffChunk ("SSND", Bytes().zeros (64)))) },
        { "a.ape", apeFile ({ apeItem ("Title", "T"), apeItem ("Artist", "A"), apeItem ("Year", "2001") }, true) },
        { "a.wma", asfFile (asfObjects, 2) },
        { "a.dsf", dsfFile (id3Tag ("T", "A"), true) },
        { "a.dff", dffFile (Bytes().add (dffChunk ("DSD ", Bytes().zeros (33))).add (dffChunk ("ID3 ", id3Tag ("T", "A")))) },
        { "a.aac", Bytes().bytes ({ 0xff, 0xf1, 0x50, 0x80, 0x2e, 0x9f, 0xfc }).zeros (365) },
    };
}

void expectComplete (const MusicFile& t, const std::string& what)
{
    EXPECT_TRUE (t.title.isNotEmpty()) << what;
    EXPECT_TRUE (t.artist.isNotEmpty()) << what;
    EXPECT_TRUE (t.album.isNotEmpty()) << what;
    EXPECT_TRUE (t.format.isNotEmpty()) << what;
    EXPECT_TRUE (t.bitrate.isEmpty() || t.bitrate.endsWith (" kbps")) << what;
    EXPECT_GE (t.audioQuality, 1) << what;
    EXPECT_LE (t.audioQuality, 4) << what;
}

void populateNoThrow (const juce::File& f, const std::string& what)
{
    FakeReader reader ("Fake", 44100.0, 44100);
    MusicFile t;
    EXPECT_NO_THROW (AudioMetadataReader::populateMusicFile (&reader, t, f)) << what;
    expectComplete (t, what);
}
} // namespace

TEST (TagRobustness, ValidFixturesReadTheirTags)
{
    korvotest::TempDir dir;
    for (const auto& fx : fixtures())
    {
        const auto f = dir.file (fx.fileName);
        fx.content.writeTo (f);
        FakeReader reader ("Fake", 44100.0, 44100);
        MusicFile t;
        AudioMetadataReader::populateMusicFile (&reader, t, f);
        if (! f.hasFileExtension ("aac")) // raw ADTS carries no tags
            EXPECT_NE (t.artist, "Unknown Artist") << fx.fileName;
    }
}

TEST (TagRobustness, TruncatedFilesNeverFail)
{
    korvotest::TempDir dir;
    for (const auto& fx : fixtures())
    {
        const auto f = dir.file (fx.fileName);
        for (size_t n = 0; n < fx.content.size(); ++n)
        {
            Bytes cut;
            cut.raw (fx.content.v.data(), n);
            cut.writeTo (f);
            populateNoThrow (f, fx.fileName + " cut at " + std::to_string (n));
        }
    }
}

TEST (TagRobustness, CorruptedFilesNeverFail)
{
    korvotest::TempDir dir;
    juce::Random random (20240611);
    const juce::uint8 extremes[] = { 0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff };

    for (const auto& fx : fixtures())
    {
        const auto f = dir.file (fx.fileName);
        const int size = (int) fx.content.size();

        for (int round = 0; round < 300; ++round)
        {
            Bytes bad = fx.content;
            const int edits = 1 + random.nextInt (6);
            for (int e = 0; e < edits; ++e)
            {
                // Tags sit near the start or the end: aim most edits there.
                const int region = juce::jmin (size, 600);
                int pos = random.nextInt (region);
                if (random.nextBool())
                    pos = size - 1 - pos;

                if (random.nextInt (3) == 0 && pos + 4 <= size)
                {
                    // A size field made huge or tiny.
                    const auto value = extremes[random.nextInt ((int) std::size (extremes))];
                    for (int k = 0; k < 4; ++k)
                        bad.v[(size_t) (pos + k)] = value;
                }
                else
                {
                    bad.v[(size_t) pos] = (juce::uint8) random.nextInt (256);
                }
            }
            bad.writeTo (f);
            populateNoThrow (f, fx.fileName + " round " + std::to_string (round));
        }
    }
}

TEST (TagRobustness, ParallelScansGiveTheSameTracks)
{
    // The scan parses files on several threads at once; tables and converters are shared.
    korvotest::TempDir dir;
    std::vector<juce::File> files;
    for (const auto& fx : fixtures())
    {
        files.push_back (dir.file (fx.fileName));
        fx.content.writeTo (files.back());
    }
    // Legacy text on every path: GBK in a Latin-1 frame, a Shift JIS Vorbis comment.
    Id3Builder legacy (3);
    legacy.frame ("TIT2", Bytes().u8 (0).bytes ({ 0xd6, 0xd0, 0xce, 0xc4 })).frame ("TPE1", Bytes().u8 (0).bytes ({ 0xb1, 0xb2, 0xb3 }));
    files.push_back (dir.file ("legacy.mp3"));
    legacy.build().writeTo (files.back());
    files.push_back (dir.file ("legacy.flac"));
    flacFile ({ "TITLE=\xb1\xb2\xb3", "ARTIST=\xd6\xd0" }).writeTo (files.back());

    auto scan = [&files]
    {
        std::vector<juce::String> out;
        for (const auto& f : files)
        {
            FakeReader reader ("Fake", 44100.0, 44100);
            MusicFile t;
            AudioMetadataReader::populateMusicFile (&reader, t, f);
            out.push_back (t.title + "|" + t.artist + "|" + t.album + "|" + t.year + "|" + t.bitrate);
        }
        return out;
    };

    const auto reference = scan();
    EXPECT_EQ (utf8 (reference[reference.size() - 2].upToFirstOccurrenceOf ("|", false, false)), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ (utf8 (reference.back().upToFirstOccurrenceOf ("|", false, false)), "\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3");

    std::vector<std::vector<juce::String>> results (6);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back ([&r, &scan]
        {
            for (int i = 0; i < 10; ++i)
                r = scan();
        });
    for (auto& t : threads)
        t.join();

    for (const auto& r : results)
        EXPECT_EQ (r, reference);
}
