// The built-in pages in the real page host, each in the state a user leaves it in (something
// playing where the page shows it): none keeps an animation that runs without end. With software
// drawing every frame of such an animation repaints the page, for as long as the page shows.
#include "WebTestSupport.h"
#include "Utils/AssetsManager.h"

namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

namespace pageanimationstest
{
bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

struct PageWindow
{
    std::unique_ptr<juce::DocumentWindow> window;
    WebBrowserComponent* browser = nullptr;
    juce::String error;

    explicit PageWindow (const juce::File& folder)
    {
        W::DistProviderConfig provider;
        provider.dir = folder;
        auto options = W::makeBaseOptions ("PageAnimationsTest", juce::Colour (0xFF1E1E1E))
                           .withResourceProvider (W::makeDistProvider (provider));
        window = std::make_unique<juce::DocumentWindow> ("Page", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto view = std::make_unique<WebBrowserComponent> (options);
        browser = view.get();
        view->setSize (1280, 800);
        window->setContentOwned (view.release(), true);
        window->centreWithSize (1280, 800);
        window->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~PageWindow() { window.reset(); }

    juce::String evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        browser->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        if (result.has_value() && result->getResult() != nullptr)
            return result->getResult()->toString();
        error = result.has_value() && result->getError() != nullptr ? result->getError()->message : juce::String ("no answer");
        return {};
    }

    bool waitFor (const juce::String& script, int timeoutMs = 90000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (evaluate (script) == "true")
                return true;
            korvotest::runMessageLoopUntil ([] { return false; }, 50);
        }
        return false;
    }
};

TEST (PageAnimations, NoBuiltInPageAnimatesWithoutEnd)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    AssetsManager::getInstance().load();
    const auto root = AssetsManager::getInstance().getAssetsRoot();

    struct Case
    {
        const char* folder;
        const char* page;
        // Puts the page in its playing state, as the player's pushes would.
        const char* playing;
    };
    const Case cases[] = {
        { "webview/dist", "home", "" },
        { "webview/dist", "radio", "document.getElementById('now').dataset.state = 'playing';" },
        { "webview/dist", "nowplaying", "document.getElementById('layout').dataset.state = 'track';" },
        { "webview/dist", "stats", "" },
        { "webview/dist", "dsp", "" },
        { "wallpaper/webpages", "audio_visualizer", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.page);
        const auto folder = root.getChildFile (c.folder).getChildFile (c.page);
        ASSERT_TRUE (folder.getChildFile ("index.html").existsAsFile());
        PageWindow w (folder);
        ASSERT_TRUE (w.waitFor ("String(location.protocol === 'korvo:' && document.readyState === 'complete')"));
        // The state and the computed style of every element in one script (the page's own start
        // may still render its idle state): an animation name with an endless iteration count is
        // an animation that never ends.
        const auto endless = w.evaluate (juce::String (c.playing)
                                         + "String([...document.querySelectorAll('*')].filter((e) => {"
                                           " const s = getComputedStyle(e); return s.animationName !== 'none'"
                                           " && s.animationIterationCount.split(',').some((n) => n.trim() === 'infinite'); })"
                                           ".map((e) => e.tagName.toLowerCase()).join(' '))");
        ASSERT_TRUE (w.error.isEmpty()) << w.error;
        const auto elements = w.evaluate ("String(document.querySelectorAll('*').length)");
        ASSERT_GT (elements.getIntValue(), 0) << w.error;
        EXPECT_EQ (endless, "") << "among " << elements << " elements";
    }
}
} // namespace pageanimationstest
