#pragma once

#include "KorvoPch.h"

namespace FileKind
{
// True for a regular file (symbolic links followed). FIFOs, sockets and devices are not:
// opening a FIFO blocks until a writer appears, a device may never end.
bool isRegularFile (const juce::File& file);
} // namespace FileKind

// Opens local audio files given from outside (command line, second start, URL) on a thread of
// its own: creating a reader may work through a huge or damaged file for many seconds, and the
// message thread must stay free meanwhile.
// Threads: open(), cancel() and the destructor on the message thread; the reader is created on
// the opener's worker thread; the callback runs on the message thread.
class AudioFileOpener
{
public:
    struct Result
    {
        juce::File file;
        std::unique_ptr<juce::AudioFormatReader> reader; // null when no format opened the file
        juce::String error;                              // why not, when reader is null
    };
    using Callback = std::function<void (Result&)>;

    explicit AudioFileOpener (juce::AudioFormatManager& formats);
    // Cancels what is running and waits for it: the framework's decoders read through a stream
    // that reports its end once cancelled, so they return promptly.
    ~AudioFileOpener();

    // Starts opening `file`. A request still running is cancelled; its callback never comes.
    // Files that are not regular files are refused at once (the callback is still posted).
    void open (const juce::File& file, Callback onOpened);
    void cancel();
    // A request is running (its callback has not been posted yet).
    bool isBusy() const;

private:
    struct Job;
    static void run (std::shared_ptr<Job> job, juce::AudioFormatManager& formats);
    void joinFinished (bool all);

    juce::AudioFormatManager& formats;
    std::shared_ptr<Job> current;
    std::vector<std::pair<std::shared_ptr<Job>, std::thread>> workers;

    JUCE_DECLARE_NON_COPYABLE (AudioFileOpener)
};
