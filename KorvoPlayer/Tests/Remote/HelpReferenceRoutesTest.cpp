/*
 * Holds the help text to its word: the routes and curl examples it shows must be ones the player's
 * own server takes. Code lines from buildOscHelpLines go through routesOf, which yields method and
 * path pairs, and tableServes matches those against the route table of a server started for the
 * test. Lines under a curl section are also read as commands by curlRoute and matched the same
 * way. Lines must be walked in order, because a line's section is the last title seen above it. No
 * HTTP request is sent.
 */
#include "RemoteRig.h"
#include "AI/AIRecommendationEngine.h"
#include "Remote/ApiReference.h"
#include "UI/Settings/HelpBrowserWindow.h"

#include <gtest/gtest.h>
#include <regex>

namespace helpreferenceroutes
{
struct Route
{
    juce::String method, path, line;
};

// "/a/{id}/b" with each {placeholder} filled by one of a few sample values, every combination.
juce::StringArray filledPaths (const juce::String& path)
{
    const int open = path.indexOfChar ('{');
    const int close = path.indexOfChar (open, '}');
    if (open < 0 || close < 0)
        return { path };
    juce::StringArray out;
    // Fills the first placeholder, then recurses for the next, so two placeholders give nine
    // paths. The samples differ in form because a route's regex may take just a number or just a
    // word.
    for (auto* sample : { "1", "a1", "reverb" })
        out.addArray (filledPaths (path.substring (0, open) + sample + path.substring (close + 1)));
    return out;
}

// The path part of "/api/v1/x/one|two?limit=1": "/api/v1/x/one" and "/api/v1/x/two".
juce::StringArray alternatives (juce::String path)
{
    // The query goes first, so a | inside it makes no alternative.
    path = path.upToFirstOccurrenceOf ("?", false, false).trimCharactersAtEnd ("\"'");
    auto words = juce::StringArray::fromTokens (path, "|", {});
    juce::StringArray out { words[0] };
    const auto stem = words[0].upToLastOccurrenceOf ("/", true, false);
    for (int i = 1; i < words.size(); ++i)
        out.add (stem + words[i]);
    return out;
}

// The routes a reference line names: "GET  /api/v1/..." forms, and curl command lines.
std::vector<Route> routesOf (const juce::String& line)
{
    std::vector<Route> out;
    // The regex iterators point into this string, so it has to outlive the loop.
    const auto text = line.toStdString();
    static const std::regex named { R"((GET|POST|PUT|DELETE|WS)\s+(/api/v1/\S+))" };
    for (auto it = std::sregex_iterator (text.begin(), text.end(), named); it != std::sregex_iterator(); ++it)
        for (auto& p : alternatives ((*it)[2].str()))
            out.push_back ({ (*it)[1].str(), p, line });
    return out;
}

// One filled path that matches is enough, since a sample need not suit the placeholder it fills.
bool tableServes (const remote::RouteTable& table, const Route& route)
{
    for (auto& path : filledPaths (route.path))
    {
        const auto p = path.toStdString();
        if (route.method == "WS")
        {
            for (auto& row : table.webSockets)
                if (std::regex_match (p, row.regex))
                    return true;
            continue;
        }
        for (auto& row : table.rows)
            if (row.method == route.method && std::regex_match (p, row.regex))
                return true;
    }
    return false;
}

// A curl command line: its method (-X, else GET) and the path of its URL; nothing when the line
// is not such a command.
std::optional<Route> curlRoute (const juce::String& line)
{
    // Single quotes hold an argument with spaces together, but the tokens keep their quotes, hence
    // unquoted() below.
    auto words = juce::StringArray::fromTokens (line, " ", "'");
    if (words[0] != "curl")
        return std::nullopt;
    juce::String method = "GET";
    for (int i = 1; i < words.size(); ++i)
    {
        const auto w = words[i].unquoted();
        // The loop returns at the URL, so a -X counts when it stands before it.
        if (words[i - 1] == "-X")
            method = w;
        else if (w.startsWith ("http://") && w.contains ("/api/v1/"))
            return Route { method, alternatives ("/api/v1/" + w.fromFirstOccurrenceOf ("/api/v1/", false, false))[0], line };
    }
    return std::nullopt;
}

struct ServedTable
{
    ServedTable()
    {
        rig.server.aiEngine = &engine;
        EXPECT_TRUE (rig.server.start (0));
    }
    ~ServedTable() { rig.server.stop(); }
    // Declared before the rig, so it is destroyed after the server that points to it.
    AIRecommendationEngine engine;
    remotetest::RemoteRig rig { false };
};
} // namespace helpreferenceroutes

using namespace helpreferenceroutes;

// What the help page names a user can type: each route, WebSocket path and curl example is one
// the player's own server takes.
TEST (HelpReference, EveryRouteAndCurlExampleIsServed)
{
    ServedTable served;
    const auto& table = served.rig.server.routes;
    juce::String section;
    int curls = 0;
    for (auto& l : buildOscHelpLines())
    {
        const juce::String text = l.text != nullptr ? juce::String::fromUTF8 (l.text) : juce::String();
        if (l.kind == HelpLine::Section || l.kind == HelpLine::Title)
            section = text;
        if (l.kind != HelpLine::Code)
            continue;
        const auto routes = routesOf (text);
        if (section.contains ("API") && section != "HTTP REST API")
            EXPECT_FALSE (routes.empty()) << "an API line that names no route: " << text;
        for (auto& r : routes)
        {
            EXPECT_TRUE (tableServes (table, r)) << r.method << " " << r.path << " (from: " << r.line << ")";
        }
        if (section.startsWith ("curl"))
        {
            const auto r = curlRoute (text);
            EXPECT_TRUE (r.has_value()) << "not a curl command a user can run: " << text;
            if (! r.has_value())
                continue;
            ++curls;
            EXPECT_TRUE (tableServes (table, *r)) << r->method << " " << r->path << " (from: " << text << ")";
        }
    }
    // Without this the curl checks could pass by not running at all; the next line shows that the
    // table does not match just anything.
    EXPECT_GT (curls, 0);
    EXPECT_FALSE (tableServes (table, { "GET", "/api/v1/no/such/route", {} }));
}
