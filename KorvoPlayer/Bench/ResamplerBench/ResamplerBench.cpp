// Sample-rate converters side by side: CPU per second of stereo audio and tone cleanliness for
// each conversion the player meets, for libsoxr (the player's converter, both recipes), FFmpeg's
// libswresample (its own filter and its soxr engine), the framework's interpolator and the sox
// program on the same file. Prints a table; run: korvo_resampler_bench [seconds]
#include "KorvoPch.h"
#include "Audio/ToneAnalysis.h"
#include "Utils/AudioIO/SoxrResampler.h"

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>

namespace
{
// Counts the calling thread alone, so waiting and other programs stay out of the figure, and so
// would any work a converter handed to another thread.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

struct Signal
{
    std::vector<float> left, right;
};

// Stereo test programme: a -6 dBFS tone on both channels.
Signal tone (double rate, double hz, double seconds)
{
    Signal s;
    const auto n = (size_t) (rate * seconds);
    s.left.resize (n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = (float) (0.5 * std::sin (2.0 * M_PI * hz * (double) i / rate));
    // Equal channels are why the converters can return the left one alone: the right one adds its
    // CPU cost but would give the same tone figures.
    s.right = s.left;
    return s;
}

using Converter = std::function<std::vector<float> (const Signal&, double from, double to, double& cpu)>;

// Our converter as the audio thread drives it: 512 output frames per call.
Converter soxrConverter (SoxrResampler::Quality q)
{
    return [q] (const Signal& in, double from, double to, double& cpu)
    {
        // Building the converter falls inside the timed part, here and in the other two, so its
        // cost is spread over the audio and weighs less in a longer run.
        const double start = threadCpuSeconds();
        SoxrResampler conv (from, to, 2, q);
        const auto outFrames = (size_t) ((double) in.left.size() * to / from);
        std::vector<float> l (outFrames + 4096), r (outFrames + 4096);
        size_t used = 0, made = 0;
        // A call may write 512 frames, so this test keeps the output within outFrames. From 44.1
        // to 48 kHz, 20 s make 960,000 frames, of which the last 512 or fewer are not asked for.
        while (made + 512 < outFrames)
        {
            const float* ins[] = { in.left.data() + used, in.right.data() + used };
            float* outs[] = { l.data() + made, r.data() + made };
            // From 192 to 48 kHz a full block stands for 2,048 input frames but at most 1,024 are
            // offered, so calls cannot all return 512. The positions therefore move by the counts
            // returned, not by the sizes asked for.
            const auto d = conv.process (ins, (int) juce::jmin ((size_t) 1024, in.left.size() - used), outs, 512);
            used += (size_t) d.consumed;
            made += (size_t) d.produced;
            // Once the input is used up a call may move neither count, and without this exit the
            // loop would spin for ever.
            if (d.consumed == 0 && d.produced == 0)
                break;
        }
        cpu = threadCpuSeconds() - start;
        l.resize (made);
        return l;
    };
}

Converter interpolator()
{
    return [] (const Signal& in, double from, double to, double& cpu)
    {
        juce::AudioBuffer<float> whole (2, (int) in.left.size());
        whole.copyFrom (0, 0, in.left.data(), (int) in.left.size());
        whole.copyFrom (1, 0, in.right.data(), (int) in.right.size());
        juce::MemoryAudioSource memory (whole, false);
        const double start = threadCpuSeconds();
        juce::ResamplingAudioSource resampler (&memory, false, 2);
        // The ratio is input frames per output frame, the inverse of the to / from used for
        // lengths: 96 to 44.1 kHz gives about 2.18.
        resampler.setResamplingRatio (from / to);
        resampler.prepareToPlay (512, to);
        // Stops short of the end to keep out the silence that follows the source's last frame.
        // Whole blocks are appended, so the result can run up to 511 frames past this count, still
        // inside the 1,024 held back. The shortest run here makes about 66,150 frames, so the
        // unsigned subtraction does not wrap.
        const auto outFrames = (size_t) ((double) in.left.size() * to / from) - 1024;
        std::vector<float> l;
        juce::AudioBuffer<float> block (2, 512);
        while (l.size() < outFrames)
        {
            juce::AudioSourceChannelInfo info (&block, 0, 512);
            resampler.getNextAudioBlock (info);
            l.insert (l.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
        cpu = threadCpuSeconds() - start;
        return l;
    };
}

// libswresample, planar float, 512 output frames per call; `options` set on the context.
Converter swresample (std::vector<std::pair<const char*, const char*>> options)
{
    return [options] (const Signal& in, double from, double to, double& cpu)
    {
        const double start = threadCpuSeconds();
        AVChannelLayout stereo {};
        av_channel_layout_default (&stereo, 2);
        SwrContext* swr = nullptr;
        // Output layout, format and rate come first, the input's second. The options have to be
        // set between this call and swr_init, which builds the filter from them.
        swr_alloc_set_opts2 (&swr, &stereo, AV_SAMPLE_FMT_FLTP, (int) to, &stereo, AV_SAMPLE_FMT_FLTP, (int) from, 0, nullptr);
        for (auto& [k, v] : options)
            av_opt_set (swr, k, v, 0);
        // Fails, for instance, when the library was built without the soxr engine. The empty
        // result makes main skip each tone, so the row shows 0 CPU and the starting value of -400
        // dB.
        if (swr_init (swr) < 0)
        {
            swr_free (&swr);
            cpu = 0;
            return std::vector<float>();
        }
        const auto outFrames = (size_t) ((double) in.left.size() * to / from);
        std::vector<float> l (outFrames + 8192), r (outFrames + 8192);
        size_t used = 0, made = 0;
        while (used < in.left.size() && made + 1024 < outFrames)
        {
            // At 44.1 kHz, 470 frames make about 512 at 48 kHz, the largest yield among main's
            // conversions, so room for 1,024 leaves a margin.
            const int take = (int) juce::jmin ((size_t) 470, in.left.size() - used);
            const uint8_t* ins[] = { (const uint8_t*) (in.left.data() + used), (const uint8_t*) (in.right.data() + used) };
            uint8_t* outs[] = { (uint8_t*) (l.data() + made), (uint8_t*) (r.data() + made) };
            const int got = swr_convert (swr, outs, 1024, ins, take);
            if (got < 0)
                break;
            // swr_convert takes in all it is given and buffers what does not fit, so the input
            // moves by take and not by a returned count.
            used += (size_t) take;
            made += (size_t) got;
        }
        swr_free (&swr);
        cpu = threadCpuSeconds() - start;
        l.resize (made);
        // FFmpeg's converter delays its output by its filter: find the start by the first sound.
        return l;
    };
}

// The sox program on a float WAV of the signal; CPU of the child (user + system), minus the
// same copy without conversion (reading and writing the files).
double soxSeconds (const juce::File& in, const juce::File& out, double to, bool convert)
{
    const auto rateText = juce::String ((int) to).toStdString();
    const auto inPath = in.getFullPathName().toStdString(), outPath = out.getFullPathName().toStdString();
    rusage before {}, after {};
    // This total covers all children waited for so far, so one child's cost is a difference, and
    // the second reading has to come after waitpid.
    getrusage (RUSAGE_CHILDREN, &before);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (convert)
            execlp ("sox", "sox", inPath.c_str(), "-r", rateText.c_str(), outPath.c_str(), "rate", "-v", (char*) nullptr);
        else
            execlp ("sox", "sox", inPath.c_str(), outPath.c_str(), (char*) nullptr);
        // Reached only when exec failed. _exit skips the exit handlers and output buffers copied
        // from the parent, and status 127 becomes -1 below.
        _exit (127);
    }
    int status = 0;
    waitpid (pid, &status, 0);
    getrusage (RUSAGE_CHILDREN, &after);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1.0;
    auto secs = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    return secs (after.ru_utime) - secs (before.ru_utime) + secs (after.ru_stime) - secs (before.ru_stime);
}

void writeWav (const juce::File& f, const Signal& s, double rate)
{
    // A JUCE file stream writes on from the end of an existing file, and in.wav is written once
    // per conversion, so the old one has to go first.
    f.deleteFile();
    juce::AudioBuffer<float> b (2, (int) s.left.size());
    b.copyFrom (0, 0, s.left.data(), (int) s.left.size());
    b.copyFrom (1, 0, s.right.data(), (int) s.right.size());
    juce::WavAudioFormat wav;
    // The writer owns the stream, and 32 bits in JUCE's WAV writer means float. Its destructor
    // completes the header, so the file is ready for sox when this function returns.
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 32, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? juce::jmax (2.0, std::atof (argv[1])) : 20.0;
    const std::pair<double, double> conversions[] = { { 44100, 48000 }, { 48000, 44100 }, { 88200, 48000 },
                                                      { 96000, 44100 }, { 192000, 48000 } };
    const double tones[] = { 100, 1000, 5000, 10000, 15000, 18000, 20000 };
    const std::pair<const char*, Converter> converters[] = {
        { "soxr very high (player)", soxrConverter (SoxrResampler::Quality::veryHigh) },
        { "soxr high", soxrConverter (SoxrResampler::Quality::high) },
        { "swresample default", swresample ({}) },
        { "swresample filter 64 cutoff .91", swresample ({ { "filter_size", "64" }, { "phase_shift", "12" }, { "cutoff", "0.91" } }) },
        { "swresample soxr engine 28 bit", swresample ({ { "resampler", "soxr" }, { "precision", "28" } }) },
        { "framework interpolator (before)", interpolator() },
    };

    const auto dir = juce::File::createTempFile ("resampler-bench");
    dir.createDirectory();
    std::printf ("CPU seconds per second of stereo audio (thread CPU time, %.0f s of audio), then the worst "
                 "tone figures over 100 Hz..20 kHz at -6 dBFS\n\n", seconds);
    for (auto [from, to] : conversions)
    {
        std::printf ("%.1f -> %.1f kHz\n", from / 1000, to / 1000);
        const auto cpuSignal = tone (from, 997.0, seconds);
        for (const auto& [name, convert] : converters)
        {
            double cpu = 0.0;
            convert (cpuSignal, from, to, cpu);
            double worstLevel = 0.0, worstSpur = -400.0, worstRest = -400.0;
            for (double hz : tones)
            {
                double ignored = 0.0;
                const auto out = convert (tone (from, hz, 1.5), from, to, ignored);
                const size_t n = 32768;
                // The 8,192 spare frames let the window avoid the converter's start-up and end. At
                // 44.1 kHz, 1.5 s give about 66,150 frames, and the middle 32,768 leave some
                // 16,700 on either side.
                if (out.size() < n + 8192)
                    continue;
                const auto f = korvotest::analyseTone (out.data() + (out.size() - n) / 2, n, hz, to, 0.5);
                // Compares the size of the error but keeps its sign: -0.5 dB replaces +0.3 dB.
                if (std::abs (f.levelDb) > std::abs (worstLevel))
                    worstLevel = f.levelDb;
                worstSpur = juce::jmax (worstSpur, f.largestSpurDb);
                worstRest = juce::jmax (worstRest, f.restDb);
            }
            std::printf ("  %-34s cpu %8.5f s/s   level %+8.4f dB   largest spur %7.1f dB   rest %7.1f dB\n", name,
                         cpu / seconds, worstLevel, worstSpur, worstRest);
        }
        const auto in = dir.getChildFile ("in.wav"), out = dir.getChildFile ("out.wav");
        writeWav (in, cpuSignal, from);
        const double copy = soxSeconds (in, out, to, false);
        const double conv = soxSeconds (in, out, to, true);
        // Program start and file access are in both runs, so the difference leaves the conversion:
        // 3 s against 1 s for 20 s of audio prints 0.1 s/s.
        std::printf ("  %-34s cpu %8.5f s/s   (whole program %.5f, of which file copy %.5f)\n\n", "sox rate -v", (conv - copy) / seconds,
                     conv / seconds, copy / seconds);
    }
    dir.deleteRecursively();
    return 0;
}
