/*
 * Checks where a TorrentTrackerList gets its trackers: from its cache file, from the built-in list
 * when that gives none, or from a refresh that tries the configured sources in order. A refresh
 * that succeeds replaces both the list in memory and the cache file, whose modification time then
 * decides staleness. Sources are served by a local OnlineFake, and the last test switches the
 * online services off through the environment.
 */
#include <gtest/gtest.h>

#include "Core/OnlineFake.h"
#include "Support/TestUtil.h"
#include "Utils/Downloads/TorrentDownloadManager.h"
#include "Utils/Downloads/TorrentTrackerList.h"

namespace torrenttrackers_detail
{
// The two built-in trackers differ from those in the cache texts and replies below, so a result
// shows where it came from.
TorrentTrackerList::Config configIn (const korvotest::TempDir& tmp)
{
    TorrentTrackerList::Config c;
    c.cacheFile = tmp.file ("torrent_trackers.txt");
    c.builtin = { "udp://one:1/announce", "http://two:2/announce" };
    c.timeoutMs = 5000;
    return c;
}
} // namespace torrenttrackers_detail

using namespace torrenttrackers_detail;

TEST (TorrentTrackerList, CacheFileOrBuiltIns)
{
    // In file, nullopt means that no file exists, while an empty string creates a file of zero
    // bytes.
    struct Case { const char* what; std::optional<juce::String> file; std::vector<std::string> expected; };
    const Case cases[] = {
        { "five lines", juce::String ("  udp://a:1/announce  \r\n# comment\nHTTP://b/announce\rwss://c/announce\nhttps://d:443/announce"),
          { "udp://a:1/announce", "https://d:443/announce" } },
        { "empty file", juce::String(), { "udp://one:1/announce", "http://two:2/announce" } },
        { "no file", std::nullopt, { "udp://one:1/announce", "http://two:2/announce" } },
    };
    for (const auto& c : cases)
    {
        korvotest::TempDir tmp;
        auto config = configIn (tmp);
        if (c.file)
            config.cacheFile.replaceWithText (*c.file);
        TorrentTrackerList list (config);
        EXPECT_EQ (list.get(), c.expected) << c.what;
        // A changed file does not reach a list that has already been read; only a new object would
        // see it.
        config.cacheFile.replaceWithText ("udp://later:1/announce\n");
        EXPECT_EQ (list.get(), c.expected) << c.what << ": the file is read once";
    }

    korvotest::TempDir tmp;
    const auto config = configIn (tmp);
    TorrentTrackerList list (config);
    const auto now = juce::Time::getCurrentTime();
    EXPECT_TRUE (list.isStale (now));
    config.cacheFile.replaceWithText ("udp://x:1/announce\n");
    // The limit lies between 11 and 13 hours. An age of -1 puts the file's time one hour ahead of
    // now, which counts as stale too.
    const struct { double hours; bool stale; } ages[] = { { 11, false }, { 13, true }, { -1, true } };
    for (const auto& a : ages)
    {
        config.cacheFile.setLastModificationTime (now - juce::RelativeTime::hours (a.hours));
        EXPECT_EQ (list.isStale (now), a.stale) << a.hours;
    }
}

TEST (TorrentTrackerList, RefreshTakesTheFirstUsableSource)
{
    korvotest::OnlineFake fake;
    fake.route ("/html", [] (const httplib::Request&, httplib::Response& res) { res.set_content ("<html>busy</html>", "text/html"); });
    // 307200 newlines come before a valid tracker line, so it is the size and not the content that
    // rules this source out.
    fake.route ("/huge", [] (const httplib::Request&, httplib::Response& res)
                { res.set_content (std::string (300 * 1024, '\n') + "udp://huge:1/announce\n", "text/plain"); });
    fake.route ("/list", [] (const httplib::Request&, httplib::Response& res)
                { res.set_content ("udp://new:1/announce\n\nhttp://new2:80/announce\n", "text/plain"); });

    korvotest::TempDir tmp;
    auto config = configIn (tmp);
    // The usable source stands last: a missing page, a page without trackers and an oversized
    // reply must each be passed over first.
    config.sources = { fake.url() + "/missing", fake.url() + "/html", fake.url() + "/huge", fake.url() + "/list" };
    TorrentTrackerList list (config);
    EXPECT_EQ (list.get(), config.builtin);

    ASSERT_TRUE (list.refreshNow());
    const std::vector<std::string> fresh { "udp://new:1/announce", "http://new2:80/announce" };
    // The same object shows the new list at once, although it had already handed out the built-in
    // one.
    EXPECT_EQ (list.get(), fresh);
    // The blank line of the reply is gone and each entry ends in CRLF.
    EXPECT_EQ (config.cacheFile.loadFileAsString(), "udp://new:1/announce\r\nhttp://new2:80/announce\r\n");
    EXPECT_FALSE (list.isStale (juce::Time::getCurrentTime()));

    // Every source failing changes nothing.
    config.sources = { fake.url() + "/html", "http://127.0.0.1:1/none" };
    // Shares the cache file written above, so its list is the fresh one and not the built-in one.
    TorrentTrackerList failing (config);
    EXPECT_FALSE (failing.refreshNow());
    EXPECT_EQ (failing.get(), fresh);
}

// With the online services off no public tracker or list service is used: a task's bootstrap
// trackers are only those of a list the user keeps, and no refresh is started.
TEST (TorrentTrackerList, OnlineServicesOffUsesNoPublicTrackerOrList)
{
    // The "on" pass shows that the lists are empty because of the switch and not in general.
    for (const bool off : { true, false })
    {
        // Has to be set before defaultConfig, which picks its lists by this variable.
        korvotest::ScopedEnv env ("KORVO_ONLINE_SERVICES", off ? "off" : "on");
        const auto defaults = TorrentTrackerList::defaultConfig();
        EXPECT_EQ (defaults.builtin.empty(), off);
        EXPECT_EQ (defaults.sources.isEmpty(), off);
        const auto manager = TorrentDownloadManager::defaultConfig();
        EXPECT_EQ (manager.cacheBases.isEmpty(), off);
        EXPECT_EQ (manager.dht.routers.empty(), off);
    }

    korvotest::ScopedEnv env ("KORVO_ONLINE_SERVICES", "off");
    korvotest::TempDir tmp;
    auto config = TorrentTrackerList::defaultConfig();
    config.cacheFile = tmp.file ("torrent_trackers.txt");
    {
        TorrentTrackerList list (config);
        EXPECT_TRUE (list.get().empty());
        // Without a cache file the list is stale, yet there is no source to ask.
        list.refreshIfStale();
        EXPECT_FALSE (list.refreshNow());
    }
    config.cacheFile.replaceWithText ("udp://127.0.0.1:6969/announce\n");
    // A new object, because the earlier one read its trackers before the file existed.
    TorrentTrackerList kept (config);
    EXPECT_EQ (kept.get(), std::vector<std::string> { "udp://127.0.0.1:6969/announce" });
}
