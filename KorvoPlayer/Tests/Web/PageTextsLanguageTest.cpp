// The home and radio pages in the real web view with the player in another language: every
// text the page writes itself (HTML, scripts, titles, labels, placeholders) reads in that
// language, and none of its English texts is left beside them.
#include "Web/WebTestSupport.h"
#include "UI/SettingsPanel.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "Library/LibraryDatabase.h"
#include "Utils/AssetsManager.h"

namespace pagetextslanguagetest
{
// One of the shipped language tables, installed as the settings' language choice installs it.
struct Language
{
    // Picks the table by file name. The match is an index into the settings' list, so a name the
    // list lacks leaves currentLanguage as it was; the tests therefore check name() before they
    // use the page.
    explicit Language (const char* file)
    {
        AssetsManager::getInstance().load();
        // The list has no count: an empty file name marks its end.
        for (int i = 0; SettingsPanel::languageFileName (i).isNotEmpty(); ++i)
            if (SettingsPanel::languageFileName (i) == file)
                SettingsPanel::currentLanguage = i;
        // Must follow the loop, since the choice it loads is the index just set.
        SettingsPanel::loadLanguage();
    }
    // Puts back the process-wide state so that later tests don't inherit this language. With the
    // mappings cleared, juce::translate returns its key unchanged; the old index is restored, but
    // its table is not loaded again.
    ~Language()
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        SettingsPanel::currentLanguage = previous;
    }
    // The language name the installed table declares for itself, or an empty string when no table
    // is installed. It shows that the right table was loaded, not just that an index was set.
    juce::String name() const
    {
        auto* table = juce::LocalisedStrings::getCurrentMappings();
        return table != nullptr ? table->getLanguageName() : juce::String();
    }
    // Initialised before the constructor body runs, so it holds the choice from before the change.
    int previous = SettingsPanel::currentLanguage;
};

// Every text the page holds, shown or waiting hidden: each element's own text, its title,
// label and placeholder, and the document's title.
const juce::String pageTexts (R"((() => {
  const out = [document.title];
  for (const n of document.body.querySelectorAll("*")) {
    if (n.tagName === "SCRIPT" || n.tagName === "STYLE") continue;
    const own = [...n.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join("").trim();
    if (own) out.push(own);
    for (const a of ["title", "aria-label", "placeholder"]) if (n.getAttribute(a)) out.push(n.getAttribute(a).trim());
  }
  return JSON.stringify(out);
})())");

// A translation key with the English text it stands for. Both are needed because they often
// differ, as in "WelcomeBack" and "Welcome back".
struct English
{
    const char* key;
    const char* text;
};

// The English texts of the page (its HTML's and its scripts') that the language gives another
// text: none of them may be on the page.
juce::StringArray leftovers (const juce::var& shown, std::initializer_list<English> english)
{
    // A value that is not an array leaves texts empty, and then nothing is reported.
    juce::StringArray texts, left;
    if (auto* a = shown.getArray())
        for (const auto& v : *a)
            texts.add (v.toString());
    for (const auto& e : english)
    {
        // Decoded as UTF-8 because a text can hold non-ASCII bytes, such as the ellipsis after
        // "Generating".
        const auto text = juce::String::fromUTF8 (e.text);
        // A word the language shares with English is no leftover: if "Radio" translates to
        // "Radio", the pair is passed over. Otherwise the whole text must match, case included, so
        // "Play" is not found inside "Play picks".
        if (juce::translate (e.key) != text && texts.contains (text))
            left.add (text);
    }
    return left;
}

// Hosts a page component in a real desktop window and turns its asynchronous script calls into
// blocking ones by running the message loop. Call show() first: evaluate() uses the web view
// without checking that it exists.
template <typename Page>
struct PageWindow
{
    template <typename... Args>
    explicit PageWindow (Args&&... args)
    {
        window = std::make_unique<juce::DocumentWindow> ("Page", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto content = std::make_unique<Page> (std::forward<Args> (args)...);
        // Taken before release() hands the component to the window. The window owns and deletes
        // it, so this pointer is valid only as long as the window.
        page = content.get();
        content->setSize (1100, 720);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (1100, 720);
    }
    // Returns false if the web view is still missing or the page is not ready when the wait runs
    // out.
    bool show()
    {
        window->setVisible (true);
        return korvotest::runMessageLoopUntil ([this] { return page->getWebView() != nullptr && page->isPageReady(); }, 90000);
    }
    // The answer comes through a callback, so the message loop has to run until it has arrived. No
    // answer in time, or an answer without a result, gives a void var, which reads as an empty
    // string.
    juce::var evaluate (const juce::String& script)
    {
        std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.has_value() && result->getResult() != nullptr ? *result->getResult() : juce::var();
    }
    // The script's value once it is the expected one, else the last value seen.
    juce::String waitFor (const juce::String& script, const juce::String& expected)
    {
        // Kept outside the lambda so that after a timeout the caller's comparison prints what the
        // page really showed. Each poll evaluates the script afresh.
        juce::String last;
        korvotest::runMessageLoopUntil ([&] { return (last = evaluate (script).toString()) == expected; }, 60000);
        return last;
    }
    // The script returns its list as one JSON string, which is parsed here into the array
    // leftovers() expects.
    juce::var texts() { return juce::JSON::parse (evaluate (pageTexts).toString()); }

    std::unique_ptr<juce::DocumentWindow> window;
    Page* page = nullptr;
};

// A native window needs an X display; without one the tests are skipped instead of failing.
bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// Builds a script expression, so "greeting" becomes
// document.getElementById('greeting').textContent. The id is inserted unescaped and must not
// contain a quote.
juce::String textOf (const char* id)
{
    return juce::String ("document.getElementById('") + id + "').textContent";
}

TEST (PageTextsLanguage, HomePageSpeaksTheChosenLanguage)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    // Expected texts are written out as UTF-8 for each language, so they don't depend on the table
    // under test.
    struct Case
    {
        const char* file;
        const char* language;
        const char* morning;
        const char* onePlay;
        const char* oneDay;
        const char* resume;
    };
    const Case cases[] = {
        { "de.txt", "German", "Guten Morgen", "1 Wiedergabe", "1 Tag", "Fortsetzen" },
        { "ja.txt", "Japanese", "おはようございます", "1 回再生", "1 日", "再開" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        // Declared before the window, so the language is in place when the page is built and is
        // restored only after the page is gone.
        const Language language (c.file);
        ASSERT_EQ (language.name(), c.language);
        PageWindow<WebViewHomeComponent> w (nullptr);
        MusicFile f;
        f.filePath = "/m/x.flac";
        // One play here and a streak of one below ask for the singular forms, "1 Wiedergabe" and
        // "1 Tag" in German.
        f.playCount = 1;
        AllMusicTrackItem item (f, "1:00");
        w.page->statsSnapshot.mostPlayedTracks.add (item);
        w.page->statsSnapshot.listeningStreak = 1;
        ASSERT_TRUE (w.show());
        // Fixes the page's clock at eight so the greeting is the morning one at any time of day.
        // The trailing 0 makes the script's value a plain number instead of a function.
        w.evaluate ("Date.prototype.getHours = () => 8; 0");
        // Sent again after the clock is fixed, so that the page handles the data with the new
        // hour.
        w.page->injectData (w.page->statsSnapshot);

        const auto morning = juce::String::fromUTF8 (c.morning);
        // Polled, because the injected data may reach the page after injectData() returns.
        EXPECT_EQ (w.waitFor (textOf ("greeting"), morning), morning);
        const auto onePlay = juce::String::fromUTF8 (c.onePlay);
        EXPECT_EQ (w.waitFor ("document.querySelector('#mostPlayed .side').textContent", onePlay), onePlay);
        const auto oneDay = juce::String::fromUTF8 (c.oneDay);
        // The day count is one of several values in this block, so they are joined and searched
        // instead of relying on its position.
        EXPECT_TRUE (w.evaluate ("[...document.querySelectorAll('#today dd')].map((d) => d.textContent).join('|')").toString().contains (oneDay));
        EXPECT_EQ (w.evaluate ("document.querySelector('#actResume span').textContent").toString(), juce::String::fromUTF8 (c.resume));
        EXPECT_EQ (w.evaluate (textOf ("aiEmpty")).toString(), juce::translate ("AIPicksEmpty"));

        // Run last, once the data is shown, so it covers texts written by scripts as well as those
        // in the HTML.
        const auto left = leftovers (w.texts(), {
            { "Home", "Home" }, { "WelcomeBack", "Welcome back" }, { "GoodMorning", "Good morning" }, { "QuickActions", "Quick actions" },
            { "PlaySomething", "Play something" }, { "Resume", "Resume" }, { "Radio", "Radio" }, { "Statistics", "Statistics" },
            { "Refresh", "Refresh" }, { "Today", "Today" }, { "Completion", "Completion" }, { "Streak", "Streak" },
            { "Favorites", "Favorites" }, { "TopGenre", "Top genre" }, { "TopArtist", "Top artist" }, { "Diversity", "Diversity" },
            { "ListeningByHour", "Listening by hour" }, { "MostPlayed", "Most played" }, { "RecentlyAdded", "Recently added" },
            { "MostPlayedEmpty", "Play some music and your favorites show up here." }, { "NothingAddedYet", "Nothing added yet." },
            { "AIPicks", "AI picks" }, { "GeneratingPicks", "Generating\xe2\x80\xa6" }, { "PlayPicks", "Play picks" },
            { "NewPicks", "New picks" }, { "AIPicksEmpty", "No AI picks yet: set up a model service in Settings, then press New picks." },
            { "Insights", "Insights" }, { "LocalPicks", "Local picks" },
            { "LocalPicksEmpty", "No local picks yet: they come from your library and what you play." },
            { "UnknownTitle", "Unknown title" }, { "MusicExplorer", "Music Explorer" },
        });
        EXPECT_TRUE (left.isEmpty()) << "English on the page: " << left.joinIntoString (" | ");
    }
}

TEST (PageTextsLanguage, RadioPageSpeaksTheChosenLanguage)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    struct Case
    {
        const char* file;
        const char* language;
        const char* tab;
        const char* searchOff;
    };
    const Case cases[] = {
        { "de.txt", "German", "Meine Sender", "Sendersuche ist aus: In den Einstellungen ist kein Senderverzeichnis festgelegt." },
        { "ja.txt", "Japanese", "マイ局", "局の検索はオフです。設定で局のディレクトリが指定されていません。" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        const Language language (c.file);
        ASSERT_EQ (language.name(), c.language);
        korvotest::TempDir temp;
        // Declared after the temporary folder and before the window: the page is destroyed first,
        // then the database it points to, then the folder holding the file.
        LibraryDatabase db;
        ASSERT_TRUE (db.open (temp.file ("library.db")));
        // One own station gives the list a row, and with it the star button whose title is checked
        // below. The test never plays it.
        db.addNetworkStation ("Own FM", "http://127.0.0.1:9/own", "Jazz");
        PageWindow<WebViewRadioComponent> w;
        w.page->database = &db;
        // No directory: search is off and says so.
        w.page->directoryUrl = [] { return juce::String(); };
        ASSERT_TRUE (w.show());
        // Waits for the station's row, so the single reads that follow see a filled page. The
        // count is turned into a string to compare with "1".
        ASSERT_EQ (w.waitFor ("String(document.querySelectorAll('#mine .row').length)", "1"), "1");

        EXPECT_EQ (w.evaluate (textOf ("tabMine")).toString(), juce::String::fromUTF8 (c.tab));
        EXPECT_EQ (w.evaluate (textOf ("searchState")).toString(), juce::String::fromUTF8 (c.searchOff));
        EXPECT_EQ (w.evaluate (textOf ("nowName")).toString(), juce::translate ("Nothing playing"));
        // A tooltip is an attribute, not element text, so it is read through title.
        EXPECT_EQ (w.evaluate ("document.querySelector('#mine .star').title").toString(), juce::translate ("AddToFavorites"));

        const auto left = leftovers (w.texts(), {
            { "Radio", "Radio" }, { "Nothing playing", "Nothing playing" }, { "PickAStation", "Pick a station to listen" },
            { "Stop", "Stop" }, { "Search", "Search" }, { "MyStations", "My stations" }, { "Favorites", "Favorites" },
            { "StationSearchPlaceholder", "Station name, genre or country" }, { "SearchStationDirectory", "Search a station directory by name." },
            { "StationName", "Name" }, { "StreamAddressPlaceholder", "Stream address (http:// or https://)" },
            { "CategoryOptional", "Category (optional)" }, { "AddStation", "Add station" }, { "Cancel", "Cancel" },
            { "NoOwnStations", "You have no stations of your own yet." }, { "StarAStation", "Star a station to keep it here." },
            { "AddToFavorites", "Add to favorites" }, { "Play", "Play" }, { "Edit", "Edit" }, { "Delete", "Delete" },
            { "StationSearchOff", "Station search is off: no station directory is set in the settings." },
        });
        // Joined so that one failure names all the English texts found, not just the first.
        EXPECT_TRUE (left.isEmpty()) << "English on the page: " << left.joinIntoString (" | ");
    }
}
} // namespace pagetextslanguagetest
