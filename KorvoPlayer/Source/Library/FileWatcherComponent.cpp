/*
 * Starts and stops a native folder watch and turns its events into callbacks on the message
 * thread. watching says that a folder is to be watched and enabled switches this on and off;
 * startWatching() and setEnabled() start the native watch only when both are set. Each event is
 * posted as a message that shares the alive flag and goes to at most one callback.
 */
#include "Library/FileWatcherComponent.h"

#include "Platform/FolderWatcher.h"

#include <juce_events/juce_events.h>

struct FileWatcherComponent::WatcherImpl
{
    std::unique_ptr<korvo::platform::FolderWatcher> watcher;
    juce::String path;
    FileWatcherComponent* owner = nullptr;
};

FileWatcherComponent::FileWatcherComponent()
    : impl (std::make_unique<WatcherImpl>()),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    impl->owner = this;
}

FileWatcherComponent::~FileWatcherComponent()
{
    // Messages already posted hold their own share of this flag and drop out when it is false.
    // That works only if this destructor runs on the message thread, where they test it.
    alive->store (false);
    watching = false;
    if (impl->watcher != nullptr)
        impl->watcher->stop();
    impl.reset();
    onChange = nullptr;
    onFolderRemoved = nullptr;
    onOverflow = nullptr;
}

void FileWatcherComponent::startWatching (const juce::File& folder)
{
    // The old watch ends before the new folder is tested, so a missing folder leaves nothing
    // watched.
    if (watching.exchange (false) && impl->watcher != nullptr)
        impl->watcher->stop();

    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    {
        const juce::ScopedLock sl (pathLock);
        path = folder.getFullPathName();
    }
    // Stays set even if the native watch fails to start, so that switching off and on again tries
    // once more.
    watching = true;

    if (! enabled)
        return;

    startNativeWatcher();
}

bool FileWatcherComponent::startNativeWatcher()
{
    const auto folder = getFolder();
    if (! folder.isDirectory())
        return false;

    impl->path = folder.getFullPathName();

    if (impl->watcher == nullptr)
        impl->watcher = std::make_unique<korvo::platform::FolderWatcher> (latencyMs);

    // The native thread only posts; the message thread checks that this watcher still lives.
    auto token = alive;
    auto* self = this;

    return impl->watcher->start (folder, [token, self, folder] (const korvo::platform::FolderWatcher::Event& ev)
    {
        juce::MessageManager::callAsync ([token, self, folder, ev]
        {
            // Events posted just before watching was switched off are dropped too.
            if (! token->load() || ! self->enabled.load())
                return;

            if (ev.overflow)
            {
                if (self->onOverflow)
                    self->onOverflow (folder);
                return;
            }

            if (ev.nameNotUtf8)
            {
                if (self->onNameNotUtf8)
                    self->onNameNotUtf8 (folder, ev.path, ev.isFolder);
                return;
            }

            if (ev.isFolder && ! ev.exists)
            {
                if (self->onFolderRemoved)
                    self->onFolderRemoved (folder, ev.name);
                return;
            }

            if (self->onChange)
                self->onChange (folder, ev.name, ev.exists);
        });
    });
}

void FileWatcherComponent::setEnabled (bool shouldWatch)
{
    if (enabled.exchange (shouldWatch) == shouldWatch)
        return;

    if (! shouldWatch)
    {
        if (impl != nullptr && impl->watcher != nullptr)
            impl->watcher->stop();
        return;
    }

    // startWatching() on a disabled watcher only stored the folder; the native watch it left out
    // is made up for here.
    if (watching.load() && ! hasNativeWatch())
        startNativeWatcher();
}

void FileWatcherComponent::stopWatching()
{
    watching = false;
    if (impl != nullptr && impl->watcher != nullptr)
        impl->watcher->stop();
}

bool FileWatcherComponent::hasNativeWatch() const noexcept
{
    return impl != nullptr && impl->watcher != nullptr && impl->watcher->isRunning();
}

juce::File FileWatcherComponent::getFolder() const
{
    const juce::ScopedLock sl (pathLock);
    return path.isEmpty() ? juce::File() : juce::File (path);
}
