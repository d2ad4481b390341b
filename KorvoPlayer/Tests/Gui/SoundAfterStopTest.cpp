#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/AppPaths.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using korvotest::TempDir;

namespace
{
void writeSineWav (const juce::File& f, double hz, double seconds, double rate)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    ASSERT_NE (nullptr, writer);
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
    b.copyFrom (1, 0, b, 0, 0, n);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (b, 0, n));
}

// Power of `hz` in x[0..n) against the window's whole power (1 for a pure tone of that frequency).
double toneShare (const float* x, int n, double hz, double rate)
{
    const double c = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / rate);
    double q1 = 0.0, q2 = 0.0, energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double q0 = x[i] + c * q1 - q2;
        q2 = q1;
        q1 = q0;
        energy += (double) x[i] * x[i];
    }
    const double power = q1 * q1 + q2 * q2 - c * q1 * q2;
    return energy > 0.0 ? 2.0 * power / ((double) n * energy) : 0.0;
}

// The sink's file is a named pipe read here at the pace of a real device (a null PCM alone takes
// blocks as fast as they come, and then the device runs on underrun silence). Both ends are held
// here, so neither the sink's open nor a read blocks.
struct PacedSink
{
    PacedSink (const juce::File& pipe, double bytesPerSecond)
    {
        if (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) != 0)
            return;
        fd = ::open (pipe.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        thread = std::thread ([this, bytesPerSecond]
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            std::vector<char> buf (65536);
            while (! done)
            {
                const auto due = (juce::int64) ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 * bytesPerSecond);
                const auto want = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) buf.size(), due - total.load());
                pollfd p { fd, POLLIN, 0 };
                if (want > 0 && ::poll (&p, 1, 5) > 0)
                {
                    if (const auto n = ::read (fd, buf.data(), want); n > 0)
                    {
                        std::lock_guard<std::mutex> g (lock);
                        bytes.insert (bytes.end(), buf.data(), buf.data() + n);
                        total += n;
                    }
                }
                else
                    ::usleep (2000);
            }
        });
    }
    ~PacedSink()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close (fd);
    }

    int fd = -1;
    std::atomic<bool> done { false };
    std::atomic<juce::int64> total { 0 };
    std::mutex lock;
    std::vector<char> bytes;
    std::thread thread;
};

MusicFile trackOf (const juce::File& f)
{
    MusicFile m;
    m.filePath = f.getFullPathName();
    m.fileName = f.getFileName();
    m.title = f.getFileNameWithoutExtension();
    return m;
}
} // namespace

// The window on an ALSA sink read in real time, with the time-domain filter on (its delay line holds some 30 ms):
// a track stopped or paused, then another one started. What reaches the sink after the halt
// must be the new track only; the halted one's last moments came out first, frozen in the
// filter while nothing played.
TEST (SoundAfterStop, TheNextTrackStartsWithoutTheHaltedOnesLastMoments)
{
    TempDir tmp;
    const auto data = tmp.file ("data");
    ASSERT_TRUE (data.createDirectory());
    AppPaths::setDataFolderOverride (data);

    const juce::String sink = "Korvo halt sink";
    const auto raw = tmp.file ("out.fifo");
    PacedSink paced (raw, 48000.0 * 8); // stereo 32-bit floats at the rate asked for below
    ASSERT_GE (paced.fd, 0);
    const auto conf = tmp.file ("asound.conf");
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvohalt { type file slave.pcm \"korvonull\" file \"" + raw.getFullPathName()
                                       + "\" format \"raw\" hint { show on description \"" + sink + "\" } }\n"
                                         "pcm.korvonull { type null }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    ASSERT_TRUE (data.getChildFile ("output_device_profiles.xml").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
        "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + sink + "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"/>"
        "</OutputDeviceProfiles>"));

    const double low = 300.0, high = 1500.0;
    const auto a = tmp.file ("low.wav"), b = tmp.file ("high.wav");
    writeSineWav (a, low, 3.0, 44100.0);
    writeSineWav (b, high, 3.0, 44100.0);

    struct Halt
    {
        const char* name;
        bool pause;
    };
    const Halt halts[] = { { "stop, then the other track", false }, { "pause, then the other track", true } };
    // Sink bytes written when each new track was asked for, and what played before and after.
    std::vector<juce::int64> marks;
    double rate = 0.0;
    {
        MainComponent mc;
        auto& engine = mc.getPlaybackEngine();
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE (nullptr, device) << engine.getDeviceOpenError();
        ASSERT_EQ (sink, device->getName());
        rate = device->getCurrentSampleRate();
        ASSERT_EQ (48000.0, rate) << "the sink is read at that pace";
        ASSERT_FALSE (engine.dspSource->passthrough.load());
        ASSERT_FALSE (engine.timeDomain.bypassed.load()) << "the filter with a delay line is on by default";

        const juce::Array<MusicFile> list { trackOf (a), trackOf (b) };
        engine.setCurrentPlaybackFiles (list);
        auto playFor = [&] (int index)
        {
            ASSERT_TRUE (engine.playMusicFile (list[index], index, nullptr));
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return engine.transportSource.getCurrentPosition() >= 0.5; }, 20000));
        };
        int index = 0;
        playFor (index);
        for (const auto& h : halts)
        {
            if (h.pause)
                engine.pause();
            else
                engine.stop();
            // The sink goes on taking the silence of the halt, ahead of any start.
            const auto halted = paced.total.load();
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return paced.total.load() > halted + (juce::int64) (rate * 8 * 0.5); }, 20000));
            marks.push_back (paced.total.load());
            index = 1 - index;
            playFor (index);
        }
        engine.stop();
    }
    marks.push_back (paced.total.load());

    // Interleaved 32-bit floats; windows of the left channel.
    std::vector<float> samples;
    {
        std::lock_guard<std::mutex> g (paced.lock);
        samples.resize (paced.bytes.size() / sizeof (float));
        std::memcpy (samples.data(), paced.bytes.data(), samples.size() * sizeof (float));
    }
    const float* left = samples.data();
    marks.back() = juce::jmin (marks.back(), (juce::int64) samples.size() * 4);
    const int window = 512;
    for (size_t k = 0; k < std::size (halts); ++k)
    {
        SCOPED_TRACE (halts[k].name);
        const double halted = k % 2 == 0 ? low : high, started = k % 2 == 0 ? high : low;
        int heardStarted = 0, heardHalted = 0;
        juce::int64 firstHalted = -1;
        for (juce::int64 f = marks[k] / 8; f + window <= marks[k + 1] / 8; f += window)
        {
            std::vector<float> x ((size_t) window);
            float peak = 0.0f;
            for (int i = 0; i < window; ++i)
            {
                x[(size_t) i] = left[2 * (f + i)];
                peak = std::max (peak, std::abs (x[(size_t) i]));
            }
            if (peak < 0.1f)
                continue; // the halt's silence, a block the sink took ahead of the decoder, a ramp
            if (toneShare (x.data(), window, halted, rate) > 0.5)
            {
                ++heardHalted;
                if (firstHalted < 0)
                    firstHalted = f - marks[k] / 8;
            }
            else if (toneShare (x.data(), window, started, rate) > 0.5)
                ++heardStarted;
        }
        EXPECT_GT (heardStarted, 20) << "the new track reached the sink";
        EXPECT_EQ (0, heardHalted) << "windows of the halted track after the start, the first " << firstHalted
                                   << " frames after the request";
    }

    NotificationManager::getInstance().shutdown();
    korvotest::restoreBinaryDataFolder();
    ::unsetenv ("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}
