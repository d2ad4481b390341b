#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Gui/SharedOutputKit.h"
#include "Support/ExclusiveFileSink.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/SettingsPanel.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SystemShellManager.h"
#include "Utils/Engine/PlaybackEngine.h"

// The exclusive switch of the settings window on a device that only the shared type has (a
// sound server's device, a PCM the exclusive type does not list): the device stays shared, so
// the effect chain must go on running, as it does when the same stored choice is applied at
// the next start.
namespace exclusiveswitchshared
{
class ExclusiveSwitchOnSharedOnlyDevice : public korvotest::SettingsOverLoadedWindow
{
protected:
    void TearDown() override
    {
        if (mc != nullptr)
            mc->getPlaybackEngine().getDeviceManager().closeAudioDevice();
        korvotest::SettingsOverLoadedWindow::TearDown();
        korvotest::forgetOwnAlsaPcms();
    }
};

TEST_F (ExclusiveSwitchOnSharedOnlyDevice, KeepsTheEffectChainRunning)
{
    const juce::String sinkName ("Korvo shared-only sink");
    // Listed by the shared ALSA type through its hint; the exclusive type lists no extra PCM.
    ASSERT_TRUE (korvotest::useOwnAlsaPcms (tmp.get(),
        korvotest::fileSinkPcm ("korvoshared", tmp.file ("out.raw"), sinkName) + korvotest::nullPcm, ""));
    const auto unopened = korvotest::restartOnSharedOutput (mc, sinkName);
    ASSERT_NE (mc, nullptr);
    if (unopened.isNotEmpty())
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here: " << unopened;
    auto& engine = mc->getPlaybackEngine();
    ASSERT_FALSE (engine.dspSource->passthrough.load());
    const auto id = engine.getCurrentOutputDeviceId();

    SettingsPanel::Callbacks cb;
    mc->fillSettingsCallbacks (cb);
    auto panel = std::make_unique<SettingsPanel> (std::move (cb));
    panel->setSize (1000, 750);
    panel->resized();
    panel->buildContent();
    auto* toggle = panel->getExclusiveModeToggle();
    ASSERT_NE (toggle, nullptr);
    toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));

    auto& dm = engine.getDeviceManager();
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getTypeName(), ExclusiveOutput::sharedTypeName);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getName(), sinkName);
    EXPECT_FALSE (engine.dspSource->passthrough.load()) << "the effects stopped on a device that plays shared";
    const auto* profile = engine.outputProfiles.getProfile (id);
    ASSERT_NE (profile, nullptr) << id;
    EXPECT_TRUE (profile->exclusiveMode); // the user's choice stays stored

    // Applying the stored choice again, as the next start does, gives the same.
    auto* shell = mc->getShellManager();
    ASSERT_NE (shell, nullptr);
    shell->outputDevices.applyOutputDeviceProfile (id);
    EXPECT_FALSE (engine.dspSource->passthrough.load());
}
} // namespace exclusiveswitchshared
