/*
 * Drives an X display as a user's mouse and keyboard would, and reads back its windows, pointer
 * and focus. The constructor collects the library, its three functions and a display connection of
 * its own; the other methods use them unchecked, so ok() must be true before they are called. The
 * waiting methods poll until a deadline. A test that types after a click calls waitForFocusAt
 * between click() and chord().
 */
#pragma once

#include "Support/TestUtil.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <optional>

namespace korvotest
{
// Synthetic input through the XTEST extension, loaded at run time (nothing else links it).
struct FakeInput
{
    using KeyFn = int (*) (::Display*, unsigned, int, unsigned long);
    using ButtonFn = int (*) (::Display*, unsigned, int, unsigned long);
    using MotionFn = int (*) (::Display*, int, int, int, unsigned long);

    // On the display named (the DISPLAY variable's when empty).
    explicit FakeInput (const juce::String& displayName = {})
    {
        // Without the library every pointer stays null and ok() is false, so a caller can skip
        // instead of failing to link or start.
        lib = ::dlopen ("libXtst.so.6", RTLD_LAZY);
        if (lib == nullptr)
            return;
        key = reinterpret_cast<KeyFn> (::dlsym (lib, "XTestFakeKeyEvent"));
        button = reinterpret_cast<ButtonFn> (::dlsym (lib, "XTestFakeButtonEvent"));
        motion = reinterpret_cast<MotionFn> (::dlsym (lib, "XTestFakeMotionEvent"));
        display = XOpenDisplay (displayName.isEmpty() ? nullptr : displayName.toRawUTF8());
    }
    ~FakeInput()
    {
        // The connection closes before the library is unloaded, because the extension hooks code
        // of its own into the closing of a display.
        if (display != nullptr)
            XCloseDisplay (display);
        if (lib != nullptr)
            ::dlclose (lib);
    }
    bool ok() const { return display != nullptr && key != nullptr && button != nullptr && motion != nullptr; }

    void moveTo (juce::Point<int> p)
    {
        // Screen -1 means the one the pointer is on; the last argument is a delay in milliseconds.
        motion (display, -1, p.x, p.y, 0);
        // Sends the buffered request and waits until the server has processed it. The window that
        // receives the event may still handle it later.
        XSync (display, False);
    }
    juce::Point<int> pointer() const
    {
        ::Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return { rx, ry };
    }
    void click (juce::Point<int> p)
    {
        // Button events carry no position, so the pointer has to be there first.
        moveTo (p);
        button (display, 1, True, 0);
        button (display, 1, False, 0);
        XSync (display, False);
    }
    void chord (std::initializer_list<KeySym> keys)
    {
        // Keys go down in the order given and come up in reverse, so modifiers come first:
        // Control, A gives Control down, A down, A up, Control up. A keysym is reduced to its key,
        // so a capital letter needs Shift in the list.
        for (auto k : keys)
            key (display, XKeysymToKeycode (display, k), True, 40);
        for (auto it = std::rbegin (keys); it != std::rend (keys); ++it)
            key (display, XKeysymToKeycode (display, *it), False, 40);
        XSync (display, False);
    }

    // A shown top-level window of exactly this size, if any.
    std::optional<juce::Rectangle<int>> findWindow (int w, int h) const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<juce::Rectangle<int>> found;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;
        // Only direct children of the root are examined, so their x and y are already screen
        // coordinates. They are listed from the bottom of the stack up, and of several windows
        // with this size the lowest is returned.
        for (unsigned i = 0; i < count && ! found; ++i)
        {
            XWindowAttributes a {};
            if (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable && a.width == w && a.height == h)
                found = juce::Rectangle<int> (a.x, a.y, a.width, a.height);
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // Waits until the keyboard focus is inside the top-level window under p: a click's focus
    // arrives after the click, and keys sent before it go to whatever had the focus.
    bool waitForFocusAt (juce::Point<int> p, int timeoutMs = 20000) const
    {
        const auto topLevelOf = [this] (::Window w)
        {
            // Climbs from the focused window, often a nested child, to its ancestor just below the
            // root, the level at which XQueryPointer reports its child.
            for (;;)
            {
                ::Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                    return (::Window) 0;
                if (children != nullptr)
                    XFree (children);
                if (parent == root || parent == 0)
                    return w;
                w = parent;
            }
        };
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            ::Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rx, &ry, &wx, &wy, &mask);
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus (display, &focus, &revert);
            // PointerRoot: keys go to the window under the pointer, which is the one at p.
            const bool focused = focus == PointerRoot || (focus > PointerRoot && topLevelOf (focus) == child);
            // The child is the window under the pointer, not under p, so it counts only while the
            // pointer is still at p. It is 0 over the bare root.
            if (child != 0 && rx == p.x && ry == p.y && focused)
                return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (20);
        }
    }

    std::optional<juce::Rectangle<int>> waitForWindow (int w, int h, int timeoutMs = 20000) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            // Looks before checking the clock, so even a timeout of 0 gets one try.
            if (auto r = findWindow (w, h))
                return r;
            if (juce::Time::getMillisecondCounter() > end)
                return {};
            juce::Thread::sleep (50);
        }
    }

    void* lib = nullptr;
    ::Display* display = nullptr;
    KeyFn key = nullptr;
    ButtonFn button = nullptr;
    MotionFn motion = nullptr;
};
} // namespace korvotest
