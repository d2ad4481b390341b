// What the next start brings back is kept while the player runs, not only at a quit: a player
// killed without one (kill -9, a crash, a power cut) comes back with the window's place, the page
// and the volume the user last had.

#include "Gui/WindowTestKit.h"
#include "Gui/ApplicationWindowKit.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/WindowGeometry.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace sessionkepttest
{
// A value as the settings file on disk holds it ("" when the file or the key is not there).
juce::String valueOnDisk (const juce::File& file, const juce::String& key)
{
    if (auto xml = juce::parseXML (file))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");
    return {};
}
} // namespace sessionkepttest

namespace skt = sessionkepttest;

TEST (SessionKeptWhileRunning, PlacePageAndVolumeReachTheStoreAsTheyChangeAndItsTimerWritesThem)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";

    korvotest::ApplicationWindowOver app;
    ASSERT_TRUE (app.open());
    auto& mc = app.mc;
    auto& window = app.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->isSessionRestored(); }, 20000));

    // The window as the application makes it around the main component, and shows it.
    ASSERT_TRUE (app.show());

    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    const auto file = SharedSettings::makeOptions().getDefaultFile();

    struct Case
    {
        const char* what;
        std::function<void()> change;
        juce::String key, value; // the stored text starts with the value
    };
    const Case cases[] = {
        { "the window moved and resized", [&] { window.setBounds (310, 120, 1100, 680); }, WindowGeometry::mainWindowStateKey,
          "310 120 1100 680" },
        { "another page", [&] { mc->getPageManager()->showPageForView (MainView::History); }, SessionManager::lastPageKey,
          juce::String ((int) MainView::History) },
        { "the volume slider", [&] { mc->getBottomBar().volumeSlider.setValue (0.37); }, SettingsKeys::lastVolumeLinear, "0.37" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (settings->getValue (c.key).startsWith (c.value)) << "already stored before the change";
        c.change();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return settings->getValue (c.key).startsWith (c.value); }, 5000))
            << c.key << " = " << settings->getValue (c.key);
    }

    // No quit: the store's own save timer writes all of them.
    const auto allOnDisk = [&]
    {
        for (const auto& c : cases)
            if (! skt::valueOnDisk (file, c.key).startsWith (c.value))
                return false;
        return true;
    };
    EXPECT_TRUE (runMessageLoopUntil (allOnDisk, SharedSettings::millisecondsBeforeSaving + 10000)) << file.loadFileAsString();
}
