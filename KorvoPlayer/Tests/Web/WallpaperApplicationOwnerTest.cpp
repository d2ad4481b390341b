#include "Gui/PlayerProcess.h"
#include "Platform/WallpaperApplication.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace wallpaperappowner_detail
{
constexpr const char* pidFileVariable = "KORVO_WALLPAPER_OWNER_PID_FILE";
using korvotest::PlayerProcess;
} // namespace wallpaperappowner_detail

// The player (here a child test process) starts an application wallpaper and is then killed, as
// a crash would end it: the application, which runs in a session of its own, goes too. Left
// behind it was a desktop-level window that takes no focus and no clicks, which nothing ended.
TEST (WallpaperApplicationOwner, EndsWhenThePlayerIsKilled)
{
    using namespace wallpaperappowner_detail;
    korvotest::TempDir tmp;
    const auto pidFile = tmp.file ("application.pid");
    juce::StringPairArray variables;
    variables.set (pidFileVariable, pidFile.getFullPathName());
    const auto owner = korvotest::spawnChildTest ("WallpaperApplicationOwnerChild.DISABLED_StartsTheApplication", variables);
    ASSERT_GT (owner, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return pidFile.loadFileAsString().getIntValue() > 0; }, 60000));
    const pid_t application = pidFile.loadFileAsString().getIntValue();
    ASSERT_TRUE (PlayerProcess::isRunning (application));

    ::kill (owner, SIGKILL);
    int status = 0;
    ::waitpid (owner, &status, 0);
    const bool ended = korvotest::runMessageLoopUntil ([&] { return ! PlayerProcess::isRunning (application); }, 20000);
    if (! ended)
        ::kill (-application, SIGKILL);
    ::waitpid (application, nullptr, WNOHANG); // when this process is a subreaper it was adopted here
    EXPECT_TRUE (ended) << "the application outlived the player";
}

TEST (WallpaperApplicationOwnerChild, DISABLED_StartsTheApplication)
{
    using namespace wallpaperappowner_detail;
    const juce::File pidFile (juce::SystemStats::getEnvironmentVariable (pidFileVariable, {}));
    ASSERT_NE (pidFile, juce::File());
    juce::String error;
    auto app = WallpaperHelpers::WallpaperApplication::start (WallpaperHelpers::applicationCommandFor (juce::File ("/bin/sleep"), "300"),
                                                              { 0, 0, 200, 200 }, &error);
    ASSERT_NE (app, nullptr) << error;
    ASSERT_TRUE (pidFile.replaceWithText (juce::String (app->getPid())));
    // Until the test kills this process.
    korvotest::runMessageLoopUntil ([] { return false; }, 120000);
}
