#pragma once

// Small zip archives built in memory for the installer tests: plain entries, links, and the
// hostile kinds (bombs, huge entry counts, encrypted or ZIP64 entries, truncated archives).

#include "KorvoPch.h"

#include <string>
#include <vector>

namespace korvotest::zips
{
struct Entry
{
    juce::String name;
    juce::String data;
    bool link = false; // a symbolic link whose target text is `data`
};

// The archive's bytes. Links need a scratch folder to be made in first (the builder stores a
// link only from a real one).
inline juce::MemoryBlock build (const std::vector<Entry>& entries, const juce::File& scratch = {})
{
    juce::ZipFile::Builder builder;
    int n = 0;
    for (const auto& e : entries)
    {
        if (e.link)
        {
            const auto folder = scratch.getChildFile ("l1/l2");
            folder.createDirectory();
            // Every folder the target text names on its way is made, so that the link resolves
            // however it climbs ("d/../x" needs a d).
            if (! e.data.startsWithChar ('/'))
            {
                auto step = folder;
                for (const auto& part : juce::StringArray::fromTokens (e.data, "/", {}))
                {
                    step = part == ".." ? step.getParentDirectory() : step.getChildFile (part);
                    step.createDirectory();
                }
            }
            const auto onDisk = folder.getChildFile ("link" + juce::String (n++));
            juce::File::createSymbolicLink (onDisk, e.data, true);
            builder.addFile (onDisk, 0, e.name);
        }
        else
        {
            builder.addEntry (new juce::MemoryInputStream (e.data.toRawUTF8(), e.data.getNumBytesAsUTF8(), true), 6, e.name,
                              juce::Time (2024, 2, 3, 4, 5, 6));
        }
    }
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// A tool archive: manifest with id, version and name ("<id> tool" when none is given), and its
// entry page.
inline juce::MemoryBlock tool (const juce::String& id, const juce::String& version, const juce::String& page = "<p>tool</p>",
                               const juce::String& name = {})
{
    const auto shownName = name.isNotEmpty() ? name : id + " tool";
    return build ({ { "plugin.json", "{\"id\":\"" + id + "\",\"version\":\"" + version + "\",\"name\":\"" + shownName + "\"}" },
                    { "dist/index.html", page } });
}

// One entry of `bytes` zeros, stored deflated (about 1000:1).
inline juce::MemoryBlock bomb (juce::int64 bytes, const juce::String& name = "zeros.bin")
{
    juce::MemoryBlock zeros ((size_t) bytes, true);
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (zeros, true), 9, name, juce::Time (2024, 1, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Patches every central-directory header: or-s `flags` into its flag field and, when asked,
// writes 0xffffffff into its sizes (as ZIP64 archives do).
inline juce::MemoryBlock patched (juce::MemoryBlock zip, int flags, bool zip64Sizes)
{
    auto* p = static_cast<juce::uint8*> (zip.getData());
    for (size_t i = 0; i + 46 <= zip.getSize(); ++i)
        if (juce::ByteOrder::littleEndianInt (p + i) == 0x02014b50u)
        {
            p[i + 8] = (juce::uint8) (p[i + 8] | flags);
            if (zip64Sizes)
                std::memset (p + i + 20, 0xff, 8);
        }
    return zip;
}

inline juce::MemoryBlock truncated (const juce::MemoryBlock& zip)
{
    return juce::MemoryBlock (zip.getData(), zip.getSize() / 2);
}

inline std::string toString (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

inline juce::String sha256 (const juce::MemoryBlock& block)
{
    return juce::SHA256 (block).toHexString();
}
} // namespace korvotest::zips

namespace korvotest::zips
{
// Writes `size` as every entry's declared uncompressed size (local and central headers).
inline juce::MemoryBlock withDeclaredSize (juce::MemoryBlock zip, juce::uint32 size)
{
    auto* p = static_cast<juce::uint8*> (zip.getData());
    for (size_t i = 0; i + 30 <= zip.getSize(); ++i)
    {
        const auto sig = juce::ByteOrder::littleEndianInt (p + i);
        const size_t field = sig == 0x04034b50u ? 22 : sig == 0x02014b50u ? 24 : 0;
        if (field != 0)
            std::memcpy (p + i + field, &size, 4);
    }
    return zip;
}

// `count` empty entries.
inline juce::MemoryBlock manyEntries (int count)
{
    juce::ZipFile::Builder builder;
    for (int i = 0; i < count; ++i)
        builder.addEntry (new juce::MemoryInputStream (nullptr, 0, false), 0, "f" + juce::String (i), juce::Time (2024, 1, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace korvotest::zips
