#pragma once

// What a program outside the player sees of its windows: the X window tree, map states, the
// embedded (XEmbed) children, the screen's pixels. Include after the JUCE headers (Xlib's macros).
#include "Support/TestUtil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <optional>
#include <vector>

namespace korvotest::xtree
{
struct WindowInfo
{
    ::Window id = 0;
    juce::Rectangle<int> bounds; // root coordinates
    bool viewable = false;
    bool mapped = false; // mapped itself (not viewable while a parent is unmapped)
};

inline bool hasProperty (::Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty (d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
                       && type != 0;
    if (data != nullptr)
        XFree (data);
    return found;
}

inline long cardinalProperty (::Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty (d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        value = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return value;
}

inline WindowInfo describe (::Display* d, ::Window w)
{
    WindowInfo info;
    info.id = w;
    XWindowAttributes a {};
    if (XGetWindowAttributes (d, w, &a) == 0)
        return info;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    info.bounds = { x, y, a.width, a.height };
    info.viewable = a.map_state == IsViewable;
    info.mapped = a.map_state != IsUnmapped;
    return info;
}

inline std::vector<::Window> childrenOf (::Display* d, ::Window w, ::Window* parentOut = nullptr)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> out;
    if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return out;
    out.assign (children, children + count);
    if (parentOut != nullptr)
        *parentOut = parent;
    if (children != nullptr)
        XFree (children);
    return out;
}

// Every window on the display that is the embedded end of an XEmbed pair, wherever it sits in
// the tree: it carries _XEMBED_INFO and has a parent other than the root (the framework puts
// that property on its own top-level windows too, which a window manager's frame then holds:
// those carry the manager's WM_STATE).
inline void findEmbedded (::Display* d, ::Window w, Atom xembedInfo, std::vector<WindowInfo>& out)
{
    ::Window parent = 0;
    const auto children = childrenOf (d, w, &parent);
    if (parent != 0 && parent != DefaultRootWindow (d) && hasProperty (d, w, xembedInfo)
        && ! hasProperty (d, w, XInternAtom (d, "WM_STATE", False)))
        out.push_back (describe (d, w));
    for (auto c : children)
        findEmbedded (d, c, xembedInfo, out);
}

// The windows a process made itself (its _NET_WM_PID), at the root or inside a window
// manager's frame: the framework sets that property on every window it creates.
inline std::vector<WindowInfo> windowsOfProcess (::Display* d, pid_t pid)
{
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
    std::vector<WindowInfo> found;
    for (auto top : childrenOf (d, DefaultRootWindow (d)))
    {
        if (cardinalProperty (d, top, pidAtom) == pid)
        {
            found.push_back (describe (d, top));
            continue;
        }
        for (auto inner : childrenOf (d, top))
            if (cardinalProperty (d, inner, pidAtom) == pid)
            {
                auto info = describe (d, inner);
                // Viewable in a frame that is viewable: the frame's state is what the user sees.
                info.viewable = info.viewable && describe (d, top).viewable;
                found.push_back (info);
            }
    }
    return found;
}

inline juce::String describeAll (const std::vector<WindowInfo>& windows)
{
    juce::StringArray parts;
    for (const auto& w : windows)
        parts.add ("0x" + juce::String::toHexString ((juce::int64) w.id) + " " + w.bounds.toString()
                   + (w.viewable ? " viewable" : w.mapped ? " mapped in an unmapped parent" : " unmapped"));
    return parts.joinIntoString ("; ");
}

// The screen's pixels in an area, as 0xRRGGBB.
struct Capture
{
    juce::Rectangle<int> area;
    std::vector<juce::uint32> pixels;

    static Capture of (::Display* d, juce::Rectangle<int> area)
    {
        Capture c;
        c.area = area;
        XSync (d, False);
        auto* image = XGetImage (d, DefaultRootWindow (d), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return c;
        c.pixels.reserve ((size_t) area.getWidth() * (size_t) area.getHeight());
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                c.pixels.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);
        XDestroyImage (image);
        return c;
    }

    juce::uint32 at (int x, int y) const { return pixels[(size_t) (y * area.getWidth() + x)]; }

    // The share of pixels that match the other capture's (within a small step per channel), with
    // this capture's pixels taken `dx` columns to the right (columns outside either are left out).
    double sameAs (const Capture& other, int dx = 0) const
    {
        if (pixels.empty() || area.getWidth() != other.area.getWidth() || area.getHeight() != other.area.getHeight())
            return 0.0;
        size_t same = 0, compared = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = juce::jmax (0, -dx); x < juce::jmin (area.getWidth(), area.getWidth() - dx); ++x)
            {
                const auto a = at (x + dx, y), b = other.at (x, y);
                int worst = 0;
                for (int shift = 0; shift <= 16; shift += 8)
                    worst = juce::jmax (worst, std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)));
                same += worst <= 24 ? 1 : 0;
                ++compared;
            }
        return compared == 0 ? 0.0 : (double) same / (double) compared;
    }

    // With KORVO_SHOT_DIR set, kept as a picture for looking at.
    void keep (const juce::String& name) const
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
        if (dir.isEmpty() || pixels.empty())
            return;
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour (0xff000000u | at (x, y)));
        juce::File (dir).createDirectory();
        juce::FileOutputStream out (juce::File (dir).getChildFile (name + ".png"));
        if (out.openedOk())
        {
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
};

template <typename Condition>
bool pollUntil (Condition condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (40);
    }
    return true;
}
} // namespace korvotest::xtree
