#pragma once

#include "KorvoPch.h"
#include "Platform/VideoFrameExtractor.h"

// The HDR conversions shared by the video preview and the visualisation's video path: PQ and HLG
// tone-mapped into a display headroom, the sRGB encoding and the rotation of sampling coordinates.
// Plain functions over linear floats; every caller gets the same arithmetic.
namespace korvohdr
{
    struct Rgb { float r = 0, g = 0, b = 0; };

    // Compresses x so that maxInput maps onto maxOutput (by its largest channel); unchanged when
    // the input already fits.
    Rgb toneMapMaxRgb (Rgb x, float maxInput, float maxOutput) noexcept;
    // SMPTE ST 2084: code value 0..1 to nits.
    float eotfPq (float x) noexcept;
    // PQ code values to linear light relative to 203-nit reference white, fitted to the headroom.
    Rgb toneMapPq (Rgb x, float edrHeadroom) noexcept;
    float invOetfHlg (float v) noexcept;
    Rgb ootfHlg (Rgb y, float peakNits) noexcept;
    // HLG code values relative to 100-nit reference white (1000-nit peak), fitted to the headroom.
    Rgb toneMapHlg (Rgb x, float edrHeadroom) noexcept;
    // IEC 61966-2-1 encoding of a linear value, clamped to 0..1 first.
    float linearToSrgb (float c) noexcept;
    // Texture coordinates of a picture shown turned `ccwDegrees` counter-clockwise: where on the
    // stored picture the shown point t lies.
    juce::Point<float> rotateUv (juce::Point<float> t, int ccwDegrees) noexcept;
    float halfToFloat (juce::uint16 h) noexcept;

    // The decoder stores the clockwise turn for display; the presentation code works with the
    // counter-clockwise angle. This is the one conversion between them.
    int counterClockwiseRotation (const VideoFrame& frame) noexcept;
}

// Turns one decoded video frame into an ARGB image of a requested size: rotated upright, fitted
// with its aspect kept, centred on black, HDR frames tone-mapped to SDR. Frames carried in a
// pixel buffer (the decoder's upload-ready rows, 8-bit BGRA or half-float RGBA) are sampled
// bilinearly per output pixel, as a full-screen pass would; memory frames are drawn with the
// software graphics. Used by one thread at a time.
class VideoPreviewRenderer
{
public:
    VideoPreviewRenderer() = default;
    // There is no device to prepare on this platform; true when the renderer can draw.
    bool initialize (void* device);
    // An image of exactly width x height, or a null image when the frame cannot be drawn.
    juce::Image renderFrame (const VideoFrame& frame, int width, int height);

    // Where a picture of w x h lands when fitted into W x H (integer centring).
    static juce::Rectangle<int> fitRect (int w, int h, int W, int H) noexcept;

private:
    bool initialised = false;
};
