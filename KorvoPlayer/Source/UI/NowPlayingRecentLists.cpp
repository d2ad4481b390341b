// The now-playing skin's recent and most-played lists.
#include "UI/NowPlayingPageComponent.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"

// At most the first 100 entries of the history window are sent: 250 entries give 100, 30 give 30.
// Without a history object the result still carries "recent", as an empty array.
juce::var NowPlayingPageComponent::buildRecentPayload() const
{
    juce::Array<juce::var> recent;
    if (history != nullptr)
    {
        const auto window = history->getRecent();
        for (int i = 0; i < juce::jmin (100, window.size()); ++i)
            recent.add (makeRecentPlayEntry (window.getReference (i), library));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("recent", recent);
    return juce::var (root);
}

juce::var NowPlayingPageComponent::buildMostPlayedPayload() const
{
    juce::Array<juce::var> list;
    for (const auto& item : mostPlayedItems)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("title", item.title);
        o->setProperty ("artist", item.artist);
        o->setProperty ("filePath", item.file.filePath);
        // An empty key leaves "coverKey" out of the entry altogether instead of sending an empty
        // string.
        const auto key = CoverManager::getPreferredCoverKey (item.file);
        if (key.isNotEmpty())
            o->setProperty ("coverKey", key);
        list.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("mostPlayed", list);
    return juce::var (root);
}

void NowPlayingPageComponent::pushRecentPlayed()
{
    // A push before the page is ready is dropped, not queued, so it has to be made again later.
    // Either a web view or a script sink is enough to receive it.
    if (! pageReady || (webView == nullptr && ! scriptSink) || history == nullptr)
        return;
    evaluate ("updateNowPlayingRecent(" + juce::JSON::toString (buildRecentPayload()) + ")");
}

void NowPlayingPageComponent::pushMostPlayed()
{
    // History is not checked here because the payload comes from mostPlayedItems, which
    // refreshContentAsync fills.
    if (! pageReady || (webView == nullptr && ! scriptSink))
        return;
    evaluate ("updateNowPlaying(" + juce::JSON::toString (buildMostPlayedPayload()) + ")");
}

void NowPlayingPageComponent::refreshContentAsync()
{
    if (snapshotWorkers == nullptr)
        snapshotWorkers = std::make_shared<AllMusicWorkerState>();
    sharedDataReady = false;
    // Each refresh takes a new number, so a build started earlier can be told from the latest one.
    // With two quick calls numbered 1 and 2, the isCurrent checks compare 1 against 2 for the
    // first build.
    const int generation = ++snapshotWorkers->snapshotGeneration;
    // The worker gets copies: the library pointer, the history window and the shared state; it
    // never touches the page.
    auto* lib = library;
    auto window = std::make_shared<juce::Array<PlaybackHistoryEntry>> (history != nullptr ? history->getRecent() : juce::Array<PlaybackHistoryEntry>());
    // Captured weakly, so a waiting job or message does not keep the shared state alive. A failed
    // lock ends the work.
    std::weak_ptr<AllMusicWorkerState> weakState = snapshotWorkers;
    juce::WeakReference<NowPlayingPageComponent> page (this);
    snapshotWorkers->launch ([lib, window, generation, weakState, page]
    {
        auto state = weakState.lock();
        if (state == nullptr || ! state->isCurrent (state->snapshotGeneration, generation))
            return;
        AllMusicSharedDataBuilder builder;
        builder.library = lib;
        // The builder gets a raw pointer; the captured shared pointer keeps the array alive until
        // build returns.
        builder.playHistory = window.get();
        auto built = std::make_shared<AllMusicSharedData> (builder.build (StatisticsTimeRange::Week));
        if (! state->isCurrent (state->snapshotGeneration, generation))
            return;
        // The members are written on the message thread. The generation is checked once more
        // there, since another refresh may have begun while this message was queued.
        juce::MessageManager::callAsync ([page, weakState, generation, built]
        {
            auto current = weakState.lock();
            auto* p = page.get();
            if (p == nullptr || current == nullptr || ! current->isCurrent (current->snapshotGeneration, generation))
                return;
            p->mostPlayedItems = built->viewPlaylistPicks;
            p->sharedDataReady = true;
            p->pushMostPlayed();
            if (p->onSharedDataChanged)
                p->onSharedDataChanged();
        });
    });
}
