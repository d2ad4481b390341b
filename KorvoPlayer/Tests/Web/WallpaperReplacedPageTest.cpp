#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

namespace wallpaper_replaced_page
{
juce::String fileUrl (const juce::File& f) { return juce::URL (f).toString (false); }

// A page that reports its schema as the user picks another one (a page reporting in a loop has
// reports queued then): the properties belong to the page that reported them, not to the next.
TEST (WallpaperReplacedPage, ASchemaQueuedByThePageBeforeIsNotTakenForTheNextPage)
{
    korvotest::TempDir tmp;
    const auto flooding = tmp.file ("flooding/index.html"), plain = tmp.file ("plain/index.html");
    for (const auto& f : { flooding, plain })
    {
        f.create();
        f.replaceWithText ("<!doctype html><body></body>");
    }

    DesktopWallpaperManager manager;
    manager.displaySource = [] { return korvotest::displaysSideBySide (1, 640, 480); };
    manager.assetRootOverride = tmp.file ("assets");
    manager.propertiesFile = tmp.file ("wallpaper_properties.json");
    manager.setWebWallpaperUrl (fileUrl (flooding));
    manager.setEnabled (true);
    ASSERT_EQ (manager.getEntries().size(), 1);
    auto* view = manager.getEntries()[0]->component;
    ASSERT_NE (view, nullptr);

    // The natives of the page now shown, as its calls reach them.
    const auto options = view->makeOptions();
    juce::Array<juce::var> schema;
    schema.add (R"({"id":"flood","items":[{"key":"speed","type":"slider","def":2}]})");
    ASSERT_TRUE (korvotest::callNative (options, "wallpaperProperties", schema).answered);
    // The user picks the plain page while that report is still queued.
    manager.setWebWallpaperUrl (fileUrl (plain));
    ASSERT_TRUE (korvotest::runPostedMessages (3));
    EXPECT_TRUE (manager.getPropertyState().schemaJson.isEmpty());
    EXPECT_FALSE (manager.getPropertyState().propertiesUrl == fileUrl (plain));
    EXPECT_FALSE (manager.propertiesFile.exists());

    // The page shown now still has its reports taken.
    const auto now = view->makeOptions();
    ASSERT_TRUE (korvotest::callNative (now, "wallpaperProperties", schema).answered);
    ASSERT_TRUE (korvotest::runPostedMessages (3));
    EXPECT_EQ (manager.getPropertyState().wallpaperId, "flood");
    EXPECT_EQ (manager.getPropertyState().propertiesUrl, fileUrl (plain));
    manager.setEnabled (false);
}
} // namespace wallpaper_replaced_page
