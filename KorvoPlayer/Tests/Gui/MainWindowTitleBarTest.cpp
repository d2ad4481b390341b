// The title bar inside the real main window: where it sits, Ctrl+K, the window buttons and what
// they say on hover.

#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"

using korvotest::runMessageLoopUntil;

namespace
{
// The main component in a frameless window of its own, as the application shows it.
void showInWindow (juce::DocumentWindow& window, MainComponent& mc, juce::Rectangle<int> bounds)
{
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    window.setContentNonOwned (&mc, false);
    window.setBounds (bounds);
    window.setVisible (true);
    mc.mainWindow = &window;
}
} // namespace

TEST (MainWindowTitleBar, SitsAcrossTheTopAndReachesTheWindow)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);

    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    showInWindow (window, *mc, { 40, 40, 1000, 620 });
    runMessageLoopUntil ([&]
    {
        window.toFront (true);
        return window.getPeer() != nullptr && window.getPeer()->isFocused();
    }, 10000);

    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getParentComponent(), mc.get());
    EXPECT_EQ (bar->getBounds().withY (0), juce::Rectangle<int> (0, 0, mc->getWidth(), 48));
    EXPECT_LE (bar->searchEditor.getRight() + 8, bar->getWidth() - 440) << "the narrowest window keeps the field clear of the row";

    // Ctrl+K puts the caret into the search field.
    mc->grabKeyboardFocus();
    EXPECT_TRUE (mc->keyPressed (juce::KeyPress ('k', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (bar->searchEditor.hasKeyboardFocus (false));
    EXPECT_FALSE (mc->keyPressed (juce::KeyPress ('k', juce::ModifierKeys::altModifier, 0)));

    // The maximise button switches full screen on and off again.
    bar->findButton ("Maximize")->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isFullScreen(); }, 5000));
    bar->findButton ("Maximize")->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window.isFullScreen(); }, 5000));

    mc->mainWindow = nullptr;
    window.clearContentComponent();
}

// Every title-bar button says what it does on hover: the component under its centre in the real
// window (what the tooltip window asks) carries the button's text in the user's language.
TEST (MainWindowTitleBar, EveryButtonHasATooltipInTheUsersLanguage)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    showInWindow (window, *mc, { 0, 0, 1728, 972 });
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);

    const std::pair<const char*, const char*> cases[] = {
        { "Settings", "Settings" },   { "Tools", "Tools" },           { "Notifications", "Notifications" }, { "Downloads", "Downloads" },
        { "Pip", "MiniPlayer" },      { "RemoteControl", "RemoteControl" }, { "Wallpaper", "Wallpaper" },   { "Minimize", "Minimize" },
        { "Maximize", "ToggleFullScreen" }, { "Close", "Close" },
    };
    juce::StringArray seen;
    for (auto [name, key] : cases)
    {
        SCOPED_TRACE (name);
        auto* button = bar->findButton (name);
        ASSERT_NE (button, nullptr);
        ASSERT_TRUE (button->isShowing());
        const auto centre = mc->getLocalPoint (bar, button->getBounds().getCentre());
        auto* hit = mc->getComponentAt (centre);
        auto* under = dynamic_cast<juce::TooltipClient*> (hit);
        ASSERT_NE (under, nullptr) << "under the button: " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
        EXPECT_EQ (under->getTooltip(), juce::translate (key));
        EXPECT_TRUE (under->getTooltip().isNotEmpty());
        EXPECT_FALSE (seen.contains (under->getTooltip())) << "two buttons say the same";
        seen.add (under->getTooltip());
    }
    mc->mainWindow = nullptr;
    window.clearContentComponent();
}
