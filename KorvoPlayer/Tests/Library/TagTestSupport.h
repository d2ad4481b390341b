#pragma once

// Shared fixtures of the tag reader tests: access to the reader's private parsers, a reader stand-in
// with chosen stream properties, and builders for crafted tag bytes.

#include "Library/AudioMetadataReader.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct AudioMetadataReaderTestAccess
{
    using Md = AudioMetadataReader::ParsedMetadata;
    using uint8 = juce::uint8;

    static juce::String decode (const std::vector<uint8>& b)
    {
        return AudioMetadataReader::decodeWithLocaleFallback ((const char*) b.data(), (int) b.size());
    }
    static juce::String utf16be (const std::vector<uint8>& b)
    {
        return AudioMetadataReader::decodeUTF16BE (b.data(), (int) b.size());
    }
    static bool garbage (const juce::String& s) { return AudioMetadataReader::looksLikeUTF16Garbage (s); }
    static void id3 (const std::vector<uint8>& b, Md& md)
    {
        AudioMetadataReader::parseID3v2FromData (b.data(), (int) b.size(), md);
    }
    static void vorbisField (const std::string& f, Md& md)
    {
        AudioMetadataReader::parseVorbisCommentField (f.data(), (unsigned) f.size(), md);
    }
    // The tags the extension's reader finds in a file, before fallback and copy.
    static Md readTags (const juce::File& f)
    {
        Md md;
        std::unique_ptr<juce::InputStream> owned;
        juce::InputStream* mp3 = nullptr;
        uint8 header[10] = {};
        bool hasId3 = false;
        AudioMetadataReader::readTagsByExtension (f, md, nullptr, owned, mp3, header, hasId3);
        return md;
    }
    static juce::String detectFormat (const juce::File& f, const juce::String& readerName)
    {
        return AudioMetadataReader::detectFormat (f, readerName);
    }
    static int mp3Bitrate (const juce::File& f)
    {
        juce::FileInputStream in (f);
        uint8 header[10] = {};
        in.read (header, 10);
        return AudioMetadataReader::parseMP3BitrateFromStream (&in, header, std::memcmp (header, "ID3", 3) == 0);
    }
    static int adtsBitrate (const std::vector<uint8>& b)
    {
        juce::MemoryInputStream in (b.data(), b.size(), false);
        return AudioMetadataReader::parseADTSAACBitrate (in);
    }
    static int classify (const juce::String& format, const juce::String& bitrate)
    {
        MusicFile t;
        t.format = format;
        t.bitrate = bitrate;
        return AudioMetadataReader::classifyAudioQuality (t);
    }
};

using TagAccess = AudioMetadataReaderTestAccess;

// An opened reader as populateMusicFile sees it: only its properties and metadata are read.
class FakeReader : public juce::AudioFormatReader
{
public:
    FakeReader (const juce::String& name, double rate, juce::int64 length, unsigned int bits = 16, unsigned int channels = 2)
        : juce::AudioFormatReader (nullptr, name)
    {
        sampleRate = rate;
        lengthInSamples = length;
        bitsPerSample = bits;
        numChannels = channels;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
};

// Byte builder for crafted files.
struct Bytes
{
    std::vector<juce::uint8> v;

    Bytes& raw (const void* p, size_t n)
    {
        auto* b = static_cast<const juce::uint8*> (p);
        v.insert (v.end(), b, b + n);
        return *this;
    }
    Bytes& str (const std::string& s) { return raw (s.data(), s.size()); }
    Bytes& bytes (std::initializer_list<int> list)
    {
        for (int b : list)
            v.push_back ((juce::uint8) b);
        return *this;
    }
    Bytes& add (const Bytes& other) { return raw (other.v.data(), other.v.size()); }
    Bytes& zeros (size_t n)
    {
        v.insert (v.end(), n, 0);
        return *this;
    }
    Bytes& u8 (unsigned x) { return bytes ({ (int) (x & 0xff) }); }
    Bytes& be16 (unsigned x) { return bytes ({ (int) ((x >> 8) & 0xff), (int) (x & 0xff) }); }
    Bytes& le16 (unsigned x) { return bytes ({ (int) (x & 0xff), (int) ((x >> 8) & 0xff) }); }
    Bytes& be24 (unsigned x) { return bytes ({ (int) ((x >> 16) & 0xff), (int) ((x >> 8) & 0xff), (int) (x & 0xff) }); }
    Bytes& be32 (juce::uint32 x) { return be16 (x >> 16).be16 (x & 0xffff); }
    Bytes& le32 (juce::uint32 x) { return le16 (x & 0xffff).le16 (x >> 16); }
    Bytes& be64 (juce::uint64 x) { return be32 ((juce::uint32) (x >> 32)).be32 ((juce::uint32) x); }
    Bytes& le64 (juce::uint64 x) { return le32 ((juce::uint32) x).le32 ((juce::uint32) (x >> 32)); }
    Bytes& synchsafe (juce::uint32 x)
    {
        return bytes ({ (int) ((x >> 21) & 0x7f), (int) ((x >> 14) & 0x7f), (int) ((x >> 7) & 0x7f), (int) (x & 0x7f) });
    }
    // UTF-16 of a UTF-8 text, little- or big-endian, no mark, no terminator.
    Bytes& utf16 (const std::string& utf8, bool bigEndian)
    {
        const auto s = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        const auto units = s.toUTF16();
        for (auto* u = units.getAddress(); *u != 0; ++u)
            bigEndian ? be16 ((unsigned) *u) : le16 ((unsigned) *u);
        return *this;
    }
    size_t size() const { return v.size(); }

    void writeTo (const juce::File& f) const
    {
        // A fresh file: truncating one that has data makes ext4 flush it to disk on close.
        std::remove (f.getFullPathName().toRawUTF8());
        std::ofstream out (f.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (v.data()), (std::streamsize) v.size());
        out.close();
        ASSERT_TRUE (out.good()) << f.getFullPathName();
    }
};

// ID3v2 tags of version 2.2, 2.3 or 2.4.
struct Id3Builder
{
    int version = 3;
    int tagFlags = 0;
    Bytes body;

    explicit Id3Builder (int v) : version (v) {}

    Id3Builder& frame (const std::string& id, const Bytes& data, int flags = 0)
    {
        body.str (id);
        if (version == 2)
            body.be24 ((unsigned) data.size());
        else
        {
            if (version == 4)
                body.synchsafe ((juce::uint32) data.size());
            else
                body.be32 ((juce::uint32) data.size());
            body.u8 (0).u8 ((unsigned) flags);
        }
        body.add (data);
        return *this;
    }

    // Text frame with encoding byte 0 or 3 and raw text bytes.
    Id3Builder& text (const std::string& id, const std::string& bytes, int encoding = 3)
    {
        return frame (id, Bytes().u8 ((unsigned) encoding).str (bytes));
    }

    Bytes build (size_t padding = 0) const
    {
        Bytes tag;
        tag.str ("ID3").u8 ((unsigned) version).u8 (0).u8 ((unsigned) tagFlags).synchsafe ((juce::uint32) (body.size() + padding));
        tag.add (body).zeros (padding);
        return tag;
    }
};

inline std::string utf8 (const juce::String& s) { return s.toStdString(); }
