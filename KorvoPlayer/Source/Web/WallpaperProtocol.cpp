/*
 * Builds the JavaScript and JSON texts run in a wallpaper page and reads the values and paths that
 * come back. The push scripts call a page global behind a guard, through callGlobal or, for the
 * statistics, in their own format string. The pointer, wheel and key scripts are self-contained
 * functions that dispatch DOM events. classifyRequest is the counterpart of versionedUrl: it drops
 * the query and sorts the remaining name into a kind. Nothing is kept between calls, so they need
 * no order.
 */
#include "Web/WallpaperProtocol.h"

#include "Compat/WebBrowserComponent.h"

#include <array>
#include <charconv>

namespace WallpaperProtocol
{
namespace
{
// Works on the UTF-8 bytes: every escape is ASCII, and the lyrics may be 200,000 characters.
juce::String escape (const juce::String& text, bool singleQuoted)
{
    // The pointer borrows the text's own storage, so the text must stay unchanged until the loop
    // ends. One pass over the input means the backslashes added to the output are not escaped a
    // second time.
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
                // JSON knows no \' escape, so the double-quoted form has to leave an apostrophe as
                // it is.
                out += singleQuoted ? "\\'" : "'";
                break;
            // U+2028 is the bytes E2 80 A8 and U+2029 is E2 80 A9. The tests run left to right and
            // stop at the first mismatch, so a text that ends after E2 is not read past its
            // terminating zero.
            default:
                // U+2028 and U+2029 end a JavaScript string literal in older engines.
                if (singleQuoted && (unsigned char) c == 0xE2 && (unsigned char) p[1] == 0x80
                    && ((unsigned char) p[2] == 0xA8 || (unsigned char) p[2] == 0xA9))
                {
                    out += (unsigned char) p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                    // Together with the loop's own step this consumes the three bytes of the
                    // separator.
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

juce::String singleQuotedBody (const juce::String& text)
{
    return escape (text, true);
}

juce::String floatToHex (float red, float green, float blue)
{
    // NaN has to become 0 before the clamp, since it compares false with both limits and its cast
    // to int is undefined. For example 0.5 gives 127.5, which rounds to the even 128 and is
    // written as "80".
    juce::String out;
    for (float v : { red, green, blue })
    {
        // Halves to even, as the rounding of the platform's default mode does.
        const auto level = (int) std::nearbyint (juce::jlimit (0.0f, 1.0f, std::isnan (v) ? 0.0f : v) * 255.0f);
        // Without the padding a level of 10 would be "a" instead of "0a", and the colour would
        // have fewer than six digits.
        out << juce::String::toHexString (level).paddedLeft ('0', 2);
    }
    return out;
}

namespace
{
// printf's %g: six significant digits, "C" locale.
juce::String general (double v)
{
    char buffer[40];
    // printf would write "nan" or "inf", which are not number literals in JavaScript, so such
    // values become 0. 215.3333 comes out as 215.333.
    std::snprintf (buffer, sizeof (buffer), "%g", std::isfinite (v) ? v : 0.0);
    return buffer;
}
} // namespace

juce::String trackScript (const juce::String& title, const juce::String& artist, bool isPlaying, double position,
                          double duration, int radioState, const juce::String& trackMetaJson)
{
    // The leading comma lets the text follow the other members directly; the short form cuts it
    // off with substring (1).
    const juce::String radio = ",isRadio:" + juce::String (radioState != 0 ? "true" : "false") + ",radioState:" + juce::String (radioState);
    if (title.isEmpty() && artist.isEmpty())
        return callGlobal ("__jucePushTrack", "{" + radio.substring (1) + "}");
    juce::String args;
    args << "{title:\"" << jsStringEscape (title) << "\",artist:\"" << jsStringEscape (artist) << "\",isPlaying:"
         << (isPlaying ? "true" : "false") << ",position:" << general (position) << ",duration:" << general (duration)
         << radio;
    // The fragment goes in verbatim: bare members without outer braces or a leading comma, already
    // escaped by the caller.
    if (trackMetaJson.isNotEmpty())
        args << "," << trackMetaJson;
    return callGlobal ("__jucePushTrack", args + "}");
}

juce::String coloursScript (const float (&c1)[4], const float (&c2)[4])
{
    // The page receives a string holding JSON, not an object. Hex digits need no escaping inside
    // the single quotes, and the fourth element of each colour is not read.
    return callGlobal ("__jucePushColors", "'{\"c1\":\"#" + floatToHex (c1[0], c1[1], c1[2]) + "\",\"c2\":\"#"
                                               + floatToHex (c2[0], c2[1], c2[2]) + "\"}'");
}

juce::String lyricsColoursScript (const juce::String& base, const juce::String& highlight)
{
    const auto quoted = [] (const juce::String& c)
    {
        // Backslashes come first: in the other order the backslash put before a quote would itself
        // be doubled, and the quote would end the literal.
        return "'" + c.replace ("\\", "\\\\").replace ("'", "\\'") + "'";
    };
    return callGlobal ("__jucePushLyricsColors", quoted (base) + "," + quoted (highlight));
}

juce::String sysStatsScript (const SystemStats& s)
{
    // snprintf cuts at the buffer's end, so a member added to the format must still fit, or the
    // script loses its closing "})".
    char buffer[320];
    std::snprintf (buffer, sizeof (buffer),
                   "window.__jucePushSysStats&&__jucePushSysStats({cpu:%.1f,cpuTemp:%d,gpu:%.1f,gpuTemp:%d,mem:%.1f,memTotal:%d,"
                   "memUsed:%d,app:%.1f,uptime:%d,procs:%d,onBattery:%s,battery:%d,batteryW:%.1f,vram:%d,vramTotal:%d,fan:%d,"
                   "gpuPower:%.1f,gpuPowerLimit:%.1f})",
                   s.cpu, s.cpuTemp, s.gpu, s.gpuTemp, s.mem, s.memTotal, s.memUsed, s.app, s.uptime, s.procs,
                   s.onBattery ? "true" : "false", s.battery, s.batteryW, s.vram, s.vramTotal, s.fan, s.gpuPower, s.gpuPowerLimit);
    return buffer;
}

juce::String callGlobal (const juce::String& global, const juce::String& args)
{
    // The name appears twice, so it is passed without "window.": "__jucePushPosition" with "1.500"
    // gives window.__jucePushPosition&&__jucePushPosition(1.500).
    return "window." + global + "&&" + global + "(" + args + ")";
}

juce::String lyricsScript (const juce::String& lrcText)
{
    // A single-quoted literal: besides the usual escapes the quote itself and the line
    // separators JavaScript ends a literal at must not pass through raw.
    const auto cut = lrcText.length() > maxLyricsChars ? lrcText.substring (0, maxLyricsChars) : lrcText;
    // The cut was made on the unescaped text, so it cannot split an escape sequence; the escaped
    // literal may be longer than the limit.
    return callGlobal ("__jucePushLyrics", "'" + escape (cut, true) + "'");
}

juce::String lyricsConfigJson (double fontScale, const juce::String& styleProps)
{
    // The scale is clamped, so 3.0 is written as 2.000. The properties are inserted as they are
    // and must be valid JSON already.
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
    // Built 30 times a second while the wallpaper runs: the framework's number text goes through a
    // stream per value, to_chars writes the same "%.4f" digits straight into one buffer.
    std::array<char, 128 * 52 + 2> text;
    // A level has 52 bytes of room. The longest float in this format takes a sign, 39 digits, a
    // point and 4 decimals, 45 in all, and 46 with its comma; the 2 extra bytes hold the brackets.
    char* out = text.data();
    char* const end = text.data() + text.size();
    *out++ = '[';
    for (int i = 0; i < 128; ++i)
    {
        if (i > 0)
            *out++ = ',';
        // The page gets 128 values whatever the count is: a null array, an index past the count
        // and a non-finite level each give 0.
        const float v = (levels != nullptr && i < count && std::isfinite (levels[i])) ? levels[i] : 0.0f;
        // to_chars writes no terminating zero, so the position it returns is kept and the final
        // string is built from the two pointers.
        out = std::to_chars (out, end, v, std::chars_format::fixed, 4).ptr;
    }
    *out++ = ']';
    return callGlobal ("__jucePushAudio", juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (out)));
}

juce::String versionedUrl (const juce::String& root, const juce::String& name, const juce::File& file, bool withExtension)
{
    // The hash is of the full path, not of the contents, and may be negative; the size tells
    // different states of one path apart.
    return root + name + (withExtension ? file.getFileExtension().toLowerCase() : juce::String()) + "?v="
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
        // The character test refuses mixed text as a whole, so "12abc" gives 0 and not 12, while "
        // 3.9 " goes on as 3.9.
        const auto text = a.toString().trim();
        // Text that does not read as a number counts as 0, as the page's "NaN" would.
        if (text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789"))
            value = text.getDoubleValue();
    }
    // The range is checked before the cast, because converting a double that does not fit into an
    // int is undefined.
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
    // Written as a negation so that a NaN width also ends here without a report.
    if (! (pw > 0.0 && sw > 0.0))
        return std::nullopt;
    if (std::abs (pw - sw) <= 2.0 && std::abs (ph - sh) <= 2.0)
        return std::nullopt;
    // Six decimals are written first, so there is a point at which the trimming of zeros stops:
    // 1920.000000 becomes "1920." and then "1920", not "192".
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

    // The version query goes before the names are compared, so "wallpaper_cover3?v=1_2" is matched
    // as "wallpaper_cover3".
    const auto n = p.upToFirstOccurrenceOf ("?", false, false);

    auto shared = n;
    while (shared.startsWith ("../"))
        shared = shared.substring (3);
    if (shared.startsWith ("shared-lyrics/"))
    {
        // 14 is the length of "shared-lyrics/".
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
    // 16 is the 15 characters of "wallpaper_cover" and one more. A last character outside 1 to 8
    // still returns here, with the kind left at none.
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

namespace
{
juce::String pointerInit (int lx, int ly, int x, int y)
{
    // The object literal is left open: the callers append their own members and close it.
    return "var init={clientX:" + juce::String (lx) + ",clientY:" + juce::String (ly) + ",screenX:" + juce::String (x)
           + ",screenY:" + juce::String (y);
}

juce::String dispatchAtPoint (int lx, int ly, const char* pointerType, const char* mouseType)
{
    // Expects init to be declared already and leaves el behind for further events. The fallbacks
    // serve a point outside the viewport, where elementFromPoint gives null.
    return juce::String ("var el=document.elementFromPoint(") + juce::String (lx) + "," + juce::String (ly)
           + ")||document.body||document.documentElement;if(window.PointerEvent){el.dispatchEvent(new PointerEvent('" + pointerType
           + "',Object.assign({pointerType:'mouse',isPrimary:true},init)));}el.dispatchEvent(new MouseEvent('" + mouseType + "',init));";
}

// Plain decimal, no exponent, whole numbers without a point.
juce::String plainNumber (double v)
{
    if (! std::isfinite (v))
        return "0";
    // The bound keeps the value well inside the 64-bit integer range before the cast.
    if (v == std::floor (v) && std::abs (v) < 1e15)
        return juce::String ((juce::int64) v);
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.6f", v);
    return juce::String (buffer).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

juce::String pointerMoveScript (int lx, int ly, int x, int y)
{
    return "(function(){try{" + pointerInit (lx, ly, x, y) + ",bubbles:true,cancelable:true,view:window};"
           + dispatchAtPoint (lx, ly, "pointermove", "mousemove") + "}catch(e){}})();";
}

juce::String pointerButtonScript (int lx, int ly, int x, int y, bool down, bool right)
{
    const int button = right ? 2 : 0;
    // button names the one that changed and buttons is the mask of those held, so a release
    // reports 0.
    const int buttons = ! down ? 0 : right ? 2 : 1;
    auto s = "(function(){try{" + pointerInit (lx, ly, x, y) + ",button:" + juce::String (button) + ",buttons:" + juce::String (buttons)
             + ",bubbles:true,cancelable:true,view:window};"
             + dispatchAtPoint (lx, ly, down ? "pointerdown" : "pointerup", down ? "mousedown" : "mouseup");
    // This reuses el and init and therefore has to come before the function is closed.
    if (! down && ! right)
        s << "el.dispatchEvent(new MouseEvent('click',init));";
    return s + "}catch(e){}})();";
}

juce::String wheelScript (int lx, int ly, double linesX, double linesY)
{
    // Delta mode 0 means pixels, so 3 lines down become a deltaY of 360.
    return "(function(){try{var el=document.elementFromPoint(" + juce::String (lx) + "," + juce::String (ly)
           + ")||document.body||document.documentElement;el.dispatchEvent(new WheelEvent('wheel',{clientX:" + juce::String (lx)
           + ",clientY:" + juce::String (ly) + ",deltaX:" + plainNumber (linesX * 120.0) + ",deltaY:" + plainNumber (linesY * 120.0)
           + ",deltaMode:0,bubbles:true,cancelable:true,view:window}));}catch(e){}})();";
}

juce::String keyScript (int keyCode, bool down)
{
    return juce::String ("(function(){try{var ev=new KeyboardEvent('") + (down ? "keydown" : "keyup") + "',{keyCode:" + juce::String (keyCode)
           + ",which:" + juce::String (keyCode) + ",bubbles:true,cancelable:true,view:window});document.dispatchEvent(ev);}catch(e){}})();";
}

bool isLocalPageUrl (const juce::String& url)
{
    // An empty address counts as local too.
    return url.isEmpty() || url.startsWith (korvo::WebBrowserComponent::getResourceProviderRoot())
           || url.startsWithIgnoreCase ("file:");
}
} // namespace WallpaperProtocol
