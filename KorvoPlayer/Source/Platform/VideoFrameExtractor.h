#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecParameters;

// One decoded video picture. Copies share the pixel memory.
//
// CPU frames (owner without a GPU renderer): `pixels` holds height rows of width x 4 bytes,
// BGRA, tightly packed (the memory layout of an ARGB juce::Image on little-endian machines).
// GPU frames (owner with a GPU renderer): `pixelBuffer` holds the upload-ready rows with
// `bytesPerRow` stride, BGRA 8-bit or, for HDR material, RGBA half floats (pixelFormat
// pixelFormatRGBAHalf) in BT.2020 primaries with the file's own PQ or HLG encoding kept.
struct VideoFrame
{
    static constexpr int pixelFormatBGRA = 22;
    static constexpr int pixelFormatRGBAHalf = 0x52474246; // "RGBF"

    using Bytes = std::shared_ptr<std::vector<juce::uint8>>;

    double timestamp = 0.0;
    Bytes pixels;
    int width = 0, height = 0;
    int bytesPerRow = 0;
    int pixelFormat = pixelFormatBGRA;
    Bytes pixelBuffer;
    bool hasPixelBuffer = false;
    bool isHdr = false;
    int maxCLL = 0, maxFALL = 0;
    int rotation = 0; // 0, 90, 180 or 270 degrees clockwise for display
    int hdrKind = 0;  // 0 none, 1 PQ (HDR10, Dolby Vision), 2 HLG

    // When the decoder worked on this picture (millisecond counter; 0: not known). For the
    // presentation trace, which follows each picture from decoding to the screen.
    struct Timing
    {
        double seekMs = 0.0;        // the seek the decoder restarted at, for its first picture after one
        double decodeStartMs = 0.0; // the decoding pass that gave this picture began
        double decodedMs = 0.0, convertedMs = 0.0, handedOutMs = 0.0;
    } timing;

    bool isValid() const noexcept { return width > 0 && height > 0 && (pixels != nullptr || pixelBuffer != nullptr); }

    // The picture as an ARGB image (8-bit frames only; a null image otherwise). Not rotated.
    juce::Image toImage() const;
};

// Decodes the video track of one file on its own thread, paced against the owner's clock, and
// keeps the most recent picture for the owner's renderer (getLatestFrame).
//
// Owner protocol: open(file); set `extracting`, optionally `seekTarget` + `seekPending`, and
// `clock`; then startThread() when open succeeded. close() or destruction stops everything.
class VideoFrameExtractor : public juce::Thread
{
public:
    VideoFrameExtractor();
    ~VideoFrameExtractor() override;

    bool open (const juce::File& file);
    void close();
    void stopExtraction();
    VideoFrame getLatestFrame() const;
    // Restarts decoding at `seconds`; from now on no picture from before the seek is handed
    // out (the latest frame is empty until one at the target is due).
    void requestSeek (double seconds);

    // The owner's master clock in seconds; negative when no time is available.
    std::function<double()> clock;
    // Told on the decoding thread each time a picture is handed out (set before startThread),
    // so that the owner can take it then rather than at its next look.
    std::function<void()> onFrameHandedOut;

    std::atomic<bool> isOpen { false };
    std::atomic<double> duration { 0.0 };
    std::atomic<int> width { 0 }, height { 0 };
    std::atomic<double> frameRate { 0.0 };
    std::atomic<bool> extracting { false };
    std::atomic<double> seekTarget { -1.0 };
    std::atomic<bool> seekPending { false };

    // How long before its time (seconds, on the clock) a frame is handed out: the owner's period
    // of taking frames plus the time it needs to show one, so that the picture appears on time.
    std::atomic<double> handOutLead { 1.0 / 60.0 };

    // Against a clock, a frame whose successor is already due is dropped unconverted (counted
    // here; the last one before the end of the file is still shown), except that one goes out
    // when none did for longestDropRun seconds; 0 turns dropping off.
    std::atomic<int> framesDropped { 0 };
    std::atomic<double> longestDropRun { 0.5 };

    // The largest picture the owner shows, in display orientation (0: no limit). Larger frames
    // are scaled down to fit inside it, keeping their shape, in the same pass that converts
    // their colours; the owner's thread then has no full-size frame to shrink.
    std::atomic<int> maxOutputWidth { 0 }, maxOutputHeight { 0 };
    // The size a frame of w x h (coded orientation, turned `rotation` degrees for display) is
    // converted at under the limit of lw x lh (display orientation; 0 for none).
    static juce::Point<int> outputSizeFor (int w, int h, int rotation, int lw, int lh) noexcept;

    // Set by owners that render with the GPU: selects GPU frames and allows HDR output.
    void* gpuContext = nullptr;

    struct Impl;

    void run() override;

private:
    std::unique_ptr<Impl> impl;
    mutable std::recursive_mutex frameLock;
    VideoFrame latestFrame;
    double lastHandOutMs = 0.0; // the decoding thread's own

    JUCE_DECLARE_NON_COPYABLE (VideoFrameExtractor)
};

// The codec name shown to the user for a stream: the player's names for the common codecs
// ("H.264", "HEVC", "AV1", "VP9", "Apple ProRes", "MPEG-4 Video", "Motion JPEG 2000", "AAC",
// "MP3", "Apple Lossless", "FLAC", "Opus", "AC-3", "E-AC-3", "PCM"), else the container's
// four-character code, else FFmpeg's codec description, else "Unknown".
juce::String codecNameFromCodecParameters (const AVCodecParameters* parameters);

// The same naming from a four-character code (most significant byte first): the table above,
// else the code's characters up to the first zero byte, trimmed, else "Unknown".
juce::String codecNameFromFourCC (juce::uint32 fourCC);

// Rotation for display from a display matrix (FFmpeg layout): 0, 90, 180 or 270.
int rotationFromDisplayMatrix (const juce::int32* matrix);

// A picture of the video (its stored cover picture, else a frame about a tenth of the way in),
// upright and fitted into maxEdge x maxEdge; a null image when none could be made within
// timeoutMs.
juce::Image decodeVideoThumbnail (const juce::File& file, int maxEdge, int timeoutMs);
