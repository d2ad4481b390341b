#include "Utils/Downloads/TorrentTrackerList.h"
#include "Utils/LogLine.h"
#include "Online/OnlineService.h"
#include "Utils/AppPaths.h"
#include "Utils/ErrorLogger.h"
#include "Utils/HttpClient.h"

TorrentTrackerList::Config TorrentTrackerList::defaultConfig()
{
    Config c;
    c.cacheFile = AppPaths::locate ("torrent_trackers.txt");
    // With the public services off only a cached list the user keeps gives trackers.
    if (OnlineService::publicServicesOff())
        return c;
    c.builtin = {
        "udp://tracker.opentrackr.org:1337/announce",
        "udp://open.demonii.com:1337/announce",
        "udp://open.stealth.si:80/announce",
        "udp://tracker.torrent.eu.org:451/announce",
        "udp://exodus.desync.com:6969/announce",
        "udp://tracker.tiny-vps.com:6969/announce",
        "udp://tracker.dler.org:6969/announce",
        "udp://explodie.org:6969/announce",
        "udp://tracker.theoks.net:6969/announce",
        "udp://tracker.openbittorrent.com:80/announce",
        "udp://tracker.moeking.me:6969/announce",
        "udp://opentracker.i2p.rocks:80/announce",
        "udp://tracker.internetwarriors.net:80/announce",
        "udp://tracker1.bt.moack.co.kr:6969/announce",
        "udp://tracker.zerobytes.xyz:2820/announce",
        "udp://retracker.lanta-net.ru:80/announce",
        "http://tracker.openbittorrent.com:80/announce",
        "http://tracker.files.fm:80/announce",
        "https://tracker.tamersunion.org:443/announce",
        "https://tracker.gbitt.info:443/announce",
    };
    c.sources = {
        "https://cdn.jsdelivr.net/gh/ngosang/trackerslist@master/trackers_best.txt",
        "https://raw.githubusercontent.com/ngosang/trackerslist/master/trackers_best.txt",
        "https://cdn.jsdelivr.net/gh/XIU2/TrackersListCollection@master/best.txt",
        "https://raw.githubusercontent.com/XIU2/TrackersListCollection/master/best.txt",
    };
    return c;
}

TorrentTrackerList& TorrentTrackerList::shared()
{
    static TorrentTrackerList list (defaultConfig());
    return list;
}

TorrentTrackerList::TorrentTrackerList (Config c) : config (std::move (c)) {}

TorrentTrackerList::~TorrentTrackerList()
{
    stop();
}

void TorrentTrackerList::stop()
{
    stopping = true;
    if (refreshThread.joinable())
        refreshThread.join();
}

std::vector<std::string> TorrentTrackerList::parseTrackerText (const juce::String& text)
{
    std::vector<std::string> out;
    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();
        if (line.startsWith ("http") || line.startsWith ("udp://"))
            out.push_back (line.toStdString());
    }
    return out;
}

std::vector<std::string> TorrentTrackerList::get()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! loaded)
    {
        loaded = true;
        // The cache is ours, but bounded all the same: a damaged one is no reason to stall.
        if (config.cacheFile.existsAsFile() && config.cacheFile.getSize() <= maxListBytes)
            cache = parseTrackerText (config.cacheFile.loadFileAsString());
        if (cache.empty())
            cache = config.builtin;
    }
    return cache;
}

bool TorrentTrackerList::isStale (juce::Time now) const
{
    if (! config.cacheFile.existsAsFile())
        return true;
    const auto age = now.toMilliseconds() - config.cacheFile.getLastModificationTime().toMilliseconds();
    return age < 0 || age >= staleAfterMs;
}

void TorrentTrackerList::refreshIfStale()
{
    if (refreshStarted || config.sources.isEmpty() || ! isStale (juce::Time::getCurrentTime()))
        return;
    refreshStarted = true;
    refreshThread = std::thread ([this] { refreshNow(); });
}

bool TorrentTrackerList::refreshNow()
{
    for (const auto& source : config.sources)
    {
        if (stopping)
            return false;

        HttpClient::Options options;
        options.timeoutMs = config.timeoutMs;
        options.totalTimeoutMs = config.timeoutMs * 2;
        options.maxBodyBytes = maxListBytes;
        options.shouldAbort = [this] { return stopping.load(); };
        const auto response = HttpClient::get (source, options);
        if (response.statusCode != 200)
            continue;

        const auto list = parseTrackerText (response.body);
        if (list.empty())
            continue;

        juce::String text;
        for (const auto& t : list)
            text << juce::String (t) << "\n";
        config.cacheFile.getParentDirectory().createDirectory();
        config.cacheFile.replaceWithText (text, false, false, "\r\n");

        const std::lock_guard<std::mutex> lock (mutex);
        cache = list;
        loaded = true;
        korvo::logLine ("[torrent] tracker list refreshed: " + juce::String ((int) list.size()) + " entries");
        return true;
    }

    korvo::logLine ("[torrent] tracker list refresh failed (all sources)");
    return false;
}
