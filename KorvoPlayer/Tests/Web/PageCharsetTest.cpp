// A page folder's files read by the real web helper: text in UTF-8 reads back as written even
// when the page names no character set, and a page that names another one keeps it.
#include "Support/TestUtil.h"
#include "WebTestSupport.h"
#include "PageProcesses.h"

#include <csignal>

namespace pagecharsettest
{
namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

// Ten bytes for five characters: three letters of two bytes, a space and a sign of three. Read one
// byte at a time, the text would come out longer and wrong. It must go through CharPointer_UTF8 to
// become a juce::String.
const char* const zhuk = "\xd0\x96\xd1\x83\xd0\xba \xe2\x82\xac"; // "Жук €"

struct CharsetRig
{
    // Declared first and so destroyed last: the folder outlives the window that reads from it.
    korvotest::TempDir temp;
    std::unique_ptr<juce::DocumentWindow> window;
    // Not owned: the window owns the view, and this pointer dangles once the window is reset.
    WebBrowserComponent* browser = nullptr;

    CharsetRig()
    {
        const auto folder = temp.file ("page");
        folder.createDirectory();
        const juce::String text = juce::CharPointer_UTF8 (zhuk);
        // No <meta charset> anywhere: the user's own page as people write them.
        folder.getChildFile ("index.html").replaceWithText ("<html><head><script src='words.js'></script></head><body><p id='t'>" + text
                                                            + "</p></body></html>");
        folder.getChildFile ("words.js").replaceWithText ("window.fromScript = '" + text + "';");
        folder.getChildFile ("style.css").replaceWithText ("#t::after { content: '" + text + "'; }");
        // Pure ASCII itself, so the tested text reaches this page only through style.css.
        folder.getChildFile ("plain.html").replaceWithText ("<html><head><link rel='stylesheet' href='style.css'></head><body><p id='t'>x</p></body></html>");
        // A page in a legacy character set that says so: "Жук" in windows-1251.
        const char legacy[] = "<html><head><meta charset='windows-1251'></head><body><p id='t'>\xc6\xf3\xea</p></body></html>";
        // Written as raw bytes, because replaceWithText would encode them anew; the -1 leaves out
        // the closing null.
        folder.getChildFile ("legacy.html").replaceWithData (legacy, sizeof (legacy) - 1);

        W::DistProviderConfig provider;
        provider.dir = folder;
        auto options = W::makeBaseOptions ("CharsetTest", juce::Colour (0xFF1E1E1E)).withResourceProvider (W::makeDistProvider (provider));
        window = std::make_unique<juce::DocumentWindow> ("Charset", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto view = std::make_unique<WebBrowserComponent> (options);
        browser = view.get();
        view->setSize (600, 400);
        window->setContentOwned (view.release(), true);
        window->centreWithSize (600, 400);
        window->setVisible (true);
    }

    // The process id must be read before the window deletes the browser. Signal 0 sends nothing
    // and only asks whether the process exists, so the wait ends when the helper is gone. The
    // check for a positive id matters because kill treats 0 and -1 as groups of processes.
    ~CharsetRig()
    {
        const auto helper = browser != nullptr ? browser->getHelperProcessId() : -1;
        browser = nullptr;
        window.reset();
        if (helper > 0)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 30000));
    }

    juce::String script (const juce::String& expression)
    {
        // Stays unset until the callback runs, so an empty string still counts as an answer.
        std::optional<juce::String> answer;
        browser->evaluateJavascript (expression, [&] (WebBrowserComponent::EvaluationResult r)
                                     { answer = r.getResult() != nullptr ? r.getResult()->toString() : juce::String ("(failed)"); });
        korvotest::runMessageLoopUntil ([&] { return answer.has_value(); }, 30000);
        return answer.value_or ("(no answer)");
    }

    // The text the page shows, once it has loaded.
    juce::String read (const juce::String& page, const juce::String& expression)
    {
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot() + page);
        // The path check keeps the page shown before from answering: while index.html is still up,
        // a read of plain.html gets "(loading)" and asks again.
        const auto probe = "location.pathname === '/" + page + "' && document.readyState === 'complete' ? (" + expression + ") : '(loading)'";
        juce::String got;
        // A "(failed)" ends the wait at once and is returned, so it shows up in the comparison.
        korvotest::runMessageLoopUntil ([&] { got = script (probe); return got != "(loading)" && got != "(no answer)"; }, 90000);
        return got;
    }
};

TEST (PageCharset, UnlabelledUtf8TextReadsBackAsWrittenAndLabelledPagesKeepTheirs)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    CharsetRig rig;
    const juce::String text = juce::CharPointer_UTF8 (zhuk);
    // The computed content value comes back in quotes, hence the added ones. The legacy row checks
    // the name of the character set together with the letters decoded by it.
    const struct
    {
        const char* page;
        const char* expression;
        juce::String expected;
    } cases[] = {
        { "index.html", "document.getElementById('t').textContent", text },
        { "index.html", "window.fromScript", text },
        { "plain.html", "getComputedStyle(document.getElementById('t'), '::after').content", "\"" + text + "\"" },
        { "legacy.html", "document.characterSet + ' ' + document.getElementById('t').textContent",
          "windows-1251 " + juce::String (juce::CharPointer_UTF8 ("\xd0\x96\xd1\x83\xd0\xba")) },
    };
    // One rig serves all rows, and each read loads its page anew.
    for (const auto& c : cases)
        EXPECT_EQ (rig.read (c.page, c.expression), c.expected) << c.page << ": " << c.expression;
}
} // namespace pagecharsettest
