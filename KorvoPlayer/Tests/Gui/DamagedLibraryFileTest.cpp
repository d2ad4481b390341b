#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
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
