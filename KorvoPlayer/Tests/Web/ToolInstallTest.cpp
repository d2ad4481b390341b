// The web tools' registry, installs and removal against the loopback registry and archives.

#include "Support/StoreFake.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/PluginInstaller.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace zips = korvotest::zips;

namespace toolinstall_detail
{
// A data folder of its own (the tools root lies in it) and the registry's two addresses on
// loopback fakes.
struct ToolRig
{
    // Members are destroyed in reverse order, so the environment settings end first, then the
    // three servers, and this folder last. Anything that still uses the data folder during
    // teardown finds it in place.
    korvotest::TempDir dir;
    // raw and mirror each answer for one registry address, while files only serves archives.
    // Keeping them apart lets a test fail one address, or read its request log, without touching
    // the others.
    korvotest::StoreFake raw, mirror, files;
    // Optional because their values contain the servers' addresses; the constructor body fills
    // them in once the servers exist.
    std::optional<korvotest::ScopedEnv> rawEnv, mirrorEnv;

    ToolRig()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        rawEnv.emplace ("KORVO_TOOL_REGISTRY_URL", juce::String (raw.url()) + "/registry.json");
        mirrorEnv.emplace ("KORVO_TOOL_REGISTRY_MIRROR_URL", juce::String (mirror.url()) + "/registry.json");
    }
    // Runs also when an ASSERT leaves a test early. The movers set by the tests capture the rig
    // and locals by reference, so one left in place would reach into a finished test from the next
    // install.
    ~ToolRig()
    {
        PluginInstaller::setFolderMoverForTests ({});
        korvotest::restoreBinaryDataFolder();
    }

    // Asked anew on each call, so it follows the data folder override set in the constructor.
    juce::File root() const { return WebViewPageSetup::toolsRoot(); }
    int served = 0;

    // Serves the archive and returns its registry row.
    PluginInstaller::RegistryEntry serve (const juce::String& id, const juce::MemoryBlock& zip, bool announce = true,
                                          juce::String checksum = {})
    {
        // The counter gives each archive its own path even when the id repeats: the first two for
        // "clock" become /tools/clock-1.zip and /tools/clock-2.zip. Several rows for one tool can
        // therefore be prepared up front without one replacing another's bytes.
        const auto path = "/tools/" + id.toStdString() + "-" + std::to_string (++served) + ".zip";
        files.bytes ("GET " + path, zips::toString (zip), announce);
        // The row's version stays "1.0.0" whatever the archive's manifest says. An empty checksum
        // argument means the true digest of the bytes, so a row fails on its checksum only when a
        // test passes a wrong one.
        return { id, id + " tool", "1.0.0", "", juce::String (files.url() + path), checksum.isEmpty() ? zips::sha256 (zip) : checksum };
    }

    // Blocks until the install has ended, and the result is the installer's own. Without a
    // progress vector the reported values are dropped.
    juce::Result install (const PluginInstaller::RegistryEntry& entry, std::vector<float>* progress = nullptr)
    {
        return PluginInstaller::runInstall (entry, [progress] (float f) { if (progress != nullptr) progress->push_back (f); });
    }

    // A missing page reads as an empty string, so comparing with the expected text also proves
    // that the tool is there.
    juce::String installedPage (const juce::String& id) const
    {
        return root().getChildFile (id).getChildFile ("dist/index.html").loadFileAsString();
    }

    // Lists files as well as folders, direct children only, so a forgotten download or staging
    // folder shows up beside the tools. Sorted because the order of a directory search is not
    // fixed.
    juce::StringArray rootNames() const
    {
        juce::StringArray names;
        for (const auto& f : root().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
};

// Takes the rows already joined by commas, without the brackets. The extra "other" key checks that
// unknown keys do no harm.
juce::String registryJson (const juce::String& items)
{
    return "{\"plugins\":[" + items + "],\"other\":1}";
}
} // namespace toolinstall_detail

using namespace toolinstall_detail;

TEST (ToolRegistry, IdsAndVersions)
{
    // 64 characters is the longest id accepted. One more gives an empty id rather than a shortened
    // one, so two long ids cannot collapse into the same folder name. Dots are dropped too, which
    // turns "x.old" into "xold" and keeps an id from taking the name of a folder that the listing
    // skips.
    const auto c64 = juce::String::repeatedString ("a", 64), c65 = juce::String::repeatedString ("a", 65);
    const struct { juce::String in, out; } ids[] = {
        { " my tool! ", "mytool" }, { "a-b_C9", "a-b_C9" }, { "!!!", "" }, { c64, c64 }, { c65, "" }, { "x.old", "xold" },
    };
    for (const auto& c : ids)
        EXPECT_EQ (PluginInstaller::sanitizeId (c.in), c.out) << c.in;

    // Parts compare as numbers, so 1.10.0 is above 1.9.9 although it sorts lower as text. Missing
    // parts count as zero, a fourth part and any suffix after - or + are ignored, and a leading v
    // is not understood: "v2.0.0" ranks below "1.0.0".
    const struct { const char* a; const char* b; int result; } versions[] = {
        { "1.2", "1.2.0", 0 },  { "1.2.3-beta", "1.2.3", 0 }, { "1.10.0", "1.9.9", 1 }, { "v2.0.0", "1.0.0", -1 },
        { "1.2.3.9", "1.2.3", 0 }, { "1.2.3+build", "1.2.3", 0 }, { "0.9", "1", -1 },
    };
    for (const auto& c : versions)
        EXPECT_EQ (PluginInstaller::compareSemver (c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST (ToolRegistry, ParsesKeepsAndDropsRows)
{
    std::vector<PluginInstaller::RegistryEntry> entries;
    // Six rows go in and three come out. "..." has no usable character and ends as an empty id,
    // "nodl" lacks its address and "nosum" its checksum. Both "dup" rows stay, in their order, as
    // the parser does not merge repeated ids. The numeric version 2 arrives as the text "2".
    const auto body = registryJson ("{\"id\":\"my tool!\",\"name\":\"Mine\",\"version\":2,\"download\":\"http://x/a.zip\",\"sha256\":\"ab\"},"
                                    "{\"id\":\"...\",\"download\":\"http://x/b.zip\",\"sha256\":\"ab\"},"
                                    "{\"id\":\"nodl\",\"sha256\":\"ab\"},{\"id\":\"nosum\",\"download\":\"http://x/c.zip\"},"
                                    "{\"id\":\"dup\",\"download\":\"d\",\"sha256\":\"1\"},{\"id\":\"dup\",\"download\":\"e\",\"sha256\":\"2\"}");
    ASSERT_TRUE (PluginInstaller::parseRegistry (body, entries));
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].id, "mytool");
    EXPECT_EQ (entries[0].version, "2");
    EXPECT_EQ (entries[0].description, "");
    EXPECT_EQ (entries[1].id, "dup");
    EXPECT_EQ (entries[2].download, "e");

    // The vector still holds the three rows from above, so this also checks that parsing replaces
    // the old content. An empty list counts as success, while a body that is not JSON, or whose
    // "plugins" is not an array, counts as failure; the fallback to the mirror rests on that
    // difference.
    EXPECT_TRUE (PluginInstaller::parseRegistry ("{\"plugins\":[]}", entries));
    EXPECT_TRUE (entries.empty());
    EXPECT_FALSE (PluginInstaller::parseRegistry ("<html>rate limited</html>", entries));
    EXPECT_FALSE (PluginInstaller::parseRegistry ("{\"plugins\":{}}", entries));
}

TEST (ToolRegistry, MirrorOnlyWhenTheRawAddressFails)
{
    ToolRig rig;
    const auto fetch = [&]
    {
        std::optional<std::pair<std::vector<PluginInstaller::RegistryEntry>, juce::String>> answer;
        PluginInstaller::fetchRegistry ([&] (std::vector<PluginInstaller::RegistryEntry> e, juce::String error) { answer.emplace (e, error); });
        // The callback needs a running message loop, so the loop is pumped until the answer is
        // stored. After a timeout the caller gets the error "no answer" instead of reading an
        // empty optional.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return answer.has_value(); }, 30000));
        return answer.value_or (std::make_pair (std::vector<PluginInstaller::RegistryEntry>(), juce::String ("no answer")));
    };
    const auto mirrorRow = registryJson ("{\"id\":\"frommirror\",\"download\":\"http://x/a.zip\",\"sha256\":\"ab\"}");
    rig.mirror.text ("GET /registry.json", mirrorRow.toStdString(), "application/json");

    // An error page on the raw address: the mirror answers.
    rig.raw.text ("GET /registry.json", "<html>502 Bad Gateway</html>", "text/html", 502);
    auto [list, error] = fetch();
    EXPECT_EQ (error, "");
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].id, "frommirror");

    // An empty list is an answer: the mirror is not asked.
    rig.mirror.clearLog();
    rig.raw.text ("GET /registry.json", "{\"plugins\":[]}", "application/json");
    std::tie (list, error) = fetch();
    EXPECT_EQ (error, "");
    EXPECT_TRUE (list.empty());
    // The first fetch did reach the mirror, so this holds only because the log was cleared in
    // between.
    EXPECT_TRUE (rig.mirror.requests().empty());

    // A body past the bound is refused as a failed try, as are both addresses failing.
    rig.raw.text ("GET /registry.json", "{\"plugins\":[" + std::string ((size_t) PluginInstaller::maxRegistryBytes, ' ') + "]}");
    // The raw body is valid JSON, an empty list padded with spaces, and 14 bytes over the bound.
    // Without the bound it would pass as an empty answer with no error. The mirror has to fail as
    // well, or its row would hide the refusal.
    rig.mirror.text ("GET /registry.json", "nope", "text/plain", 404);
    std::tie (list, error) = fetch();
    EXPECT_EQ (error, "registry.json download failed (both GitHub raw and CDN mirror unreachable)");
    EXPECT_TRUE (list.empty());
}

TEST (ToolInstall, RegistryInstallUpdateAndFailuresKeepTheInstalledVersion)
{
    ToolRig rig;

    // Announced length: progress up to 1; an upper-case checksum matches.
    std::vector<float> progress;
    auto v1 = rig.serve ("clock", zips::tool ("clock", "1.0.0", "one"));
    v1.sha256 = v1.sha256.toUpperCase();
    ASSERT_TRUE (rig.install (v1, &progress).wasOk());
    ASSERT_FALSE (progress.empty());
    EXPECT_FLOAT_EQ (progress.back(), 1.0f);
    EXPECT_EQ (rig.installedPage ("clock"), "one");
    // Only the tool's folder remains, so the download and the staging folder were both cleared
    // away.
    EXPECT_EQ (rig.rootNames().joinIntoString (" "), "clock");

    // No length: no progress, and the update replaces the tool.
    progress.clear();
    // The row still says 1.0.0 while the manifest inside says 2.0.0; the install goes ahead
    // without comparing the two.
    ASSERT_TRUE (rig.install (rig.serve ("clock", zips::tool ("clock", "2.0.0", "two"), false), &progress).wasOk());
    EXPECT_TRUE (progress.empty());
    EXPECT_EQ (rig.installedPage ("clock"), "two");

    const auto big = zips::tool ("clock", "3.0.0", juce::String::repeatedString ("x", 300000));
    // The archives are all served while this table is built, each under its own number. The rows
    // for a wrong id, a captive page, a missing page and a missing manifest carry the correct
    // digest of their bytes, so it is not the checksum that stops them. In the last two rows no
    // bytes arrive, so their "ab" is never the reason for failing. The row with a trailing space
    // shows that the checksum is not trimmed.
    const struct
    {
        const char* what;
        PluginInstaller::RegistryEntry entry;
        juce::String error; // the start of the message
    } failures[] = {
        { "checksum mismatch", rig.serve ("clock", zips::tool ("clock", "3.0.0"), true, juce::String::repeatedString ("0", 64)),
          "checksum mismatch\nexpected: " + juce::String::repeatedString ("0", 64) + "\ngot:      " },
        { "trailing space", rig.serve ("clock", big, true, zips::sha256 (big) + " "), "checksum mismatch" },
        { "id mismatch", rig.serve ("clock", zips::tool ("other", "3.0.0")), "zip content id mismatch: expected clock, got other" },
        { "captive page", rig.serve ("clock", juce::MemoryBlock ("<html>sign in to the wifi</html>", 32)),
          "download did not produce a zip file (proxy/captive network page?); 32 bytes" },
        { "no dist", rig.serve ("clock", zips::build ({ { "plugin.json", "{\"id\":\"clock\"}" } })),
          "plugin has no dist/index.html; not a valid plugin zip" },
        { "no manifest", rig.serve ("clock", zips::build ({ { "dist/index.html", "x" } })), "plugin.json missing or invalid" },
        { "nothing there", { "clock", "", "", "", juce::String (rig.files.url() + "/missing.zip"), "ab" }, "download incomplete (0 / " },
        { "refused connection", { "clock", "", "", "", "http://127.0.0.1:1/x.zip", "ab" }, "download failed: http://127.0.0.1:1/x.zip" },
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.what);
        const auto result = rig.install (f.entry);
        EXPECT_TRUE (result.getErrorMessage().startsWith (f.error)) << result.getErrorMessage();
        // All rows share one rig, so each failure must leave version "two" and a clean root for
        // the next row to start from.
        EXPECT_EQ (rig.installedPage ("clock"), "two");
        EXPECT_EQ (rig.rootNames().joinIntoString (" "), "clock");
    }

    // A leftover download and staging folder of a crashed run do not spoil the next install.
    rig.root().getChildFile ("clock.download.zip").replaceWithText ("junk from before");
    // create() makes the missing parent folder too. Both leftovers bear the names the installer
    // itself uses for "clock", so the new run has to clear or overwrite them.
    rig.root().getChildFile ("clock.installing/stale.txt").create();
    ASSERT_TRUE (rig.install (rig.serve ("clock", zips::tool ("clock", "4.0.0", "four"))).wasOk());
    EXPECT_EQ (rig.installedPage ("clock"), "four");
    EXPECT_EQ (rig.rootNames().joinIntoString (" "), "clock");
}

TEST (ToolInstall, ArchiveDownloadIsBounded)
{
    ToolRig rig;
    // One byte over the bound. The PK start makes it look like a zip and the served checksum is
    // correct, so size is the only ground for refusal.
    juce::MemoryBlock huge ((size_t) PluginInstaller::maxArchiveBytes + 1, true);
    huge[0] = 'P';
    huge[1] = 'K';
    // An announced length can be judged before the body is read; without one the excess shows only
    // as the bytes come in. Both ways must end with the same message and nothing left in the root.
    for (const bool announce : { true, false })
    {
        SCOPED_TRACE (announce ? "announced" : "chunked");
        const auto result = rig.install (rig.serve ("big", huge, announce));
        EXPECT_TRUE (result.getErrorMessage().startsWith ("download too large")) << result.getErrorMessage();
        EXPECT_TRUE (rig.rootNames().isEmpty()) << rig.rootNames().joinIntoString (" ");
    }
}

TEST (ToolInstall, BusyFolderFailsAfterRetriesAndStaysInstalled)
{
    ToolRig rig;
    ASSERT_TRUE (rig.install (rig.serve ("clock", zips::tool ("clock", "1.0.0", "one"))).wasOk());

    std::atomic<int> attempts { 0 };
    PluginInstaller::setFolderMoverForTests ([&] (const juce::File& from, const juce::File& to)
    {
        // Only moving the installed folder away fails. Other moves go through, so the error can
        // come from nothing else.
        if (from == rig.root().getChildFile ("clock"))
        {
            ++attempts;
            return false; // as a tool window holding its folder would on another system
        }
        return from.moveFileTo (to);
    });
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto result = rig.install (rig.serve ("clock", zips::tool ("clock", "2.0.0", "two")));
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ (result.getErrorMessage(), "plugin directory is locked; close its window and retry");
    EXPECT_EQ (attempts.load(), 10);
    // Ten tries have nine gaps between them, so 2700 ms comes to 300 ms a gap. It is a lower bound
    // only, as the measured time includes the download and unpacking.
    EXPECT_GE (took, 2700.0);
    EXPECT_EQ (rig.installedPage ("clock"), "one");
    EXPECT_EQ (rig.rootNames().joinIntoString (" "), "clock");

    // The new folder cannot be moved in: the old version comes back.
    PluginInstaller::setFolderMoverForTests ([&] (const juce::File& from, const juce::File& to)
    {
        // Judging by the source name lets the installed folder move aside and later move back;
        // only the step between them, bringing in the staged folder, fails.
        return from.getFileName().endsWith (".installing") ? false : from.moveFileTo (to);
    });
    EXPECT_EQ (rig.install (rig.serve ("clock", zips::tool ("clock", "2.0.0", "two"))).getErrorMessage(),
               "failed to activate the unpacked plugin");
    EXPECT_EQ (rig.installedPage ("clock"), "one");
}

TEST (ToolInstall, LocalZipListingAndRemoval)
{
    ToolRig rig;
    const auto zip = rig.dir.file ("mine.zip");
    zip.replaceWithData (zips::tool ("Beta", "").getData(), zips::tool ("Beta", "").getSize());
    juce::String message;
    ASSERT_TRUE (PluginInstaller::runInstallFromZip (zip, message).wasOk());
    // The message is built from the id and the version: the manifest's name is "Beta tool", and
    // its empty version leaves nothing after the v.
    EXPECT_EQ (message, "Beta v");
    // The zip belongs to the user, so it must survive, unlike a registry download.
    EXPECT_TRUE (zip.existsAsFile());

    const auto bad = rig.dir.file ("bad.zip");
    const auto noDist = zips::build ({ { "plugin.json", "{\"id\":\"x\"}" } });
    bad.replaceWithData (noDist.getData(), noDist.getSize());
    EXPECT_EQ (PluginInstaller::runInstallFromZip (bad, message).getErrorMessage(), "plugin has no dist/index.html; not a valid plugin zip");
    EXPECT_EQ (PluginInstaller::runInstallFromZip (rig.dir.file ("gone.zip"), message).getErrorMessage(),
               "zip file not found: " + rig.dir.file ("gone.zip").getFullPathName());

    // Listing: hidden, staging and old folders left out; a page-only folder listed by name.
    rig.root().getChildFile ("alpha/dist/index.html").create();
    for (const auto* name : { ".cache", "x.old", "x.installing", "empty" })
        rig.root().getChildFile (name).getChildFile ("plugin.json").create();
    // Leaves a folder with neither manifest nor page, which the listing must skip.
    rig.root().getChildFile ("empty/plugin.json").deleteFile();
    rig.root().getChildFile ("my tool/plugin.json").create();
    // The manifest's id differs from the folder's name on purpose. The listing below reports "my
    // tool", so the folder decides the id, and it also stands in for the missing name.
    rig.root().getChildFile ("my tool/plugin.json").replaceWithText ("{\"id\":\"mytool\"}");
    const auto listed = PluginInstaller::scanInstalled();
    juce::StringArray ids;
    // Packs each entry into one word group: id, + or - for a manifest, name, @ and version.
    // "alpha-alpha@" is a folder without a manifest, named after itself and with no version.
    for (const auto& e : listed)
        ids.add (e.id + (e.hasManifest ? "+" : "-") + e.name + "@" + e.version);
    EXPECT_EQ (ids.joinIntoString (" "), "Beta+Beta tool@ alpha-alpha@ my tool+my tool@");

    // The listing shows this id, but sanitizeId would turn it into "mytool". Removal refuses it
    // and must not touch the folder.
    EXPECT_FALSE (PluginInstaller::uninstall ("my tool"));
    EXPECT_TRUE (rig.root().getChildFile ("my tool").isDirectory());
    EXPECT_TRUE (PluginInstaller::uninstall ("Beta"));
    EXPECT_FALSE (rig.root().getChildFile ("Beta").exists());
    EXPECT_TRUE (rig.rootNames().contains ("alpha"));
}

TEST (ToolInstall, DigestsMatchTheStandard)
{
    korvotest::TempDir dir;
    // Reference digests of "", 55, 56 and 64 bytes of "a", and of 200000 bytes across several reads.
    const struct { int size; const char* digest; } cases[] = {
        { 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318" },
        { 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a" },
        { 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb" },
    };
    // The sizes sit around the 64-byte block of SHA-256. Padding needs one marker byte and eight
    // length bytes, so 55 bytes just fill one block, 56 spill into a second, and 64 leave a block
    // of padding alone.
    for (const auto& c : cases)
    {
        const auto f = dir.file ("a" + juce::String (c.size));
        f.replaceWithText (juce::String::repeatedString ("a", c.size));
        EXPECT_EQ (PluginInstaller::sha256OfFile (f), c.digest) << c.size;
    }
    const auto big = dir.file ("big");
    big.replaceWithText (juce::String::repeatedString ("a", 200000));
    // The system's sha256sum prints the digest, then spaces and the path, so the text before the
    // first space is the digest. The test needs that command on the machine.
    const auto viaShell = korvotest::runShell ("sha256sum '" + big.getFullPathName() + "'").upToFirstOccurrenceOf (" ", false, false);
    EXPECT_EQ (PluginInstaller::sha256OfFile (big), viaShell);
    // An empty file has a full digest, as the first case shows, so an empty string sets a missing
    // file apart from it.
    EXPECT_EQ (PluginInstaller::sha256OfFile (dir.file ("missing")), "");
}
