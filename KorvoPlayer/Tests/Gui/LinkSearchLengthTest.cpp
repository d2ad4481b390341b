// A search link another program sends (on the command line or to the running player) may carry
// any amount of text: the run log and the recent searches keep a bounded start of it.

#include <mutex>
#include "CommandLine.h"
#include "Gui/ApplicationWindowKit.h"
#include "Gui/WindowTestKit.h"
#include "Library/SearchHistory.h"
#include "UI/CustomTitleBar.h"
#include "UI/Search/SearchManager.h"

namespace linksearchlength
{
// Sends search links of about 120,000 characters through the command-line parser and the window's
// URL handler, then checks what the search box, the recent searches and the log kept of them.
// While a link is handled, a CapturingLogger takes the place of the global JUCE logger; its lines
// are examined once the previous logger is back. Its mutex allows messages to be logged on one
// thread while another reads them.
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (message);
    }
    juce::StringArray taken()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The copy is made before the lock is released, so the caller can walk it while messages
        // still arrive.
        return lines;
    }
    std::mutex mutex;
    juce::StringArray lines;
};

juce::String repeated (const juce::String& piece, int count)
{
    juce::String s;
    s.preallocateBytes ((size_t) (piece.getNumBytesAsUTF8() * (size_t) count));
    for (int i = 0; i < count; ++i)
        s << piece;
    return s;
}

class LinkSearchLength : public korvotest::ApplicationWindowTest
{
};

TEST_F (LinkSearchLength, AHugeSearchLinkIsCutBeforeTheLogAndTheRecentSearches)
{
    auto& mc = app.mc;
    auto* search = mc->getSearchManager();
    ASSERT_NE (search, nullptr);
    auto& history = *mc->getMusicLibrary().searchHistory;

    const struct
    {
        const char* name;
        juce::String query, decoded;
    } cases[] = {
        { "letters", repeated ("abcd", 30000) + "TAILEND", repeated ("abcd", 30000) + "TAILEND" },
        { "escaped letters beyond the first byte", repeated ("%C3%A9", 20000) + "TAILEND",
          repeated (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), 20000) + "TAILEND" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CapturingLogger logger;
        auto* previous = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (&logger);

        // As a start of the player reads it from its command line.
        const auto url = CommandLine::extractSchemeUrl (CommandLine::joinArguments ({ "korvoplayer://search?q=" + c.query }));
        // The parser must hand on the whole link, still escaped: 20000 pieces of six characters
        // plus the seven of TAILEND make 120,007. Any cut seen later is thus made by the window.
        ASSERT_EQ (url.length(), juce::String ("korvoplayer://search?q=").length() + c.query.length());
        mc->handleUrlScheme (url);
        korvotest::runPostedMessages (4);
        juce::Logger::setCurrentLogger (previous);

        const auto shown = mc->getTitleBar()->searchEditor.getText();
        // The limit counts decoded characters, so "%C3%A9" uses up one of them, not six.
        EXPECT_EQ (shown, c.decoded.substring (0, SearchManager::longestLinkQuery));
        ASSERT_FALSE (history.queries.isEmpty());
        EXPECT_EQ (history.queries[0], shown);

        bool logged = false;
        for (const auto& line : logger.taken())
        {
            EXPECT_FALSE (line.contains ("TAILEND"));
            EXPECT_LT (line.length(), 1000) << line.substring (0, 80);
            // With no line captured the two checks above would pass unrun, hence this flag.
            logged = logged || line.startsWith ("[URL] search?q=");
        }
        EXPECT_TRUE (logged);
        search->hideResults();
    }
}
} // namespace linksearchlength
