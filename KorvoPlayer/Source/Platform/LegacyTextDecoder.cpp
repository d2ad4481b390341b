#include "Platform/LegacyTextDecoder.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace LegacyTextDecoder
{
std::optional<juce::String> decode (const void* bytes, size_t numBytes, const char* charset)
{
    if (charset == nullptr)
        return std::nullopt;

    if (numBytes == 0)
        return juce::String();

    iconv_t cd = iconv_open ("UTF-8", charset);

    if (cd == (iconv_t) -1)
        return std::nullopt;

    // Any supported set needs at most 4 UTF-8 bytes per input byte.
    std::vector<char> out (numBytes * 4 + 16);
    auto* in = const_cast<char*> (static_cast<const char*> (bytes));
    size_t inLeft = numBytes;
    char* outPtr = out.data();
    size_t outLeft = out.size();

    bool ok = iconv (cd, &in, &inLeft, &outPtr, &outLeft) != (size_t) -1 && inLeft == 0;

    // Flush any shift state; a stateful set could still hold a pending character.
    if (ok)
        ok = iconv (cd, nullptr, nullptr, &outPtr, &outLeft) != (size_t) -1;

    iconv_close (cd);

    if (! ok)
        return std::nullopt;

    const auto produced = (size_t) (outPtr - out.data());
    return juce::String (juce::CharPointer_UTF8 (out.data()), juce::CharPointer_UTF8 (out.data() + produced));
}
} // namespace LegacyTextDecoder
