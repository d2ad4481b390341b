#include "Utils/LogLine.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace korvo
{
void logLine (const juce::String& line)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;
}

juce::String escapeForLog (const juce::String& text, size_t maxBytes)
{
    // Built as bytes and made a string once: appending to a juce::String looks for its end
    // again on every append, so a long page text cost the square of its length.
    std::string out;
    out.reserve (juce::jmin (maxBytes, text.getNumBytesAsUTF8()) + 64);
    size_t written = 0;
    auto p = text.getCharPointer();
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        char piece[8] {};
        size_t size = 0;
        const auto escape = [&] (const char* e)
        {
            size = std::strlen (e);
            std::memcpy (piece, e, size);
        };
        if (c == '\\')
            escape ("\\\\");
        else if (c == '\n')
            escape ("\\n");
        else if (c == '\r')
            escape ("\\r");
        else if (c == '\t')
            escape ("\\t");
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            size = (size_t) std::snprintf (piece, sizeof (piece), "\\u%04x", (unsigned) c);
        else
        {
            juce::CharPointer_UTF8 dest (piece);
            dest.write (c);
            size = (size_t) (dest.getAddress() - piece);
        }
        if (out.size() + size > maxBytes)
            break;
        out.append (piece, size);
        ++written;
    }
    if (! p.isEmpty())
        out += " [cut: " + std::to_string (written) + " of " + std::to_string (written + p.length()) + " characters]";
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace korvo
