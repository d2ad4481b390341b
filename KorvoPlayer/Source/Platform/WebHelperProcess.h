#pragma once

#include "KorvoPch.h"

#include <chrono>
#include <sys/types.h>

// The web page process ("korvo_web_helper", beside the player's executable) and the pipes to it.
// Frames are u32 length (of what follows), u8 kind, u32 page, u64 id, payload; a helper hosts one
// or more pages, each frame concerns the page it names. Threads: send() may be called from any thread
// and never blocks (a writer thread drains the queue); frames and the end of the process are
// reported on the reader thread. Destroying the object closes the helper's stdin, which makes it
// leave; a helper still there after a few seconds is killed. Nothing here blocks the caller.
class WebHelperProcess
{
public:
    struct Frame
    {
        char kind = 0;
        juce::uint32 page = 0;
        juce::uint64 id = 0;
        juce::MemoryBlock payload;
    };

    using FrameHandler = std::function<void (Frame&&)>;
    using ExitHandler = std::function<void (const juce::String& why)>;

    WebHelperProcess (FrameHandler onFrame, ExitHandler onExit);
    ~WebHelperProcess();

    // Starts the helper with these command-line words; false with a reason when it cannot.
    bool start (const juce::File& executable, juce::String& error, const juce::StringArray& arguments = {});

    void send (char kind, juce::uint32 page, juce::uint64 id, const void* data, size_t size);
    void send (char kind, juce::uint32 page, juce::uint64 id, const juce::String& text);

    pid_t getProcessId() const noexcept;

    // Waits until every helper this process started has ended and been reaped (their owners
    // gone, so they are leaving); false when some are still there after the limit.
    static bool waitUntilAllHaveEnded (std::chrono::milliseconds limit);

    // The helper program beside the running executable ("korvo_web_helper").
    static juce::File findHelperExecutable();

    static constexpr juce::uint32 maxFrameBytes = 64u * 1024u * 1024u;
    // What follows the length in every frame before its payload: kind, page and id.
    static constexpr juce::uint32 frameHeadBytes = 1 + 4 + 8;

    struct Shared; // what the reader and writer threads share with this object

private:
    std::shared_ptr<Shared> shared;
};
