/*
 * Turns encoded cover pictures into framework images and makes blurred backgrounds from them. The
 * leading bytes of the data choose one of four decoders, each of which checks the dimensions
 * against the caller's pixel limit before it creates the image it fills; a refusal or failure
 * comes back as an invalid image, not as an exception. Blurring runs on four-byte ARGB pixels
 * only, so other formats are converted first. A blur is a series of horizontal and vertical box
 * passes that alternate between two buffers and never write to the caller's image. No state is
 * kept between calls.
 */
#include "Utils/ImageUtil.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace
{
// 8192² pixels; covers are far smaller, and a frame this size already takes 256 MiB.
constexpr juce::int64 kMaxGifPixels = 8192 * 8192;

// Uses libpng's simplified interface in two steps: the first reads only the header, so the size
// can be refused before any pixels are allocated; the second writes straight into the image's own
// rows.
juce::Image decodePng (const void* data, size_t size, juce::int64 maxPixels)
{
    // The structure must be zeroed and given its version before the first call, because libpng
    // checks both and keeps its internal pointer in there.
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};

    // Asks libpng to convert every colour type, palette and grey included, to the byte order that
    // ARGB pixels have in memory here, so no channel swapping is needed afterwards.
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384
        || (juce::int64) image.width * image.height > maxPixels)
    {
        // Begin succeeded but finish will not run, so libpng's read state has to be released by
        // hand. The failure path of finish below needs no such call, as finish releases it itself.
        png_image_free (&image);
        return {};
    }

    // Left uncleared because a successful read overwrites every pixel, and a failed one discards
    // the image.
    juce::Image out (juce::Image::ARGB, (int) image.width, (int) image.height, false);
    {
        const juce::Image::BitmapData bitmap (out, juce::Image::BitmapData::writeOnly);
        if (png_image_finish_read (&image, nullptr, bitmap.data, (png_int_32) bitmap.lineStride, nullptr) == 0)
            return {};
        // libpng delivers straight alpha, while the framework's ARGB pixels are premultiplied.
        // Half-transparent white arrives as 255, 255, 255 with alpha 128 and has to become 128 in
        // all four channels; otherwise translucent edges would be drawn too bright.
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->premultiply();
    }
    return out;
}

// The library's error manager extended with a jump target. libjpeg hands its callbacks only a
// pointer to the manager, which is cast back to this type, so `mgr` has to remain the first
// member.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that its error handler does not return, and its default one ends the process.
// Jumping back to the latest setjmp turns a broken picture into an ordinary false result.
void jpegErrorExit (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1); }
void jpegSilence (j_common_ptr) {}

// Header and pixels are read in two guarded steps so that no object with a destructor lives
// between a setjmp and the library's longjmp: the image is made in between, and the pixels are
// decoded straight into its rows (the framework's RGB pixels are stored blue, green, red here).
bool readJpegHeader (jpeg_decompress_struct& info, JpegError& error, const void* data, size_t size)
{
    if (setjmp (error.jump) != 0)
        return false;
    // The order is fixed: create, attach the source, read the header, choose the output colours,
    // start. Reading the header sets a default colour space, so a choice made earlier would be
    // overwritten, and the output dimensions are final only after the start. The source keeps a
    // pointer to `data`, which must therefore stay alive until the rows are read.
    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress (&info);
    return true;
}

bool readJpegRows (jpeg_decompress_struct& info, JpegError& error, unsigned char* firstRow, int lineStride)
{
    // Sets the jump target anew: the one from the header step belongs to a function that has
    // returned, and jumping there would be undefined.
    if (setjmp (error.jump) != 0)
        return false;
    while (info.output_scanline < info.output_height)
    {
        // The library advances `output_scanline` by the rows it delivered, so the row address is
        // derived from it instead of from a separate counter.
        auto* rowPtr = firstRow + (size_t) info.output_scanline * (size_t) lineStride;
        jpeg_read_scanlines (&info, &rowPtr, 1);
    }
    jpeg_finish_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, juce::int64 maxPixels)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error (&error.mgr);
    error.mgr.error_exit = jpegErrorExit;
    error.mgr.output_message = jpegSilence;

    // The header result is tested first, so the output fields are looked at only after a
    // successful start.
    if (! readJpegHeader (info, error, data, size) || info.output_width == 0 || info.output_height == 0
        || info.output_width > 16384 || info.output_height > 16384 || info.output_components != 3
        || (juce::int64) info.output_width * info.output_height > maxPixels)
    {
        jpeg_destroy_decompress (&info);
        return {};
    }

    juce::Image image (juce::Image::RGB, (int) info.output_width, (int) info.output_height, false);
    bool ok;
    {
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        // libjpeg packs three bytes per pixel. If the platform's RGB bitmap uses another stride,
        // the packed rows would not line up with its pixels, so decoding is refused.
        ok = bitmap.pixelStride == 3 && readJpegRows (info, error, bitmap.data, bitmap.lineStride);
    }
    jpeg_destroy_decompress (&info);
    return ok ? image : juce::Image();
}
// Still WebP pictures (straight alpha copied as it is: covers are opaque in practice).
juce::Image decodeWebP (const uint8_t* data, size_t size, juce::int64 maxPixels)
{
    int w = 0, h = 0;
    if (WebPGetInfo (data, size, &w, &h) == 0 || w < 1 || h < 1 || w > 16384 || h > 16384
        || (juce::int64) w * h > maxPixels)
        return {};
    juce::Image out (juce::Image::ARGB, w, h, true);
    const juce::Image::BitmapData bitmap (out, juce::Image::BitmapData::writeOnly);
    if (WebPDecodeBGRAInto (data, size, bitmap.data, (size_t) bitmap.lineStride * (size_t) h, bitmap.lineStride) == nullptr)
        return {};
    return out;
}

// GIFs go through giflib, first frame only: the framework's GIF reader indexes before its own
// buffer on every file. The frame's size is checked after its descriptor is read and before
// anything of that size is allocated, so a few hostile bytes cannot ask for gigabytes.
struct GifBytes
{
    const unsigned char* data;
    size_t size, pos;
};

// giflib's read callback: copies at most what is left and moves the position on. With 10 bytes
// left and 16 wanted it returns 10, then 0, and giflib takes a short count as a read error. A
// negative request is raised to 0 before the cast, which would otherwise make it huge.
int readGifBytes (GifFileType* gif, GifByteType* dest, int wanted)
{
    auto* in = static_cast<GifBytes*> (gif->UserData);
    const auto n = std::min ((size_t) std::max (wanted, 0), in->size - in->pos);
    std::memcpy (dest, in->data + in->pos, n);
    in->pos += n;
    return (int) n;
}

struct GifCloser
{
    void operator() (GifFileType* gif) const { DGifCloseFile (gif, nullptr); }
};

juce::Image decodeGif (const unsigned char* data, size_t size, juce::int64 maxPixels)
{
    GifBytes bytes { data, size, 0 };
    int error = 0;
    // `bytes` is declared before the handle, so it is destroyed after it; giflib holds its address
    // as UserData for as long as the file is open.
    std::unique_ptr<GifFileType, GifCloser> gif (DGifOpen (&bytes, readGifBytes, &error));
    if (gif == nullptr)
        return {};

    int transparent = -1;
    // Walks the records up to the first image descriptor. A file that ends before one has no
    // picture.
    for (;;)
    {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType (gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            return {};
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            // giflib puts the block's length in byte 0 and the payload after it. A block of 4, 1,
            // 10, 0, 7 has the transparency flag set and makes index 7 transparent; with the flag
            // clear, an earlier index is forgotten.
            if (DGifGetExtension (gif.get(), &code, &block) == GIF_ERROR)
                return {};
            // Graphic control: flags, delay (2 bytes), transparent index; the last one before
            // the frame counts.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
                transparent = (block[1] & 1) != 0 ? (int) block[4] : -1;
            // All sub-blocks must be consumed, up to the null that ends them, before the next
            // record type can be read.
            while (block != nullptr)
                if (DGifGetExtensionNext (gif.get(), &block) == GIF_ERROR)
                    return {};
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
    }

    if (DGifGetImageDesc (gif.get()) == GIF_ERROR)
        return {};
    // The 64-bit product matters: sides go up to 65535, and 65535 x 65535 is 4294836225, too large
    // for an int.
    const auto& desc = gif->Image;
    const int w = desc.Width, h = desc.Height;
    if (w < 1 || h < 1 || (juce::int64) w * h > std::min (kMaxGifPixels, maxPixels))
        return {};

    // Indices beyond the palette stay transparent black, as the framework's reader left them.
    juce::PixelARGB palette[256] = {};
    // The frame's own colour table takes precedence over the file's global one.
    if (const auto* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap)
        for (int i = 0; i < std::min (map->ColorCount, 256); ++i)
            palette[i].setARGB (0xff, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    const bool alpha = transparent >= 0;
    if (alpha)
        palette[transparent] = juce::PixelARGB (0, 0, 0, 0);

    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true);
    // The framework's own image readers set this property too, so code that looks for it finds it
    // on these pictures as well.
    image.getProperties()->set ("originalImageHadAlpha", alpha);
    std::vector<GifPixelType> line ((size_t) w);
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    const auto readRow = [&] (int y)
    {
        if (DGifGetLine (gif.get(), line.data(), w) == GIF_ERROR)
            return false;
        for (int x = 0; x < w; ++x)
        {
            auto* p = bitmap.getPixelPointer (x, y);
            if (alpha)
                reinterpret_cast<juce::PixelARGB*> (p)->set (palette[line[(size_t) x]]);
            else
                reinterpret_cast<juce::PixelRGB*> (p)->set (palette[line[(size_t) x]]);
        }
        return true;
    };

    // Frame data that is cut or ends early leaves the rows it did not reach blank, as browsers
    // show such a picture. Interlaced frames send rows 0, 8, 16, ... then 4, 12, ..., then
    // 2, 6, ..., then the odd ones.
    static constexpr int firstRow[] = { 0, 4, 2, 1 }, rowStep[] = { 8, 8, 4, 2 };
    // For a height of 10 the interlaced order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each
    // row exactly once.
    for (int pass = 0; pass < (desc.Interlace ? 4 : 1); ++pass)
        for (int y = desc.Interlace ? firstRow[pass] : 0; y < h; y += desc.Interlace ? rowStep[pass] : 1)
            if (! readRow (y))
                return image;
    return image;
}

// An ARGB image is returned as it is and shares its pixels with the argument, so callers must not
// draw into the result.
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
    // The sum always covers 2 * radius + 1 samples, with the end pixels repeated beyond the edges.
    // For values 10, 20, 30, 40 and radius 1 it starts as 10 + 10 + 20 = 40 and gives 13; adding
    // 30 and dropping 10 makes 60, which gives 20. The cost per pixel thus does not grow with the
    // radius. Source and destination must not overlap, since samples already passed are read again
    // when they leave the window.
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

// The type comes from the signature alone, never from a file name. A matching signature is final:
// if that decoder fails, no other is tried. The minimum of 4 bytes covers the short comparisons;
// the longer ones check the size themselves.
juce::Image ImageUtil::decodeImage (const void* data, size_t size, juce::int64 maxPixels)
{
    if (data == nullptr || size < 4)
        return {};
    const auto* b = static_cast<const unsigned char*> (data);
    if (size >= 8 && std::memcmp (b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return decodePng (data, size, maxPixels);
    if (b[0] == 0xff && b[1] == 0xd8)
        return decodeJpeg (data, size, maxPixels);
    if (std::memcmp (b, "GIF8", 4) == 0)
        return decodeGif (b, size, maxPixels);
    if (size >= 12 && std::memcmp (b, "RIFF", 4) == 0 && std::memcmp (b + 8, "WEBP", 4) == 0)
        return decodeWebP (b, size, maxPixels);
    return {};
}

juce::Image ImageUtil::decodeImageFile (const juce::File& file, juce::int64 maxBytes)
{
    // The size is checked before loading so that an oversized file is never read into memory; an
    // empty or missing file reports 0 and stops here too.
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

// Both images need four bytes per pixel, because four channels are handled at each position, and
// the destination must be at least as large as the source.
void ImageUtil::boxBlurHorizontalSIMD (const juce::Image& source, juce::Image& destination, int radius)
{
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < src.height; ++y)
        boxLine (src.getLinePointer (y), dst.getLinePointer (y), src.width, src.pixelStride, dst.pixelStride, radius);
}

// The same line routine walks down a column when the step between samples is the line stride.
void ImageUtil::boxBlurVerticalSIMD (const juce::Image& source, juce::Image& destination, int radius)
{
    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (destination, juce::Image::BitmapData::writeOnly);
    for (int x = 0; x < src.width; ++x)
        boxLine (src.getPixelPointer (x, 0), dst.getPixelPointer (x, 0), src.height, src.lineStride, dst.lineStride, radius);
}

// Accepts ARGB only. With fewer than one pass the input itself comes back, sharing its pixels.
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
    // Only the first round reads the caller's image. Later ones read `result` into `scratch`
    // before `result` is written again, so two buffers are enough for any number of passes.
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

// Returns a picture with the shape of width by height, not that size; the caller has to scale it.
// The last two parameters are ignored.
juce::Image ImageUtil::generateBlurredBackground (const juce::Image& source, int width, int height, int passes, int radius,
                                                  float, float)
{
    if (! source.isValid() || width < 1 || height < 1)
        return {};

    // Cuts the largest centred area with the target's shape. A 1000 x 800 source for a 400 x 400
    // target has 1.0 < 1.25, so 800 columns are kept from x = 100; a relatively wider target trims
    // top and bottom instead.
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

    // Halved once at most: 800 x 800 becomes 400 x 400, and 3000 x 3000 still 1500 x 1500. The
    // radius counts pixels of this working image, so after halving it reaches twice as far in the
    // source.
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
