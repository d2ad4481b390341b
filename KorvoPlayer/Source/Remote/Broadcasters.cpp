#include "Remote/Broadcasters.h"
#include "Library/MusicLibrary.h"

namespace remote
{
void PushBroadcaster::addConnection (std::shared_ptr<PushConnEntry> entry)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> l (lock);
        connections.push_back (std::move (entry));
        first = connections.size() == 1;
    }
    if (first)
    {
        auto self = this;
        // The timer belongs to the message thread; the server stops the broadcaster (and
        // with it every connection loop) before deleting it.
        juce::MessageManager::callAsync ([self, alive = aliveFlag()] {
            if (alive->load() && ! self->isTimerRunning())
                self->startTimer (self->interval);
        });
    }
}

void PushBroadcaster::removeConnection (const std::shared_ptr<PushConnEntry>& entry)
{
    bool none = false;
    {
        std::lock_guard<std::mutex> l (lock);
        connections.erase (std::remove (connections.begin(), connections.end(), entry), connections.end());
        none = connections.empty();
    }
    if (none)
    {
        auto self = this;
        juce::MessageManager::callAsync ([self, alive = aliveFlag()] {
            if (alive->load() && self->numConnections() == 0)
                self->stopTimer();
        });
    }
}

int PushBroadcaster::numConnections() const
{
    std::lock_guard<std::mutex> l (lock);
    return (int) connections.size();
}

void PushBroadcaster::publish (const juce::String& message, bool markAlways)
{
    std::vector<std::shared_ptr<PushConnEntry>> toWake;
    {
        std::lock_guard<std::mutex> l (lock);
        if (message == last && ! markAlways)
            return;
        last = message;
        for (auto& c : connections)
        {
            c->marked = true;
            toWake.push_back (c);
        }
    }
    for (auto& c : toWake)
        c->wake.signal();
}

juce::String PushBroadcaster::latest() const
{
    std::lock_guard<std::mutex> l (lock);
    return last;
}

void PushBroadcaster::queueEvent (const juce::String& message)
{
    if (! running)
        return;
    std::vector<std::shared_ptr<PushConnEntry>> toWake;
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& c : connections)
        {
            if (c->events.size() >= maxQueuedEvents)
                c->overflowed = true;
            else
                c->events.push_back (message);
            toWake.push_back (c);
        }
    }
    for (auto& c : toWake)
        c->wake.signal();
}

juce::StringArray PushBroadcaster::take (PushConnEntry& entry)
{
    juce::StringArray out;
    std::lock_guard<std::mutex> l (lock);
    for (auto& e : entry.events)
        out.add (e);
    entry.events.clear();
    if (entry.marked)
        out.add (last);
    entry.marked = false;
    return out;
}

void PushBroadcaster::shutdown()
{
    running = false;
    std::vector<std::shared_ptr<PushConnEntry>> toWake;
    {
        std::lock_guard<std::mutex> l (lock);
        toWake = connections;
    }
    for (auto& c : toWake)
        c->wake.signal();
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        stopTimer();
    aliveFlag()->store (false);
}

std::shared_ptr<juce::WaitableEvent> PushBroadcaster::requestRefresh()
{
    std::shared_ptr<juce::WaitableEvent> done;
    {
        std::lock_guard<std::mutex> l (lock);
        if (pendingRefresh != nullptr)
            return pendingRefresh;
        done = pendingRefresh = std::make_shared<juce::WaitableEvent> (true);
    }
    juce::MessageManager::callAsync ([this, done, alive = aliveFlag()] {
        if (alive->load())
        {
            {
                // Connections opening from now on need a refresh that starts after theirs.
                std::lock_guard<std::mutex> l (lock);
                if (pendingRefresh == done)
                    pendingRefresh.reset();
            }
            refreshNow();
        }
        done->signal();
    });
    return done;
}

void PushBroadcaster::serve (WebSocketPeer& peer)
{
    auto entry = std::make_shared<PushConnEntry>();
    addConnection (entry);
    // The latest message may be old (nobody was listening): send it only once it is fresh.
    auto refreshed = requestRefresh();
    // The peer's frames are read meanwhile: its answer to the server's first ping must count
    // while the message thread is busy, or a full server pushes this client out for a new one.
    const auto until = juce::Time::getMillisecondCounter() + 1000;
    while (! refreshed->wait (10) && juce::Time::getMillisecondCounter() < until)
    {
        if (! peer.pump (0))
        {
            removeConnection (entry);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> l (lock);
        entry->marked = false;
    }
    if (auto first = latest(); first.isNotEmpty())
        peer.sendText (first);

    while (running && ! HttpApiContext::shuttingDown.load())
    {
        entry->wake.wait (10);
        {
            std::lock_guard<std::mutex> l (lock);
            if (entry->overflowed)
                break;
        }
        bool ok = true;
        for (auto& text : take (*entry))
            if (! (ok = peer.sendText (text)))
                break;
        if (! ok || ! peer.pump (0))
            break;
    }
    removeConnection (entry);
}

std::shared_ptr<std::atomic<bool>> PushBroadcaster::aliveFlag()
{
    return alive;
}

//==================================================================================================
NowPlayingBroadcaster::NowPlayingBroadcaster (HttpApiContext c) : PushBroadcaster (250), context (std::move (c)) {}

void NowPlayingBroadcaster::refreshNow()
{
    if (isRunning())
        publish (buildNowPlayingJson (context));
}

void NowPlayingBroadcaster::announceChange()
{
    if (isRunning())
        publish (buildNowPlayingJson (context), true);
}

void NowPlayingBroadcaster::queueRemoteEvent (const juce::String& event, const juce::String& value)
{
    if (! isRunning())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("event", event);
    o->setProperty ("value", value);
    queueEvent (makeOkResponse (juce::JSON::toString (juce::var (o))));
}

ScanProgressBroadcaster::ScanProgressBroadcaster (MusicLibrary* lib) : PushBroadcaster (500), library (lib)
{
    publish (makeOkResponse ("{\"scanning\":false,\"completed\":0,\"total\":0}"));
}

std::atomic<bool> ScanProgressBroadcaster::remoteScanQueued { false };

juce::String ScanProgressBroadcaster::scanStateJson (MusicLibrary* lib)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("scanning", lib != nullptr && (lib->isScanningNow() || remoteScanQueued.load()));
    o->setProperty ("completed", lib != nullptr ? lib->getScanCompleted() : 0);
    o->setProperty ("total", lib != nullptr ? lib->getScanTotal() : 0);
    return toJson (juce::var (o));
}

void ScanProgressBroadcaster::refreshNow()
{
    if (isRunning())
        publish (makeOkResponse (scanStateJson (library)));
}
} // namespace remote
