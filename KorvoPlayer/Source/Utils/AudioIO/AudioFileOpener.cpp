/*
 * Opens audio files on worker threads and hands each outcome back to the message thread. open()
 * cancels earlier jobs, starts a worker in run() and keeps the new job as current; run() checks
 * the file, tries the formats in turn, checks the reader and posts the result. Each job's cancel
 * flag is also held by its stream and by the posted message, so setting it ends the decoder's
 * reads and drops the callback. The destructor sets the flags first and then joins every thread.
 */
#include "Utils/AudioIO/AudioFileOpener.h"
#include "Utils/AudioIO/ReaderValidation.h"
#include "Utils/OpenedFileStream.h"

#include <sys/stat.h>

bool FileKind::isRegularFile (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISREG (info.st_mode);
}

namespace
{
// A file stream that reports its end once the open is cancelled, so a decoder scanning a huge
// file stops at its next read. Still a FileInputStream: formats that open the file by its path
// recognise it.
class CancellableFileStream final : public OpenedFileStream
{
public:
    CancellableFileStream (const juce::File& f, std::shared_ptr<std::atomic<bool>> cancelledFlag)
        : OpenedFileStream (f), cancelled (std::move (cancelledFlag))
    {
    }

    int read (void* dest, int bytes) override
    {
        // Zero bytes read as the end of the stream. Relaxed order is enough, as no other data is
        // published through the flag.
        return cancelled->load (std::memory_order_relaxed) ? 0 : OpenedFileStream::read (dest, bytes);
    }
    bool isExhausted() override
    {
        return cancelled->load (std::memory_order_relaxed) || OpenedFileStream::isExhausted();
    }
    bool setPosition (juce::int64 pos) override
    {
        return ! cancelled->load (std::memory_order_relaxed) && OpenedFileStream::setPosition (pos);
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled;
};
} // namespace

struct AudioFileOpener::Job
{
    juce::File file;
    Callback callback;
    std::shared_ptr<std::atomic<bool>> cancelled { std::make_shared<std::atomic<bool>> (false) };
    std::atomic<bool> done { false };
};

AudioFileOpener::AudioFileOpener (juce::AudioFormatManager& f) : formats (f) {}

AudioFileOpener::~AudioFileOpener()
{
    cancel();
    joinFinished (true);
}

void AudioFileOpener::cancel()
{
    for (auto& [job, thread] : workers)
        job->cancelled->store (true);
    // The cancelled job stays in workers until its thread is joined; isBusy() turns false at once.
    current.reset();
}

void AudioFileOpener::open (const juce::File& file, Callback onOpened)
{
    cancel();
    // Joins only workers that are done, so a cancelled one still decoding does not hold up the
    // message thread.
    joinFinished (false);

    auto job = std::make_shared<Job>();
    job->file = file;
    job->callback = std::move (onOpened);
    current = job;
    // The thread reaches formats through this, which stays valid because the destructor joins
    // every worker.
    workers.emplace_back (job, std::thread ([this, job] { run (job, formats); }));
}

bool AudioFileOpener::isBusy() const
{
    return current != nullptr && ! current->done.load();
}

void AudioFileOpener::joinFinished (bool all)
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (all || it->first->done.load())
        {
            it->second.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void AudioFileOpener::run (std::shared_ptr<Job> job, juce::AudioFormatManager& formats)
{
    juce::Thread::setCurrentThreadName ("AudioFileOpener");
    auto result = std::make_shared<Result>();
    result->file = job->file;

    if (! FileKind::isRegularFile (job->file))
    {
        result->error = "not a regular file";
    }
    else
    {
        {
            // Scoped so that this stream is closed before a decoder opens the file. If it fails to
            // open, the error stays empty and the loop below reports the reason.
            juce::FileInputStream in (job->file);
            if (in.openedOk())
                result->error = korvo::describeUnsafeHeader (in);
        }
        for (int i = 0; i < formats.getNumKnownFormats() && result->reader == nullptr && result->error.isEmpty(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (job->cancelled->load() || ! format->canHandleFile (job->file))
                continue;
            auto stream = std::make_unique<CancellableFileStream> (job->file, job->cancelled);
            if (stream->failedToOpen())
            {
                result->error = "cannot be opened (" + stream->getStatus().getErrorMessage() + ")";
                break;
            }
            // The format takes ownership of the stream; true makes it delete the stream when it
            // returns no reader.
            result->reader.reset (format->createReaderFor (stream.release(), true));
        }
        if (result->reader == nullptr && result->error.isEmpty() && ! job->cancelled->load())
            result->reader = korvo::createOggFallbackReader (formats, job->file);
        if (result->reader == nullptr && result->error.isEmpty())
            result->error = "no audio format reads it";
        if (result->reader != nullptr)
        {
            // The length is limited first, so the check after it judges the corrected length.
            korvo::limitLengthToStoredSamples (*result->reader);
            if (const auto reason = korvo::describeUnplayableReader (*result->reader); reason.isNotEmpty())
            {
                result->error = reason;
                result->reader.reset();
            }
        }
    }

    // Posted before `done`: the destructor joins done threads, and this job's callback then
    // finds the opener gone through its own cancel flag.
    auto cancelled = job->cancelled;
    auto callback = job->callback;
    // The result is shared because std::function needs a copyable lambda and Result holds a
    // unique_ptr. cancel() runs on this same message thread, so the flag cannot change between the
    // test and the call.
    juce::MessageManager::callAsync ([cancelled, callback, result]
    {
        if (! cancelled->load() && callback)
            callback (*result);
    });
    job->done.store (true);
}
