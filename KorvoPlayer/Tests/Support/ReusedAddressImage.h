#pragma once

#include "KorvoPch.h"

#include <new>

namespace korvotest
{
// Pictures whose pixel-data objects all live at one address while one of them is alive at a
// time: a new picture made after the last one was freed gets exactly its address, as the
// allocator may hand it out in the program. A cache that knows its source only by that address
// cannot tell the two apart. Message thread only.
class ReusedAddressImage : public juce::ImagePixelData
{
public:
    // A w x h ARGB picture filled with `colour`, at the shared address when it is free.
    static juce::Image make (int w, int h, juce::Colour colour)
    {
        juce::Image image (new ReusedAddressImage (w, h));
        image.clear (image.getBounds(), colour);
        return image;
    }

    // Whether `image` holds the shared address (tests check that the reuse took place).
    static bool atSharedAddress (const juce::Image& image) { return image.getPixelData() == (const void*) slot(); }

    static void* operator new (size_t size)
    {
        if (! slotTaken() && size <= sizeof (Slot))
        {
            slotTaken() = true;
            return slot();
        }
        return ::operator new (size);
    }
    static void operator delete (void* p)
    {
        if (p == slot())
            slotTaken() = false;
        else
            ::operator delete (p);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }
    void initialiseBitmapData (juce::Image::BitmapData& data, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        pixels.getPixelData()->initialiseBitmapData (data, x, y, mode);
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }
    juce::ImagePixelData::Ptr clone() override { return pixels.createCopy().getPixelData(); }
    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    ReusedAddressImage (int w, int h)
        : juce::ImagePixelData (juce::Image::ARGB, w, h), pixels (juce::Image::ARGB, w, h, true, juce::SoftwareImageType())
    {
    }

    struct Slot
    {
        alignas (std::max_align_t) unsigned char bytes[512];
    };
    static void* slot()
    {
        static Slot s;
        return s.bytes;
    }
    static bool& slotTaken()
    {
        static bool taken = false;
        return taken;
    }

    juce::Image pixels;
};
} // namespace korvotest
