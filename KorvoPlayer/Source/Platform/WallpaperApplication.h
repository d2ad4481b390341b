#pragma once

#include "KorvoPch.h"

#include <memory>

namespace korvo::platform { class ProcessGroup; }

namespace WallpaperHelpers
{
// What an application wallpaper starts: the chosen executable, or the command of the chosen
// desktop entry, followed by the user's arguments (cut as a desktop entry's Exec is; no shell).
struct ApplicationCommand
{
    juce::StringArray args;
    juce::File workingDirectory;
    juce::String error; // why it cannot be started; args are then empty
};
ApplicationCommand applicationCommandFor (const juce::File& chosen, const juce::String& userArgs);

// One running copy of the wallpaper application, in a process group of its own with its output
// discarded, started in its folder. Its first top-level window, once the window manager lists it,
// is taken back (withdrawn) and shown again as a desktop-level window over `area` (X pixels):
// below every window, never focused, clicks passing through. Ending it (destruction) ends the
// whole group; the player's quit ends every group still left. Message thread.
class WallpaperApplication : private juce::Timer
{
public:
    static std::unique_ptr<WallpaperApplication> start (const ApplicationCommand& command, juce::Rectangle<int> area,
                                                        juce::String* error = nullptr);
    ~WallpaperApplication() override;

    void setArea (juce::Rectangle<int> area);
    // The application's window once it is at desktop level (0 before).
    unsigned long getWindow() const noexcept { return placed ? window : 0; }
    int getPid() const noexcept;
    bool isRunning();

    // How long the application may take to show its window before it is given up on.
    static constexpr int windowWaitMs = 30000;

private:
    WallpaperApplication() = default;
    void timerCallback() override;
    bool findWindow();
    bool placeWhenUnmanaged();
    void watchForTheOwnersEnd();
    void endOwnerWatch();

    std::shared_ptr<korvo::platform::ProcessGroup> group;
    // A watcher that kills the group once this process has ended, and the pipe it waits on.
    std::shared_ptr<korvo::platform::ProcessGroup> ownerWatch;
    int ownerPipe = -1;
    juce::Rectangle<int> area;
    unsigned long window = 0;
    bool withdrawing = false, placed = false, reportedEnd = false;
    juce::uint32 startedAt = 0;
};
} // namespace WallpaperHelpers
