// Hostile archives through every install that unpacks one: the tool registry install, the local
// tool zip and the store item. Each is refused with its own message; nothing outside the
// installs' own folders changes, nothing is left behind and the installed versions stay.

#include "Support/StoreFake.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/PluginInstaller.h"
#include "Web/StoreWindow.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace zips = korvotest::zips;

namespace hostile_detail
{
// Every file and link below the folder with its content (or link target) digest and mtime.
juce::String treeDigest (const juce::File& root)
{
    juce::StringArray lines;
    // Links are listed but not entered, so a link pointing up the tree cannot send the walk round
    // in a loop or pull outside files into the digest.
    for (const auto& e : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto f = e.getFile();
        // Folders by name only: the installs' own roots gain and lose staging folders.
        auto line = f.getRelativePathFrom (root);
        // The time sits beside the hash so that a file rewritten with identical content still
        // changes the digest.
        if (! f.isDirectory() || f.isSymbolicLink())
            line << " " << juce::String (f.getLastModificationTime().toMilliseconds());
        // The link test comes first because existsAsFile() also holds for a link to a file, which
        // would then be hashed as its target and lose the link's own identity.
        if (f.isSymbolicLink())
            line << " -> " << f.getNativeLinkedTarget();
        else if (f.existsAsFile())
        {
            juce::FileInputStream in (f);
            line << " " << juce::SHA256 (in).toHexString();
        }
        lines.add (line);
    }
    // Directory listings come in no fixed order; without the sort two equal trees could give
    // different strings.
    lines.sort (false);
    return lines.joinIntoString ("\n");
}

// One archive and the refusal it must meet. The label goes into the trace, so a failure in the
// shared loop names its case.
struct Case
{
    const char* what;
    juce::MemoryBlock zip;
    juce::String message; // what the unpacking says (a fragment)
};
} // namespace hostile_detail

using namespace hostile_detail;

// Takes a digest of the whole home tree once, then sends every archive through the bare unpacker
// and three installs, comparing the digest after each archive. The data folder lies inside home,
// while the test's own zips and the temp folder lie beside it, so writing those never disturbs the
// comparison.
TEST (HostileArchives, RefusedEverywhereAndNothingElseChanges)
{
    korvotest::TempDir dir, scratch;
    korvotest::StoreFake server;
    SharedSettings::shutdown();
    AppPaths::setDataFolderOverride (dir.file ("home/data"));
    dir.file ("tmp").createDirectory();
    korvotest::ScopedEnv base ("KORVO_STORE_BASE_URL", juce::String (server.url()));
    // Temp files land in a folder of the test's own, which can be listed for leftovers at the end.
    // It has to exist before anything asks for it.
    korvotest::ScopedEnv temp ("TMPDIR", dir.file ("tmp").getFullPathName());
    korvotest::ScopedEnv trash ("XDG_DATA_HOME", dir.file ("home/xdg").getFullPathName());

    // Installed versions and a sentinel tree beside and above the three roots.
    const auto tools = WebViewPageSetup::toolsRoot(), skins = WebViewPageSetup::nowPlayingSkinsRoot(),
               walls = WebViewPageSetup::wallpapersRoot();
    {
        const auto v1 = zips::tool ("victim", "1.0.0", "installed one");
        const auto z = dir.file ("victim.zip");
        z.replaceWithData (v1.getData(), v1.getSize());
        juce::String message;
        // A fatal assert, since the later checks that version 1.0.0 survives mean nothing unless
        // it was installed here.
        ASSERT_TRUE (PluginInstaller::runInstallFromZip (z, message).wasOk());
        z.deleteFile();
    }
    walls.getChildFile ("kept/index.html").create();
    walls.getChildFile ("kept/index.html").replaceWithText ("kept wallpaper");
    skins.getChildFile ("kept/index.html").create();
    // Some of these carry the names the hostile entries aim at, such as evil.txt, so an overwrite
    // shows up as a changed hash or time just as a new file shows up as an extra line.
    for (const auto* p : { "home/sentinel.txt", "home/data/sentinel.txt", "home/evil.txt", "home/data/evil.txt", "home/etc/passwd" })
        dir.file (p).replaceWithText ("sentinel");
    const auto home = dir.file ("home");
    const auto before = treeDigest (home);
    const auto stamp = dir.file ("stamp");
    // Created after the last setup write, so a file in home newer than this was written by one of
    // the installs.
    stamp.create();

    // Where the message names an entry, it is the first bad one: the linked folder case expects
    // "inner", not "inner/x.txt", and the chain expects "a/b/c/d", not the "a/b/c/e" that builds
    // on it. The oversized entry holds 10 bytes but declares 0xfffffff0, 4294967280, which still
    // fits the 32-bit size field and so is not a ZIP64 case.
    const std::vector<Case> cases = {
        { "parent steps", zips::build ({ { "plugin.json", "{}" }, { "../../evil.txt", "x" } }), "unsafe zip entry: ../../evil.txt" },
        { "absolute name", zips::build ({ { "/tmp/abs.txt", "x" } }), "unsafe zip entry: /tmp/abs.txt" },
        { "backslashes", zips::build ({ { "..\\..\\evil.txt", "x" } }), "unsafe zip entry: ..\\..\\evil.txt" },
        { "drive letter", zips::build ({ { "C:\\evil.txt", "x" } }), "unsafe zip entry: C:\\evil.txt" },
        { "home", zips::build ({ { "~/evil.txt", "x" } }), "Entry ~/evil.txt is outside the target directory" },
        { "link to /etc", zips::build ({ { "etc", "/etc", true } }, scratch.get()), "zip entry is a link: etc" },
        { "link up two", zips::build ({ { "up", "../../", true } }, scratch.get()), "zip entry is a link: up" },
        { "file under a linked folder",
          zips::build ({ { "real/", "" }, { "inner", "real", true }, { "inner/x.txt", "x" } }, scratch.get()),
          "zip entry is a link: inner" },
        { "chain of links each inside on paper",
          zips::build ({ { "plugin.json", "{}" }, { "a/b/c/d", "../../..", true }, { "a/b/c/e", "d/../../evil.txt", true } },
                       scratch.get()),
          "zip entry is a link: a/b/c/d" },
        { "1000:1 bomb", zips::bomb (64 << 20), "zip entry inflates too far" },
        { "oversized entry", zips::withDeclaredSize (zips::build ({ { "big.bin", "0123456789" } }), 0xfffffff0u), "zip too large to unpack" },
        { "100000 entries", zips::manyEntries (100000), "too many entries" },
        { "truncated", zips::truncated (zips::tool ("victim", "2.0.0")), "corrupt zip (truncated" },
        { "encrypted", zips::patched (zips::tool ("victim", "2.0.0"), 1, false), "unsupported zip entry (encrypted)" },
        { "ZIP64", zips::patched (zips::tool ("victim", "2.0.0"), 0, true), "unsupported zip entry (ZIP64)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto zip = dir.file ("case.zip");
        zip.replaceWithData (c.zip.getData(), c.zip.getSize());

        // The unpacker itself.
        const auto out = dir.file ("tmp/direct");
        const auto direct = PluginInstaller::extractZipSafely (zip, out);
        // A successful result has an empty message, which contains none of the fragments, so this
        // fails on acceptance as well as on the wrong refusal.
        EXPECT_TRUE (direct.getErrorMessage().contains (c.message)) << direct.getErrorMessage();
        // The test chose this output folder, so it clears it itself; otherwise it would count as a
        // leftover below.
        out.deleteRecursively();

        // The local tool install.
        juce::String message;
        const auto local = PluginInstaller::runInstallFromZip (zip, message);
        // The prefix shows that the unpacking step refused the archive, not a later look at its
        // contents.
        EXPECT_TRUE (local.getErrorMessage().startsWith ("unzip failed: ")) << local.getErrorMessage();
        EXPECT_TRUE (local.getErrorMessage().contains (c.message)) << local.getErrorMessage();

        // The registry install, its checksum right.
        server.bytes ("GET /tools/victim.zip", zips::toString (c.zip));
        // Same id as the installed tool with a higher version, so accepting it would replace the
        // installed copy. The matching checksum lets the archive get as far as the unpacking.
        const auto registry = PluginInstaller::runInstall ({ "victim", "Victim", "2.0.0", "", juce::String (server.url() + "/tools/victim.zip"),
                                                             zips::sha256 (c.zip) }, {});
        EXPECT_TRUE (registry.getErrorMessage().contains (c.message)) << registry.getErrorMessage();

        // The store item.
        server.bytes ("GET /api/items/hostile1/download", zips::toString (c.zip));
        juce::String error;
        // A failed job returns an empty File and puts its reason in error.
        EXPECT_EQ (StoreWindow::Content::runInstallJob ({ "hostile1", "Hostile", "wallpaper", "", {} }, {}, error), juce::File());
        EXPECT_TRUE (error.startsWith ("bad zip (") && error.contains (c.message)) << error;

        zip.deleteFile();
        // Compared inside the loop, so the trace names the archive that did the damage.
        EXPECT_EQ (treeDigest (home), before);
    }

    // HTML saved under a zip name: each install says it in its own words.
    const auto page = dir.file ("page.zip");
    page.replaceWithText ("<html>captive portal</html>");
    juce::String message;
    EXPECT_EQ (PluginInstaller::runInstallFromZip (page, message).getErrorMessage(), "plugin.json missing or invalid");
    server.text ("GET /tools/victim.zip", "<html>captive portal</html>");
    // "00" cannot match any SHA-256, yet the expected complaint is about the file type, so this
    // also pins which of the two is reported.
    EXPECT_TRUE (PluginInstaller::runInstall ({ "victim", "", "", "", juce::String (server.url() + "/tools/victim.zip"), "00" }, {})
                     .getErrorMessage().startsWith ("download did not produce a zip file"));
    server.text ("GET /api/items/hostile1/download", "<html>captive portal</html>");
    juce::String error;
    StoreWindow::Content::runInstallJob ({ "hostile1", "Hostile", "wallpaper", "", {} }, {}, error);
    EXPECT_EQ (error, "bad zip (empty archive)");
    page.deleteFile();

    // Nothing new anywhere (find -newer), nothing left behind, the installed versions intact.
    const auto newer = korvotest::runShell ("find '" + home.getFullPathName() + "' -newer '" + stamp.getFullPathName()
                                            + "' \\( -type f -o -type l \\) -print");
    // A second check beside the digest, limited to files and links because folder times move as
    // staging folders come and go.
    EXPECT_EQ (newer.trim(), "") << newer;
    EXPECT_EQ (treeDigest (home), before);
    juce::StringArray toolEntries;
    for (const auto& f : tools.findChildFiles (juce::File::findFilesAndDirectories, false))
        toolEntries.add (f.getFileName());
    // The listing is not recursive and includes folders, so a staging folder left beside "victim"
    // would add a second name.
    EXPECT_EQ (toolEntries.joinIntoString (" "), "victim");
    EXPECT_EQ (tools.getChildFile ("victim/dist/index.html").loadFileAsString(), "installed one");
    // The one entry is "kept", made during setup.
    EXPECT_EQ (walls.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    juce::StringArray leftovers;
    for (const auto& f : dir.file ("tmp").findChildFiles (juce::File::findFilesAndDirectories, false))
        leftovers.add (f.getFileName());
    EXPECT_TRUE (leftovers.isEmpty()) << leftovers.joinIntoString (" ");

    // Done while the temporary folder still exists; it goes only when the locals are destroyed at
    // the end of the scope.
    korvotest::restoreBinaryDataFolder();
    SharedSettings::shutdown();
}
