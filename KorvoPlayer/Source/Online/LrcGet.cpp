/*
 * Asks the lyrics service for one track and, for downloads, saves the text as a file.
 * getLyricsSync does the whole exchange: requestUrl builds the address, the answer is parsed, and
 * either one of its texts becomes the lyrics or an error text is set. downloadLyricsAsync wraps
 * that call in a DownloadTask on the pool, which writes the target file before it reports. A
 * failed save turns a successful lookup into a failure, so a completion can rely on success alone.
 */
#include "Online/LrcGet.h"
#include "Utils/HttpClient.h"
#include "Utils/LogLine.h"
#include "Utils/LyricsData.h"
#include "Utils/SafeFileIO.h"

namespace
{
// The service answers one object of a few texts; anything near this is not its answer.
constexpr juce::int64 maxAnswerBytes = 4 * 1024 * 1024;
constexpr int maxAnswerDepth = 16;
} // namespace

// One queued download. It holds its own track, target and completion, but only a reference to the
// client, whose destructor stops the pool's jobs.
class LrcGet::DownloadTask : public juce::ThreadPoolJob
{
public:
    DownloadTask (LrcGet& o, TrackInfo i, juce::File t, Completion c)
        : juce::ThreadPoolJob ("LrcGetDownload"), owner (o), info (std::move (i)), target (std::move (t)), completion (std::move (c))
    {
    }

    JobStatus runJob() override
    {
        auto result = owner.getLyricsSync (info.title, info.artist, info.album, info.durationSeconds,
                                           [this] { return shouldExit(); });
        if (shouldExit())
            return jobHasFinished; // the client is going away: nobody waits for this answer

        // Measured in UTF-8 bytes, as the limit is, not in characters: a character outside ASCII
        // takes two to four bytes.
        if (result.success && result.lyrics.isNotEmpty()
            && (juce::int64) result.lyrics.getNumBytesAsUTF8() > LyricsData::maxFileBytes)
        {
            // The lyrics loader refuses such a file: saved, it would be announced and never shown.
            korvo::logLine ("LrcGet: answer too large to save for " + target.getFullPathName() + " ("
                            + juce::String ((juce::int64) result.lyrics.getNumBytesAsUTF8()) + " bytes)");
            result.success = false;
            result.error = tooLargeError;
        }
        else if (result.success && result.lyrics.isNotEmpty())
        {
            juce::String error;
            const auto folder = target.getParentDirectory();
            if ((! folder.isDirectory() && ! folder.createDirectory())
                || ! korvo::safeio::writeFileAtomically (target, result.lyrics, error))
            {
                korvo::logLine ("LrcGet: cannot save " + target.getFullPathName() + " (" + error + ")");
                result.success = false;
                result.error = saveError;
            }
        }

        // Copies go into the posted call because the pool deletes this job once it has returned.
        if (completion)
            juce::MessageManager::callAsync ([fn = completion, i = info, r = result] { fn (i, r); });
        return jobHasFinished;
    }

private:
    LrcGet& owner;
    TrackInfo info;
    juce::File target;
    Completion completion;
};

// requestUrl appends "/api/get", so a trailing slash here would be doubled.
LrcGet::LrcGet (juce::String url) : baseUrl (url.trimCharactersAtEnd ("/")) {}

LrcGet::~LrcGet()
{
    // Requests poll the stop flag, so the running one ends well inside the wait.
    pool.removeAllJobs (true, 1000);
}

juce::File LrcGet::getLrcFileForAudio (const juce::File& audio)
{
    return audio.getParentDirectory().getChildFile (audio.getFileNameWithoutExtension() + ".lrc");
}

juce::String LrcGet::requestUrl (const juce::String& title, const juce::String& artist, const juce::String& album,
                                 double durationSeconds) const
{
    // A NaN or infinite length becomes 0, and the clamp keeps the value within what llround can
    // return; 215.5 is sent as 216.
    const auto seconds = std::isfinite (durationSeconds) ? (juce::int64) std::llround (juce::jlimit (-1.0e15, 1.0e15, durationSeconds)) : 0;
    return juce::URL (baseUrl + "/api/get")
        .withParameter ("artist_name", artist.isEmpty() ? juce::String ("Unknown Artist") : artist)
        .withParameter ("track_name", title.isEmpty() ? juce::String ("Unknown Title") : title)
        .withParameter ("album_name", album.isEmpty() ? juce::String ("Unknown Album") : album)
        .withParameter ("duration", juce::String (seconds))
        .toString (true);
}

LrcGet::DownloadResult LrcGet::getLyricsSync (const juce::String& title, const juce::String& artist, const juce::String& album,
                                              double durationSeconds, std::function<bool()> shouldAbort) const
{
    DownloadResult out;
    const auto url = requestUrl (title, artist, album, durationSeconds);
    korvo::logLine ("LrcGet: requesting URL: " + url);

    HttpClient::Options options;
    options.timeoutMs = 10000;
    options.maxRedirects = 5;
    options.headers = "User-Agent: KorvoPlayer/1.0\r\nAccept: application/json\r\n";
    options.maxBodyBytes = maxAnswerBytes;
    // An answer past the limit or cut short keeps what came, which does not read as an answer:
    // the service did answer, and the user is not sent to check the connection.
    options.keepPartialBody = true;
    options.shouldAbort = std::move (shouldAbort);
    const auto response = HttpClient::get (url, options);

    // Only an empty body counts as a network failure. The status code is not consulted, so an
    // error answer with a body is read below.
    if (response.body.isEmpty())
    {
        out.error = networkError;
        korvo::logLine ("LrcGet: " + out.error);
        return out;
    }
    korvo::logLine ("LrcGet: response received (" + juce::String (response.body.length()) + " chars)");

    juce::var json;
    juce::String parseError;
    if (! korvo::safeio::parseJson (response.body, json, parseError, maxAnswerDepth) || json.isArray() || json.getDynamicObject() == nullptr)
    {
        out.error = invalidAnswerError;
        return out;
    }
    auto text = [&json] (const char* key)
    {
        const auto& v = json[key];
        return v.isVoid() || v.isUndefined() ? juce::String() : v.toString();
    };
    // An "error" member ends the lookup even if lyrics came with it; error "A" with message "B"
    // reads "A: B".
    if (json.hasProperty ("error"))
    {
        out.error = text ("error");
        if (text ("message").isNotEmpty())
            out.error << ": " << text ("message");
        return out;
    }

    const auto lyricsFile = text ("lyricsfile"), synced = text ("syncedLyrics"), plain = text ("plainLyrics");
    const bool instrumental = (bool) json["instrumental"];
    // The first one present wins: lyricsfile, the instrumental mark, synced, then plain. An answer
    // with a lyricsfile therefore leaves out.instrumental false even when the service sets that
    // flag.
    if (lyricsFile.isNotEmpty())
        out.lyrics = lyricsFile;
    else if (instrumental)
    {
        out.instrumental = true;
        // A text rather than nothing, so that a download saves a file for an instrumental too.
        out.lyrics = "[au: instrumental]";
    }
    else if (synced.isNotEmpty())
        out.lyrics = synced;
    else if (plain.isNotEmpty())
        out.lyrics = plain;
    else
    {
        out.error = nothingFoundError;
        return out;
    }
    out.success = true;
    return out;
}

void LrcGet::downloadLyricsAsync (const TrackInfo& info, const juce::File& target, Completion completion)
{
    // The pool owns the job and deletes it when done; with its single thread, downloads wait their
    // turn.
    pool.addJob (new DownloadTask (*this, info, target, std::move (completion)), true);
}
