#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Settings/HelpBrowserWindow.h"

namespace helpbrowserkeys
{
// The reference is pages long: the paging keys move through it as soon as the window is open,
// before anything in it was clicked.
TEST (HelpBrowserKeys, PagingKeysScrollTheReferenceRightAfterOpening)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    HelpBrowserWindow help (HelpTopic::RemoteControlHelp);
    help.showCentered();
    ASSERT_NE (help.getPeer(), nullptr);
    juce::Component::unfocusAllComponents(); // the keys go to the window itself
    auto* view = help.getViewport();
    const int bottom = help.getPage()->getHeight() - view->getViewHeight();
    ASSERT_GT (bottom, 0);

    auto press = [&] (int key) { help.getPeer()->handleKeyPress (juce::KeyPress (key)); };
    struct Step { int key; std::function<bool (int)> at; const char* what; };
    const Step steps[] = {
        { juce::KeyPress::pageDownKey, [] (int y) { return y > 0; }, "page down" },
        { juce::KeyPress::endKey, [bottom] (int y) { return y == bottom; }, "end" },
        { juce::KeyPress::upKey, [bottom] (int y) { return y > 0 && y < bottom; }, "up" },
        { juce::KeyPress::homeKey, [] (int y) { return y == 0; }, "home" },
    };
    for (auto& s : steps)
    {
        press (s.key);
        // The scroll bar tells the view on the message loop.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return s.at (view->getViewPositionY()); }, 5000))
            << s.what << ": " << view->getViewPositionY();
    }
}
} // namespace helpbrowserkeys
