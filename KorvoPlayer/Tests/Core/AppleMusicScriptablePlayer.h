/*
 * Lets tests drive player code without real playback or real waiting. A test fills the error and
 * status queues, runs the code under test, then checks the call log, the queues set and the
 * insertions. Prepare, play, skip and insert log themselves at once but take effect and report
 * back in a posted message, so the message loop must run before a result shows. The scheduler
 * likewise moves its own time forward and posts the callback. installPlayerForTest and
 * restoreProductionPlayer bracket a test.
 */
#pragma once

#include "Online/AppleMusicArtwork.h"
#include "Online/AppleMusicPlayer.h"
#include "Support/TestUtil.h"

#include <deque>

namespace korvotest
{
using namespace korvo::applemusic;

// A player whose answers a test scripts: queued failures of prepare, play, skip and insert
// (then success), a sequence of statuses (the last one stays), and a log of every call.
class ScriptablePlayer final : public AMPlayer
{
public:
    // Each call uses up one entry, oldest first, and both skip directions share skipErrors. With
    // one entry in playErrors the first play fails and the second succeeds.
    std::deque<juce::String> prepareErrors, playErrors, skipErrors, insertErrors;
    // Must hold at least one status, because status() reads the front without checking.
    std::deque<AMStatus> statuses { AMStatus::stopped };
    int statusReads = 0;
    bool prepared = false;
    double time = 0.0;
    std::optional<AMShuffle> shuffle = AMShuffle::off;
    AMRepeat repeat = AMRepeat::none;
    std::vector<AMQueueEntry> queue;
    std::optional<AMQueueEntry> current;
    juce::StringArray calls;
    // Runs before the logged call changes anything, so a hook sees the old state and can still
    // queue an error for that same call.
    std::function<void (const juce::String& call)> onCall;
    std::vector<std::vector<AMQueueItem>> queuesSet;
    // Holds successful insertions only; a failed one appears just in calls.
    std::vector<std::pair<std::vector<AMQueueItem>, AMInsertPosition>> insertions;

    // Drops whatever is left of a scripted sequence. A successful play and every pause come
    // through here too.
    void setStatus (AMStatus s) { statuses = { s }; }

    // A queue the player fills in late: after setQueue only the first `entriesShownAtFirst`
    // entries are there (-1: all of them) until showAllEntries.
    int entriesShownAtFirst = -1;
    std::vector<AMQueueEntry> lateEntries;
    // Late entries go to the end, behind anything inserted meanwhile. The current entry stays as
    // it is, and a second call adds nothing.
    void showAllEntries()
    {
        queue.insert (queue.end(), lateEntries.begin(), lateEntries.end());
        lateEntries.clear();
    }

    bool available() const override { return true; }
    bool isPreparedToPlay() const override { return prepared; }
    void prepareToPlay (AMDone done) override
    {
        note ("prepare");
        answer (prepareErrors, std::move (done), [this] { prepared = true; });
    }
    void play (AMDone done) override
    {
        note ("play");
        answer (playErrors, std::move (done), [this] { setStatus (AMStatus::playing); });
    }
    void pause() override { note ("pause"); setStatus (AMStatus::paused); }
    void skipToNextEntry (AMDone done) override { note ("next"); answer (skipErrors, std::move (done), [this] { step (1); }); }
    void skipToPreviousEntry (AMDone done) override { note ("previous"); answer (skipErrors, std::move (done), [this] { step (-1); }); }
    double playbackTime() const override { return time; }
    void setPlaybackTime (double seconds) override { note ("seek " + juce::String (seconds)); time = seconds; }
    AMStatus status() const override
    {
        // Reading is const in the interface, yet here each read counts and moves the script on.
        // With { stopped, playing } the first read gives stopped and all later ones playing.
        auto* self = const_cast<ScriptablePlayer*> (this);
        ++self->statusReads;
        const auto s = self->statuses.front();
        if (self->statuses.size() > 1)
            self->statuses.pop_front();
        return s;
    }
    std::optional<AMShuffle> shuffleMode() const override { return shuffle; }
    void setShuffleMode (AMShuffle m) override { note (m == AMShuffle::songs ? "shuffle songs" : "shuffle off"); shuffle = m; }
    AMRepeat repeatMode() const override { return repeat; }
    void setRepeatMode (AMRepeat m) override { note (m == AMRepeat::one ? "repeat one" : m == AMRepeat::all ? "repeat all" : "repeat none"); repeat = m; }
    std::vector<AMQueueEntry> entries() const override { return queue; }
    std::optional<AMQueueEntry> currentEntry() const override { return current; }
    void setCurrentEntry (const AMQueueEntry& e) override { note ("current " + e.id); current = e; }
    void setQueue (const std::vector<AMQueueItem>& items, int startIndex) override
    {
        note ("queue " + juce::String ((int) items.size()) + " at " + juce::String (startIndex));
        queuesSet.push_back (items);
        queue.clear();
        for (const auto& item : items)
            queue.push_back (entryFor (item));
        // A start index outside the list leaves no current entry.
        current.reset();
        if (startIndex >= 0 && startIndex < (int) queue.size())
            current = queue[(size_t) startIndex];
        // A new queue has to be prepared again, even if the old one was ready.
        prepared = false;
        lateEntries.clear();
        // The current entry was chosen before this cut, so it may be one not shown yet. Three
        // items, start index 2 and one entry shown leave e1 in the queue, e2 and e3 late, and e3
        // current; a skip then moves nowhere until showAllEntries.
        if (entriesShownAtFirst >= 0 && entriesShownAtFirst < (int) queue.size())
        {
            lateEntries.assign (queue.begin() + entriesShownAtFirst, queue.end());
            queue.resize ((size_t) entriesShownAtFirst);
        }
    }
    void insert (const std::vector<AMQueueItem>& items, AMInsertPosition where, AMDone done) override
    {
        note (where == AMInsertPosition::tail ? "insert tail" : "insert next");
        // The items are captured by copy, since the caller's vector may be gone when the message
        // runs.
        answer (insertErrors, std::move (done), [this, items, where]
        {
            insertions.push_back ({ items, where });
            std::vector<AMQueueEntry> added;
            for (const auto& item : items)
                added.push_back (entryFor (item));
            // The end is also the fallback for afterCurrentEntry when nothing is current or the
            // current entry is not in the queue.
            auto at = queue.end();
            if (where == AMInsertPosition::afterCurrentEntry && current)
                for (auto it = queue.begin(); it != queue.end(); ++it)
                    if (it->id == current->id) { at = it + 1; break; }
            queue.insert (at, added.begin(), added.end());
        });
    }

    static AMQueueEntry entry (const juce::String& id, const juce::String& title, std::optional<juce::String> subtitle = {},
                               const juce::String& art = {}, std::optional<double> start = {}, std::optional<double> end = {})
    {
        return AMQueueEntry { id, title, std::move (subtitle), art, start, end };
    }

private:
    // Not reset by setQueue, so ids stay unique across queues: after a queue of two, the next one
    // starts at e3.
    int nextEntry = 1;

    AMQueueEntry entryFor (const AMQueueItem& item)
    {
        return entry ("e" + juce::String (nextEntry++), item.title, item.artist, item.artworkUrl, 0.0, item.durationSec.value_or (0.0));
    }

    void note (const juce::String& call)
    {
        calls.add (call);
        if (onCall)
            onCall (call);
    }

    // Finds the current entry by id. At either end of the queue it stays put, and the skip still
    // reports success.
    void step (int by)
    {
        if (! current)
            return;
        for (size_t i = 0; i < queue.size(); ++i)
            if (queue[i].id == current->id)
            {
                // Signed, so that going back from index 0 gives -1 and fails the range check
                // instead of wrapping round.
                const auto j = (int) i + by;
                if (j >= 0 && j < (int) queue.size())
                    current = queue[(size_t) j];
                return;
            }
    }

    // Answers later on the message thread, as the real player does.
    static void answer (std::deque<juce::String>& errors, AMDone done, std::function<void()> onSuccess)
    {
        // The outcome is fixed when the call is made; errors queued after that apply to later
        // calls.
        std::optional<AMPlayerError> err;
        if (! errors.empty())
        {
            err = AMPlayerError { errors.front() };
            errors.pop_front();
        }
        // The state changes before done runs, so done already sees the new state. The success
        // steps hold a plain this, so the player must live until the message has run.
        juce::MessageManager::callAsync ([err, done = std::move (done), onSuccess = std::move (onSuccess)]
        {
            if (! err)
                onSuccess();
            done (err);
        });
    }
};

// Virtual time: every sleep passes at once on the message thread, and is recorded.
class ManualScheduler final : public AMScheduler
{
public:
    double now = 1000.0;
    std::vector<int> sleeps;
    std::function<void (int ms)> onSleep;

    double nowMs() const override { return now; }
    void after (int ms, std::function<void()> fn) override
    {
        sleeps.push_back (ms);
        // Time moves when the sleep is requested, not when fn runs. From 1000, sleeps of 100 and
        // 50 requested in a row give 1150, and their callbacks run in request order, whatever
        // their lengths.
        now += ms;
        if (onSleep)
            onSleep (ms);
        juce::MessageManager::callAsync (std::move (fn));
    }
};
// Puts a test's player and clock in place with empty caches, and the production ones back.
inline void installPlayerForTest (std::shared_ptr<AMPlayer> player, std::shared_ptr<AMScheduler> clock)
{
    setPlayerForTests (std::move (player));
    setSchedulerForTests (std::move (clock));
    AMQueueInfoCache::shared().resetForTests();
    AMPlaybackClock::shared().resetForTests();
    AMArtTitleIndex::shared().clearForTests();
}

// The condition never holds, so the loop runs to its limit and delivers what is pending while the
// test's player is still in place.
inline void restoreProductionPlayer()
{
    // Jobs still queued would reach the next test's player.
    runMessageLoopUntil ([] { return false; }, 10);
    setPlayerForTests (nullptr);
    setSchedulerForTests (nullptr);
}
} // namespace korvotest
