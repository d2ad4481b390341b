// A search link opened while the window is out of sight: the window comes back with the results,
// since a search nobody can see is a link that did nothing.

#include "Gui/WindowTestKit.h"
#include "Gui/ApplicationWindowKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/Search/SearchManager.h"

using korvotest::runMessageLoopUntil;

namespace linksearchwindowtest
{
class LinkSearchWindow : public korvotest::ApplicationWindowTest
{
};

TEST_F (LinkSearchWindow, ASearchLinkBringsAHiddenWindowBackWithItsResults)
{
    auto& mc = app.mc;
    auto& window = app.window;
    auto* search = mc->getSearchManager();
    ASSERT_NE (search, nullptr);

    // Hidden as the tray hides it.
    window.setVisible (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window.isShowing(); }, 5000));

    mc->handleUrlScheme ("korvoplayer://search?q=zz%20top");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.isShowing() && search->isResultsVisible(); }, 10000))
        << "window showing " << (int) window.isShowing() << ", results showing " << (int) search->isResultsVisible();
    EXPECT_EQ (mc->getTitleBar()->searchEditor.getText(), "zz top");

    search->hideResults();
}
} // namespace linksearchwindowtest
