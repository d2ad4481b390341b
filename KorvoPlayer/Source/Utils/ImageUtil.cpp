#include "Utils/ImageUtil.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
#include <jpeglib.h>
#include <png.h>

namespace
{
juce::Image decodePng (const void* data, size_t size)
{
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};

    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384)
    {
        png_image_free (&image);
        return {};
    }

    juce::Image out (juce::Image::ARGB, (int) image.width, (int) image.height, false);
    {
        const juce::Image::BitmapData bitmap (out, juce::Image::BitmapData::writeOnly);
        if (png_image_finish_read (&image, nullptr, bitmap.data, (png_int_32) bitmap.lineStride, nullptr) == 0)
            return {};
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->premultiply();
    }
    return out;
}

struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegErrorExit (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1); }
void jpegSilence (j_common_ptr) {}

juce::Image decodeJpeg (const void* data, size_t size)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error (&error.mgr);
    error.mgr.error_exit = jpegErrorExit;
    error.mgr.output_message = jpegSilence;

    // Only plain data between setjmp and a possible longjmp: the pixels go to a thread-local
    // buffer, and the image is built after the library is done.
    static thread_local std::vector<unsigned char> pixels;
    volatile int width = 0, height = 0;

    if (setjmp (error.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return {};
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > 16384 || info.output_height > 16384
        || info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return {};
    }
    width = (int) info.output_width;
    height = (int) info.output_height;
    pixels.resize ((size_t) width * (size_t) height * 3);
    while (info.output_scanline < info.output_height)
    {
        auto* rowPtr = pixels.data() + (size_t) info.output_scanline * (size_t) width * 3;
        jpeg_read_scanlines (&info, &rowPtr, 1);
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);

    juce::Image image (juce::Image::RGB, width, height, false);
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto* p = pixels.data() + ((size_t) y * (size_t) width + (size_t) x) * 3;
                reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->setARGB (255, p[0], p[1], p[2]);
            }
    }
    pixels.clear();
    pixels.shrink_to_fit();
    return image;
}
} // namespace

juce::Image ImageUtil::decodeImage (const void* data, size_t size)
{
    if (data == nullptr || size < 4)
        return {};
    const auto* b = static_cast<const unsigned char*> (data);
    if (size >= 8 && std::memcmp (b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePng (data, size);
    if (b[0] == 0xff && b[1] == 0xd8)
        return decodeJpeg (data, size);
    // Other formats (GIF) are decoded by the framework's own code.
    if (std::memcmp (b, "GIF8", 4) == 0)
    {
        juce::MemoryInputStream in (data, size, false);
        return juce::GIFImageFormat().decodeImage (in);
    }
    return {};
}

juce::Image ImageUtil::decodeImageFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto size = file.getSize();
    if (size <= 0 || size > maxBytes)
        return {};
    juce::MemoryBlock mb;
    if (! file.loadFileAsData (mb))
        return {};
    return decodeImage (mb.getData(), mb.getSize());
}
