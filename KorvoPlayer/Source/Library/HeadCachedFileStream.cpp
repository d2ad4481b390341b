/*
 * Reads a file through a memory copy of its first bytes. The constructor fills the copy with one
 * read; read then serves what it can from it and takes the rest from the file, with position as
 * the one place both share.
 */
#include "Library/HeadCachedFileStream.h"

#include <cstring>

HeadCachedFileStream::HeadCachedFileStream (const juce::File& file, int headBytes) : stream (file)
{
    if (! stream.openedOk())
        return;
    totalLength = stream.getTotalLength();
    const auto want = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, headBytes), totalLength);
    head.setSize (want);
    const int got = want > 0 ? stream.read (head.getData(), (int) want) : 0;
    // A short or failed read shrinks the block to the bytes that arrived, so read goes to the file
    // for the others.
    head.setSize ((size_t) juce::jmax (0, got));
}

int HeadCachedFileStream::read (void* dest, int maxBytes)
{
    if (maxBytes <= 0 || position >= totalLength)
        return 0;

    auto* out = static_cast<char*> (dest);
    int done = 0;
    if (position < (juce::int64) head.getSize())
    {
        const int n = (int) juce::jmin ((juce::int64) maxBytes, (juce::int64) head.getSize() - position);
        std::memcpy (out, static_cast<const char*> (head.getData()) + position, (size_t) n);
        position += n;
        done = n;
    }
    if (done < maxBytes && position < totalLength)
    {
        // The file's own position lags behind while the head serves reads, so it is moved here
        // when the two differ.
        if (stream.getPosition() != position && ! stream.setPosition (position))
            return done;
        const int n = stream.read (out + done, maxBytes - done);
        if (n > 0)
        {
            position += n;
            done += n;
        }
    }
    return done;
}

bool HeadCachedFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit ((juce::int64) 0, juce::jmax ((juce::int64) 0, totalLength), newPosition);
    return true;
}
