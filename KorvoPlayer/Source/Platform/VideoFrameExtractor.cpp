#include "Platform/VideoFrameExtractor.h"
#include "Platform/FFmpegInput.h"
#include "Platform/CpuCount.h"
#include "Utils/ImageUtil.h"

#include "Platform/FFmpegLibraries.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using korvo::ffmpeg::ff;

namespace
{
//==============================================================================
// Pixel conversion helpers.

juce::uint16 floatToHalf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, 4);
    const juce::uint32 sign = (bits >> 16) & 0x8000u;
    const int exponent = (int) ((bits >> 23) & 0xff) - 127 + 15;
    juce::uint32 mantissa = bits & 0x7fffffu;

    if (exponent <= 0)
    {
        if (exponent < -10)
            return (juce::uint16) sign;
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        juce::uint32 half = mantissa >> shift;
        if ((mantissa >> (shift - 1)) & 1u)
            ++half;
        return (juce::uint16) (sign | half);
    }
    if (exponent >= 31)
        return (juce::uint16) (sign | 0x7c00u);

    juce::uint32 half = sign | ((juce::uint32) exponent << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u)
        ++half; // round to nearest; a carry into the exponent is still correct
    return (juce::uint16) half;
}

// 16-bit unsigned normalised value -> half float.
const std::vector<juce::uint16>& unormToHalfTable()
{
    static const std::vector<juce::uint16> table = []
    {
        std::vector<juce::uint16> t (65536);
        for (int i = 0; i < 65536; ++i)
            t[(size_t) i] = floatToHalf ((float) i / 65535.0f);
        return t;
    }();
    return table;
}

// 12-bit PQ or HLG code -> display light relative to SDR reference white (203 cd/m2).
struct ToneMapTables
{
    std::vector<float> pq, hlg;
    std::vector<juce::uint8> gamma; // linear [0, 1] in 4096 steps -> 8-bit display code

    ToneMapTables() : pq (4096), hlg (4096), gamma (4096)
    {
        const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
        const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
        const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
        for (int i = 0; i < 4096; ++i)
        {
            const double e = i / 4095.0;
            const double ep = std::pow (e, 1.0 / m2);
            const double nits = 10000.0 * std::pow (std::max (ep - c1, 0.0) / (c2 - c3 * ep), 1.0 / m1);
            pq[(size_t) i] = (float) (nits / 203.0);

            const double scene = e <= 0.5 ? e * e / 3.0 : (std::exp ((e - c) / a) + b) / 12.0;
            hlg[(size_t) i] = (float) (1000.0 * std::pow (scene, 1.2) / 203.0);

            gamma[(size_t) i] = (juce::uint8) std::lround (255.0 * std::pow (i / 4095.0, 1.0 / 2.2));
        }
    }

    static const ToneMapTables& get()
    {
        static const ToneMapTables tables;
        return tables;
    }
};

int swsColorspace (const AVFrame* f)
{
    switch (f->colorspace)
    {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        default: return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Converts one decoded picture to RGB of the given format at dw x dh into the given planes.
// `flags` beyond bilinear: the 16-bit (HDR) output takes the accurate rounding and full chroma
// interpolation; for 8-bit output they cost eight times the plain converter's time for no
// visible gain.
bool convertInto (SwsContext*& sws, const AVFrame* f, AVPixelFormat dstFormat, uint8_t* const planes[4], const int strides[4], int dw, int dh,
                  int flags)
{
    auto* const previous = sws;
    sws = ff().sws_getCachedContext (sws, f->width, f->height, (AVPixelFormat) f->format, dw, dh, dstFormat, flags, nullptr, nullptr, nullptr);
    if (sws == nullptr)
        return false;

    // Setting the colour details re-initialises a scaling context, at a cost beyond the frame's:
    // only for a new context or new details (the context is remade when any size or format
    // changes, so those are part of the key).
    const int colourspace = swsColorspace (f);
    const int srcRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const std::array<int, 9> key { f->width, f->height, f->format, dw, dh, (int) dstFormat, colourspace, srcRange, flags };
    thread_local std::array<int, 9> keySet {};
    thread_local const SwsContext* keyFor = nullptr;
    if (sws != previous || sws != keyFor || key != keySet)
    {
        ff().sws_setColorspaceDetails (sws, ff().sws_getCoefficients (colourspace), srcRange, ff().sws_getCoefficients (SWS_CS_DEFAULT), 1, 0,
                                       1 << 16, 1 << 16);
        keyFor = sws;
        keySet = key;
    }
    // The count of output rows written.
    return ff().sws_scale (sws, f->data, f->linesize, 0, f->height, planes, strides) == dh;
}

// Packed RGB output (one plane).
bool convertPicture (SwsContext*& sws, const AVFrame* f, AVPixelFormat dstFormat, juce::uint8* dst, int dstStride, int dw, int dh,
                     int flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT)
{
    uint8_t* planes[4] = { dst, nullptr, nullptr, nullptr };
    const int strides[4] = { dstStride, 0, 0, 0 };
    return convertInto (sws, f, dstFormat, planes, strides, dw, dh, flags);
}

// One decoded picture as 16-bit G, B and R planes (the scaler's plane order) at dw x dh: the
// planar 16-bit output runs several times faster than the packed 16-bit RGBA one.
bool convertPlanes16 (SwsContext*& sws, const AVFrame* f, juce::uint16* g, juce::uint16* b, juce::uint16* r, int strideBytes, int dw, int dh)
{
    uint8_t* planes[4] = { reinterpret_cast<uint8_t*> (g), reinterpret_cast<uint8_t*> (b), reinterpret_cast<uint8_t*> (r), nullptr };
    const int strides[4] = { strideBytes, strideBytes, strideBytes, 0 };
    return convertInto (sws, f, AV_PIX_FMT_GBRP16LE, planes, strides, dw, dh, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
}

// One decoded picture as 8-bit BGRA at dw x dh. A smaller picture is first shrunk in YUV (at
// even sizes the scaler's fast path) and then converted at its small size: a fraction of the
// time of shrinking and converting to RGB in one pass.
bool convertToBgra (SwsContext*& shrink, SwsContext*& sws, std::vector<juce::uint8>& planes, const AVFrame* f, juce::uint8* dst,
                    int dstStride, int dw, int dh)
{
    if (dw == f->width && dh == f->height)
        return convertPicture (sws, f, AV_PIX_FMT_BGRA, dst, dstStride, dw, dh, SWS_BILINEAR);

    const auto mid = f->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    // The scaler's vector code writes and reads whole blocks: aligned rows, padded planes.
    auto aligned = [] (int v) { return (v + 63) & ~63; };
    const int cw = (dw + 1) / 2, ch = (dh + 1) / 2;
    const int yStride = aligned (dw), cStride = aligned (cw);
    const size_t ySize = (size_t) yStride * (size_t) dh + 64, cSize = (size_t) cStride * (size_t) ch + 64;
    planes.resize (ySize + 2 * cSize);
    shrink = ff().sws_getCachedContext (shrink, f->width, f->height, (AVPixelFormat) f->format, dw, dh, mid, SWS_BILINEAR, nullptr, nullptr,
                                        nullptr);
    if (shrink == nullptr)
        return false;
    AVFrame small {};
    small.data[0] = planes.data();
    small.data[1] = small.data[0] + ySize;
    small.data[2] = small.data[1] + cSize;
    small.linesize[0] = yStride;
    small.linesize[1] = small.linesize[2] = cStride;
    if (ff().sws_scale (shrink, f->data, f->linesize, 0, f->height, small.data, small.linesize) != dh)
        return false;
    small.width = dw;
    small.height = dh;
    small.format = mid;
    small.colorspace = f->colorspace;
    small.color_range = f->color_range;
    return convertPicture (sws, &small, AV_PIX_FMT_BGRA, dst, dstStride, dw, dh, SWS_BILINEAR);
}

// A picture as three 16-bit planes (R, G and B rows of `stride` values each): the scaler's planar
// 16-bit output, several times faster than its packed 16-bit RGBA path.
struct Planes16
{
    const juce::uint16* r;
    const juce::uint16* g;
    const juce::uint16* b;
    int stride;
};

// PQ/HLG BT.2020 16-bit planes -> tone-mapped BT.709 8-bit BGRA.
void toneMapToBGRA (const Planes16& src, int width, int height, int hdrKind, int maxCLL, juce::uint8* dst)
{
    const auto& t = ToneMapTables::get();
    const float* eotf = hdrKind == 2 ? t.hlg.data() : t.pq.data();
    const float peak = (float) (maxCLL > 0 ? maxCLL : 1000) / 203.0f;
    const float invPeakSquared = 1.0f / (peak * peak);

    auto map = [&] (float x)
    {
        x = std::max (x, 0.0f);
        const float y = x * (1.0f + x * invPeakSquared) / (1.0f + x);
        return t.gamma[(size_t) juce::jlimit (0, 4095, (int) (y * 4095.0f + 0.5f))];
    };

    for (int y = 0; y < height; ++y)
    {
        const size_t row = (size_t) y * (size_t) src.stride;
        auto* d = dst + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x)
        {
            const float r = eotf[src.r[row + (size_t) x] >> 4], g = eotf[src.g[row + (size_t) x] >> 4], b = eotf[src.b[row + (size_t) x] >> 4];
            const float r709 = 1.6605f * r - 0.5876f * g - 0.0728f * b;
            const float g709 = -0.1246f * r + 1.1329f * g - 0.0083f * b;
            const float b709 = -0.0182f * r - 0.1006f * g + 1.1187f * b;
            d[x * 4] = map (b709);
            d[x * 4 + 1] = map (g709);
            d[x * 4 + 2] = map (r709);
            d[x * 4 + 3] = 255;
        }
    }
}

// 16-bit planes -> packed RGBA half floats (opaque), the GPU path's upload format.
void planesToHalfRgba (const Planes16& src, int width, int height, juce::uint16* dst)
{
    const auto& table = unormToHalfTable();
    const juce::uint16 one = table[65535];
    for (int y = 0; y < height; ++y)
    {
        const size_t row = (size_t) y * (size_t) src.stride;
        auto* d = dst + (size_t) y * (size_t) width * 4;
        for (int x = 0; x < width; ++x)
        {
            d[x * 4] = table[src.r[row + (size_t) x]];
            d[x * 4 + 1] = table[src.g[row + (size_t) x]];
            d[x * 4 + 2] = table[src.b[row + (size_t) x]];
            d[x * 4 + 3] = one;
        }
    }
}

int firstVideoStream (const AVFormatContext* fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
    {
        const auto* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            return (int) i;
    }
    return -1;
}
} // namespace

//==============================================================================
juce::Image VideoFrame::toImage() const
{
    const auto& bytes = pixels != nullptr ? pixels : pixelBuffer;
    if (width <= 0 || height <= 0 || bytes == nullptr || pixelFormat != pixelFormatBGRA
        || bytes->size() < (size_t) bytesPerRow * (size_t) height)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* src = bytes->data() + (size_t) y * (size_t) bytesPerRow;
        auto* dst = data.getLinePointer (y);
        for (int x = 0; x < width; ++x)
            reinterpret_cast<juce::PixelARGB*> (dst + x * data.pixelStride)
                ->setARGB (src[x * 4 + 3], src[x * 4 + 2], src[x * 4 + 1], src[x * 4]);
    }
    return image;
}

//==============================================================================
struct VideoFrameExtractor::Impl
{
    ~Impl() { closeDecoder(); }

    korvo::ffmpeg::FFmpegInput input;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* held = nullptr; // the latest frame dropped as late: shown if the range ends after it
    bool holding = false;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    SwsContext* shrink = nullptr; // the YUV shrinking step before an 8-bit conversion
    std::vector<juce::uint8> shrunk;
    int streamIndex = -1;
    int rotation = 0;
    double frameDuration = 0.04;
    double nominalFrameRate = 0.0;
    double startOffset = 0.0; // stream start time, so that frame times begin at 0
    bool hdrOutput = false;
    bool sdrRetryDone = false;
    int hdrKind = 0;
    int maxCLL = 0, maxFALL = 0;

    bool readerStarted = false;
    bool draining = false, ended = false, failed = false;
    double skipBefore = -1.0;
    std::vector<juce::uint16> rgba64; // HDR conversion buffer: three 16-bit planes

    // While far behind its clock the decoder leaves out the frames no other frame refers to.
    void setSkipping (bool skip)
    {
        const auto wanted = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        if (codec != nullptr && codec->skip_frame != wanted)
            codec->skip_frame = wanted;
    }

    // Keeps the current picture as the one dropped last; true when an older one was discarded.
    bool hold()
    {
        const bool replaced = holding;
        ff().av_frame_unref (held);
        ff().av_frame_move_ref (held, frame);
        holding = true;
        return replaced;
    }

    // The dropped picture back as the current one (the range ended right after it).
    bool takeHeld()
    {
        if (! holding)
            return false;
        ff().av_frame_unref (frame);
        ff().av_frame_move_ref (frame, held);
        holding = false;
        return true;
    }

    // Discards the held picture; true when there was one.
    bool releaseHeld()
    {
        const bool had = holding;
        if (held != nullptr)
            ff().av_frame_unref (held);
        holding = false;
        return had;
    }

    void closeDecoder()
    {
        ff().sws_freeContext (sws);
        ff().sws_freeContext (shrink);
        shrink = nullptr;
        sws = nullptr;
        ff().av_frame_free (&frame);
        ff().av_frame_free (&held);
        holding = false;
        ff().av_packet_free (&packet);
        ff().avcodec_free_context (&codec);
        input.close();
        fmt = nullptr;
        readerStarted = false;
    }

    bool openCodec()
    {
        auto* par = fmt->streams[streamIndex]->codecpar;
        const AVCodec* decoder = ff().avcodec_find_decoder (par->codec_id);
        if (decoder == nullptr)
            return false;
        codec = ff().avcodec_alloc_context3 (decoder);
        if (codec == nullptr || ff().avcodec_parameters_to_context (codec, par) < 0)
            return false;
        codec->pkt_timebase = fmt->streams[streamIndex]->time_base;
        codec->thread_count = std::min (4, korvo::usableCpuCount());
        if (ff().avcodec_open2 (codec, decoder, nullptr) < 0)
            return false;
        frame = ff().av_frame_alloc();
        held = ff().av_frame_alloc();
        packet = ff().av_packet_alloc();
        return frame != nullptr && held != nullptr && packet != nullptr;
    }

    // Restarts decoding at startSeconds (frames before it are skipped).
    bool createReader (double startSeconds)
    {
        readerStarted = false;
        if (fmt == nullptr || codec == nullptr)
            return false;

        auto* st = fmt->streams[streamIndex];
        const double start = std::max (0.0, startSeconds);
        const int64_t ts = (int64_t) std::llround ((start + startOffset) / av_q2d (st->time_base));
        if (ff().av_seek_frame (fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            if (ff().av_seek_frame (fmt, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0 && start > 0)
                return false;

        ff().avcodec_flush_buffers (codec);
        releaseHeld();
        draining = ended = failed = false;
        skipBefore = start > 0 ? start : -1.0;
        readerStarted = true;
        return true;
    }

    double frameTime (const AVFrame* f) const
    {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (pts == AV_NOPTS_VALUE)
            return 0.0;
        return std::max (0.0, pts * av_q2d (fmt->streams[streamIndex]->time_base) - startOffset);
    }

    // 1: a picture is in `frame`; 0: end of the range; -1: decoding failed.
    int nextFrame (const std::function<bool()>& shouldStop)
    {
        while (! shouldStop())
        {
            const int received = ff().avcodec_receive_frame (codec, frame);
            if (received == 0)
            {
                if (skipBefore >= 0 && frameTime (frame) < skipBefore - frameDuration * 0.5)
                {
                    ff().av_frame_unref (frame);
                    continue;
                }
                skipBefore = -1.0;
                return 1;
            }
            if (received == AVERROR_EOF)
            {
                ended = true;
                return 0;
            }
            if (received != AVERROR (EAGAIN) || draining)
            {
                failed = received != AVERROR (EAGAIN);
                ended = ! failed;
                return failed ? -1 : 0;
            }

            const int readResult = ff().av_read_frame (fmt, packet);
            if (readResult < 0)
            {
                ff().avcodec_send_packet (codec, nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == streamIndex)
                ff().avcodec_send_packet (codec, packet); // damaged packets are skipped
            ff().av_packet_unref (packet);
        }
        return 0;
    }

    static constexpr size_t outputPadding = 64;

    // Fills `out` from the current picture, no larger than the limit (display orientation,
    // 0 for none); false when conversion failed.
    bool convert (bool gpu, VideoFrame& out, int limitWidth = 0, int limitHeight = 0)
    {
        if (frame->width <= 0 || frame->height <= 0)
            return false;
        const auto size = VideoFrameExtractor::outputSizeFor (frame->width, frame->height, rotation, limitWidth, limitHeight);
        const int w = size.x, h = size.y;

        out.timestamp = frameTime (frame);
        out.width = w;
        out.height = h;
        out.rotation = rotation;
        out.isHdr = false;
        out.hdrKind = 0;
        out.maxCLL = out.maxFALL = 0;

        auto bytes = std::make_shared<std::vector<juce::uint8>>();

        if (hdrKind != 0)
        {
            // Planar: aligned rows and room past each plane for the scaler's whole-block writes.
            const int stride = (w + 31) & ~31;
            const size_t plane = (size_t) stride * (size_t) h + outputPadding;
            rgba64.resize (plane * 3);
            auto* g16 = rgba64.data();
            auto* b16 = g16 + plane;
            auto* r16 = b16 + plane;
            if (! convertPlanes16 (sws, frame, g16, b16, r16, stride * 2, w, h))
                return false;
            const Planes16 planes { r16, g16, b16, stride };

            if (gpu && hdrOutput)
            {
                bytes->resize ((size_t) w * (size_t) h * 8);
                planesToHalfRgba (planes, w, h, reinterpret_cast<juce::uint16*> (bytes->data()));
                out.bytesPerRow = w * 8;
                out.pixelFormat = VideoFrame::pixelFormatRGBAHalf;
                out.isHdr = true;
                out.hdrKind = hdrKind;
                out.maxCLL = maxCLL;
                out.maxFALL = maxFALL;
            }
            else
            {
                bytes->resize ((size_t) w * (size_t) h * 4);
                toneMapToBGRA (planes, w, h, hdrKind, maxCLL, bytes->data());
                out.bytesPerRow = w * 4;
                out.pixelFormat = VideoFrame::pixelFormatBGRA;
            }
        }
        else
        {
            // The converter's vector code writes rows in whole blocks of 8 pixels, and where a
            // row's last block does not fit the stride it leaves that block's pixels unwritten
            // (black columns at the right of every picture whose width is no multiple of 8):
            // rows padded to whole blocks, and room past the last one.
            const int stride = ((w + 7) & ~7) * 4;
            bytes->resize ((size_t) stride * (size_t) h + outputPadding);
            if (! convertToBgra (shrink, sws, shrunk, frame, bytes->data(), stride, w, h))
                return false;
            out.bytesPerRow = stride;
            out.pixelFormat = VideoFrame::pixelFormatBGRA;
        }

        out.hasPixelBuffer = gpu;
        out.pixelBuffer = gpu ? bytes : nullptr;
        out.pixels = gpu ? nullptr : bytes;
        return true;
    }
};

//==============================================================================
juce::Point<int> VideoFrameExtractor::outputSizeFor (int w, int h, int rotation, int lw, int lh) noexcept
{
    if (w < 1 || h < 1 || lw < 1 || lh < 1)
        return { w, h };
    if (rotation == 90 || rotation == 270)
        std::swap (lw, lh);
    if (w <= lw && h <= lh)
        return { w, h };
    // Fitted inside the limit as a letterbox fits a picture: full width or full height.
    // Even sizes: the scaler's fast path (the owner takes a picture within a pixel of its place).
    auto even = [] (int v) { return std::max (2, v & ~1); };
    if ((long long) lw * h <= (long long) lh * w)
        return { even (lw), even ((int) std::nearbyint ((double) h * (double) lw / (double) w)) };
    return { even ((int) std::nearbyint ((double) w * (double) lh / (double) h)), even (lh) };
}

VideoFrameExtractor::VideoFrameExtractor() : juce::Thread ("VideoFrameExtractor"), impl (std::make_unique<Impl>()) {}

VideoFrameExtractor::~VideoFrameExtractor()
{
    close();
}

bool VideoFrameExtractor::open (const juce::File& file)
{
    close();

    auto& d = *impl;
    if (! d.input.openFile (file))
        return false;
    d.fmt = d.input.get();
    if (ff().avformat_find_stream_info (d.fmt, nullptr) < 0 || (d.streamIndex = firstVideoStream (d.fmt)) < 0)
    {
        close();
        return false;
    }

    for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
        d.fmt->streams[i]->discard = (int) i == d.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    auto* st = d.fmt->streams[d.streamIndex];
    auto* par = st->codecpar;
    width = par->width;
    height = par->height;

    // HDR: the transfer function first, then Dolby Vision configuration.
    int kind = 0;
    if (par->color_trc == AVCOL_TRC_SMPTE2084)
        kind = 1;
    else if (par->color_trc == AVCOL_TRC_ARIB_STD_B67)
        kind = 2;
    else if (ff().av_stream_get_side_data (st, AV_PKT_DATA_DOVI_CONF, nullptr) != nullptr)
        kind = 1;

    d.maxCLL = d.maxFALL = 0;
    if (kind != 0)
    {
        size_t size = 0;
        if (auto* light = reinterpret_cast<const AVContentLightMetadata*> (
                ff().av_stream_get_side_data (st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
            light != nullptr && size >= sizeof (AVContentLightMetadata))
        {
            if (light->MaxCLL != 0)
                d.maxCLL = (int) light->MaxCLL;
            if (light->MaxFALL != 0)
                d.maxFALL = (int) light->MaxFALL;
        }
    }
    d.hdrKind = kind;
    d.hdrOutput = kind != 0 && gpuContext != nullptr;

    d.rotation = 0;
    if (auto* matrix = reinterpret_cast<const juce::int32*> (ff().av_stream_get_side_data (st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
        d.rotation = rotationFromDisplayMatrix (matrix);

    d.nominalFrameRate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? av_q2d (st->avg_frame_rate) : 0.0;
    frameRate = d.nominalFrameRate > 0 ? d.nominalFrameRate : 25.0;
    d.frameDuration = d.nominalFrameRate > 0 ? 1.0 / d.nominalFrameRate : 0.04;

    d.startOffset = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d (st->time_base) : 0.0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        duration = st->duration * av_q2d (st->time_base);
    else if (d.fmt->duration != AV_NOPTS_VALUE && d.fmt->duration > 0)
        duration = d.fmt->duration / (double) AV_TIME_BASE;
    else
        duration = 0.0;

    if (! d.openCodec() || ! d.createReader (0.0))
    {
        close();
        return false;
    }
    isOpen = true;
    return true;
}

void VideoFrameExtractor::stopExtraction()
{
    signalThreadShouldExit();
    extracting = false;
    notify();
    // Decoding a frame does not block for long, but the decoder must not be torn down under the
    // thread, so after the usual grace periods this still waits for it.
    if (! waitForThreadToExit (3000) && ! waitForThreadToExit (500))
        waitForThreadToExit (-1);
}

void VideoFrameExtractor::close()
{
    stopExtraction();
    {
        std::lock_guard<std::recursive_mutex> lock (frameLock);
        latestFrame = VideoFrame();
    }
    isOpen = false;
    impl = std::make_unique<Impl>();
}

void VideoFrameExtractor::requestSeek (double seconds)
{
    // The target first: the decoding thread must never see the flag with an old target.
    seekTarget.store (seconds);
    seekPending.store (true);
    {
        // A frame of the old position, handed out now, would show after the seek.
        std::lock_guard<std::recursive_mutex> lock (frameLock);
        latestFrame = VideoFrame();
    }
    notify();
}

VideoFrame VideoFrameExtractor::getLatestFrame() const
{
    std::lock_guard<std::recursive_mutex> lock (frameLock);
    return latestFrame;
}

void VideoFrameExtractor::run()
{
    auto& d = *impl;
    const std::function<bool()> shouldStop = [this] { return threadShouldExit() || seekPending.load(); };

    double seekMs = 0.0; // the seek whose first picture is still to come (trace timing)
    // A paused video shows its picture too: with extraction off, the place it opened at and
    // each place a seek moves it to still get one picture, handed out at once.
    bool placeShown = false;
    while (! threadShouldExit())
    {
        if (seekPending)
        {
            seekMs = juce::Time::getMillisecondCounterHiRes();
            d.createReader (seekTarget);
            seekPending = false;
            placeShown = false;
            if (threadShouldExit())
                break;
        }

        const bool still = ! extracting && ! placeShown;
        if ((! extracting && ! still) || ! d.readerStarted)
        {
            wait (10);
            continue;
        }

        const auto passStart = juce::Time::getMillisecondCounter();
        const double passStartMs = juce::Time::getMillisecondCounterHiRes();
        int result = d.nextFrame (shouldStop);
        const double decodedMs = juce::Time::getMillisecondCounterHiRes();
        bool revived = false;
        if (result == 0 && ! threadShouldExit() && ! seekPending && d.takeHeld())
        {
            // The range ended after a dropped frame: that one is the frame due now.
            result = 1;
            revived = true;
        }

        if (threadShouldExit() || seekPending)
        {
            ff().av_frame_unref (d.frame);
            continue;
        }

        if (result == 1 && clock && ! revived && ! still)
        {
            // Late: the frame after this one is due already, so this one would be shown late and
            // replaced at once. It is left unconverted, and while far behind the decoder skips
            // the frames nothing refers to, so that a decoder or converter slower than the video
            // keeps the picture with its sound at a lower frame rate. A frame still goes out when
            // nothing did for longestDropRun, in case even decoding alone cannot keep up.
            const double c = clock();
            const double behind = c - d.frameTime (d.frame);
            const double nowMs = juce::Time::getMillisecondCounterHiRes();
            if (c >= 0 && behind >= d.frameDuration && nowMs - lastHandOutMs < 1000.0 * longestDropRun.load())
            {
                if (d.hold())
                    ++framesDropped;
                d.setSkipping (behind >= 3.0 * d.frameDuration);
                continue;
            }
            d.setSkipping (false);
            if (d.releaseHeld())
                ++framesDropped;
        }

        if (result == 1)
        {
            VideoFrame next;
            const int lw = maxOutputWidth.load(), lh = maxOutputHeight.load();
            bool converted = d.convert (gpuContext != nullptr, next, lw, lh);
            if (! converted && d.hdrOutput && ! d.sdrRetryDone)
            {
                d.hdrOutput = false;
                d.sdrRetryDone = true;
                juce::Logger::writeToLog ("[VFE] HDR half-float output failed - falling back to SDR BGRA");
                converted = d.convert (gpuContext != nullptr, next, lw, lh);
            }
            ff().av_frame_unref (d.frame);
            next.timing = { seekMs, passStartMs, decodedMs, juce::Time::getMillisecondCounterHiRes(), 0.0 };

            // Against a clock a frame is handed out when its time has come, not when it is
            // decoded: handed out at once it would show ahead of its sound by up to a frame, and
            // by the whole lead after a seek. The next one is decoded meanwhile.
            bool abandoned = false; // a seek or the end came first
            if (clock && ! still)
            {
                for (;;)
                {
                    if (threadShouldExit() || seekPending)
                    {
                        abandoned = true;
                        break;
                    }
                    const double c = clock();
                    const double ahead = next.timestamp - c;
                    // Early by the owner's lead: it takes frames at the display's rate and needs
                    // a while to show one, so the picture then shows on time, not late.
                    const double early = std::clamp (handOutLead.load(), 0.0, 0.25);
                    // Paused meanwhile: the picture waits with its sound (handed out then, it
                    // showed ahead of the paused sound by as much as it had left to wait).
                    if (c < 0 || ahead <= early)
                        break;
                    wait (std::clamp ((int) std::lround (1000.0 * (ahead - early)), 1, 200));
                }
            }
            if (abandoned)
                continue;

            if (converted)
            {
                {
                    // Checked under the lock that requestSeek clears the frame under.
                    std::lock_guard<std::recursive_mutex> lock (frameLock);
                    if (seekPending)
                        continue;
                    latestFrame = next;
                    latestFrame.timing.handedOutMs = juce::Time::getMillisecondCounterHiRes();
                    seekMs = 0.0;
                    placeShown = true;
                }
                if (onFrameHandedOut)
                    onFrameHandedOut();
            }
            lastHandOutMs = juce::Time::getMillisecondCounterHiRes();

            const auto now = juce::Time::getMillisecondCounter();
            const double c = clock ? clock() : -1.0;
            if (! clock || c < 0)
            {
                // No clock: paced by the frame rate.
                const int waitMs = (int) std::lround (1000.0 * d.frameDuration) + (int) (passStart - now);
                if (waitMs >= 1 && waitMs <= 199)
                    wait (waitMs);
            }
            // With a clock the next frame waits for its time above; a late one goes out at once,
            // so decoding catches up.
        }
        else if (result < 0)
        {
            wait (50);
        }
        else
        {
            wait (10); // end of the range: idle until a seek
        }
    }
}

//==============================================================================
int rotationFromDisplayMatrix (const juce::int32* matrix)
{
    if (matrix == nullptr)
        return 0;
    const double angle = ff().av_display_rotation_get (matrix); // counter-clockwise
    if (std::isnan (angle))
        return 0;
    int degrees = (int) std::lround (-angle) % 360;
    if (degrees < 0)
        degrees += 360;
    return ((degrees + 45) / 90) * 90 % 360;
}

juce::String codecNameFromFourCC (juce::uint32 code)
{
    struct Row
    {
        const char* tag;
        const char* name;
    };
    static const Row table[] = {
        { "avc1", "H.264" },        { "avc3", "H.264" },        { "hvc1", "HEVC" },         { "hev1", "HEVC" },
        { "av01", "AV1" },          { "VP09", "VP9" },          { "apch", "Apple ProRes" }, { "apcn", "Apple ProRes" },
        { "apco", "Apple ProRes" }, { "apcs", "Apple ProRes" }, { "ap4h", "Apple ProRes" }, { "ap4x", "Apple ProRes" },
        { "mp4v", "MPEG-4 Video" }, { "mjp2", "Motion JPEG 2000" }, { "mp4a", "AAC" },      { "aac ", "AAC" },
        { ".mp3", "MP3" },          { "alac", "Apple Lossless" }, { "flac", "FLAC" },       { "opus", "Opus" },
        { "ac-3", "AC-3" },         { "ec-3", "E-AC-3" },       { "lpcm", "PCM" },
    };

    char chars[5] = { (char) (code >> 24), (char) (code >> 16), (char) (code >> 8), (char) code, 0 };
    for (auto& row : table)
        if (std::memcmp (row.tag, chars, 4) == 0)
            return row.name;

    juce::String text;
    for (int i = 0; i < 4 && chars[i] != 0; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (juce::uint8) chars[i]);
    text = text.trim();
    return text.isEmpty() ? juce::String ("Unknown") : text;
}

juce::String codecNameFromCodecParameters (const AVCodecParameters* par)
{
    if (par == nullptr)
        return "Unknown";

    switch (par->codec_id)
    {
        case AV_CODEC_ID_H264: return "H.264";
        case AV_CODEC_ID_HEVC: return "HEVC";
        case AV_CODEC_ID_AV1: return "AV1";
        case AV_CODEC_ID_VP9: return "VP9";
        case AV_CODEC_ID_PRORES: return "Apple ProRes";
        case AV_CODEC_ID_MPEG4: return "MPEG-4 Video";
        case AV_CODEC_ID_JPEG2000: return "Motion JPEG 2000";
        case AV_CODEC_ID_AAC: return "AAC";
        case AV_CODEC_ID_MP3: return "MP3";
        case AV_CODEC_ID_ALAC: return "Apple Lossless";
        case AV_CODEC_ID_FLAC: return "FLAC";
        case AV_CODEC_ID_OPUS: return "Opus";
        case AV_CODEC_ID_AC3: return "AC-3";
        case AV_CODEC_ID_EAC3: return "E-AC-3";
        default: break;
    }

    if (const auto* desc = ff().avcodec_descriptor_get (par->codec_id))
        if (juce::String (desc->name).startsWith ("pcm_"))
            return "PCM";

    // Container tags are stored little-endian; the name reads them most significant first.
    if (par->codec_tag != 0)
    {
        const juce::uint32 t = par->codec_tag;
        const auto name = codecNameFromFourCC ((t & 0xff) << 24 | ((t >> 8) & 0xff) << 16 | ((t >> 16) & 0xff) << 8 | (t >> 24));
        if (name != "Unknown")
            return name;
    }

    if (const auto* desc = ff().avcodec_descriptor_get (par->codec_id))
        return juce::String (desc->long_name != nullptr ? desc->long_name : desc->name);

    return "Unknown";
}

//==============================================================================
juce::Image decodeVideoThumbnail (const juce::File& file, int maxEdge, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    auto timedOut = [&] { return juce::Time::getMillisecondCounter() > deadline; };

    korvo::ffmpeg::FFmpegInput input;
    if (! input.openFile (file))
        return {};
    auto* fmt = input.get();
    if (ff().avformat_find_stream_info (fmt, nullptr) < 0)
        return {};

    // A cover picture stored with the video is the best likeness.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
    {
        auto* st = fmt->streams[i];
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 && st->attached_pic.size > 0)
        {
            auto image = ImageUtil::decodeImage (st->attached_pic.data, (size_t) st->attached_pic.size);
            if (image.isValid())
                return image.rescaled (std::min (image.getWidth(), maxEdge * image.getWidth() / std::max (image.getWidth(), image.getHeight())),
                                       std::min (image.getHeight(), maxEdge * image.getHeight() / std::max (image.getWidth(), image.getHeight())),
                                       juce::Graphics::highResamplingQuality)
                    .convertedToFormat (juce::Image::ARGB);
        }
    }

    VideoFrameExtractor::Impl d;
    d.fmt = fmt;
    d.streamIndex = firstVideoStream (fmt);
    if (d.streamIndex < 0)
    {
        d.fmt = nullptr;
        return {};
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = (int) i == d.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    auto* st = fmt->streams[d.streamIndex];
    auto* par = st->codecpar;
    d.hdrKind = par->color_trc == AVCOL_TRC_SMPTE2084 ? 1 : par->color_trc == AVCOL_TRC_ARIB_STD_B67 ? 2 : 0;
    if (auto* matrix = reinterpret_cast<const juce::int32*> (ff().av_stream_get_side_data (st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
        d.rotation = rotationFromDisplayMatrix (matrix);
    d.startOffset = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d (st->time_base) : 0.0;

    double length = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length = st->duration * av_q2d (st->time_base);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        length = fmt->duration / (double) AV_TIME_BASE;

    VideoFrame picture;
    const bool ok = d.openCodec() && d.createReader (std::min (length * 0.1, 10.0))
                    && d.nextFrame (timedOut) == 1 && d.convert (false, picture);
    d.fmt = nullptr; // the input below owns the demuxer
    if (! ok)
        return {};

    auto image = picture.toImage();
    if (! image.isValid())
        return {};

    // Upright, fitted into maxEdge x maxEdge.
    const bool sideways = picture.rotation == 90 || picture.rotation == 270;
    const int uprightW = sideways ? image.getHeight() : image.getWidth();
    const int uprightH = sideways ? image.getWidth() : image.getHeight();
    const double scale = std::min (1.0, (double) maxEdge / std::max (uprightW, uprightH));
    const int outW = std::max (1, (int) std::lround (uprightW * scale));
    const int outH = std::max (1, (int) std::lround (uprightH * scale));

    juce::Image out (juce::Image::ARGB, outW, outH, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    auto transform = juce::AffineTransform::rotation (juce::MathConstants<float>::pi * (float) picture.rotation / 180.0f,
                                                      image.getWidth() * 0.5f, image.getHeight() * 0.5f);
    const auto bounds = image.getBounds().toFloat().transformedBy (transform);
    transform = transform.translated (-bounds.getX(), -bounds.getY()).scaled ((float) scale);
    g.drawImageTransformed (image, transform, false);
    return out;
}
