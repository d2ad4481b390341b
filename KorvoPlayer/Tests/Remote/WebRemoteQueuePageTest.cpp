/*
 * Opens the web remote in a browser window and checks its Queue tab while the queue changes behind
 * it. Requests go to the player over HTTP or straight into the engine, and the page is read and
 * tapped by scripts run in it. Browser, server and engine share the test's message loop, so each
 * wait has to keep that loop running instead of sleeping. One test edits the queue through the
 * routes, the other swaps it without a word to the page.
 */
#include "RemoteRig.h"
#include "Compat/WebBrowserComponent.h"

#include <gtest/gtest.h>

// The web remote's Queue tab in the real page host against the player's server on loopback,
// while the queue is edited from elsewhere (another remote, the player's own window).
using namespace remotetest;
using korvo::WebBrowserComponent;
using korvotest::runMessageLoopUntil;

namespace
{
struct QueuePage
{
    std::unique_ptr<juce::DocumentWindow> window;
    // Not owned: the window deletes the component, so this is valid only as long as the window is.
    WebBrowserComponent* browser = nullptr;
    int loads = 0;
    juce::StringArray failed;
    juce::String lastError;

    explicit QueuePage (const juce::String& origin)
    {
        window = std::make_unique<juce::DocumentWindow> ("Remote", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options().withAllowedRemoteOrigin (origin));
        browser = view.get();
        // The callbacks hold this object's address, so a QueuePage must stay where it was built.
        // The tests keep it behind a unique_ptr.
        browser->onPageLoaded = [this] (const juce::String&) { ++loads; };
        browser->onPageLoadFailed = [this] (const juce::String& error) { failed.add (error); };
        view->setSize (390, 780);
        window->setContentOwned (view.release(), true);
        window->centreWithSize (390, 780);
        window->setVisible (true);
    }

    bool open (const juce::String& url)
    {
        browser->goToURL (url);
        // Waits for the first load of this QueuePage, since loads is not reset: one object opens
        // one page. A failed load ends the wait early instead of using up the 90 seconds.
        return runMessageLoopUntil ([&] { return loads > 0 || ! failed.isEmpty(); }, 90000) && failed.isEmpty();
    }

    // Makes the asynchronous call look synchronous by running the message loop until the callback
    // has filled result. A script error or no answer in 30 seconds gives a void var, with the
    // reason in lastError.
    juce::var evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        browser->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        runMessageLoopUntil ([&] { return result.has_value(); }, 30000);
        if (! result.has_value() || result->getResult() == nullptr)
        {
            lastError = result.has_value() && result->getError() != nullptr ? result->getError()->message : juce::String ("no answer");
            return {};
        }
        return *result->getResult();
    }

    bool waitFor (const juce::String& script, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        // The limit is checked only between evaluations: with the default of 10 seconds, a script
        // begun just before the end can still take evaluate's own 30.
        while (juce::Time::getMillisecondCounter() < end)
        {
            const auto v = evaluate (script);
            // Only a real boolean counts, so the void var of a failed evaluation means "not yet"
            // and is tried again.
            if (v.isBool() && (bool) v)
                return true;
            // The condition is never met, so this runs the loop for the full 50 ms and lets the
            // page's traffic through between two looks.
            runMessageLoopUntil ([] { return false; }, 50);
        }
        return false;
    }

    juce::String titles() { return evaluate ("[...document.querySelectorAll('#queue li .t')].map(e => e.textContent).join(' ')").toString(); }
    // Counts from 0 like the player's currentIndex, and gives -1 when no row is marked.
    int highlighted() { return (int) evaluate ("[...document.querySelectorAll('#queue li')].findIndex(li => li.classList.contains('current'))"); }

    bool showsTitles (const juce::String& expected)
    {
        // The text goes into a single-quoted script string, so an expected title must not hold an
        // apostrophe.
        return waitFor ("[...document.querySelectorAll('#queue li .t')].map(e => e.textContent).join(' ') === '" + expected + "'");
    }

    // A finger on the first row titled `title`.
    void tap (const juce::String& title)
    {
        // Without such a row the script throws and nothing is clicked. The closing true gives
        // evaluate a plain value, as click() itself returns undefined.
        evaluate ("[...document.querySelectorAll('#queue li')].find(li => li.querySelector('.t').textContent === '" + title
                  + "').querySelector('.row').click(); true");
    }
};

bool displayPresent() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// The rig's tracks made a minute long, so that playback stays on one track through the test.
void lengthenTracks (RemoteRig& rig)
{
    // 44100 * 60 is 2,646,000 samples, 60 seconds at this rate. The files are rewritten in place,
    // so this must come before playback opens them.
    for (auto& f : rig.files)
        korvotest::writePositionWav (f, 44100 * 60, 44100.0);
}

int playersCurrentIndex (RemoteRig& rig)
{
    const auto reply = get (rig.port(), "/api/v1/player/queue");
    return (int) juce::JSON::parse (juce::String (reply.body))["data"]["currentIndex"];
}
} // namespace

TEST (WebRemoteQueuePage, TheListFollowsQueueEditsMadeElsewhereAndATapPlaysThatRow)
{
    if (! displayPresent())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    // Paused, the edit leaves the now-playing state as it was; playing, it comes between two
    // steps of progress. Removing the current entry while paused keeps the paused track.
    struct Case { const char* what; bool playing; int removed; const char* after; };
    // The add makes the list A B C B. Removing index 0 leaves B C B, removing index 1 leaves A C
    // B, so in both cases Song C ends up at index 1, where the tap below expects it.
    const Case cases[] = {
        { "paused", false, 0, "Song B Song C Song B" },
        { "playing", true, 1, "Song A Song C Song B" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RemoteRig rig (false);
        lengthenTracks (rig);
        ASSERT_TRUE (rig.server.start (0));
        auto& engine = rig.rig.engine;
        const auto ids = "[\"" + rig.idOf (0) + "\",\"" + rig.idOf (1) + "\",\"" + rig.idOf (2) + "\"]";
        ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/playTracks", ("{\"trackIds\":" + ids + ",\"startIndex\":0}").toStdString()).status, 200);
        if (! c.playing)
            ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/pause").status, 200);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song A" && engine.isPlaying.load() == c.playing; }, 10000));

        const auto origin = "http://127.0.0.1:" + juce::String (rig.port());
        auto shown = std::make_unique<QueuePage> (origin);
        auto& page = *shown;
        ASSERT_TRUE (page.open (origin + "/")) << page.failed.joinIntoString ("; ");
        ASSERT_TRUE (page.showsTitles ("Song A Song B Song C")) << page.titles();
        // The link has to be live before the edits, as the page is to learn of them without being
        // reloaded.
        ASSERT_TRUE (page.waitFor ("document.getElementById('link').dataset.state === 'live'"));

        ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/queue/add", "{\"trackId\":\"" + rig.idOf (1).toStdString() + "\"}").status, 200);
        EXPECT_TRUE (page.showsTitles ("Song A Song B Song C Song B")) << page.titles();
        ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/queue/remove", "{\"index\":" + std::to_string (c.removed) + "}").status, 200);
        EXPECT_TRUE (page.showsTitles (c.after)) << page.titles();
        // Compared with the player's own answer rather than a fixed number, since the two cases
        // remove different entries.
        EXPECT_EQ (page.highlighted(), playersCurrentIndex (rig));
        EXPECT_EQ (engine.isPlaying.load(), c.playing) << "nothing but the edits reached the player";

        page.tap ("Song C");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song C" && engine.currentIndex.load() == 1; }, 10000))
            << engine.currentFile.title << " at " << engine.currentIndex.load();
        shown.reset();
    }
}

// A list the player replaced without playing from it announces nothing, so the page may still
// show the old one: a tap plays the track the row shows, or says it is gone.
TEST (WebRemoteQueuePage, ATapOnAnOutdatedListPlaysTheTrackOnTheRow)
{
    if (! displayPresent())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    RemoteRig rig (false);
    lengthenTracks (rig);
    ASSERT_TRUE (rig.server.start (0));
    auto& engine = rig.rig.engine;
    const auto ids = "[\"" + rig.idOf (0) + "\",\"" + rig.idOf (1) + "\",\"" + rig.idOf (2) + "\"]";
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/playTracks", ("{\"trackIds\":" + ids + ",\"startIndex\":0}").toStdString()).status, 200);
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/pause").status, 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song A" && ! engine.isPlaying.load(); }, 10000));

    const auto origin = "http://127.0.0.1:" + juce::String (rig.port());
    auto shown = std::make_unique<QueuePage> (origin);
    auto& page = *shown;
    ASSERT_TRUE (page.open (origin + "/")) << page.failed.joinIntoString ("; ");
    ASSERT_TRUE (page.showsTitles ("Song A Song B Song C")) << page.titles();

    auto replaceQueue = [&] (std::initializer_list<int> order, int current)
    {
        const char* titles[] = { "Song A", "Song B", "Song C" };
        juce::Array<MusicFile> files;
        for (int i : order)
        {
            auto m = korvotest::trackFor (rig.files[i]);
            m.title = titles[i];
            files.add (m);
        }
        // Goes past the routes, straight into the engine. The index is set by hand and must fit
        // the new order.
        engine.setCurrentPlaybackFiles (files);
        engine.currentIndex = current;
    };

    // The player now holds C A B with Song A, the paused track, at index 1, while the page still
    // shows A B C.
    replaceQueue ({ 2, 0, 1 }, 1);
    const int before = rig.rig.requests.size();
    page.tap ("Song C"); // the page's third row; Song B stands there now, Song C first
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.rig.requests.size() > before; }, 10000));
    EXPECT_EQ (engine.currentFile.title, "Song C");
    // Had the tap sent only its row number, 2, Song B would be playing.
    EXPECT_EQ (engine.currentIndex.load(), 0);
    EXPECT_TRUE (page.showsTitles ("Song C Song A Song B")) << page.titles();

    page.tap ("Song B"); // where it stands in the queue too
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song B"; }, 10000)) << engine.currentFile.title;
    EXPECT_EQ (engine.currentIndex.load(), 2);

    // The player now holds only B C, and the page still lists Song A from the order before.
    replaceQueue ({ 1, 2 }, 0);
    const int played = rig.rig.requests.size();
    page.tap ("Song A");
    EXPECT_TRUE (page.waitFor ("document.getElementById('notice').textContent.includes('no longer in the player')"));
    EXPECT_TRUE (page.showsTitles ("Song B Song C")) << page.titles();
    // Checked after the notice and the new list have appeared, when the page has already dealt
    // with the tap.
    EXPECT_EQ (rig.rig.requests.size(), played) << "a track gone from the queue plays nothing else";

    shown.reset();
}
