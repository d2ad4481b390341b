#pragma once

#include "KorvoPch.h"

#include <optional>

// What the player and a wallpaper page exchange: the scripts that call the page's globals, the
// texts they carry, how the natives read their arguments and which resource a request names.
// Pure functions, callable from any thread.
namespace WallpaperProtocol
{
// Escapes backslash, double quote, line feed, carriage return and tab for a double-quoted
// script or JSON string.
juce::String jsStringEscape (const juce::String& text);

// The body of a single-quoted literal holding exactly `text` (the quote and the line separators
// escaped as well).
juce::String singleQuotedBody (const juce::String& text);

// Six lower-case hexadecimal digits of a colour, each component clamped to 0..1.
juce::String floatToHex (float red, float green, float blue);

// The track call: the short form {isRadio, radioState} when title and artist are both empty;
// otherwise title, artist, isPlaying, position, duration, isRadio, radioState and the metadata
// fragment (JSON members, may be empty).
juce::String trackScript (const juce::String& title, const juce::String& artist, bool isPlaying, double position,
                          double duration, int radioState, const juce::String& trackMetaJson);
// The colours call: {"c1":"#rrggbb","c2":"#rrggbb"} as a single-quoted JSON text.
juce::String coloursScript (const float (&c1)[4], const float (&c2)[4]);
// The lyrics colours call: '' for automatic, else the colour text quoted.
juce::String lyricsColoursScript (const juce::String& base, const juce::String& highlight);

// The statistics call from one system sample (the members in the page protocol's order).
struct SystemStats
{
    double cpu = 0, gpu = 0, mem = 0, app = -1, batteryW = 0, gpuPower = 0, gpuPowerLimit = 0;
    int cpuTemp = 0, gpuTemp = 0, memTotal = 0, memUsed = 0, uptime = 0, procs = 0, battery = 0, vram = 0, vramTotal = 0, fan = 0;
    bool onBattery = false;
};
juce::String sysStatsScript (const SystemStats& s);

// "window.<global>&&<global>(<args>)": a page without that global is left alone.
juce::String callGlobal (const juce::String& global, const juce::String& args);

inline constexpr int maxLyricsChars = 200000;
// The lyrics call: a single-quoted plain text, cut to maxLyricsChars.
juce::String lyricsScript (const juce::String& lrcText);
// {"scale":1.000,"props":...}: props only when the stored text is not empty.
juce::String lyricsConfigJson (double fontScale, const juce::String& styleProps);
juce::String safeAreaScript (double top);
juce::String positionScript (double seconds);
// 128 levels with four decimals (missing ones are 0).
juce::String audioScript (const float* levels, int count);

// "<root><name><ext>?v=<hash>_<size>": the query changes when the file does. Covers keep no
// extension (a slot digit may follow the name).
juce::String versionedUrl (const juce::String& root, const juce::String& name, const juce::File& file, bool withExtension = true);

// playQueueIndex: no argument is -1; a number or numeric text truncated toward zero; anything
// else 0.
int queueIndexArgument (const juce::Array<juce::var>& args);

// pageReady's viewport check: the log text when page and screen differ by more than 2 pixels.
std::optional<juce::String> viewportMismatch (const juce::Array<juce::var>& args);

// Which file a request below the resource root names.
struct ResourceRequest
{
    enum class Kind { none, index, shared, cover, queueCover, media, pageFile };
    Kind kind = Kind::none;
    juce::String relativePath; // shared and pageFile
    int slot = 0;              // queueCover: 1..8
};

// `sharedAvailable` tells whether a shared-lyrics file of that name exists (a missing one falls
// through to the page's own files).
ResourceRequest classifyRequest (const juce::String& path, const std::function<bool (const juce::String&)>& sharedExists);

// The DOM events a pointer or key on the desktop becomes in the page. lx and ly are page
// coordinates (from the page's top-left corner), x and y the screen position. A left release is
// followed by a click; a right button is button 2; other buttons count as left.
juce::String pointerMoveScript (int lx, int ly, int x, int y);
juce::String pointerButtonScript (int lx, int ly, int x, int y, bool down, bool right);
// Wheel lines, 120 pixels each, signed as the page's own wheel events (positive is down, right).
juce::String wheelScript (int lx, int ly, double linesX, double linesY);
// keydown or keyup on the document with the system's key code.
juce::String keyScript (int keyCode, bool down);

// A page counts as local when it comes from our resource root or a file: its natives and our
// resources are only for such pages.
bool isLocalPageUrl (const juce::String& url);
} // namespace WallpaperProtocol
