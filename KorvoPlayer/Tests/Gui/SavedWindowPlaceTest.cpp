// The main window's place the last run stored, on a display that is smaller now or moved: the
// window comes back at its size with every edge on the screen, not with its transport bar and
// close button off it.

#include "Gui/WindowTestKit.h"
#include "KorvoPlayerApplication.h"
#include "UI/WindowGeometry.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

TEST (SavedWindowPlace, AWindowPastAnEdgeOfItsDisplayStartsInsideIt)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    const auto area = WindowGeometry::primaryDisplayUserArea();
    ASSERT_TRUE (area.has_value());
    ASSERT_GE (area->getWidth(), 1200);
    ASSERT_GE (area->getHeight(), 760);

    korvotest::TempDir tmp;
    const auto previousData = AppPaths::getDataFolder();
    SharedSettings::shutdown();
    AppPaths::setDataFolderOverride (tmp.file ("data"));
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);

    const auto at = [] (juce::Rectangle<int> r) { return r.toString(); };
    const auto a = *area;
    struct Case
    {
        const char* what;
        juce::String saved;
        juce::Rectangle<int> expected; // the normal bounds (also of a maximised window)
        bool maximised;
    };
    const Case cases[] = {
        { "past the right and bottom edges", at ({ a.getRight() - 600, a.getBottom() - 400, 1100, 700 }) + " frame 0 0 0 0",
          { a.getRight() - 1100, a.getBottom() - 700, 1100, 700 }, false },
        { "past the left and top edges", at ({ a.getX() - 500, a.getY() - 300, 1100, 700 }),
          { a.getX(), a.getY(), 1100, 700 }, false },
        { "maximised, its normal place past the bottom", "fs " + at ({ a.getX() + 100, a.getBottom() - 400, 1100, 700 }),
          { a.getX() + 100, a.getBottom() - 700, 1100, 700 }, true },
        { "inside", at ({ a.getX() + 100, a.getY() + 60, 1100, 700 }), { a.getX() + 100, a.getY() + 60, 1100, 700 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ": " + c.saved);
        settings->setValue (WindowGeometry::mainWindowStateKey, c.saved);
        KorvoPlayerApplication::MainWindow window ("KorvoPlayer");
        window.setContentOwned (new juce::Component(), false);
        window.applyStartupSize();
        EXPECT_EQ (window.isFullScreen(), c.maximised);
        const auto normal = c.maximised ? window.getProperties()[WindowGeometry::restoredNormalStateProperty].toString()
                                        : at (window.getBounds());
        EXPECT_TRUE (normal.startsWith (at (c.expected))) << normal;
    }

    SharedSettings::shutdown();
    AppPaths::setDataFolderOverride (previousData);
}
