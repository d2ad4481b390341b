/*
 * Builds the HTTP and OSC reference pages from the player's route and address tables, checks their
 * form and compares them with the copies in docs/. Each test makes its own Pages, which gathers
 * the texts and row counts in its constructor. The HTTP page is made while a server runs, the OSC
 * page from plain functions.
 */
#include "RemoteRig.h"
#include "AI/AIRecommendationEngine.h"
#include "Remote/ApiReference.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

using namespace remote;

namespace
{
juce::File docsFolder() { return korvotest::testSourceDir().getChildFile ("../../docs"); }

// The pages as the player's tables give them: every route family, the recommendation routes
// included.
struct Pages
{
    Pages()
    {
        // Set before the start, so that the routes are set up with the engine already in place.
        rig.server.aiEngine = &engine;
        // Port 0 takes any free port. This is an EXPECT because gtest's fatal ASSERT macros return
        // from the function, which does not compile in a constructor.
        EXPECT_TRUE (rig.server.start (0));
        http = httpApiReference (rig.server.routes);
        rows = rig.server.routes.rows.size();
        sockets = rig.server.routes.webSockets.size();
        rig.server.stop();
        osc = oscReference (playerOscAddresses());
    }
    // Declared before the rig and so destroyed after it: the server keeps a pointer to this
    // engine.
    AIRecommendationEngine engine;
    RemoteRig rig { false };
    juce::String http, osc;
    size_t rows = 0, sockets = 0;
};

int countLines (const juce::String& text, const juce::String& start)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        n += line.startsWith (start) ? 1 : 0;
    return n;
}
} // namespace

TEST (ApiReference, PagesListEveryRowInReadableForm)
{
    Pages p;
    // Keeps the counts below from agreeing on nothing, 0 lines for 0 rows.
    ASSERT_GT (p.rows, 50u);
    // One table line per route, one list line per WebSocket path.
    EXPECT_EQ (countLines (p.http, "| GET | ") + countLines (p.http, "| POST | ") + countLines (p.http, "| PUT | ")
                   + countLines (p.http, "| DELETE | ") + countLines (p.http, "| PATCH | "),
               (int) p.rows);
    EXPECT_EQ (countLines (p.http, "- `/api/v1/"), (int) p.sockets);

    const char* expected[] = {
        "| GET | `/api/v1/system/info` | - |",
        "| PUT | `/api/v1/dsp/{1}/param/{2}` | 8 KiB |",
        "| POST | `/api/v1/dsp/{1}/preset/{2:number}` | 8 KiB |",
        "## sync",
        "## ai",
        "- `/api/v1/player/nowplaying/ws`",
    };
    for (const auto* line : expected)
        EXPECT_TRUE (p.http.contains (line)) << line;

    EXPECT_TRUE (p.osc.contains ("| `/player/play` | each runs |"));
    EXPECT_TRUE (p.osc.contains ("| `/player/volume` | latest wins |"));
    EXPECT_TRUE (p.osc.contains ("| `/dsp/<effect>/param/<parameter>` | the value, a number |"));
    EXPECT_TRUE (p.osc.contains ("| `/playlist/addTrack` | playlist id, file path |"));
    EXPECT_EQ (countLines (p.osc, "| `/"), (int) (playerOscAddresses().size() + furtherOscAddresses().size()));
}

// The pages in docs/ are what the tables give; KORVO_WRITE_DOCS=1 writes them instead.
TEST (ApiReference, DocsMatchTheTables)
{
    Pages p;
    const std::pair<const char*, juce::String> pages[] = { { "http-api.md", p.http }, { "osc.md", p.osc } };
    const bool write = juce::SystemStats::getEnvironmentVariable ("KORVO_WRITE_DOCS", {}) == "1";
    for (const auto& [name, text] : pages)
    {
        const auto file = docsFolder().getChildFile (name);
        if (write)
        {
            // UTF-8 without a byte order mark and with plain line feeds, so the file's bytes do
            // not depend on the platform.
            ASSERT_TRUE (file.replaceWithText (text, false, false, "\n")) << file.getFullPathName();
            continue;
        }
        // A missing page loads as an empty string and so fails here too.
        EXPECT_EQ (file.loadFileAsString(), text)
            << "docs/" << name << " differs from the player's tables. Write it again with\n"
            << "  KORVO_WRITE_DOCS=1 build/bin/korvo_tests_remote --gtest_filter='ApiReference.*'\n"
            << "and commit the result.";
    }
}
