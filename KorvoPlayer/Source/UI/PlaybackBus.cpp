#include "UI/PlaybackBus.h"

PlaybackBus::~PlaybackBus()
{
    listeners.clear();
    *generation = -1;
}

void PlaybackBus::add (PlaybackStateListener* listener)
{
    if (listener != nullptr && listener != this && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void PlaybackBus::remove (PlaybackStateListener* listener)
{
    const auto it = std::find (listeners.begin(), listeners.end(), listener);
    if (it == listeners.end())
        return;
    listeners.erase (it);
    ++*generation;
}

void PlaybackBus::broadcast (PlaybackStateListener* sender, const std::function<void (PlaybackStateListener&)>& fn)
{
    // A copy, so that listeners may join or leave from inside a callback; the shared
    // generation outlives the bus, so a bus destroyed by a callback ends the loop safely.
    const auto snapshot = listeners;
    const auto gen = generation;
    int seen = *gen;
    for (auto* l : snapshot)
    {
        if (*gen < 0)
            return;
        if (*gen != seen)
        {
            if (std::find (listeners.begin(), listeners.end(), l) == listeners.end())
                continue;
            seen = *gen;
        }
        if (l != sender)
            fn (*l);
    }
}
