#include "PageProcesses.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "WallpaperEval.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace wallpaper_page_process
{
// The wallpaper page's process ends (WebKit's web process killed): the desktop gets its page
// back by itself, each time up to the reload limit; a page whose process keeps ending past it is
// left as a failed load instead of being loaded again without end.
TEST (WallpaperPageProcess, APageWhoseProcessEndedIsLoadedAgainUpToTheLimit)
{
    korvotest::TempDir tmp;
    const auto page = tmp.file ("paper/index.html");
    ASSERT_TRUE (page.create());
    ASSERT_TRUE (page.replaceWithText ("<!doctype html><body>paper</body>"));

    DesktopWallpaperManager manager;
    manager.displaySource = [] { return korvotest::displaysSideBySide (1, 640, 480); };
    manager.assetRootOverride = tmp.file ("assets");
    manager.propertiesFile = tmp.file ("wallpaper_properties.json");
    manager.setWebWallpaperUrl (juce::URL (page).toString (false));
    manager.setEnabled (true);
    ASSERT_EQ (manager.getEntries().size(), 1);
    auto* view = manager.getEntries()[0]->component;
    ASSERT_NE (view, nullptr);
    ASSERT_NE (view->webView, nullptr);

    const auto shows = [&]
    {
        return korvotest::runMessageLoopUntil ([&]
                                               {
                                                   return view->pageLoaded.load()
                                                          && wallpapertest::evaluate (*view, "document.body.textContent").value_or ("") == "paper";
                                               },
                                               90000);
    };
    ASSERT_TRUE (shows());

    for (int end = 1; end <= WebWallpaperComponent::maxReloads; ++end)
    {
        SCOPED_TRACE (end);
        const auto loads = view->loadsFinished.load();
        const auto webProcess = korvotest::webProcessOf (view->webView->getHelperProcessId());
        ASSERT_GT (webProcess, 0);
        ::kill (webProcess, SIGKILL);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view->loadsFinished.load() > loads; }, 90000))
            << "the page's process ended and the desktop kept the dead page";
        EXPECT_TRUE (shows());
        EXPECT_NE (korvotest::webProcessOf (view->webView->getHelperProcessId()), webProcess);
    }

    // Once more: no further load. The check waits past the time a reload would have taken.
    const auto loads = view->loadsFinished.load();
    const auto webProcess = korvotest::webProcessOf (view->webView->getHelperProcessId());
    ASSERT_GT (webProcess, 0);
    ::kill (webProcess, SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view->loadFailed.load(); }, 30000));
    bool past = false;
    juce::Timer::callAfterDelay (WebWallpaperComponent::reloadDelayMs * 3, [&past] { past = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return past; }, 30000));
    EXPECT_EQ (view->loadsFinished.load(), loads);
    EXPECT_FALSE (view->pageLoaded.load());
    manager.setEnabled (false);
}
} // namespace wallpaper_page_process
