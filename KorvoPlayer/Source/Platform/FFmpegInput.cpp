/*
 * Gives FFmpeg's demuxer its input, either a JUCE stream read through callbacks or a network
 * address that FFmpeg opens itself. openFile hands its stream to openStream, which skips a damaged
 * leading tag, then builds the I/O context on the stream and the format context on top of that.
 * close() releases them in the opposite order, because each layer holds a raw pointer to the one
 * below. openUrl uses neither stream nor I/O context of its own, only the format context and the
 * stored abort check.
 */
#include "Platform/FFmpegInput.h"

#include "Platform/FFmpegLibraries.h"

#include <cstring>
#include <mutex>

namespace korvo::ffmpeg
{
namespace
{
constexpr int ioBufferSize = 64 * 1024;

// FFmpeg expects an error code rather than 0 at the end of data, so an empty read and a failed one
// both come back as end of file.
int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
    const int n = in->read (buffer, size);
    return n > 0 ? n : AVERROR_EOF;
}

int64_t seekStream (void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
    // AVSEEK_FORCE is a flag or'ed into whence, so it must go before the comparisons below.
    // AVSEEK_SIZE asks for the length and moves nothing.
    whence &= ~AVSEEK_FORCE;
    const juce::int64 total = in->getTotalLength();

    if (whence == AVSEEK_SIZE)
        return total >= 0 ? total : AVERROR (ENOSYS);

    juce::int64 target = -1;
    switch (whence)
    {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = in->getPosition() + offset; break;
        case SEEK_END: target = total >= 0 ? total + offset : -1; break;
        default: break;
    }

    if (target < 0)
        return AVERROR (EINVAL);

    return in->setPosition (target) ? target : AVERROR (EIO);
}

// Length of the MPEG Layer III frame whose header is at b, 0 when it is none.
int layer3FrameLength (const juce::uint8* b)
{
    static const int kbps[2][16] = {
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
    };
    static const int rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
    const int version = (b[1] >> 3) & 3, bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
    // Needs the 11 sync bits and the layer bits of Layer III. Version 1 and rate 3 are reserved,
    // and rate 3 would also index past the rates table; bitrates 0 and 15 give no usable length.
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0 || version == 1 || ((b[1] >> 1) & 3) != 1 || bitrate == 0
        || bitrate == 15 || rate == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int hz = rates[mpeg1 ? 0 : (version == 2 ? 1 : 2)][rate];
    // The last term is the padding byte. Header FF FB 90 is MPEG-1, 128 kbps, 44100 Hz: 144000 *
    // 128 / 44100 = 417 bytes, and 418 with FF FB 92.
    return (mpeg1 ? 144000 : 72000) * kbps[mpeg1 ? 0 : 1][bitrate] / hz + ((b[2] >> 1) & 1);
}

// Where the audio of a file starts whose leading ID3v2 tag claims more bytes than the file holds
// (a damaged size): the first MP3 frame after the tag's header that two more frames follow.
// 0 for any other file.
juce::int64 audioAfterOversizedTag (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    const auto position = in.getPosition();
    juce::uint8 h[10];
    if (total < 10 || ! in.setPosition (0) || in.read (h, 10) != 10 || std::memcmp (h, "ID3", 3) != 0)
    {
        in.setPosition (position);
        return 0;
    }
    // The size holds seven bits per byte and leaves out the 10-byte header and the optional
    // footer: 00 00 02 01 is 257, so 267 bytes are claimed.
    const juce::int64 claimed = 10 + ((juce::int64) (h[6] & 0x7f) << 21) + ((h[7] & 0x7f) << 14) + ((h[8] & 0x7f) << 7)
                                + (h[9] & 0x7f) + ((h[5] & 0x10) != 0 ? 10 : 0);
    juce::int64 found = 0;
    if (claimed >= total)
    {
        juce::HeapBlock<juce::uint8> head (1 << 20);
        const int n = in.read (head.get(), 1 << 20);
        for (int at = 0; at + 4 <= n && found == 0; ++at)
        {
            int p = at, frames = 0;
            // Hops from header to header by the computed length, since a lone sync pattern can
            // occur by chance in tag data.
            for (int len; frames < 3 && p + 4 <= n && (len = layer3FrameLength (head + p)) > 0; p += len)
                ++frames;
            // Fewer than three frames count only if the last ends exactly where the bytes read
            // end. The buffer starts at file offset 10, hence the added 10.
            if (frames == 3 || (frames > 0 && p == n))
                found = 10 + at;
        }
    }
    in.setPosition (position);
    return found;
}
} // namespace

bool ensureInitialised()
{
    static std::once_flag once;
    std::call_once (once, [] { ff().av_log_set_level (AV_LOG_FATAL); });
    return isAvailable();
}

FFmpegInput::~FFmpegInput() { close(); }

void FFmpegInput::close()
{
    // Goes first, as the demuxer may still use the I/O context; with custom I/O it leaves that
    // context to us.
    if (fmt != nullptr)
        ff().avformat_close_input (&fmt);

    if (avio != nullptr)
    {
        // FFmpeg may have replaced the buffer since it was allocated, so the context's current
        // pointer is freed, not the original one.
        ff().av_freep (&avio->buffer);
        ff().avio_context_free (&avio);
    }

    stream.reset();
}

bool FFmpegInput::openStream (std::unique_ptr<juce::InputStream> source, const juce::String& nameHint, bool liveStream)
{
    close();
    if (! ensureInitialised() || source == nullptr)
        return false;

    stream = std::move (source);
    // Such a tag sends the demuxer past the end to look for the audio: it is shown the file from
    // the first frame on.
    if (! liveStream && stream->getTotalLength() >= 0)
        if (const auto audioStart = audioAfterOversizedTag (*stream); audioStart > 0)
            stream = std::make_unique<juce::SubregionStream> (stream.release(), audioStart, -1, true);
    auto* buffer = static_cast<unsigned char*> (ff().av_malloc (ioBufferSize));
    if (buffer == nullptr)
        return false;

    const bool seekable = stream->getTotalLength() >= 0;
    avio = ff().avio_alloc_context (buffer, ioBufferSize, 0, stream.get(), readPacket, nullptr,
                               seekable ? seekStream : nullptr);
    if (avio == nullptr)
    {
        // No context owns the buffer yet, so close() could not release it.
        ff().av_free (buffer);
        close();
        return false;
    }
    avio->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;

    fmt = ff().avformat_alloc_context();
    if (fmt == nullptr)
    {
        close();
        return false;
    }
    fmt->pb = avio;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (liveStream)
    {
        // Probing a radio stream waits for real-time data: a quarter second of audio is plenty
        // (it is most of the start-up time).
        fmt->probesize = 64 * 1024;
        fmt->max_analyze_duration = AV_TIME_BASE / 4;
    }

    // On failure avformat_open_input frees the context itself.
    if (ff().avformat_open_input (&fmt, nameHint.toRawUTF8(), nullptr, nullptr) < 0)
    {
        fmt = nullptr;
        close();
        return false;
    }
    return true;
}

bool FFmpegInput::openFile (const juce::File& file)
{
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (in->failedToOpen())
        return false;
    return openStream (std::move (in), file.getFullPathName());
}

bool FFmpegInput::openUrl (const juce::String& url, const juce::String& userAgent, std::function<bool()> shouldAbort,
                           int ioTimeoutMs)
{
    close();
    if (! ensureInitialised())
        return false;

    // Kept in a member because the callback holds its address for as long as the demuxer lives,
    // well beyond this call.
    abortCheck = std::move (shouldAbort);
    if (abortCheck)
    {
        fmt = ff().avformat_alloc_context();
        if (fmt == nullptr)
            return false;
        fmt->interrupt_callback.callback = [] (void* opaque) -> int
        {
            auto* check = static_cast<std::function<bool()>*> (opaque);
            return (*check && (*check)()) ? 1 : 0;
        };
        fmt->interrupt_callback.opaque = &abortCheck;
    }

    AVDictionary* options = nullptr;
    if (userAgent.isNotEmpty())
        ff().av_dict_set (&options, "user_agent", userAgent.toRawUTF8(), 0);
    // Milliseconds become microseconds, widened to 64 bits before multiplying: 15000 gives
    // 15000000. Zero or negative timeouts count as 1 ms.
    ff().av_dict_set (&options, "rw_timeout", juce::String ((juce::int64) juce::jmax (1, ioTimeoutMs) * 1000).toRawUTF8(), 0);
    // Addresses come from outside: only network protocols, never local files or pipes.
    ff().av_dict_set (&options, "protocol_whitelist", "http,https,tcp,tls", 0);

    const int result = ff().avformat_open_input (&fmt, url.toRawUTF8(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    ff().av_dict_free (&options);
    if (result < 0)
    {
        fmt = nullptr;
        return false;
    }
    return true;
}
} // namespace korvo::ffmpeg
