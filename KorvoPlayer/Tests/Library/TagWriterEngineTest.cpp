// The tag writer's in-memory paths on crafted files: what each container keeps, replaces,
// reorders and refuses.

#include "TagWriterSupport.h"

#include <numeric>

using namespace tagfixtures;
using namespace tagwritertest;
using juce::String;
using juce::uint8;

namespace
{
// Starts from an empty image and overwrites error on each call, so one String can serve several
// builds. Check error before indexing into the result: the refusal tests below show that a refused
// build puts nothing into the output.
ByteVec build (const char* ext, const Bytes& in, const Tags& tags, String& error)
{
    ByteVec out;
    error = AudioMetadataWriter::buildTaggedImage (ext, in.v, tags, out);
    return out;
}

// The other fields stay at their defaults, and an empty field is an edit too: it clears the
// matching old frame or field. Frames the editor does not manage are unaffected.
Tags titleOnly (const String& title)
{
    Tags t;
    t.title = title;
    return t;
}

// Compares exactly four bytes because a frame id is not treated as a terminated string. Returns
// the first match, or null if there is none; the pointer refers into r.frames, so the parse result
// must outlive it.
const tagwriter::Id3Frame* findFrame (const tagwriter::Id3ParseResult& r, const char* id)
{
    for (auto& f : r.frames)
        if (std::memcmp (f.id, id, 4) == 0)
            return &f;
    return nullptr;
}

// Keeps the order of the tag, so comparing the list checks the placement of frames as well as
// their presence.
std::vector<std::string> frameIds (const tagwriter::Id3ParseResult& r)
{
    std::vector<std::string> ids;
    for (auto& f : r.frames)
        ids.emplace_back (f.id, 4);
    return ids;
}

// 4 + 413 = 417 bytes stand for the audio, followed by an ID3v1 block of 3 + 125 = 128 bytes, 545
// in all. The tests compare this whole run, so losing the old ID3v1 block would show as well.
Bytes mpegAudio() { return Bytes().bytes ({ 0xff, 0xfb, 0x90, 0x64 }).zeros (413).str ("TAG").zeros (125); }
} // namespace

// ---- ID3 / MP3 ----------------------------------------------------------------------------------
TEST (TagWriterId3, VersionsAndFrameIdsAfterAnEdit)
{
    struct Case
    {
        const char* name;
        Bytes input;
        int expectVersion;
        std::vector<std::string> expectIds;
    };

    const auto audio = mpegAudio();
    // v2.2 has three-letter ids, which have to be mapped to four-letter ones. TP2 comes back as
    // TPE2, TT2 gives way to the new title, and XYZ has no counterpart, so it is lost.
    Id3Builder v22 (2);
    v22.text ("TT2", "old", 0).text ("TP2", "Band", 0).frame ("PIC", Bytes().u8 (0).str ("JPG").u8 (3).u8 (0).str ("jpegdata"))
        .frame ("XYZ", Bytes().str ("dropped: not in the map"));
    Id3Builder v24 (4);
    // TDRC holds the old year and is managed here, so it is replaced rather than kept beside the
    // new one. TXXX is unmanaged and must survive.
    v24.text ("TIT2", "old").text ("TDRC", "1999").frame ("TXXX", Bytes().u8 (3).str ("KEY").u8 (0).str ("v"));
    Id3Builder v23 (3);
    // A v2.3 tag with the date spread over several frames, plus TMOO, which the v2.3 result must
    // not contain even though the edit sets a mood. The four frames after them must come through
    // in their old order.
    v23.text ("TIT2", "old", 0).text ("TYER", "1999", 0).text ("TDAT", "0101", 0).text ("TIME", "1200", 0)
        .text ("TRDA", "x", 0).text ("TORY", "1990", 0).text ("TMOO", "sad", 0)
        .frame ("COMM", Bytes().u8 (0).str ("eng").u8 (0).str ("comment"))
        .frame ("USLT", Bytes().u8 (0).str ("eng").u8 (0).str ("lyrics"))
        .frame ("TXXX", Bytes().u8 (0).str ("REPLAYGAIN_TRACK_GAIN").u8 (0).str ("-6 dB")).text ("TPE2", "Album Artist", 0);

    // The same edit gives different frames by version: the year becomes TYER in v2.3 and TDRC in
    // v2.4, and the mood is written as TMOO in v2.4 alone.
    Tags edit = titleOnly ("New");
    edit.year = "2024";
    edit.mood = "Happy";

    // The id lists show the layout rule: surviving frames come first in their old order, and the
    // edited ones are appended behind them.
    const std::vector<Case> cases {
        { "no tag gets v2.3", Bytes().add (audio), 3, { "TIT2", "TYER" } },
        { "v2.2 becomes v2.3, PIC becomes APIC", Bytes().add (v22.build (8)).add (audio), 3, { "TPE2", "APIC", "TIT2", "TYER" } },
        { "v2.4 stays v2.4 with TDRC and TMOO", Bytes().add (v24.build (0)).add (audio), 4, { "TXXX", "TIT2", "TDRC", "TMOO" } },
        { "v2.3: dates collapse to TYER, TMOO gone, others kept", Bytes().add (v23.build (4)).add (audio), 3,
          { "COMM", "USLT", "TXXX", "TPE2", "TIT2", "TYER" } },
    };

    for (const auto& c : cases)
    {
        String error;
        const auto out = build (".mp3", c.input, edit, error);
        // Stops the test here, since the checks below index into the image.
        ASSERT_TRUE (error.isEmpty()) << c.name << ": " << error;
        const auto parsed = tagwriter::parseID3v2 (out.data(), out.size());
        ASSERT_TRUE (parsed.ok) << c.name;
        // Byte 3 follows the letters "ID3" and holds the major version.
        EXPECT_EQ (out[3], c.expectVersion) << c.name;
        EXPECT_EQ (frameIds (parsed), c.expectIds) << c.name;
        // Everything after the old tag, ID3v1 included, is the unchanged tail of the new file.
        ASSERT_GE (out.size(), audio.size());
        EXPECT_TRUE (std::equal (audio.v.begin(), audio.v.end(), out.end() - (std::ptrdiff_t) audio.size())) << c.name;
        // The parsed tag size must account for everything in front of the audio. If the header's
        // size were wrong, a player would look for the first audio frame at the wrong place.
        EXPECT_EQ (out.size() - audio.size(), parsed.tagSize) << c.name;
    }

    // The v2.2 picture is rewritten with a MIME type.
    String error;
    const auto out = build (".mp3", Bytes().add (v22.build (8)).add (audio), edit, error);
    const auto reparsed = tagwriter::parseID3v2 (out.data(), out.size());
    const auto* apic = findFrame (reparsed, "APIC");
    ASSERT_NE (apic, nullptr);
    // The length is given because the text holds zero bytes: encoding 1 + "image/jpeg" 10 +
    // terminator 1 + picture type 1 + empty description 1 + "jpegdata" 8 = 22. The v2.2 format
    // "JPG" has become a full MIME type.
    EXPECT_EQ (asString (apic->data), std::string ("\0image/jpeg\0\3\0jpegdata", 22));
}

TEST (TagWriterText, MalformedUtf8IsReadAsLatin1)
{
    // A juce::String holding a cut-off UTF-8 sequence is read past its end by its own iterators,
    // so texts from files are checked before they become strings.
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* expectUtf8;
    };
    // In the cut-off case 0xe2 announces two more bytes but just one follows, so the bytes are
    // read as Latin-1: 0xe2 becomes c3 a2 and 0x82 becomes c2 82. The zero-byte case has an
    // explicit length of 4, as the literal would otherwise end at its zero.
    const std::vector<Case> cases {
        { "valid UTF-8", "caf\xc3\xa9", "caf\xc3\xa9" },
        { "Latin-1", "caf\xe9", "caf\xc3\xa9" },
        { "sequence cut off at the end", "ab\xe2\x82", "ab\xc3\xa2\xc2\x82" },
        { "lone lead bytes", "\xff\xff\x1b", "\xc3\xbf\xc3\xbf\x1b" },
        { "text ends at a zero byte", std::string ("ab\0\xff", 4), "ab" },
        { "empty", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto text = TagByteReader::textFromBytes ((const uint8*) c.bytes.data(), c.bytes.size());
        EXPECT_EQ (std::string (text.toRawUTF8()), std::string (c.expectUtf8)) << c.name;
        // Lowercasing walks the text with the string's own iterators. If a broken sequence had
        // slipped in, that walk could give a different number of characters than the original.
        EXPECT_EQ (text.toLowerCase().length(), text.length()) << c.name;
    }

    // A v2.2 picture whose format is not text still gets a well-formed MIME type.
    Id3Builder v22 (2);
    // The picture format is a fixed three-byte field, here ff ff 1b. Pasted raw behind "image/" it
    // would make a malformed string.
    v22.frame ("PIC", Bytes().u8 (0).bytes ({ 0xff, 0xff, 0x1b }).u8 (3).u8 (0).str ("img"));
    String error;
    const auto out = build (".mp3", Bytes().add (v22.build (0)).add (mpegAudio()), titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto reparsed = tagwriter::parseID3v2 (out.data(), out.size());
    const auto* apic = findFrame (reparsed, "APIC");
    ASSERT_NE (apic, nullptr);
    // The length is 1 + 6 for "image/" + 5 for the converted format + 3 for terminator, type and
    // empty description + 3 for "img" = 18. Both 0xff bytes take two bytes each in UTF-8.
    EXPECT_EQ (asString (apic->data), std::string ("\0image/\xc3\xbf\xc3\xbf\x1b\0\3\0img", 18));

    // Vorbis comment fields and vendor in Latin-1 come out as UTF-8.
    const auto comment = vorbisComment ({ "ARTIST=caf\xe9" }, "v\xe9ndor\xc3");
    tagwriter::XiphComment parsed;
    ASSERT_TRUE (tagwriter::parseXiphComment (comment.v.data(), comment.size(), parsed));
    EXPECT_EQ (std::string (parsed.vendor.toRawUTF8()), "v\xc3\xa9ndor\xc3\x83");
    ASSERT_EQ (parsed.fields.size(), 1u);
    EXPECT_EQ (std::string (parsed.fields[0].second.toRawUTF8()), "caf\xc3\xa9");
}

TEST (TagWriterId3, FieldTextsClearingAndCover)
{
    Id3Builder old (3);
    // Two pictures of different types, 3 and 4, so that the later steps can tell replacing one
    // front cover from replacing them all.
    old.text ("TIT2", "old", 0).frame ("APIC", Bytes().u8 (0).str ("image/jpeg").u8 (0).u8 (3).u8 (0).str ("OLDPIC"))
        .frame ("APIC", Bytes().u8 (0).str ("image/jpeg").u8 (0).u8 (4).u8 (0).str ("BACKPIC"));
    const auto input = Bytes().add (old.build (0)).add (mpegAudio());

    // This object is used for both builds: first without a cover, then with one added. The title
    // and the blank artist apply to both.
    Tags t;
    t.title = String::fromUTF8 ("  spaced 🎵");
    t.artist = "   "; // spaces only: cleared
    String error;
    auto out = build (".mp3", input, t, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    auto parsed = tagwriter::parseID3v2 (out.data(), out.size());
    // With no new cover in the edit both old pictures stay, and no TPE1 appears for the blank
    // artist. The title sits at index 2, which the next check relies on.
    EXPECT_EQ (frameIds (parsed), (std::vector<std::string> { "APIC", "APIC", "TIT2" }));

    // v2.3 text: UTF-16LE with BOM, the emoji as a surrogate pair, leading spaces kept.
    const auto& tit2 = parsed.frames[2].data;
    // Byte 1 is the encoding and ff fe the byte order mark. The emoji U+1F3B5 splits into the
    // units d83c and dfb5, stored low byte first as 3c d8 b5 df; two zero bytes end the text.
    const ByteVec expect { 1, 0xff, 0xfe, ' ', 0, ' ', 0, 's', 0, 'p', 0, 'a', 0, 'c', 0, 'e', 0, 'd', 0, ' ', 0,
                           0x3c, 0xd8, 0xb5, 0xdf, 0, 0 };
    EXPECT_EQ (tit2, expect);

    // A new cover replaces every old picture with one front cover.
    setCover (t);
    out = build (".mp3", input, t, error);
    parsed = tagwriter::parseID3v2 (out.data(), out.size());
    // The cover is appended behind the text frames, so the order is the reverse of the first
    // build, where the kept pictures came first.
    EXPECT_EQ (frameIds (parsed), (std::vector<std::string> { "TIT2", "APIC" }));
    EXPECT_FALSE (contains (out, "OLDPIC"));
    EXPECT_FALSE (contains (out, "BACKPIC"));
    const auto& apic = parsed.frames[1].data;
    // Encoding 1 + "image/png" 9 + terminator 1 + type 3 in 1 byte + empty description 1 = 13
    // bytes before the image data.
    const auto header = std::string ("\0image/png\0\3\0", 13);
    EXPECT_EQ (asString (apic).substr (0, 13), header);
    // The remainder must be as long as the cover itself, so nothing is cut off or added inside the
    // frame.
    EXPECT_EQ (apic.size(), 13 + t.coverData.getSize());
}

TEST (TagWriterId3, RefusalsLeaveNothingToWrite)
{
    // Both frames are managed, so an edit with empty fields removes them and leaves a tag with
    // nothing in it.
    Id3Builder managedOnly (3);
    managedOnly.text ("TIT2", "old", 0).text ("TPE1", "who", 0);

    // Size field pointing far past the end of the file: writing would swallow the audio as "tag".
    const auto beyond = Bytes().str ("ID3").u8 (3).u8 (0).u8 (0).synchsafe (1000000).add (Id3Builder (3).text ("TIT2", "x", 0).body)
        .add (mpegAudio());

    struct Case
    {
        const char* name;
        Bytes input;
        const char* error;
    };
    const std::vector<Case> cases {
        { "only managed frames, all cleared", Bytes().add (managedOnly.build (0)).add (mpegAudio()), "No frames to write" },
        { "no tag and nothing to write", mpegAudio(), "No frames to write" },
        { "tag size beyond the end", beyond, "Damaged ID3 tag (its size runs past the end of the file)" },
    };

    for (const auto& c : cases)
    {
        String error;
        // The marker byte shows whether a refusal has touched the caller's buffer. An empty vector
        // could not tell "left alone" from "cleared".
        ByteVec out { 42 };
        Tags t;
        // The damaged tag gets a real title, so that the refusal must come from the bad size. With
        // empty tags the answer could just as well be that there are no frames to write.
        if (String (c.name).startsWith ("tag size"))
            t.title = "x";
        error = AudioMetadataWriter::buildTaggedImage (".mp3", c.input.v, t, out);
        EXPECT_EQ (error, c.error) << c.name;
        EXPECT_EQ (out, ByteVec { 42 }) << c.name << ": output touched";
    }
}

TEST (TagWriterId3, DamagedFramesStopTheWalkAndKeepWhatWasRead)
{
    // Second frame's size runs past the tag: the first frame survives, the rest is dropped.
    Bytes body = Id3Builder (3).frame ("COMM", Bytes().u8 (0).str ("eng").u8 (0).str ("keep me")).body;
    // The frame claims 5000 bytes but has 5. A v2.3 frame header is the id, a plain big-endian
    // size and two flag bytes, hence be32 here and not the synchsafe form of the tag header.
    body.str ("TXXX").be32 (5000).u8 (0).u8 (0).str ("short");
    // The tag header carries the true body size, so the damage is confined to one frame and the
    // start of the audio is still known.
    const auto input = Bytes().str ("ID3").u8 (3).u8 (0).u8 (0).synchsafe ((juce::uint32) body.size()).add (body).add (mpegAudio());

    String error;
    const auto out = build (".mp3", input, titleOnly ("t"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (frameIds (tagwriter::parseID3v2 (out.data(), out.size())), (std::vector<std::string> { "COMM", "TIT2" }));
    const auto audio = mpegAudio();
    // Ending the frame walk early must not shift the point from which the audio is copied.
    EXPECT_TRUE (std::equal (audio.v.begin(), audio.v.end(), out.end() - (std::ptrdiff_t) audio.size()));
}

// ---- FLAC ---------------------------------------------------------------------------------------
namespace
{
// The last-block flags are taken as the caller set them, so exactly the final block should be
// built with its flag on. The text at the end stands for the audio and lets a test see where the
// metadata stops.
Bytes flacWith (const std::vector<Bytes>& blocks)
{
    Bytes f;
    f.str ("fLaC");
    for (const auto& b : blocks)
        f.add (b);
    return f.str ("AUDIOFRAMES");
}

struct FlacBlockInfo
{
    int type;
    bool last;
    ByteVec body;
};

// Walks the blocks from byte 4, behind the magic, up to and including the one flagged as last. The
// block lengths must fit the file, since the body is copied by the length read. audioStart, if
// wanted, receives the offset just behind the last block walked.
std::vector<FlacBlockInfo> flacBlocks (const ByteVec& f, size_t* audioStart = nullptr)
{
    std::vector<FlacBlockInfo> blocks;
    size_t pos = 4;
    while (pos + 4 <= f.size())
    {
        const size_t len = TagByteReader::be24 (f.data() + pos + 1);
        // The first header byte packs two values: the top bit is the last-block flag, the lower
        // seven the type. For example 84 00 00 0a is a last block of type 4 with 10 bytes of body.
        blocks.push_back ({ f[pos] & 0x7f, (f[pos] & 0x80) != 0, ByteVec (f.begin() + (std::ptrdiff_t) pos + 4, f.begin() + (std::ptrdiff_t) (pos + 4 + len)) });
        pos += 4 + len;
        if (blocks.back().last)
            break;
    }
    if (audioStart != nullptr)
        *audioStart = pos;
    return blocks;
}

tagwriter::XiphComment commentOf (const ByteVec& body)
{
    tagwriter::XiphComment c;
    tagwriter::parseXiphComment (body.data(), body.size(), c);
    return c;
}
} // namespace

TEST (TagWriterFlac, UnmanagedFieldsVendorAndBlockOrder)
{
    // The comment block stands third and its title key is in mixed case, so both the reordering
    // and the case-insensitive match are exercised. Two entries are malformed: one has no name,
    // the other no equals sign.
    const auto input = flacWith ({ flacBlock (0, Bytes().zeros (34), false), flacBlock (3, Bytes().zeros (18), false),
                                   flacBlock (4, vorbisComment ({ "Title=Old", "REPLAYGAIN_TRACK_GAIN=-6.5 dB", "ALBUMARTIST=Various",
                                                                  "DESCRIPTION=liner", "=novalue", "noequals", "METADATA_BLOCK_PICTURE=AAAA" },
                                                                "reference libFLAC 1.4.2"), false),
                                   flacBlock (6, Bytes().str ("OLDPICTURE"), false), flacBlock (1, Bytes().zeros (100), true) });
    String error;
    auto out = build (".flac", input, titleOnly ("New"), error);
    ASSERT_TRUE (error.isEmpty()) << error;

    size_t audioStart = 0;
    auto blocks = flacBlocks (out, &audioStart);
    std::vector<int> types;
    for (auto& b : blocks)
        types.push_back (b.type);
    // The comment moves up to follow STREAMINFO, while the others keep their relative order and
    // the padding stays at the end.
    EXPECT_EQ (types, (std::vector<int> { 0, 4, 3, 6, 1 }));
    // The flag must be on for the final block and off for the rest. A reader stops at the first
    // one that has it, so an early flag would turn the remaining metadata into audio.
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ (blocks[i].last, i + 1 == blocks.size()) << "last-block flag on block " << i;
    EXPECT_EQ (std::string (out.begin() + (std::ptrdiff_t) audioStart, out.end()), "AUDIOFRAMES");

    // Fields the editor does not manage survive; the old title (any case) is replaced.
    const auto c = commentOf (blocks[1].body);
    EXPECT_EQ (c.vendor, "reference libFLAC 1.4.2");
    std::vector<std::string> fields;
    for (auto& [k, v] : c.fields)
        fields.push_back ((k + "=" + v).toStdString());
    // Kept fields hold their old order and the new title goes last. The two malformed entries are
    // gone, and the old picture field stays because this edit brings no cover.
    EXPECT_EQ (fields, (std::vector<std::string> { "REPLAYGAIN_TRACK_GAIN=-6.5 dB", "ALBUMARTIST=Various", "DESCRIPTION=liner",
                                                   "METADATA_BLOCK_PICTURE=AAAA", "TITLE=New" }));

    // A new cover replaces every PICTURE block and picture field with one of each.
    auto t = titleOnly ("New");
    setCover (t, 30, 20);
    out = build (".flac", input, t, error);
    blocks = flacBlocks (out);
    types.clear();
    for (auto& b : blocks)
        types.push_back (b.type);
    // The new picture comes directly behind the comment, ahead of the type 3 block that used to
    // precede the old picture.
    EXPECT_EQ (types, (std::vector<int> { 0, 4, 6, 3, 1 }));
    EXPECT_FALSE (contains (out, "OLDPICTURE"));
    // The expected body comes from the writer's own renderer, so this checks that the block is put
    // in whole and in the right place, not the picture format itself.
    EXPECT_EQ (blocks[2].body, tagwriter::renderFlacPictureBlock (t));
    const auto withCover = commentOf (blocks[1].body);
    int pictures = 0;
    for (auto& [k, v] : withCover.fields)
        if (k == "METADATA_BLOCK_PICTURE")
        {
            ++pictures;
            juce::MemoryOutputStream decoded;
            // The field holds the picture block's body in Base64, without the four-byte block
            // header, which is why it can be compared directly with the body found above.
            ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, v));
            const auto& block = blocks[2].body;
            EXPECT_EQ (decoded.getDataSize(), block.size());
            EXPECT_EQ (std::memcmp (decoded.getData(), block.data(), block.size()), 0);
        }
    // The comparisons inside the loop would also pass if no picture field were found, so the count
    // has to be checked separately.
    EXPECT_EQ (pictures, 1);
}

TEST (TagWriterFlac, NewCommentAndErrors)
{
    // No comment block: one with the default vendor follows STREAMINFO, padding keeps its place last.
    String error;
    auto out = build (".flac", flacWith ({ flacBlock (0, Bytes().zeros (34), false), flacBlock (1, Bytes().zeros (8), true) }),
                      titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    auto blocks = flacBlocks (out);
    // Two blocks went in and the comment is the third. The test stops here if the number is off,
    // because the lines below index the blocks.
    ASSERT_EQ (blocks.size(), 3u);
    EXPECT_EQ (blocks[1].type, 4);
    EXPECT_EQ (commentOf (blocks[1].body).vendor, "KorvoPlayer");
    EXPECT_EQ (blocks[2].type, 1);
    EXPECT_TRUE (blocks[2].last);

    struct Case
    {
        const char* name;
        Bytes input;
        const char* error;
    };
    // The truncated row has a sound STREAMINFO first, then a block that claims 5000 bytes and has
    // 5, so the walk has to check later blocks as well. The last row is well formed except for the
    // type of its first block.
    const std::vector<Case> cases {
        { "no magic", Bytes().str ("OggS0000"), "Not a FLAC file" },
        { "too short", Bytes().str ("fLa"), "Not a FLAC file" },
        { "truncated block", Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), false)).u8 (4).be24 (5000).str ("short"),
          "Corrupted FLAC metadata block" },
        { "no STREAMINFO", Bytes().str ("fLaC").add (flacBlock (1, Bytes().zeros (8), true)).str ("AUDIO"), "Missing STREAMINFO block" },
    };
    for (const auto& c : cases)
    {
        // A marker as in the ID3 refusals: the buffer must come back unchanged along with the
        // error.
        ByteVec o { 7 };
        EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".flac", c.input.v, titleOnly ("T"), o), c.error) << c.name;
        EXPECT_EQ (o, ByteVec { 7 }) << c.name;
    }
}

// ---- Ogg ----------------------------------------------------------------------------------------
namespace
{
// One Ogg page holding the given packets; `continues`: the last packet goes on to the next page.
ByteVec oggPageOf (const std::vector<ByteVec>& packets, juce::uint32 serial, juce::uint32 seq, uint8 type,
                   juce::uint64 granule = 0, bool continues = false)
{
    // A packet's length is written as a run of 255s closed by a value below 255: 300 bytes give
    // 255, 45. The page can list up to 255 such values, as their count is stored in one byte.
    ByteVec lacing, payload;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const auto& p = packets[i];
        size_t left = p.size();
        // The comparison must include 255 itself. A packet of exactly 510 bytes needs 255, 255, 0;
        // without the closing zero a reader would take the packet to go on.
        while (left >= 255)
        {
            lacing.push_back (255);
            left -= 255;
        }
        // Leaving out the closing value is what marks the packet as unfinished. The last packet's
        // length must then be a multiple of 255, or the payload would hold bytes that the lacing
        // does not count.
        if (! (continues && i + 1 == packets.size()))
            lacing.push_back ((uint8) left);
        payload.insert (payload.end(), p.begin(), p.end());
    }
    // The type byte is a set of flags: 0x01 for a page that continues a packet, 0x02 for the first
    // page of a stream and 0x04 for its last.
    ByteVec page { 'O', 'g', 'g', 'S', 0, type };
    for (int i = 0; i < 8; ++i)
        page.push_back ((uint8) (granule >> (8 * i)));
    tagwriter::putLE32 (page, serial);
    tagwriter::putLE32 (page, seq);
    // The checksum field has to be zero while the checksum is computed, since it lies within the
    // bytes covered. The real value goes in at the end.
    tagwriter::putLE32 (page, 0);
    page.push_back ((uint8) lacing.size());
    tagwriter::append (page, lacing);
    tagwriter::append (page, payload);
    // Offset 22 is magic 4 + version 1 + type 1 + granule 8 + serial 4 + sequence 4. This must
    // come last, as any later change to the page would invalidate the checksum.
    tagwriter::setLE32 (page.data() + 22, tagwriter::oggCRC (page.data(), page.size()));
    return page;
}

ByteVec bytesOf (const Bytes& b) { return b.v; }

ByteVec vorbisId() { return bytesOf (Bytes().u8 (1).str ("vorbis").zeros (23)); }
// A Vorbis comment packet wraps the comment between the type byte 3 with "vorbis", 7 bytes, and a
// closing framing byte of 1.
ByteVec vorbisComment3 (const std::vector<std::string>& fields) { return bytesOf (Bytes().u8 (3).str ("vorbis").add (vorbisComment (fields, "Xiph.Org libVorbis")).u8 (1)); }
// 607 bytes, so its lacing takes three values: 255, 255, 97.
ByteVec vorbisSetup() { return bytesOf (Bytes().u8 (5).str ("vorbis").zeros (600)); }
// One repeated byte per packet gives each test a recognisable run to look for in the output.
ByteVec audioPacket (uint8 fill, size_t n = 300) { return ByteVec (n, fill); }

struct PageView
{
    uint8 type;
    juce::uint32 serial, seq;
    bool crcOk;
    std::vector<int> lacing;
    size_t payload;
};

// Reads pages until the magic no longer matches or fewer than 27 bytes are left. The final check
// turns an early stop into a test failure, so callers need not look for leftover bytes themselves.
std::vector<PageView> pagesOf (const ByteVec& f)
{
    std::vector<PageView> pages;
    size_t pos = 0;
    while (pos + 27 <= f.size() && std::memcmp (f.data() + pos, "OggS", 4) == 0)
    {
        const uint8* h = f.data() + pos;
        PageView p { h[5], TagByteReader::le32 (h + 14), TagByteReader::le32 (h + 18), false, {}, 0 };
        // Byte 26 is the number of lacing values and the values follow from byte 27. Their sum is
        // the payload length, which is not stored anywhere else in the page.
        for (int i = 0; i < h[26]; ++i)
        {
            p.lacing.push_back (h[27 + i]);
            p.payload += h[27 + i];
        }
        const size_t size = 27 + (size_t) h[26] + p.payload;
        ByteVec copy (f.begin() + (std::ptrdiff_t) pos, f.begin() + (std::ptrdiff_t) (pos + size));
        // Done on a copy, because the checksum must be computed over a zeroed field while the
        // stored value is still needed for the comparison.
        std::memset (copy.data() + 22, 0, 4);
        p.crcOk = tagwriter::oggCRC (copy.data(), copy.size()) == TagByteReader::le32 (h + 22);
        pages.push_back (p);
        pos += size;
    }
    EXPECT_EQ (pos, f.size()) << "bytes after the last page";
    return pages;
}

ByteVec concat (const std::vector<ByteVec>& parts)
{
    ByteVec v;
    for (auto& p : parts)
        tagwriter::append (v, p);
    return v;
}
} // namespace

TEST (TagWriterOgg, SharedHeaderPageSplitsAndRenumbers)
{
    // Comment and setup packet share the second page, so replacing the comment means taking that
    // page apart without losing the setup packet.
    const auto input = concat ({ oggPageOf ({ vorbisId() }, 7, 0, 0x02),
                                 oggPageOf ({ vorbisComment3 ({ "REPLAYGAIN_TRACK_GAIN=-3 dB", "ALBUMARTIST=Band", "TITLE=old" }), vorbisSetup() }, 7, 1, 0),
                                 oggPageOf ({ audioPacket (0xa1) }, 7, 2, 0, 1000),
                                 oggPageOf ({ audioPacket (0xa2) }, 7, 3, 0x04, 2000) });
    ByteVec out;
    ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".ogg", input, titleOnly ("New"), out), "");

    const auto pages = pagesOf (out);
    // Four pages become five: id, comment, setup and two audio pages. The audio pages move from
    // numbers 2 and 3 to 3 and 4, which in turn needs new checksums.
    ASSERT_EQ (pages.size(), 5u);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        EXPECT_EQ (pages[i].seq, i) << "page " << i;
        EXPECT_TRUE (pages[i].crcOk) << "page " << i;
        EXPECT_EQ (pages[i].serial, 7u);
    }
    // The end-of-stream flag must stay with the last audio page and not slip to the one before it
    // while the pages are renumbered.
    EXPECT_EQ (pages[4].type, 0x04);
    EXPECT_EQ (pages[3].type, 0);

    // Comment rebuilt from the old one: unmanaged fields and vendor stay, the title is new.
    const auto text = asString (out);
    EXPECT_NE (text.find ("REPLAYGAIN_TRACK_GAIN=-3 dB"), std::string::npos);
    EXPECT_NE (text.find ("ALBUMARTIST=Band"), std::string::npos);
    EXPECT_NE (text.find ("Xiph.Org libVorbis"), std::string::npos);
    EXPECT_NE (text.find ("TITLE=New"), std::string::npos);
    EXPECT_EQ (text.find ("TITLE=old"), std::string::npos);

    // Audio pages' payloads are untouched.
    EXPECT_NE (text.find (asString (audioPacket (0xa1))), std::string::npos);
    EXPECT_NE (text.find (asString (audioPacket (0xa2))), std::string::npos);
}

TEST (TagWriterOgg, LargeCommentPagination)
{
    struct Case
    {
        size_t commentBytes;
        std::vector<size_t> payloads;
        std::vector<size_t> lacingCounts;
    };
    // The comment packet length is magic (7) + vendor + fields + framing; sized by a filler field.
    const std::vector<Case> cases {
        { 20000, { 8160, 8160, 3680 }, { 32, 32, 15 } },
        { 8160, { 8160 }, { 33 } },
    };

    for (const auto& c : cases)
    {
        // The rebuilt packet: magic 7, vendor length 4 + "v", count 4, one field (length 4 + text), framing 1.
        const std::string vendor = "v";
        // 7 + 4 + 1 + 4 + 4 + 1 = 21 bytes around the field text. "ALBUMARTIST=" takes another 12,
        // so the filler for 20000 bytes has 19967 letters.
        const size_t fixed = 7 + 4 + vendor.size() + 4 + 4 + 1;
        const std::string filler = "ALBUMARTIST=" + std::string (c.commentBytes - fixed - 12, 'x');
        const auto withFiller = concat ({ oggPageOf ({ vorbisId() }, 1, 0, 0x02),
                                          oggPageOf ({ bytesOf (Bytes().u8 (3).str ("vorbis").add (vorbisComment ({ filler }, vendor)).u8 (1)) }, 1, 1, 0),
                                          oggPageOf ({ vorbisSetup() }, 1, 2, 0), oggPageOf ({ audioPacket (1) }, 1, 3, 0x04, 5) });
        ByteVec out;
        // Empty tags add no fields, and ALBUMARTIST is not managed, so the rebuilt packet keeps
        // exactly the length calculated above. Unlike an MP3, an Ogg file accepts an edit with
        // nothing in it.
        ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".ogg", withFiller, Tags(), out), "") << c.commentBytes;

        const auto pages = pagesOf (out);
        // The three other pages are id, setup and audio; the comment pages lie between the first
        // two and therefore start at index 1.
        ASSERT_EQ (pages.size(), 3 + c.payloads.size()) << c.commentBytes;
        for (size_t i = 0; i < c.payloads.size(); ++i)
        {
            const auto& p = pages[1 + i];
            EXPECT_EQ (p.payload, c.payloads[i]) << c.commentBytes << " page " << i;
            EXPECT_EQ (p.lacing.size(), c.lacingCounts[i]) << c.commentBytes << " page " << i;
            // The pages after the first one carry on the same packet and must say so. Without the
            // flag a reader would drop their leading bytes.
            EXPECT_EQ (p.type & 0x01, i > 0 ? 1 : 0) << c.commentBytes << " page " << i;
        }
        for (size_t i = 0; i < pages.size(); ++i)
        {
            EXPECT_EQ (pages[i].seq, i);
            EXPECT_TRUE (pages[i].crcOk);
        }
    }
}

TEST (TagWriterOgg, MultiplexedStreamsKeepTheirOwnNumbering)
{
    // The first stream (serial 7) gets the new comment, which grows to two pages; the pages of
    // the stream interleaved with it (serial 9) pass through byte for byte, numbers and all.
    const auto big = std::string (9000, 'z');
    const auto opusHead = bytesOf (Bytes().str ("OpusHead").u8 (1).u8 (2).zeros (9));
    const auto opusTags = bytesOf (Bytes().str ("OpusTags").add (vorbisComment ({ "ALBUMARTIST=" + big }, "libopus 1.3")));
    struct Case
    {
        const char* name;
        std::vector<ByteVec> pages;
        // Five in both cases: id, two comment pages, setup and audio for Vorbis; head, two comment
        // pages and two audio pages for Opus, which has no setup packet.
        size_t newPagesOfFirstStream;
    };
    const std::vector<Case> cases {
        { "Vorbis and another codec",
          { oggPageOf ({ vorbisId() }, 7, 0, 0x02), oggPageOf ({ bytesOf (Bytes().str ("OtherHead")) }, 9, 0, 0x02),
            oggPageOf ({ vorbisComment3 ({ "ALBUMARTIST=" + big }) }, 7, 1, 0), oggPageOf ({ bytesOf (Bytes().str ("other-1")) }, 9, 1, 0),
            oggPageOf ({ vorbisSetup() }, 7, 2, 0), oggPageOf ({ bytesOf (Bytes().str ("other-2")) }, 9, 2, 0, 10),
            oggPageOf ({ audioPacket (3) }, 7, 3, 0x04, 77), oggPageOf ({ bytesOf (Bytes().str ("other-3")) }, 9, 3, 0x04, 20) },
          5 },
        { "Opus and Vorbis",
          { oggPageOf ({ opusHead }, 7, 0, 0x02), oggPageOf ({ vorbisId() }, 9, 0, 0x02), oggPageOf ({ opusTags }, 7, 1, 0),
            oggPageOf ({ vorbisComment3 ({ "TITLE=second stream" }) }, 9, 1, 0), oggPageOf ({ vorbisSetup() }, 9, 2, 0),
            oggPageOf ({ audioPacket (3) }, 7, 2, 0, 960), oggPageOf ({ audioPacket (4) }, 9, 3, 0, 1024),
            oggPageOf ({ audioPacket (5) }, 7, 3, 0x04, 1920), oggPageOf ({ audioPacket (6) }, 9, 4, 0x04, 2048) },
          5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ByteVec out;
        ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".ogg", concat (c.pages), titleOnly ("T"), out), "");

        std::vector<juce::uint32> seq7, seq9, expected9;
        for (const auto& p : pagesOf (out))
        {
            EXPECT_TRUE (p.crcOk);
            (p.serial == 7 ? seq7 : seq9).push_back (p.seq);
        }
        // The edited stream must count 0, 1, 2, 3, 4 without a gap; a jump would look like lost
        // pages to a reader.
        std::vector<juce::uint32> expected7 (c.newPagesOfFirstStream);
        std::iota (expected7.begin(), expected7.end(), 0u);
        EXPECT_EQ (seq7, expected7);
        // The expected numbers are read from the input pages, with the serial at offset 14 and the
        // sequence number at 18.
        for (const auto& page : c.pages)
            if (TagByteReader::le32 (page.data() + 14) == 9)
                expected9.push_back (TagByteReader::le32 (page.data() + 18));
        EXPECT_EQ (seq9, expected9) << "pages of the other stream were renumbered or reordered";
        // Searching for whole pages, header and checksum included, also proves that the second
        // stream's own title was not edited.
        for (const auto& page : c.pages)
            if (TagByteReader::le32 (page.data() + 14) == 9)
                EXPECT_NE (asString (out).find (asString (page)), std::string::npos) << "a page of the other stream was changed";
        EXPECT_TRUE (contains (out, "TITLE=T"));

        // The writer takes its own output again, and the same tags give the same file.
        ByteVec again;
        // A second pass with the same title must reproduce the file byte for byte. A field added
        // twice or a page split differently would show up here.
        ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".ogg", out, titleOnly ("T"), again), "");
        EXPECT_EQ (again, out);
    }
}

TEST (TagWriterOgg, OpusFramingAndRefusals)
{
    const auto opusHead = bytesOf (Bytes().str ("OpusHead").u8 (1).u8 (2).zeros (9));
    // This comment packet has no framing byte at its end, so the one checked below must come from
    // the writer.
    const auto opusTags = bytesOf (Bytes().str ("OpusTags").add (vorbisComment ({ "R128_TRACK_GAIN=-512" }, "libopus 1.3")));
    const auto opus = concat ({ oggPageOf ({ opusHead }, 3, 0, 0x02), oggPageOf ({ opusTags }, 3, 1, 0), oggPageOf ({ audioPacket (5) }, 3, 2, 0x04, 960) });

    auto t = titleOnly ("T");
    setCover (t);
    ByteVec out;
    ASSERT_EQ (AudioMetadataWriter::buildTaggedImage (".opus", opus, t, out), "");
    const auto pages = pagesOf (out);
    // Five input streams of bytes are not needed here: the comment with its cover still fits on
    // one page, which the offset below depends on.
    ASSERT_EQ (pages.size(), 3u);
    // The comment packet: "OpusTags", the comment, and a framing byte 1.
    const size_t commentStart = (size_t) (27 + 1 + opusHead.size()) + 27 + pages[1].lacing.size();
    // Built with the writer's own field and render functions, so this checks how the packet is
    // framed and placed, while the tests above cover the contents.
    const auto expected = [&]
    {
        tagwriter::XiphComment c { "libopus 1.3", { { "R128_TRACK_GAIN", "-512" } } };
        tagwriter::rebuildXiphFields (c, t);
        ByteVec v = bytesOf (Bytes().str ("OpusTags"));
        tagwriter::append (v, tagwriter::renderXiphComment (c, true));
        return v;
    }();
    ASSERT_GE (out.size(), commentStart + expected.size());
    EXPECT_TRUE (std::equal (expected.begin(), expected.end(), out.begin() + (std::ptrdiff_t) commentStart));
    EXPECT_EQ (expected.back(), 1);

    // The first 255 bytes of a longer comment packet, on a page that says the packet goes on.
    const auto longTags = bytesOf (Bytes().str ("OpusTags").add (vorbisComment ({ "ALBUMARTIST=" + std::string (600, 'a') }, "libopus 1.3")));
    // 255 bytes fill exactly one lacing value, which is what an open packet needs: the page ends
    // with 255 and no closing value.
    const auto cutTags = oggPageOf ({ ByteVec (longTags.begin(), longTags.begin() + 255) }, 3, 1, 0, 0, true);
    const auto opusHeadPage = oggPageOf ({ opusHead }, 3, 0, 0x02);

    struct Case
    {
        const char* name;
        ByteVec input;
        const char* error;
    };
    // In the interleaved row the other stream has a complete comment of its own. Its pages must
    // not be taken as the rest of the cut packet, so the answer is still that the packet is
    // truncated.
    const std::vector<Case> cases {
        { "not ogg", ByteVec (40, 0), "Not an OGG file" },
        { "comment packet cut off at the end of the file", concat ({ opusHeadPage, cutTags }), "OGG comment packet is truncated" },
        { "comment packet going on into damaged bytes", concat ({ opusHeadPage, cutTags, ByteVec (100, 0x0b) }), "OGG comment packet is truncated" },
        { "comment packet cut off, a Vorbis stream's pages interleaved",
          concat ({ opusHeadPage, oggPageOf ({ vorbisId() }, 9, 0, 0x02), cutTags, oggPageOf ({ vorbisComment3 ({ "TITLE=v" }) }, 9, 1, 0),
                    oggPageOf ({ vorbisSetup() }, 9, 2, 0), oggPageOf ({ audioPacket (7) }, 9, 3, 0x04, 100) }),
          "OGG comment packet is truncated" },
        { "one packet", oggPageOf ({ vorbisId() }, 1, 0, 0x06), "OGG file has too few packets" },
        { "FLAC in Ogg", concat ({ oggPageOf ({ bytesOf (Bytes().u8 (0x7f).str ("FLAC").zeros (8)) }, 1, 0, 2), oggPageOf ({ audioPacket (1) }, 1, 1, 4) }),
          "Unsupported OGG codec" },
        { "Speex", concat ({ oggPageOf ({ bytesOf (Bytes().str ("Speex   ").zeros (72)) }, 1, 0, 2), oggPageOf ({ audioPacket (1) }, 1, 1, 4) }),
          "Unsupported OGG codec" },
        { "second packet not a comment", concat ({ oggPageOf ({ vorbisId() }, 1, 0, 2), oggPageOf ({ vorbisSetup() }, 1, 1, 4) }),
          "OGG comment packet not found" },
    };
    for (const auto& c : cases)
    {
        // The marker byte must still be there after the refusal.
        ByteVec o { 9 };
        EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".ogg", c.input, t, o), c.error) << c.name;
        EXPECT_EQ (o, ByteVec { 9 }) << c.name;
    }
}

// ---- WAV, DSF, DSDIFF ---------------------------------------------------------------------------
namespace
{
// Starts at 12, behind "RIFF", the size and the form type. A chunk of odd size is followed by a
// pad byte its size does not count: a size of 5 moves the position on by 8 + 5 + 1 = 14.
std::vector<std::string> riffChunkIds (const ByteVec& f)
{
    std::vector<std::string> ids;
    for (size_t pos = 12; pos + 8 <= f.size();)
    {
        ids.emplace_back (f.begin() + (std::ptrdiff_t) pos, f.begin() + (std::ptrdiff_t) pos + 4);
        const size_t size = TagByteReader::le32 (f.data() + pos + 4);
        pos += 8 + size + (size & 1);
    }
    return ids;
}
} // namespace

TEST (TagWriterWav, ChunkOrderInfoEntriesAndId3Version)
{
    Bytes info;
    // ISFT is not a field of the editor and must survive, whereas INAM holds the old title and
    // must be replaced.
    info.str ("INFO").add (riffChunk ("ISFT", Bytes().str ("Lavf60"))).add (riffChunk ("INAM", Bytes().str ("Old")));
    Id3Builder v24 (4);
    // The embedded tag is v2.4, so the result has to turn TDRC into TYER and still keep the
    // comment frame.
    v24.text ("TIT2", "old").text ("TDRC", "1999").frame ("COMM", Bytes().u8 (3).str ("eng").u8 (0).str ("kept"));
    const auto input = wavFile (Bytes().add (riffChunk ("LIST", info)).add (riffChunk ("id3 ", v24.build (0))));

    Tags t;
    t.title = "Title"; // 5 bytes: one pad byte
    t.year = "2024";
    String error;
    const auto out = build (".wav", input, t, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (riffChunkIds (out), (std::vector<std::string> { "fmt ", "data", "LIST", "id3 " }));
    // The RIFF size leaves out its own 8 bytes of id and size. It has to be updated whenever the
    // tag chunks grow or shrink.
    EXPECT_EQ (TagByteReader::le32 (out.data() + 4), out.size() - 8);
    EXPECT_TRUE (contains (out, std::string ("ISFT\6\0\0\0Lavf60", 14)));
    // The stored size is 5, without the pad byte that follows the text: 4 + 4 + 5 + 1 = 14 bytes.
    EXPECT_TRUE (contains (out, std::string ("INAM\5\0\0\0Title\0", 14)));
    // The literal is split before the year because \0 directly followed by digits would be read as
    // one octal escape.
    EXPECT_TRUE (contains (out, std::string ("ICRD\4\0\0\0" "2024", 12)));
    EXPECT_FALSE (contains (out, "Old"));

    const auto id3At = asString (out).find ("id3 ");
    // The tag starts behind the chunk's 4-byte id and 4-byte size.
    const auto parsed = tagwriter::parseID3v2 (out.data() + id3At + 8, out.size() - id3At - 8);
    EXPECT_EQ (out[id3At + 8 + 3], 3) << "WAV always gets ID3v2.3";
    EXPECT_EQ (frameIds (parsed), (std::vector<std::string> { "COMM", "TIT2", "TYER" }));
}

TEST (TagWriterWav, ClearedFieldsStillWriteEmptyListAndTag)
{
    Bytes info;
    info.str ("INFO").add (riffChunk ("INAM", Bytes().str ("Old")));
    String error;
    // For a WAV, clearing the last field is not refused as it is for an MP3. Both tag chunks are
    // written with nothing in them.
    const auto out = build (".wav", wavFile (Bytes().add (riffChunk ("LIST", info))), Tags(), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (riffChunkIds (out), (std::vector<std::string> { "fmt ", "data", "LIST", "id3 " }));
    // The size of 4 covers just the word INFO, so no entry is left in the list.
    EXPECT_TRUE (contains (out, std::string ("LIST\4\0\0\0INFO", 12)));
    const auto id3At = asString (out).find ("id3 ");
    const auto parsed = tagwriter::parseID3v2 (out.data() + id3At + 8, out.size() - id3At - 8);
    EXPECT_TRUE (parsed.ok);
    EXPECT_TRUE (parsed.frames.empty());

    ByteVec o { 1 };
    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".wav", Bytes().str ("RIFF0000AVI LIST").v, Tags(), o), "Not a RIFF/WAVE file");
}

TEST (TagWriterDsf, TagPlacementAndDamagedPointers)
{
    // Pointer 0: the tag is appended and the pointer set to the old length.
    const auto plain = dsfFile (Bytes(), false);
    String error;
    auto out = build (".dsf", plain, titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    // In the DSF header the total file size is at offset 12 and the metadata pointer at 20, both
    // 64-bit little-endian. The two must be updated together when a tag is appended.
    EXPECT_EQ (TagByteReader::le64 (out.data() + 20), plain.size());
    EXPECT_EQ (TagByteReader::le64 (out.data() + 12), out.size());
    // Everything behind the 28-byte header must be unchanged, up to the old end of the file.
    EXPECT_TRUE (std::equal (plain.v.begin() + 28, plain.v.end(), out.begin() + 28));
    EXPECT_EQ (std::string (out.begin() + (std::ptrdiff_t) plain.size(), out.begin() + (std::ptrdiff_t) plain.size() + 3), "ID3");

    // An existing v2.4 tag is replaced by a v2.4 tag, its other frames kept.
    Id3Builder v24 (4);
    v24.text ("TIT2", "old").frame ("COMM", Bytes().u8 (3).str ("eng").u8 (0).str ("kept"));
    const auto tagged = dsfFile (v24.build (0), true);
    out = build (".dsf", tagged, titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto pointer = TagByteReader::le64 (out.data() + 20);
    // The pointer leads to the tag and byte 3 of the tag is its version, which here stays at 4.
    EXPECT_EQ (out[pointer + 3], 4);
    EXPECT_EQ (frameIds (tagwriter::parseID3v2 (out.data() + pointer, out.size() - pointer)), (std::vector<std::string> { "COMM", "TIT2" }));

    struct Case
    {
        const char* name;
        juce::uint64 pointer;
        const char* error;
        // The defaults are the sound values: 12 bytes of chunk header plus 256 of audio, and a
        // 28-byte header. A row that leaves them out damages the pointer alone.
        juce::uint64 dataChunkSize = 12 + 256;
        juce::uint64 headerChunkSize = 28;
    };
    // Header 28 + format chunk 52 + data chunk header 12 + audio 256 = 348, the offset where the
    // audio ends and a tag may begin.
    const auto audioEnd = 28 + 52 + 12 + 256;
    const char* const cutShort = "Corrupted DSF file (its audio data runs past the end of the file)";
    // In the wrapping row the data chunk starts at 80 and claims 2^64 - 51 bytes. The plain sum
    // would wrap round to 29 and look like a valid end, so the size must be checked against the
    // bytes left.
    const std::vector<Case> cases {
        { "pointer beyond the end", plain.size() + 100, "Corrupted DSF metadata pointer" },
        { "pointer inside the audio", (juce::uint64) audioEnd - 100, "Corrupted DSF metadata pointer" },
        { "pointer inside the header", 40, "Corrupted DSF metadata pointer" },
        // A truncated copy: a tag after it would count as audio, and the file could not be edited again.
        { "audio cut short, no tag", 0, cutShort, 12 + 256 + 100 },
        { "audio cut short, pointer at the end", plain.size(), cutShort, 12 + 256 + 100 },
        { "audio size wrapping past the end", 0, cutShort, ~(juce::uint64) 0 - 50 },
        // The pointer just past a data chunk claiming no size sits inside that chunk's header.
        { "audio chunk smaller than its header", 28 + 52 + 3, "Corrupted DSF file (its audio data chunk is smaller than its header)", 0 },
        // A sum that wraps would look for the format chunk before the file's first byte.
        { "header size wrapping past the end", 0, "Corrupted DSF file (no audio data chunk)", 12 + 256, ~(juce::uint64) 0 },
    };
    for (const auto& c : cases)
    {
        // Works on a fresh copy, so damage from one row can't reach the next. Offset 84 is the
        // data chunk's size field, 4 bytes into the chunk at 80.
        auto bad = plain;
        tagwriter::setLE64 (bad.v.data() + 20, c.pointer);
        tagwriter::setLE64 (bad.v.data() + 28 + 52 + 4, c.dataChunkSize);
        tagwriter::setLE64 (bad.v.data() + 4, c.headerChunkSize);
        ByteVec o { 3 };
        EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dsf", bad.v, titleOnly ("T"), o), c.error) << c.name;
        EXPECT_EQ (o, ByteVec { 3 }) << c.name;
    }

    // As with MP3, a file without a tag and an edit without content give nothing to write.
    ByteVec o;
    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dsf", plain.v, Tags(), o), "No frames to write");
    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dsf", Bytes().str ("DSX ").zeros (40).v, titleOnly ("T"), o), "Not a DSF file");
}

TEST (TagWriterDff, ChunkPlacementAndFormSize)
{
    const auto dsdData = dffChunk ("DSD ", Bytes().zeros (101)); // odd: pad byte
    const auto plain = dffFile (Bytes().add (dsdData));
    String error;
    auto out = build (".dff", plain, titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto tag = tagwriter::renderID3v2Tag ([] { std::vector<tagwriter::Id3Frame> f; tagwriter::applyEditsToId3Frames (f, titleOnly ("T"), false); return f; }(), 3);
    // The form grows by the 12-byte chunk header, the tag and a pad byte if the tag's length is
    // odd. The pad byte counts in the form size though not in the chunk's own.
    EXPECT_EQ (TagByteReader::be64 (out.data() + 4), TagByteReader::be64 (plain.v.data() + 4) + 12 + tag.size() + (tag.size() & 1));
    // The first 12 bytes hold the form id and its size, the one part of the old file that may
    // change when a tag is appended.
    EXPECT_TRUE (std::equal (plain.v.begin() + 12, plain.v.end(), out.begin() + 12));
    EXPECT_EQ (std::string (out.begin() + (std::ptrdiff_t) plain.size(), out.begin() + (std::ptrdiff_t) plain.size() + 4), "ID3 ");
    EXPECT_EQ (out.size(), plain.size() + 12 + tag.size() + (tag.size() & 1));

    // An old tag chunk in the middle is replaced where it stands; what follows is kept.
    Id3Builder v24 (4);
    v24.text ("TIT2", "old").frame ("TXXX", Bytes().u8 (3).str ("K").u8 (0).str ("V"));
    // The tag chunk stands before the audio here, so a writer that simply appended a new one would
    // leave the old one to be found first.
    const auto withTag = dffFile (Bytes().add (dffChunk ("ID3 ", v24.build (3))).add (dsdData));
    out = build (".dff", withTag, titleOnly ("T"), error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (std::string (out.begin() + 32, out.begin() + 36), "ID3 "); // after FVER
    // 12 bytes of chunk header, then the tag's version byte at 3. An old v2.4 tag keeps its
    // version, whereas a file without a tag gets v2.3.
    EXPECT_EQ (out[32 + 12 + 3], 4);
    EXPECT_TRUE (std::equal (dsdData.v.begin(), dsdData.v.end(), out.end() - (std::ptrdiff_t) dsdData.size()));
    EXPECT_EQ (TagByteReader::be64 (out.data() + 4) + 12, out.size());

    // A chunk that runs past the end of the file leaves no safe place for the tag.
    auto truncated = plain;
    // The audio chunk still claims 101 bytes, so its end now lies beyond the file.
    truncated.v.resize (truncated.v.size() - 50);
    ByteVec o { 5 };
    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dff", truncated.v, titleOnly ("T"), o),
               "Corrupted DFF chunk (its size runs past the end of the file)");
    EXPECT_EQ (o, ByteVec { 5 });

    // Damaged forms: refused, or written so that the form size is right and the result can be
    // edited again.
    auto withFormSize = [] (Bytes b, juce::uint64 size) { tagwriter::setBE64 (b.v.data() + 4, size); return b; };
    // The form size is corrected to include the added zeros, which leaves the stray bytes as the
    // sole damage. Five bytes are too few for a 12-byte chunk header.
    auto withTail = [] (Bytes b, int n) { b.zeros ((size_t) n); tagwriter::setBE64 (b.v.data() + 4, b.size() - 12); return b; };
    auto unpadded = plain;
    // Removes the pad byte of the 101-byte audio chunk and then sets a matching form size.
    unpadded.v.pop_back();
    tagwriter::setBE64 (unpadded.v.data() + 4, unpadded.size() - 12);
    struct Damaged
    {
        const char* name;
        Bytes input;
        const char* error; // empty: written
    };
    // The true form size is plain.size() - 12, so the second row is 4 too large. A size of 3 can't
    // even hold the 4-byte form type. Oversized forms are repaired, but stray bytes are refused
    // whatever the form size says.
    const std::vector<Damaged> damaged {
        { "form size far past the end", withFormSize (plain, 0xffff03ca00000c64ull), "" },
        { "form size a little past the end", withFormSize (plain, plain.size() - 8), "" },
        { "stray bytes after the last chunk", withTail (plain, 5), "Corrupted DFF file (stray bytes after its last chunk)" },
        { "stray bytes and a size past the end", withFormSize (withTail (plain, 5), ~(juce::uint64) 0),
          "Corrupted DFF file (stray bytes after its last chunk)" },
        { "odd last chunk without its pad byte", unpadded, "" },
        { "form size shorter than its type", withFormSize (plain, 3), "Corrupted DFF file (its form size is too small)" },
    };
    for (const auto& c : damaged)
    {
        ByteVec first { 5 };
        const auto firstError = AudioMetadataWriter::buildTaggedImage (".dff", c.input.v, titleOnly ("T"), first);
        EXPECT_EQ (firstError, String (c.error)) << c.name;
        if (firstError.isNotEmpty())
        {
            EXPECT_EQ (first, ByteVec { 5 }) << c.name;
            continue;
        }
        EXPECT_EQ (TagByteReader::be64 (first.data() + 4) + 12, first.size()) << c.name;
        // Compares 12 + 101 bytes and leaves out the pad byte, because the unpadded row has none
        // in its input.
        EXPECT_TRUE (std::equal (dsdData.v.begin(), dsdData.v.begin() + 12 + 101, first.begin() + 32)) << c.name;
        ByteVec second;
        // The new title has the same length as the first, so the second edit must give a file of
        // equal size. If the first tag were not found and replaced, another would be added and the
        // file would grow.
        EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dff", first, titleOnly ("U"), second), "") << c.name;
        EXPECT_EQ (second.size(), first.size()) << c.name;
    }

    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dff", plain.v, Tags(), o), "No frames to write");
    EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (".dff", Bytes().str ("FORM").zeros (30).v, Tags(), o), "Not a DFF file");
}

TEST (TagWriterDispatch, ExtensionsAndEditability)
{
    struct Case
    {
        const char* name;
        bool editable;
    };
    const std::vector<Case> cases {
        { "a.mp3", true }, { "a.FLAC", true }, { "a.ogg", true }, { "a.oga", true }, { "a.Opus", true },
        { "a.wav", true }, { "a.dsf", true }, { "a.dff", true }, { "a.m4a", false }, { "a.aiff", false },
        { "a.aif", false }, { "a.ape", false }, { "noext", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (AudioMetadataWriter::isEditable (juce::File ("/tmp/" + String (c.name))), c.editable) << c.name;
        if (! c.editable)
        {
            ByteVec o;
            // buildTaggedImage gets the extension in lower case with its dot, as in the calls
            // above. For "noext" it is an empty string, which must be refused like an unknown
            // format.
            const auto ext = juce::File ("/tmp/" + String (c.name)).getFileExtension().toLowerCase();
            EXPECT_EQ (AudioMetadataWriter::buildTaggedImage (ext, ByteVec (100, 0), titleOnly ("T"), o), "Unsupported format") << c.name;
        }
    }
}
