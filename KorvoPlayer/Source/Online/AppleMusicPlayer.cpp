/*
 * Starts playback with retries and turns the player's state into the now-playing object the pages
 * read. A start runs as a chain of prepare, play and status checks; each stage first asks the
 * shared coordinator whether its request is still current, and the outcome reaches the caller
 * through one callback. A report reads the player, smooths its time through the shared clock, and
 * fills in artwork, album and duration from the shared queue cache, which itself consults the
 * artwork index. The clock and the cache keep state between reports, and reports must be made on
 * the message thread. Player and scheduler sit in replaceable slots, so the same logic runs
 * against substitutes.
 */
#include "Online/AppleMusicPlayer.h"
#include "Online/AppleMusicArtwork.h"
#include "Online/AppleMusicJson.h"

#include <cmath>

namespace korvo::applemusic
{
juce::String statusName (AMStatus status)
{
    // There is no default label, so a compiler that checks enum switches can point out a status
    // added later. AMStatus::other and values outside the enum both fall through to "unknown".
    switch (status)
    {
        case AMStatus::stopped:         return "stopped";
        case AMStatus::playing:         return "playing";
        case AMStatus::paused:          return "paused";
        case AMStatus::interrupted:     return "interrupted";
        case AMStatus::seekingForward:
        case AMStatus::seekingBackward: return "seeking";
        case AMStatus::other:           break;
    }
    return "unknown";
}

// Seeking counts as advancing, so a report made during a seek still says isPlaying. An interrupted
// player does not count, which also keeps the start's status watch from taking it for a success.
bool isAdvancing (AMStatus status)
{
    return status == AMStatus::playing || status == AMStatus::seekingForward || status == AMStatus::seekingBackward;
}

// Compares the id together with what is displayed and the times, so two entries with the same id
// but, say, different artwork URLs are unequal.
bool AMQueueEntry::operator== (const AMQueueEntry& o) const
{
    return id == o.id && title == o.title && subtitle == o.subtitle && artworkUrl == o.artworkUrl
        && startTime == o.startTime && endTime == o.endTime;
}

juce::String playbackNotAvailableText() { return "Apple Music playback is not available on this system"; }

namespace
{
// Linux has no player for the service's protected streams: nothing is queued, nothing plays.
class UnavailablePlayer final : public AMPlayer
{
public:
    // State queries describe an idle player with an empty queue, so a report can be built without
    // asking first whether a player exists.
    bool available() const override { return false; }
    bool isPreparedToPlay() const override { return false; }
    void prepareToPlay (AMDone done) override { fail (std::move (done)); }
    void play (AMDone done) override { fail (std::move (done)); }
    void pause() override {}
    void skipToNextEntry (AMDone done) override { fail (std::move (done)); }
    void skipToPreviousEntry (AMDone done) override { fail (std::move (done)); }
    double playbackTime() const override { return 0.0; }
    void setPlaybackTime (double) override {}
    AMStatus status() const override { return AMStatus::stopped; }
    std::optional<AMShuffle> shuffleMode() const override { return AMShuffle::off; }
    void setShuffleMode (AMShuffle) override {}
    AMRepeat repeatMode() const override { return AMRepeat::none; }
    void setRepeatMode (AMRepeat) override {}
    std::vector<AMQueueEntry> entries() const override { return {}; }
    std::optional<AMQueueEntry> currentEntry() const override { return {}; }
    void setCurrentEntry (const AMQueueEntry&) override {}
    void setQueue (const std::vector<AMQueueItem>&, int) override {}
    void insert (const std::vector<AMQueueItem>&, AMInsertPosition, AMDone done) override { fail (std::move (done)); }

private:
    // The error is posted to the message loop instead of being delivered inside the call. Callers
    // therefore see the same order as with an asynchronous player: the method returns first, then
    // the callback runs on the message thread.
    static void fail (AMDone done)
    {
        juce::MessageManager::callAsync ([done = std::move (done)] { done (AMPlayerError { playbackNotAvailableText() }); });
    }
};

class TimerScheduler final : public AMScheduler
{
public:
    double nowMs() const override { return juce::Time::getMillisecondCounterHiRes(); }
    // The delayed function runs on the message thread, where JUCE timers fire, so the retry steps
    // need no locking among themselves.
    void after (int ms, std::function<void()> fn) override { juce::Timer::callAfterDelay (ms, std::move (fn)); }
};

// A function-local static is built on first use, so the slot is ready even if another static's
// initialiser asks for the player.
std::shared_ptr<AMPlayer>& playerSlot()
{
    static std::shared_ptr<AMPlayer> slot = std::make_shared<UnavailablePlayer>();
    return slot;
}

std::shared_ptr<AMScheduler>& schedulerSlot()
{
    static std::shared_ptr<AMScheduler> slot = std::make_shared<TimerScheduler>();
    return slot;
}

void playerLog (const juce::String& line) { juce::Logger::writeToLog (line); }
} // namespace

AMPlayer& amPlayer() { return *playerSlot(); }
void setPlayerForTests (std::shared_ptr<AMPlayer> player)
{
    // Null restores the built-in player, so the slot is never empty and amPlayer() can dereference
    // it unchecked. The slot gives up its share of the previous player here; a reference from
    // amPlayer() must not be kept across this call.
    playerSlot() = player != nullptr ? std::move (player) : std::make_shared<UnavailablePlayer>();
}

AMScheduler& amScheduler() { return *schedulerSlot(); }
void setSchedulerForTests (std::shared_ptr<AMScheduler> scheduler)
{
    schedulerSlot() = scheduler != nullptr ? std::move (scheduler) : std::make_shared<TimerScheduler>();
}

//==============================================================================
AMPlaybackCoordinator AMPlaybackCoordinator::shared;

namespace
{
// One start request in progress. No list holds it: the pending player or scheduler callback owns
// it through a captured shared pointer, so it must be created with make_shared and it dies once
// the last callback is gone.
struct TolerantStart : std::enable_shared_from_this<TolerantStart>
{
    juce::int64 requestId = 0;
    std::function<void (AMStartResult)> then;
    std::optional<AMPlayerError> lastPlayError;

    bool superseded() const { return ! AMPlaybackCoordinator::shared.isCurrent (requestId); }
    // The callback is moved out before it is called, so the job no longer holds what the callback
    // captured while it runs. Each path through the stages must end here exactly once.
    void finish (AMStartResult r) { auto fn = std::move (then); fn (std::move (r)); }

    void prepare (int k)
    {
        // A newer request ends this one with failure but no error, which lets the caller tell
        // being replaced from a real playback failure.
        if (superseded())
            return finish ({ false, {} });
        auto self = shared_from_this();
        amPlayer().prepareToPlay ([self, k] (std::optional<AMPlayerError> err)
        {
            if (! err)
                return self->playAttempt (0);
            playerLog ("[TBPlay] prepare err: " + err->description);
            // The wait grows with each failure: 300, 700, then 1100 ms, so three failed prepares
            // add 2.1 seconds before the first play attempt.
            amScheduler().after (300 + 400 * k, [self, k]
            {
                // Prepare failures are never reported: after the third, playing is tried anyway.
                if (k < 2)
                    self->prepare (k + 1);
                else
                    self->playAttempt (0);
            });
        });
    }

    void playAttempt (int j)
    {
        if (superseded())
            return finish ({ false, {} });
        auto self = shared_from_this();
        amPlayer().play ([self, j] (std::optional<AMPlayerError> err)
        {
            if (! err)
                return self->finish ({ true, {} });
            // Kept because the status watch has no error of its own; if the player never starts,
            // the last play failure is what the caller gets.
            self->lastPlayError = err;
            playerLog ("[TBPlay] play err: " + err->description);
            amScheduler().after (350, [self, j]
            {
                // Attempts 0, 1 and 2 are made, with 350 ms after each failure. The wait after the
                // third also gives the player time to start before its status is first read.
                if (j < 2)
                    self->playAttempt (j + 1);
                else
                    self->watch (0);
            });
        });
    }

    // play() can fail although the player starts: watch its status for a while.
    void watch (int checks)
    {
        if (superseded())
            return finish ({ false, {} });
        if (isAdvancing (amPlayer().status()))
            return finish ({ true, {} });
        auto self = shared_from_this();
        amScheduler().after (400, [self, checks]
        {
            // Checks 0 to 7 read the status eight times, 400 ms apart, so giving up comes 3.2
            // seconds after the first check. If every prepare and play fails at once, the whole
            // start takes 2.1 + 1.05 + 3.2 = 6.35 seconds to report failure.
            if (checks + 1 < 8)
                return self->watch (checks + 1);
            const auto error = self->lastPlayError.value_or (AMPlayerError { "play failed" });
            playerLog ("[TBPlay] giving up: " + error.description);
            self->finish ({ false, error });
        });
    }
};
} // namespace

void startPlayingTolerantly (juce::int64 requestId, bool queueReplaced, std::function<void (AMStartResult)> then)
{
    auto job = std::make_shared<TolerantStart>();
    job->requestId = requestId;
    job->then = std::move (then);
    // A replaced queue is prepared even if the player says it is ready, since that answer may
    // concern the previous queue.
    if (queueReplaced || ! amPlayer().isPreparedToPlay())
        job->prepare (0);
    else
        job->playAttempt (0);
}

//==============================================================================
AMPlaybackClock& AMPlaybackClock::shared()
{
    static AMPlaybackClock clock;
    return clock;
}

// Keeps the shown time moving when the player's raw time is refreshed only rarely. With raw stuck
// at 10.0 while playing, a call 500 ms later gives 10.5; a raw value of 42.0 is a jump of at least
// 0.2 and is taken as it is. While paused, the last shown value stays. Every call changes the
// state the next one builds on.
double AMPlaybackClock::update (const juce::String& entryId, double raw, bool advancing, double now)
{
    double step = 0.0;
    // The first call and a clock that went backwards add nothing. The cap keeps a long gap between
    // reports from pushing the time more than 5 seconds ahead.
    if (lastMs > 0.0 && now >= lastMs)
        step = std::min (now - lastMs, 5000.0);

    if (entryId != lastEntryId)
        display = raw;
    else if (lastRaw < 0.0 || std::abs (raw - lastRaw) >= 0.2)
        display = raw;
    else if (advancing)
        display += step / 1000.0;

    lastEntryId = entryId;
    lastRaw = raw;
    lastMs = now;
    return display >= 0.0 ? display : 0.0;
}

//==============================================================================
AMQueueInfoCache& AMQueueInfoCache::shared()
{
    static AMQueueInfoCache cache;
    return cache;
}

void AMQueueInfoCache::remember (const std::vector<AMCachedTrack>& records)
{
    // The new records replace everything, including matches that lookup() stored under entry ids
    // of the earlier queue.
    info.clear();
    for (const auto& r : records)
        info[r.entryId] = r;
}

// Returns a copy with artwork added, or nothing when there is nothing to add: the record already
// has artwork, or the index knows none. Callers then keep the record they have.
std::optional<AMCachedTrack> AMQueueInfoCache::filled (const AMCachedTrack& record, const juce::String& title, const juce::String& artist)
{
    if (record.artworkUrl.isNotEmpty())
        return {};
    if (auto url = AMArtTitleIndex::shared().lookup (title, artist))
    {
        auto copy = record;
        copy.artworkUrl = *url;
        return copy;
    }
    return {};
}

// Finds a record by entry id first, then by normalised title among the last queued and inserted
// tracks, and last builds one from the artwork index alone. Whatever the later steps find is
// stored under the entry id, so the next report takes the short path.
std::optional<AMCachedTrack> AMQueueInfoCache::lookup (const juce::String& entryId, const juce::String& title, const juce::String& artist)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    if (auto it = info.find (entryId); it != info.end())
    {
        if (it->second.artworkUrl.isNotEmpty())
            return it->second;
        if (auto f = filled (it->second, title, artist))
            return f;
        return it->second;
    }

    // An empty title would match every record whose title normalises to nothing, so the search
    // stops here.
    const auto t = amNormTitle (title);
    if (t.isEmpty())
        return {};

    std::vector<const AMCachedTrack*> sameTitle;
    if (lastQueued && amNormTitle (lastQueued->title) == t)
        sameTitle.push_back (&*lastQueued);
    for (const auto& r : inserted)
        if (amNormTitle (r.title) == t)
            sameTitle.push_back (&r);

    AMCachedTrack chosen;
    if (! sameTitle.empty())
    {
        // Among equal titles the same artist wins, then a record without an artist, then simply
        // the first. The last queued track was added first, so it wins ties over inserted ones.
        const auto a = amNormTitle (artist);
        const AMCachedTrack* pick = nullptr;
        if (a.isNotEmpty())
            for (auto* r : sameTitle)
                if (amNormTitle (r->artist) == a) { pick = r; break; }
        if (pick == nullptr)
            for (auto* r : sameTitle)
                if (r->artist.isEmpty()) { pick = r; break; }
        if (pick == nullptr)
            pick = sameTitle.front();
        chosen = *pick;
    }
    else
    {
        auto url = AMArtTitleIndex::shared().lookup (title, artist);
        if (! url)
            return {};
        chosen.entryId = entryId;
        chosen.title = title;
        chosen.artist = artist;
        chosen.artworkUrl = *url;
    }

    auto result = filled (chosen, title, artist).value_or (chosen);
    // The key is the id that was asked for; a record copied from a title match keeps its own
    // entryId field, which may differ from it.
    info[entryId] = result;
    return result;
}

//==============================================================================
namespace
{
std::optional<double> durationOf (const std::optional<AMCachedTrack>& r, const AMQueueEntry& e)
{
    if (r && r->durationSec)
        return r->durationSec;
    // Used only when the record has no duration. Both times must be present and in order: 30 to 75
    // gives 45 seconds, while equal or reversed times give no duration.
    if (e.startTime && e.endTime && *e.endTime > *e.startTime)
        return *e.endTime - *e.startTime;
    return {};
}
} // namespace

juce::var nowPlayingReport (AMPlayer& player, double nowMs)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    auto& cache = AMQueueInfoCache::shared();

    const auto status = player.status();
    const bool advancing = isAdvancing (status);
    const auto current = player.currentEntry();
    // Without a current entry the clock gets an empty id, so the next real entry counts as a
    // change and starts from its own raw time.
    const auto time = AMPlaybackClock::shared().update (current ? current->id : juce::String(), player.playbackTime(), advancing, nowMs);

    auto report = object ({ { "state", statusName (status) },
                            { "isPlaying", advancing },
                            { "playbackTime", time },
                            { "isPrepared", player.isPreparedToPlay() },
                            { "shuffle", player.shuffleMode() == AMShuffle::songs },
                            { "repeatOne", player.repeatMode() == AMRepeat::one },
                            { "repeatAll", player.repeatMode() == AMRepeat::all } });
    auto* out = report.getDynamicObject();

    const auto entries = player.entries();
    out->setProperty ("queueCount", (int) entries.size());
    const auto station = cache.stationContext;

    juce::Array<juce::var> queue;
    // Only the first 200 entries are listed, but queueCount and queueIndex refer to the whole
    // queue. With 350 entries, queueCount is 350 and queueIndex can lie beyond the listed items.
    const auto listed = std::min<size_t> (entries.size(), 200);
    queue.ensureStorageAllocated ((int) listed);
    for (size_t i = 0; i < listed; ++i)
    {
        const auto& e = entries[i];
        const auto subtitle = e.subtitle.value_or ("");
        auto item = object ({ { "id", e.id }, { "title", e.title }, { "artist", subtitle } });
        const auto r = cache.lookup (e.id, e.title, subtitle);
        // Station artwork stands in only for an entry without a record. A record with no artwork
        // goes straight to the entry's own URL.
        auto art = r ? r->artworkUrl : station ? station->artworkUrl : juce::String();
        if (art.isEmpty())
            art = e.artworkUrl;
        if (art.isNotEmpty())
            item.getDynamicObject()->setProperty ("artworkUrl", art);
        if (auto d = durationOf (r, e))
            item.getDynamicObject()->setProperty ("durationSec", *d);
        queue.add (item);
    }
    out->setProperty ("queue", queue);

    if (current)
    {
        const auto& c = *current;
        const auto subtitle = c.subtitle.value_or ("");
        const auto r = cache.lookup (c.id, c.title, subtitle);
        // A record of its own outranks the station context, so a known track is reported with its
        // song id and without the station flag.
        const auto st = r ? std::optional<AMCachedTrack>() : station;

        out->setProperty ("trackId", r && r->songId.isNotEmpty() ? r->songId : st ? st->songId : c.id);
        out->setProperty ("title", c.title);
        out->setProperty ("artist", subtitle);
        if (r && r->albumTitle.isNotEmpty())
            out->setProperty ("album", r->albumTitle);
        if (st)
            out->setProperty ("station", true);

        auto art = r ? r->artworkUrl : st ? st->artworkUrl : juce::String();
        if (art.isEmpty())
            art = c.artworkUrl;
        // Posted so that the report is finished before any fetch begins. The lambda owns copies of
        // the texts, since the entry is gone by then.
        if (art.isEmpty() && c.title.isNotEmpty())
        {
            // Fetched apart; a later report carries what it finds.
            juce::MessageManager::callAsync ([title = c.title, subtitle] { hydrateNowPlayingArtwork (title, subtitle); });
        }
        // Set even when no artwork was found, unlike in the queue items, where the property is
        // left out.
        out->setProperty ("artworkUrl", artworkUrlSized (art, 1200));

        // The first entry with the current id wins if the queue holds that id more than once.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == c.id)
            {
                out->setProperty ("queueIndex", (int) i);
                break;
            }
        if (! out->hasProperty ("queueIndex"))
            for (size_t i = 0; i < entries.size(); ++i)
                if (entries[i] == c)
                {
                    out->setProperty ("queueIndex", (int) i);
                    break;
                }

        if (auto d = durationOf (r, c))
            out->setProperty ("durationSec", *d);
    }
    return report;
}
} // namespace korvo::applemusic
