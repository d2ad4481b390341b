#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Gui/XWindowTree.h"
#include <X11/Xlib.h>

// What the screen shows after a language is chosen, not only what the components hold: a text
// the framework keeps without drawing it stays in the old language until something else repaints.

using LanguageOnScreen = korvotest::SettingsOverLoadedWindow;

namespace
{
// The share of the component's screen pixels that match the component drawn afresh from its state.
double shownAsDrawn (::Display* d, juce::Component& c)
{
    if (auto* peer = c.getPeer())
        peer->performAnyPendingRepaintsNow();
    auto* top = c.getTopLevelComponent();
    const auto drawn = top->createComponentSnapshot (top->getLocalArea (&c, c.getLocalBounds()), true, 1.0f);
    const auto shot = korvotest::xtree::Capture::of (d, c.getScreenBounds());
    if (shot.pixels.empty() || drawn.getWidth() != shot.area.getWidth() || drawn.getHeight() != shot.area.getHeight())
        return 0.0;
    size_t same = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
        {
            const auto a = drawn.getPixelAt (x, y);
            const auto b = shot.at (x, y);
            const int worst = juce::jmax (std::abs ((int) a.getRed() - (int) ((b >> 16) & 0xff)),
                                          std::abs ((int) a.getGreen() - (int) ((b >> 8) & 0xff)),
                                          std::abs ((int) a.getBlue() - (int) (b & 0xff)));
            same += worst <= 24 ? 1 : 0;
        }
    return (double) same / (double) shot.pixels.size();
}
} // namespace

// The settings window's search box shows its hint in the language chosen while the window is open.
TEST_F (LanguageOnScreen, TheSettingsSearchHintFollowsTheChoice)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::ShippedLanguages shipped;
    ASSERT_EQ (shipped.choose (0), "English");
    auto* d = XOpenDisplay (nullptr);
    ASSERT_NE (d, nullptr);
    struct CloseDisplay
    {
        ::Display* d;
        ~CloseDisplay() { XCloseDisplay (d); }
    } closeDisplay { d };

    ASSERT_TRUE (mc->perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)));
    auto* panel = mc->getDialogManager()->getSettingsPanel();
    ASSERT_TRUE (panel != nullptr && panel->isShowing());
    auto& box = panel->getSearchBox();
    // A blinking caret is the only thing allowed to differ.
    const auto matches = [&] { return shownAsDrawn (d, box) > 0.995; };
    ASSERT_TRUE (korvotest::runMessageLoopUntil (matches, 10000)) << "the box never showed as drawn: " << shownAsDrawn (d, box);

    auto* combo = panel->getLanguageCombo();
    ASSERT_NE (combo, nullptr);
    combo->setSelectedItemIndex (7, juce::sendNotificationSync);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return panel->getLanguageCombo() != combo; }, 5000));
    ASSERT_EQ (box.getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Rechercher..."));
    EXPECT_TRUE (korvotest::runMessageLoopUntil (matches, 10000)) << "the screen kept the old hint: " << shownAsDrawn (d, box);
    korvotest::xtree::Capture::of (d, box.getScreenBounds()).keep ("settings-search-hint-fr");
}
