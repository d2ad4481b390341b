// Where the environment tab's preview reads its sound file.
#include "DspPanelRig.h"
#include "Support/KeptFiles.h"
#include "UI/DspWindow/EnvironmentControl.h"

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
} // namespace environmentpreviewread

using namespace environmentpreviewread;

// The preview plays on the output device, whose thread must never wait for the disk: the file is
// read ahead on a thread of the preview's own, which ends with the preview.
TEST (DspEnvironmentSound, PreviewReadsItsFileOffTheDeviceThread)
{
    BuiltInSound sound ("Wind.wav");
    PanelRig p (4.0);
    p.rig.engine.holdOutputDevice();
    p.panel->selectTab (17);
    auto* env = dynamic_cast<EnvironmentControl*> (p.panel->getControl (17));
    ASSERT_NE (nullptr, env);
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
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
