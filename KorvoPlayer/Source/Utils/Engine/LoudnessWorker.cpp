#include "Utils/Engine/LoudnessWorker.h"

LoudnessWorker::LoudnessWorker (Measure m, Delivery d)
    : juce::Thread ("LoudnessWorker"), measure (std::move (m)), deliver (std::move (d))
{
    startThread();
}

LoudnessWorker::~LoudnessWorker()
{
    alive->store (false);
    signalThreadShouldExit();
    notify();
    // The measurement checks the stop request between reads, so the thread leaves once it runs;
    // a kill on a starved thread would abort the player.
    stopThread (-1);
}

void LoudnessWorker::requestAnalysis (const juce::String& absolutePath)
{
    {
        const juce::ScopedLock sl (lock);
        pendingPath = absolutePath;
    }
    notify();
}

void LoudnessWorker::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        if (threadShouldExit())
            return;

        juce::String path;
        {
            const juce::ScopedLock sl (lock);
            path = pendingPath;
            inProgressPath = pendingPath;
        }
        if (path.isEmpty() || ! measure)
            continue;

        const auto measured = measure (path, [this] { return threadShouldExit(); });
        if (! measured.has_value())
            continue;
        const auto result = *measured;

        bool current = false;
        {
            const juce::ScopedLock sl (lock);
            if (inProgressPath == pendingPath && ! threadShouldExit())
            {
                inProgressPath = {};
                current = true;
            }
        }
        if (! current)
            continue; // a newer request arrived; its notify makes the next wait return at once

        juce::MessageManager::callAsync ([flag = alive, fn = deliver, path, result]
        {
            if (flag->load() && fn)
                fn (path, result);
        });
    }
}
