/*
 * Checks the application's shared settings store against a real file in a temporary data folder.
 * The fixture closes the store and redirects the data folder before a test, so the next access
 * opens the store there. Tests change values through the live store, then check the result from
 * the file on disk, through a second reader, or by shutting the store down and opening it again.
 * Since the store is shared by the whole process, shutdown marks the end of one session and must
 * come before a reload is tested.
 */
#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

namespace
{
class SharedSettingsTest : public ::testing::Test
{
protected:
    // Leaves the store closed, not opened: a test can put its own file in place first, and the
    // first user() call then loads it.
    void SetUp() override
    {
        // Closing comes before the override, so a store left open on another folder can't go on
        // answering with that folder's file.
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (dataFolder());
    }

    void TearDown() override
    {
        // The store must close while the override and the temporary folder still exist, because
        // closing writes pending changes. Restoring the folder first could let them land
        // elsewhere.
        SharedSettings::shutdown();
        korvotest::restoreBinaryDataFolder();
    }

    juce::File dataFolder() const { return temp.file ("config/KorvoPlayer"); }
    juce::File settingsFile() const { return dataFolder().getChildFile ("KorvoPlayer.settings"); }

    // The reference belongs to the live store and ends with SharedSettings::shutdown(), so tests
    // call this again after each shutdown.
    static juce::PropertiesFile& user()
    {
        auto* file = SharedSettings::getAppProperties().getUserSettings();
        EXPECT_NE (file, nullptr);
        return *file;
    }

    // What a fresh reader of the file on disk sees, independent of the live store.
    std::unique_ptr<juce::PropertiesFile> readBackFromDisk() const
    {
        auto options = SharedSettings::makeOptions();
        // A negative delay turns the timed save off, so this second reader never writes to the
        // file on its own timer.
        options.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
    }

    static void pumpFor (int ms)
    {
        // The condition never holds, so this runs for the full time. A plain sleep would block the
        // message loop that the delayed save's timer needs.
        korvotest::runMessageLoopUntil ([] { return false; }, ms);
    }

    korvotest::TempDir temp;
};
} // namespace

TEST_F (SharedSettingsTest, FirstLaunchReadsDefaultsAndCreatesFileOnSave)
{
    auto& s = user();
    EXPECT_EQ (s.getFile(), settingsFile());
    // Opening the store alone must leave no trace on disk; the folder first appears with the save
    // below.
    EXPECT_FALSE (dataFolder().exists());

    EXPECT_FALSE (s.getBoolValue (SettingsKeys::askedSetDefaultPlayer, SettingsDefaults::askedSetDefaultPlayer));
    EXPECT_TRUE (s.getBoolValue (SettingsKeys::pauseVisOnFocusLoss, SettingsDefaults::pauseVisOnFocusLoss));
    EXPECT_TRUE (s.getBoolValue (SettingsKeys::fileChangeDetection, SettingsDefaults::fileChangeDetection));
    EXPECT_EQ (s.getIntValue (SettingsKeys::lastPlayedPlaylistIndex, SettingsDefaults::lastPlayedPlaylistIndex), -1);
    EXPECT_DOUBLE_EQ (s.getDoubleValue (SettingsKeys::lastVolumeLinear, SettingsDefaults::lastVolumeLinear), 1.0);
    EXPECT_EQ (s.getValue (SettingsKeys::lastPlayedFilePath, {}), "");
    EXPECT_EQ (s.getValue (SettingsKeys::miniPlayerX, {}), "");
    EXPECT_EQ (s.getXmlValue (SettingsKeys::hotkeys), nullptr);
    EXPECT_EQ (s.getXmlValue (SettingsKeys::searchHistory), nullptr);

    s.setValue (SettingsKeys::keepScreenOn, true);
    EXPECT_TRUE (s.saveIfNeeded());
    ASSERT_TRUE (settingsFile().existsAsFile());

    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr) << "stored as XML";
    // A bool is stored as the text 1 or 0, so the raw string is compared here.
    EXPECT_EQ (readBackFromDisk()->getValue (SettingsKeys::keepScreenOn), "1");
}

TEST_F (SharedSettingsTest, ChangesAreSavedThreeSecondsAfterTheLast)
{
    auto& s = user();
    const auto start = juce::Time::getMillisecondCounter();

    s.setValue (SettingsKeys::pauseVisOnFocusLoss, false);
    pumpFor (2000);
    // The limit is 2900 ms, 100 ms short of the delay, so a check that runs late is skipped
    // instead of failing.
    if (juce::Time::getMillisecondCounter() - start < 2900u)
        EXPECT_FALSE (settingsFile().exists()) << "nothing is written before the delay";

    s.setValue (SettingsKeys::fileChangeDetection, false); // restarts the delay
    const auto secondChange = juce::Time::getMillisecondCounter();
    // The second change comes at about 2000 ms, so this pump ends at about 4500 ms. That is past
    // the first change's 3000 ms but only 2500 ms after the second, so a file here means the delay
    // wasn't restarted.
    pumpFor (2500);
    // A loaded machine can overshoot the pump; only a check made inside the delay means anything.
    if (juce::Time::getMillisecondCounter() - secondChange < 2900u)
        EXPECT_FALSE (settingsFile().exists()) << "the second change must restart the 3 s delay (" << (juce::Time::getMillisecondCounter() - start) << " ms)";

    // The save is due at about 5000 ms, some 500 ms into this wait.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return settingsFile().existsAsFile(); }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - secondChange, 2900u);

    auto disk = readBackFromDisk();
    EXPECT_EQ (disk->getValue (SettingsKeys::pauseVisOnFocusLoss), "0");
    EXPECT_EQ (disk->getValue (SettingsKeys::fileChangeDetection), "0");
}

TEST_F (SharedSettingsTest, ReloadKeepsTypedValuesAndCaseSensitiveKeys)
{
    {
        auto& s = user();
        s.setValue (SettingsKeys::lastVolumeLinear, 0.35);
        s.setValue (SettingsKeys::lastPlayedPlaylistIndex, 7);
        // The non-ASCII letter, the ampersand and the angle brackets all need correct encoding or
        // escaping to survive the XML file.
        s.setValue (SettingsKeys::lastPlayedFilePath, juce::String (juce::CharPointer_UTF8 ("/music/Bj\xc3\xb6rk & co/<1>.flac")));
        s.setValue (SettingsKeys::recentAudioFiles, "/a.mp3\n/b.mp3");
        s.setValue (SettingsKeys::keepScreenOn, true);
        // Differs from keepScreenOn only in case and holds the opposite value, so a store that
        // ignored case would overwrite one with the other.
        s.setValue ("KeepScreenOn", false);

        juce::XmlElement hotkeys ("Hotkeys");
        auto* key = hotkeys.createNewChildElement ("Key");
        key->setAttribute ("index", 2);
        key->setAttribute ("keyCode", 65);
        // The element is turned into text here, so the local object needn't outlive this block.
        s.setValue (SettingsKeys::hotkeys, &hotkeys);
    }

    // Shut-down closes the file, which writes the pending change without waiting for the timer.
    SharedSettings::shutdown();
    ASSERT_TRUE (settingsFile().existsAsFile());

    auto& s = user();
    EXPECT_DOUBLE_EQ (s.getDoubleValue (SettingsKeys::lastVolumeLinear, 1.0), 0.35);
    EXPECT_EQ (s.getIntValue (SettingsKeys::lastPlayedPlaylistIndex, -1), 7);
    EXPECT_EQ (s.getValue (SettingsKeys::lastPlayedFilePath),
               juce::String (juce::CharPointer_UTF8 ("/music/Bj\xc3\xb6rk & co/<1>.flac")));
    EXPECT_EQ (juce::StringArray::fromLines (s.getValue (SettingsKeys::recentAudioFiles)).size(), 2);
    EXPECT_TRUE (s.getBoolValue (SettingsKeys::keepScreenOn, false));
    EXPECT_FALSE (s.getBoolValue ("KeepScreenOn", true));
    EXPECT_FALSE (s.containsKey ("keepscreenon"));

    auto hotkeys = s.getXmlValue (SettingsKeys::hotkeys);
    ASSERT_NE (hotkeys, nullptr);
    ASSERT_NE (hotkeys->getChildByName ("Key"), nullptr);
    EXPECT_EQ (hotkeys->getChildByName ("Key")->getIntAttribute ("keyCode"), 65);
    EXPECT_FALSE (s.getValue (SettingsKeys::hotkeys).contains ("<?xml")) << "hotkeys stored without an XML header";
}

TEST_F (SharedSettingsTest, RemovedKeyReadsItsDefaultAgain)
{
    user().setValue (SettingsKeys::lastPlayedFilePath, "/music/old.flac");
    // Closing and reopening makes the value come from disk, so the removal is tested on a loaded
    // key, not one just set.
    SharedSettings::shutdown();

    auto& s = user();
    ASSERT_EQ (s.getValue (SettingsKeys::lastPlayedFilePath), "/music/old.flac");
    s.removeValue (SettingsKeys::lastPlayedFilePath);
    EXPECT_FALSE (s.containsKey (SettingsKeys::lastPlayedFilePath));
    EXPECT_EQ (s.getValue (SettingsKeys::lastPlayedFilePath, "none"), "none") << "no stale copy may answer for a removed key";
}

TEST_F (SharedSettingsTest, UnreadableFileGivesAnEmptyStore)
{
    ASSERT_TRUE (dataFolder().createDirectory());
    // The text stops before the closing bracket of VALUE, so it can't be parsed although the value
    // itself is complete.
    ASSERT_TRUE (settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"keepScreenOn\" val=\"1\"/"));

    auto& s = user();
    EXPECT_FALSE (s.getBoolValue (SettingsKeys::keepScreenOn, false));
    EXPECT_DOUBLE_EQ (s.getDoubleValue (SettingsKeys::lastVolumeLinear, 1.0), 1.0);

    // A value of the wrong type reads as the framework's conversion; range checks are the reader's.
    s.setValue (SettingsKeys::lastPlayedPlaylistIndex, "not a number");
    // The key exists, so the -1 default isn't used: text without a leading number converts to 0.
    EXPECT_EQ (s.getIntValue (SettingsKeys::lastPlayedPlaylistIndex, -1), 0);
}

// A damaged settings file is kept beside it for the user, named in one log line, and the store
// starts on defaults; the next save writes a fresh file and leaves the kept copy alone.
TEST_F (SharedSettingsTest, DamagedFileIsKeptAsideAndTheStoreStartsOnDefaults)
{
    ASSERT_TRUE (dataFolder().createDirectory());
    // Both values differ from the defaults checked later, 1.0 and false, so anything still read
    // from a damaged file would show.
    user().setValue (SettingsKeys::lastVolumeLinear, 0.25);
    user().setValue (SettingsKeys::keepScreenOn, true);
    ASSERT_TRUE (user().saveIfNeeded());
    const auto good = settingsFile().loadFileAsString();
    SharedSettings::shutdown();

    auto versions = korvotest::damagedVersions (good, "<a>", "</a>", SharedSettings::maxFileBytes);
    // Well-formed XML with a foreign root element: parsing alone isn't enough to accept a file.
    versions.push_back ({ "another program's file", [] (const juce::File& f) { f.replaceWithText ("<svg><g/></svg>"); } });
    versions.push_back ({ "text after a processing instruction", [] (const juce::File& f)
    {
        f.replaceWithText ("<PROPERTIES><?x?>y<VALUE name=\"keepScreenOn\" val=\"1\"/></PROPERTIES>");
    } });
    versions.push_back ({ "a value nested 300,000 levels", [] (const juce::File& f)
    {
        // Harmless as a file, but the store parses XML-looking values again when it saves.
        juce::MemoryOutputStream deep;
        // Each step decodes to one opening tag, so the file holds a single flat attribute, and the
        // nesting appears only when the value itself is parsed.
        for (int i = 0; i < 300000; ++i) deep << "&lt;a&gt;";
        f.replaceWithText ("<PROPERTIES><VALUE name=\"searchHistory\" val=\"" + deep.toString() + "\"/></PROPERTIES>");
    } });

    korvotest::expectEachKeptAside (settingsFile(), dataFolder().getChildFile ("error.log"), versions, []
    {
        auto& s = user();
        EXPECT_DOUBLE_EQ (s.getDoubleValue (SettingsKeys::lastVolumeLinear, 1.0), 1.0);
        EXPECT_FALSE (s.getBoolValue (SettingsKeys::keepScreenOn, false));
    }, [this]
    {
        user().setValue (SettingsKeys::keepScreenOn, true);
        // saveIfNeeded also returns true when there is nothing to write, so the file's content is
        // checked as well.
        ASSERT_TRUE (user().saveIfNeeded());
        EXPECT_TRUE (settingsFile().loadFileAsString().contains ("keepScreenOn"));
        // Without this, the next user() call would return the store already loaded instead of
        // reading the file again.
        SharedSettings::shutdown();
    });
}
