#include "AudioDbClient.h"

#include "OnlineService.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Utils/ImageUtil.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"

#include <algorithm>
#include <vector>

namespace audiodb_detail
{
juce::String textOf (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    if (v.isVoid() || v.isUndefined())
        return {};
    if (! (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool()))
        return {};
    return OnlineService::boundedText (v.toString());
}

// The pages show a picture at most about window-sized. Kept whole, the pictures of one artist (up
// to ten) from a hostile server, each thousands of pixels a side, held gigabytes; a bigger one
// than any real scan is not decoded at all.
constexpr int maxImageSide = 2048;
constexpr juce::int64 maxImagePixels = (juce::int64) 8192 * 8192;

juce::Image fitted (const juce::Image& image)
{
    const int longest = juce::jmax (image.getWidth(), image.getHeight());
    if (! image.isValid() || longest <= maxImageSide)
        return image;
    const double scale = maxImageSide / (double) longest;
    return image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * scale)),
                           juce::jmax (1, juce::roundToInt (image.getHeight() * scale)), juce::Graphics::highResamplingQuality);
}

juce::String languageCode()
{
    int language = 0;
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        language = settings->getIntValue ("language", 0);
    switch (language)
    {
        case 1: case 3: return "CN";
        case 2: return "JP";
        case 6: return "PT";
        case 7: return "FR";
        case 8: return "DE";
        case 10: return "RU";
        case 11: return "ES";
        default: return {};
    }
}

juce::Array<juce::var> recordsOf (const juce::String& text, const char* property, bool& validJson)
{
    validJson = false;
    juce::Array<juce::var> out;
    if (text.isEmpty())
        return out;
    juce::var root;
    juce::String error;
    if (! OnlineService::parseJson (text, root, error))
        return out;
    validJson = true;
    if (auto* object = root.getDynamicObject())
        if (auto* items = object->getProperty (property).getArray())
            for (const auto& item : *items)
                if (item.getDynamicObject() != nullptr)
                    out.add (item);
    return out;
}

template <typename Record>
void stableRank (juce::Array<Record>& records, const std::function<int (const Record&)>& score)
{
    struct Ranked { int score; int index; };
    std::vector<Ranked> ranked;
    ranked.reserve ((size_t) records.size());
    for (int i = 0; i < records.size(); ++i)
        ranked.push_back ({ score (records.getReference (i)), i });
    std::stable_sort (ranked.begin(), ranked.end(), [] (const Ranked& a, const Ranked& b) { return a.score < b.score; });
    juce::Array<Record> sorted;
    sorted.ensureStorageAllocated (records.size());
    for (const auto& r : ranked)
        sorted.add (records.getReference (r.index));
    records.swapWith (sorted);
}

juce::String cutAtFirst (const juce::String& text, std::initializer_list<const char*> markers)
{
    int cut = text.length();
    for (auto* m : markers)
    {
        const int at = text.indexOf (m);
        if (at >= 0)
            cut = std::min (cut, at);
    }
    return text.substring (0, cut);
}
// The clients alive now, for the quit that runs no destructor.
std::mutex liveClientsLock;
std::vector<AudioDbClient*> liveClients;
} // namespace audiodb_detail

juce::String cleanArtistName (const juce::String& name)
{
    if (name.isEmpty())
        return {};
    auto text = audiodb_detail::cutAtFirst (name, { " (", " [" });
    for (auto* separator : { " feat. ", " feat ", " ft. ", " ft ", " featuring ", " / ", " & ", " with " })
    {
        const int at = text.indexOfIgnoreCase (separator);
        if (at >= 0)
            text = text.substring (0, at);
    }
    return text.trim();
}

juce::String cleanReleaseName (const juce::String& title)
{
    if (title.isEmpty())
        return {};
    return audiodb_detail::cutAtFirst (title, { " (", " [", " - " }).trim();
}

juce::String normaliseForMatch (const juce::String& text)
{
    auto lower = OnlineService::lowerCase (text);
    const int round = lower.indexOfChar ('('), square = lower.indexOfChar ('[');
    int cut = lower.length();
    if (round >= 0) cut = std::min (cut, round);
    if (square >= 0) cut = std::min (cut, square);
    return lower.substring (0, cut).trim();
}

int matchScore (const juce::String& candidate, const juce::String& query)
{
    const auto c = normaliseForMatch (candidate);
    if (c == query)
        return 0;
    if (query.isEmpty() || c.contains (query))
        return 1;
    return 2;
}

void rankArtists (juce::Array<AudioDbClient::ArtistInfo>& artists, const juce::String& query)
{
    if (artists.size() < 2)
        return;
    const auto q = normaliseForMatch (query);
    if (q.isEmpty())
        return;
    audiodb_detail::stableRank<AudioDbClient::ArtistInfo> (artists, [&] (const AudioDbClient::ArtistInfo& a) { return matchScore (a.strArtist, q); });
}

namespace audiodb_detail
{
template <typename Record>
void rankByNameAndArtist (juce::Array<Record>& records, const juce::String& name, const juce::String& artist,
                          juce::String Record::* nameField)
{
    if (records.size() < 2)
        return;
    const auto t = normaliseForMatch (name), a = normaliseForMatch (artist);
    if (t.isEmpty() && a.isEmpty())
        return;
    stableRank<Record> (records, [&] (const Record& r)
    {
        return (t.isNotEmpty() ? matchScore (r.*nameField, t) : 0)
             + (a.isNotEmpty() && matchScore (r.strArtist, a) != 0 ? 10 : 0);
    });
}
} // namespace audiodb_detail

void rankTracks (juce::Array<AudioDbClient::TrackInfo>& tracks, const juce::String& title, const juce::String& artist)
{
    audiodb_detail::rankByNameAndArtist (tracks, title, artist, &AudioDbClient::TrackInfo::strTrack);
}

void rankAlbums (juce::Array<AudioDbClient::AlbumInfo>& albums, const juce::String& title, const juce::String& artist)
{
    audiodb_detail::rankByNameAndArtist (albums, title, artist, &AudioDbClient::AlbumInfo::strAlbum);
}

void selectAlbums (juce::Array<AudioDbClient::AlbumInfo>& albums, const juce::String& artist, const juce::String& title,
                   const juce::String& cleanedTitle)
{
    if (! albums.isEmpty() && cleanedTitle.isNotEmpty())
    {
        const auto n = normaliseForMatch (cleanedTitle);
        if (n.isNotEmpty())
            albums.removeIf ([&] (const AudioDbClient::AlbumInfo& album)
            {
                const auto m = normaliseForMatch (album.strAlbum);
                return ! (m.isEmpty() || m.contains (n) || n.contains (m));
            });
    }
    if (albums.size() >= 2)
        rankAlbums (albums, title, artist);
}

//==============================================================================
//==============================================================================
AudioDbClient::AudioDbClient()
    : AudioDbClient (OnlineService::readBaseUrl (OnlineService::audioDbBaseUrlKey, OnlineService::audioDbDefault))
{
}

AudioDbClient::AudioDbClient (const juce::String& baseUrlToUse) : baseUrl (baseUrlToUse.trim())
{
    while (baseUrl.endsWithChar ('/'))
        baseUrl = baseUrl.dropLastCharacters (1);
    const std::lock_guard<std::mutex> guard (audiodb_detail::liveClientsLock);
    audiodb_detail::liveClients.push_back (this);
}

AudioDbClient::~AudioDbClient()
{
    {
        const std::lock_guard<std::mutex> guard (audiodb_detail::liveClientsLock);
        auto& live = audiodb_detail::liveClients;
        live.erase (std::remove (live.begin(), live.end(), this), live.end());
    }
    // A running request sees the flag within about a second and ends without a callback.
    shuttingDown->store (true);
    pool.removeAllJobs (true, 2000);
    saveNullResponses();
}

std::shared_ptr<AudioDbClient> AudioDbClient::getShared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<AudioDbClient> shared;
    const juce::SpinLock::ScopedLockType guard (lock);
    auto client = shared.lock();
    if (client == nullptr)
    {
        client = std::make_shared<AudioDbClient>();
        shared = client;
    }
    return client;
}

bool AudioDbClient::isStopping() const { return shuttingDown->load(); }

template <typename Result, typename Callback>
void AudioDbClient::deliver (Result&& result, const Callback& callback)
{
    if (! callback || isStopping())
        return;
    juce::MessageManager::callAsync ([r = std::move (result), callback] { callback (r); });
}

template <typename Work, typename Callback>
void AudioDbClient::runAsync (Work work, Callback callback)
{
    pool.addJob ([this, work = std::move (work), callback = std::move (callback)]
                 {
                     auto result = work();
                     deliver (std::move (result), callback);
                 });
}

void AudioDbClient::searchArtistAsync (const juce::String& artistName, ArtistCallback callback)
{
    runAsync ([this, artistName] { return searchArtist (artistName); }, std::move (callback));
}

void AudioDbClient::searchAlbumAsync (const juce::String& artistName, const juce::String& albumTitle, AlbumCallback callback)
{
    runAsync ([this, artistName, albumTitle] { return searchAlbum (artistName, albumTitle); }, std::move (callback));
}

void AudioDbClient::getAlbumsByArtistIdAsync (const juce::String& artistId, AlbumCallback callback)
{
    runAsync ([this, artistId] { return getAlbumsByArtistId (artistId); }, std::move (callback));
}

void AudioDbClient::searchTrackAsync (const juce::String& artistName, const juce::String& trackTitle, TrackCallback callback)
{
    runAsync ([this, artistName, trackTitle] { return searchTrack (artistName, trackTitle); }, std::move (callback));
}

void AudioDbClient::downloadImageAsync (const juce::String& imageUrl, ImageCallback callback, int token)
{
    pool.addJob ([this, imageUrl, callback = std::move (callback), token]
                 {
                     // A newer generation means the caller moved on; skip the download.
                     if (token != 0 && token != downloadGeneration.load (std::memory_order_acquire))
                         return;
                     auto image = lookUpImage (imageUrl);
                     deliver (std::move (image), callback);
                 });
}

//==============================================================================
juce::String AudioDbClient::pickLocalized (const juce::var& object, const juce::String& baseKey, const juce::String& languageCode)
{
    using audiodb_detail::textOf;
    if (languageCode.isNotEmpty())
    {
        const auto localised = textOf (object, (baseKey + languageCode).toRawUTF8());
        if (localised.isNotEmpty())
            return localised;
    }
    const auto base = textOf (object, baseKey.toRawUTF8());
    if (base.isNotEmpty())
        return base;
    return textOf (object, (baseKey + "EN").toRawUTF8());
}

juce::Array<AudioDbClient::ArtistInfo> AudioDbClient::parseArtistResponse (const juce::String& text)
{
    bool valid = false;
    juce::Array<ArtistInfo> out;
    const auto code = audiodb_detail::languageCode();
    for (const auto& o : audiodb_detail::recordsOf (text, "artists", valid))
    {
        auto t = [&o] (const char* key) { return audiodb_detail::textOf (o, key); };
        ArtistInfo a { t ("idArtist"), t ("strArtist"), pickLocalized (o, "strBiography", code), t ("strGenre"), t ("strStyle"),
                       t ("strMood"), t ("strCountry"), t ("strLabel"), t ("intFormedYear"), t ("intBornYear"), t ("strGender"),
                       t ("intMembers"), t ("intCharted"), t ("strWebsite"), t ("strArtistThumb"), t ("strArtistLogo"),
                       t ("strArtistCutout"), t ("strArtistClearart"), t ("strArtistWideThumb"), t ("strArtistFanart"),
                       t ("strArtistFanart2"), t ("strArtistFanart3"), t ("strArtistFanart4"), t ("strArtistBanner") };
        if (a.strArtist.isNotEmpty())
            out.add (std::move (a));
    }
    return out;
}

juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::parseAlbumResponse (const juce::String& text)
{
    bool valid = false;
    juce::Array<AlbumInfo> out;
    const auto code = audiodb_detail::languageCode();
    for (const auto& o : audiodb_detail::recordsOf (text, "album", valid))
    {
        auto t = [&o] (const char* key) { return audiodb_detail::textOf (o, key); };
        AlbumInfo a { t ("idAlbum"), t ("idArtist"), t ("strAlbum"), t ("strArtist"), t ("intYearReleased"), t ("strAlbumThumb"),
                      t ("strAlbumThumbHQ"), pickLocalized (o, "strDescription", code), t ("strReview"), t ("strStyle"),
                      t ("strGenre"), t ("strLabel"), t ("strMood"), t ("strTheme") };
        if (a.strAlbumThumbHQ.isEmpty())
            a.strAlbumThumbHQ = t ("strAlbumCDart");
        if (a.strAlbum.isNotEmpty())
            out.add (std::move (a));
    }
    return out;
}

juce::Array<AudioDbClient::TrackInfo> AudioDbClient::parseTrackResponse (const juce::String& text)
{
    bool valid = false;
    juce::Array<TrackInfo> out;
    const auto code = audiodb_detail::languageCode();
    for (const auto& o : audiodb_detail::recordsOf (text, "track", valid))
    {
        auto t = [&o] (const char* key) { return audiodb_detail::textOf (o, key); };
        TrackInfo a { t ("idTrack"), t ("idAlbum"), t ("idArtist"), t ("strTrack"), t ("strAlbum"), t ("strArtist"),
                      t ("intYearReleased"), t ("strGenre"), t ("strStyle"), t ("strMood"), t ("strTheme"),
                      pickLocalized (o, "strDescription", code), t ("strLabel"), t ("strTrackThumb"), t ("strTrackThumbHQ"),
                      t ("intTrackNumber"), t ("intDuration"), t ("strMusicVid"), t ("strMusicVidThumb") };
        if (a.strTrack.isNotEmpty())
            out.add (std::move (a));
    }
    return out;
}

//==============================================================================
juce::File AudioDbClient::getCacheDirectory()
{
    auto dir = AppPaths::locate ("AudioDbCache");
    if (! dir.isDirectory())
        dir.createDirectory();
    return dir;
}

juce::String AudioDbClient::createCacheKey (const juce::String& prefix, const juce::String& query)
{
    const auto text = prefix + "_" + query.trim().toLowerCase().replaceCharacter (' ', '_');
    return juce::String ((juce::uint64) text.hashCode64());
}

juce::File AudioDbClient::getImageCacheFile (const juce::String& url)
{
    auto dir = getCacheDirectory().getChildFile ("images");
    if (! dir.isDirectory())
        dir.createDirectory();
    return dir.getChildFile (juce::String ((juce::uint64) url.hashCode64()) + ".jpg");
}

juce::String AudioDbClient::readFromDiskCache (const juce::String& key)
{
    const auto file = getCacheDirectory().getChildFile (key + ".json");
    if (! file.existsAsFile())
        return {};
    if (file.getSize() == 0)
    {
        file.deleteFile();
        return {};
    }
    const auto modified = file.getLastModificationTime().toMilliseconds();
    if (modified < juce::Time::currentTimeMillis() - 2592000000LL)
    {
        file.deleteFile();
        return {};
    }
    juce::String text, error;
    if (! korvo::safeio::readText (file, text, error, OnlineService::maxAnswerBytes))
        return {};
    // Only answers that held records are stored, so one that is not JSON was damaged on disk; kept,
    // it would stand in for the service's answer for a month and the lookup would find nothing.
    juce::var parsed;
    if (! OnlineService::parseJson (text, parsed, error))
    {
        file.deleteFile();
        return {};
    }
    return text;
}

void AudioDbClient::writeToDiskCache (const juce::String& key, const juce::String& text)
{
    if (text.isEmpty())
        return;
    juce::String error;
    korvo::safeio::writeFileAtomically (getCacheDirectory().getChildFile (key + ".json"),
                                        text.replace ("\r\n", "\n").replace ("\n", "\r\n"), error);
}

void AudioDbClient::ensureNullResponseLoaded()
{
    if (nullResponsesLoaded.load (std::memory_order_acquire))
        return;
    const std::lock_guard<std::recursive_mutex> guard (nullResponseLock);
    if (nullResponsesLoaded.load())
        return;
    const auto file = getCacheDirectory().getChildFile ("null_responses.txt");
    juce::String text, error;
    if (file.existsAsFile() && korvo::safeio::readText (file, text, error, OnlineService::maxAnswerBytes))
    {
        juce::StringArray lines;
        lines.addLines (text);
        for (auto line : lines)
        {
            line = line.trim();
            if (line.isEmpty())
                continue;
            juce::StringArray tokens;
            tokens.addTokens (line, " ", "");
            if (tokens.size() < 2)
                continue;
            const auto key = tokens[0].toStdString();
            if (nullResponses.find (key) == nullResponses.end())
                nullResponses[key] = tokens[1].getLargeIntValue();
        }
    }
    nullResponsesLoaded.store (true, std::memory_order_release);
}

bool AudioDbClient::isSearchEmptyCached (const juce::String& key)
{
    if (key.isEmpty())
        return false;
    ensureNullResponseLoaded();
    const std::lock_guard<std::recursive_mutex> guard (nullResponseLock);
    auto it = nullResponses.find (key.toStdString());
    if (it == nullResponses.end())
        return false;
    const auto now = juce::Time::currentTimeMillis() / 1000;
    if (it->second < now - 604800)
    {
        nullResponses.erase (it);
        nullResponsesDirty = true;
        return false;
    }
    return true;
}

void AudioDbClient::markSearchEmpty (const juce::String& key)
{
    if (key.isEmpty())
        return;
    ensureNullResponseLoaded();
    const std::lock_guard<std::recursive_mutex> guard (nullResponseLock);
    const auto now = juce::Time::currentTimeMillis() / 1000;
    auto it = nullResponses.find (key.toStdString());
    if (it != nullResponses.end())
        it->second = now;
    else
    {
        nullResponses[key.toStdString()] = now;
        nullResponsesDirty = true;
    }
}

void AudioDbClient::saveEveryClientsEmptySearches()
{
    const std::lock_guard<std::mutex> guard (audiodb_detail::liveClientsLock);
    for (auto* client : audiodb_detail::liveClients)
        client->saveNullResponses();
}

void AudioDbClient::saveNullResponses()
{
    const std::lock_guard<std::recursive_mutex> guard (nullResponseLock);
    if (! nullResponsesDirty.load() || nullResponses.empty())
        return;
    juce::String text;
    for (const auto& [key, time] : nullResponses)
        text << juce::String (key) << " " << juce::String (time) << "\r\n";
    juce::String error;
    if (korvo::safeio::writeFileAtomically (getCacheDirectory().getChildFile ("null_responses.txt"), text, error))
        nullResponsesDirty = false;
}

//==============================================================================
juce::String AudioDbClient::fetch (const juce::String& path, const juce::StringPairArray& query, bool& answered)
{
    answered = false;
    if (baseUrl.isEmpty() || isStopping())
        return {};
    juce::String url = baseUrl + path;
    juce::String separator = "?";
    for (int i = 0; i < query.size(); ++i)
    {
        url << separator << query.getAllKeys()[i] << "=" << juce::URL::addEscapeChars (query.getAllValues()[i], true);
        separator = "&";
    }
    HttpClient::Options options;
    options.timeoutMs = 10000;
    options.totalTimeoutMs = 30000;
    options.maxRedirects = 5;
    options.maxBodyBytes = OnlineService::maxAnswerBytes;
    options.headers = "User-Agent: KorvoPlayer/1.0\r\nAccept: application/json\r\n";
    auto stopping = shuttingDown;
    options.shouldAbort = [stopping] { return stopping->load(); };
    const auto response = HttpClient::get (url, options);
    // Only a real, well-formed answer may say "nothing there": an outage must not hide data.
    answered = response.statusCode == 200 && response.error.isEmpty();
    return response.body;
}

template <typename Record>
juce::Array<Record> AudioDbClient::networkStage (const juce::String& key, const juce::String& path,
                                                 const juce::StringPairArray& query,
                                                 juce::Array<Record> (*parse) (const juce::String&),
                                                 const char* property)
{
    bool answered = false;
    const auto body = fetch (path, query, answered);
    if (! answered)
        return {};
    auto records = parse (body);
    if (records.isEmpty())
    {
        bool validJson = false;
        audiodb_detail::recordsOf (body, property, validJson);
        if (validJson)
            markSearchEmpty (key);
    }
    else
        writeToDiskCache (key, body);
    return records;
}

juce::Array<AudioDbClient::ArtistInfo> AudioDbClient::searchArtist (const juce::String& artistName)
{
    if (baseUrl.isEmpty())
        return {};
    juce::StringArray candidates;
    for (const auto& c : { artistName.trim(), cleanArtistName (artistName) })
        if (c.isNotEmpty() && ! candidates.contains (c, true))
            candidates.add (c);

    for (const auto& candidate : candidates)
    {
        const auto key = createCacheKey ("artist", candidate);
        juce::Array<ArtistInfo> records;
        const auto cached = readFromDiskCache (key);
        if (cached.isNotEmpty())
            records = parseArtistResponse (cached);
        else if (isSearchEmptyCached (key))
            continue;
        else
        {
            juce::StringPairArray query;
            query.set ("s", candidate);
            records = networkStage<ArtistInfo> (key, "/search.php", query, &AudioDbClient::parseArtistResponse, "artists");
        }
        if (! records.isEmpty())
        {
            rankArtists (records, candidate);
            return records;
        }
    }
    return {};
}

juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::searchAlbum (const juce::String& artistName, const juce::String& albumTitle)
{
    if (baseUrl.isEmpty() || (artistName.isEmpty() && albumTitle.isEmpty()))
        return {};
    const auto artist = cleanArtistName (artistName);
    const auto title = cleanReleaseName (albumTitle);

    struct Stage { bool run; juce::String prefix, keyQuery; juce::StringPairArray query; };
    juce::StringPairArray both, byArtist, byTitle;
    both.set ("s", artist); both.set ("a", title);
    byArtist.set ("s", artist);
    byTitle.set ("a", title);
    const Stage stages[] = {
        { artist.isNotEmpty() && title.isNotEmpty(), "album", artist + "_" + title, both },
        { artist.isNotEmpty(), "albums_by_artist_name", artist, byArtist },
        { title.isNotEmpty(), "album_by_name", title, byTitle },
    };

    juce::Array<AlbumInfo> records;
    for (const auto& stage : stages)
    {
        if (! stage.run)
            continue;
        const auto key = createCacheKey (stage.prefix, stage.keyQuery);
        records = parseAlbumResponse (readFromDiskCache (key));
        if (records.isEmpty() && ! isSearchEmptyCached (key))
            records = networkStage<AlbumInfo> (key, "/searchalbum.php", stage.query, &AudioDbClient::parseAlbumResponse, "album");
        selectAlbums (records, artistName, albumTitle, title);
        if (! records.isEmpty())
            return records;
    }
    return records;
}

juce::Array<AudioDbClient::AlbumInfo> AudioDbClient::getAlbumsByArtistId (const juce::String& artistId)
{
    if (baseUrl.isEmpty() || artistId.isEmpty())
        return {};
    const auto key = createCacheKey ("albums_by_artist", artistId);
    const auto cached = readFromDiskCache (key);
    if (cached.isNotEmpty())
        return parseAlbumResponse (cached);
    if (isSearchEmptyCached (key))
        return {};
    juce::StringPairArray query;
    query.set ("i", artistId);
    return networkStage<AlbumInfo> (key, "/album.php", query, &AudioDbClient::parseAlbumResponse, "album");
}

juce::Array<AudioDbClient::TrackInfo> AudioDbClient::searchTrack (const juce::String& artistName, const juce::String& trackTitle)
{
    if (baseUrl.isEmpty() || (artistName.isEmpty() && trackTitle.isEmpty()))
        return {};
    const auto artist = cleanArtistName (artistName);
    juce::StringArray candidates;
    for (const auto& c : { trackTitle.trim(), cleanReleaseName (trackTitle) })
        if (c.isNotEmpty() && ! candidates.contains (c, true))
            candidates.add (c);

    for (const auto& candidate : candidates)
    {
        const auto key = createCacheKey ("track", artist + "_" + candidate);
        juce::Array<TrackInfo> records;
        const auto cached = readFromDiskCache (key);
        if (cached.isNotEmpty())
            records = parseTrackResponse (cached);
        else if (isSearchEmptyCached (key))
            continue;
        else
        {
            juce::StringPairArray query;
            if (artist.isNotEmpty())
                query.set ("s", artist);
            query.set ("t", candidate);
            records = networkStage<TrackInfo> (key, "/searchtrack.php", query, &AudioDbClient::parseTrackResponse, "track");
        }
        if (! records.isEmpty())
        {
            rankTracks (records, candidate, artist);
            return records;
        }
    }
    return {};
}

//==============================================================================
juce::Image AudioDbClient::downloadImageSync (const juce::String& url)
{
    if (url.isEmpty() || isStopping())
        return {};
    HttpClient::Options options;
    options.timeoutMs = 10000;
    options.totalTimeoutMs = 30000;
    options.maxRedirects = 5;
    options.maxBodyBytes = OnlineService::maxImageBytes;
    auto stopping = shuttingDown;
    options.shouldAbort = [stopping] { return stopping->load(); };
    const auto response = HttpClient::getBytes (url, options);
    if (! response.ok() || response.data.isEmpty())
        return {};
    return audiodb_detail::fitted (ImageUtil::decodeImage (response.data.getData(), response.data.getSize(), audiodb_detail::maxImagePixels));
}

juce::Image AudioDbClient::lookUpImage (const juce::String& url)
{
    if (url.isEmpty())
        return {};
    const auto file = getImageCacheFile (url);
    if (file.existsAsFile())
    {
        if (file.getSize() > 0 && file.getSize() <= OnlineService::maxImageBytes)
        {
            auto image = ImageUtil::decodeImageFile (file, OnlineService::maxImageBytes);
            if (image.isValid())
                return audiodb_detail::fitted (image);
        }
        file.deleteFile();
    }
    auto image = downloadImageSync (url);
    if (! image.isValid())
        return {};
    // Written whole under a unique temporary name and renamed: two jobs fetching one URL at
    // once each leave a complete JPEG, never a mix.
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    if (format.writeImageToStream (image, jpeg))
    {
        juce::String error;
        korvo::safeio::writeFileAtomically (file, jpeg.getData(), jpeg.getDataSize(), error);
    }
    return image;
}
