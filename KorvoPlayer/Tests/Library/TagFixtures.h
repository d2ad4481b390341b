#pragma once

// Builders of small crafted files, one per container format, shared by the tag reader tests.

#include "TagTestSupport.h"

namespace tagfixtures
{
// ---- FLAC and Ogg -----------------------------------------------------------------------------
inline Bytes vorbisComment (const std::vector<std::string>& fields, const std::string& vendor = "test vendor")
{
    Bytes b;
    b.le32 ((juce::uint32) vendor.size()).str (vendor).le32 ((juce::uint32) fields.size());
    for (const auto& f : fields)
        b.le32 ((juce::uint32) f.size()).str (f);
    return b;
}

inline Bytes flacBlock (int type, const Bytes& data, bool last)
{
    return Bytes().u8 ((unsigned) (type | (last ? 0x80 : 0))).be24 ((unsigned) data.size()).add (data);
}

inline Bytes flacFile (const std::vector<std::string>& fields)
{
    return Bytes().str ("fLaC").add (flacBlock (0, Bytes().zeros (34), false))
        .add (flacBlock (1, Bytes().zeros (10), false)).add (flacBlock (4, vorbisComment (fields), true));
}

inline Bytes oggPage (const Bytes& data, int serial = 1)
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

inline Bytes oggVorbisFile (const std::vector<std::string>& fields, size_t junkBefore = 0)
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
inline Bytes riffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).le32 ((juce::uint32) data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

inline Bytes wavFile (const Bytes& chunks)
{
    Bytes body;
    body.str ("WAVE").add (riffChunk ("fmt ", Bytes().le16 (1).le16 (2).le32 (44100).le32 (176400).le16 (4).le16 (16)))
        .add (chunks).add (riffChunk ("data", Bytes().zeros (64)));
    return Bytes().str ("RIFF").le32 ((juce::uint32) body.size()).add (body);
}

inline Bytes aiffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).be32 ((juce::uint32) data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

inline Bytes aiffFile (const Bytes& chunks, const char* formType = "AIFF")
{
    Bytes body;
    body.str (formType).add (aiffChunk ("COMM", Bytes().be16 (2).be32 (16).be16 (16).zeros (10))).add (chunks);
    return Bytes().str ("FORM").be32 ((juce::uint32) body.size()).add (body);
}

// ---- APE -----------------------------------------------------------------------------------
inline Bytes apeItem (const std::string& key, const std::string& value)
{
    return Bytes().le32 ((juce::uint32) value.size()).le32 (0).str (key).u8 (0).str (value);
}

inline Bytes apeFile (const std::vector<Bytes>& items, bool withHeader, juce::uint32 version = 2000)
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
inline const std::initializer_list<int> asfHeaderGuid = { 0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
inline const std::initializer_list<int> asfContentGuid = { 0x33, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c };
inline const std::initializer_list<int> asfExtendedGuid = { 0x40, 0xa4, 0xd0, 0xd2, 0x07, 0xe3, 0xd2, 0x11, 0x97, 0xf0, 0x00, 0xa0, 0xc9, 0x5e, 0xa8, 0x50 };
inline const std::initializer_list<int> asfOtherGuid = { 0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11, 0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65 };

inline Bytes asfObject (std::initializer_list<int> guid, const Bytes& content)
{
    return Bytes().bytes (guid).le64 (24 + content.size()).add (content);
}

inline Bytes wstr (const std::string& s) { return Bytes().utf16 (s, false).le16 (0); }

inline Bytes asfContentDescription (const std::string& title, const std::string& author)
{
    const auto t = wstr (title), a = wstr (author);
    return asfObject (asfContentGuid, Bytes().le16 ((unsigned) t.size()).le16 ((unsigned) a.size()).le16 (0).le16 (0).le16 (0).add (t).add (a));
}

inline Bytes asfExtended (const std::vector<std::pair<std::string, Bytes>>& descriptors)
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

inline Bytes asfFile (const Bytes& objects, int count)
{
    return Bytes().bytes (asfHeaderGuid).le64 (30 + objects.size()).le32 ((juce::uint32) count).u8 (1).u8 (2).add (objects)
        .bytes ({ 0x36, 0x26, 0xb2, 0x75 }).zeros (46);
}

// ---- DSF and DSDIFF ------------------------------------------------------------------------
inline Bytes id3Tag (const std::string& title, const std::string& artist)
{
    Id3Builder tag (3);
    tag.text ("TIT2", title, 3).text ("TPE1", artist, 3);
    return tag.build (16);
}

inline Bytes dsfFile (const Bytes& tag, bool pointAtTag)
{
    const Bytes fmt = Bytes().str ("fmt ").le64 (52).zeros (40);
    const Bytes data = Bytes().str ("data").le64 (12 + 256).zeros (256);
    const juce::uint64 tagOffset = 28 + fmt.size() + data.size();
    return Bytes().str ("DSD ").le64 (28).le64 (tagOffset + tag.size()).le64 (pointAtTag ? tagOffset : 0)
        .add (fmt).add (data).add (tag);
}

inline Bytes dffChunk (const std::string& id, const Bytes& data)
{
    Bytes c;
    c.str (id).be64 (data.size()).add (data);
    if (data.size() & 1)
        c.u8 (0);
    return c;
}

inline Bytes dffFile (const Bytes& chunks)
{
    Bytes body;
    body.str ("DSD ").add (dffChunk ("FVER", Bytes().be32 (0x01050000))).add (chunks);
    return Bytes().str ("FRM8").be64 (body.size()).add (body);
}

// An edited-master text sub-chunk (DITI title, DIAR artist): a 4-byte length, then the text.
inline Bytes dffMasterText (const std::string& id, const std::string& text)
{
    return dffChunk (id, Bytes().be32 ((juce::uint32) text.size()).str (text));
}

// ---- MP4 ---------------------------------------------------------------------------------
inline Bytes box (const std::string& type, const Bytes& content)
{
    return Bytes().be32 ((juce::uint32) (8 + content.size())).str (type).add (content);
}

inline Bytes mp4Item (const std::string& name, juce::uint32 type, const Bytes& payload)
{
    return box (name, box ("data", Bytes().be32 (type).be32 (0).add (payload)));
}

inline const std::string cNam = "\xa9nam", cArt = "\xa9" "ART", cAlb = "\xa9" "alb", cGen = "\xa9gen", cDay = "\xa9" "day", cWrt = "\xa9wrt";

inline Bytes mp4File (const Bytes& items, size_t freeBytesBefore = 0, juce::uint32 timeScale = 1000, juce::uint32 duration = 10000)
{
    Bytes f = box ("ftyp", Bytes().str ("M4A ").be32 (0).str ("isomM4A "));
    if (freeBytesBefore > 0)
        f.add (box ("free", Bytes().zeros (freeBytesBefore)));
    const auto mvhd = box ("mvhd", Bytes().u8 (0).be24 (0).be32 (0).be32 (0).be32 (timeScale).be32 (duration).zeros (80));
    const auto meta = box ("meta", Bytes().be32 (0).add (box ("hdlr", Bytes().zeros (25))).add (box ("ilst", items)));
    return f.add (box ("moov", Bytes().add (mvhd).add (box ("udta", meta)))).add (box ("mdat", Bytes().zeros (500)));
}

// ---- MP3 ---------------------------------------------------------------------------------
inline Bytes id3v1 (const std::string& title, const std::string& artist, const std::string& year, int genre)
{
    auto field = [] (const std::string& s, size_t n)
    {
        Bytes b;
        b.str (s.substr (0, n)).zeros (n - juce::jmin (n, s.size()));
        return b;
    };
    return Bytes().str ("TAG").add (field (title, 30)).add (field (artist, 30)).add (field ("V1 Album", 30))
        .add (field (year, 4)).add (field ("v1 comment", 30)).u8 ((unsigned) genre);
}

// `count` MPEG audio frames of one header, each 417 bytes.
inline Bytes mpegFrames (std::initializer_list<int> header, int count)
{
    Bytes b;
    for (int i = 0; i < count; ++i)
        b.bytes (header).zeros (413);
    return b;
}

inline Bytes xingFrame (std::initializer_list<int> header, int offset, juce::uint32 flags, juce::uint32 frames, juce::uint32 bytes)
{
    Bytes b;
    b.bytes (header).zeros ((size_t) offset - 4).str ("Xing").be32 (flags).be32 (frames).be32 (bytes).zeros (300);
    return b.add (mpegFrames (header, 4));
}

} // namespace tagfixtures
