// The assistant chat's dialogs (the framework's browser, where no desktop dialog program is
// installed): modal over the chat's window only, and closed with it. The window only hides (its
// page lives on), so a dialog left open stayed over the player, modal over all of it, and
// answering it later still granted the folder.
#include "WebTestSupport.h"
#include "Platform/FileDialog.h"
#include "Support/ChatPickerRig.h"

TEST (AIChatDialogs, HoldBackOnlyTheChatWindowAndCloseWithItAsCancelled)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    const int folders = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    if (! korvo::platform::FileDialog::commandFor ("t", {}, "*", folders).isEmpty())
        GTEST_SKIP() << "a desktop dialog program is installed: it opens its own window";

    korvotest::ChatPickerRig rig;
    ASSERT_TRUE (rig.openLibrary());
    juce::StringArray scripts, written;
    {
        AIChatWindow window (rig.engine, rig.library);
        auto& view = *window.getChatView();
        korvotest::keepChatSettingsNowhere (view, scripts, &written);
        const auto options = view.makeOptions();
        // Another window of the player, as the main window with its transport.
        juce::DocumentWindow player ("Player", juce::Colours::black, 0);
        player.setBounds (40, 40, 300, 200);
        player.setVisible (true);

        struct Case
        {
            const char* native;
        };
        for (const auto& c : { Case { "llmPickImages" }, Case { "llmPickFolder" } })
        {
            SCOPED_TRACE (c.native);
            // Twice: a dialog closed with the window does not hold the next one back.
            for (const char* id : { "r1", "r2" })
            {
                SCOPED_TRACE (id);
                scripts.clear();
                window.show();
                ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window.isShowing(); }, 10000));
                EXPECT_TRUE (korvotest::callNative (options, c.native, { id }).answered);
                ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::shownFileChooserBox() != nullptr; }, 20000))
                    << scripts.joinIntoString ("\n");

                // The dialog holds back its own window only.
                EXPECT_TRUE (view.isCurrentlyBlockedByAnotherModalComponent());
                EXPECT_FALSE (player.isCurrentlyBlockedByAnotherModalComponent()) << "the dialog blocks the whole player";

                window.closeButtonPressed();
                ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! window.isVisible(); }, 10000));
                EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::shownFileChooserBox() == nullptr; }, 10000))
                    << "the dialog stayed open after its window closed";
                EXPECT_TRUE (korvotest::runMessageLoopUntil (
                    [&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 10000))
                    << "the rest of the player is still blocked";
                EXPECT_TRUE (korvotest::runMessageLoopUntil (
                    [&] { return scripts.joinIntoString ("\n").contains ("\"cancelled\": true"); }, 10000))
                    << scripts.joinIntoString ("\n");
                EXPECT_FALSE (scripts.joinIntoString ("\n").contains ("already open")) << scripts.joinIntoString ("\n");
            }
        }
        EXPECT_TRUE (written.isEmpty()) << written.joinIntoString (", ");
        view.beginShutdown();
    }
}
