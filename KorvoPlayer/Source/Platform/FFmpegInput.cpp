#include "Platform/FFmpegInput.h"

#include "Platform/FFmpegLibraries.h"

#include <mutex>

namespace korvo::ffmpeg
{
namespace
{
constexpr int ioBufferSize = 64 * 1024;

int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
    const int n = in->read (buffer, size);
    return n > 0 ? n : AVERROR_EOF;
}

int64_t seekStream (void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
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
    if (fmt != nullptr)
        ff().avformat_close_input (&fmt);

    if (avio != nullptr)
    {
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
    auto* buffer = static_cast<unsigned char*> (ff().av_malloc (ioBufferSize));
    if (buffer == nullptr)
        return false;

    const bool seekable = stream->getTotalLength() >= 0;
    avio = ff().avio_alloc_context (buffer, ioBufferSize, 0, stream.get(), readPacket, nullptr,
                               seekable ? seekStream : nullptr);
    if (avio == nullptr)
    {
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
    ff().av_dict_set (&options, "rw_timeout", juce::String ((juce::int64) juce::jmax (1, ioTimeoutMs) * 1000).toRawUTF8(), 0);
    // Addresses come from outside: only network protocols, never local files or pipes.
    ff().av_dict_set (&options, "protocol_whitelist", "http,https,tcp,tls", 0);

    const int result = ff().avformat_open_input (&fmt, url.toRawUTF8(), nullptr, &options);
    ff().av_dict_free (&options);
    if (result < 0)
    {
        fmt = nullptr;
        return false;
    }
    return true;
}
} // namespace korvo::ffmpeg
