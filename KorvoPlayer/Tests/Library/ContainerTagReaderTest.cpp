/*
 * Builds small audio files byte by byte and checks which texts the tag readers get out of FLAC,
 * Ogg, WAV, AIFF, APE, ASF, DSF and DSDIFF. The rules for single Vorbis fields are tested on plain
 * strings; the container tests write their bytes to a temporary folder and read them back through
 * one shared helper. Beside well-formed files stand damaged ones, with sizes that point too far or
 * blocks in the wrong place, and the tests fix what is kept and where the walk stops. A field that
 * was not read is expected to be an empty string.
 */
#include "TagFixtures.h"

using namespace tagfixtures;

using Md = AudioMetadataReader::ParsedMetadata;

namespace
{
// The name matters as well as the bytes: the tests give each container its usual extensions, and
// some pass the same bytes under several.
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
    // The name ends at the first equals sign; later ones belong to the value.
    EXPECT_EQ (md.composer, "x=y");

    // Legacy bytes in a comment value come out readable.
    Md gbk;
    // These four bytes are not valid UTF-8, so the reader has to fall back on another encoding;
    // the expected text is the same two characters as six bytes of UTF-8.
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
    // The order is a type 0 block, a type 1 block marked last, then the comment (type 4). The walk
    // must trust the mark although the file goes on.
    EXPECT_EQ (readFile (dir, "hidden.flac", hidden).title, "");

    // Only the first comment block counts; fields that overrun their block end the walk.
    auto twoBlocks = Bytes().str ("fLaC").add (flacBlock (4, vorbisComment ({ "TITLE=One" }), false))
                         .add (flacBlock (4, vorbisComment ({ "TITLE=Two" }), true));
    EXPECT_EQ (readFile (dir, "two.flac", twoBlocks).title, "One");

    Bytes overrun = vorbisComment ({ "TITLE=Kept" });
    // Byte 15 is the low byte of the little-endian field count, after the 4-byte vendor length and
    // 11 bytes of vendor text. A fixture with a vendor text of another length needs another offset
    // here.
    overrun.v[4 + 11] = 2; // field count 2; the second field's length runs past the block
    // The length claims 1000 bytes, but just the 11 of ARTIST=Lost follow. The field before it
    // must survive.
    overrun.le32 (1000).str ("ARTIST=Lost");
    auto o = readFile (dir, "overrun.flac", Bytes().str ("fLaC").add (flacBlock (4, overrun, true)));
    EXPECT_EQ (o.title, "Kept");
    EXPECT_EQ (o.artist, "");

    auto ogg = readFile (dir, "a.ogg", oggVorbisFile (fields));
    EXPECT_EQ (utf8 (ogg.title), "\xe5\xa4\x9c\xe6\x9b\xb2");
    EXPECT_EQ (ogg.album, "Alb");

    // The comment header must lie in the first 8 MiB.
    EXPECT_EQ (readFile (dir, "late.ogg", oggVorbisFile (fields, 8500000)).title, "");
    // 8 MiB is 8388608 bytes, so 8500000 puts the comment past the limit and 1000000 leaves it
    // inside.
    EXPECT_EQ (readFile (dir, "early.ogg", oggVorbisFile (fields, 1000000)).title, juce::String::fromUTF8 ("\xe5\xa4\x9c\xe6\x9b\xb2"));

    // Opus keeps its comment after "OpusTags"; .opus and .oga files are Ogg files too.
    auto opus = Bytes().add (oggPage (Bytes().str ("OpusHead").zeros (11))).add (oggPage (Bytes().str ("OpusTags").add (vorbisComment (fields))));
    for (const auto* name : { "opus.ogg", "a.opus", "a.oga" })
    {
        const auto md = readFile (dir, name, opus);
        EXPECT_EQ (utf8 (md.title), "\xe5\xa4\x9c\xe6\x9b\xb2") << name;
        EXPECT_EQ (md.disc, "2") << name;
    }
    // Vorbis under the name that carried Opus above: the extension .oga does not settle which
    // comment header to look for.
    EXPECT_EQ (readFile (dir, "vorbis.oga", oggVorbisFile (fields)).album, "Alb");
}

// Every field our writer stores in a Vorbis comment is read back, under the other taggers'
// usual names too; the album artist stands in for a missing artist only.
TEST (VorbisCommentReader, WriterFieldsAndCommonAliases)
{
    struct Case
    {
        std::vector<const char*> fields;
        // A pointer to member picks the field to check, so one loop serves every row.
        juce::String Md::*field;
        const char* expected;
    };
    // Rows with two fields test precedence. LABEL beats ORGANIZATION in either order, and
    // ALBUMARTIST replaces an ALBUM ARTIST read before it. ALBUMARTIST alone leaves artist empty
    // here, so vorbisField itself does not fill one from the other.
    const std::vector<Case> cases {
        { { "LYRICIST=Ly" }, &Md::lyricist, "Ly" },
        { { "REMIXER=Re" }, &Md::remixer, "Re" },
        { { "LABEL=Lab" }, &Md::publisher, "Lab" },
        { { "PUBLISHER=Pub" }, &Md::publisher, "Pub" },
        { { "ORGANIZATION=Org", "LABEL=Lab" }, &Md::publisher, "Lab" },
        { { "LABEL=Lab", "ORGANIZATION=Org" }, &Md::publisher, "Lab" },
        { { "BPM=128" }, &Md::bpm, "128" },
        { { "INITIALKEY=Am" }, &Md::key, "Am" },
        { { "KEY=C" }, &Md::key, "C" },
        { { "MOOD=Calm" }, &Md::mood, "Calm" },
        { { "GROUPING=G" }, &Md::grouping, "G" },
        { { "ISRC=USRC17607839" }, &Md::isrc, "USRC17607839" },
        { { "LANGUAGE=eng" }, &Md::language, "eng" },
        { { "MEDIA=CD" }, &Md::media, "CD" },
        { { "WORK=Op. 9" }, &Md::work, "Op. 9" },
        { { "ALBUMARTIST=Band" }, &Md::albumArtist, "Band" },
        { { "ALBUMARTIST=Band" }, &Md::artist, "" },
        { { "ALBUMARTIST=Band", "ARTIST=Singer" }, &Md::artist, "Singer" },
        { { "ARTIST=Singer", "ALBUM ARTIST=Band" }, &Md::artist, "Singer" },
        { { "ARTIST=Singer", "ALBUM ARTIST=Band" }, &Md::albumArtist, "Band" },
        { { "ALBUM ARTIST=Two", "ALBUMARTIST=One" }, &Md::albumArtist, "One" },
    };
    for (const auto& c : cases)
    {
        // vorbisField adds to what it is given, so each row needs a fresh Md.
        Md md;
        for (const auto* f : c.fields)
            TagAccess::vorbisField (f, md);
        EXPECT_EQ (md.*(c.field), c.expected) << c.fields.front();
    }
}

TEST (RiffInfoReader, ChunkWalk)
{
    korvotest::TempDir dir;
    // Wraps the sub-chunks in a LIST of type INFO in the order given; the cases below depend on
    // that order.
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
    // The LIST in front holds 4 + 3 = 7 bytes, so a walk that forgot the pad byte would look for
    // the INFO list one byte too early.
    auto md = readFile (dir, "a.wav", wav);
    // The two trailing spaces and the closing zero are gone.
    EXPECT_EQ (md.title, "Title");
    // A lone e9 is not valid UTF-8; it is taken as a single-byte character and comes out as c3 a9.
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
    // 70001 is odd as well as large, so reaching IART means passing over the value and its pad
    // byte.
    big.v.assign (70001, 'x');
    auto skipped = readFile (dir, "big.wav", wavFile (info ({ { "INAM", big }, { "IART", Bytes().str ("After") } })));
    EXPECT_EQ (skipped.title, "");
    EXPECT_EQ (skipped.artist, "After");

    // The form type is not WAVE and the file ends after 12 bytes; the reader returns empty fields.
    EXPECT_EQ (readFile (dir, "notwave.wav", Bytes().str ("RIFF").le32 (4).str ("AVI ")).title, "");
}

TEST (AiffTextReader, ChunkWalk)
{
    korvotest::TempDir dir;
    // NAME holds 3 bytes, so AUTH is found only when the walk steps over the pad byte.
    auto md = readFile (dir, "a.aiff", aiffFile (Bytes().add (aiffChunk ("NAME", Bytes().str ("Odd"))).add (aiffChunk ("AUTH", Bytes().str ("Author")))
                                                        .add (aiffChunk ("(c) ", Bytes().str ("2024 Someone"))).add (aiffChunk ("SSND", Bytes().zeros (100)))));
    EXPECT_EQ (md.title, "Odd");
    EXPECT_EQ (md.artist, "Author");
    EXPECT_EQ (md.copyright, "2024 Someone");

    // Sound data of any size is passed over; the ID3 chunk tag writers put after it is read and
    // wins over the text chunks.
    Bytes sound, bigText;
    sound.zeros (2000000);
    // Just above 1 MiB, which is 1048576 bytes.
    bigText.v.assign (1100000, 'x');
    Id3Builder tag (3);
    tag.text ("TIT2", "Tagged", 3).text ("TPE1", "Tag Artist", 3).text ("TALB", "Tag Album", 3).text ("TRCK", "4/9", 3);
    const auto id3 = tag.build (16);
    struct Case
    {
        const char* name;
        Bytes chunks;
        const char* formType;
        const char *title, *artist, *album, *track;
    };
    // In id3.aif the text chunks are read first and the tag behind the sound still replaces them.
    // In cut.aif the sound claims 5000000 bytes and has 16. The last row has a good NAME chunk but
    // the form type AIFC, and gives nothing.
    const Case cases[] = {
        { "late.aif", Bytes().add (aiffChunk ("SSND", sound)).add (aiffChunk ("NAME", Bytes().str ("Late"))), "AIFF", "Late", "", "", "" },
        { "id3.aif", Bytes().add (aiffChunk ("NAME", Bytes().str ("Text"))).add (aiffChunk ("AUTH", Bytes().str ("Auth"))).add (aiffChunk ("SSND", sound)).add (aiffChunk ("ID3 ", id3)),
          "AIFF", "Tagged", "Tag Artist", "Tag Album", "4/9" },
        { "lower-id3.aif", Bytes().add (aiffChunk ("SSND", Bytes().zeros (64))).add (aiffChunk ("id3 ", id3)), "AIFF", "Tagged", "Tag Artist", "Tag Album", "4/9" },
        // A text value above 1 MiB is not decoded; the walk goes on after it.
        { "big-name.aif", Bytes().add (aiffChunk ("NAME", bigText)).add (aiffChunk ("AUTH", Bytes().str ("After"))), "AIFF", "", "After", "", "" },
        // A size that points past the end ends the walk with what was read before.
        { "cut.aif", Bytes().add (aiffChunk ("NAME", Bytes().str ("Kept"))).str ("SSND").be32 (5000000).zeros (16), "AIFF", "Kept", "", "", "" },
        { "c.aif", Bytes().add (aiffChunk ("NAME", Bytes().str ("X"))), "AIFC", "", "", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = readFile (dir, c.name, aiffFile (c.chunks, c.formType));
        EXPECT_EQ (got.title, c.title);
        EXPECT_EQ (got.artist, c.artist);
        EXPECT_EQ (got.album, c.album);
        EXPECT_EQ (got.track, c.track);
    }
}

TEST (ApeTagReader, FooterAndItems)
{
    korvotest::TempDir dir;
    // Title here and TITLE further down are both read, so the case of a key does not matter. Of
    // Year and YEAR the first wins, giving 1990. The cover item is no text field and must not
    // disturb the rest.
    const std::vector<Bytes> items = { apeItem ("Title", "\xe6\xad\x8c"), apeItem ("ARTIST", "Artist"), apeItem ("Year", "1990"),
                                       apeItem ("YEAR", "2000"), apeItem ("Track", "4/9"), apeItem ("Cover Art (Front)", "bin") };

    // The header in front of the items is optional; the result must be the same with and without
    // it.
    for (bool header : { false, true })
    {
        auto md = readFile (dir, header ? "h.ape" : "n.ape", apeFile (items, header));
        EXPECT_EQ (utf8 (md.title), "\xe6\xad\x8c") << header;
        EXPECT_EQ (md.artist, "Artist") << header;
        EXPECT_EQ (md.year, "1990") << header;
        EXPECT_EQ (md.track, "4/9") << header;
    }

    // 1000 is the version number of an APEv1 tag, which is not read.
    EXPECT_EQ (readFile (dir, "v1.ape", apeFile (items, false, 1000)).title, "");

    // An over-long key ends the walk; items before it stay.
    auto longKey = readFile (dir, "long.ape", apeFile ({ apeItem ("TITLE", "Kept"), apeItem (std::string (300, 'K'), "v"), apeItem ("ARTIST", "Lost") }, false));
    // The key has 300 characters, and the format allows 255. The walk stops there instead of
    // skipping the item, so ARTIST behind it is lost.
    EXPECT_EQ (longKey.title, "Kept");
    EXPECT_EQ (longKey.artist, "");

    // A tag size larger than the file gives nothing.
    auto huge = apeFile (items, false);
    // The footer is the last 32 bytes and its little-endian size field starts 12 bytes in, 20 from
    // the end. Three ff bytes make the size at least 16777215, far more than this file holds.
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
    // The extended object behind does hold an album, so an empty one shows that it was not read.
    EXPECT_EQ (cdFirst.album, "");

    auto extFirst = readFile (dir, "b.asf", asfFile (Bytes().add (extended).add (asfContentDescription ("T", "A")), 2));
    EXPECT_EQ (extFirst.title, "");
    EXPECT_EQ (utf8 (extFirst.album), "\xe3\x82\xa2\xe3\x83\xab\xe3\x83\x90\xe3\x83\xa0");
    EXPECT_EQ (extFirst.genre, "Pop");
    EXPECT_EQ (extFirst.year, "2003");
    // The value is 05 00 00 00: code unit 5, then a zero that ends the text. The result is the
    // character with code 5, not the digit, and it stands although WM/TrackNumber gave 9 before
    // it.
    EXPECT_EQ (extFirst.track, juce::String::charToString (5)); // a number value is read as UTF-16 text
    EXPECT_EQ (extFirst.disc, "1/2");
    EXPECT_EQ (extFirst.composer, "C");
    EXPECT_EQ (extFirst.mood, "Calm");
    EXPECT_EQ (extFirst.key, "Am");
    EXPECT_EQ (extFirst.bpm, "120");

    // An object smaller than its own header ends the walk instead of looping.
    auto tiny = Bytes().bytes (asfOtherGuid).le64 (10).zeros (8).add (asfContentDescription ("T", "A"));
    // The object says 10 bytes, but its GUID and size field alone take 16 + 8 = 24. The good
    // object behind it must stay unread.
    EXPECT_EQ (readFile (dir, "tiny.wma", asfFile (tiny, 2)).title, "");

    // Lengths pointing past the data are not read.
    auto cut = asfFile (asfContentDescription ("Title", "Author"), 1);
    // Keeps the 30-byte file header, the 24-byte object header, the five 16-bit lengths and 4
    // bytes of text. The title needs at least 10, so its length now points past the end.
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
    // Bytes 6 to 9 of an ID3v2 header hold the size, seven bits to a byte. 70000000 fits there, so
    // the field is well-formed and the texts behind it are unchanged, yet no title may come back.
    std::copy (sizeBytes.v.begin(), sizeBytes.v.end(), bigTag.v.begin() + 6);
    EXPECT_EQ (readFile (dir, "big.dsf", dsfFile (bigTag, true)).title, "");

    // The ID3 chunk behind the sound data is found by walking chunk headers, odd sizes padded.
    auto dff = readFile (dir, "a.dff", dffFile (Bytes().add (dffChunk ("PROP", Bytes().str ("SND ").zeros (21)))
                                                     .add (dffChunk ("DSD ", Bytes().zeros (1001))).add (dffChunk ("ID3 ", tag))));
    // PROP holds 4 + 21 = 25 bytes and the sound 1001, both odd, so leaving out either pad byte
    // would miss the ID3 chunk.
    EXPECT_EQ (dff.artist, "DSD Artist");

    auto dsdiff = readFile (dir, "b.dsdiff", dffFile (dffChunk ("ID3 ", tag)));
    EXPECT_EQ (dsdiff.artist, "DSD Artist");

    // A chunk whose size runs past the form ends the walk.
    auto broken = dffFile (Bytes().str ("DSD ").be64 (1ULL << 40).zeros (16).add (dffChunk ("ID3 ", tag)));
    // The stated size is 1099511627776 bytes. A good ID3 chunk follows, but the reader must not
    // search for it.
    EXPECT_EQ (readFile (dir, "broken.dff", broken).artist, "");
}

// The edited-master chunk's title and artist show when no ID3 tag gives them; the ID3 tag's
// texts win field by field, wherever either chunk lies; lengths that run past their chunk are cut
// there.
TEST (DsdTagReader, DsdiffEditedMasterTextsStandInForTheId3Tag)
{
    korvotest::TempDir dir;
    const Bytes sound = dffChunk ("DSD ", Bytes().zeros (1001));
    const Bytes mark = dffChunk ("MARK", Bytes().zeros (22));
    // EMID and MARK stand before the texts, so the inner walk has to pass over sub-chunks it takes
    // nothing from.
    const Bytes master = dffChunk ("DIIN", Bytes().add (dffChunk ("EMID", Bytes().str ("id-1"))).add (mark)
                                               .add (dffMasterText ("DITI", "Night Song")).add (dffMasterText ("DIAR", "Vela Ensemble")));
    // Has no artist, which shows that the two sources are merged field by field and not as a
    // whole.
    const Bytes titleOnlyTag = [] { Id3Builder t (3); t.text ("TIT2", "Tag Title", 3); return t.build (16); }();

    struct Case
    {
        const char* name;
        Bytes chunks;
        const char* title;
        const char* artist;
    };
    // A text is a 32-bit count and then its bytes. For Solo the count is 6 and covers two zeros,
    // which are dropped. The count 0xffffffff would overflow when added to a 32-bit offset; it is
    // cut to the chunk, so all of Cut Here is read. A DITI that runs past DIIN is lost, but the
    // DIAR before it is kept.
    const Case cases[] = {
        { "edited master only", Bytes().add (sound).add (master), "Night Song", "Vela Ensemble" },
        { "ID3 after the edited master", Bytes().add (sound).add (master).add (dffChunk ("ID3 ", id3Tag ("Tag Title", "Tag Artist"))),
          "Tag Title", "Tag Artist" },
        { "ID3 before the edited master", Bytes().add (sound).add (dffChunk ("ID3 ", id3Tag ("Tag Title", "Tag Artist"))).add (master),
          "Tag Title", "Tag Artist" },
        { "ID3 with a title only", Bytes().add (sound).add (dffChunk ("ID3 ", titleOnlyTag)).add (master), "Tag Title", "Vela Ensemble" },
        { "odd text padded, zero bytes dropped",
          Bytes().add (dffChunk ("DIIN", Bytes().add (dffChunk ("DITI", Bytes().be32 (6).str ("Solo").zeros (2))).add (dffMasterText ("DIAR", "Duo")))),
          "Solo", "Duo" },
        { "text length past its chunk",
          Bytes().add (dffChunk ("DIIN", Bytes().add (dffChunk ("DITI", Bytes().be32 (0xffffffff).str ("Cut Here"))))), "Cut Here", "" },
        { "sub-chunk past the edited master",
          Bytes().add (dffChunk ("DIIN", Bytes().add (dffMasterText ("DIAR", "Kept")).str ("DITI").be64 (1ULL << 40).be32 (4).str ("Lost"))),
          "", "Kept" },
        { "edited master past the form", Bytes().add (sound).str ("DIIN").be64 (1ULL << 40).add (dffMasterText ("DITI", "Lost")), "", "" },
    };

    for (const auto& c : cases)
    {
        // Every row is written to the same m.dff, so a failure can be told apart by this name
        // alone.
        SCOPED_TRACE (c.name);
        const auto md = readFile (dir, "m.dff", dffFile (c.chunks));
        EXPECT_EQ (utf8 (md.title), c.title);
        EXPECT_EQ (utf8 (md.artist), c.artist);
    }
}
