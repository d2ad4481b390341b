#include "RemoteRig.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/LanNamespaces.h"

#include <gtest/gtest.h>

// The web remote in the real page host, as a phone on the LAN opens it: the page host runs on
// the peer's side of a veth pair, the player's server on the other, with LAN access on. The
// address is the one the remote-control popup's QR code holds, the token in its fragment.
using namespace remotetest;
using korvo::WebBrowserComponent;
using korvotest::LanNamespaces;
using korvotest::runMessageLoopUntil;

namespace
{
struct PhoneRig
{
    std::unique_ptr<juce::DocumentWindow> window;
    WebBrowserComponent* browser = nullptr;
    juce::StringArray loaded, failed;
    juce::String lastError;

    explicit PhoneRig (const LanNamespaces& lan, const juce::String& origin)
    {
        window = std::make_unique<juce::DocumentWindow> ("Phone", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options().withAllowedRemoteOrigin (origin));
        browser = view.get();
        browser->onPageLoaded = [this] (const juce::String& url) { loaded.add (url); };
        browser->onPageLoadFailed = [this] (const juce::String& error) { failed.add (error); };
        view->setSize (390, 780);
        window->setContentOwned (view.release(), true);
        window->centreWithSize (390, 780);
        // The page host and WebKit's processes start from this thread: on the peer's side.
        lan.enterPeer();
        window->setVisible (true);
    }

    ~PhoneRig() { window.reset(); }

    bool open (const juce::String& url)
    {
        const int before = loaded.size();
        browser->goToURL (url);
        return runMessageLoopUntil ([&] { return loaded.size() > before || ! failed.isEmpty(); }, 90000) && failed.isEmpty();
    }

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

    juce::String text (const juce::String& id) { return evaluate ("document.getElementById('" + id + "').textContent").toString(); }

    bool waitFor (const juce::String& script, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            const auto v = evaluate (script);
            if (v.isBool() && (bool) v)
                return true;
            runMessageLoopUntil ([] { return false; }, 50);
        }
        ADD_FAILURE() << script << " (" << lastError << ")";
        return false;
    }

    // When KORVO_SHOT_DIR names a folder: a picture of the page, to look at.
    void keepShot (const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
        if (dir.isEmpty())
            return;
        bool done = false;
        browser->takeSnapshot (browser->getLocalBounds(), [&] (const juce::MemoryBlock& png, const juce::String&)
        {
            juce::File (dir).getChildFile (name + ".png").replaceWithData (png.getData(), png.getSize());
            done = true;
        });
        runMessageLoopUntil ([&] { return done; }, 20000);
    }
};

bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
} // namespace

TEST (WebRemotePage, APhoneOnTheLanDrivesThePlayerWithTheTokenFromTheAddress)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    LanNamespaces lan;
    if (! lan.ready())
        GTEST_SKIP() << lan.skipReason;
    RemoteRig rig (false);
    // The first track has a cover (a picture in its folder): an orange square of 64 pixels.
    korvotest::TempDir covers;
    CoverProvider::getConfig().cacheDirectory = covers.get().getFullPathName();
    CoverManager::getFullCoverCacheStatic().clear();
    {
        juce::Image picture (juce::Image::RGB, 64, 64, true);
        juce::Graphics (picture).fillAll (juce::Colour (0xfff5a623));
        juce::FileOutputStream out (rig.files[0].getSiblingFile ("cover.png"));
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    juce::String coverKey;
    CoverManager::ensureCoverCached (rig.files[0], "Song A", "Artist One", "Album X", "a.wav", rig.rig.engine.formatManager, coverKey);
    rig.server.lanAccess = true;
    ASSERT_TRUE (rig.server.start (0));
    const auto token = remote::HttpServer::lanToken();
    auto& engine = rig.rig.engine;
    // A queue of the three tracks, paused on the first: nothing moves on by itself.
    const auto ids = "[\"" + rig.idOf (0) + "\",\"" + rig.idOf (1) + "\",\"" + rig.idOf (2) + "\"]";
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/playTracks", ("{\"trackIds\":" + ids + ",\"startIndex\":0}").toStdString()).status, 200);
    ASSERT_EQ (send (rig.port(), "POST", "/api/v1/player/pause").status, 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song A"; }, 10000));

    const auto origin = "http://" + juce::String (LanNamespaces::serverAddress) + ":" + juce::String (rig.port());
    PhoneRig phone (lan, origin);
    ASSERT_TRUE (phone.open (origin + "/#token=" + token)) << phone.failed.joinIntoString ("; ");
    lan.enterServer();

    // The title from the player; the token kept and taken out of the address bar.
    ASSERT_TRUE (phone.waitFor ("document.getElementById('title').textContent === 'Song A'"));
    EXPECT_EQ (phone.text ("artist"), juce::String (juce::CharPointer_UTF8 ("Artist One \xc2\xb7 Album X")));
    EXPECT_TRUE (phone.waitFor ("document.getElementById('link').dataset.state === 'live'")) << "the now-playing socket took the token";
    EXPECT_EQ (phone.evaluate ("location.hash").toString(), "");
    EXPECT_EQ (phone.evaluate ("localStorage.getItem('korvoRemoteToken')").toString(), token);
    EXPECT_TRUE (phone.waitFor ("document.querySelectorAll('#queue li').length === 3"));
    EXPECT_EQ (phone.evaluate ("document.querySelector('#queue li.current .t').textContent").toString(), "Song A");
    EXPECT_TRUE (phone.evaluate ("document.getElementById('notice').hidden").operator bool());
    // The cover came through a fetch with the token (an image element cannot send it).
    EXPECT_TRUE (phone.waitFor ("(() => { const c = document.getElementById('cover'); return !c.hidden && c.complete && c.naturalWidth === 64; })()"));
    phone.keepShot ("web-remote-phone");

    // Next reaches the player, and its push brings the new title back.
    phone.evaluate ("document.getElementById('next').click()");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentIndex.load() == 1; }, 10000)) << engine.currentIndex.load();
    EXPECT_TRUE (phone.waitFor ("document.getElementById('title').textContent === 'Song B'"));
    EXPECT_TRUE (phone.waitFor ("document.getElementById('cover').hidden && !document.getElementById('cover-empty').hidden"))
        << "a track without a cover keeps none of the last one's";

    // Play/pause and a seek from the page.
    const bool wasPlaying = engine.isPlaying.load();
    phone.evaluate ("document.getElementById('play').click()");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.isPlaying.load() != wasPlaying; }, 10000));
    EXPECT_TRUE (phone.waitFor (juce::String ("document.getElementById('play').dataset.playing === '") + (wasPlaying ? "false" : "true") + "'"));

    // The seek bar and the volume slider, let go where a finger would leave them.
    phone.evaluate ("const s = document.getElementById('seek'); s.value = '2.5'; s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'))");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (engine.transportSource.getCurrentPosition() - 2.5) < 0.3; }, 10000))
        << engine.transportSource.getCurrentPosition();
    phone.evaluate ("const v = document.getElementById('volume'); v.value = '0.25'; v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change'))");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (engine.volumeLinear - 0.25f) < 0.01f; }, 10000)) << engine.volumeLinear;
    EXPECT_TRUE (phone.waitFor ("document.getElementById('volume-text').textContent === '25%'"));

    // A search that plays a track.
    phone.evaluate ("document.getElementById('tab-search').click();"
                    "const i = document.getElementById('search-input'); i.value = 'Song C';"
                    "document.getElementById('search-form').requestSubmit()");
    ASSERT_TRUE (phone.waitFor ("document.querySelectorAll('#results li').length === 1"));
    phone.evaluate ("document.querySelector('#results .row').click()");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.title == "Song C"; }, 10000)) << engine.currentFile.title;
    EXPECT_TRUE (phone.waitFor ("document.getElementById('title').textContent === 'Song C'"));

    // A queue of more entries than the player answers at once: the list still shows all of
    // them, the current one marked where it stands.
    juce::Array<MusicFile> longQueue;
    for (int i = 0; i < 1100; ++i)
    {
        auto m = korvotest::trackFor (rig.files[i % 3]);
        m.title = "Entry " + juce::String (i);
        longQueue.add (m);
    }
    engine.setCurrentPlaybackFiles (longQueue);
    engine.currentIndex = 1042;
    phone.evaluate ("document.getElementById('tab-queue').click()");
    EXPECT_TRUE (phone.waitFor ("document.querySelectorAll('#queue li').length === 1100"));
    EXPECT_EQ (phone.evaluate ("document.querySelector('#queue li.current .t').textContent").toString(), "Entry 1042");

    // A wrong token (a code from before the token changed): refused, and the page says so.
    const auto wrong = juce::String::repeatedString ("0", token.length());
    ASSERT_TRUE (phone.open (origin + "/?again=1#token=" + wrong));
    EXPECT_TRUE (phone.waitFor ("!document.getElementById('notice').hidden"));
    EXPECT_TRUE (phone.text ("notice").contains ("refused this remote's access code")) << phone.text ("notice");
    EXPECT_EQ (phone.evaluate ("document.getElementById('link').dataset.state").toString(), "refused");
    EXPECT_EQ (phone.text ("title"), "Nothing playing");
    EXPECT_TRUE (phone.evaluate ("document.getElementById('next').disabled").operator bool());
    phone.keepShot ("web-remote-refused");

    // No token at all: the page asks for the code.
    phone.evaluate ("localStorage.clear()");
    ASSERT_TRUE (phone.open (origin + "/?again=2"));
    EXPECT_TRUE (phone.waitFor ("!document.getElementById('notice').hidden"));
    EXPECT_TRUE (phone.text ("notice").contains ("needs the player's access code")) << phone.text ("notice");
    EXPECT_EQ (engine.currentFile.title, "Song C") << "nothing reached the player without the token";
    CoverProvider::getConfig().cacheDirectory = {};
    CoverManager::getFullCoverCacheStatic().clear();
}
