#include <gtest/gtest.h>

#include "Library/FileWatcherComponent.h"
#include "Platform/FolderWatcher.h"
#include "Support/TestUtil.h"

#include <mutex>

namespace
{
struct Recorder
{
    std::mutex m;
    std::vector<korvo::platform::FolderWatcher::Event> events;

    void add (const korvo::platform::FolderWatcher::Event& e)
    {
        std::lock_guard<std::mutex> l (m);
        events.push_back (e);
    }

    bool has (const juce::String& name, bool exists)
    {
        std::lock_guard<std::mutex> l (m);
        for (auto& e : events)
            if (e.name == name && e.exists == exists)
                return true;
        return false;
    }

    bool anyBelow (const juce::String& folder)
    {
        std::lock_guard<std::mutex> l (m);
        for (auto& e : events)
            if (e.path.startsWith (folder + "/"))
                return true;
        return false;
    }

    int count (const juce::String& name)
    {
        std::lock_guard<std::mutex> l (m);
        int n = 0;
        for (auto& e : events)
            n += e.name == name ? 1 : 0;
        return n;
    }
};

bool waitFor (std::function<bool()> pred, int ms = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (pred())
            return true;
        juce::Thread::sleep (10);
    }
    return pred();
}
} // namespace

TEST (FolderWatcher, ReportsCoalescedChangesInNewAndExistingSubfolders)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Root");
    root.getChildFile ("Old").createDirectory();

    Recorder rec;
    // A quiet time far longer than the gaps between the writes below, even on a loaded machine
    // or under a sanitizer: the writes must count as one burst.
    korvo::platform::FolderWatcher watcher (1000);
    ASSERT_TRUE (watcher.start (root, [&] (auto& e) { rec.add (e); }));
    EXPECT_EQ (watcher.getNumWatchedFolders(), 2);

    // Many writes to one file arrive as one event once the file is quiet.
    {
        juce::FileOutputStream out (root.getChildFile ("Old/a.flac"));
        for (int i = 0; i < 50; ++i)
        {
            out.write ("0123456789", 10);
            out.flush();
        }
    }
    ASSERT_TRUE (waitFor ([&] { return rec.has ("a.flac", true); }, 20000));
    juce::Thread::sleep (1500); // a second report would come within one more quiet time
    EXPECT_EQ (rec.count ("a.flac"), 1);

    // A folder moved in whole: its files are reported, and the folder itself is watched from then on.
    const auto staging = tmp.file ("Staging");
    staging.getChildFile ("Deep").createDirectory();
    staging.getChildFile ("Deep/b.mp3").replaceWithText ("x");
    ASSERT_TRUE (staging.moveFileTo (root.getChildFile ("Moved")));
    ASSERT_TRUE (waitFor ([&] { return rec.has ("b.mp3", true); }));
    ASSERT_TRUE (waitFor ([&] { return watcher.getNumWatchedFolders() == 4; }));

    root.getChildFile ("Moved/Deep/c.ogg").replaceWithText ("y");
    ASSERT_TRUE (waitFor ([&] { return rec.has ("c.ogg", true); }));

    root.getChildFile ("Old/a.flac").deleteFile();
    ASSERT_TRUE (waitFor ([&] { return rec.has ("a.flac", false); }));

    watcher.stop();
    EXPECT_FALSE (watcher.isRunning());
    EXPECT_EQ (watcher.getNumWatchedFolders(), 0);
}

TEST (FolderWatcher, MissingFolderIsNotWatched)
{
    korvotest::TempDir tmp;
    korvo::platform::FolderWatcher watcher;
    EXPECT_FALSE (watcher.start (tmp.file ("nope"), [] (auto&) {}));
    EXPECT_FALSE (watcher.isRunning());
}

TEST (FileWatcherComponent, DeliversOnMessageThreadAndRespectsEnabledAndDestruction)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Root");
    root.createDirectory();

    juce::StringArray seen;
    auto watcher = std::make_unique<FileWatcherComponent>();
    watcher->setLatencyMs (50);
    watcher->onChange = [&] (const juce::File& folder, const juce::String& name, bool exists)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        EXPECT_EQ (folder, root);
        seen.add (name + (exists ? "+" : "-"));
    };

    watcher->startWatching (root);
    EXPECT_TRUE (watcher->isWatching());
    EXPECT_TRUE (watcher->hasNativeWatch());

    root.getChildFile ("x.wav").replaceWithText ("1");
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return seen.contains ("x.wav+"); }, 5000));

    // Paused: nothing arrives.
    watcher->stopWatching();
    EXPECT_FALSE (watcher->isWatching());
    root.getChildFile ("y.wav").replaceWithText ("1");
    korvotest::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_FALSE (seen.contains ("y.wav+"));

    // Disabled: counts as watching but has no native watch.
    watcher->setEnabled (false);
    watcher->startWatching (root);
    EXPECT_TRUE (watcher->isWatching());
    EXPECT_FALSE (watcher->hasNativeWatch());

    // Events already posted when the watcher is destroyed reach nobody.
    watcher->setEnabled (true);
    watcher->startWatching (root);
    root.getChildFile ("z.wav").replaceWithText ("1");
    juce::Thread::sleep (400);
    const int before = seen.size();
    watcher.reset();
    korvotest::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (seen.size(), before);

    // A missing folder leaves a new watcher stopped.
    FileWatcherComponent other;
    other.startWatching (tmp.file ("missing"));
    EXPECT_FALSE (other.isWatching());
}

// The settings switch flips the flag of running watchers: it must take effect at once, both ways.
TEST (FileWatcherComponent, SwitchingWatchingTakesEffectAtOnce)
{
    struct Case { const char* name; bool startEnabled; bool switchedTo; bool targetReported; };
    const Case cases[] = {
        { "on, then off",  true,  false, false },
        { "off, then on",  false, true,  true },
        { "on, stays on",  true,  true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir tmp;
        const auto root = tmp.file ("Root");
        ASSERT_TRUE (root.createDirectory());

        juce::StringArray seen;
        FileWatcherComponent watcher;
        watcher.setLatencyMs (50);
        watcher.onChange = [&] (const juce::File&, const juce::String& name, bool) { seen.addIfNotAlreadyThere (name); };

        watcher.setEnabled (c.startEnabled);
        watcher.startWatching (root);
        watcher.setEnabled (c.switchedTo);
        EXPECT_EQ (watcher.hasNativeWatch(), c.switchedTo);

        root.getChildFile ("a_target.wav").replaceWithText ("1");

        // Switched on again, the watcher reports the marker; a target it still saw would come
        // first (written earlier, and reported in name order when both are due together).
        watcher.setEnabled (true);
        root.getChildFile ("z_marker.wav").replaceWithText ("1");
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return seen.contains ("z_marker.wav"); }, 10000));
        EXPECT_EQ (seen.contains ("a_target.wav"), c.targetReported);
    }

    // Switching on does not bring back a watcher that was stopped.
    korvotest::TempDir tmp;
    FileWatcherComponent paused;
    paused.startWatching (tmp.get());
    paused.stopWatching();
    paused.setEnabled (false);
    paused.setEnabled (true);
    EXPECT_FALSE (paused.isWatching());
    EXPECT_FALSE (paused.hasNativeWatch());
}

// A folder moved away is no longer watched: what is later done in it, outside the tree, is not
// told as a change under its old path.
TEST (FolderWatcher, FolderMovedAwayIsNoLongerWatched)
{
    korvotest::TempDir tmp;
    const auto root = tmp.file ("Root");
    const auto away = tmp.file ("Away");
    ASSERT_TRUE (root.getChildFile ("Album/Disc 1").createDirectory());
    ASSERT_TRUE (away.createDirectory());

    Recorder rec;
    korvo::platform::FolderWatcher watcher (50);
    ASSERT_TRUE (watcher.start (root, [&] (const auto& e) { rec.add (e); }));
    ASSERT_EQ (watcher.getNumWatchedFolders(), 3);

    ASSERT_TRUE (root.getChildFile ("Album").moveFileTo (away.getChildFile ("Album")));
    ASSERT_TRUE (waitFor ([&] { return rec.has ("Album", false); }));
    EXPECT_EQ (watcher.getNumWatchedFolders(), 1);

    // Written in the moved folder first, then a marker in the tree: once the marker is told,
    // a report for the first file would have come before it.
    ASSERT_TRUE (away.getChildFile ("Album/Disc 1/late.flac").replaceWithText ("x"));
    ASSERT_TRUE (root.getChildFile ("marker.flac").replaceWithText ("x"));
    ASSERT_TRUE (waitFor ([&] { return rec.has ("marker.flac", true); }));
    EXPECT_FALSE (rec.anyBelow (root.getChildFile ("Album").getFullPathName()));

    watcher.stop();
}
