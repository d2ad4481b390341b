#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Library/LibraryDatabase.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace
{
juce::File damagedCopyIn (const juce::File& folder)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "library.db.damaged-*"))
        if (! f.getFileName().endsWith ("-wal") && ! f.getFileName().endsWith ("-shm"))
            return f;
    return {};
}

juce::String pathsOf (const juce::Array<juce::File>& folders)
{
    juce::StringArray paths;
    for (const auto& f : folders)
        paths.add (f.getFullPathName());
    return paths.joinIntoString ("\n");
}

juce::StringArray toastsOf (const MainComponent& mc, const juce::String& title)
{
    juce::StringArray messages;
    for (int i = 0; i < NotificationManager::getInstance().getNumVisibleToasts(); ++i)
        if (auto* toast = NotificationManager::getInstance().getVisibleToast (i))
            if (toast->getParentComponent() == &mc && toast->getTitle() == title)
                messages.add (toast->getMessage());
    return messages;
}
} // namespace

// A library file SQLite cannot read is set aside as it was and the player starts a fresh one,
// saying where the old one went; left in place, no folder chosen afterwards was ever kept. A
// sound library (or an empty file, which SQLite takes as an empty database) is used as it is.
TEST (DamagedLibraryFile, IsSetAsideAndAFreshLibraryKeepsWhatTheUserAddsNext)
{
    enum class Content { library, empty, randomBytes, foreignHeader };
    const struct
    {
        const char* name;
        Content content;
        bool setAside;
    } cases[] = {
        { "a sound library", Content::library, false },
        { "an empty file", Content::empty, false },
        { "random bytes", Content::randomBytes, true },
        { "a file that is not SQLite", Content::foreignHeader, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir temp;
        const auto data = temp.file ("data");
        ASSERT_TRUE (data.createDirectory().wasOk());
        const auto db = data.getChildFile ("library.db");
        const auto oldMusic = temp.file ("OldMusic"), newMusic = temp.file ("NewMusic");
        ASSERT_TRUE (oldMusic.createDirectory().wasOk());
        ASSERT_TRUE (newMusic.createDirectory().wasOk());

        juce::MemoryBlock bytes;
        if (c.content == Content::library)
        {
            LibraryDatabase library;
            ASSERT_TRUE (library.open (db));
            library.saveFolders ({ oldMusic });
        }
        else
        {
            if (c.content == Content::randomBytes)
            {
                juce::Random random (4711);
                bytes.setSize (9000);
                for (size_t i = 0; i < bytes.getSize(); ++i)
                    bytes[i] = (char) random.nextInt (256);
            }
            else if (c.content == Content::foreignHeader)
            {
                const juce::String text ("<?xml version=\"1.0\"?>\n<Library><Folder path=\"/music\"/></Library>\n");
                bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }
            ASSERT_TRUE (db.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        SharedSettings::shutdown();
        juce::File previousData;
        auto mc = korvotest::makeWindowOver (data, previousData);
        ASSERT_NE (mc, nullptr);

        const auto aside = damagedCopyIn (data);
        const auto notices = toastsOf (*mc, TRANS ("LibraryFileDamaged"));
        if (c.setAside)
        {
            juce::MemoryBlock kept;
            EXPECT_TRUE (aside.loadFileAsData (kept)) << "the damaged file is kept";
            EXPECT_TRUE (kept == bytes) << "as it was";
            EXPECT_EQ (notices.joinIntoString ("\n"), TRANS ("LibraryFileKeptAside").replace ("%1", aside.getFullPathName()));
        }
        else
        {
            EXPECT_FALSE (aside.exists()) << aside.getFullPathName();
            EXPECT_EQ (notices.size(), 0);
        }
        EXPECT_EQ (pathsOf (mc->getMusicLibrary().getLibraryFolders()), c.content == Content::library ? oldMusic.getFullPathName() : juce::String());

        // What the first-launch setup does with the folder the user picks.
        mc->getMusicLibrary().database->saveFolders ({ newMusic });
        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();

        mc = korvotest::makeWindowOver (data, previousData);
        ASSERT_NE (mc, nullptr);
        EXPECT_EQ (pathsOf (mc->getMusicLibrary().getLibraryFolders()), newMusic.getFullPathName()) << "the next start has the folder";
        EXPECT_EQ (toastsOf (*mc, TRANS ("LibraryFileDamaged")).size(), 0) << "said once, at the start that found it";
        EXPECT_EQ (damagedCopyIn (data), aside);
        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
    }
}

namespace
{
// A library of a few hundred tracks in some folders, with favourites, closed as the
// player leaves it.
void writeLibraryWithFolders (const juce::File& db, const juce::Array<juce::File>& folders)
{
    LibraryDatabase library;
    ASSERT_TRUE (library.open (db));
    library.saveFolders (folders);
    juce::Array<MusicFile> tracks;
    for (int i = 0; i < 400; ++i)
        tracks.add (korvotest::generatedTrack (i, folders[i % folders.size()].getFullPathName()));
    ASSERT_TRUE (library.upsertTracks (tracks));
    for (int i = 0; i < 400; i += 9)
        ASSERT_TRUE (library.insertFavorite (tracks[i].filePath, 1000 + i));
}

int rootPageOf (const juce::File& db, const char* name)
{
    sqlite3* handle = nullptr;
    int page = 0;
    if (sqlite3_open_v2 (db.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (handle, "SELECT rootpage FROM sqlite_master WHERE name = ?1", -1, &statement, nullptr) == SQLITE_OK)
        {
            sqlite3_bind_text (statement, 1, name, -1, SQLITE_STATIC);
            if (sqlite3_step (statement) == SQLITE_ROW)
                page = sqlite3_column_int (statement, 0);
        }
        sqlite3_finalize (statement);
    }
    sqlite3_close (handle);
    return page;
}

bool overwriteWithNoise (const juce::File& file, juce::int64 at, int bytes)
{
    juce::MemoryBlock noise ((size_t) bytes);
    juce::Random random (at);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (at) && out.write (noise.getData(), noise.getSize());
}

bool cutFileTo (const juce::File& file, juce::int64 size)
{
    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (size) && out.truncate().wasOk();
}

// The main window over `data` once its start and the check after it have reported.
std::unique_ptr<MainComponent> windowOverAfterItsCheck (const juce::File& data, juce::File& previousData)
{
    SharedSettings::shutdown();
    auto mc = korvotest::makeWindowOver (data, previousData);
    if (mc != nullptr && ! korvotest::runMessageLoopUntil ([&] { return mc->getMusicLibrary().databaseCheckDone(); }, 30000))
        korvotest::closeWindowOver (mc, previousData);
    return mc;
}

void closeWindowAndSettings (std::unique_ptr<MainComponent>& mc, const juce::File& previousData)
{
    korvotest::closeWindowOver (mc, previousData);
    SharedSettings::shutdown();
}
} // namespace

// A file whose header is sound opens, and its damaged pages only make some reads fail or come
// back short: the folders, playlists and favourites chosen afterwards went into it and were
// lost with it. Damage met by the start's reads sets the file aside at once; damage only a
// check of the whole file finds is told at once and set aside at the next start.
TEST (DamagedLibraryFile, DamagedPagesBehindASoundHeaderAreSetAsideAndWhatTheUserAddsNextIsKept)
{
    enum class Damage { none, middlePages, truncated, truncatedPageCountStale, index, foldersPage };
    const struct
    {
        const char* name;
        Damage damage;
        bool metAtStart;  // by the start's own reads, else only by the check after it
    } cases[] = {
        { "a sound library", Damage::none, false },
        { "pages in the middle overwritten", Damage::middlePages, false },
        { "cut short, header kept", Damage::truncated, true },
        // The header's page count is trusted only while its version field matches the change
        // counter; without it SQLite takes the file's size and opens the rest.
        { "cut short, header kept but its page count not trusted", Damage::truncatedPageCountStale, true },
        { "an index's page overwritten", Damage::index, false },
        { "the folders' page overwritten", Damage::foldersPage, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir temp;
        const auto data = temp.file ("data");
        ASSERT_TRUE (data.createDirectory().wasOk());
        const auto db = data.getChildFile ("library.db");
        juce::Array<juce::File> oldFolders;
        for (int i = 0; i < 30; ++i)
            oldFolders.add (temp.file ("Old" + juce::String (i)));
        const auto newMusic = temp.file ("NewMusic");
        ASSERT_TRUE (newMusic.createDirectory().wasOk());
        writeLibraryWithFolders (db, oldFolders);
        ASSERT_FALSE (data.getChildFile ("library.db-wal").exists());

        const auto size = db.getSize();
        switch (c.damage)
        {
            case Damage::none: break;
            case Damage::middlePages: ASSERT_TRUE (overwriteWithNoise (db, size / 2, 8192)); break;
            case Damage::truncated: ASSERT_TRUE (cutFileTo (db, size * 4 / 5)); break;
            case Damage::truncatedPageCountStale:
                ASSERT_TRUE (cutFileTo (db, size * 4 / 5));
                ASSERT_TRUE (overwriteWithNoise (db, 92, 4));
                break;
            case Damage::index: ASSERT_TRUE (overwriteWithNoise (db, (rootPageOf (db, "idx_tracks_path_time") - 1) * 4096LL, 4096)); break;
            case Damage::foldersPage: ASSERT_TRUE (overwriteWithNoise (db, (rootPageOf (db, "library_folders") - 1) * 4096LL, 4096)); break;
        }
        const bool damaged = c.damage != Damage::none, metAtStart = c.metAtStart;

        // The start that meets the damaged file.
        juce::File previousData;
        auto mc = windowOverAfterItsCheck (data, previousData);
        ASSERT_NE (mc, nullptr);
        const auto asideAtOnce = damagedCopyIn (data);
        EXPECT_EQ (asideAtOnce.exists(), metAtStart);
        EXPECT_EQ (toastsOf (*mc, TRANS ("LibraryFileDamaged")).joinIntoString ("\n"),
                   ! damaged ? juce::String()
                             : metAtStart ? TRANS ("LibraryFileKeptAside").replace ("%1", asideAtOnce.getFullPathName())
                                          : TRANS ("LibraryFileAsideAtNextStart"));
        EXPECT_EQ (pathsOf (mc->getMusicLibrary().getLibraryFolders()), metAtStart ? juce::String() : pathsOf (oldFolders));
        if (metAtStart)
            mc->getMusicLibrary().database->saveFolders ({ newMusic });  // the first-launch setup's folder
        closeWindowAndSettings (mc, previousData);

        // The next start.
        mc = windowOverAfterItsCheck (data, previousData);
        ASSERT_NE (mc, nullptr);
        const auto aside = damagedCopyIn (data);
        EXPECT_EQ (aside.exists(), damaged);
        if (metAtStart)
            EXPECT_EQ (aside, asideAtOnce);
        EXPECT_EQ (toastsOf (*mc, TRANS ("LibraryFileDamaged")).joinIntoString ("\n"),
                   damaged && ! metAtStart ? TRANS ("LibraryFileKeptAside").replace ("%1", aside.getFullPathName()) : juce::String());
        EXPECT_EQ (pathsOf (mc->getMusicLibrary().getLibraryFolders()),
                   ! damaged ? pathsOf (oldFolders) : metAtStart ? newMusic.getFullPathName() : juce::String());
        if (damaged && ! metAtStart)
            mc->getMusicLibrary().database->saveFolders ({ newMusic });
        closeWindowAndSettings (mc, previousData);

        // What the user added to the fresh library stays, and nothing more is set aside.
        mc = windowOverAfterItsCheck (data, previousData);
        ASSERT_NE (mc, nullptr);
        EXPECT_EQ (pathsOf (mc->getMusicLibrary().getLibraryFolders()), damaged ? newMusic.getFullPathName() : pathsOf (oldFolders));
        EXPECT_EQ (toastsOf (*mc, TRANS ("LibraryFileDamaged")).size(), 0);
        int copies = 0;
        for (const auto& f : data.findChildFiles (juce::File::findFiles, false, "library.db.damaged-*"))
            copies += f.getFileName().endsWith ("-wal") || f.getFileName().endsWith ("-shm") ? 0 : 1;
        EXPECT_EQ (copies, damaged ? 1 : 0);
        closeWindowAndSettings (mc, previousData);
    }
}
