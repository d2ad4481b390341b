/*
 * Builds a directory tree with real symbolic links in a temporary folder, then asks isInsideRoot
 * about one path at a time and compares both its verdict and the resolved file it hands back. The
 * links must exist before the table is walked, because the answers depend on what is on disk. The
 * last checks use a root that is itself a link and one that is absent.
 */
#include <gtest/gtest.h>
#include "Utils/PathConfinement.h"
#include "Support/TestUtil.h"

#include <unistd.h>

namespace paths = korvo::paths;

TEST (PathConfinement, LinksDotsAndCaseDecideAsTheKernelWould)
{
    korvotest::TempDir temp;
    const auto base = temp.file ("w").getFullPathName();
    const auto root = temp.file ("w/root");
    ASSERT_TRUE (root.getChildFile ("sub/deep").createDirectory());
    ASSERT_TRUE (root.getChildFile ("a.txt").replaceWithText ("a"));
    ASSERT_TRUE (temp.file ("w/outside").createDirectory());
    ASSERT_TRUE (temp.file ("w/outside/secret").replaceWithText ("s"));
    // Shares the leading text "root" with the real root, so a bare string-prefix comparison would
    // admit w/rootx/a.txt.
    ASSERT_TRUE (temp.file ("w/rootx").createDirectory());
    // Places each link directly in root. symlink() doesn't require its target to exist, which is
    // what lets the dangling and looping links be made. A failed ASSERT leaves only this lambda,
    // so the test still runs on to the table.
    const auto link = [&] (const char* target, const char* name) {
        ASSERT_EQ (::symlink (target, (root.getFullPathName() + "/" + name).toRawUTF8()), 0) << name;
    };
    link ((base + "/outside").toRawUTF8(), "outDir");
    link ((base + "/outside/secret").toRawUTF8(), "outFile");
    link ("sub", "inLink");
    // A relative target starts from the directory holding the link: this one climbs from root to w
    // and comes back down to root/sub/deep, so it ends inside.
    link ("../root/sub/deep", "roundTrip");
    link ("../outside", "relOut");
    link ((base + "/nowhere/x").toRawUTF8(), "dangling");
    link ("loopB", "loopA");
    link ("loopA", "loopB");
    link ("inLink/..", "upFromLink");

    const struct
    {
        juce::String path;
        bool inside;
        // Empty on an accepted row stands for root itself; on a refused row it isn't read.
        juce::String resolvedBelowRoot; // when inside
    } cases[] = {
        { root.getFullPathName(), true, "" },
        { root.getFullPathName() + "/", true, "" },
        { root.getFullPathName() + "/a.txt", true, "a.txt" },
        { root.getFullPathName() + "/new/file.txt", true, "new/file.txt" },          // not there yet
        { root.getFullPathName() + "/./sub//deep/", true, "sub/deep" },
        { root.getFullPathName() + "/sub/../a.txt", true, "a.txt" },
        { root.getFullPathName() + "/inLink/deep/x", true, "sub/deep/x" },
        { root.getFullPathName() + "/roundTrip", true, "sub/deep" },
        { root.getFullPathName() + "/upFromLink/a.txt", true, "a.txt" },             // ".." after a link
        { root.getFullPathName() + "/..", false, "" },
        { root.getFullPathName() + "/../outside/secret", false, "" },
        { root.getFullPathName() + "/new/../../outside", false, "" },                // ".." through a missing part
        { root.getFullPathName() + "/outDir/secret", false, "" },
        { root.getFullPathName() + "/outDir/new.txt", false, "" },
        { root.getFullPathName() + "/outFile", false, "" },
        { root.getFullPathName() + "/relOut/secret", false, "" },
        { root.getFullPathName() + "/dangling", false, "" },                        // writing would land outside
        { root.getFullPathName() + "/loopA", false, "" },
        { base + "/Root/a.txt", false, "" },                                          // letter case counts
        { base + "/rootx/a.txt", false, "" },                                         // a longer sibling name
        { "relative/a.txt", false, "" },
        { "", false, "" },
        { "~/a.txt", false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Declared per row so that an earlier result can't carry over.
        juce::File resolved;
        EXPECT_EQ (paths::isInsideRoot (root, c.path, &resolved), c.inside);
        if (c.inside)
            EXPECT_EQ (resolved.getFullPathName(),
                       c.resolvedBelowRoot.isEmpty() ? root.getFullPathName() : root.getFullPathName() + "/" + c.resolvedBelowRoot);
    }

    // A root reached through a link is its target; a missing root admits nothing.
    link ((base + "/root").toRawUTF8(), "selfLink");
    EXPECT_TRUE (paths::isInsideRoot (root.getChildFile ("selfLink"), root.getFullPathName() + "/a.txt"));
    EXPECT_FALSE (paths::isInsideRoot (temp.file ("w/none"), base + "/none/a.txt"));
}
