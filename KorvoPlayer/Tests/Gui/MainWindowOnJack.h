#pragma once

// A main window made on a dummy JACK server of the test's own, its device in the stored profile.

#include "Gui/PlayerProcess.h"
#include "Gui/WindowTestKit.h"
#include "Utils/AppPaths.h"

#include <optional>

namespace korvotest
{
class MainWindowOnJack : public ::testing::Test
{
protected:
    DummyJack jack;
    std::optional<ScopedEnv> server, noStart;
    const juce::File profiles = AppPaths::locate ("output_device_profiles.xml");

    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "the main window is shown on a display";
        if (! jack.ready)
            GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
        server.emplace ("JACK_DEFAULT_SERVER", jack.name);
        noStart.emplace ("JACK_NO_START_SERVER", "1");
        ASSERT_TRUE (writeJackDeviceProfile (profiles));
    }
    void TearDown() override { profiles.deleteFile(); }
};
} // namespace korvotest
