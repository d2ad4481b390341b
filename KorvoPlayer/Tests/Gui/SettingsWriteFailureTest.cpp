#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "DSP/DspEffectBank.h"
#include "DSP/TimeDomainProcessor.h"
#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/SharedSettings.h"

namespace
{
using korvotest::FileSizeLimit;
using korvotest::MemoryLog;

int settingsNotices (const MainComponent& window)
{
    int shown = 0;
    auto& notifications = NotificationManager::getInstance();
    for (int i = 0; i < notifications.getNumVisibleToasts(); ++i)
        if (auto* toast = notifications.getVisibleToast (i))
            if (toast->getParentComponent() == &window && toast->getTitle() == TRANS ("SettingsCouldNotBeSaved"))
                ++shown;
    return shown;
}
// The real window over a data folder of its own, with the shared settings made afresh for it.
struct WindowOverFreshData
{
    WindowOverFreshData()
    {
        const auto data = temp.file ("data");
        if (! data.createDirectory())
            return;
        SharedSettings::shutdown();
        mc = korvotest::makeWindowOver (data, previousData);
    }
    ~WindowOverFreshData()
    {
        if (mc != nullptr)
            korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }
    korvotest::TempDir temp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

// A settings file that cannot be written (a full disk) keeps the old file; the failure is
// logged once with the file and the reason, and the window says so once until a save works.
TEST (SettingsWriteFailure, TheOldFileStaysAndTheUserIsToldOncePerFailingStreak)
{
    const struct
    {
        const char* name;
        bool savedAtOnce; // false: left to the store's timed write
    } cases[] = {
        { "a value saved at once", true },
        { "a value left to the timed write", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WindowOverFreshData window;
        auto& mc = window.mc;
        ASSERT_NE (mc, nullptr);

        SharedSettings::save ("lastVolumeLinear", 0.5);
        auto* user = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (user, nullptr);
        const auto file = user->getFile();
        ASSERT_TRUE (file.loadFileAsString().contains ("0.5"));

        const auto change = [&] (double volume)
        {
            if (c.savedAtOnce)
                SharedSettings::save ("lastVolumeLinear", volume);
            else
                user->setValue ("lastVolumeLinear", volume);
        };
        const auto failingRound = [&] (double first, double second, juce::String& said)
        {
            const auto before = file.loadFileAsString();
            MemoryLog log;
            {
                FileSizeLimit full (64);
                change (first);
                if (c.savedAtOnce)
                    change (second);
                else
                    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&, shown = settingsNotices (*mc)] { return settingsNotices (*mc) > shown; }, 20000));
            }
            korvotest::runPostedMessages (4);
            said = log.take();
            EXPECT_EQ (file.loadFileAsString(), before);
        };

        juce::String said;
        failingRound (0.25, 0.125, said);
        const auto line = "Could not save " + file.getFullPathName() + ": ";
        EXPECT_GE (said.indexOf (line), 0) << said;
        EXPECT_EQ (said.indexOf (line), said.lastIndexOf (line)) << said;
        EXPECT_TRUE (said.contains ("File too large")) << said;
        EXPECT_FALSE (said.contains ("0.25") || said.contains ("0.125")) << said;
        EXPECT_EQ (settingsNotices (*mc), 1);

        // A save that works again ends the streak: the next failure is told again.
        SharedSettings::save ("lastVolumeLinear", 0.75);
        EXPECT_TRUE (file.loadFileAsString().contains ("0.75"));
        failingRound (0.375, 0.875, said);
        EXPECT_GE (said.indexOf (line), 0) << said;
        EXPECT_EQ (settingsNotices (*mc), 2);
    }
}

// The effect settings on a full disk: the old file stays and the window says so, once until a
// save works again.
TEST (SettingsWriteFailure, EffectSettingsThatCannotBeSavedAreTold)
{
    WindowOverFreshData window;
    auto& mc = window.mc;
    ASSERT_NE (mc, nullptr);
    auto& engine = mc->getPlaybackEngine();
    ASSERT_NE (engine.effectBank, nullptr);
    auto& bypassed = engine.effectBank->timeDomain->bypassed;
    ASSERT_TRUE (engine.dspConfigManager.saveConfig (*engine.effectBank));
    const auto file = AppPaths::locate ("dsp_config.xml");

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        const auto before = file.loadFileAsString();
        ASSERT_TRUE (before.isNotEmpty());
        bypassed.store (! bypassed.load());
        MemoryLog log;
        {
            FileSizeLimit full (64);
            EXPECT_FALSE (engine.dspConfigManager.saveConfig (*engine.effectBank));
            EXPECT_FALSE (engine.dspConfigManager.saveConfig (*engine.effectBank));
        }
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return settingsNotices (*mc) >= round; }, 20000));
        korvotest::runPostedMessages (4);
        EXPECT_TRUE (log.take().contains (file.getFullPathName())) << "the failure is logged with the file";
        EXPECT_EQ (settingsNotices (*mc), round);
        EXPECT_EQ (file.loadFileAsString(), before);
        // A save that works ends the streak; the disk is then full once more.
        ASSERT_TRUE (engine.dspConfigManager.saveConfig (*engine.effectBank));
    }
}

// Pages and tools also save the shared settings straight away; a disk that fills in the middle
// of that write must not leave a cut-off file in place of the whole one.
TEST (SettingsWriteFailure, ADirectSaveThatRunsOutOfSpaceLeavesTheOldFileWhole)
{
    WindowOverFreshData shown;
    ASSERT_NE (shown.mc, nullptr);

    auto* user = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (user, nullptr);
    user->setValue ("lyricsFontScale", 1.25);
    ASSERT_TRUE (user->saveIfNeeded());
    const auto file = user->getFile();
    const auto before = file.loadFileAsString();
    ASSERT_GT (before.getNumBytesAsUTF8(), (size_t) 256);

    user->setValue ("lyricsFontScale", 1.5);
    bool saved = true;
    {
        MemoryLog log;
        FileSizeLimit full (256);
        saved = user->saveIfNeeded();
    }
    EXPECT_FALSE (saved);
    EXPECT_EQ (file.loadFileAsString(), before);

    // With room again the change is written whole.
    EXPECT_TRUE (user->saveIfNeeded());
    EXPECT_TRUE (file.loadFileAsString().contains ("1.5"));
    EXPECT_TRUE (juce::parseXML (file) != nullptr);
}
