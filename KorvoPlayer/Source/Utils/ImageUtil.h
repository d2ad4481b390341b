#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ImageUtil
{
// Decodes an encoded image from memory; a null image for bytes that are not a valid image.
// PNG and JPEG go through the system libraries with their errors caught here: the framework's
// loaders, built against the system libpng/libjpeg, return from the libraries' fatal-error
// callbacks and crash on a damaged file. Safe on any thread.
juce::Image decodeImage (const void* data, size_t size);

// The same for a file, reading at most maxBytes of it.
juce::Image decodeImageFile (const juce::File& file, juce::int64 maxBytes = 64 * 1024 * 1024);
} // namespace ImageUtil
