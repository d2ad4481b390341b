// The start-up pictures of the built assets are stored uncompressed by a build tool: they must
// decode to their sources' pixels, and the tool must leave what it cannot read as it was.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Support/TestUtil.h"

namespace
{
// The image data of a PNG, its IDAT chunks joined; empty for no PNG.
juce::MemoryBlock imageData (const juce::MemoryBlock& png)
{
    // The walk checks chunk lengths but neither the signature nor the checksums, so a file cut off
    // inside a chunk gives an empty block rather than the part read so far.
    juce::MemoryBlock data;
    const auto* bytes = static_cast<const juce::uint8*> (png.getData());
    // Chunks start after the 8-byte signature. Each holds a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte checksum, so 12 bytes surround the data and a chunk of length 13
    // moves the position on by 25.
    for (size_t at = 8; at + 12 <= png.getSize();)
    {
        const auto size = (size_t) juce::ByteOrder::bigEndianInt (bytes + at);
        // The loop condition guarantees at + 12 <= size, so this subtraction cannot wrap, whereas
        // adding an unchecked length to the position might.
        if (size > png.getSize() - at - 12)
            return {};
        if (std::memcmp (bytes + at + 4, "IDAT", 4) == 0)
            data.append (bytes + at + 8, size);
        at += 12 + size;
    }
    return data;
}

// True when the image data's first deflate block is a stored one (after the two-byte header).
bool startsStored (const juce::File& png)
{
    juce::MemoryBlock file;
    if (! png.loadFileAsData (file))
        return false;
    const auto data = imageData (file);
    // Bit 0 of the third byte marks the last block and bits 1 and 2 give its type, 0 meaning
    // stored: 0x01 gives 0, while 0x05 gives 2, a compressed block. The size test comes first
    // because index 2 must exist.
    return data.getSize() > 2 && ((static_cast<const juce::uint8*> (data.getData())[2] >> 1) & 3) == 0;
}

::testing::AssertionResult samePixels (const juce::File& a, const juce::File& b)
{
    const auto x = juce::ImageFileFormat::loadFrom (a), y = juce::ImageFileFormat::loadFrom (b);
    if (! x.isValid() || ! y.isValid())
        return ::testing::AssertionFailure() << "not decoded: " << (x.isValid() ? b : a).getFullPathName();
    // Equal bounds and formats are a precondition of the row comparison, which uses the width and
    // pixel stride of the first image for both.
    if (x.getBounds() != y.getBounds() || x.getFormat() != y.getFormat())
        return ::testing::AssertionFailure() << "size or format differs";
    const juce::Image::BitmapData dx (x, juce::Image::BitmapData::readOnly), dy (y, juce::Image::BitmapData::readOnly);
    // Rows are compared one at a time and only over their pixels, since a line in memory may end
    // in padding that says nothing about the picture.
    for (int row = 0; row < x.getHeight(); ++row)
        if (std::memcmp (dx.getLinePointer (row), dy.getLinePointer (row), (size_t) (x.getWidth() * dx.pixelStride)) != 0)
            return ::testing::AssertionFailure() << "row " << row << " differs";
    return ::testing::AssertionSuccess();
}

struct ToolRun
{
    // Stays -1 when the tool does not start or does not finish in time, so neither can pass for an
    // exit code of 0 or 1.
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool (const juce::File& folder)
{
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { korvotest::storePicturesPath(), folder.getFullPathName() },
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    ToolRun run;
    // The output is read to its end before the wait; a tool that writes a lot could otherwise
    // block on a full pipe and never exit.
    run.output = tool.readAllProcessOutput();
    if (tool.waitForProcessToFinish (30000))
        run.exitCode = (int) tool.getExitCode();
    return run;
}
} // namespace

TEST (StoredPictures, TheBuiltStartUpPicturesShowTheirSourcesPixelsAndNeedNoInflate)
{
    // The built assets are looked up beside the running test executable, the originals beside the
    // test source folder.
    const auto built = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("assets");
    const auto source = korvotest::testSourceDir().getSiblingFile ("Assets");
    ASSERT_TRUE (source.isDirectory());

    int checked = 0;
    // The sources drive the loop, without descending into subfolders, so a picture that the build
    // failed to copy is reported instead of passed over.
    for (const auto* folder : { "", "AppIcon", "genres" })
        for (const auto& original : source.getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.png"))
        {
            const auto copy = built.getChildFile (folder).getChildFile (original.getFileName());
            SCOPED_TRACE (copy.getFullPathName().toStdString());
            ASSERT_TRUE (copy.existsAsFile());
            EXPECT_TRUE (startsStored (copy));
            EXPECT_TRUE (samePixels (original, copy));
            ++checked;
        }
    // With no sources found the loop would check nothing and pass, so a minimum count is required.
    EXPECT_GE (checked, 10) << "the start-up pictures were not found";
}

TEST (StoredPictures, TheToolLeavesWhatItCannotReadAsItWasAndSaysSo)
{
    korvotest::TempDir dir;
    const auto folder = dir.get();

    juce::Image picture (juce::Image::ARGB, 64, 40, true);
    // The factors keep the channels within a byte: x * 4 reaches 252, y * 6 reaches 234 and alpha
    // runs from 128 to 191. Neighbouring pixels differ and are partly transparent, so a shifted
    // row or lost alpha shows up.
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 6), (juce::uint8) (x ^ y), (juce::uint8) (128 + x)));
    juce::MemoryOutputStream encoded;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, encoded));
    const auto good = encoded.getMemoryBlock();

    // A second copy under another extension serves as the reference once picture.png has been
    // rewritten. It still decodes, because the loader recognises the format by content.
    const auto original = folder.getChildFile ("original.kept");
    ASSERT_TRUE (original.replaceWithData (good.getData(), good.getSize()));
    ASSERT_TRUE (folder.getChildFile ("picture.png").replaceWithData (good.getData(), good.getSize()));

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const std::vector<Case> unreadable {
        { "not-a-png.png", juce::MemoryBlock ("hello", 5) },
        { "cut-short.png", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "empty.png", juce::MemoryBlock() },
    };
    for (const auto& c : unreadable)
    {
        const auto f = folder.getChildFile (c.name);
        // Replacing a file with zero bytes deletes it in JUCE, so the empty case stops after
        // create().
        ASSERT_TRUE (f.create() && (c.bytes.isEmpty() || f.replaceWithData (c.bytes.getData(), c.bytes.getSize())));
    }

    // Good and bad pictures share one run: the exit code must report the failures while the good
    // picture is still converted.
    const auto first = runTool (folder);
    EXPECT_EQ (first.exitCode, 1);
    for (const auto& c : unreadable)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (first.output.contains (c.name));
        juce::MemoryBlock now;
        folder.getChildFile (c.name).loadFileAsData (now);
        EXPECT_TRUE (now == c.bytes);
        // Removed so that the second run meets only the readable picture and can exit with 0.
        folder.getChildFile (c.name).deleteFile();
    }

    const auto stored = folder.getChildFile ("picture.png");
    EXPECT_FALSE (first.output.contains ("picture.png"));
    EXPECT_TRUE (startsStored (stored));
    EXPECT_TRUE (samePixels (original, stored));
    // No temporary file may remain, even after a run with failures.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.storing").size(), 0);

    // Stored already: a second run changes nothing.
    juce::MemoryBlock before, after;
    stored.loadFileAsData (before);
    EXPECT_EQ (runTool (folder).exitCode, 0);
    stored.loadFileAsData (after);
    EXPECT_TRUE (before == after);
}
