// Where the environment tab reads and copies its sound files: never on the device's thread nor
// on the message thread.
#include "DspPanelRig.h"
#include "Support/FileSizeLimit.h"
#include "Support/KeptFiles.h"
#include "UI/DspWindow/EnvironmentControl.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace dspwindowtest;

namespace environmentpreviewread
{
struct ThreadReads
{
    int threads = 0;
    juce::int64 bytes = 0; // everything they read so far (the kernel's rchar)
};

// This process's threads whose name starts with `name`.
ThreadReads threadsNamed (const juce::String& name)
{
    ThreadReads r;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (! task.getChildFile ("comm").loadFileAsString().trim().startsWith (name))
            continue;
        ++r.threads;
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("io").loadFileAsString()))
            if (line.startsWith ("rchar:"))
                r.bytes += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return r;
}

struct BuiltInSound
{
    explicit BuiltInSound (const juce::String& name)
    {
        korvotest::writeSilentWav (dir.file (name), 60.0);
        EnvironmentProcessor::setBuiltInDirOverride (dir.get());
        EnvironmentProcessor::getUserEnvironmentDir().deleteRecursively();
    }
    ~BuiltInSound()
    {
        EnvironmentProcessor::setBuiltInDirOverride ({});
        EnvironmentProcessor::getUserEnvironmentDir().deleteRecursively();
    }
    TempDir dir;
};

// A named pipe that a thread of its own feeds with a file's bytes once `go` is set: a copy from it
// is held until then. After a long wait it feeds all the same, so that a stalled message thread
// cannot hold the test for ever; `goCameFirst` tells which it was.
struct HeldPipe
{
    HeldPipe (const juce::File& p, const juce::File& content) : pipe (p)
    {
        made = ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600) == 0;
        if (! content.loadFileAsData (bytes) || ! made)
            return;
        feeder = std::thread ([this]
        {
            // A reader that gives up early (a full disk) ends the pipe: a failed write, no signal.
            sigset_t pipeSignal;
            sigemptyset (&pipeSignal);
            sigaddset (&pipeSignal, SIGPIPE);
            pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);
            for (int waited = 0; ! go.load() && waited < 20000; waited += 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            goCameFirst = go.load();
            const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
            for (size_t at = 0; fd >= 0 && at < bytes.getSize();)
            {
                const auto n = ::write (fd, static_cast<const char*> (bytes.getData()) + at, bytes.getSize() - at);
                if (n <= 0)
                    break;
                at += (size_t) n;
            }
            if (fd >= 0)
                ::close (fd);
            fed = true;
        });
    }
    ~HeldPipe()
    {
        go = true;
        if (feeder.joinable())
            feeder.join();
    }

    const juce::File pipe;
    juce::MemoryBlock bytes;
    bool made = false;
    std::atomic<bool> go { false }, goCameFirst { false }, fed { false };
    std::thread feeder;
};

juce::StringArray userFolder()
{
    juce::StringArray names;
    for (const auto& f : EnvironmentProcessor::getUserEnvironmentDir().findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
// Sounds only this format reads ("HELD", then a minute of silence). While `held` is set, reads on
// the preview's reading thread wait: a disk that stops answering for a while.
std::atomic<bool> held { false };
std::atomic<int> heldReads { 0 };

struct HeldReader : juce::AudioFormatReader
{
    explicit HeldReader (juce::InputStream* in) : juce::AudioFormatReader (in, "Held sound")
    {
        sampleRate = rate;
        bitsPerSample = 16;
        lengthInSamples = (juce::int64) rate * 60;
        numChannels = 2;
    }
    bool readSamples (int* const* dest, int numDestChannels, int startOffset, juce::int64, int numSamples) override
    {
        if (auto* t = juce::Thread::getCurrentThread(); t != nullptr && t->getThreadName() == "Preview reader" && held.load())
        {
            ++heldReads;
            while (held.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int c = 0; c < numDestChannels; ++c)
            if (dest[c] != nullptr)
                std::fill (dest[c] + startOffset, dest[c] + startOffset + numSamples, 0);
        return true;
    }
};

struct HeldFormat : juce::AudioFormat
{
    HeldFormat() : juce::AudioFormat ("Held sound", ".ogg") {}
    juce::Array<int> getPossibleSampleRates() override { return { (int) rate }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        char magic[4] {};
        if (in->read (magic, 4) == 4 && std::memcmp (magic, "HELD", 4) == 0)
            return new HeldReader (in);
        if (deleteStreamIfOpeningFails)
            delete in;
        return nullptr;
    }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
// The environment tab shown with its sound loaded, the device kept running for a preview.
EnvironmentControl* environmentTab (PanelRig& p)
{
    p.rig.engine.holdOutputDevice();
    p.panel->selectTab (17);
    auto* env = dynamic_cast<EnvironmentControl*> (p.panel->getControl (17));
    return env != nullptr && p.rig.engine.environment.waitForLoads (5000) ? env : nullptr;
}
} // namespace environmentpreviewread

using namespace environmentpreviewread;

// The preview plays on the output device, whose thread must never wait for the disk: the file is
// read ahead on a thread of the preview's own, which ends with the preview.
TEST (DspEnvironmentSound, PreviewReadsItsFileOffTheDeviceThread)
{
    BuiltInSound sound ("Wind.wav");
    PanelRig p (4.0);
    auto* env = environmentTab (p);
    ASSERT_NE (nullptr, env);
    ASSERT_EQ ("Wind.wav", env->getSelectedName());
    const auto previewThreadsBefore = threadsNamed ("Preview").threads;

    // The device's thread, named by the test rig.
    runMessageLoopUntil ([] { return threadsNamed ("RecordingDevice").threads == 1; }, 10000);
    const auto before = threadsNamed ("RecordingDevice");
    ASSERT_EQ (1, before.threads);
    env->previewButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([env] { return env->isPreviewing(); }, 5000));
    // Two seconds of the file played: 350 kB of it read.
    ASSERT_EQ (88200u, recordNext (p.rig, 88200, 4).left.size());
    const auto during = threadsNamed ("RecordingDevice");
    EXPECT_EQ (before.bytes, during.bytes) << "the device's thread read the file";
    EXPECT_EQ (previewThreadsBefore + 1, threadsNamed ("Preview").threads);

    env->previewButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([env] { return ! env->isPreviewing(); }, 5000));
    EXPECT_EQ (previewThreadsBefore, threadsNamed ("Preview").threads);
}

// The preview's reading waits for a disk that stopped answering: the device goes on all the same,
// silent where nothing is read yet; its thread never waits for the reading one.
TEST (DspEnvironmentSound, ADiskThatStopsAnsweringNeverHoldsTheDevice)
{
    static const bool registered = []
    {
        EnvironmentProcessor::getSharedFormatManager().registerFormat (new HeldFormat(), false);
        return true;
    }();
    ASSERT_TRUE (registered);
    BuiltInSound sound ("Held.ogg");
    juce::MemoryBlock bytes ("HELD", 4);
    bytes.setSize (4096, true);
    ASSERT_TRUE (sound.dir.file ("Held.ogg").replaceWithData (bytes.getData(), bytes.getSize()));
    PanelRig p (4.0);
    auto* env = environmentTab (p);
    ASSERT_NE (nullptr, env);
    ASSERT_EQ ("Held.ogg", env->getSelectedName());

    held = true;
    struct Release { ~Release() { held = false; } } release;
    env->previewButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([env] { return env->isPreviewing(); }, 5000));
    ASSERT_TRUE (runMessageLoopUntil ([] { return heldReads.load() > 0; }, 5000));
    EXPECT_EQ (88200u, recordNext (p.rig, 88200, 4).left.size()) << "the device stood while the reading waited";

    held = false;
    env->previewButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([env] { return ! env->isPreviewing(); }, 5000));
}

// A dropped file is copied on a worker: while a copy is held (a pipe nobody writes yet, as a
// huge file or a slow disk would hold it) the window keeps answering, and a second drop waits its
// turn. The copy that fails says so and leaves the sound in use; a panel closed meanwhile takes
// no answer, and the file it asked for still lands whole.
TEST (DspEnvironmentSound, ImportCopiesOffTheMessageThread)
{
    BuiltInSound sound ("Wind.wav");
    TempDir dir;
    const auto storm = writeTone (dir.file ("Storm.wav"), 3.0);
    const struct
    {
        const char* name;
        bool fullDisk;
        bool closePanel; // both files in one drop, the panel closed while the first is held
        int warnings;
        const char* inUse;
        juce::StringArray userFolder;
    } cases[] = {
        { "room on the disk: the pipe is refused, the sound dropped after it is applied", false, false, 1, "Storm.wav", { "Storm.wav" } },
        { "full disk: both refused, the sound in use stays", true, false, 2, "Wind.wav", {} },
        { "panel closed during the copy", false, true, 0, nullptr, { "Storm.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EnvironmentProcessor::getUserEnvironmentDir().deleteRecursively();
        PanelRig p;
        p.panel->selectTab (17);
        auto* env = dynamic_cast<EnvironmentControl*> (p.panel->getControl (17));
        ASSERT_NE (nullptr, env);
        ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
        ASSERT_EQ ("Wind.wav", p.rig.engine.environment.getParameters().fileName);
        juce::StringArray warnings;
        env->warningSeam = [&warnings] (const juce::String&, const juce::String& m) { warnings.add (m); };
        const int steps = p.steps();

        const auto pipeFile = dir.file ("Held.wav");
        pipeFile.deleteFile();
        HeldPipe held (pipeFile, storm);
        ASSERT_TRUE (held.made);
        std::optional<korvotest::MemoryLog> log;
        std::optional<korvotest::FileSizeLimit> limit;
        if (c.fullDisk)
        {
            log.emplace();
            limit.emplace (64 * 1024);
        }
        if (c.closePanel)
        {
            env->filesDropped ({ pipeFile.getFullPathName(), storm.getFullPathName() }, 10, 10);
        }
        else
        {
            env->filesDropped ({ pipeFile.getFullPathName() }, 10, 10);
            env->filesDropped ({ storm.getFullPathName() }, 10, 10);
        }
        bool importingMeanwhile = false, boxOffMeanwhile = false;
        juce::MessageManager::callAsync ([&]
        {
            importingMeanwhile = env->isImporting();
            boxOffMeanwhile = ! env->soundBox.isEnabled();
            if (c.closePanel)
            {
                p.rig.engine.removePlaybackListener (p.panel.get());
                p.panel.reset();
            }
            held.go = true;
        });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return held.fed.load(); }, 60000));
        EXPECT_TRUE (held.goCameFirst) << "the window did not answer while the copy was held";
        EXPECT_TRUE (importingMeanwhile);
        EXPECT_TRUE (boxOffMeanwhile);

        if (c.closePanel)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return userFolder() == c.userFolder; }, 20000)) << userFolder().joinIntoString (", ");
            ASSERT_TRUE (korvotest::runPostedMessages (3)); // the answer, to a panel that is gone
            EXPECT_EQ (juce::MD5 (storm).toHexString(),
                       juce::MD5 (EnvironmentProcessor::getUserEnvironmentDir().getChildFile ("Storm.wav")).toHexString());
            continue;
        }
        ASSERT_TRUE (runMessageLoopUntil ([env] { return ! env->isImporting(); }, 20000));
        limit.reset();
        ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
        ASSERT_TRUE (korvotest::runPostedMessages (3));
        EXPECT_EQ (c.warnings, warnings.size());
        for (const auto& w : warnings)
            EXPECT_EQ (TRANS ("FailedImportSoundFile"), w);
        EXPECT_EQ (c.userFolder, userFolder());
        EXPECT_EQ (c.inUse, p.rig.engine.environment.getParameters().fileName);
        EXPECT_EQ (c.inUse, env->getSelectedName());
        EXPECT_EQ (steps + (c.userFolder.isEmpty() ? 0 : 1), p.steps());
        EXPECT_TRUE (env->soundBox.isEnabled());
        EXPECT_EQ (TRANS ("Sound"), env->soundLabel.getText());
    }
}
