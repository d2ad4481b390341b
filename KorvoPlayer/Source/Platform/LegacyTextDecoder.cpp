#include "Platform/LegacyTextDecoder.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Opening a converter loads its conversion module, and closing the last one unloads it again,
// so each thread keeps the converters it has used open until it ends.
class ConverterCache
{
public:
    ~ConverterCache()
    {
        for (auto& e : entries)
            if (e.second != invalid())
                iconv_close (e.second);
    }

    iconv_t get (const char* charset)
    {
        for (auto& e : entries)
            if (e.first == charset)
                return e.second;

        entries.emplace_back (charset, iconv_open ("UTF-8", charset));
        return entries.back().second;
    }

    static iconv_t invalid() { return (iconv_t) -1; }

private:
    std::vector<std::pair<std::string, iconv_t>> entries;
};
} // namespace

namespace LegacyTextDecoder
{
std::optional<juce::String> decode (const void* bytes, size_t numBytes, const char* charset)
{
    if (charset == nullptr)
        return std::nullopt;

    thread_local ConverterCache cache;
    iconv_t cd = cache.get (charset);

    if (cd == ConverterCache::invalid())
        return std::nullopt;

    if (numBytes == 0)
        return juce::String();

    iconv (cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state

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

    if (! ok)
        return std::nullopt;

    const auto produced = (size_t) (outPtr - out.data());
    return juce::String (juce::CharPointer_UTF8 (out.data()), juce::CharPointer_UTF8 (out.data() + produced));
}
} // namespace LegacyTextDecoder
