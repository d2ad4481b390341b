#include "TagTestSupport.h"

namespace
{
using Md = AudioMetadataReader::ParsedMetadata;

Md parse (const Bytes& tag)
{
    Md md;
    TagAccess::id3 (tag.v, md);
    return md;
}

Bytes utf16Frame (int encoding, std::initializer_list<int> mark, const std::string& text, bool bigEndian)
{
    return Bytes().u8 ((unsigned) encoding).bytes (mark).utf16 (text, bigEndian);
}
} // namespace

TEST (Id3v2Reader, ExtendedHeadersMoveTheFrameStart)
{
    // 2.3: the size does not count itself, frames at 10 + 4 + 6 = 20.
    Id3Builder v3 (3);
    v3.tagFlags = 0x40;
    v3.body.be32 (6).zeros (6);
    v3.text ("TIT2", "Three", 0);
    EXPECT_EQ (parse (v3.build()).title, "Three");

    // 2.4: the size counts itself; synchsafe 00 00 00 0C puts frames at 22.
    Id3Builder v4 (4);
    v4.tagFlags = 0x40;
    v4.body.bytes ({ 0, 0, 0, 0x0c }).zeros (8);
    v4.text ("TIT2", "Four");
    EXPECT_EQ (parse (v4.build()).title, "Four");

    // 2.4 size bytes with a high bit set read as plain big-endian: 00 00 00 8C = 140.
    Id3Builder plain (4);
    plain.tagFlags = 0x40;
    plain.body.bytes ({ 0, 0, 0, 0x8c }).zeros (136);
    plain.text ("TIT2", "Plain");
    EXPECT_EQ (parse (plain.build()).title, "Plain");
}

TEST (Id3v2Reader, FrameTableRules)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> frames;
        const char* artist;
        const char* albumArtist;
    };
    // TPE2 is the album artist; the track takes it as its artist only when TPE1 is missing.
    const Case cases[] = {
        { { { "TPE1", "A" }, { "TPE2", "B" } }, "A", "B" },
        { { { "TPE2", "B" }, { "TPE1", "A" } }, "A", "B" },
        { { { "TPE2", "B" } }, "", "B" },
    };

    for (const auto& c : cases)
    {
        Id3Builder tag (4);
        for (const auto& [id, text] : c.frames)
            tag.text (id, text);
        const auto md = parse (tag.build());
        EXPECT_EQ (md.artist, c.artist);
        EXPECT_EQ (md.albumArtist, c.albumArtist);
    }

    Id3Builder all (3);
    const std::vector<std::pair<std::string, juce::String Md::*>> rows = {
        { "TIT2", &Md::title },     { "TALB", &Md::album },     { "TCON", &Md::genre },
        { "TDRC", &Md::year },      { "TRCK", &Md::track },     { "TPOS", &Md::disc },
        { "TCOM", &Md::composer },  { "TPE3", &Md::conductor }, { "TIT3", &Md::subtitle },
        { "TCOP", &Md::copyright }, { "TBPM", &Md::bpm },       { "TKEY", &Md::key },
        { "TMOO", &Md::mood },      { "TMED", &Md::media },     { "TPUB", &Md::publisher },
        { "TEXT", &Md::lyricist },  { "TPE4", &Md::remixer },   { "GRP1", &Md::grouping },
        { "TSRC", &Md::isrc },      { "TLAN", &Md::language },  { "TIT1", &Md::work },
    };
    for (const auto& [id, field] : rows)
        all.text (id, "v-" + id, 0);
    all.text ("TXXX", "ignored", 0);

    const auto md = parse (all.build (64));
    for (const auto& [id, field] : rows)
        EXPECT_EQ (md.*field, juce::String ("v-" + id)) << id;

    // A numeric genre reference stays as written; an empty later frame empties the field.
    Id3Builder genre (3);
    genre.text ("TCON", "(17)", 0).text ("TALB", "First", 0).frame ("TALB", Bytes());
    const auto g = parse (genre.build());
    EXPECT_EQ (g.genre, "(17)");
    EXPECT_EQ (g.album, "");
}

TEST (Id3v2Reader, TextEncodings)
{
    struct Case
    {
        const char* name;
        Bytes frame;
        const char* expectedUtf8;
    };
    const std::string jp = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2"; // 日本語の曲

    const Case cases[] = {
        { "latin-1", Bytes().u8 (0).bytes ({ 'C', 'a', 'f', 0xe9 }), "Caf\xc3\xa9" },
        { "utf-16 LE mark", utf16Frame (1, { 0xff, 0xfe }, "Hello", false), "Hello" },
        { "utf-16 BE mark", utf16Frame (1, { 0xfe, 0xff }, jp, true), jp.c_str() },
        { "utf-16 no mark is LE", utf16Frame (1, {}, jp, false), jp.c_str() },
        { "utf-16BE", utf16Frame (2, {}, "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0", true), "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0" },
        { "utf-16 emoji pair", utf16Frame (1, { 0xff, 0xfe }, "\xf0\x9f\x8e\xb5 Song", false), "\xf0\x9f\x8e\xb5 Song" },
        { "utf-8", Bytes().u8 (3).str (jp), jp.c_str() },
        { "utf-8 flagged GBK bytes", Bytes().u8 (3).bytes ({ 0xd6, 0xd0, 0xce, 0xc4 }), "\xe4\xb8\xad\xe6\x96\x87" },
        { "latin-1 flagged GBK bytes", Bytes().u8 (0).bytes ({ 0xd6, 0xd0, 0xce, 0xc4 }), "\xe4\xb8\xad\xe6\x96\x87" },
        { "unknown encoding byte", Bytes().u8 (9).str ("Nine"), "Nine" },
        { "first of several values", Bytes().u8 (3).str ("One").u8 (0).str ("Two"), "One" },
        { "utf-16 first of several", utf16Frame (1, { 0xff, 0xfe }, "One", false).le16 (0).utf16 ("Two", false), "One" },
        { "encoding byte only", Bytes().u8 (1), "" },
        // UTF-16 that decodes to mostly control characters is re-read as single-byte text.
        { "utf-16 garbage re-read", Bytes().u8 (1).bytes ({ 'O', 'K', 0x01, 0x00, 0x02, 0x00 }), "OK\x01" },
    };

    for (const auto& c : cases)
    {
        Id3Builder tag (4);
        tag.frame ("TIT2", c.frame);
        EXPECT_EQ (utf8 (parse (tag.build()).title), std::string (c.expectedUtf8)) << c.name;
    }
}

TEST (Id3v2Reader, CommentSkipsLanguageAndDescription)
{
    Id3Builder tag (3);
    tag.frame ("COMM", Bytes().u8 (0).str ("eng").str ("desc").u8 (0).str ("The comment"));
    EXPECT_EQ (parse (tag.build()).comment, "The comment");

    Id3Builder wide (4);
    wide.frame ("COMM", Bytes().u8 (1).str ("eng").bytes ({ 0xff, 0xfe }).utf16 ("d", false).le16 (0)
                                .bytes ({ 0xff, 0xfe }).utf16 ("Wide comment", false));
    EXPECT_EQ (parse (wide.build()).comment, "Wide comment");
}

TEST (Id3v2Reader, FrameFlagsAndUnsynchronisation)
{
    // 2.4 frame flagged unsynchronised: FF 00 E0 decodes from FF E0 (two Latin-1 characters).
    Id3Builder unsync (4);
    unsync.frame ("TIT2", Bytes().u8 (0).bytes ({ 0xff, 0x00, 0xe0 }), 0x02);
    EXPECT_EQ (utf8 (parse (unsync.build()).title), "\xc3\xbf\xc3\xa0");

    // Data length indicator is skipped.
    Id3Builder dli (4);
    dli.frame ("TIT2", Bytes().synchsafe (5).u8 (0).str ("Four"), 0x01);
    EXPECT_EQ (parse (dli.build()).title, "Four");

    // Encrypted frames are passed over, later frames still read.
    Id3Builder enc3 (3);
    enc3.frame ("TIT2", Bytes().u8 (0).str ("secret"), 0x40).text ("TALB", "Album", 0);
    const auto e = parse (enc3.build());
    EXPECT_EQ (e.title, "");
    EXPECT_EQ (e.album, "Album");

    // Compressed frames are inflated.
    juce::MemoryOutputStream packed;
    {
        juce::GZIPCompressorOutputStream z (packed, 9); // zlib format
        const char text[] = "\x03" "Compressed title";
        z.write (text, sizeof (text) - 1);
    }
    Id3Builder comp (3);
    comp.frame ("TIT2", Bytes().be32 (17).raw (packed.getData(), packed.getDataSize()), 0x80);
    EXPECT_EQ (parse (comp.build()).title, "Compressed title");

    // 2.3 tag-level unsynchronisation: the UTF-16 mark FF FE is stored as FF 00 FE.
    Id3Builder tagUnsync (3);
    tagUnsync.tagFlags = 0x80;
    Bytes frameData = utf16Frame (1, { 0xff, 0x00, 0xfe }, "Hi", false);
    tagUnsync.frame ("TIT2", frameData);
    // The stored size counts the stuffed byte; after removal the frame is one byte shorter.
    tagUnsync.body.v[7] = (juce::uint8) (frameData.size() - 1);
    EXPECT_EQ (parse (tagUnsync.build()).title, "Hi");
}

TEST (Id3v2Reader, Version23DateFrames)
{
    Id3Builder full (3);
    full.text ("TDAT", "1205", 0).text ("TYER", "2001", 0).text ("TIME", "0930", 0);
    EXPECT_EQ (parse (full.build()).year, "2001-05-12T09:30");

    Id3Builder yearOnly (3);
    yearOnly.text ("TYER", "1999", 0);
    EXPECT_EQ (parse (yearOnly.build()).year, "1999");

    Id3Builder recording (3);
    recording.text ("TRDA", "June 1970", 0);
    EXPECT_EQ (parse (recording.build()).year, "June 1970");

    // The 2.4 date frame is read as is.
    Id3Builder v4 (4);
    v4.text ("TDRC", "2020-02-03");
    EXPECT_EQ (parse (v4.build()).year, "2020-02-03");
}

TEST (Id3v2Reader, UnreadableTagsGiveNothingAndKeepEarlierFrames)
{
    Id3Builder v22 (2);
    v22.frame ("TT2", Bytes().u8 (0).str ("Old"));
    EXPECT_EQ (parse (v22.build()).title, "");

    Id3Builder v5 (3);
    v5.text ("TIT2", "X", 0);
    auto bad = v5.build();
    bad.v[3] = 5;
    EXPECT_EQ (parse (bad).title, "");

    // A frame running past the tag end stops the walk after the good ones.
    Id3Builder overrun (3);
    overrun.text ("TIT2", "Good", 0);
    overrun.body.str ("TALB").be32 (100000).u8 (0).u8 (0).u8 (0).str ("x");
    auto o = parse (overrun.build());
    EXPECT_EQ (o.title, "Good");
    EXPECT_EQ (o.album, "");

    // A lower-case frame id ends the walk too.
    Id3Builder badId (4);
    badId.text ("TIT2", "Kept").text ("tALB", "Lost").text ("TPE1", "Lost too");
    auto b = parse (badId.build());
    EXPECT_EQ (b.title, "Kept");
    EXPECT_EQ (b.artist, "");

    // Padding ends the walk.
    Id3Builder pad (4);
    pad.text ("TIT2", "T");
    pad.body.zeros (4).str ("TALB").synchsafe (2).u8 (0).u8 (0).u8 (0).str ("A");
    auto padded = parse (pad.build());
    EXPECT_EQ (padded.title, "T");
    EXPECT_EQ (padded.album, "");

    // Every truncation of a valid tag parses without reading past the end.
    Id3Builder full (4);
    full.text ("TIT2", "Title").frame ("TPE1", utf16Frame (1, { 0xff, 0xfe }, "Artist", false))
        .frame ("COMM", Bytes().u8 (0).str ("eng").u8 (0).str ("c")).text ("TALB", "Album");
    const auto whole = full.build();
    for (size_t n = 0; n <= whole.size(); ++n)
    {
        std::vector<juce::uint8> cut (whole.v.begin(), whole.v.begin() + (std::ptrdiff_t) n);
        Md md;
        TagAccess::id3 (cut, md);
        if (n == whole.size())
            EXPECT_EQ (md.album, "Album");
    }
}
