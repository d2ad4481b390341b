#include "Platform/DesktopIcons.h"

#include "Platform/ProcessRunner.h"

#include <mutex>

namespace WallpaperHelpers
{
namespace
{
constexpr int toolTimeoutMs = 5000;
const juce::StringArray property { "xfconf-query", "-c", "xfce4-desktop", "-p", "/desktop-icons/style" };

std::mutex& opLock()
{
    static std::mutex m;
    return m;
}

struct IconState
{
    bool cached = false;  // the user's style was read and not yet put back
    int userStyle = 2;    // xfdesktop's default when the user never set one
    bool writeKnown = false;
    int lastWritten = 2;
};

IconState& state()
{
    static IconState s;
    return s;
}

// The user's style, or -1 when it could not be read.
int readStyle()
{
    const auto r = korvo::platform::runProcess (property, toolTimeoutMs, 256);
    if (! r.started || ! r.finished || r.exitCode != 0)
        return -1;
    const auto text = r.output.trim();
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getIntValue() : -1;
}

void writeStyle (int style)
{
    auto args = property;
    // -n -t int creates the property when the user never set it.
    args.addArray ({ "-n", "-t", "int", "-s", juce::String (style) });
    const auto r = korvo::platform::runProcess (args, toolTimeoutMs, 256);
    if (r.started)
        state().writeKnown = true, state().lastWritten = style;
}
} // namespace

bool desktopIconsAvailable()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
        if (dir.isNotEmpty() && juce::File (dir).getChildFile ("xfconf-query").existsAsFile())
            return true;
    return false;
}

bool setDesktopIconsHidden (bool hidden)
{
    const std::lock_guard<std::mutex> held (opLock());
    if (! desktopIconsAvailable())
        return true;
    auto& s = state();
    if (hidden && ! s.cached)
    {
        const int style = readStyle();
        s.userStyle = style >= 0 ? style : 2; // unreadable: counts as shown, the default style
        s.cached = true;
        s.writeKnown = style >= 0;
        s.lastWritten = s.userStyle;
    }
    const bool userShown = s.userStyle != 0;
    // Showing gives the user's own style back (a user who had none keeps none).
    const int wanted = hidden ? 0 : s.userStyle;
    if (! s.writeKnown || s.lastWritten != wanted)
        writeStyle (wanted);
    return userShown;
}

void restoreDesktopIcons()
{
    const std::lock_guard<std::mutex> held (opLock());
    auto& s = state();
    if (! s.cached)
        return;
    if ((! s.writeKnown || s.lastWritten != s.userStyle) && desktopIconsAvailable())
        writeStyle (s.userStyle);
    s.cached = false;
}
} // namespace WallpaperHelpers
