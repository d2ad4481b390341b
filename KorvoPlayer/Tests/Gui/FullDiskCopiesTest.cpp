// Copies into a folder whose disk is full: what the user started says that it failed, no part
// of a copy is left, and the source stays whole (the framework's copy counted its failed writes
// as done, so a cut-short sound, skin or plug-in was taken as imported).
#include "DspPanelRig.h"
#include "DSP/EnvironmentProcessor.h"
#include "Support/ZipFixtures.h"
#include "UI/DspWindow/EnvironmentControl.h"
#include "Web/SkinImport.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace fulldiskcopies
{
using namespace dspwindowtest;

// A small file system over `folder` while it lives: the tests run in a mount namespace of their
// own (see TestMain), so it goes with the process at the latest.
struct SmallDisk
{
    SmallDisk (const juce::File& f, int kib) : folder (f)
    {
        folder.createDirectory();
        const auto options = "size=" + juce::String (kib) + "k";
        mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.toRawUTF8()) == 0;
        if (! mounted)
            why = std::strerror (errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    juce::StringArray contents() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));
        return names;
    }

    const juce::File folder;
    bool mounted = false;
    juce::String why;
};

juce::String randomText (int bytes, int seed)
{
    juce::Random random (seed);
    juce::String text;
    text.preallocateBytes ((size_t) bytes);
    for (int i = 0; i < bytes; ++i)
        text += (juce::juce_wchar) ('a' + random.nextInt (26));
    return text;
}
} // namespace fulldiskcopies

using namespace fulldiskcopies;

TEST (FullDiskCopies, EachImportSaysItFailedAndKeepsTheSource)
{
    TempDir dir;
    PanelRig p;
    juce::StringArray warnings;
    auto* env = showEnvironment (p, warnings);
    ASSERT_NE (nullptr, env);
    p.panel->warningSeam = [&warnings] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); };
    juce::File offered;
    p.panel->choosePluginSeam = [&offered] (std::function<void (juce::File)> done) { done (offered); };

    const auto sound = writeTone (dir.file ("Storm.wav"), 3.0);
    const auto skin = dir.file ("Big.zip");
    {
        const auto zip = korvotest::zips::build ({ { "index.html", "<p>" }, { "app.js", randomText (300000, 1) } });
        ASSERT_TRUE (skin.replaceWithData (zip.getData(), zip.getSize()));
    }
    const auto bundle = dir.file ("Wide.vst3");
    const auto library = bundle.getChildFile ("Contents/x86_64-linux/Wide.so");
    ASSERT_TRUE (library.getParentDirectory().createDirectory());
    ASSERT_TRUE (library.replaceWithText (randomText (300000, 2)));

    const SkinImportStrings strings { "not-a-zip", "bad-zip", "no-entry", "copy-failed", "imported" };
    juce::String skinMessage;
    const struct
    {
        const char* name;
        juce::File folder; // on the full disk
        juce::File source;
        std::function<void()> start;
        std::function<juce::String()> told; // what the user was told
        juce::String expected;
    } cases[] = {
        { "a sound dropped on the environment effect", EnvironmentProcessor::getUserEnvironmentDir(), sound,
          [&] { env->filesDropped ({ sound.getFullPathName() }, 10, 10);
                ASSERT_TRUE (runMessageLoopUntil ([env] { return ! env->isImporting(); }, 20000)); },
          [&] { return warnings.joinIntoString ("|"); }, TRANS ("FailedImportSoundFile") },
        { "a skin archive imported in the settings", dir.file ("skins"), skin,
          [&] { skinMessage = SkinImport::importArchives ({ skin }, strings, dir.file ("skins"))[0].message; },
          [&] { return skinMessage; }, "copy-failed" },
        { "a VST3 bundle added in the DSP window", p.panel->getPluginsDirectory(), library,
          [&] { offered = bundle; p.panel->addExternalPlugin(); },
          [&] { return warnings.joinIntoString ("|"); }, TRANS ("CopyFailed") + ": " + TRANS ("FailedCopyPluginToAppData") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.folder.deleteRecursively();
        SmallDisk disk (c.folder, 64);
        if (! disk.mounted)
            GTEST_SKIP() << "cannot mount a small file system (" << disk.why << "); needs root in the tests' own mount namespace";
        warnings.clear();
        const auto sum = juce::MD5 (c.source).toHexString();
        c.start();
        ASSERT_TRUE (korvotest::runPostedMessages (3));
        EXPECT_EQ (c.expected, c.told());
        EXPECT_EQ ("", disk.contents().joinIntoString (", ")) << "no part of a copy stays";
        EXPECT_EQ (sum, juce::MD5 (c.source).toHexString());
    }
    EXPECT_EQ (0, (int) p.rig.engine.pluginManager.plugins.size());
}
