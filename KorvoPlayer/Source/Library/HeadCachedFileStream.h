#pragma once

#include <juce_core/juce_core.h>

// A file opened once for everything the library scan reads from it (stream headers, tags, an
// embedded cover): the first headBytes are read in one call and served from memory, anything
// beyond goes to the same descriptor. One thread at a time.
class HeadCachedFileStream : public juce::InputStream
{
public:
    HeadCachedFileStream (const juce::File& file, int headBytes);

    bool openedOk() const noexcept { return stream.openedOk() && totalLength >= 0; }
    const juce::File& getFile() const noexcept { return stream.getFile(); }

    // The bytes from the start of the file held in memory (all of a file no longer than the head).
    const juce::uint8* headData() const noexcept { return (const juce::uint8*) head.getData(); }
    size_t headSize() const noexcept { return head.getSize(); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    juce::FileInputStream stream;
    juce::MemoryBlock head;
    juce::int64 totalLength = -1, position = 0;

    JUCE_DECLARE_NON_COPYABLE (HeadCachedFileStream)
};
