/*
 * Runs TorrentOutputWriter against real temporary folders and inspects the disk through separate
 * juce::File objects. Metadata comes from the shared fixtures by way of infoOf. The usual sequence
 * is write at torrent-wide offsets, flushAll, then finishFile per index, which moves a file from
 * its ".part" name to its own. Further tests cover a low limit on open files, cleanup after a
 * failed attempt, clashing names and symlinks planted in the output folder.
 */
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "Torrent/OutputWriter.h"
#include "TorrentFixtures.h"

#include <sys/resource.h>

using namespace torrent;
using namespace torrenttest;

namespace torrentwriter_detail
{
// The fixture must be a dict, since std::get throws for another alternative. No fallback name is
// given, so the output folder or file is named by the info itself.
TorrentFileInfo infoOf (const bencode::Value& info)
{
    return infoDictToMetainfo (std::get<bencode::Dict> (info), {}, {});
}

// The load result is not examined: an unreadable file comes back as an empty string, which no
// caller here expects.
std::string readAll (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return std::string (static_cast<const char*> (mb.getData()), mb.getSize());
}

// Construction, writing and flushing share one try block, so the result does not depend on which
// stage refuses. The data is filler, as no hash is checked here.
std::string writerError (const TorrentFileInfo& info, const juce::File& folder)
{
    try
    {
        TorrentOutputWriter w (info, folder);
        std::string all (size_t (info.totalLength), 'x');
        // A torrent of zero bytes has nothing to write and goes straight to the flush.
        if (! all.empty())
            w.write (0, all);
        w.flushAll();
    }
    catch (const TorrentError& e)
    {
        return e.what();
    }
    return "<written>";
}

// Lowers the open-file limit for one scope.
struct ScopedFileLimit
{
    // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    explicit ScopedFileLimit (rlim_t soft)
    {
        getrlimit (RLIMIT_NOFILE, &saved);
        auto lowered = saved;
        lowered.rlim_cur = soft;
        setrlimit (RLIMIT_NOFILE, &lowered);
    }
    // The limit belongs to the whole process, so later tests would inherit the low value without
    // this.
    ~ScopedFileLimit() { setrlimit (RLIMIT_NOFILE, &saved); }
    rlimit saved {};
};
} // namespace torrentwriter_detail

using namespace torrentwriter_detail;

TEST (TorrentOutputWriter, LaysOutFilesAndWritesAPieceAcrossThem)
{
    korvotest::TempDir tmp;
    // Torrent offsets: a.bin 0 to 2, b.bin 3 to 4, c.bin 5 to 8. The empty file sits at 5 and
    // takes no bytes.
    const std::vector<FileSpec> files = { { { "a.bin" }, "AAA" }, { { "sub", "deep", "b.bin" }, "BB" }, { { "empty" }, "" },
                                          { { "c.bin" }, "CCCC" } };
    const auto t = infoOf (multiFileInfo ("Rec", files, 4));

    // Existing data of an earlier attempt stays in place.
    ASSERT_TRUE (tmp.file ("Rec/c.bin").create().wasOk());
    // The old data has the same four-byte length as the torrent's c.bin and already bears the
    // final name.
    ASSERT_TRUE (tmp.file ("Rec/c.bin").replaceWithText ("old!"));
    {
        TorrentOutputWriter w (t, tmp.get());
        EXPECT_EQ (readAll (tmp.file ("Rec/c.bin")), "old!");
        // Nothing is made before bytes arrive.
        EXPECT_FALSE (tmp.file ("Rec/empty").exists());
        EXPECT_FALSE (tmp.file ("Rec/sub").exists());
        // One piece spanning three files and the empty one.
        w.write (2, "ABBC");
        w.write (0, "AA");
        w.write (6, "CCC");
        // Needed before the files are read back through juce::File, which knows nothing of data
        // the writer may still hold.
        w.flushAll();
        EXPECT_EQ (w.readRange (0, 9), "AAABBCCCC");
        EXPECT_EQ (w.readRange (3, 2), "BB");
        // Bytes 8 and 9 are asked for, but the torrent ends after byte 8; a range that is partly
        // outside is refused as well.
        EXPECT_THROW (w.write (8, "CC"), TorrentError);
        EXPECT_THROW (w.write (-1, "A"), TorrentError);
        // Until finished, the files carry partial names; the finished one under its own was there.
        EXPECT_EQ (readAll (tmp.file ("Rec/a.bin.part")), "AAA");
        EXPECT_FALSE (tmp.file ("Rec/a.bin").exists());
        EXPECT_EQ (readAll (tmp.file ("Rec/c.bin")), "CCCC");
        // The empty file gets no write, yet it has to be finished like the others to exist in the
        // end.
        for (size_t i = 0; i < files.size(); ++i)
            w.finishFile (i);
        // Reading by torrent offset must go on working after the renames.
        EXPECT_EQ (w.readRange (0, 9), "AAABBCCCC");
    }
    // The writer is gone by now, so this is what it leaves on disk.
    EXPECT_EQ (readAll (tmp.file ("Rec/a.bin")), "AAA");
    EXPECT_EQ (readAll (tmp.file ("Rec/sub/deep/b.bin")), "BB");
    EXPECT_EQ (tmp.file ("Rec/empty").getSize(), 0);
    EXPECT_TRUE (tmp.file ("Rec/empty").existsAsFile());
    EXPECT_EQ (tmp.file ("Rec").findChildFiles (juce::File::findFiles, true, "*.part").size(), 0);

    // A single-file torrent is written under its name straight into the folder.
    const auto single = infoOf (dict ({ { "length", num (5) }, { "name", str ("one.flac") }, { "piece length", num (4) },
                                        { "pieces", str (pieceHashes ("12345", 4)) } }));
    TorrentOutputWriter w (single, tmp.get());
    w.write (0, "12345");
    w.flushAll();
    EXPECT_EQ (readAll (tmp.file ("one.flac.part")), "12345");
    w.finishFile (0);
    EXPECT_EQ (readAll (tmp.file ("one.flac")), "12345");
    EXPECT_FALSE (tmp.file ("one.flac.part").exists());
    // Shorter on disk than asked: unavailable.
    tmp.file ("one.flac").replaceWithText ("12");
    // Two bytes remain of five. The answer is an empty string, not the part that is there, and
    // nothing is thrown.
    EXPECT_EQ (w.readRange (0, 5), "");
}

TEST (TorrentOutputWriter, ManyFilesNeedOnlyAFewHandles)
{
    korvotest::TempDir tmp;
    std::vector<FileSpec> files;
    std::string all;
    for (int i = 0; i < 600; ++i)
    {
        // Three bytes per file, spread over seven folders, make 1800 bytes in all, so one 64-byte
        // piece crosses more than twenty files.
        files.push_back ({ { "d" + std::to_string (i % 7), "f" + std::to_string (i) }, std::string (3, char ('a' + i % 26)) });
        all += files.back().content;
    }
    const auto t = infoOf (multiFileInfo ("Many", files, 64));

    // Far fewer handles than files: a writer that keeps every file open fails here.
    ScopedFileLimit limit (200);
    // Declared after the limit and so destroyed before it is lifted: the writer spends its whole
    // life under the low limit.
    TorrentOutputWriter w (t, tmp.get());
    // 1800 bytes take 29 writes; substr shortens the last one to 8 bytes.
    for (size_t i = 0; i < all.size(); i += 64)
        w.write (int64_t (i), std::string_view (all).substr (i, 64));
    w.flushAll();
    EXPECT_EQ (w.readRange (0, int64_t (all.size())), all);
    // 599 % 7 is 4, giving folder d4, and 599 % 26 is 1, giving the letter b.
    EXPECT_EQ (readAll (tmp.file ("Many/d4/f599.part")), "bbb");
}

// A failed attempt takes away what it made and holds nothing; what holds bytes stays, under
// its partial name, for the next attempt. Names that would meet a partial name are refused.
TEST (TorrentOutputWriter, LeftoversOfAFailedAttemptAndClashingNames)
{
    korvotest::TempDir tmp;
    std::vector<FileSpec> files;
    // File and piece size are both four bytes, so piece i is exactly file i.
    for (int i = 0; i < 200; ++i)
        files.push_back ({ { "d" + std::to_string (i % 5), "f" + std::to_string (i) + ".flac" }, "0123" });
    const auto t = infoOf (multiFileInfo ("Big", files, 4));
    {
        TorrentOutputWriter w (t, tmp.get());
        EXPECT_FALSE (tmp.file ("Big").exists());
        w.write (4 * 7, "0123"); // f7 gets its piece
        w.removeCreatedLeftovers();
    }
    juce::StringArray left;
    for (const auto& f : tmp.get().findChildFiles (juce::File::findFilesAndDirectories, true))
        left.add (f.getRelativePathFrom (tmp.get()));
    // Directory listing order is not fixed, so the names are sorted before being compared as one
    // string.
    left.sort (false);
    // 7 % 5 is 2, so d2 is the one subfolder that still holds something; the other four must not
    // be left behind.
    EXPECT_EQ (left.joinIntoString (","), "Big,Big/d2,Big/d2/f7.flac.part");

    // The clash is tried with the plain name first and with the partial name first, as the check
    // must not depend on file order.
    const struct { const char* what; std::vector<FileSpec> files; } clashes[] = {
        { "x and x.part", { { { "x" }, "ab" }, { { "x.part" }, "cd" } } },
        { "in a subfolder", { { { "s", "y.part" }, "ab" }, { { "s", "y" }, "cd" } } },
    };
    for (const auto& c : clashes)
    {
        korvotest::TempDir dir;
        EXPECT_TRUE (juce::String (writerError (infoOf (multiFileInfo ("C", c.files, 4)), dir.get())).startsWith ("file name clashes with a partial file name: "))
            << c.what;
        // The refusal has to come before the torrent's folder is created.
        EXPECT_FALSE (dir.file ("C").exists()) << c.what;
    }
}

TEST (TorrentOutputWriter, NothingIsWrittenOutsideTheChosenFolder)
{
    const std::vector<FileSpec> files = { { { "sub", "x.bin" }, "XXXX" }, { { "y.bin" }, "YYYY" } };
    const auto t = infoOf (multiFileInfo ("Rec", files, 4));

    struct Case
    {
        const char* what;
        // Plants the obstacle in the save folder before a writer exists. In JUCE the object
        // createSymbolicLink is called on is the target, and the argument is the link to make.
        std::function<void (const juce::File& save, const juce::File& outside)> prepare;
        const char* errorStart;
    };
    // The obstacle moves down one level at a time: torrent folder, subfolder, file. Each level has
    // its own message, which shows where the writer stopped.
    const Case cases[] = {
        { "the torrent folder is a symlink", [] (auto& save, auto& outside) { outside.createSymbolicLink (save.getChildFile ("Rec"), true); },
          "cannot create output folder: " },
        { "a subfolder is a symlink", [] (auto& save, auto& outside)
          {
              save.getChildFile ("Rec").createDirectory();
              outside.createSymbolicLink (save.getChildFile ("Rec/sub"), true);
          },
          "cannot create folder: " },
        { "a file is a symlink", [] (auto& save, auto& outside)
          {
              save.getChildFile ("Rec").createDirectory();
              outside.getChildFile ("victim").replaceWithText ("keep");
              outside.getChildFile ("victim").createSymbolicLink (save.getChildFile ("Rec/y.bin"), true);
          },
          "cannot open output file: " },
        { "a file is a folder", [] (auto& save, auto&) { save.getChildFile ("Rec/y.bin").createDirectory(); }, "cannot open output file: " },
    };

    for (const auto& c : cases)
    {
        korvotest::TempDir tmp;
        const auto save = tmp.file ("save");
        const auto outside = tmp.file ("outside");
        save.createDirectory();
        outside.createDirectory();
        c.prepare (save, outside);

        // The message tail is not compared, as it may vary with the path. The second writerError
        // call belongs to the failure text and runs only when the check fails.
        EXPECT_TRUE (juce::String (writerError (t, save)).startsWith (c.errorStart)) << c.what << ": " << writerError (t, save);

        juce::StringArray outsideNames;
        for (const auto& f : outside.findChildFiles (juce::File::findFilesAndDirectories, true))
            outsideNames.add (f.getRelativePathFrom (outside));
        // The victim file is planted by its own row; another name here would mean that the writer
        // followed a link.
        EXPECT_TRUE (outsideNames.isEmpty() || outsideNames == juce::StringArray ("victim")) << c.what << ": " << outsideNames.joinIntoString (",");
        // Only one row plants this file. Its text must survive, since a write through the link
        // would replace it with filler.
        if (outside.getChildFile ("victim").exists())
        {
            EXPECT_EQ (readAll (outside.getChildFile ("victim")), "keep") << c.what;
        }
    }
}
