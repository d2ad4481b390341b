#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// A file name of exactly `bytes` bytes of UTF-8 ending in `extension`. With `multiByte` the
// stem is one ASCII letter and then three-byte characters, so a cut a whole number of bytes in
// falls inside a character; ASCII pads the rest.
inline juce::String fileNameOfBytes (int bytes, bool multiByte, const juce::String& extension, juce::juce_wchar last = 'z')
{
    const int stemBytes = bytes - (int) extension.getNumBytesAsUTF8() - 1;
    juce::String stem = "a";
    if (multiByte)
        while ((int) stem.getNumBytesAsUTF8() + 3 <= stemBytes)
            stem += juce::String::charToString ((juce::juce_wchar) 0x97f3);
    while ((int) stem.getNumBytesAsUTF8() < stemBytes)
        stem += "b";
    return stem + juce::String::charToString (last) + extension;
}

// The names of the files right in `folder`, sorted.
inline juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace korvotest
