#include <gtest/gtest.h>
#include "Platform/HeapRelease.h"
#include "Support/TestUtil.h"

#include <unistd.h>
#include <vector>

namespace
{
long residentBytes()
{
    juce::String statm = juce::File ("/proc/self/statm").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (statm, " ", "");
    return fields.size() > 1 ? (long) fields[1].getLargeIntValue() * (long) sysconf (_SC_PAGESIZE) : 0L;
}
} // namespace

TEST (HeapRelease, FreedBlocksBelowTheTopGoBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own pages";
#endif
    // 64 MB of small blocks, all freed but the last: the allocator cannot shrink its heap past
    // the one still held, so the freed pages stay resident until they are handed back.
    std::vector<char*> blocks;
    for (int i = 0; i < 65536; ++i)
    {
        auto* b = new char[1000];
        std::memset (b, 1, 1000);
        blocks.push_back (b);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        delete[] blocks[i];
    const long before = residentBytes();

    EXPECT_TRUE (HeapRelease::releaseFreedMemory());
    const long after = residentBytes();
    delete[] blocks.back();
    EXPECT_GT (before - after, 32L * 1024 * 1024) << "resident before " << before << ", after " << after;
}

TEST (HeapRelease, ARunOfNotesReleasesOnceAfterTheLast)
{
    int released = 0;
    juce::uint32 releasedAt = 0;
    SettledHeapRelease release (400, [&]
    {
        ++released;
        releasedAt = juce::Time::getMillisecondCounter();
        return true;
    });
    EXPECT_FALSE (release.isPending());

    // Notes closer together than the quiet time keep putting the release off.
    juce::uint32 lastNote = 0;
    for (int i = 0; i < 4; ++i)
    {
        release.noteActivity();
        lastNote = juce::Time::getMillisecondCounter();
        const auto until = lastNote + 50;
        korvotest::runMessageLoopUntil ([until] { return juce::Time::getMillisecondCounter() >= until; }, 1000);
        EXPECT_EQ (released, 0) << "note " << i;
        EXPECT_TRUE (release.isPending()) << "note " << i;
    }
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return released > 0; }, 5000));
    EXPECT_GE (releasedAt - lastNote, 400u - 20u) << "released before the quiet time after the last note";
    EXPECT_FALSE (release.isPending());
    EXPECT_EQ (release.getReleaseCount(), 1);
    EXPECT_EQ (released, 1);

    // The next note starts a new wait.
    release.noteActivity();
    EXPECT_TRUE (release.isPending());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return released == 2; }, 5000));
}
