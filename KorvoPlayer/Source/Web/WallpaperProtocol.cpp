#include "Web/WallpaperProtocol.h"

#include "Compat/WebBrowserComponent.h"

namespace WallpaperProtocol
{
namespace
{
// Works on the UTF-8 bytes: every escape is ASCII, and the lyrics may be 200,000 characters.
juce::String escape (const juce::String& text, bool singleQuoted)
{
    const char* in = text.toRawUTF8();
    std::string out;
    out.reserve (text.getNumBytesAsUTF8() + 16);
    for (const char* p = in; *p != 0; ++p)
    {
        const char c = *p;
        switch (c)
        {
            case '\\': out += "\\\\"; break;
            case '"':  out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\'':
                out += singleQuoted ? "\\'" : "'";
                break;
            default:
                // U+2028 and U+2029 end a JavaScript string literal in older engines.
                if (singleQuoted && (unsigned char) c == 0xE2 && (unsigned char) p[1] == 0x80
                    && ((unsigned char) p[2] == 0xA8 || (unsigned char) p[2] == 0xA9))
                {
                    out += (unsigned char) p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                    p += 2;
                }
                else
                {
                    out += c;
                }
                break;
        }
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace

juce::String jsStringEscape (const juce::String& text)
{
    return escape (text, false);
}

juce::String callGlobal (const juce::String& global, const juce::String& args)
{
    return "window." + global + "&&" + global + "(" + args + ")";
}

juce::String lyricsScript (const juce::String& lrcText)
{
    // A single-quoted literal: besides the usual escapes the quote itself and the line
    // separators JavaScript ends a literal at must not pass through raw.
    const auto cut = lrcText.length() > maxLyricsChars ? lrcText.substring (0, maxLyricsChars) : lrcText;
    return callGlobal ("__jucePushLyrics", "'" + escape (cut, true) + "'");
}

juce::String lyricsConfigJson (double fontScale, const juce::String& styleProps)
{
    juce::String json = "{\"scale\":" + juce::String (juce::jlimit (0.5, 2.0, fontScale), 3);
    if (styleProps.isNotEmpty())
        json << ",\"props\":" << styleProps;
    return json + "}";
}

juce::String safeAreaScript (double top)
{
    return callGlobal ("__jucePushSafeArea",
                       "{top:" + juce::String (top, 1) + ",bottom:0.0,left:0.0,right:0.0}");
}

juce::String positionScript (double seconds)
{
    return callGlobal ("__jucePushPosition", juce::String (seconds, 3));
}

juce::String audioScript (const float* levels, int count)
{
    juce::String args = "[";
    for (int i = 0; i < 128; ++i)
    {
        if (i > 0)
            args << ",";
        const float v = (levels != nullptr && i < count && std::isfinite (levels[i])) ? levels[i] : 0.0f;
        args << juce::String (v, 4);
    }
    return callGlobal ("__jucePushAudio", args + "]");
}

juce::String versionedUrl (const juce::String& root, const juce::String& name, const juce::File& file)
{
    return root + name + file.getFileExtension().toLowerCase() + "?v="
           + juce::String ((int) file.getFullPathName().hashCode()) + "_" + juce::String (file.getSize());
}

int queueIndexArgument (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return -1;
    const auto& a = args.getReference (0);
    double value = 0.0;
    if (a.isInt() || a.isInt64() || a.isDouble() || a.isBool())
        value = (double) a;
    else if (a.isString())
    {
        const auto text = a.toString().trim();
        // Text that does not read as a number counts as 0, as the page's "NaN" would.
        if (text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789"))
            value = text.getDoubleValue();
    }
    if (! std::isfinite (value) || value > 2147483647.0 || value < -2147483648.0)
        return -1;
    return (int) std::trunc (value);
}

std::optional<juce::String> viewportMismatch (const juce::Array<juce::var>& args)
{
    if (args.size() < 4)
        return std::nullopt;
    const double pw = args[0], ph = args[1], sw = args[2], sh = args[3];
    const double dpr = args.size() > 4 ? (double) args[4] : 0.0;
    if (! (pw > 0.0 && sw > 0.0))
        return std::nullopt;
    if (std::abs (pw - sw) <= 2.0 && std::abs (ph - sh) <= 2.0)
        return std::nullopt;
    auto num = [] (double v) { return juce::String (v, 6, false).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); };
    return "viewport mismatch: page " + num (pw) + "x" + num (ph) + " vs screen " + num (sw) + "x" + num (sh)
           + " dpr=" + juce::String (dpr, 2);
}

ResourceRequest classifyRequest (const juce::String& path, const std::function<bool (const juce::String&)>& sharedExists)
{
    using Kind = ResourceRequest::Kind;
    ResourceRequest r;
    if (path.isEmpty() || path == "/" || path == "http://juce.resource/" || path == "juce.resource/")
    {
        r.kind = Kind::index;
        return r;
    }

    auto p = path.startsWith ("/") ? path.substring (1) : path;
    if (p.startsWith ("http://juce.resource/"))
        p = p.fromFirstOccurrenceOf ("http://juce.resource/", false, false);
    else if (p.startsWith ("juce.resource/"))
        p = p.fromFirstOccurrenceOf ("juce.resource/", false, false);

    const auto n = p.upToFirstOccurrenceOf ("?", false, false);

    auto shared = n;
    while (shared.startsWith ("../"))
        shared = shared.substring (3);
    if (shared.startsWith ("shared-lyrics/"))
    {
        const auto rest = shared.substring (14);
        if (rest.isNotEmpty() && sharedExists && sharedExists (rest))
        {
            r.kind = Kind::shared;
            r.relativePath = rest;
            return r;
        }
    }

    if (n == "wallpaper_cover")
    {
        r.kind = Kind::cover;
        return r;
    }
    if (n.length() == 16 && n.startsWith ("wallpaper_cover"))
    {
        const auto c = n.getLastCharacter();
        if (c >= '1' && c <= '8')
        {
            r.kind = Kind::queueCover;
            r.slot = (int) (c - '0');
        }
        return r;
    }
    if (n == "wallpaper_media" || n.startsWith ("wallpaper_media."))
    {
        r.kind = Kind::media;
        return r;
    }
    if (n.isEmpty())
    {
        r.kind = Kind::index;
        return r;
    }
    r.kind = Kind::pageFile;
    r.relativePath = n;
    return r;
}

bool isLocalPageUrl (const juce::String& url)
{
    return url.isEmpty() || url.startsWith (korvo::WebBrowserComponent::getResourceProviderRoot())
           || url.startsWithIgnoreCase ("file:");
}
} // namespace WallpaperProtocol
