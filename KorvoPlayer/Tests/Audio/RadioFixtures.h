#pragma once

#include "KorvoPch.h"
#include "StreamServer.h"
#include "Support/TestUtil.h"
#include "Utils/AudioIO/NetworkStreamAudioSource.h"

#include <algorithm>
#include <deque>

namespace korvotest
{
// Encoded test streams, each made on first use in a test process with the ffmpeg command line.
struct RadioMedia
{
    struct Stream
    {
        const char* name;
        const char* file;
        const char* contentType;
        int rate;
        juce::MemoryBlock bytes;
    };

    static RadioMedia& get()
    {
        static RadioMedia media;
        return media;
    }

    // Makes the named streams ("mp3", "aac", "ogg") unless made already; false (see error) when
    // one could not be made.
    bool prepare (std::initializer_list<const char*> names)
    {
        bool ok = true;
        for (auto* name : names)
            ok = make (name) && ok;
        return ok;
    }

    const Stream* find (const juce::String& name) const
    {
        for (auto& s : streams)
            if (name == s.name)
                return &s;
        return nullptr;
    }

    juce::String error;
    std::deque<Stream> streams;
    TempDir dir;

    static constexpr double seconds = 3.0;
    static constexpr double toneHz = 1000.0;

private:
    bool make (const juce::String& name)
    {
        if (find (name) != nullptr)
            return true;
        struct Spec
        {
            const char* name;
            const char* file;
            const char* contentType;
            int rate;
            const char* codecArgs;
        };
        static const Spec specs[] = {
            { "mp3", "tone.mp3", "audio/mpeg", 44100, "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3" },
            { "aac", "tone.aac", "audio/aac", 48000, "-c:a aac -b:a 128k -f adts" },
            { "ogg", "tone.ogg", "application/ogg", 44100, "-c:a libvorbis -q:a 4 -f ogg" },
        };
        for (auto& s : specs)
        {
            if (name != s.name)
                continue;
            const auto out = dir.file (s.file);
            const juce::String cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency="
                                     + juce::String (toneHz) + ":sample_rate=" + juce::String (s.rate) + ":duration="
                                     + juce::String (seconds) + "' -ac 2 " + s.codecArgs + " '" + out.getFullPathName() + "'";
            Stream stream { s.name, s.file, s.contentType, s.rate, {} };
            if (! makeMedia (cmd) || ! out.loadFileAsData (stream.bytes) || stream.bytes.getSize() < 1000)
            {
                error << "could not make " << s.file << "; ";
                return false;
            }
            streams.push_back (std::move (stream));
            return true;
        }
        error << "no stream called " << name << "; ";
        return false;
    }
};

// Encodes a stereo 1 kHz tone as HLS (AAC in MPEG-TS): segments "<prefix>N.ts" of
// segmentSeconds and the media playlist `playlist`, all in `folder`.
inline bool encodeHls (const juce::File& folder, int rate, double seconds, int segmentSeconds, const juce::String& prefix,
                       const juce::String& playlist)
{
    return makeMedia ("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'sine=frequency=1000:sample_rate=" + juce::String (rate)
                      + ":duration=" + juce::String (seconds) + "' -ac 2 -c:a aac -b:a 96k -f hls -hls_time "
                      + juce::String (segmentSeconds) + " -hls_list_size 0 -hls_segment_filename '"
                      + folder.getChildFile (prefix).getFullPathName() + "%d.ts' '"
                      + folder.getChildFile (playlist).getFullPathName() + "'");
}

// A complete HTTP/1.1 response with a length (playlists, segments).
inline StreamRoute completeResponse (const juce::MemoryBlock& body, const juce::String& contentType)
{
    StreamRoute r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.sendContentLength = true;
    r.contentType = contentType;
    r.body = body;
    return r;
}

inline StreamRoute playlistResponse (const juce::String& text)
{
    return completeResponse (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), "application/vnd.apple.mpegurl");
}

// Short limits for tests where the real ones are many seconds.
inline StreamTimeouts shortTimeouts()
{
    StreamTimeouts t;
    t.silenceLimitMs = 1500;
    t.readWaitMs = 200;
    t.parserOpenWaitMs = 1500;
    t.stallLimitMs = 1500;
    t.hlsReadyWaitMs = 4000;
    t.urlIoTimeoutMs = 1500;
    return t;
}

// Reads a live reader until its stream ends (or the time runs out); returns the frames the
// reader delivered, interleaved stereo, without the silence it filled in while waiting.
inline std::vector<float> readWholeStream (CoreAudioAudioFormat::CoreAudioReader& reader, int timeoutMs = 10000)
{
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 1024);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::int64 asked = 0;
    while (! reader.impl->endOfStream && juce::Time::getMillisecondCounter() < end)
    {
        block.clear();
        const auto before = reader.impl->position;
        reader.readSamples (reinterpret_cast<int* const*> (block.getArrayOfWritePointers()), 2, 0, asked, 1024);
        asked += 1024;
        const int got = (int) (reader.impl->position - before);
        for (int i = 0; i < got; ++i)
        {
            out.push_back (block.getSample (0, i));
            out.push_back (block.getSample (1, i));
        }
        if (got == 0)
            juce::Thread::sleep (2);
    }
    return out;
}

// Frequency of a tone (amplitude about 1/8, as ffmpeg's sine source makes it) from the spacing of
// its upward crossings; hysteresis keeps near-silent codec priming and tails from counting. A
// spacing over 1.5 times the median is a gap in the sound (a stall of a loaded machine), not a
// longer period, and is left out; a wrong rate moves every spacing alike.
inline double toneFrequency (const std::vector<float>& samples, double rate)
{
    std::vector<size_t> crossings;
    bool armed = false;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (samples[i] < -0.05f)
            armed = true;
        else if (armed && samples[i] > 0.05f)
        {
            armed = false;
            crossings.push_back (i);
        }
    }
    if (crossings.size() < 2)
        return 0.0;
    std::vector<size_t> spacings;
    for (size_t i = 1; i < crossings.size(); ++i)
        spacings.push_back (crossings[i] - crossings[i - 1]);
    auto sorted = spacings;
    std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (sorted.size() / 2), sorted.end());
    const double limit = 1.5 * (double) sorted[sorted.size() / 2];
    double total = 0.0;
    int counted = 0;
    for (auto d : spacings)
        if ((double) d <= limit)
            total += (double) d, ++counted;
    return counted == 0 ? 0.0 : counted * rate / total;
}
} // namespace korvotest
