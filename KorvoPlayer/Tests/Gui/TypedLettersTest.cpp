// Keys typed on the real window's search fields, sent through the X server as a keyboard sends
// them. The locale's character set need not be UTF-8: libX11 then gives a key's text in that set
// (or not at all), and the letter must still reach the field as the character its keysym names.
#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "FakeInput.h" // last: Xlib's macros
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace typedletters
{
TEST (TypedLetters, AKeyBeyondAsciiReachesEverySearchFieldUnderAnyLocale)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::FakeInput input;
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    // The server's default keymap has this key on its own (the keypad's plus-minus key).
    if (XKeysymToKeycode (input.display, XK_plusminus) == 0)
        GTEST_SKIP() << "the keymap has no key for the plus-minus sign";

    // Before the window's first key: libX11 keeps the character set it first looked a key up in.
    korvotest::ScopedEnv locale ("LC_ALL", "C");
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    juce::DocumentWindow window ("KorvoPlayer", juce::Colours::black, 0, true);
    korvotest::showInTitledWindow (window, *mc);
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return bar->searchEditor.isShowing(); }, 10000));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return input.findWindow (1400, 900).has_value(); }, 20000));
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));

    // The title bar's field and the shown page's filter box.
    std::vector<SearchTextEditor*> fields;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* field = dynamic_cast<SearchTextEditor*> (&c); field != nullptr && field->isShowing())
            fields.push_back (field);
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*mc);
    ASSERT_GE (fields.size(), 2u) << "the title bar's field and the page's filter box";
    ASSERT_NE (std::find (fields.begin(), fields.end(), &bar->searchEditor), fields.end());

    for (auto* field : fields)
    {
        SCOPED_TRACE (field == &bar->searchEditor ? "title bar" : "page filter");
        const auto centre = field->getScreenBounds().getCentre();
        input.click (centre);
        ASSERT_TRUE (input.waitForFocusAt (centre));
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([field] { return field->hasKeyboardFocus (false); }, 10000));
        field->clear();

        input.chord ({ XK_plusminus });
        input.chord ({ XK_r });
        input.chord ({ XK_Shift_L, XK_plusminus });
        input.chord ({ XK_z });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([field] { return field->getText().endsWith ("z"); }, 10000));
        EXPECT_EQ (field->getText(), juce::String::fromUTF8 ("\xc2\xb1r\xc2\xb1z"));
    }
    window.setVisible (false);
}
} // namespace typedletters
