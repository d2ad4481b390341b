/*
 * Runs a helper program with its stdin and stdout on two pipes and carries length-prefixed frames
 * over them. start spawns the process and detaches a reader and a writer thread, which hold Shared
 * by shared_ptr and so can outlive the WebHelperProcess. send queues a frame and the writer writes
 * it; the reader parses what comes back, passes it to the frame handler, and at the end reaps the
 * process and reports why it ended. Shared::lock guards the queue, the flags and the handlers, and
 * a process-wide count tracks helpers not yet reaped.
 */
#include "Platform/WebHelperProcess.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

struct WebHelperProcess::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<juce::MemoryBlock> outbox;
    // No new frames are accepted, but those already queued are still written.
    bool closing = false;
    // The process has been reaped: the writer drops what is queued, and the destructor's thread
    // stops waiting.
    bool exited = false;
    FrameHandler onFrame;
    ExitHandler onExit;
    // start sets the pid and both descriptors before it creates the threads, so these read them
    // without the lock.
    pid_t pid = -1;
    int toHelper = -1, fromHelper = -1;

    // Handlers are cleared when the owner goes; a frame arriving later has nowhere to go.
    void deliver (Frame&& frame)
    {
        FrameHandler handler;
        {
            // The handler is copied under the lock and called outside it, so it may call send,
            // which takes the same lock.
            const std::lock_guard<std::mutex> guard (lock);
            handler = onFrame;
        }
        if (handler)
            handler (std::move (frame));
    }
};

namespace
{
// Helpers started and not yet reaped, for whoever must outlast them (an X server a test made).
// Never destroyed: detached reader threads may still count down while statics go.
struct LiveHelpers
{
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

LiveHelpers& liveHelpers()
{
    static auto* live = new LiveHelpers();
    return *live;
}

void countHelper (int change)
{
    auto& live = liveHelpers();
    {
        const std::lock_guard<std::mutex> guard (live.lock);
        live.count += change;
    }
    live.changed.notify_all();
}

// Moves exactly size bytes through read or write, riding out interruptions; false on end or error.
template <typename Transfer, typename Pointer>
bool transferAll (Transfer transfer, int fd, Pointer data, size_t size)
{
    // The casts drop const so that one template serves both directions; the write call does not
    // change the bytes.
    auto* p = reinterpret_cast<char*> (const_cast<void*> (static_cast<const void*> (data)));
    while (size > 0)
    {
        // A pipe may move less than asked: with 100 bytes wanted and 60 moved, p advances by 60
        // and the loop asks for the other 40.
        const auto n = transfer (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

bool readExactly (int fd, void* data, size_t size)
{
    return transferAll ([] (int f, char* p, size_t n) { return ::read (f, p, n); }, fd, data, size);
}

bool writeExactly (int fd, const void* data, size_t size)
{
    return transferAll ([] (int f, char* p, size_t n) { return ::write (f, p, n); }, fd, data, size);
}

juce::String describeExit (int status)
{
    if (WIFSIGNALED (status))
        return "web helper was killed by signal " + juce::String (WTERMSIG (status));
    if (WIFEXITED (status))
        return "web helper exited with code " + juce::String (WEXITSTATUS (status));
    return "web helper ended";
}

void readerLoop (std::shared_ptr<WebHelperProcess::Shared> shared)
{
    for (;;)
    {
        constexpr auto headBytes = WebHelperProcess::frameHeadBytes;
        // 17 bytes: length at 0, kind at 4, page at 5, id at 9; the payload follows. The numbers
        // are copied with memcpy because page and id are not aligned, and they are in the
        // machine's own byte order.
        unsigned char head[4 + headBytes];
        if (! readExactly (shared->fromHelper, head, sizeof head))
            break;

        juce::uint32 length;
        std::memcpy (&length, head, 4);
        // The length leaves out its own four bytes, so 13 means an empty payload and 20 means 7
        // bytes of it. The upper limit is tested before the payload is allocated.
        if (length < headBytes || length > WebHelperProcess::maxFrameBytes)
        {
            // After leaving the loop nobody reads the helper's output, and waitpid below would
            // wait for as long as the helper kept running.
            juce::Logger::writeToLog ("[WebHost] malformed frame from the web helper; stopping it");
            ::kill (shared->pid, SIGKILL);
            break;
        }

        WebHelperProcess::Frame frame;
        frame.kind = (char) head[4];
        std::memcpy (&frame.page, head + 5, 4);
        std::memcpy (&frame.id, head + 9, 8);
        frame.payload.setSize (length - headBytes);
        if (length > headBytes && ! readExactly (shared->fromHelper, frame.payload.getData(), length - headBytes))
            break;
        shared->deliver (std::move (frame));
    }

    ::close (shared->fromHelper);
    int status = 0;
    while (::waitpid (shared->pid, &status, 0) < 0 && errno == EINTR) {}
    // Counted down after the reaping but before the exit handler is called, so
    // waitUntilAllHaveEnded may return before that handler has run.
    countHelper (-1);

    WebHelperProcess::ExitHandler handler;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->exited = true;
        shared->closing = true;
        handler = shared->onExit;
    }
    // Both the writer and the destructor's thread may be waiting on this one condition, hence
    // notify_all.
    shared->wake.notify_all();
    if (handler)
        handler (describeExit (status));
}

void writerLoop (std::shared_ptr<WebHelperProcess::Shared> shared)
{
    for (;;)
    {
        juce::MemoryBlock next;
        {
            std::unique_lock<std::mutex> guard (shared->lock);
            // Closing does not cut the queue short: with two frames left, both are written, and
            // only the next pass finds the queue empty and ends.
            shared->wake.wait (guard, [&] { return shared->closing || ! shared->outbox.empty(); });
            if (shared->outbox.empty() || shared->exited)
                break;
            next = std::move (shared->outbox.front());
            shared->outbox.pop_front();
        }
        // Written without the lock, so a helper that reads slowly holds up this thread but not the
        // callers of send.
        if (! writeExactly (shared->toHelper, next.getData(), next.getSize()))
            break;
    }
    // Closing its stdin is what tells the helper to leave.
    ::close (shared->toHelper);
}
} // namespace

WebHelperProcess::WebHelperProcess (FrameHandler onFrame, ExitHandler onExit)
    : shared (std::make_shared<Shared>())
{
    shared->onFrame = std::move (onFrame);
    shared->onExit = std::move (onExit);
}

WebHelperProcess::~WebHelperProcess()
{
    pid_t pid;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->onFrame = nullptr;
        shared->onExit = nullptr;
        // Lets the writer finish the queue and then close the helper's stdin.
        shared->closing = true;
        pid = shared->pid;
    }
    shared->wake.notify_all();

    // Still -1 when no helper was started, so there is nothing to wait for.
    if (pid <= 0)
        return;

    // A helper that does not leave on its own within a few seconds is killed; the reader thread
    // then reaps it. Nothing waits here.
    std::thread ([s = shared, pid]
                 {
                     // The lock is held again when wait_for returns, so exited cannot change
                     // between the test and the kill. A helper reaped earlier ends this thread at
                     // once.
                     std::unique_lock<std::mutex> guard (s->lock);
                     if (! s->wake.wait_for (guard, std::chrono::seconds (4), [&] { return s->exited; }))
                         ::kill (pid, SIGKILL);
                 })
        .detach();
}

// Each failure closes the pipe ends opened so far and leaves shared as it was, so the destructor
// then finds no process.
bool WebHelperProcess::start (const juce::File& executable, juce::String& error, const juce::StringArray& arguments)
{
    // A helper that died mid-write must give an error on the pipe, not end the player.
    static const bool pipeSignalIgnored = [] { ::signal (SIGPIPE, SIG_IGN); return true; }();
    juce::ignoreUnused (pipeSignalIgnored);

    if (! executable.existsAsFile())
    {
        error = "web helper not found: " + executable.getFullPathName();
        return false;
    }

    // Named from the helper's side: it reads in[0] and writes out[1], while the player keeps in[1]
    // and out[0].
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other programs the player starts: a stray copy of
    // in[1] would hold the helper's stdin open after the writer closed it.
    if (::pipe2 (in, O_CLOEXEC) != 0)
    {
        error = "cannot make a pipe for the web helper";
        return false;
    }
    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        error = "cannot make a pipe for the web helper";
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Actions run in the order they are added: the copies must be made before the closing below
    // takes in[0] and out[1] away. The copies do not inherit close-on-exec.
    posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    // The framework opens files and sockets without close-on-exec: the helper (and the page
    // processes it starts) must not hold the player's descriptors for their whole life.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    const auto path = executable.getFullPathName().toStdString();
    std::vector<std::string> words { path };
    for (const auto& a : arguments)
        words.push_back (a.toStdString());
    // Pointers are taken only once words is complete, as a later push_back could move the strings.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The player then drops its copies of the helper's ends. If it kept out[1], the reader would
    // not see the end of the stream when the helper went.
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);

    // posix_spawn returns the error number itself, so the message uses rc, not errno.
    if (rc != 0)
    {
        ::close (in[1]);
        ::close (out[0]);
        error = "cannot start the web helper: " + juce::String (std::strerror (rc));
        return false;
    }

    // Counted before the reader thread exists, so its countdown cannot come first.
    countHelper (+1);
    shared->pid = pid;
    shared->toHelper = in[1];
    shared->fromHelper = out[0];
    std::thread (readerLoop, shared).detach();
    std::thread (writerLoop, shared).detach();
    return true;
}

void WebHelperProcess::send (char kind, juce::uint32 page, juce::uint64 id, const void* data, size_t size)
{
    // The same limit as the reader applies. The frame is dropped with a log line, and the caller
    // is not told.
    if (size + frameHeadBytes > maxFrameBytes)
    {
        juce::Logger::writeToLog ("[WebHost] frame of " + juce::String ((juce::int64) size) + " bytes not sent: too large");
        return;
    }

    // For a payload of 5 bytes the block has 22 and the length field says 18.
    juce::MemoryBlock frame (4 + frameHeadBytes + size);
    const auto length = (juce::uint32) (frameHeadBytes + size);
    auto* p = static_cast<char*> (frame.getData());
    std::memcpy (p, &length, 4);
    p[4] = kind;
    std::memcpy (p + 5, &page, 4);
    std::memcpy (p + 9, &id, 8);
    if (size > 0)
        std::memcpy (p + 4 + frameHeadBytes, data, size);

    {
        // Frames sent before start wait in the queue until the writer exists; those sent once
        // closing is set are dropped silently.
        const std::lock_guard<std::mutex> guard (shared->lock);
        if (shared->closing)
            return;
        shared->outbox.push_back (std::move (frame));
    }
    shared->wake.notify_all();
}

void WebHelperProcess::send (char kind, juce::uint32 page, juce::uint64 id, const juce::String& text)
{
    // Sent without the terminating zero. The pointer belongs to text, which is enough because the
    // other send copies the bytes before it returns.
    const auto utf8 = text.toRawUTF8();
    send (kind, page, id, utf8, std::strlen (utf8));
}

// The count covers the helpers of all instances; with none alive this returns true at once.
bool WebHelperProcess::waitUntilAllHaveEnded (std::chrono::milliseconds limit)
{
    auto& live = liveHelpers();
    std::unique_lock<std::mutex> guard (live.lock);
    return live.changed.wait_for (guard, limit, [&] { return live.count == 0; });
}

// -1 until start succeeds, and kept after the helper has ended, so a value here does not mean that
// it is still running.
pid_t WebHelperProcess::getProcessId() const noexcept
{
    return shared->pid;
}

juce::File WebHelperProcess::findHelperExecutable()
{
    // Beside the executable in a build; an install puts it in <prefix>/libexec/korvoplayer.
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto beside = exe.getSiblingFile ("korvo_web_helper");
    // For an executable in /usr/bin this gives /usr/libexec/korvoplayer/korvo_web_helper.
    const auto installed = exe.getParentDirectory().getSiblingFile ("libexec/korvoplayer/korvo_web_helper");
    // The one beside wins when both exist. With neither, its path is still returned, and start
    // names it in the error.
    return ! beside.existsAsFile() && installed.existsAsFile() ? installed : beside;
}
