// The tag writer on a damaged file: it must refuse it (and leave it as it was) or write a file
// that it can read and write again. Goes through the real path: a copy in a private folder,
// the temporary file and the rename.

#include "FuzzWorkDir.h"
#include "Library/AudioMetadataWriter.h"
#include "Library/CoverManager.h"

#include <cstdint>
#include <cstdio>

namespace
{
const char* const extensions[] = { ".mp3", ".flac", ".ogg", ".opus", ".wav", ".dsf", ".dff" };

AudioMetadataWriter::EditableTags makeTags (bool withCover)
{
    AudioMetadataWriter::EditableTags t;
    t.title = juce::String::fromUTF8 ("Tit\xc3\xa9l");
    t.artist = "Artist";
    t.album = "Album";
    t.year = "2024";
    t.trackNumber = "3/12";
    t.composer = juce::String::fromUTF8 ("\xe4\xbd\x9c\xe6\x9b\xb2");
    t.bpm = "120";
    t.isrc = "XX0000000001";
    if (withCover)
    {
        static const juce::MemoryBlock png = [] {
            juce::Image img (juce::Image::RGB, 2, 2, true);
            juce::MemoryOutputStream out;
            juce::PNGImageFormat().writeImageToStream (img, out);
            return out.getMemoryBlock();
        }();
        t.hasNewCover = true;
        t.coverData = png;
        t.coverMimeType = "image/png";
        t.coverWidth = t.coverHeight = 2;
    }
    return t;
}

std::vector<juce::uint8> bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    const auto* p = static_cast<const juce::uint8*> (mb.getData());
    return { p, p + mb.getSize() };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool withCover = (data[0] & 0x80) != 0;
    const auto file = korvofuzz::writeInput (data, size, extensions, std::size (extensions), "track");
    const auto ext = file.getFileExtension();
    const auto tags = makeTags (withCover);
    const std::vector<juce::uint8> before (data + 1, data + size);

    const auto error = AudioMetadataWriter::writeTags (file, tags, nullptr);
    if (error.isNotEmpty())
    {
        // Refused: the file is exactly as it was.
        if (bytesOf (file) != before)
            __builtin_trap();
    }
    else
    {
        // Written: the result must be a file the writer accepts again.
        const auto written = bytesOf (file);
        std::vector<juce::uint8> again;
        const auto second = AudioMetadataWriter::buildTaggedImage (ext, written, tags, again);
        if (second.isNotEmpty())
        {
            std::fprintf (stderr, "the writer refuses its own %s output: %s\n", ext.toRawUTF8(), second.toRawUTF8());
            __builtin_trap();
        }
        static juce::AudioFormatManager formats;
        CoverManager::extractCoverArtFromFile (file, formats, false);
    }

    // No temporary file (hidden ones included) is left behind.
    if (korvofuzz::workDir().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*") != 1)
        __builtin_trap();
    file.deleteFile();
    return 0;
}
