/*
 * Writes an image to a window's _NET_WM_ICON property and reads the property back, both over
 * propertyConnection().
 */
#include "Platform/WindowIcon.h"
#include "Platform/X11PropertyConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace PlatformUtils
{
bool setWindowIconProperty (unsigned long window, const juce::Image& icon)
{
    auto* d = propertyConnection();
    if (d == nullptr || window == 0 || ! icon.isValid())
        return false;

    // The loop below reads rows as PixelARGB, so other formats are converted first.
    const auto argb = icon.getFormat() == juce::Image::ARGB ? icon : icon.convertedToFormat (juce::Image::ARGB);
    const int w = argb.getWidth(), h = argb.getHeight();
    // Format 32 properties travel as longs on the client side, whatever their size.
    std::vector<unsigned long> data ((size_t) (w * h + 2));
    data[0] = (unsigned long) w;
    data[1] = (unsigned long) h;
    {
        const juce::Image::BitmapData pixels (argb, juce::Image::BitmapData::readOnly);
        auto* out = data.data() + 2;
        // Pixels are stored premultiplied, but the property takes plain colours: half-transparent
        // white, held as 0x80808080, goes out as 0x80ffffff.
        for (int y = 0; y < h; ++y)
        {
            const auto* row = reinterpret_cast<const juce::PixelARGB*> (pixels.getLinePointer (y));
            for (int x = 0; x < w; ++x)
                *out++ = (unsigned long) row[x].getUnpremultiplied().getInARGBMaskOrder();
        }
    }
    // The last argument counts elements, not bytes: a 2 x 2 icon has 6.
    XChangeProperty (d, (::Window) window, XInternAtom (d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (data.data()), (int) data.size());
    // Sends the request without waiting for an answer, so true means sent, not accepted by the
    // server.
    XFlush (d);
    return true;
}

std::vector<juce::uint32> readWindowIconProperty (unsigned long window)
{
    std::vector<juce::uint32> out;
    auto* d = propertyConnection();
    if (d == nullptr || window == 0)
        return out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // 1024 x 1024 pixels at most: more than any icon the player sets.
    if (XGetWindowProperty (d, (::Window) window, XInternAtom (d, "_NET_WM_ICON", False), 0, 1024 * 1024 + 2, False, XA_CARDINAL,
                            &type, &format, &count, &after, &raw) == Success
        && raw != nullptr)
    {
        // A missing property also counts as Success, but with format 0, so the result stays empty.
        if (format == 32)
        {
            // Xlib returns format 32 items as longs, so they are stepped through as longs and then
            // narrowed.
            const auto* values = reinterpret_cast<const unsigned long*> (raw);
            out.reserve (count);
            for (unsigned long i = 0; i < count; ++i)
                out.push_back ((juce::uint32) values[i]);
        }
        // Xlib allocated the buffer, so it is freed whatever the format.
        XFree (raw);
    }
    return out;
}
} // namespace PlatformUtils
