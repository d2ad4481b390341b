#pragma once

#include <juce_core/juce_core.h>

// A file stream that keeps at least the length the file had when it was opened. The framework's
// stream asks the path for it each time: once the file is deleted or moved away (the open file
// itself is still there to read) it says 0, and a decoder takes that for the end of the track.
class OpenedFileStream : public juce::FileInputStream
{
public:
    explicit OpenedFileStream (const juce::File& f)
        : juce::FileInputStream (f), openedLength (openedOk() ? f.getSize() : 0)
    {
    }

    // A file that grows while it is read (written as it plays) is read on to its new end.
    juce::int64 getTotalLength() override { return juce::jmax (openedLength, getFile().getSize()); }

private:
    const juce::int64 openedLength;
};
