// Huge workspace files, as a command can make them in an instant (sparse, as long as the disk
// allows): a line range of one is read while the player goes on, answers what the stream gives,
// and the read ends when the chat closes; a checkpoint copies only the data, not the holes.
#include "WorkspaceRig.h"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace workspacelargereadtest
{
using aiworkspacetest::Rig;

void makeSparse (const juce::File& file, off_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::ftruncate (fd, size), 0);
    ::close (fd);
}

// Whether a descriptor of this process is open on `file`.
bool heldOpen (const juce::File& file)
{
    bool held = false;
    if (DIR* d = ::opendir ("/proc/self/fd"))
    {
        while (auto* e = ::readdir (d))
        {
            char target[4096];
            const auto n = ::readlink (("/proc/self/fd/" + std::string (e->d_name)).c_str(), target, sizeof (target) - 1);
            if (n > 0 && juce::String::fromUTF8 (target, (int) n) == file.getFullPathName())
                held = true;
        }
        ::closedir (d);
    }
    return held;
}

TEST (WorkspaceLargeRead, ARangeOfAHugeFileLeavesThePlayerRunningAndEndsWithTheChat)
{
    Rig r;
    const auto huge = r.workspace.getChildFile ("huge.log");
    makeSparse (huge, (off_t) 4 << 30);
    const auto native = r.options.getNativeFunctions().find ("llmFsRead");
    ASSERT_NE (native, r.options.getNativeFunctions().end());

    // The page's call resolves at once; the answer follows once the whole file was read.
    const auto answer = korvotest::callNative (r.options, "llmFsRead", { "big1", r.ws(), "huge.log", 2, 3 });
    ASSERT_TRUE (answer.answered);
    ASSERT_FALSE (r.replyFor ("big1").found) << "4 GiB were read on the message thread";
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.replyFor ("big1").found; }, 240000));
    const auto reply = r.replyFor ("big1");
    ASSERT_TRUE (reply.ok) << reply.text();
    EXPECT_EQ (reply.value["content"].toString(), "");
    EXPECT_EQ ((juce::int64) reply.value["endLine"], 0);
    EXPECT_EQ ((juce::int64) reply.value["startLine"], 2);
    EXPECT_EQ ((juce::int64) reply.value["totalLines"], 0);
    EXPECT_FALSE ((bool) reply.value["truncated"]);
    EXPECT_EQ ((juce::int64) reply.value["size"], (juce::int64) 4 << 30);
    EXPECT_FALSE (heldOpen (huge));

    // A terabyte is never read to its end: the chat's close ends the read.
    const auto endless = r.workspace.getChildFile ("endless.log");
    makeSparse (endless, (off_t) 1 << 40);
    ASSERT_TRUE (korvotest::callNative (r.options, "llmFsRead", { "big2", r.ws(), "endless.log", 2 }).answered);
    ASSERT_FALSE (r.replyFor ("big2").found);
    EXPECT_TRUE (heldOpen (endless));
    // Also one the page asked for without an id, which the page cannot stop itself.
    const auto unnamed = r.workspace.getChildFile ("unnamed.log");
    makeSparse (unnamed, (off_t) 1 << 40);
    ASSERT_TRUE (korvotest::callNative (r.options, "llmFsRead", { "", r.ws(), "unnamed.log", 2 }).answered);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return heldOpen (unnamed); }, 20000));
    r.view.reset();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! heldOpen (endless); }, 20000)) << "the read went on after the chat closed";
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! heldOpen (unnamed); }, 20000)) << "the read without an id went on after the chat closed";
}

TEST (WorkspaceLargeRead, ACheckpointOfASparseFileTakesNoMoreDiskThanItsData)
{
    Rig r;
    const auto huge = r.workspace.getChildFile ("huge.log");
    makeSparse (huge, (off_t) 4 << 30);
    {
        const int fd = ::open (huge.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        EXPECT_EQ (::pwrite (fd, "head", 4, 0), 4);
        EXPECT_EQ (::pwrite (fd, "tail", 4, ((off_t) 4 << 30) - 4), 4);
        ::close (fd);
    }
    const auto created = r.call ("llmCheckpoint", { r.ws(), "create" });
    ASSERT_TRUE (created.ok) << created.text();
    EXPECT_EQ ((int) created.value["files"], 1);
    EXPECT_EQ ((juce::int64) created.value["bytes"], (juce::int64) 4 << 30);
    const auto copy = r.workspace.getChildFile (".korvo/checkpoints/" + created.value["id"].toString() + "/huge.log");
    struct stat st {};
    ASSERT_EQ (::stat (copy.getFullPathName().toRawUTF8(), &st), 0) << copy.getFullPathName();
    EXPECT_EQ ((juce::int64) st.st_size, (juce::int64) 4 << 30);
    EXPECT_LT ((juce::int64) st.st_blocks * 512, (juce::int64) 1 << 20) << "the holes were written out";
    char bytes[5] {};
    const int fd = ::open (copy.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::pread (fd, bytes, 4, 0), 4);
    EXPECT_STREQ (bytes, "head");
    EXPECT_EQ (::pread (fd, bytes, 4, ((off_t) 4 << 30) - 4), 4);
    EXPECT_STREQ (bytes, "tail");
    EXPECT_EQ (::pread (fd, bytes, 4, (off_t) 1 << 30), 4);
    EXPECT_EQ (std::string (bytes, 4), std::string (4, '\0'));
    ::close (fd);
}
} // namespace workspacelargereadtest
