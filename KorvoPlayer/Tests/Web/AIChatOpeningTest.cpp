// Opening the assistant's chat ends no one else's process: a program whose command line names a
// project of the skins folder (an editor on its vite config, the server of a chat open now)
// lives on. What an earlier run left is ended at the player's start, from its own records.
#include "WebTestSupport.h"
#include "Support/ChatPickerRig.h"
#include "Web/WebViewPageSetup.h"

namespace chatopening
{
TEST (AIChatOpening, EndsNoProcessWhoseCommandLineNamesTheSkinsFolder)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::ChatPickerRig rig;
    ASSERT_TRUE (rig.openLibrary());
    const auto project = WebViewPageSetup::nowPlayingSkinsRoot().getChildFile ("mine");
    ASSERT_TRUE (project.createDirectory());
    const auto config = project.getChildFile ("vite.config.js");
    ASSERT_TRUE (config.replaceWithText ("export default {}\n"));
    // Ends with the test however it ends.
    juce::ChildProcess editor;
    ASSERT_TRUE (editor.start (juce::StringArray { "setpriv", "--pdeathsig", "KILL", "python3", "-c", "import time; time.sleep(600)",
                                                   config.getFullPathName() },
                               0));
    {
        AIChatWindow window (rig.engine, rig.library);
        juce::StringArray scripts;
        korvotest::keepChatSettingsNowhere (*window.getChatView(), scripts);
        window.show();
        // A kill by name came within a moment of the opening.
        EXPECT_FALSE (korvotest::runMessageLoopUntil ([&] { return ! editor.isRunning(); }, 5000))
            << "opening the chat killed a process that is not its own";
    }
    EXPECT_TRUE (editor.isRunning());
    editor.kill();
}
} // namespace chatopening
