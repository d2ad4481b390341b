/*
 * Plays audio through an ALSA PCM opened for this process alone, and lists the PCMs that can be
 * used that way. The device type walks the sound cards and creates a device from a chosen name;
 * the device probes the PCM's limits, and open() negotiates format, rate and buffer through
 * configure(). start() then launches a writer thread that asks the callback for float stereo,
 * converts it to the device's sample format and writes it in blocks. callbackLock guards the
 * handover of the callback between the controlling thread and the writer. The PCM, its settings
 * and the buffers are used by the writer without that lock, so the thread must be stopped before
 * they change or go.
 */
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/LogLine.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

namespace
{
const juce::String logTag { "[ALSAExclusive] " };

using korvo::logLine;

// A device that keeps failing to open is tried again and again while it stays listed: its
// failure is logged when it is new for that PCM, not at every try. An open that works forgets it.
std::mutex openFailureLock;
// Keyed by PCM name, holding the last line logged for it; touched only with openFailureLock held.
std::map<juce::String, juce::String> lastOpenFailure;

// Logs a line unless it equals the last one logged for this PCM. A busy device retried ten times
// gives one line; if the reason then changes, the new line is logged too.
void logOpenFailure (const juce::String& pcm, const juce::String& line)
{
    {
        const std::lock_guard<std::mutex> held (openFailureLock);
        // For a PCM not seen before, operator[] adds an empty string, which differs from the
        // caller's non-empty line, so a first failure is logged.
        auto& previous = lastOpenFailure[pcm];
        if (previous == line)
            return;
        previous = line;
    }
    // Logged after the lock is released, so the mutex covers only the map access.
    logLine (line);
}

// Called after a successful open, so that the same failure is logged again if it comes back later.
void forgetOpenFailure (const juce::String& pcm)
{
    const std::lock_guard<std::mutex> held (openFailureLock);
    lastOpenFailure.erase (pcm);
}

// Rates in log lines: general notation, up to six significant digits (44100, 352800).
juce::String rateText (double rate)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%g", rate);
    return buffer;
}

// The handle travels as an untyped pointer, as in probe(); this is the one place that casts it
// back.
snd_pcm_t* handleOf (void* p) noexcept
{
    return static_cast<snd_pcm_t*> (p);
}

// s24Packed takes three bytes per sample, while s24 keeps its 24 bits in a four-byte slot. Mixing
// up the two would shift every following sample.
snd_pcm_format_t alsaFormat (ExclusiveOutput::SampleFormat f) noexcept
{
    using F = ExclusiveOutput::SampleFormat;
    switch (f)
    {
        case F::s32: return SND_PCM_FORMAT_S32_LE;
        case F::s24Packed: return SND_PCM_FORMAT_S24_3LE;
        case F::s24: return SND_PCM_FORMAT_S24_LE;
        case F::s16: return SND_PCM_FORMAT_S16_LE;
        case F::float32: return SND_PCM_FORMAT_FLOAT_LE;
        case F::none: break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// The order is the order of preference: chooseSampleFormat() takes the first entry the device
// accepts, so float is used only when no integer format is.
constexpr ExclusiveOutput::SampleFormat allFormats[] = {
    ExclusiveOutput::SampleFormat::s32, ExclusiveOutput::SampleFormat::s24Packed, ExclusiveOutput::SampleFormat::s24,
    ExclusiveOutput::SampleFormat::s16, ExclusiveOutput::SampleFormat::float32
};

// Little-endian stores: the device formats are all _LE.
inline void store16 (char* d, juce::int16 v) noexcept
{
    // Shifting an unsigned copy keeps negative samples well defined: -2 becomes 0xfffe and is
    // stored as fe ff.
    const auto u = (juce::uint16) v;
    d[0] = (char) (u & 0xff);
    d[1] = (char) (u >> 8);
}

// Drops the top byte, so the value must already fit 24 bits, as toInt24() ensures. For -2 the
// bytes are fe ff ff, and the sign survives in the third byte.
inline void store24 (char* d, juce::int32 v) noexcept
{
    const auto u = (juce::uint32) v;
    d[0] = (char) (u & 0xff);
    d[1] = (char) ((u >> 8) & 0xff);
    d[2] = (char) ((u >> 16) & 0xff);
}

inline void store32 (char* d, juce::int32 v) noexcept
{
    const auto u = (juce::uint32) v;
    d[0] = (char) (u & 0xff);
    d[1] = (char) ((u >> 8) & 0xff);
    d[2] = (char) ((u >> 16) & 0xff);
    d[3] = (char) (u >> 24);
}

// ALSA allocates the hint text and the caller must free it. It is copied into a String first; a
// missing hint comes back as null, which gives an empty string and which free() accepts.
juce::String hintText (const void* hint, const char* key)
{
    char* text = snd_device_name_get_hint (hint, key);
    auto s = juce::String::fromUTF8 (text != nullptr ? text : "");
    ::free (text);
    return s;
}

// ALSA's name hints: PCM name -> description as the framework's ALSA type shows it.
std::map<juce::String, juce::String> pcmDescriptions()
{
    std::map<juce::String, juce::String> out;
    void** hints = nullptr;
    if (snd_device_name_hint (-1, "pcm", &hints) != 0 || hints == nullptr)
        return out;
    // The hint array ends with a null pointer.
    for (void** h = hints; *h != nullptr; ++h)
    {
        const auto name = hintText (*h, "NAME");
        // ALSA descriptions can span several lines; they are joined to make a one-line device
        // name.
        const auto desc = hintText (*h, "DESC").replace ("\n", "; ");
        if (name.isNotEmpty() && desc.isNotEmpty())
            out.emplace (name, desc);
    }
    snd_device_name_free_hint (hints);
    return out;
}
} // namespace

//==================================================================================================
namespace ExclusiveOutput
{
// Returns the best format whose bit is set: a device taking s16 and s24 gets s24. An empty mask
// gives none, which configure() reports as an error.
SampleFormat chooseSampleFormat (unsigned acceptedMask) noexcept
{
    for (auto f : allFormats)
        if ((acceptedMask & formatBit (f)) != 0)
            return f;
    return SampleFormat::none;
}

// The size of one sample in memory, not its precision: s24 has 24 bits but takes 4 bytes. Strides
// and buffer sizes are built on this; none gives 0.
int bytesPerSample (SampleFormat f) noexcept
{
    switch (f)
    {
        case SampleFormat::s32:
        case SampleFormat::s24:
        case SampleFormat::float32: return 4;
        case SampleFormat::s24Packed: return 3;
        case SampleFormat::s16: return 2;
        case SampleFormat::none: break;
    }
    return 0;
}

int bitsPerSample (SampleFormat f) noexcept
{
    switch (f)
    {
        case SampleFormat::s32:
        case SampleFormat::float32: return 32;
        case SampleFormat::s24:
        case SampleFormat::s24Packed: return 24;
        case SampleFormat::s16: return 16;
        case SampleFormat::none: break;
    }
    return 0;
}

const char* formatName (SampleFormat f) noexcept
{
    switch (f)
    {
        case SampleFormat::s32: return "S32_LE";
        case SampleFormat::s24Packed: return "S24_3LE";
        case SampleFormat::s24: return "S24_LE";
        case SampleFormat::s16: return "S16_LE";
        case SampleFormat::float32: return "FLOAT_LE";
        case SampleFormat::none: break;
    }
    return "none";
}

// Clips to the range -1 to 1 and scales to full 32-bit range, truncating toward zero: 0.5 gives
// 1073741824. Both ends are handled before the cast, since converting an out-of-range value to an
// integer is undefined.
juce::int32 toInt32 (float x) noexcept
{
    // Only NaN differs from itself. It would pass the range comparisons below and reach the cast.
    if (x != x)
        return 0; // NaN
    if (x < -1.0f)
        return std::numeric_limits<juce::int32>::min();
    // Scaled in double because float cannot hold 2147483647 exactly. An input of 1.0 gives
    // 2147483648, one too many for an int32, so the next test caps it; -1.0 gives exactly the
    // minimum and fits.
    const double scaled = (double) juce::jmin (x, 1.0f) * 2147483648.0;
    if (scaled >= 2147483647.0)
        return std::numeric_limits<juce::int32>::max();
    return (juce::int32) scaled;
}

// Keeps the top 24 bits of the 32-bit value, sign-extended: 0.5 gives 4194304 and 1.0 gives
// 8388607. Clipping and NaN are already dealt with in toInt32().
juce::int32 toInt24 (float x) noexcept
{
    return toInt32 (x) >> 8;
}

// Keeps the top 16 bits without dither: 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32768.
juce::int16 toInt16 (float x) noexcept
{
    return (juce::int16) (toInt32 (x) >> 16);
}

// Converts two float channels to the device's interleaved layout, one channel at a time over the
// whole block. dest must hold frames * deviceChannels * bytesPerSample(format) bytes. A mono
// device gets the left channel alone; channels beyond the second get silence.
void writeInterleaved (SampleFormat format, const float* left, const float* right, int frames, int deviceChannels,
                       void* dest) noexcept
{
    const int bytes = bytesPerSample (format);
    if (bytes == 0 || deviceChannels <= 0 || frames <= 0)
        return;

    auto* out = static_cast<char*> (dest);
    // The distance from one frame to the next. In packed 24-bit stereo it is 6 bytes, so the right
    // channel starts at byte 3 and its sample of frame 10 lies at byte 63.
    const size_t stride = (size_t) bytes * (size_t) deviceChannels;

    for (int c = 0; c < deviceChannels; ++c)
    {
        char* d = out + (size_t) c * (size_t) bytes;
        const float* src = (c % 2 == 0) ? left : right;
        // Runs put (slot, frame) over this channel's slot of every frame.
        auto each = [&] (auto&& put)
        {
            // Advances d itself, captured by reference, so each() can run only once per channel.
            for (int i = 0; i < frames; ++i, d += stride)
                put (d, i);
        };

        if (c >= 2)
        {
            // Zero bytes mean silence in all of these signed and float formats.
            each ([&] (char* p, int) { std::memset (p, 0, (size_t) bytes); });
            continue;
        }

        switch (format)
        {
            case SampleFormat::s32:       each ([src] (char* p, int i) { store32 (p, toInt32 (src[i])); }); break;
            // The 24-bit value goes out as a full four-byte word, with the sign extended into the
            // top byte.
            case SampleFormat::s24:       each ([src] (char* p, int i) { store32 (p, toInt24 (src[i])); }); break;
            case SampleFormat::s24Packed: each ([src] (char* p, int i) { store24 (p, toInt24 (src[i])); }); break;
            case SampleFormat::s16:       each ([src] (char* p, int i) { store16 (p, toInt16 (src[i])); }); break;
            // Float samples are copied as they are, so unlike the integer formats they are not
            // clipped here.
            case SampleFormat::float32:   each ([src] (char* p, int i) { std::memcpy (p, src + i, 4); }); break;
            case SampleFormat::none:      break;
        }
    }
}
} // namespace ExclusiveOutput

//==================================================================================================
std::atomic<int (*) (const char*)> CoreAudioExclusiveIODevice::openResultForTesting { nullptr };

const juce::Array<double>& CoreAudioExclusiveIODevice::standardRates()
{
    static const juce::Array<double> rates { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                                             88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    return rates;
}

// Picks the rate closest to the requested one. requestedAccepted adds the request itself as a
// candidate: 50000 wins at distance 0 if the device takes it, else 48000 beats 44100. Without a
// valid request or any candidate the current rate stays.
double CoreAudioExclusiveIODevice::nearestRate (double requested, const juce::Array<double>& available,
                                                bool requestedAccepted, double current)
{
    if (requested <= 0.0)
        return current;

    juce::Array<double> candidates (available);
    if (requestedAccepted)
        candidates.addIfNotAlreadyThere (requested);
    if (candidates.isEmpty())
        return current;

    // Sorting makes ties predictable: with the strict comparison below, the lower rate wins. A
    // request for 46050 is 1950 away from both 44100 and 48000 and gives 44100.
    std::sort (candidates.begin(), candidates.end());
    double best = candidates.getFirst();
    for (auto r : candidates)
        if (std::abs (r - requested) < std::abs (best - requested))
            best = r;
    return best;
}

CoreAudioExclusiveIODevice::CoreAudioExclusiveIODevice (const juce::String& deviceName, const juce::String& pcm_)
    : juce::AudioIODevice (deviceName, ExclusiveOutput::typeName), juce::Thread ("ExclusiveOutput"), pcmName (pcm_)
{
    // The device manager asks for the rates before it opens the device.
    if (! probe())
        availableRates = standardRates();
}

CoreAudioExclusiveIODevice::~CoreAudioExclusiveIODevice()
{
    close();
}

// Reads the supported rates and the period range. With a handle it uses that one and leaves it
// open; without, it opens the PCM and closes it again. Returns true only if at least one standard
// rate is supported.
bool CoreAudioExclusiveIODevice::probe (void* openHandle)
{
    auto* handle = handleOf (openHandle);
    if (handle == nullptr)
    {
        // A negative result from the test hook acts as a failed open, before ALSA is touched.
        if (auto* hook = openResultForTesting.load())
            if (hook (pcmName.toRawUTF8()) < 0)
                return false;
        // Non-blocking, so that a PCM in use does not hold up the caller.
        if (snd_pcm_open (&handle, pcmName.toRawUTF8(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return false;
    }

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca (&hw);
    bool ok = snd_pcm_hw_params_any (handle, hw) >= 0;
    if (ok)
    {
        // Turns off ALSA's own resampling before the rates are tested; otherwise a plugin PCM
        // could accept rates that it merely converts.
        snd_pcm_hw_params_set_rate_resample (handle, hw, 0);
        availableRates.clearQuick();
        for (auto r : standardRates())
            if (snd_pcm_hw_params_test_rate (handle, hw, (unsigned) r, 0) == 0)
                availableRates.add (r);

        unsigned lo = 0, hi = 0;
        int dir = 0;
        if (snd_pcm_hw_params_get_rate_min (hw, &lo, &dir) >= 0 && snd_pcm_hw_params_get_rate_max (hw, &hi, &dir) >= 0)
        {
            minRate = lo;
            maxRate = hi;
        }
        snd_pcm_uframes_t pmin = 0, pmax = 0;
        if (snd_pcm_hw_params_get_period_size_min (hw, &pmin, &dir) >= 0
            && snd_pcm_hw_params_get_period_size_max (hw, &pmax, &dir) >= 0 && pmax > 0)
        {
            // Keeps the range usable as int: at least 1 frame, at most 1048576, and the maximum
            // never below the minimum.
            minBufferFrames = (int) juce::jlimit<snd_pcm_uframes_t> (1, 1 << 20, pmin);
            maxBufferFrames = (int) juce::jlimit<snd_pcm_uframes_t> ((snd_pcm_uframes_t) minBufferFrames, 1 << 20, pmax);
        }
    }
    if (openHandle == nullptr)
        snd_pcm_close (handle);
    probed = ok && ! availableRates.isEmpty();
    return probed;
}

// Asks the open PCM about one exact rate, including rates outside the standard list. It is false
// until the PCM is open and for fractional rates, since ALSA takes whole hertz here.
bool CoreAudioExclusiveIODevice::acceptsRate (double rate) const
{
    if (pcm == nullptr || rate <= 0 || std::abs (rate - std::round (rate)) > 1.0e-6)
        return false;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca (&hw);
    if (snd_pcm_hw_params_any (handleOf (pcm), hw) < 0)
        return false;
    snd_pcm_hw_params_set_rate_resample (handleOf (pcm), hw, 0);
    return snd_pcm_hw_params_test_rate (handleOf (pcm), hw, (unsigned) std::round (rate), 0) == 0;
}

juce::Array<double> CoreAudioExclusiveIODevice::getAvailableSampleRates()
{
    if (! availableRates.isEmpty())
        return availableRates;
    return { currentSampleRate };
}

// Offers the usual sizes inside the probed range: limits of 100 and 600 frames give 128, 256 and
// 512. If none fits, the default size is the only entry, so the list is never empty.
juce::Array<int> CoreAudioExclusiveIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;
    for (int s : { 32, 64, 128, 256, 512, 1024, 2048 })
        if (s >= minBufferFrames && s <= maxBufferFrames)
            sizes.add (s);
    if (sizes.isEmpty())
        sizes.add (getDefaultBufferSize());
    return sizes;
}

// 512 frames, moved into the device's range: a minimum of 1024 gives 1024, a maximum of 256 gives
// 256.
int CoreAudioExclusiveIODevice::getDefaultBufferSize()
{
    return juce::jmin (juce::jmax (minBufferFrames, 512), maxBufferFrames);
}

int CoreAudioExclusiveIODevice::getCurrentBitDepth()
{
    return integerOutput ? ExclusiveOutput::bitsPerSample (format) : 32;
}

// Amounts to the larger of the hardware buffer and one block: 1536 and 512 give 1536, the delay of
// a sample written to a nearly full buffer.
int CoreAudioExclusiveIODevice::getOutputLatencyInSamples()
{
    return juce::jmax (0, hardwareBufferFrames - currentBufferSize) + currentBufferSize;
}

// Negotiates the settings and returns an empty string on success, else the reason. Each accepted
// setting narrows what the later ones may be, so the order matters. The writer thread must not be
// running, because the buffers it uses are reallocated here.
juce::String CoreAudioExclusiveIODevice::configure (double rate, int periodFrames)
{
    auto* handle = handleOf (pcm);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca (&hw);

    if (snd_pcm_hw_params_any (handle, hw) < 0
        || snd_pcm_hw_params_set_access (handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return "Device has no output stream";

    snd_pcm_hw_params_set_rate_resample (handle, hw, 0);

    unsigned channels = 2;
    // Stereo is preferred. Hardware that has only a fixed larger layout, say 8 channels, gets its
    // smallest count, and writeInterleaved() fills the extra channels with silence.
    if (snd_pcm_hw_params_test_channels (handle, hw, 2) != 0)
    {
        unsigned lo = 0;
        if (snd_pcm_hw_params_get_channels_min (hw, &lo) < 0 || lo == 0)
            return "Device has no output stream";
        channels = lo;
    }
    if (snd_pcm_hw_params_set_channels (handle, hw, channels) < 0)
        return "Device refused " + juce::String (channels) + " channels";

    // Chosen once per opening: open() resets it to none, and a change of rate or buffer size on
    // the open PCM keeps the format.
    if (format == ExclusiveOutput::SampleFormat::none)
    {
        unsigned mask = 0;
        for (auto f : allFormats)
            if (snd_pcm_hw_params_test_format (handle, hw, alsaFormat (f)) == 0)
                mask |= ExclusiveOutput::formatBit (f);
        format = ExclusiveOutput::chooseSampleFormat (mask);
        if (format == ExclusiveOutput::SampleFormat::none)
            return "Device offers no usable sample format";
    }
    if (snd_pcm_hw_params_set_format (handle, hw, alsaFormat (format)) < 0)
        return juce::String ("Device refused the sample format ") + ExclusiveOutput::formatName (format);

    unsigned r = (unsigned) juce::roundToInt (rate);
    // The exact rate is tried first; only when it is refused does ALSA choose the nearest one and
    // write it to r.
    if (snd_pcm_hw_params_set_rate (handle, hw, r, 0) < 0)
    {
        int dir = 0;
        if (snd_pcm_hw_params_set_rate_near (handle, hw, &r, &dir) < 0)
            return "Device refused the rate " + rateText (rate) + " Hz";
    }

    snd_pcm_uframes_t period = (snd_pcm_uframes_t) periodFrames;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near (handle, hw, &period, &dir);
    // Three periods of 512 frames make a buffer of 1536. Both values are requests, so the real
    // ones are read back below.
    unsigned periods = 3;
    snd_pcm_hw_params_set_periods_near (handle, hw, &periods, &dir);

    if (const int err = snd_pcm_hw_params (handle, hw); err < 0)
        return juce::String ("Device refused its settings: ") + snd_strerror (err);

    // Everything from here on uses what the device settled on rather than what was asked for.
    unsigned actualRate = r;
    snd_pcm_hw_params_get_rate (hw, &actualRate, &dir);
    snd_pcm_hw_params_get_period_size (hw, &period, &dir);
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_hw_params_get_buffer_size (hw, &bufferFrames);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca (&sw);
    if (snd_pcm_sw_params_current (handle, sw) >= 0)
    {
        // Playback starts by itself once all but one period is filled: with 1536 and 512 that is
        // at 1024 queued frames. A buffer of a single period starts when that period is full, as a
        // threshold of 0 would leave no data to start on.
        snd_pcm_sw_params_set_start_threshold (handle, sw, bufferFrames > period ? bufferFrames - period : period);
        snd_pcm_sw_params_set_avail_min (handle, sw, period);
        snd_pcm_sw_params (handle, sw);
    }

    deviceChannels = (int) channels;
    currentSampleRate = (double) actualRate;
    currentBufferSize = (int) juce::jmax<snd_pcm_uframes_t> (1, period);
    hardwareBufferFrames = (int) bufferFrames;
    integerOutput = format != ExclusiveOutput::SampleFormat::float32 && ExclusiveOutput::bitsPerSample (format) >= 16;

    // Blocks have at least 64 frames: with a period of 32, the writer renders and writes two
    // periods at a time.
    scratchFrames = juce::jmax (currentBufferSize, 64);
    scratch.setSize (2, scratchFrames, false, true, false);
    // Sized for one whole block in device format: 512 frames of stereo s32 take 4096 bytes. run()
    // fills exactly this much.
    deviceBytes.calloc ((size_t) scratchFrames * (size_t) deviceChannels * (size_t) ExclusiveOutput::bytesPerSample (format));
    return {};
}

// Opens the PCM, or retunes it if it is already open, and returns an empty string or the error.
// The channel masks are ignored, as the callback is always given two outputs. The writer must be
// stopped before this is called.
juce::String CoreAudioExclusiveIODevice::open (const juce::BigInteger&, const juce::BigInteger&, double sampleRate,
                                               int bufferSizeSamples)
{
    // Reopened while open: the device manager changes rate or buffer size after stop(). The PCM
    // stays ours; only its settings change.
    if (opened && pcm != nullptr)
    {
        const double previousRate = currentSampleRate;
        const int previousBuffer = currentBufferSize;
        const double rate = nearestRate (sampleRate, availableRates, acceptsRate (sampleRate), currentSampleRate);
        const int wantedBuffer = bufferSizeSamples > 0 ? bufferSizeSamples : currentBufferSize;
        // Differences of up to 1 Hz count as the same rate, so rounding alone does not cause a
        // reconfiguration.
        const bool rateChange = rate > 0 && std::abs (rate - currentSampleRate) > 1.0;
        if (! rateChange && wantedBuffer == currentBufferSize)
            return {};

        // ALSA accepts new hardware settings only on a stopped stream whose old settings were
        // freed.
        snd_pcm_drop (handleOf (pcm));
        snd_pcm_hw_free (handleOf (pcm));
        auto error = configure (rateChange ? rate : previousRate, wantedBuffer);
        if (error.isNotEmpty())
            error = configure (previousRate, previousBuffer); // keep the device usable at what it had
        if (rateChange)
            logLine (logTag + "retuned to " + rateText (currentSampleRate) + " Hz (requested " + rateText (sampleRate) + ")");
        return {};
    }

    lastError.clear();
    if (opened)
        close();

    int err = 0;
    // The test hook can only inject failures: positive results are cut to 0, and the real open
    // goes ahead.
    if (auto* hook = openResultForTesting.load())
        err = juce::jmin (0, hook (pcmName.toRawUTF8()));

    snd_pcm_t* handle = nullptr;
    // Opened in blocking mode, so that writes wait for room in the buffer and the sound card sets
    // the writer's pace.
    if (err == 0)
        err = snd_pcm_open (&handle, pcmName.toRawUTF8(), SND_PCM_STREAM_PLAYBACK, 0);

    // Handled apart from other errors because the user can act on it by closing the program that
    // holds the device.
    if (err == -EBUSY)
    {
        logOpenFailure (pcmName, logTag + "open failed (device busy): " + getName());
        lastError = "Device is in use by another application (exclusive access denied)";
        return lastError;
    }
    if (err < 0)
    {
        logOpenFailure (pcmName, logTag + "open failed (" + snd_strerror (err) + "): " + getName());
        lastError = "Cannot open " + pcmName + ": " + snd_strerror (err);
        return lastError;
    }

    pcm = handle;
    format = ExclusiveOutput::SampleFormat::none;
    if (! probed)
        probe (pcm);

    // A rate the device takes exactly counts as well as the standard ones it offers.
    const double rate = nearestRate (sampleRate, availableRates, acceptsRate (sampleRate), currentSampleRate);
    // A size of 0 or less means no wish and becomes 512, then the probed limits apply.
    const int requestedBuffer = juce::jlimit (minBufferFrames, maxBufferFrames, bufferSizeSamples > 0 ? bufferSizeSamples : 512);

    if (auto error = configure (rate, requestedBuffer); error.isNotEmpty())
    {
        // opened is still false here, so close() would return without releasing the handle.
        releaseDevice();
        logOpenFailure (pcmName, logTag + "open failed (" + error + "): " + getName());
        lastError = error;
        return lastError;
    }

    forgetOpenFailure (pcmName);
    if (! integerOutput)
        logLine (logTag + getName() + " has no integer sample format, falling back to float (still exclusive)");

    logLine (logTag + "opened " + getName() + (integerOutput ? " int" : " float")
             + juce::String (ExclusiveOutput::bitsPerSample (format)) + "bit " + ExclusiveOutput::formatName (format)
             + " @ " + rateText (currentSampleRate) + " Hz, buffer " + juce::String (currentBufferSize) + " (requested "
             + rateText (sampleRate > 0 ? sampleRate : rate) + " Hz)");

    // Lets the writer log its diagnostic line once for this opening.
    diagnosticLogged = false;
    // Must be cleared, since run() ends at once while an error is set.
    writeError = 0;
    opened = true;
    return {};
}

juce::String CoreAudioExclusiveIODevice::getLastError()
{
    // After a failed write the device is opened again: why that failed is what matters now.
    if (! opened && lastError.isNotEmpty())
        return lastError;
    if (const int err = writeError.load(); err != 0)
        return juce::String ("writing to it failed: ") + snd_strerror (-err);
    return lastError;
}

// Drops whatever is still queued instead of playing it out, then closes the PCM. The writer must
// have ended, as it uses the same handle.
void CoreAudioExclusiveIODevice::releaseDevice()
{
    if (pcm != nullptr)
    {
        snd_pcm_drop (handleOf (pcm));
        snd_pcm_close (handleOf (pcm));
        pcm = nullptr;
    }
}

void CoreAudioExclusiveIODevice::close()
{
    if (! opened)
        return;
    // Ends the writer thread before the handle it writes to is closed.
    stop();
    releaseDevice();
    opened = false;
}

// Starts playback with a new callback; a null callback or an unopened device stops it instead. A
// running callback is stopped first, so it gets its audioDeviceStopped() before the new one is set
// up.
void CoreAudioExclusiveIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == nullptr || ! opened || pcm == nullptr)
    {
        stop();
        return;
    }
    if (playing.load())
        stop();

    {
        const juce::SpinLock::ScopedLockType sl (callbackLock);
        callback = newCallback;
        playing = true;
    }
    // Called before the thread exists, so the callback can prepare itself before the first audio
    // request, and outside the lock, so it may take its time.
    newCallback->audioDeviceAboutToStart (this);

    // stop() and the retune in open() drop the stream, and ALSA needs it prepared again before it
    // accepts writes.
    snd_pcm_prepare (handleOf (pcm));
    // Real-time priority for sound cards, whose writes block on the hardware clock. A PCM the
    // configuration defines may have no clock at all and would spin a real-time thread.
    juce::Thread::RealtimeOptions options;
    options.priority = 9;
    // If the system refuses real-time priority, the writer still runs as a normal thread at the
    // highest priority.
    const bool started = (pcmName.startsWith ("hw:") && startRealtimeThread (options))
                         || startThread (juce::Thread::Priority::highest);
    if (! started)
    {
        logLine (logTag + "writer thread failed to start: " + getName());
        {
            // Undoes the state set above, so that a later stop() does not report
            // audioDeviceStopped() for a stream that never ran.
            const juce::SpinLock::ScopedLockType sl (callbackLock);
            playing = false;
            callback = nullptr;
        }
        newCallback->audioDeviceError ("Failed to start exclusive device");
    }
}

// Ends playback and leaves the PCM open for the next start(). A second call returns early, so the
// callback hears audioDeviceStopped() once per start.
void CoreAudioExclusiveIODevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        // run() holds this lock while it renders, so taking it waits for a callback in progress;
        // once it is cleared here, no new one begins.
        const juce::SpinLock::ScopedLockType sl (callbackLock);
        if (! playing.load())
            return;
        playing = false;
        old = callback;
        callback = nullptr;
    }

    stopThread (4000);
    // Only after the thread has been stopped: dropping discards the queued audio, and a writer
    // still at work could queue more.
    if (pcm != nullptr)
        snd_pcm_drop (handleOf (pcm));
    if (old != nullptr)
        old->audioDeviceStopped();
}

// Writes one block, however many calls that takes, and gives up early when the thread is asked to
// exit. Underruns are counted and recovered from; an unrecoverable error goes to writeError, which
// ends run().
void CoreAudioExclusiveIODevice::writeBlock (const char* data, int frames)
{
    auto* handle = handleOf (pcm);
    const size_t frameBytes = (size_t) deviceChannels * (size_t) ExclusiveOutput::bytesPerSample (format);

    while (frames > 0 && ! threadShouldExit())
    {
        const auto written = snd_pcm_writei (handle, data, (snd_pcm_uframes_t) frames);
        if (written >= 0)
        {
            frames -= (int) written;
            // ALSA may take part of a block. If 200 of 512 stereo s32 frames went through, 312
            // remain and data moves on by 1600 bytes.
            data += (size_t) written * frameBytes;
            continue;
        }
        if (written == -EAGAIN)
        {
            // No room yet: wait up to 100 ms, then check the exit flag again.
            snd_pcm_wait (handle, 100);
            continue;
        }
        if (written == -EPIPE)
            ++xruns;
        // Anything but an xrun or a suspend (a device unplugged: -ENODEV, -EIO) does not come
        // back by writing on: the device stops, and its owner sees it stopped.
        if (snd_pcm_recover (handle, (int) written, 1) < 0)
        {
            // Stored as a positive errno value, which leaves 0 free to mean no error;
            // getLastError() turns the sign back for snd_strerror().
            writeError = (int) -written;
            return;
        }
    }
}

// The writer thread: renders a block, converts it, writes it, and sleeps if it has got ahead of
// real time. It ends when asked to exit or after a write error.
void CoreAudioExclusiveIODevice::run()
{
    // Writes to a sound card block on its clock. A PCM without a clock (a null or file sink)
    // takes everything at once: the writer then keeps to the rate itself, so it neither spins
    // a core nor races through the track.
    double startMs = juce::Time::getMillisecondCounterHiRes();
    juce::int64 framesWritten = 0;
    int xrunsSeen = xruns.load();

    while (! threadShouldExit() && writeError.load() == 0)
    {
        const int frames = scratchFrames;
        bool rendered = false;
        {
            // Only tries the lock: if start() or stop() holds it, this block becomes silence and
            // the stream keeps being fed.
            const juce::SpinLock::ScopedTryLockType tl (callbackLock);
            if (tl.isLocked() && callback != nullptr)
            {
                if (! diagnosticLogged.exchange (true))
                    logLine (logTag + "[diag] fmt: chans=" + juce::String (deviceChannels) + " format="
                             + ExclusiveOutput::formatName (format) + " rate=" + rateText (currentSampleRate)
                             + " period=" + juce::String (currentBufferSize) + " buffer="
                             + juce::String (hardwareBufferFrames) + " scratch=" + juce::String (scratchFrames));

                // A callback that leaves its buffers untouched then yields silence, not the
                // previous block again.
                scratch.clear();
                float* outs[] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, frames, {});
                rendered = true;
            }
        }

        const size_t bytes = (size_t) frames * (size_t) deviceChannels * (size_t) ExclusiveOutput::bytesPerSample (format);
        if (rendered)
            ExclusiveOutput::writeInterleaved (format, scratch.getReadPointer (0), scratch.getReadPointer (1), frames,
                                               deviceChannels, deviceBytes.get());
        else
            std::memset (deviceBytes.get(), 0, bytes);

        writeBlock (deviceBytes.get(), frames);
        framesWritten += frames;

        // An underrun breaks the link between frames written and time passed, so the pacing starts
        // counting afresh.
        if (xruns.load() != xrunsSeen)
        {
            xrunsSeen = xruns.load();
            startMs = juce::Time::getMillisecondCounterHiRes();
            framesWritten = 0;
            continue;
        }
        // How far the writer is ahead after allowing for one full hardware buffer. At 48000 Hz
        // with a buffer of 1536, four blocks of 512 taken instantly leave 512 frames, or 10.67 ms,
        // and the thread waits 10 ms. On a real card the blocking writes keep this near zero.
        const double aheadMs = (double) (framesWritten - hardwareBufferFrames) * 1000.0 / currentSampleRate
                               - (juce::Time::getMillisecondCounterHiRes() - startMs);
        if (aheadMs >= 1.0)
            wait ((int) aheadMs);
    }
}

//==================================================================================================
CoreAudioExclusiveDeviceType::CoreAudioExclusiveDeviceType() : juce::AudioIODeviceType (ExclusiveOutput::typeName) {}

// Lists the playback PCMs in card order, followed by those named in the environment variable. It
// reads the system afresh and does not touch the stored entries, so it needs no lock.
std::vector<CoreAudioExclusiveDeviceType::Entry> CoreAudioExclusiveDeviceType::findDevices()
{
    std::vector<Entry> found;
    const auto descriptions = pcmDescriptions();
    auto nameFor = [&descriptions] (const juce::String& pcm, const juce::String& fallback)
    {
        const auto it = descriptions.find (pcm);
        return it != descriptions.end() ? it->second : fallback;
    };

    // Passing -1 asks for the first card, and ALSA sets -1 again after the last one. The device
    // loop below works the same way.
    int card = -1;
    while (snd_card_next (&card) >= 0 && card >= 0)
    {
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open (&ctl, ("hw:" + juce::String (card)).toRawUTF8(), SND_CTL_NONBLOCK) < 0)
            continue;

        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca (&info);
        if (snd_ctl_card_info (ctl, info) >= 0)
        {
            const juce::String cardId (snd_ctl_card_info_get_id (info));
            juce::String cardName (snd_ctl_card_info_get_name (info));
            if (cardName.isEmpty())
                cardName = cardId;

            snd_pcm_info_t* pcmInfo = nullptr;
            snd_pcm_info_alloca (&pcmInfo);
            int device = -1;
            while (snd_ctl_pcm_next_device (ctl, &device) >= 0 && device >= 0)
            {
                snd_pcm_info_set_device (pcmInfo, (unsigned) device);
                snd_pcm_info_set_subdevice (pcmInfo, 0);
                snd_pcm_info_set_stream (pcmInfo, SND_PCM_STREAM_PLAYBACK);
                if (snd_ctl_pcm_info (ctl, pcmInfo) < 0)
                    continue; // capture only

                // Uses the card's id, not its number, in the form ALSA's name hints use; this lets
                // nameFor() find the description. Example: hw:CARD=PCH,DEV=0.
                const auto pcm = "hw:CARD=" + cardId + ",DEV=" + juce::String (device);
                found.push_back ({ nameFor (pcm, cardName + ", " + snd_pcm_info_get_name (pcmInfo)), pcm });
            }
        }
        snd_ctl_close (ctl);
    }

    if (const char* extra = std::getenv (ExclusiveOutput::extraPcmsVariable))
    {
        juce::StringArray names;
        // A comma-separated list: "null, default" gives two PCMs once the spaces are trimmed. They
        // are added without checking that they exist.
        names.addTokens (extra, ",", {});
        names.trim();
        names.removeEmptyStrings();
        for (const auto& pcm : names)
            found.push_back ({ nameFor (pcm, pcm), pcm });
    }
    return found;
}

// Rebuilds the device list. The slow search runs without the lock, and both lists are then
// replaced together, so readers see names and entries that belong to the same scan.
void CoreAudioExclusiveDeviceType::scanForDevices()
{
    auto found = findDevices();
    juce::StringArray names;
    for (const auto& e : found)
        if (e.name.isNotEmpty())
            names.addIfNotAlreadyThere (e.name);
    // Only the names are sorted, ignoring case; entries keeps card order, which
    // getDefaultDeviceIndex() relies on.
    names.sort (true);

    const juce::ScopedLock sl (lock);
    entries = std::move (found);
    deviceNames = names;
}

juce::StringArray CoreAudioExclusiveDeviceType::getDeviceNames (bool) const
{
    bool empty;
    {
        const juce::ScopedLock sl (lock);
        empty = deviceNames.isEmpty();
    }
    // The first request triggers the scan, hence the cast in a const method. While no device is
    // found, each later call scans again.
    if (empty)
        const_cast<CoreAudioExclusiveDeviceType*> (this)->scanForDevices();

    const juce::ScopedLock sl (lock);
    return deviceNames;
}

int CoreAudioExclusiveDeviceType::getDefaultDeviceIndex (bool) const
{
    // ALSA's default card comes first in card order: its first playback device stands for the
    // system default.
    const juce::ScopedLock sl (lock);
    if (entries.empty())
        return 0;
    // Translates the first entry into its place in the sorted names: if the first card is "USB"
    // and the names are "HDMI", "USB", the result is 1. A name that is not in the list falls back
    // to 0.
    return juce::jmax (0, deviceNames.indexOf (entries.front().name));
}

int CoreAudioExclusiveDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    if (device == nullptr)
        return -1;
    const juce::ScopedLock sl (lock);
    return deviceNames.indexOf (device->getName());
}

// Creates an unopened device that the caller owns, or returns null for an empty or unknown name.
// It searches the current hardware, not the last scan, so a device unplugged since then is not
// found. If two PCMs share a name, the first one is used.
juce::AudioIODevice* CoreAudioExclusiveDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    if (outputDeviceName.isEmpty())
        return nullptr;
    for (const auto& e : findDevices())
        if (e.name == outputDeviceName)
            return new CoreAudioExclusiveIODevice (e.name, e.pcm);
    return nullptr;
}
