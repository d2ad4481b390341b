#include "TagTestSupport.h"

using Md = AudioMetadataReader::ParsedMetadata;

namespace
{
// ---- FLAC and Ogg -----------------------------------------------------------------------------
Bytes vorbisComment (const std::vector<std::string>& fields, const std::string& vendor = "test vendor")
{
    Bytes b;
    b.le32 ((juce::uint32) vendor.size()).str (vendor).le32 ((juce::uint32) fields.size());
    for (const auto& f : fields)
        b.le32 ((juce::uint32) f.size()).str (f);
    return b;
}

Bytes flacBlock (int type, const Bytes& data, bool last)
{
    return Bytes().u8 ((unsigned) (type | (last ? 0x80 : 0))).be24 ((unsigned) data.size()).add (data);
}

Bytes flacFile (const std::vector<std::string>& fields)
{
    return Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), false))
        .add (flacBlock (1, Bytes().zeros (10), false)).add (flacBlock (4, vorbisComment (fields), true));
}

Bytes oggPage (const Bytes& data, int serial = 1)
{
    Bytes page;
    page.str ("OggS").u8 (0).u8 (0).le64 (0).le32 ((juce::uint32) serial).le32 (0).le32 (0);
    std::vector<int> lacing;
    size_t left = data.size();
    while (left >= 255)
    {
        lacing.push_back (255);
        left -= 255;
    }
    lacing.push_back ((int) left);
    page.u8 ((unsigned) lacing.size());
    for (int l : lacing)
        page.u8 ((unsigned) l);
    return page.add (data);
}

Bytes oggVorbisFile (const std::vector<std::string>& fields, size_t junkBefore = 0)
{
    Bytes f;
    f.add (oggPage (Bytes().u8 (1).str ("vorbis").zeros (23)));
    if (junkBefore > 0)
    {
        // Big audio-like pages in front of the comment header.
        Bytes junk;
        junk.v.assign (60000, 0x55);
        for (size_t done = 0; done < junkBefore; done += 60000)
            f.add (oggPage (junk));
    }
    return f.add (oggPage (Bytes().u8 (3).str ("vorbis").add (vorbisComment (fields)).u8 (1)));
}

// ---- RIFF and AIFF ---------------------------------------------------------------------------
Bytes riffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).le32 ((juce::uint32) data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

Bytes wavFile (const Bytes& chunks)
{
    Bytes body;
    body.str ("WAVE").add (riffChunk ("fmt ", Bytes().le16 (1).le16 (2).le32 (44100).le32 (176400).le16 (4).le16 (16)))
        .add (chunks).add (riffChunk ("data", Bytes().zeros (64)));
    return Bytes().str ("RIFF").le32 ((juce::uint32) body.size()).add (body);
}

Bytes aiffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).be32 ((juce::uint32) data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

Bytes aiffFile (const Bytes& chunks, const char* formType = "AIFF")
{
    Bytes body;
    body.str (formType).add (aiffChunk ("COMM", Bytes().be16 (2).be32 (16).be16 (16).zeros (10))).add (chunks);
    return Bytes().str ("FORM").be32 ((juce::uint32) body.size()).add (body);
}

// ---- APE -----------------------------------------------------------------------------------
Bytes apeItem (const std::string& key, const std::string& value)
{
    return Bytes().le32 ((juce::uint32) value.size()).le32 (0).str (key).u8 (0).str (value);
}

Bytes apeFile (const std::vector<Bytes>& items, bool withHeader, juce::uint32 version = 2000)
{
    Bytes itemBytes;
    for (const auto& i : items)
        itemBytes.add (i);
    auto headerOrFooter = [&] (juce::uint32 flags)
    {
        return Bytes().str ("APETAGEX").le32 (version).le32 ((juce::uint32) itemBytes.size() + 32)
            .le32 ((juce::uint32) items.size()).le32 (flags).zeros (8);
    };
    Bytes f;
    f.str ("MAC ").zeros (200);
    if (withHeader)
        f.add (headerOrFooter (0xa0000000));
    return f.add (itemBytes).add (headerOrFooter (0x80000000));
}

// ---- ASF -----------------------------------------------------------------------------------
const std::initializer_list<int> asfHeaderGuid = { 0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
const std::initializer_list<int> asfContentGuid = { 0x33, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
const std::initializer_list<int> asfExtendedGuid = { 0x40, 0xa4, 0xd0, 0xd2, 0x07, 0xe3, 0xd2, 0x11, 0x97, 0xf0, 0x00, 0xa0, 0xc9, 0x5e, 0xa8, 0x50 };
const std::initializer_list<int> asfOtherGuid = { 0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11, 0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65 };

Bytes asfObject (std::initializer_list<int> guid, const Bytes& content)
{
    return Bytes().bytes (guid).le64 (24 + content.size()).add (content);
}

Bytes wstr (const std::string& s) { return Bytes().utf16 (s, false).le16 (0); }

Bytes asfContentDescription (const std::string& title, const std::string& author)
{
    const auto t = wstr (title), a = wstr (author);
    return asfObject (asfContentGuid, Bytes().le16 ((unsigned) t.size()).le16 ((unsigned) a.size()).le16 (0).le16 (0).le16 (0).add (t).add (a));
}

Bytes asfExtended (const std::vector<std::pair<std::string, Bytes>>& descriptors)
{
    Bytes c;
    c.le16 ((unsigned) descriptors.size());
    for (const auto& [name, value] : descriptors)
    {
        const auto n = wstr (name);
        c.le16 ((unsigned) n.size()).add (n).le16 (0).le16 ((unsigned) value.size()).add (value);
    }
    return asfObject (asfExtendedGuid, c);
}

Bytes asfFile (const Bytes& objects, int count)
{
    return Bytes().bytes (asfHeaderGuid).le64 (30 + objects.size()).le32 ((juce::uint32) count).u8 (1).u8 (2).add (objects)
        .bytes ({ 0x36, 0x26, 0xb2, 0x75 }).zeros (46);
}

// ---- DSF and DSDIFF ------------------------------------------------------------------------
Bytes id3Tag (const std::string& title, const std::string& artist)
{
    Id3Builder tag (3);
    tag.text ("TIT2", title, 3).text ("TPE1", artist, 3);
    return tag.build (16);
}

Bytes dsfFile (const Bytes& tag, bool pointAtTag)
{
    const Bytes fmt = Bytes().str ("fmt ").le64 (52).zeros (40);
    const Bytes data = Bytes().str ("data").le64 (12 + 256).zeros (256);
    const juce::uint64 tagOffset = 28 + fmt.size() + data.size();
    return Bytes().str ("DSD ").le64 (28).le64 (tagOffset + tag.size()).le64 (pointAtTag ? tagOffset : 0)
        .add (fmt).add (data).add (tag);
}

Bytes dffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).be64 (data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

Bytes dffFile (const Bytes& chunks)
{
    Bytes body;
    body.str ("DSD ").add (dffChunk ("FVER", Bytes().be32 (0x01050000))).add (chunks);
    return Bytes().str ("FRM8").be64 (body.size()).add (body);
}

Md readFile (const korvotest::TempDir& dir, const std::string& name, const Bytes& content)
{
    const auto f = dir.file (name);
    content.writeTo (f);
    return TagAccess::readTags (f);
}
} // namespace

TEST (VorbisCommentReader, FieldRules)
{
    Md md;
    for (auto* f : { "ARTIST=A", "ARTIST=B", "DATE=2001", "DATE=2002", "=novalue", "nokey", "title=lower",
                     "TRACKNUMBER=3", "TRACKNUM=9", "COMMENT=first", "DESCRIPTION=second", "EMPTY=", "GENRE=",
                     "SUBTITLE=sub", "COPYRIGHT=c1", "COPYRIGHT=c2", "COMPOSER=x=y" })
        TagAccess::vorbisField (f, md);

    EXPECT_EQ (md.artist, "B");
    EXPECT_EQ (md.year, "2001");
    EXPECT_EQ (md.title, "lower");
    EXPECT_EQ (md.track, "3");
    EXPECT_EQ (md.comment, "first");
    EXPECT_EQ (md.genre, "");
    EXPECT_EQ (md.subtitle, "sub");
    EXPECT_EQ (md.copyright, "c1");
    EXPECT_EQ (md.composer, "x=y");

    // Legacy bytes in a comment value come out readable.
    Md gbk;
    TagAccess::vorbisField ("TITLE=\xd6\xd0\xce\xc4", gbk);
    EXPECT_EQ (utf8 (gbk.title), "\xe4\xb8\xad\xe6\x96\x87");
}

TEST (VorbisCommentReader, FlacAndOggFiles)
{
    korvotest::TempDir dir;
    const std::vector<std::string> fields = { "TITLE=\xe5\xa4\x9c\xe6\x9b\xb2", "ARTIST=Art", "ALBUM=Alb", "DISCNUMBER=2" };

    auto flac = readFile (dir, "a.flac", flacFile (fields));
    EXPECT_EQ (utf8 (flac.title), "\xe5\xa4\x9c\xe6\x9b\xb2");
    EXPECT_EQ (flac.artist, "Art");
    EXPECT_EQ (flac.disc, "2");

    // A comment block behind a block marked last is not reached.
    auto hidden = Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), false))
                      .add (flacBlock (1, Bytes().zeros (8), true)).add (flacBlock (4, vorbisComment (fields), true));
    EXPECT_EQ (readFile (dir, "hidden.flac", hidden).title, "");

    // Only the first comment block counts; fields that overrun their block end the walk.
    auto twoBlocks = Bytes().str ("fLaC").add (flacBlock (4, vorbisComment ({ "TITLE=One" }), false))
                         .add (flacBlock (4, vorbisComment ({ "TITLE=Two" }), true));
    EXPECT_EQ (readFile (dir, "two.flac", twoBlocks).title, "One");

    Bytes overrun = vorbisComment ({ "TITLE=Kept" });
    overrun.v[4 + 11] = 2; // field count 2; the second field's length runs past the block
    overrun.le32 (1000).str ("ARTIST=Lost");
    auto o = readFile (dir, "overrun.flac", Bytes().str ("fLaC").add (flacBlock (4, overrun, true)));
    EXPECT_EQ (o.title, "Kept");
    EXPECT_EQ (o.artist, "");

    auto ogg = readFile (dir, "a.ogg", oggVorbisFile (fields));
    EXPECT_EQ (utf8 (ogg.title), "\xe5\xa4\x9c\xe6\x9b\xb2");
    EXPECT_EQ (ogg.album, "Alb");

    // The comment header must lie in the first 8 MiB.
    EXPECT_EQ (readFile (dir, "late.ogg", oggVorbisFile (fields, 8500000)).title, "");
    EXPECT_EQ (readFile (dir, "early.ogg", oggVorbisFile (fields, 1000000)).title, juce::String::fromUTF8 ("\xe5\xa4\x9c\xe6\x9b\xb2"));

    // Opus comment headers are not Vorbis ones.
    auto opus = Bytes().add (oggPage (Bytes().str ("OpusHead").zeros (11))).add (oggPage (Bytes().str ("OpusTags").add (vorbisComment (fields))));
    EXPECT_EQ (readFile (dir, "opus.ogg", opus).title, "");
}

TEST (RiffInfoReader, ChunkWalk)
{
    korvotest::TempDir dir;
    const auto info = [] (const std::vector<std::pair<std::string, Bytes>>& subs)
    {
        Bytes c;
        c.str ("INFO");
        for (const auto& [id, data] : subs)
            c.add (riffChunk (id, data));
        return riffChunk ("LIST", c);
    };

    // An odd-sized LIST of another type in front still lets the INFO list be found.
    auto wav = wavFile (Bytes().add (riffChunk ("LIST", Bytes().str ("adtl").str ("odd"))).add (info ({
        { "INAM", Bytes().str ("Title  ").u8 (0) },
        { "IART", Bytes().str ("Beyonc\xe9") },
        { "IPRD", Bytes().str ("Album") },
        { "IGNR", Bytes().str ("Jazz").u8 (0) },
        { "ICRD", Bytes().str ("1999") },
        { "ICMT", Bytes().str ("note") },
        { "ISFT", Bytes().str ("ignored") },
    })));
    auto md = readFile (dir, "a.wav", wav);
    EXPECT_EQ (md.title, "Title");
    EXPECT_EQ (utf8 (md.artist), "Beyonc\xc3\xa9");
    EXPECT_EQ (md.album, "Album");
    EXPECT_EQ (md.genre, "Jazz");
    EXPECT_EQ (md.year, "1999");
    EXPECT_EQ (md.comment, "note");

    // A zero-size sub-chunk ends the list; an oversized value is skipped.
    auto stops = readFile (dir, "stop.wav", wavFile (info ({ { "INAM", Bytes().str ("T") }, { "ICMT", Bytes() }, { "IART", Bytes().str ("Lost") } })));
    EXPECT_EQ (stops.title, "T");
    EXPECT_EQ (stops.artist, "");

    Bytes big;
    big.v.assign (70001, 'x');
    auto skipped = readFile (dir, "big.wav", wavFile (info ({ { "INAM", big }, { "IART", Bytes().str ("After") } })));
    EXPECT_EQ (skipped.title, "");
    EXPECT_EQ (skipped.artist, "After");

    EXPECT_EQ (readFile (dir, "notwave.wav", Bytes().str ("RIFF").le32 (4).str ("AVI ")).title, "");
}

TEST (AiffTextReader, ChunkWalk)
{
    korvotest::TempDir dir;
    auto md = readFile (dir, "a.aiff", aiffFile (Bytes().add (aiffChunk ("NAME", Bytes().str ("Odd"))).add (aiffChunk ("AUTH", Bytes().str ("Author")))
                                                        .add (aiffChunk ("(c) ", Bytes().str ("2024 Someone"))).add (aiffChunk ("SSND", Bytes().zeros (100)))));
    EXPECT_EQ (md.title, "Odd");
    EXPECT_EQ (md.artist, "Author");
    EXPECT_EQ (md.copyright, "2024 Someone");

    // The walk stops at the first chunk above 1 MiB.
    Bytes sound;
    sound.zeros (2000000);
    EXPECT_EQ (readFile (dir, "late.aif", aiffFile (Bytes().add (aiffChunk ("SSND", sound)).add (aiffChunk ("NAME", Bytes().str ("Late"))))).title, "");

    EXPECT_EQ (readFile (dir, "c.aif", aiffFile (aiffChunk ("NAME", Bytes().str ("X")), "AIFC")).title, "");
}

TEST (ApeTagReader, FooterAndItems)
{
    korvotest::TempDir dir;
    const std::vector<Bytes> items = { apeItem ("Title", "\xe6\xad\x8c"), apeItem ("ARTIST", "Artist"), apeItem ("Year", "1990"),
                                       apeItem ("YEAR", "2000"), apeItem ("Track", "4/9"), apeItem ("Cover Art (Front)", "bin") };

    for (bool header : { false, true })
    {
        auto md = readFile (dir, header ? "h.ape" : "n.ape", apeFile (items, header));
        EXPECT_EQ (utf8 (md.title), "\xe6\xad\x8c") << header;
        EXPECT_EQ (md.artist, "Artist") << header;
        EXPECT_EQ (md.year, "1990") << header;
        EXPECT_EQ (md.track, "4/9") << header;
    }

    EXPECT_EQ (readFile (dir, "v1.ape", apeFile (items, false, 1000)).title, "");

    // An over-long key ends the walk; items before it stay.
    auto longKey = readFile (dir, "long.ape", apeFile ({ apeItem ("TITLE", "Kept"), apeItem (std::string (300, 'K'), "v"), apeItem ("ARTIST", "Lost") }, false));
    EXPECT_EQ (longKey.title, "Kept");
    EXPECT_EQ (longKey.artist, "");

    // A tag size larger than the file gives nothing.
    auto huge = apeFile (items, false);
    huge.v[huge.v.size() - 20] = 0xff;
    huge.v[huge.v.size() - 19] = 0xff;
    huge.v[huge.v.size() - 18] = 0xff;
    EXPECT_EQ (readFile (dir, "huge.ape", huge).title, "");
}

TEST (AsfTagReader, HeaderObjects)
{
    korvotest::TempDir dir;
    const auto extended = asfExtended ({ { "WM/AlbumTitle", wstr ("\xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0") },
                                         { "WM/Genre", wstr ("Pop") },
                                         { "WM/Year", wstr ("2003") },
                                         { "WM/TrackNumber", wstr ("9") },
                                         { "WM/Track", Bytes().le32 (5) },
                                         { "WM/PartOfSet", wstr ("1/2") },
                                         { "WM/Composer", wstr ("C") },
                                         { "WM/Mood", wstr ("Calm") },
                                         { "WM/InitialKey", wstr ("Am") },
                                         { "WM/BeatsPerMinute", wstr ("ignored") },
                                         { "WM/BPM", wstr ("120") } });

    // The first metadata object met is the only one read.
    auto cdFirst = readFile (dir, "a.wma", asfFile (Bytes().add (asfObject (asfOtherGuid, Bytes().zeros (80))).add (asfContentDescription ("\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", "Author")).add (extended), 3));
    EXPECT_EQ (utf8 (cdFirst.title), "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f");
    EXPECT_EQ (cdFirst.artist, "Author");
    EXPECT_EQ (cdFirst.album, "");

    auto extFirst = readFile (dir, "b.asf", asfFile (Bytes().add (extended).add (asfContentDescription ("T", "A")), 2));
    EXPECT_EQ (extFirst.title, "");
    EXPECT_EQ (utf8 (extFirst.album), "\xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0");
    EXPECT_EQ (extFirst.genre, "Pop");
    EXPECT_EQ (extFirst.year, "2003");
    EXPECT_EQ (extFirst.track, juce::String::charToString (5)); // a number value is read as UTF-16 text
    EXPECT_EQ (extFirst.disc, "1/2");
    EXPECT_EQ (extFirst.composer, "C");
    EXPECT_EQ (extFirst.mood, "Calm");
    EXPECT_EQ (extFirst.key, "Am");
    EXPECT_EQ (extFirst.bpm, "120");

    // An object smaller than its own header ends the walk instead of looping.
    auto tiny = Bytes().bytes (asfOtherGuid).le64 (10).zeros (8).add (asfContentDescription ("T", "A"));
    EXPECT_EQ (readFile (dir, "tiny.wma", asfFile (tiny, 2)).title, "");

    // Lengths pointing past the data are not read.
    auto cut = asfFile (asfContentDescription ("Title", "Author"), 1);
    cut.v.resize (30 + 24 + 10 + 4);
    EXPECT_EQ (readFile (dir, "cut.wma", cut).title, "");
}

TEST (DsdTagReader, DsfAndDsdiff)
{
    korvotest::TempDir dir;
    const auto tag = id3Tag ("\xe7\xb5\x83\xe3\x81\xae\xe6\x9b\xb2", "DSD Artist");

    auto dsf = readFile (dir, "a.dsf", dsfFile (tag, true));
    EXPECT_EQ (utf8 (dsf.title), "\xe7\xb5\x83\xe3\x81\xae\xe6\x9b\xb2");
    EXPECT_EQ (dsf.artist, "DSD Artist");
    EXPECT_EQ (readFile (dir, "none.dsf", dsfFile (tag, false)).title, "");

    // A tag size field of 70,000,000 bytes is not read.
    auto bigTag = tag;
    const Bytes sizeBytes = Bytes().synchsafe (70000000);
    std::copy (sizeBytes.v.begin(), sizeBytes.v.end(), bigTag.v.begin() + 6);
    EXPECT_EQ (readFile (dir, "big.dsf", dsfFile (bigTag, true)).title, "");

    // The ID3 chunk behind the sound data is found by walking chunk headers, odd sizes padded.
    auto dff = readFile (dir, "a.dff", dffFile (Bytes().add (dffChunk ("PROP", Bytes().str ("SND ").zeros (21)))
                                                     .add (dffChunk ("DSD ", Bytes().zeros (1001))).add (dffChunk ("ID3 ", tag))));
    EXPECT_EQ (dff.artist, "DSD Artist");

    auto dsdiff = readFile (dir, "b.dsdiff", dffFile (dffChunk ("ID3 ", tag)));
    EXPECT_EQ (dsdiff.artist, "DSD Artist");

    // A chunk whose size runs past the form ends the walk.
    auto broken = dffFile (Bytes().str ("DSD ").be64 (1ULL << 40).zeros (16).add (dffChunk ("ID3 ", tag)));
    EXPECT_EQ (readFile (dir, "broken.dff", broken).artist, "");
}
