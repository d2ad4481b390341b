#include "Gui/PlayerProcess.h"
#include "Gui/WindowTestKit.h"
#include "Remote/HttpServer.h"
#include "Remote/RemoteRig.h"
#include "UI/DialogManager.h"
#include "UI/RemoteControlPopup.h"
#include "UI/Shell/MainComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

#include <gtest/gtest.h>

// The widget finds the player through korvoHttpPort in shared.json. It must name the port only
// while the player's own server holds it: another user's player (or any program) on that port
// would otherwise be shown and driven by the widget.
namespace sharedportfile
{
// The port the widget sends its requests to, by its own reading of the file: none (0) for a
// value above the port range, 8080 for a missing, unreadable or non-positive one.
int portTheWidgetAsks (const juce::File& shared)
{
    const auto root = juce::JSON::parse (shared.loadFileAsString());
    const auto& v = root["korvoHttpPort"];
    if (! (v.isInt() || v.isInt64()) || v.isBool() || (juce::int64) v < 1)
        return 8080;
    return (juce::int64) v > 65535 ? 0 : (int) (juce::int64) v;
}

int pingStatus (int port)
{
    return remotetest::get (port, "/api/v1/system/ping").status;
}

struct StartCase
{
    const char* name;
    bool enabled;
    bool portHeldByAnother; // else port 0: the system picks a free one
};

void PrintTo (const StartCase& c, std::ostream* os) { *os << c.name; }

class PlayerStart : public ::testing::TestWithParam<StartCase>
{
};

// The real player started on a held port, switched off, or on a free one; then quit as the
// desktop quits it. The file starts as a crashed earlier run left it, naming the held port.
TEST_P (PlayerStart, TheSharedFileNamesOnlyThePortItsServerHolds)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for the player (the suite runs under xvfb-run)";
    const auto& c = GetParam();
    korvotest::TempDir home;
    korvotest::PlayerProcess player (home.get());

    // Another program's listener, without port sharing, as another user's player holds 8080.
    juce::StreamingSocket other;
    const int held = korvotest::unusedLoopbackTcpPort();
    ASSERT_TRUE (other.createListener (held, "127.0.0.1"));

    const auto shared = player.configFolder().getChildFile ("shared.json");
    ASSERT_TRUE (player.configFolder().createDirectory());
    ASSERT_TRUE (shared.replaceWithText ("{\"korvoHttpPort\": " + juce::String (held) + "}"));
    ASSERT_TRUE (player.settingsFile().replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"httpEnabled\" val=\""
        + juce::String (c.enabled ? 1 : 0) + "\"/>\n  <VALUE name=\"httpPort\" val=\"" + juce::String (c.portHeldByAnother ? held : 0)
        + "\"/>\n</PROPERTIES>\n"));

    const pid_t pid = player.start ({});
    ASSERT_GT (pid, 0);
    // A check below that ends the test early must not leave the player running.
    const juce::ScopeGuard reap { [pid]
    {
        if (::waitpid (pid, nullptr, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    } };
    const auto said = ! c.enabled ? juce::String ("[HTTP] Server disabled in settings")
                    : c.portHeldByAnother ? "[HTTP] Server FAIL on port " + juce::String (held)
                                          : juce::String ("[HTTP] Server OK on port 0");
    const bool settled = player.waitForLog (said, 60000);
    ASSERT_TRUE (settled) << "no \"" << said << "\" in\n" << player.runLog();

    const int ownPort = korvotest::remotePortIn (player.runLog());
    if (c.enabled && ! c.portHeldByAnother)
    {
        ASSERT_GT (ownPort, 0);
        EXPECT_EQ (portTheWidgetAsks (shared), ownPort) << shared.loadFileAsString();
        EXPECT_EQ (pingStatus (ownPort), 200);
    }
    else
    {
        EXPECT_EQ (ownPort, 0) << player.runLog();
        EXPECT_EQ (portTheWidgetAsks (shared), 0) << shared.loadFileAsString();
    }

    // Quit as the desktop quits a player whose window is up.
    EXPECT_TRUE (player.waitForLog ("[Startup] main window visible, peer=OK", 60000)) << player.runLog();
    ::kill (pid, SIGTERM);
    EXPECT_EQ (korvotest::PlayerProcess::waitForExit (pid, 30000), 0);
    EXPECT_EQ (portTheWidgetAsks (shared), 0) << "after the quit: " << shared.loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (SharedPortFile, PlayerStart,
                          ::testing::Values (StartCase { "PortHeldByAnother", true, true }, StartCase { "SwitchedOff", false, true },
                                             StartCase { "FreePort", true, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The remote-control popup of the real window changes the port and switches the server; the
// file follows each change, and the quit takes the port out of it.
TEST (SharedPortFile, FollowsThePopupsChangesAndTheQuit)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display for the main window (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    const int first = korvotest::unusedLoopbackTcpPort();
    std::unique_ptr<MainComponent> mc;
    // However the test ends, the window goes and later tests get their folder back.
    struct GiveBack
    {
        std::unique_ptr<MainComponent>& mc;
        const juce::File previousData = AppPaths::getDataFolder();
        ~GiveBack()
        {
            korvotest::closeWindowOver (mc, previousData);
            SharedSettings::shutdown();
        }
    } giveBack { mc };
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    // The settings store outlives a test: this one starts from its own values in its own folder.
    SharedSettings::shutdown();
    {
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        s->setValue (remote::keys::httpEnabled, true);
        s->setValue (remote::keys::httpPort, first);
        s->setValue (remote::keys::httpLanAccess, false);
        s->saveIfNeeded();
    }
    mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1400, 900);
    const auto shared = AppPaths::getSharedFile();
    ASSERT_TRUE (shared.isAChildOf (tmp.get())) << shared.getFullPathName();
    EXPECT_EQ (portTheWidgetAsks (shared), first);

    mc->getDialogManager()->handleRemoteControlClicked();
    auto* popup = mc->getDialogManager()->getRemoteControlPopup();
    ASSERT_NE (popup, nullptr);

    juce::StreamingSocket other;
    const int held = korvotest::unusedLoopbackTcpPort();
    ASSERT_TRUE (other.createListener (held, "127.0.0.1"));
    const int second = korvotest::unusedLoopbackTcpPort();

    enum class Act { applyPort, flipSwitch };
    struct Step
    {
        const char* what;
        Act act;
        int port;      // for applyPort
        int published; // what the widget then asks; 0: nothing
    };
    const Step steps[] = {
        { "a port another program holds", Act::applyPort, held, 0 },
        { "a free port", Act::applyPort, second, second },
        { "switched off", Act::flipSwitch, 0, 0 },
        { "switched on again", Act::flipSwitch, 0, second },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (step.act == Act::applyPort)
        {
            popup->httpPortEditor.setText (juce::String (step.port));
            popup->httpApplyButton.triggerClick();
        }
        else
            popup->httpToggle.mouseDown (korvotest::mouseAt (popup->httpToggle, { 5, 5 }));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return portTheWidgetAsks (shared) == step.published; }, 10000))
            << shared.loadFileAsString();
        if (step.published != 0)
            EXPECT_EQ (pingStatus (step.published), 200);
    }

    mc->prepareForFastExit();
    EXPECT_EQ (portTheWidgetAsks (shared), 0) << "after the quit: " << shared.loadFileAsString();
}
} // namespace sharedportfile
