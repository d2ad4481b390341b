// The assistant chat's image and folder dialogs on a desktop with a window manager, where no
// desktop dialog program is installed and the framework's own browser opens: a click into the
// chat (its page lives in a window of another process, so the player never sees that click)
// must not bury the dialog, and asking again brings the open dialog back to the front.
#include "WebTestSupport.h"
#include "Platform/FileDialog.h"
#include "Platform/ProcessRunner.h"
#include "Support/ChatPickerRig.h"
#include "Support/DesktopUnderWindowManager.h"

namespace aichatpickerstest
{
constexpr const char* desktopFlag = "KORVO_CHAT_PICKERS_DESKTOP";

juce::String xprop (const juce::String& property)
{
    return korvo::platform::runProcess ({ "xprop", "-root", "-notype", property }, 10000).output;
}

// The managed windows, bottom to top.
juce::Array<juce::int64> stacking()
{
    juce::Array<juce::int64> ids;
    for (auto token : juce::StringArray::fromTokens (xprop ("_NET_CLIENT_LIST_STACKING").fromFirstOccurrenceOf ("#", false, false), ",", {}))
        if ((token = token.trim()).startsWith ("0x"))
            ids.add (token.substring (2).getHexValue64());
    return ids;
}

juce::int64 activeWindow()
{
    const auto text = xprop ("_NET_ACTIVE_WINDOW").fromFirstOccurrenceOf ("#", false, false).trim();
    return text.startsWith ("0x") ? text.substring (2).getHexValue64() : 0;
}

juce::int64 idOf (juce::Component& c)
{
    return (juce::int64) (juce::pointer_sized_uint) c.getWindowHandle();
}

} // namespace aichatpickerstest

namespace cp = aichatpickerstest;

TEST (AIChatPickers, TheDialogsStayAboveTheChatAndComeBackWhenAskedAgain)
{
    if (juce::SystemStats::getEnvironmentVariable (cp::desktopFlag, {}).isEmpty())
    {
        const int folders = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        if (! korvo::platform::FileDialog::commandFor ("t", {}, "*", folders).isEmpty())
            GTEST_SKIP() << "a desktop dialog program is installed: it opens its own window";
        if (! korvotest::hasXvfbAndOpenbox())
            GTEST_FAIL() << "needs Xvfb and openbox (scripts/setup.sh)";
        for (auto* tool : { "xprop", "xdotool" })
            ASSERT_EQ (korvotest::runCommand (juce::String ("command -v ") + tool + " > /dev/null"), 0) << tool << " missing (scripts/setup.sh)";
        EXPECT_EQ (korvotest::runOnOwnDesktop ("AIChatPickers.TheDialogsStayAboveTheChatAndComeBackWhenAskedAgain", cp::desktopFlag,
                                               "1280x800x24"),
                   0);
        return;
    }

    korvotest::ChatPickerRig rig;
    ASSERT_TRUE (rig.openLibrary());
    juce::StringArray scripts;
    {
        AIChatWindow::ChatWebView view (rig.engine, rig.library);
        korvotest::keepChatSettingsNowhere (view, scripts);
        const auto options = view.makeOptions();

        juce::DocumentWindow chat ("Chat", juce::Colours::darkgrey, 0);
        chat.setUsingNativeTitleBar (true);
        chat.setContentNonOwned (&view, false);
        chat.setBounds (100, 80, 900, 640);
        chat.setVisible (true);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return cp::stacking().contains (cp::idOf (chat)); }, 20000));

        struct Case
        {
            const char* native;
            const char* refusal;
        };
        for (const auto& c : { Case { "llmPickImages", "an image picker is already open" },
                               Case { "llmPickFolder", "a folder picker is already open" } })
        {
            SCOPED_TRACE (c.native);
            scripts.clear();
            EXPECT_TRUE (korvotest::callNative (options, c.native, { "r1" }).answered);
            juce::FileChooserDialogBox* box = nullptr;
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (box = korvotest::shownFileChooserBox()) != nullptr
                                                                      && cp::stacking().contains (cp::idOf (*box)); }, 20000));
            const auto dialog = cp::idOf (*box), owner = cp::idOf (chat);

            // The window manager raises the chat, as a click into its page does.
            ASSERT_EQ (korvotest::runCommand ("xdotool windowactivate --sync " + juce::String (owner) + " windowraise " + juce::String (owner)), 0);
            korvotest::runMessageLoopUntil ([&] { return cp::activeWindow() == owner; }, 5000);
            const auto afterClick = cp::stacking();
            EXPECT_GT (afterClick.indexOf (dialog), afterClick.indexOf (owner)) << "the dialog went under the chat";

            // Asked again: refused, and the open dialog is the active window.
            EXPECT_TRUE (korvotest::callNative (options, c.native, { "r2" }).answered);
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return scripts.joinIntoString ("\n").contains (c.refusal); }, 10000));
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return cp::activeWindow() == dialog; }, 10000))
                << "the open dialog was not brought to the front";
            const auto afterAsk = cp::stacking();
            EXPECT_EQ (afterAsk.getLast(), dialog);

            // Cancelled: the first request is answered, and the dialog goes.
            box->exitModalState (0);
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return scripts.joinIntoString ("\n").contains ("\"cancelled\": true"); }, 10000))
                << scripts.joinIntoString ("\n");
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::shownFileChooserBox() == nullptr; }, 10000));
        }
        view.beginShutdown();
    }
}
