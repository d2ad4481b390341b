#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <climits>
#include <thread>

namespace korvotest
{
// Watches one folder from a thread of its own while something fills it, noting the fewest
// files it ever held once it existed: a folder that shows up complete keeps its final count.
class FolderWatch
{
public:
    explicit FolderWatch (const juce::File& watched) : folder (watched), thread ([this]
    {
        while (! stop)
        {
            if (folder.isDirectory())
                fewest = juce::jmin (fewest.load(), folder.getNumberOfChildFiles (juce::File::findFiles));
            std::this_thread::yield();
        }
    })
    {
    }

    ~FolderWatch() { finish(); }

    // The fewest files seen, INT_MAX when the folder never appeared.
    int finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        return fewest;
    }

private:
    juce::File folder;
    std::atomic<bool> stop { false };
    std::atomic<int> fewest { INT_MAX };
    std::thread thread;
};
} // namespace korvotest
