#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace korvo::ffmpeg
{
// Opens FFmpeg's libraries and keeps their console output down to fatal errors (damaged files
// are routine here). False when the libraries are missing.
bool ensureInitialised();

// An FFmpeg demuxer reading a juce::InputStream through a custom AVIOContext, or a URL
// through FFmpeg's own protocols. Owns the stream, the I/O context and the demuxer.
class FFmpegInput
{
public:
    FFmpegInput() = default;
    ~FFmpegInput();

    // nameHint (usually the file path) only helps format probing; nothing is opened by name.
    // liveStream: the bytes arrive in real time (radio), so probing reads as little as it can.
    bool openStream (std::unique_ptr<juce::InputStream> stream, const juce::String& nameHint, bool liveStream = false);
    bool openFile (const juce::File& file);
    // shouldAbort, when given, is polled during blocking network work and ends it early.
    bool openUrl (const juce::String& url, const juce::String& userAgent, std::function<bool()> shouldAbort = {},
                  int ioTimeoutMs = 15000);
    void close();

    AVFormatContext* get() const noexcept { return fmt; }
    bool isOpen() const noexcept { return fmt != nullptr; }

private:
    std::unique_ptr<juce::InputStream> stream;
    AVIOContext* avio = nullptr;
    AVFormatContext* fmt = nullptr;
    std::function<bool()> abortCheck;

    JUCE_DECLARE_NON_COPYABLE (FFmpegInput)
};
} // namespace korvo::ffmpeg
