// Sounds whose file names come near the file system's 255 bytes, dropped on the environment
// effect: each is copied in whole, listed and chosen.
#include "DspPanelRig.h"
#include "DSP/EnvironmentProcessor.h"
#include "Support/LongFileNames.h"
#include "UI/DspWindow/EnvironmentControl.h"

namespace longnamesoundimport
{
using namespace dspwindowtest;
} // namespace longnamesoundimport

using namespace longnamesoundimport;

// Drops tones with names of 200 to 255 bytes, in ASCII and in multi-byte letters, on the
// environment effect one after another. An import goes on after filesDropped returns, so each
// round waits for it to end and runs the posted messages before reading the warnings, the selected
// name and the copy.
TEST (LongNameSoundImport, ADroppedSoundWithANameNearTheLimitIsImported)
{
    TempDir dir;
    PanelRig p;
    juce::StringArray warnings;
    auto* env = showEnvironment (p, warnings);
    ASSERT_NE (nullptr, env);
    const auto userDir = EnvironmentProcessor::getUserEnvironmentDir();
    juce::StringArray imported;

    for (const bool multiByte : { false, true })
        for (const int bytes : { 200, 235, 250, 255 })
        {
            SCOPED_TRACE (juce::String (bytes) + (multiByte ? " bytes, multi-byte" : " bytes, ASCII"));
            const auto name = fileNameOfBytes (bytes, multiByte, ".wav");
            const auto sound = writeTone (dir.file (name), 1.0);
            imported.add (name);
            ASSERT_TRUE (sound.existsAsFile());
            // All eight drops share this list, so emptying it ties a warning to the name that
            // caused it.
            warnings.clear();
            env->filesDropped ({ sound.getFullPathName() }, 10, 10);
            ASSERT_TRUE (runMessageLoopUntil ([env] { return ! env->isImporting(); }, 20000));
            ASSERT_TRUE (korvotest::runPostedMessages (3));
            EXPECT_EQ ("", warnings.joinIntoString ("|"));
            EXPECT_EQ (name, env->getSelectedName());
            const auto copy = userDir.getChildFile (name);
            // Comparing contents catches a copy that has the right name but is cut short.
            EXPECT_EQ (juce::MD5 (sound).toHexString(), juce::MD5 (copy).toHexString());
            EXPECT_EQ (0, (int) userDir.findChildFiles (juce::File::findFiles, false, "*.tmp-*").size());
        }
    // The copies lie outside the test's own folder, so they are deleted by name, after the
    // engine's loads have ended.
    ASSERT_TRUE (p.rig.engine.environment.waitForLoads (5000));
    for (const auto& name : imported)
        userDir.getChildFile (name).deleteFile();
}
