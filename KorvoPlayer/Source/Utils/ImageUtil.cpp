#include "Utils/ImageUtil.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace
{
// 8192² pixels; covers are far smaller, and a frame this size already takes 256 MiB.
constexpr juce::int64 kMaxGifPixels = 8192 * 8192;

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

// Header and pixels are read in two guarded steps so that no object with a destructor lives
// between a setjmp and the library's longjmp: the image is made in between, and the pixels are
// decoded straight into its rows (the framework's RGB pixels are stored blue, green, red here).
bool readJpegHeader (jpeg_decompress_struct& info, JpegError& error, const void* data, size_t size)
{
    if (setjmp (error.jump) != 0)
        return false;
    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress (&info);
    return true;
}

bool readJpegRows (jpeg_decompress_struct& info, JpegError& error, unsigned char* firstRow, int lineStride)
{
    if (setjmp (error.jump) != 0)
        return false;
    while (info.output_scanline < info.output_height)
    {
        auto* rowPtr = firstRow + (size_t) info.output_scanline * (size_t) lineStride;
        jpeg_read_scanlines (&info, &rowPtr, 1);
    }
    jpeg_finish_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error (&error.mgr);
    error.mgr.error_exit = jpegErrorExit;
    error.mgr.output_message = jpegSilence;

    if (! readJpegHeader (info, error, data, size) || info.output_width == 0 || info.output_height == 0
        || info.output_width > 16384 || info.output_height > 16384 || info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return {};
    }

    juce::Image image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
    bool ok;
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        ok = bitmap.pixelStride == 3 && readJpegRows (info, error, bitmap.data, bitmap.lineStride);
    }
    jpeg_destroy_decompress (&info);
    return ok ? image : juce::Image();
}
// Still WebP pictures (straight alpha copied as it is: covers are opaque in practice).
juce::Image decodeWebP (const uint8_t* data, size_t size)
{
    int w = 0, h = 0;
    if (WebPGetInfo (data, size, &w, &h) == 0 || w < 1 || h < 1 || w > 16384 || h > 16384)
        return {};
    juce::Image out (juce::Image::ARGB, w, h, true);
    const juce::Image::BitmapData bitmap (out, juce::Image::BitmapData::writeOnly);
    if (WebPDecodeBGRAInto (data, size, bitmap.data, (size_t) bitmap.lineStride * (size_t) h, bitmap.lineStride) == nullptr)
        return {};
    return out;
}

// The framework's GIF reader allocates the first frame's declared size (up to 65535² pixels)
// before reading a single pixel, so a few hostile bytes can ask for 16 GiB. This walks the
// blocks the same way it does and reports the size it would allocate.
bool gifFrameSize (const unsigned char* b, size_t size, int& w, int& h)
{
    size_t pos = 6;
    const auto has = [&] (size_t n) { return pos + n <= size; };
    if (! has (7))
        return false;
    const auto flags = b[pos + 4];
    pos += 7;
    if ((flags & 0x80) != 0)
        pos += 3u * (size_t) (2 << (flags & 7));

    // Skips data sub-blocks; false when the data runs out inside one.
    const auto skipBlocks = [&]
    {
        for (;;)
        {
            if (! has (1))
                return false;
            const auto n = b[pos++];
            if (n == 0)
                return true;
            if (! has (n))
                return false;
            pos += n;
        }
    };

    while (has (1))
    {
        const auto tag = b[pos++];
        if (tag == ';')
            return false;
        if (tag == '!')
        {
            if (! has (1))
                return false;
            const auto type = b[pos++];
            if (type == 0xf9)
            {
                // A cut graphic-control block makes the reader carry on with the next byte.
                if (! has (1))
                    continue;
                const auto n = b[pos++];
                if (! has (n))
                {
                    pos = size;
                    continue;
                }
                pos += n;
            }
            if (! skipBlocks())
                return false;
            continue;
        }
        if (tag != ',')
            continue;
        if (! has (9))
            return false;
        w = (int) b[pos + 4] | ((int) b[pos + 5] << 8);
        h = (int) b[pos + 6] | ((int) b[pos + 7] << 8);
        return true;
    }
    return false;
}

juce::Image toArgb (const juce::Image& image)
{
    if (image.getFormat() == juce::Image::ARGB)
        return image;
    juce::Image out (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    juce::Graphics g (out);
    g.drawImageAt (image, 0, 0);
    return out;
}

// One pass of the running box sum along a line of `count` pixels `step` bytes apart.
inline void boxLine (const juce::uint8* src, juce::uint8* dst, int count, int srcStep, int dstStep, int radius)
{
    const float factor = 1.0f / (float) (2 * radius + 1);
    float sum[4] = { 0, 0, 0, 0 };
    const auto at = [&] (int i) { return src + (ptrdiff_t) juce::jlimit (0, count - 1, i) * srcStep; };
    for (int i = -radius; i <= radius; ++i)
        for (int c = 0; c < 4; ++c)
            sum[c] += at (i)[c];
    for (int x = 0; x < count; ++x)
    {
        auto* out = dst + (ptrdiff_t) x * dstStep;
        for (int c = 0; c < 4; ++c)
            out[c] = (juce::uint8) juce::jlimit (0.0f, 255.0f, sum[c] * factor + 0.5f);
        const auto* in = at (x + radius + 1);
        const auto* gone = at (x - radius);
        for (int c = 0; c < 4; ++c)
            sum[c] += (float) in[c] - (float) gone[c];
    }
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
        int w = 0, h = 0;
        if (! gifFrameSize (b, size, w, h) || w < 1 || h < 1 || (juce::int64) w * h > kMaxGifPixels)
            return {};
        juce::MemoryInputStream in (data, size, false);
        return juce::GIFImageFormat().decodeImage (in);
    }
    if (size >= 12 && std::memcmp (b, "RIFF", 4) == 0 && std::memcmp (b + 8, "WEBP", 4) == 0)
        return decodeWebP (b, size);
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

const juce::Image& ImageUtil::emptyImage()
{
    static const juce::Image empty;
    return empty;
}

juce::Image ImageUtil::loadImageFromFile (const juce::File& file)
{
    auto image = decodeImageFile (file);
    return image.isValid() ? image : emptyImage();
}

void ImageUtil::boxBlurHorizontalSIMD (const juce::Image& source, juce::Image& destination, int radius)
{
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < src.height; ++y)
        boxLine (src.getLinePointer (y), dst.getLinePointer (y), src.width, src.pixelStride, dst.pixelStride, radius);
}

void ImageUtil::boxBlurVerticalSIMD (const juce::Image& source, juce::Image& destination, int radius)
{
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    for (int x = 0; x < src.width; ++x)
        boxLine (src.getPixelPointer (x, 0), dst.getPixelPointer (x, 0), src.height, src.lineStride, dst.lineStride, radius);
}

juce::Image ImageUtil::applyBlurAccelerate (const juce::Image& image, int radius, int passes, bool tent)
{
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB || radius < 0)
        return {};
    if (passes < 1)
        return image;

    // A tent of width 2r + 1 is two boxes of about half its width run one after the other.
    const int boxRadius = tent ? juce::jmax (1, (radius + 1) / 2) : radius;
    const int boxesPerPass = tent ? 2 : 1;
    juce::Image scratch (juce::Image::ARGB, image.getWidth(), image.getHeight(), false);
    juce::Image result (juce::Image::ARGB, image.getWidth(), image.getHeight(), false);
    const juce::Image* input = &image;
    for (int p = 0; p < passes * boxesPerPass; ++p)
    {
        boxBlurHorizontalSIMD (*input, scratch, boxRadius);
        boxBlurVerticalSIMD (scratch, result, boxRadius);
        input = &result;
    }
    return result;
}

juce::Image ImageUtil::blurImage (const juce::Image& image, int radius, int passes)
{
    if (passes < 1 || radius < 1 || ! image.isValid())
        return image;
    auto blurred = applyBlurAccelerate (toArgb (image), radius, passes, false);
    return blurred.isValid() ? blurred : image;
}

juce::Image ImageUtil::generateBlurredBackground (const juce::Image& source, int width, int height, int passes, int radius,
                                                  float, float)
{
    if (! source.isValid() || width < 1 || height < 1)
        return {};

    const float targetAspect = (float) width / (float) height;
    const float sourceAspect = (float) source.getWidth() / (float) source.getHeight();
    juce::Rectangle<int> crop;
    if (targetAspect < sourceAspect)
    {
        const int w = juce::jmax (1, (int) (targetAspect * (float) source.getHeight()));
        crop = { (source.getWidth() - w) / 2, 0, w, source.getHeight() };
    }
    else
    {
        const int h = juce::jmax (1, (int) ((float) source.getWidth() / targetAspect));
        crop = { 0, (source.getHeight() - h) / 2, source.getWidth(), h };
    }

    int workW = crop.getWidth(), workH = crop.getHeight();
    if (juce::jmax (workW, workH) > 500)
    {
        workW = juce::jmax (1, workW / 2);
        workH = juce::jmax (1, workH / 2);
    }

    juce::Image working (juce::Image::ARGB, workW, workH, true);
    {
        juce::Graphics g (working);
        g.drawImage (source, 0, 0, workW, workH, crop.getX(), crop.getY(), crop.getWidth(), crop.getHeight());
    }
    if (radius < 1)
        return working;
    auto blurred = applyBlurAccelerate (working, radius, passes, true);
    return blurred.isValid() ? blurred : working;
}
