/*
 * Builds small zip archives, passes them to PluginInstaller::extractZipSafely and checks both the
 * returned result and what ends up on disk. Tests write an archive with writeZip and extract it
 * into a folder under a temporary directory; the table test then turns that folder into one string
 * with listTree. Refused archives are expected to leave nothing behind, so the disk is checked
 * after failures as well as successes.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "Web/PluginInstaller.h"

namespace
{
using Entry = korvotest::zips::Entry;

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
// failed write ends the helper but not the test that called it.
void writeZip (const juce::File& zip, const std::vector<Entry>& entries, const juce::File& scratch)
{
    const auto bytes = korvotest::zips::build (entries, scratch);
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Every path below `root`, relative, sorted; links marked with "->".
juce::String listTree (const juce::File& root)
{
    juce::StringArray names;
    // Links are not followed, so a link is listed as one entry and the walk can't leave root or
    // run in a circle.
    for (const auto& f : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        auto line = f.getFile().getRelativePathFrom (root);
        // The link check comes first because a link to a folder can count as a folder too, and
        // would then lose its target in the listing.
        if (f.getFile().isSymbolicLink())
            line << "->" << f.getFile().getNativeLinkedTarget();
        else if (f.isDirectory())
            line << "/";
        names.add (line);
    }
    // Directory order differs between file systems; sorting makes the result comparable. A folder
    // css holding a.css, next to index.html, gives "css/ css/a.css index.html".
    names.sort (false);
    return names.joinIntoString (" ");
}
} // namespace

// Expected errors are whole messages that name the offending entry, so a change of wording in the
// installer has to be matched here.
TEST (SafeUnzip, NamesAndLinksTable)
{
    // These two names sit on either side of the length limit: 128 characters are accepted, 129
    // refused.
    const auto c128 = juce::String::repeatedString ("c", 128), c129 = juce::String::repeatedString ("c", 129);
    const struct
    {
        const char* what;
        // Name, content and an optional link flag; with the flag set, the second value is the
        // link's target. Order counts: in the chain case both d and e are links, and the error
        // names d, the earlier one. There e reads on paper as a/b/passwd, but d already leads to
        // the target's root, so following it climbs two folders above that.
        std::vector<Entry> entries;
        juce::String error; // empty: success; a trailing "*" compares the start only
        juce::String tree;  // what the target holds afterwards
    } cases[] = {
        { "plain skin", { { "index.html", "<p>" }, { "css/a.css", "x" } }, "", "css/ css/a.css index.html" },
        { "dot components dropped", { { "./dist/./index.html", "<p>" } }, "", "dist/ dist/index.html" },
        { "folder entry", { { "dist/", "" } }, "", "dist/" },
        { "parent step", { { "index.html", "a" }, { "../evil.txt", "x" } }, "unsafe zip entry: ../evil.txt", "" },
        { "dots inside a component", { { "lib/a..b.js", "x" } }, "unsafe zip entry: lib/a..b.js", "" },
        { "absolute path", { { "/tmp/abs.txt", "x" } }, "unsafe zip entry: /tmp/abs.txt", "" },
        { "drive letter", { { "C:/x.txt", "x" } }, "unsafe zip entry: C:/x.txt", "" },
        { "backslash lead", { { "\\lead.txt", "x" } }, "unsafe zip entry: \\lead.txt", "" },
        { "at sign", { { "icon@2x.png", "x" } }, "unsafe zip entry: icon@2x.png", "" },
        { "comma", { { "a,b.txt", "x" } }, "unsafe zip entry: a,b.txt", "" },
        { "128 characters", { { c128, "x" } }, "", c128 },
        { "129 characters", { { c129, "x" } }, "unsafe zip entry: " + c129, "" },
        { "only a dot", { { "./", "" } }, "empty zip entry: ./", "" },
        { "last entry unsafe writes nothing", { { "a.txt", "a" }, { "b/../../c", "x" } }, "unsafe zip entry: b/../../c", "" },
        { "tilde leaves the target", { { "~/x.txt", "x" } }, "Entry ~/x.txt is outside the target directory", "" },
        // Every link is refused before anything is written, however harmless it looks.
        { "link to a sibling", { { "sub/index.html", "<p>" }, { "alias", "sub", true } }, "zip entry is a link: alias", "" },
        { "link climbing out", { { "sub/a", "x" }, { "up", "../../etc", true } }, "zip entry is a link: up", "" },
        { "absolute link", { { "pw", "/etc/passwd", true } }, "zip entry is a link: pw", "" },
        { "write through a link", { { "real/", "" }, { "inner", "real", true }, { "inner/x.txt", "x" } },
          "zip entry is a link: inner", "" },
        // Each link looks inside on paper; followed in turn they leave the target.
        { "chain of links", { { "a/b/c/", "" }, { "a/b/c/d", "../../..", true }, { "a/b/c/e", "d/../../passwd", true } },
          "zip entry is a link: a/b/c/d", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new folder for each case, so files from one can't appear in the next one's tree.
        korvotest::TempDir temp;
        const auto zip = temp.file ("a.zip"), out = temp.file ("out");
        writeZip (zip, c.entries, temp.file ("links"));

        const auto result = PluginInstaller::extractZipSafely (zip, out);
        if (c.error.isEmpty())
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        else if (c.error.endsWithChar ('*'))
            EXPECT_TRUE (result.getErrorMessage().startsWith (c.error.dropLastCharacters (1))) << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), c.error);
        EXPECT_EQ (listTree (out), c.tree);
    }
}

// Input that can't be read as an archive still reports success, so callers can't take wasOk() as
// proof that something was extracted.
TEST (SafeUnzip, WhatIsNoArchiveWritesNothingAndExistingFilesAreReplaced)
{
    korvotest::TempDir temp;
    const auto out = temp.file ("out");

    temp.file ("text.zip").replaceWithText ("not an archive");
    EXPECT_TRUE (PluginInstaller::extractZipSafely (temp.file ("text.zip"), out).wasOk());
    EXPECT_TRUE (PluginInstaller::extractZipSafely (temp.file ("missing.zip"), out).wasOk());
    EXPECT_FALSE (out.exists());

    writeZip (temp.file ("a.zip"), { { "index.html", "new" } }, temp.file ("links"));
    // create() also makes the missing parent folder, as the calls above left out absent.
    out.getChildFile ("index.html").create();
    out.getChildFile ("index.html").replaceWithText ("old");
    ASSERT_TRUE (PluginInstaller::extractZipSafely (temp.file ("a.zip"), out).wasOk());
    EXPECT_EQ (out.getChildFile ("index.html").loadFileAsString(), "new");
    EXPECT_EQ (out.getChildFile ("index.html").getLastModificationTime().getYear(), 2024);
}

// A header claiming a huge size is refused before anything is written; one claiming less than
// its data gets only what it claimed.
TEST (SafeUnzip, DeclaredSizesBoundWhatIsWritten)
{
    korvotest::TempDir temp;
    const auto zip = temp.file ("a.zip");

    // Builds the archive afresh on each call, so the search for the original size of 10 works
    // again after an earlier patch.
    const auto patchSizes = [&] (juce::uint32 size)
    {
        writeZip (zip, { { "first.txt", "0123456789" } }, temp.file ("links"));
        juce::MemoryBlock bytes;
        zip.loadFileAsData (bytes);
        auto* p = static_cast<juce::uint8*> (bytes.getData());
        // Adding 4 to i, rather than taking 4 from the unsigned size, avoids wrap-around on a very
        // short buffer.
        for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        {
            const auto sig = juce::ByteOrder::littleEndianInt (p + i);
            // The uncompressed size is 22 bytes into a local file header and 24 bytes into a
            // central directory record. Both copies are patched so that they agree; the check for
            // 10, the length of "0123456789", leaves other values alone.
            const size_t field = sig == 0x04034b50u ? 22 : sig == 0x02014b50u ? 24 : 0;
            if (field != 0)
                juce::ByteOrder::littleEndianInt (p + i + field) == 10 ? (void) std::memcpy (p + i + field, &size, 4) : (void) 0;
        }
        zip.replaceWithData (bytes.getData(), bytes.getSize());
    };

    // 2147483647 bytes, the largest signed 32-bit value, claimed for ten bytes of data.
    patchSizes (0x7fffffffu);
    const auto out = temp.file ("out");
    const auto huge = PluginInstaller::extractZipSafely (zip, out);
    EXPECT_TRUE (huge.getErrorMessage().startsWith ("zip too large")) << huge.getErrorMessage();
    EXPECT_FALSE (out.exists());

    // The refused call left no out folder, so whatever is found there now comes from this
    // extraction.
    patchSizes (3);
    // The data is stored compressed, so the reader inflates all of it; only three bytes land.
    const auto small = PluginInstaller::extractZipSafely (zip, out);
    EXPECT_TRUE (small.wasOk()) << small.getErrorMessage();
    EXPECT_LE (out.getChildFile ("first.txt").getSize(), 3);
}
