#include <gtest/gtest.h>
#include "EngineRig.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

using namespace korvotest;

namespace
{
// The default ALSA device of this process becomes a file sink (over a null PCM) writing raw
// samples to `sink`, until ALSA_CONFIG_PATH is unset and the configuration read again.
bool useFileSinkAsDefault (const juce::File& conf, const juce::File& sink, const juce::String& description)
{
    if (! conf.replaceWithText ("pcm.!default { type file slave.pcm \"korvonull\" file \"" + sink.getFullPathName()
                                + "\" format \"raw\" hint { show on description \"" + description + "\" } }\n"
                                  "pcm.korvonull { type null }\n"))
        return false;
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    return true;
}
} // namespace

// The real output path on a machine without a sound card: JUCE's ALSA device type writing to
// an ALSA file sink that the test defines as the default device. What lands in the file must
// be the track, sample for sample.
TEST (AlsaOutput, EnginePlaysThroughAlsaFileSink)
{
    TempDir dir;
    const auto raw = dir.file ("out.raw");
    ASSERT_TRUE (useFileSinkAsDefault (dir.file ("asound.conf"), raw, "Korvo test sink"));

    const auto src = dir.file ("position.wav");
    const int frames = 44100;
    writePositionWav (src, frames, 44100.0);

    {
        PlaybackEngine engine;
        engine.initialise();
        ::unsetenv ("ALSA_CONFIG_PATH");
        if (engine.deviceManager.getCurrentAudioDeviceType() != "ALSA" || ! engine.hasOutputDevice())
            GTEST_SKIP() << "ALSA file sink not usable here: " << engine.getDeviceOpenError();
        ASSERT_EQ (44100.0, engine.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate());

        juce::Array<MusicFile> list { trackFor (src) };
        engine.setCurrentPlaybackFiles (list);
        ASSERT_TRUE (engine.playMusicFile (list[0], 0, nullptr));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine.transportSource.isPlaying(); }, 20000));
        engine.shutdown();
    }

    // The sink stores interleaved 32-bit floats, silence before and after the track.
    juce::MemoryBlock data;
    ASSERT_TRUE (raw.loadFileAsData (data));
    const auto* samples = static_cast<const float*> (data.getData());
    const size_t count = data.getSize() / sizeof (float) / 2;

    size_t start = 0;
    while (start < count && samples[2 * start] == 0.0f && samples[2 * start + 1] == 0.0f)
        ++start;
    ASSERT_LT (start + (size_t) frames, count + 1) << "the track did not reach the sink";

    // The sink pulls far faster than real time and may outrun the read-ahead: a block it gets
    // before the decoder caught up is silent (a real device never gets that far ahead). The
    // track's frames must all arrive, in order, around such blocks.
    int wrong = 0, next = 0;
    size_t at = start;
    for (; at < count && next < frames; ++at)
    {
        const int p = positionOf (samples[2 * at], samples[2 * at + 1]);
        if (p < 0)
            continue;
        if (p != next && wrong++ == 0)
            ADD_FAILURE() << "frame " << at - start << " holds position " << p << ", expected " << next;
        next = p + 1;
    }
    EXPECT_EQ (frames, next) << "the track did not reach its end";
    EXPECT_EQ (0, wrong);
    EXPECT_TRUE (at >= count || samples[2 * at] == 0.0f); // and then silence
}

namespace
{
// A named pipe the test reads on a thread of its own, as fast as it is written, while `reading`.
struct PipeReader
{
    explicit PipeReader (const juce::File& pipe)
    {
        if (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) != 0)
            return;
        // Both ends held here, so that neither the sink's open nor a read blocks.
        fd = ::open (pipe.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        capacity = ::fcntl (fd, F_GETPIPE_SZ);
        thread = std::thread ([this]
        {
            std::vector<char> buf (65536);
            while (! done)
            {
                pollfd p { fd, POLLIN, 0 };
                const bool on = reading;
                paused = ! on;
                if (on && ::poll (&p, 1, 10) > 0)
                {
                    if (const auto n = ::read (fd, buf.data(), buf.size()); n > 0)
                        total += n;
                }
                else if (! on)
                    ::usleep (1000);
            }
        });
    }
    ~PipeReader()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close (fd);
    }
    int queued() const
    {
        int n = 0;
        return ::ioctl (fd, FIONREAD, &n) == 0 ? n : -1;
    }

    int fd = -1, capacity = 0;
    // `paused`: the thread has seen `reading` off and reads no more until it is on again.
    std::atomic<bool> reading { true }, paused { false }, done { false };
    std::atomic<juce::int64> total { 0 };
    std::thread thread;
};
} // namespace

// Closing the device while the sink is slow, not stuck: the sink (a pipe that the test stops
// reading for 0.7 s) holds a write of the audio thread while the device closes, as a starved
// thread on a busy machine would. The close must wait for that write, not pull the device from
// under it (that aborted the process in alsa-lib).
TEST (AlsaOutput, ClosingWhileASlowSinkHoldsAWriteWaitsForIt)
{
    TempDir dir;
    const auto pipe = dir.file ("sink.pipe");
    PipeReader sink (pipe);
    ASSERT_GE (sink.fd, 0);

    ASSERT_TRUE (useFileSinkAsDefault (dir.file ("asound.conf"), pipe, "Korvo slow sink"));

    // The framework's device on its own: the engine would rest an idle device by itself.
    juce::AudioDeviceManager devices;
    const auto error = devices.initialise (0, 2, nullptr, false);
    ::unsetenv ("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    if (error.isNotEmpty() || devices.getCurrentAudioDeviceType() != "ALSA" || devices.getCurrentAudioDevice() == nullptr)
        GTEST_SKIP() << "ALSA file sink not usable here: " << error;
    struct Silence : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* out, int numOut, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < numOut; ++c)
                juce::FloatVectorOperations::clear (out[c], n);
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } silence;
    devices.addAudioCallback (&silence);
    // However the test ends, the sink takes data again before the device closes.
    struct Resume
    {
        PipeReader& sink;
        juce::AudioDeviceManager& devices;
        juce::AudioIODeviceCallback& callback;
        ~Resume()
        {
            sink.reading = true;
            devices.closeAudioDevice();
            devices.removeAudioCallback (&callback);
        }
    } resumeAtEnd { sink, devices, silence };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sink.total > sink.capacity; }, 10000)) << "the device never wrote";

    // The sink stops taking data (a read already under way ends first): the pipe fills and the
    // audio thread's write waits in it. A full pipe alone is not enough: on a busy machine the
    // thread may not have written again yet.
    sink.reading = false;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return sink.paused.load(); }, 10000));
    const auto audioThread = threadFolder ("JUCE ALSA");
    ASSERT_NE (audioThread, juce::File()) << "no audio thread";
    const auto inWrite = juce::String (SYS_write) + " ";
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return sink.queued() >= sink.capacity && audioThread.getChildFile ("syscall").loadFileAsString().startsWith (inWrite);
    }, 10000)) << sink.queued() << " of " << sink.capacity << "; the audio thread: " << audioThread.getChildFile ("syscall").loadFileAsString();

    std::thread resume ([&] { ::usleep (700 * 1000); sink.reading = true; });
    const auto started = juce::Time::getMillisecondCounterHiRes();
    devices.closeAudioDevice();
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    resume.join();
    EXPECT_GE (took, 600.0) << "the close did not wait for the write";
}
