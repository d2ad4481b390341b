#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "Utils/Engine/LoudnessWorker.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace threadstop_detail
{
// Holds one chosen thread inside a signal handler until released: the thread is alive but gets
// no chance to notice it was asked to stop, as a thread starved of CPU on a busy machine.
struct ThreadStall
{
    static inline int enteredPipe[2] { -1, -1 };
    static inline int releasePipe[2] { -1, -1 };
    static inline std::atomic<bool> handlerReturned { false };

    static void handler (int)
    {
        const char c = 1;
        [[maybe_unused]] auto w = ::write (enteredPipe[1], &c, 1);
        char r;
        while (::read (releasePipe[0], &r, 1) < 0 && errno == EINTR) {}
        handlerReturned = true;
    }

    ThreadStall()
    {
        EXPECT_EQ (::pipe2 (enteredPipe, O_CLOEXEC), 0);
        EXPECT_EQ (::pipe2 (releasePipe, O_CLOEXEC), 0);
        handlerReturned = false;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset (&sa.sa_mask);
        EXPECT_EQ (::sigaction (signal(), &sa, &previous), 0);
    }

    ~ThreadStall()
    {
        release();
        ::sigaction (signal(), &previous, nullptr);
        for (int fd : { enteredPipe[0], enteredPipe[1], releasePipe[0], releasePipe[1] })
            ::close (fd);
    }

    static int signal() { return SIGRTMIN + 7; }

    // True once the thread is held.
    bool hold (pid_t tid)
    {
        if (::syscall (SYS_tgkill, ::getpid(), tid, signal()) != 0)
            return false;
        pollfd p { enteredPipe[0], POLLIN, 0 };
        if (::poll (&p, 1, 30000) != 1)
            return false;
        char c;
        return ::read (enteredPipe[0], &c, 1) == 1;
    }

    void release()
    {
        if (! released.exchange (true))
        {
            const char c = 1;
            [[maybe_unused]] auto w = ::write (releasePipe[1], &c, 1);
        }
    }

    std::atomic<bool> released { false };
    struct sigaction previous {};
};

// Holds the thread `tid` past `graceMs` while `stop` runs, then lets it go; true when the
// thread left on its own (a kill never returns from the handler).
bool stopOutlastsAStall (pid_t tid, int graceMs, const std::function<void()>& stop)
{
    ThreadStall stall;
    if (! stall.hold (tid))
        return false;
    // Only time shows the fault: the old code killed once its grace had run out.
    std::thread releaser ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (graceMs + 700));
        stall.release();
    });
    stop();
    releaser.join();
    return ThreadStall::handlerReturned.load();
}
} // namespace threadstop_detail

// A pool whose idle thread gets no CPU for longer than JUCE's half-second stop grace must wait
// for it at destruction; killing it aborts the whole process.
TEST (ThreadStop, PoolWaitsForAStarvedIdleThread)
{
    auto pool = std::make_unique<juce::ThreadPool> (1);

    std::atomic<pid_t> tid { 0 };
    juce::WaitableEvent ran;
    pool->addJob ([&] { tid = (pid_t) ::gettid(); ran.signal(); });
    ASSERT_TRUE (ran.wait (30000));
    // The job's thread is idle once the pool no longer lists the job.
    while (pool->getNumJobs() > 0)
        std::this_thread::yield();

    EXPECT_TRUE (threadstop_detail::stopOutlastsAStall (tid, 500, [&] { pool.reset(); }));
}

// The loudness worker's measurement leaves on the stop request, so its owner waits for it.
TEST (ThreadStop, LoudnessWorkerWaitsForAStarvedThread)
{
    std::atomic<pid_t> tid { 0 };
    juce::WaitableEvent measured;
    auto worker = std::make_unique<LoudnessWorker> (
        [&] (const juce::String&, const AudioLoudnessAnalyzer::StopRequest&) -> std::optional<AudioLoudnessAnalyzer::Result>
        {
            tid = (pid_t) ::gettid();
            measured.signal();
            return std::nullopt;
        },
        [] (const juce::String&, const AudioLoudnessAnalyzer::Result&) {});
    worker->requestAnalysis ("/nowhere/a.flac");
    ASSERT_TRUE (measured.wait (30000));

    EXPECT_TRUE (threadstop_detail::stopOutlastsAStall (tid, 3000, [&] { worker.reset(); }));
}

// A launched thread whose work ends at once deletes itself while the thread that launched it may
// still be leaving startThread() with the thread's lock held: the lock was released inside the
// freed object (memcheck reported reads and writes of freed memory in pthread_mutex_unlock). Each
// thread now lets the starter go first; run under valgrind this shows no access after free, and
// every launched thread has ended.
TEST (ThreadStop, ThreadsThatEndAtOnceAreFreedOnlyAfterTheirLaunchReturns)
{
    const auto tasks = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const int before = tasks();
    constexpr int count = 2000;
    std::atomic<int> ran { 0 };
    juce::WaitableEvent allRan;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE (juce::Thread::launch ([&] { if (++ran == count) allRan.signal(); }));
    ASSERT_TRUE (allRan.wait (60000));
    // Each one ends right after its work: wait until none is left. A listing of the process's
    // threads taken while threads end can miss one, so only a count equal to the one before ends
    // the wait, and a thread that never ends fails it.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    int left = tasks();
    while (left != before && juce::Time::getMillisecondCounter() < deadline)
    {
        std::this_thread::yield();
        left = tasks();
    }
    EXPECT_EQ (left, before);
}
