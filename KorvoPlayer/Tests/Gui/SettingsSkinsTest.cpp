#include <gtest/gtest.h>

#include "Support/FolderWatch.h"
#include "Support/ProcessTrash.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "Web/SkinImport.h"
#include "UI/Settings/SkinImportResultWindow.h"

#include <cstdlib>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace settingsskins_test
{
using ZipEntry = korvotest::zips::Entry;

// Writes an archive with the shared fixtures; a link entry's data is its target text.
juce::File makeZip (const TempDir& temp, const juce::String& fileName, const std::vector<ZipEntry>& entries)
{
    const auto bytes = korvotest::zips::build (entries, temp.file ("linkfarm"));
    const auto zip = temp.file ("archives").getChildFile (fileName);
    zip.getParentDirectory().createDirectory();
    zip.replaceWithData (bytes.getData(), bytes.getSize());
    return zip;
}

const SkinImportStrings strings { "not-a-zip", "bad-zip", "no-entry", "copy-failed", "imported" };

juce::StringArray installed (const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : root.findChildFiles (juce::File::findDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

int scratchFolders()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNumberOfChildFiles (juce::File::findDirectories, "korvoskin_import_*");
}

} // namespace settingsskins_test

using namespace settingsskins_test;

// One import of every kind of archive, in one batch as the dialog hands them over: each gets its
// row in order, a failure does not stop the others, and no scratch folder is left.
TEST (SkinImport, ResultTable)
{
    TempDir temp;
    const auto root = temp.file ("now_playing_skins");
    const int scratchBefore = scratchFolders();
    temp.file ("notes.txt").replaceWithText ("hello");
    temp.file ("folder.zip").createDirectory();

    const struct
    {
        juce::File archive;
        bool ok;
        juce::String message; // a trailing "*" compares the start only
    } cases[] = {
        { makeZip (temp, "Aurora.zip", { { "index.html", "<p>" }, { "app.js", "1" } }), true, "imported: aurora" },
        { makeZip (temp, "pack.zip", { { "Neon Lights/index.html", "<p>" }, { "Neon Lights/css/a.css", "x" }, { "readme.txt", "r" } }),
          true, "imported: neon-lights" },
        { makeZip (temp, "two.zip", { { "skin/index.html", "<p>" }, { "__MACOSX/skin/._index.html", "x" } }), false, "no-entry" },
        { makeZip (temp, "noentry.zip", { { "a.html", "<p>" }, { "b.html", "<p>" } }), false, "no-entry" },
        { temp.file ("notes.txt"), false, "not-a-zip" },
        { temp.file ("missing.zip"), false, "not-a-zip" },
        { temp.file ("folder.zip"), false, "not-a-zip" },
        { [&] { temp.file ("broken.zip").replaceWithText ("PK\x03\x04 cut short"); return temp.file ("broken.zip"); }(), false,
          "bad-zip (corrupt zip (truncated: no central directory))" },
        { makeZip (temp, "escape.zip", { { "index.html", "<p>" }, { "../evil.html", "x" } }), false,
          "bad-zip (unsafe zip entry: ../evil.html)" },
        { makeZip (temp, "absolute.zip", { { "/tmp/korvo-evil.html", "x" } }), false, "bad-zip (unsafe zip entry: /tmp/korvo-evil.html)" },
        { makeZip (temp, "link.zip", { { "index.html", "<p>" }, { "passwd", "/etc/passwd", true } }), false,
          "bad-zip (zip entry is a link: passwd)" },
        // A link is refused even where it points inside: a chain of links can lead out.
        { makeZip (temp, "inlink.zip", { { "pages/index.html", "<p>" }, { "index.html", "pages/index.html", true } }), false,
          "bad-zip (zip entry is a link: index.html)" },
        { makeZip (temp, "Aurora.zip", { { "index.html", "<p>" } }), true, "imported: aurora-2" },
        { temp.file ("archives/Aurora.zip"), true, "imported: aurora-3" },
        { makeZip (temp, "!!!.ZIP", { { "index.html", "<p>" } }), true, "imported: skin-*" },
    };

    juce::Array<juce::File> archives;
    for (const auto& c : cases)
        archives.add (c.archive);

    const auto items = SkinImport::importArchives (archives, strings, root);
    ASSERT_EQ (items.size(), std::size (cases));
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (cases[i].archive.getFileName());
        EXPECT_EQ (items[i].name, cases[i].archive.getFileName());
        EXPECT_EQ (items[i].ok, cases[i].ok);
        if (cases[i].message.endsWithChar ('*'))
            EXPECT_TRUE (items[i].message.startsWith (cases[i].message.dropLastCharacters (1))) << items[i].message;
        else
            EXPECT_EQ (items[i].message, cases[i].message);
    }

    auto names = installed (root);
    ASSERT_EQ (names.size(), 5) << names.joinIntoString (" ");
    EXPECT_EQ (names.joinIntoString (" ").upToLastOccurrenceOf (" ", false, false), "aurora aurora-2 aurora-3 neon-lights");
    EXPECT_TRUE (names[4].startsWith ("skin-"));

    // The subfolder's own files come along, the files beside it do not.
    EXPECT_TRUE (root.getChildFile ("neon-lights/css/a.css").existsAsFile());
    EXPECT_FALSE (root.getChildFile ("neon-lights/readme.txt").exists());
    // The archive with a link installed nothing.
    EXPECT_FALSE (root.getChildFile ("inlink").exists());
    EXPECT_FALSE (juce::File ("/tmp/korvo-evil.html").exists());
    EXPECT_FALSE (temp.file ("evil.html").exists());
    EXPECT_EQ (scratchFolders(), scratchBefore);
}

// An imported skin appears in the skin folder with all its files or not at all, so a player
// stopped midway leaves no half-copied skin in the list.
TEST (SkinImport, AnImportedSkinAppearsWhole)
{
    TempDir temp;
    const auto root = temp.file ("skins");
    std::vector<ZipEntry> files { { "index.html", "<p>" } };
    for (int i = 0; i < 400; ++i)
        files.push_back ({ "part" + juce::String (i) + ".js", "x" });
    const auto zip = makeZip (temp, "Whole.zip", files);

    korvotest::FolderWatch watch (root.getChildFile ("whole"));
    const auto items = SkinImport::importArchives ({ zip }, strings, root);
    ASSERT_EQ (items.size(), 1u);
    EXPECT_TRUE (items[0].ok) << items[0].message;
    EXPECT_EQ (root.getChildFile ("whole").getNumberOfChildFiles (juce::File::findFiles), 401);
    EXPECT_EQ (watch.finish(), 401);
    EXPECT_EQ (installed (root).joinIntoString (" "), "whole");
    EXPECT_EQ (root.getParentDirectory().getNumberOfChildFiles (juce::File::findDirectories, ".korvo-incoming-*"), 0);
}

// A link that points back at its own folder must not make the copy recurse for ever.
TEST (SkinImport, CopyKeepsLinksAsLinks)
{
    TempDir temp;
    const auto from = temp.file ("from");
    from.getChildFile ("index.html").create();
    juce::File::createSymbolicLink (from.getChildFile ("loop"), ".", true);
    ASSERT_TRUE (SkinImport::copyTree (from, temp.file ("to")));
    EXPECT_TRUE (temp.file ("to/index.html").existsAsFile());
    EXPECT_TRUE (temp.file ("to/loop").isSymbolicLink());
    EXPECT_FALSE (SkinImport::copyTree (temp.file ("none"), temp.file ("to2")));
}

TEST (SkinImport, RemovalGoesToTheTrashElseIsKept)
{
    TempDir temp;
    korvotest::ScopedTrash trash;
    ASSERT_TRUE (trash.owned()) << trash.folder.getFullPathName();
    const auto skin = temp.file ("now_playing_skins/aurora");
    skin.getChildFile ("index.html").create();

    ASSERT_TRUE (SkinImport::removeSkinFolder (skin));
    EXPECT_FALSE (skin.exists());
    EXPECT_TRUE (trash.file ("files/aurora/index.html").existsAsFile());
    const auto info = trash.file ("info/aurora.trashinfo").loadFileAsString();
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + skin.getFullPathName() + "\nDeletionDate=")) << info;

    // A second skin of the same name keeps the first in the trash.
    skin.getChildFile ("index.html").create();
    ASSERT_TRUE (SkinImport::removeSkinFolder (skin));
    EXPECT_TRUE (trash.file ("files/aurora.2/index.html").existsAsFile());
    EXPECT_TRUE (trash.file ("info/aurora.2.trashinfo").existsAsFile());

    // The trash cannot be written (a file stands where its info files go): the folder stays.
    ASSERT_TRUE (trash.file ("info").deleteRecursively());
    ASSERT_TRUE (trash.file ("info").replaceWithText ("not a folder"));
    ASSERT_TRUE (skin.createDirectory());
    ASSERT_TRUE (skin.getChildFile ("index.html").replaceWithText ("<p>kept</p>"));
    EXPECT_FALSE (SkinImport::removeSkinFolder (skin));
    EXPECT_EQ (skin.getChildFile ("index.html").loadFileAsString(), "<p>kept</p>");
    EXPECT_FALSE (trash.file ("files/aurora.3").exists());
}

TEST (SkinImportResultWindow, SizesSummaryRowsAndHiding)
{
    EXPECT_EQ (SkinImportResultWindow::heightFor (1), 200);
    EXPECT_EQ (SkinImportResultWindow::heightFor (10), 462);
    EXPECT_EQ (SkinImportResultWindow::heightFor (3), 274);

    std::vector<SkinImportResultItem> items { { "notes.txt", false, "not-a-zip" }, { "Aurora.zip", true, "imported: aurora" } };
    SkinImportResultWindow window (items);
    EXPECT_EQ (window.getWidth(), 480);
    EXPECT_EQ (window.getHeight(), 230);

    auto& content = window.getResultContent();
    EXPECT_TRUE (content.summary.getText().contains (": 1    ")) << content.summary.getText();
    EXPECT_TRUE (content.summary.getText().endsWith (": 1"));
    ASSERT_EQ (content.rows.size(), 2);
    EXPECT_EQ (content.rows[0]->name, "notes.txt");
    EXPECT_FALSE (content.rows[0]->ok);
    EXPECT_EQ (content.rows[1]->getY(), 44);
    EXPECT_EQ (content.okButton.getRight(), content.getWidth() - 12);

    window.setVisible (true);
    content.okButton.triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! window.isVisible(); }, 5000));
    window.setVisible (true);
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
}
