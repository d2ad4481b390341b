#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ImageUtil
{
// Decodes an encoded image from memory; a null image for bytes that are not a valid image.
// PNG, JPEG and GIF go through the system libraries with their errors caught here: the
// framework's PNG and JPEG loaders return from the libraries' fatal-error callbacks and crash on
// a damaged file, and its GIF reader reads outside its own buffer. An image whose header
// declares more than maxPixels pixels is refused before its pixels are allocated. Safe on any
// thread.
juce::Image decodeImage (const void* data, size_t size, juce::int64 maxPixels = (juce::int64) 16384 * 16384);

// The same for a file, reading at most maxBytes of it.
juce::Image decodeImageFile (const juce::File& file, juce::int64 maxBytes = 64 * 1024 * 1024);

// The shared null image.
const juce::Image& emptyImage();

// An image file of any format the player meets (PNG, JPEG, GIF, still WebP), recognised by its
// content whatever its extension; null when nothing decodes it.
juce::Image loadImageFromFile (const juce::File& file);

// The source cropped to the aspect of width x height (centred), drawn at the crop's size (halved
// once when its larger side exceeds 500), then blurred with `passes` tent passes of `radius`.
// Not scaled to the target: the caller scales when it draws. Null for bad arguments. The two
// floats are accepted for callers' sake and unused.
juce::Image generateBlurredBackground (const juce::Image& source, int width, int height, int passes, int radius,
                                       float unused1 = 0.0f, float unused2 = 0.0f);

// A box-blurred ARGB copy (edges extended); the image itself when radius or passes are below 1.
juce::Image blurImage (const juce::Image& image, int radius, int passes);

// `passes` box (or tent: two boxes of half the radius) convolutions with kernel 2 * radius + 1,
// edges extended; null when the image is not ARGB. The image itself when passes < 1.
juce::Image applyBlurAccelerate (const juce::Image& image, int radius, int passes, bool tent);

// Sliding-window box blur of one row (column) direction between two ARGB images of one size.
void boxBlurHorizontalSIMD (const juce::Image& source, juce::Image& destination, int radius);
void boxBlurVerticalSIMD (const juce::Image& source, juce::Image& destination, int radius);
} // namespace ImageUtil
