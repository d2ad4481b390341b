/*
 * Builds small media files byte by byte and checks which track fields, format names, quality
 * classes and bit rates the library derives from them. The populate helpers join such a file with
 * a fake audio reader, so the file's own tags and the reader's values can be varied separately.
 * Other tests call the TagAccess functions directly, and some of the bit rate cases are then
 * repeated through populate to see the final text and quality class. Written files share one
 * folder, so using a name again means the same path.
 */
#include "TagFixtures.h"

using namespace tagfixtures;

namespace trackpopulationtest
{
// Fields are preset before the call so that both kinds of rule become visible: the play count and
// cover key must survive, while the three stale values must be gone afterwards.
MusicFile populate (const juce::File& f, juce::AudioFormatReader& reader)
{
    MusicFile t;
    t.filePath = f.getFullPathName();
    t.playCount = 7;
    t.coverArtCacheKey = "key";
    t.encodedBy = "stale";
    t.catalogNumber = "stale";
    t.barcode = "stale";
    AudioMetadataReader::populateMusicFile (&reader, t, f);
    return t;
}

// The defaults give 441000 ÷ 44100 = 10 seconds, which the bit rate expectations further down rely
// on.
MusicFile populate (const juce::File& f, double rate = 44100.0, juce::int64 length = 441000, const juce::StringPairArray& meta = {})
{
    FakeReader reader ("Fake Format", rate, length);
    reader.metadataValues = meta;
    return populate (f, reader);
}

juce::String kbps (size_t value) { return juce::String ((juce::int64) value) + " kbps"; }

// The name appears just in failure messages; the test that uses these writes each content to the
// same path.
struct Fixture
{
    const char* name;
    Bytes content;
};

korvotest::TempDir& sharedDir()
{
    // Created at the first call and kept until the program ends, so files stay available across
    // tests.
    static korvotest::TempDir dir;
    return dir;
}

juce::File write (const std::string& name, const Bytes& content)
{
    const auto f = sharedDir().file (name);
    content.writeTo (f);
    return f;
}

TEST (TrackPopulation, Mp4ItemList)
{
    // The number after each key is the data type: 1 for UTF-8, 2 for UTF-16, 0 for binary. The
    // album has another box in front of its data, so the reader has to search for the data box
    // instead of taking the first child. In the track item the number is 7 and the total 12, and
    // just the 7 is expected.
    const auto items = Bytes().add (mp4Item (cNam, 1, Bytes().str ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")))
                           .add (mp4Item (cArt, 2, Bytes().utf16 ("\xd0\x90\xd1\x80\xd1\x82", true)))
                           .add (box (cAlb, Bytes().add (box ("mean", Bytes().str ("com.apple.iTunes"))).add (box ("data", Bytes().be32 (1).be32 (0).str ("Album")))))
                           .add (mp4Item (cGen, 1, Bytes().str ("Ambient")))
                           .add (mp4Item (cDay, 1, Bytes().str ("2011-03-04T00:00:00Z")))
                           .add (mp4Item (cWrt, 1, Bytes().str ("Writer")))
                           .add (mp4Item ("trkn", 0, Bytes().bytes ({ 0, 0, 0, 7, 0, 12, 0, 0 })))
                           .add (mp4Item ("disk", 0, Bytes().bytes ({ 0, 0, 0x01, 0x2c, 0, 0 })))
                           .add (mp4Item ("aART", 1, Bytes().str ("Compilers")))
                           .add (mp4Item (cGen, 1, Bytes().str ("Later genre wins")));

    const auto t = populate (write ("tags.m4a", mp4File (items)));
    // Compared as raw UTF-8 bytes. The artist was stored as UTF-16, so its check also covers the
    // conversion.
    EXPECT_EQ (utf8 (t.title), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    EXPECT_EQ (utf8 (t.artist), "\xd0\x90\xd1\x80\xd1\x82");
    EXPECT_EQ (t.album, "Album");
    EXPECT_EQ (t.albumArtist, "Compilers");
    EXPECT_EQ (t.genre, "Later genre wins");
    EXPECT_EQ (t.year, "2011-03-04T00:00:00Z");
    EXPECT_EQ (t.releaseDate, "2011-03-04T00:00:00Z");
    EXPECT_EQ (t.composer, "Writer");
    EXPECT_EQ (t.trackNumber, "7");
    EXPECT_EQ (t.discNumber, "300"); // 16-bit number, not just its low byte
    EXPECT_EQ (t.format, "MP4");

    // An item list behind the first 256 KiB is not seen; the title falls back to the file name.
    const auto late = populate (write ("Late Song.m4a", mp4File (items, 300000)));
    // The 300000 bytes exceed the limit of 262144. Title and artist differ in their last resort:
    // the title takes the file name, the artist a fixed placeholder.
    EXPECT_EQ (late.title, "Late Song");
    EXPECT_EQ (late.artist, "Unknown Artist");

    // Raw ADTS has no item list at all.
    const auto adts = populate (write ("raw.aac", Bytes().bytes ({ 0xff, 0xf1, 0x50, 0x80, 0x2e, 0x9f, 0xfc }).zeros (400).add (box ("ilst", items))));
    // The item list lies only some 400 bytes into the file, well within reach, so it must be the
    // ADTS start of the file that keeps it from being used.
    EXPECT_EQ (adts.title, "raw");

    // Malformed items end the walk; items before them stay.
    const auto broken = Bytes().add (mp4Item (cNam, 1, Bytes().str ("Kept")))
                            .add (box (cArt, Bytes().add (box ("data", Bytes().be32 (1)))))        // data of 12 bytes: no value
                            .add (Bytes().be32 (0xffff).str (cAlb).str ("short"));                // runs past the list
    const auto b = populate (write ("broken.mp4", mp4File (broken)));
    // The title stands before both damaged items and has to survive them.
    EXPECT_EQ (b.title, "Kept");
    EXPECT_EQ (b.artist, "Unknown Artist");
}

// Follows one field through its sources in order of rank: the ID3v2 tag, the ID3v1 trailer, the
// reader's metadata and finally the file name. An empty value counts as missing and passes the
// turn to the next source.
TEST (TrackPopulation, Mp3Id3v2ThenId3v1ThenReaderMetadata)
{
    Id3Builder v2 (3);
    v2.text ("TIT2", "", 0).text ("TPE1", "V2 Artist", 0);
    const auto both = write ("both.mp3", Bytes().add (v2.build (10)).add (mpegFrames ({ 0xff, 0xfb, 0x90, 0x00 }, 3)).add (id3v1 ("V1 Title", "V1 Artist", "1987", 125)));
    const auto t = populate (both);
    EXPECT_EQ (t.title, "V1 Title");  // the empty v2 frame leaves the field to the trailer
    EXPECT_EQ (t.artist, "V2 Artist");
    // The album isn't among the arguments above; the trailer helper fills it in itself.
    EXPECT_EQ (t.album, "V1 Album");
    EXPECT_EQ (t.year, "1987");
    EXPECT_EQ (t.genre, "Dance Hall");

    // Index 125 still gave a name above, so 126 tests the first value past the end of the list and
    // 255 the highest a byte can hold. Both must give an empty genre.
    for (int genre : { 126, 255 })
    {
        const auto g = populate (write ("genre.mp3", Bytes().add (mpegFrames ({ 0xff, 0xfb, 0x90, 0x00 }, 3)).add (id3v1 ("T", "A", "2000", genre))));
        EXPECT_EQ (g.genre, "") << genre;
    }

    // No trailer: an empty title frame gives way to the reader's own value, then to the file name.
    const auto noTrailer = write ("No Trailer.mp3", Bytes().add (v2.build()).add (mpegFrames ({ 0xff, 0xfb, 0x90, 0x00 }, 3)));
    juce::StringPairArray meta;
    meta.set ("Title", "Reader Title");
    // The same file is read twice, with and without a title from the reader, so the difference
    // comes from the reader's metadata alone.
    EXPECT_EQ (populate (noTrailer, 44100.0, 441000, meta).title, "Reader Title");
    EXPECT_EQ (populate (noTrailer).title, "No Trailer");

    // A version 2.2 tag gives nothing; the trailer and the reader still fill fields.
    Id3Builder v22 (2);
    v22.frame ("TT2", Bytes().u8 (0).str ("Ignored"));
    juce::StringPairArray composer;
    composer.set ("TCOM", "Reader Composer");
    // The trailer's artist is empty here, and the composer is a field that the trailer can't hold,
    // so it has to come from the reader.
    const auto old = populate (write ("old.mp3", Bytes().add (v22.build()).add (mpegFrames ({ 0xff, 0xfb, 0x90, 0x00 }, 3)).add (id3v1 ("Trailer", "", "", 0))), 44100.0, 441000, composer);
    EXPECT_EQ (old.title, "Trailer");
    EXPECT_EQ (old.composer, "Reader Composer");

    // A size field far beyond the file is not allocated or read; the trailer still counts.
    auto huge = Bytes().str ("ID3").u8 (3).u8 (0).u8 (0).bytes ({ 0x7f, 0x7f, 0x7f, 0x7f }).str ("TIT2")
                    .add (mpegFrames ({ 0xff, 0xfb, 0x90, 0x00 }, 2)).add (id3v1 ("Survivor", "A", "", 0));
    // The tag size uses seven bits of each byte, so four bytes of 0x7f claim 268435455 bytes in a
    // file that is tiny by comparison.
    EXPECT_EQ (populate (write ("huge.mp3", huge)).title, "Survivor");
}

TEST (TrackPopulation, ReaderFallbackAndCopyRules)
{
    // Zeros under an unknown extension hold no tags, so each value below comes from the reader or
    // a fallback.
    const auto f = write ("Plain Name.xyz", Bytes().zeros (100));

    juce::StringPairArray meta;
    // The keys are a mix of names from several tag formats, to check that each is mapped to its
    // field. Padding is trimmed, and an artist of spaces alone becomes empty and then the
    // placeholder.
    meta.set ("NAME", "  Padded Title  ");
    meta.set ("IART", "   ");
    meta.set ("DATE", "2001-02-03");
    meta.set ("TRACKNUMBER", " 3/12 ");
    meta.set ("DISCNUMBER", "1/2");
    meta.set ("TPE3", "Conductor");
    meta.set ("SUBTITLE", "Sub");
    meta.set ("COPYRIGHT", "(C) X");
    meta.set ("Comment", "comments have no fallback");
    meta.set ("BPM", "120");

    const auto t = populate (f, 48000.0, 48000, meta);
    EXPECT_EQ (t.title, "Padded Title");
    EXPECT_EQ (t.artist, "Unknown Artist");
    EXPECT_EQ (t.album, "Unknown Album");
    EXPECT_EQ (t.year, "2001-02-03");
    EXPECT_EQ (t.releaseDate, "2001-02-03");
    EXPECT_EQ (t.trackNumber, "3/12");
    EXPECT_EQ (t.discNumber, "1/2");
    EXPECT_EQ (t.conductor, "Conductor");
    EXPECT_EQ (t.subtitle, "Sub");
    EXPECT_EQ (t.copyright, "(C) X");
    // The reader did supply a BPM value, yet the field stays empty: not every field is filled from
    // the reader's metadata.
    EXPECT_EQ (t.bpm, "");
    EXPECT_EQ (t.format, "XYZ");
    EXPECT_DOUBLE_EQ (t.duration, 1.0);
    EXPECT_EQ (t.sampleRate, 48000);
    EXPECT_EQ (t.numChannels, 2);

    // Fields the reader must not touch, and fields it always clears.
    EXPECT_EQ (t.playCount, 7);
    EXPECT_EQ (t.coverArtCacheKey, "key");
    EXPECT_EQ (t.filePath, f.getFullPathName());
    // The stale values are cleared although neither the file nor the reader offers a replacement.
    EXPECT_EQ (t.encodedBy, "");
    EXPECT_EQ (t.catalogNumber, "");
    EXPECT_EQ (t.barcode, "");

    // Key order: the first non-empty value wins.
    juce::StringPairArray order;
    // The values name the place of their key in the lookup order. Title is looked up earlier but
    // is empty, so the search goes on to TIT2.
    order.set ("TIT2", "third");
    order.set ("INAM", "fifth");
    order.set ("Title", "");
    EXPECT_EQ (populate (f, 44100.0, 100, order).title, "third");

    // Tag values beat reader values; work goes into set_subtitle as well.
    Id3Builder tag (4);
    tag.text ("TIT2", "Tag Title").text ("TIT1", "The Work").text ("TKEY", " Am ").text ("TMOO", " calm ");
    juce::StringPairArray other;
    other.set ("Title", "Reader Title");
    // The file is a bare tag without a single audio frame, which shows that reading tags doesn't
    // depend on finding audio.
    const auto w = populate (write ("work.mp3", tag.build()), 44100.0, 100, other);
    EXPECT_EQ (w.title, "Tag Title");
    EXPECT_EQ (w.work, "The Work");
    EXPECT_EQ (w.setSubtitle, "The Work");
    EXPECT_EQ (w.musicalKey, "Am");   // trimmed
    EXPECT_EQ (w.mood, " calm ");     // copied unchanged
}

TEST (TrackPopulation, DurationLimits)
{
    const auto f = write ("d.xyz", Bytes().zeros (10));
    struct Case { double rate; juce::int64 length; double expected; };
    // At 48000 Hz, 29030400000 samples are exactly 604800 seconds, or seven days. That length is
    // the first to be refused and one sample less is still accepted. A negative length and a rate
    // of zero, which can't be divided by, also give 0.
    const Case cases[] = {
        { 48000.0, 29030399999LL, 29030399999.0 / 48000.0 },
        { 48000.0, 29030400000LL, 0.0 },
        { 48000.0, -5, 0.0 },
        { 0.0, 1000, 0.0 },
        { 44100.0, 22050, 0.5 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (populate (f, c.rate, c.length).duration, c.expected) << c.length;
}

TEST (FormatAndQuality, FormatNames)
{
    // Extensions match in any case. Unknown ones are returned in capitals, as with MOV, and the
    // reader's name is used just when there is no extension, which includes a name ending in a
    // dot.
    struct Case { const char* file; const char* expected; };
    const Case cases[] = {
        { "Song.FLAC", "FLAC" }, { "a.mp3", "MP3" }, { "a.wav", "WAV" }, { "a.aif", "AIFF" }, { "a.aiff", "AIFF" },
        { "a.ogg", "OGG Vorbis" }, { "a.m4a", "MP4" }, { "a.mp4", "MP4" }, { "a.aac", "AAC" }, { "a.wma", "WMA" },
        { "a.ape", "APE" }, { "a.dsf", "DSF/DSD" }, { "a.dff", "DFF/DSD" }, { "a.webm", "WebM" }, { "a.opus", "Opus" },
        { "a.mkv", "MKV" }, { "Song.dsdiff", "DSDIFF" }, { "clip.mov", "MOV" }, { "noext", "Reader Name" }, { "dot.", "Reader Name" },
    };
    // The test creates none of these files, so the name alone has to be enough for the result.
    for (const auto& c : cases)
        EXPECT_EQ (TagAccess::detectFormat (juce::File ("/tmp").getChildFile (c.file), "Reader Name"), c.expected) << c.file;
}

TEST (FormatAndQuality, QualityClasses)
{
    struct Case { const char* format; const char* bitrate; int expected; };
    // The format decides first: FLAC gets 2 even with no bit rate or 0 kbps. For others the rate
    // matters, and the limits differ by format: MP3 needs more than 256 kbps for a 4, while MP4
    // stays at 3 even with 320. WAV falls from 2 to 1 to 3 as the rate drops.
    const Case cases[] = {
        { "FLAC", "", 2 },            { "flac", "0 kbps", 2 },      { "DSF/DSD", "", 2 },         { "DSD", "5644 kbps", 2 },
        { "AIFF", "1411 kbps", 2 },   { "APE", "", 2 },             { "MP3", "", 3 },             { "MP3", "320 kbps", 4 },
        { "MP3", "256 kbps", 3 },     { "MP3", "192 kbps", 3 },     { "WAV", "1411 kbps", 2 },    { "WAV", "706 kbps", 1 },
        { "WAV", "176 kbps", 3 },     { "OGG Vorbis", "500 kbps", 3 }, { "Opus", "320 kbps", 4 }, { "MP4", "320 kbps", 3 },
        { "AAC", "257 kbps", 4 },     { "XYZ", "2000 kbps", 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TagAccess::classify (c.format, c.bitrate), c.expected) << c.format << " " << c.bitrate;
}

TEST (FormatAndQuality, Mp3BitrateProbe)
{
    // The upper half of the third byte is an index into the bit rate table of the MPEG version: 9
    // means 128 kbps in MPEG-1, 8 means 64 in MPEG-2 and 4 means 32 in MPEG-2.5. The 0xc0 at the
    // end of the second header marks mono.
    const std::initializer_list<int> mpeg1At128 = { 0xff, 0xfb, 0x90, 0x00 };
    const std::initializer_list<int> mpeg1MonoAt128 = { 0xff, 0xfb, 0x90, 0xc0 };
    const std::initializer_list<int> mpeg2At64 = { 0xff, 0xf3, 0x80, 0x00 };
    const std::initializer_list<int> mpeg25At32 = { 0xff, 0xe3, 0x40, 0x00 };

    Id3Builder bigTag (3);
    bigTag.text ("TIT2", "Behind a big tag", 0);

    // The Xing header sits behind the side information, whose size depends on version and
    // channels, hence offset 36 for MPEG-1 stereo and 21 for the others. Flags of 3 announce both
    // a frame and a byte count, 1 a frame count alone.
    const Fixture cases[] = {
        { "cbr 320 behind 1 MB tag", Bytes().add (bigTag.build (1048576)).zeros (7).add (mpegFrames ({ 0xff, 0xfb, 0xe0, 0x44 }, 4)) },
        { "cbr 192", mpegFrames ({ 0xff, 0xfb, 0xb0, 0x00 }, 4) },
        { "xing mpeg-1", xingFrame (mpeg1At128, 36, 3, 10000, 4800000) },
        { "xing mpeg-1 mono", xingFrame (mpeg1MonoAt128, 21, 3, 10000, 4800000) },
        { "xing mpeg-2", xingFrame (mpeg2At64, 21, 3, 1000, 1000000) },
        { "xing mpeg-2.5", xingFrame (mpeg25At32, 21, 3, 1000, 100000) },
        { "xing without byte count", xingFrame (mpeg1At128, 36, 1, 10000, 4800000) },
        { "info header", xingFrame (mpeg1At128, 36, 3, 100, 0) },
        { "layer II is no match", mpegFrames ({ 0xff, 0xfd, 0x90, 0x00 }, 4) },
        { "too short", Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x00, 0, 0 }) },
    };
    // Must stay in step with the cases by index. With 10000 frames of 1152 samples at 44100 Hz the
    // audio lasts 261.2 s, and 4800000 × 8 bits over that time is 147 kbps. MPEG-2 has 576 samples
    // per frame: 1000 frames at 22050 Hz last 26.1 s, giving 306. Without a usable byte count the
    // rate of the frame itself, 128, is taken.
    const int expected[] = { 320, 192, 147, 147, 306, 15, 128, 128, 0, 0 };

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (TagAccess::mp3Bitrate (write ("probe.mp3", cases[i].content)), expected[i]) << cases[i].name;

    // Through population: a probe result is used, a failed probe falls back to size ÷ duration.
    const auto cbr = populate (write ("cbr.mp3", cases[0].content));
    // Shows that the large tag is read for its title and also skipped to find the first frame.
    EXPECT_EQ (cbr.bitrate, "320 kbps");
    EXPECT_EQ (cbr.audioQuality, 4);
    EXPECT_EQ (cbr.title, "Behind a big tag");

    const auto f = write ("noframes.mp3", Bytes().zeros (100000));
    EXPECT_EQ (populate (f, 44100.0, 441000).bitrate, "80 kbps"); // 100000 × 8 ÷ 10 s
}

TEST (FormatAndQuality, AacAndContainerEstimates)
{
    // The frame length is spread over three bytes: 0x2e × 8 + 4 = 372 bytes. A frame holds 1024
    // samples, so 372 × 8 × 44100 ÷ 1024 is 128165 bits per second, cut to 128.
    EXPECT_EQ (TagAccess::adtsBitrate (Bytes().bytes ({ 0xff, 0xf1, 0x50, 0x80, 0x2e, 0x9f, 0xfc, 0, 0, 0 }).v), 128);
    // Sample rate index 13 stands for no rate, so nothing can be calculated and the result is 0.
    // The next two cases break the sync bits and end before the frame length is complete.
    EXPECT_EQ (TagAccess::adtsBitrate (Bytes().bytes ({ 0xff, 0xf1, 0x50 | (13 << 2), 0x80, 0x2e, 0x9f, 0xfc, 0, 0, 0 }).v), 0);
    EXPECT_EQ (TagAccess::adtsBitrate (Bytes().bytes ({ 0xff, 0xe1, 0x50, 0x80, 0x2e, 0x9f, 0xfc, 0, 0, 0 }).v), 0);
    EXPECT_EQ (TagAccess::adtsBitrate (Bytes().bytes ({ 0xff, 0xf1, 0x50, 0x80, 0x2e }).v), 0);

    // ADTS in a .aac file; the reader's length is ignored when the header probe works.
    const auto adts = write ("a.aac", Bytes().bytes ({ 0xff, 0xf1, 0x50, 0x80, 0x2e, 0x9f, 0xfc }).zeros (365));
    // With a reader length of 0 there is no duration to divide by, so 128 can come just from the
    // frame header.
    EXPECT_EQ (populate (adts, 44100.0, 0).bitrate, "128 kbps");

    // .aac that is really MP4: file size over the movie header's duration (10 s).
    auto mp4Content = mp4File ({}, 0, 1000, 10000);
    mp4Content.zeros (200000);
    const auto inMp4 = write ("b.aac", mp4Content);
    // The divisions are whole-number ones and cut off the remainder, as the expected text does not
    // round up. The size includes the zeros added behind the boxes.
    EXPECT_EQ (populate (inMp4, 44100.0, 0).bitrate, kbps (mp4Content.size() * 8 / 10 / 1000));

    // FLAC, MP4 and APE use size ÷ duration even when that gives 0.
    const auto missing = sharedDir().file ("missing.flac");
    // This file is never written, so its size is 0. The quality is still 2, because FLAC is
    // classed by format, and the title comes from the name.
    const auto m = populate (missing, 44100.0, 441000);
    EXPECT_EQ (m.bitrate, "0 kbps");
    EXPECT_EQ (m.audioQuality, 2);
    EXPECT_EQ (m.title, "missing");

    // WAV: size ÷ duration, then the sample format when the length is unknown.
    Bytes cd;
    // Ten seconds of CD audio at 176400 bytes per second; 1764000 × 8 ÷ 10 gives 1411200 bits per
    // second. The content has no WAV header, so the extension has to be enough.
    cd.zeros (1764000);
    const auto wav = write ("cd.wav", cd);
    const auto w = populate (wav, 44100.0, 441000);
    EXPECT_EQ (w.bitrate, "1411 kbps");
    EXPECT_EQ (w.audioQuality, 2);

    // A length of 0 means the duration is unknown, so the rate is 44100 × 16 bits × 1 channel =
    // 705600, shown as 705 kbps. The large file size must not affect it.
    FakeReader mono16 ("WAV file", 44100.0, 0, 16, 1);
    const auto m16 = populate (wav, mono16);
    EXPECT_EQ (m16.bitrate, "705 kbps");
    EXPECT_EQ (m16.audioQuality, 1);

    FakeReader mono8 ("WAV file", 22050.0, 0, 8, 1);
    const auto m8 = populate (wav, mono8);
    EXPECT_EQ (m8.bitrate, "176 kbps");
    EXPECT_EQ (m8.audioQuality, 3);

    // With no bits per sample either, there is nothing left to calculate from. The text stays
    // empty instead of becoming 0 kbps, and the quality is 3.
    FakeReader nothing ("WAV file", 44100.0, 0, 0, 2);
    const auto none = populate (wav, nothing);
    EXPECT_EQ (none.bitrate, "");
    EXPECT_EQ (none.audioQuality, 3);
}
} // namespace trackpopulationtest
