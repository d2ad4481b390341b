// A large selection sent to the queue, in the real window with the now-playing page shown: the
// page hears of the grown queue once, with all of it.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/ContextMenuManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"

using korvotest::runMessageLoopUntil;

namespace queuebursttest
{
// Returns once every message posted before the call, and every message those post, has run.
bool drainPostedMessages()
{
    int hops = 0;
    std::function<void()> hop = [&]
    {
        if (++hops < 3)
            juce::MessageManager::callAsync (hop);
    };
    juce::MessageManager::callAsync (hop);
    return runMessageLoopUntil ([&] { return hops >= 3; }, 60000);
}

// Each track that joins the queue tells of a change; the page described the whole queue to its
// skin at each one, so a selection of the library (100,000 tracks) held the window for minutes while
// the described text grew past gigabytes.
TEST (QueueBurst, ASelectionAddedToTheQueueReachesTheNowPlayingPageAsOneQueue)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    const auto folder = korvotest::makeSilentFolder (tmp.file ("music/Set"), { "a", "b" });
    std::unique_ptr<korvotest::PlainMainWindow> win;
    ASSERT_TRUE (korvotest::openWindowWithFolder (win, tmp.file ("data"), { 1400, 900 }, folder));
    auto& mc = *win->mc;
    auto& engine = mc.getPlaybackEngine();

    auto* pages = mc.getPageManager();
    pages->showPageForView (MainView::NowPlaying);
    auto* page = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    int described = 0;
    juce::String lastDescription;
    page->scriptSink = [&] (const juce::String& script)
    {
        if (script.startsWith ("updateNowPlayingQueue("))
        {
            ++described;
            lastDescription = script;
        }
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isPageReady(); }, 60000));
    ASSERT_TRUE (drainPostedMessages());

    auto& menu = mc.getContextMenuManager()->callbacks;
    ASSERT_TRUE (menu.onAddToQueueBatch != nullptr);
    struct Case
    {
        const char* what;
        std::function<void (const juce::Array<MusicFile>&)> add;
    };
    const Case cases[] = {
        { "the track menu's Add to queue", [&] (const juce::Array<MusicFile>& s) { menu.onAddToQueueBatch (s); } },
        { "one by one, as a remote adds them", [&] (const juce::Array<MusicFile>& s) { for (const auto& f : s) engine.addQueueItem (f, -1); } },
    };
    int made = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Array<MusicFile> selection;
        const auto tag = "Selected " + juce::String (++made) + "-";
        for (int i = 0; i < 1500; ++i)
        {
            MusicFile f;
            f.fileName = "s" + juce::String (made) + "-" + juce::String (i) + ".flac";
            f.filePath = tmp.file ("elsewhere/" + f.fileName).getFullPathName();
            f.title = tag + juce::String (i);
            f.duration = 60.0;
            selection.add (f);
        }
        const int before = engine.playbackFiles.size();
        described = 0;
        lastDescription = {};
        c.add (selection);
        ASSERT_EQ (engine.playbackFiles.size(), before + selection.size());

        ASSERT_TRUE (runMessageLoopUntil ([&] { return described > 0 && lastDescription.contains (tag + "1499"); }, 120000));
        ASSERT_TRUE (drainPostedMessages());
        EXPECT_EQ (described, 1);

        const auto payload = juce::JSON::parse (lastDescription.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false));
        const auto* entries = payload["queue"].getArray();
        ASSERT_NE (entries, nullptr) << lastDescription.substring (0, 300);
        EXPECT_EQ (entries->size(), before + selection.size());
    }
    page->scriptSink = nullptr;
}
} // namespace queuebursttest
