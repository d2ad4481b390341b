#include <gtest/gtest.h>
#include "Support/TestUtil.h"

#include <set>
#include <thread>

// Tests run side by side in processes that start together: a folder each makes at the same
// moment must still be its own (two players sharing one home share its socket and files).
TEST (TempDir, FoldersMadeAtTheSameMomentAreEachTheirOwn)
{
    constexpr int threads = 8, perThread = 100;
    std::vector<std::vector<std::unique_ptr<korvotest::TempDir>>> made (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&made, t]
        {
            for (int i = 0; i < perThread; ++i)
                made[(size_t) t].push_back (std::make_unique<korvotest::TempDir>());
        });
    for (auto& w : workers)
        w.join();

    std::set<juce::String> paths;
    for (const auto& list : made)
        for (const auto& dir : list)
        {
            EXPECT_TRUE (dir->get().isDirectory()) << dir->get().getFullPathName();
            paths.insert (dir->get().getFullPathName());
        }
    EXPECT_EQ (paths.size(), (size_t) (threads * perThread));
}
