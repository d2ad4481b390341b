/*
 * Runs one table of permission layouts through a real main component and checks what it tells the
 * user. Each case builds a library in a temporary folder, takes write permission away with chmod,
 * then loads the component while standard error is captured. The toasts on that component and the
 * captured lines are both compared with the case's expected subject. The order matters: the
 * database must exist before its folder is closed to writing, and paths must be redirected before
 * anything is opened.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Library/LibraryDatabase.h"
#include "Support/NoDacOverride.h"
#include "Support/TestUtil.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

#include <optional>
#include <sys/stat.h>

namespace unwritablehome
{
// A start with a folder the player may not write: the window says so once, naming the folder and
// only what lives there (the data folder: the library, queue and favorites; the config folder:
// the settings), and so does standard error. A writable home starts without a word.
TEST (UnwritableHome, TheWindowSaysTheFolderCannotBeWritten)
{
    // What the notice is about, which decides the path expected in it; `none` expects neither a
    // toast nor a line on standard error.
    enum Subject { none, data, config, both, libraryFile };
    const struct
    {
        const char* name;
        bool apart; // config and data in folders of their own (XDG_CONFIG_HOME, XDG_DATA_HOME)
        // Octal modes for library.db, the data folder and the config folder. 0555 keeps read and
        // search permission, so existing files can still be reached but none created. configMode
        // is applied only when `apart` is set.
        mode_t fileMode, dataMode, configMode;
        Subject subject;
        const char *title, *message;
    } cases[] = {
        { "a writable home", false, 0644, 0755, 0755, none, "", "" },
        { "a write-protected library file", false, 0444, 0755, 0755, libraryFile, "LibraryNotKept", "LibraryFileNotWritable" },
        { "a write-protected home", false, 0444, 0555, 0555, data, "DataNotKept", "FolderNotWritable" },
        { "apart, both writable", true, 0644, 0755, 0755, none, "", "" },
        { "apart, the config folder write-protected", true, 0644, 0755, 0555, config, "SettingsNotKept", "ConfigFolderNotWritable" },
        { "apart, the data folder write-protected", true, 0444, 0555, 0755, data, "LibraryNotKept", "DataFolderNotWritable" },
        { "apart, both write-protected", true, 0444, 0555, 0555, both, "DataNotKept", "FoldersNotWritable" },
    };
    // The shipped English texts, so that a notice is read as the user reads it, paths and all.
    const auto english = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang").getChildFile ("en.txt");
    ASSERT_TRUE (english.existsAsFile());
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (english, false));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // TRANS gives the key back when it has no translation, so a missing text would otherwise
        // be compared with itself and pass.
        if (c.subject != none)
            ASSERT_NE (TRANS (c.message), juce::String (c.message));
        korvotest::TempDir temp;
        SharedSettings::shutdown();

        // Declared outside the branch so that the variables stay set until the case ends, after
        // the window is closed.
        std::optional<korvotest::ScopedEnv> env[4];
        juce::File previousData = AppPaths::getDataFolder(), dataFolder = temp.file ("data"), configFolder = dataFolder;
        if (c.apart)
        {
            const char* variables[] = { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" };
            for (int i = 0; i < 4; ++i)
                env[i].emplace (variables[i], temp.file (variables[i]).getFullPathName());
            // An empty override lets the XDG variables decide; the assertions below confirm that
            // both folders landed inside the temporary one before any mode is changed.
            AppPaths::setDataFolderOverride ({});
            dataFolder = AppPaths::folder (AppPaths::Kind::data);
            configFolder = AppPaths::folder (AppPaths::Kind::config);
            ASSERT_TRUE (dataFolder.isAChildOf (temp.get()) && configFolder.isAChildOf (temp.get()));
            ASSERT_NE (dataFolder, configFolder);
            ASSERT_TRUE (configFolder.createDirectory());
        }
        else
            AppPaths::setDataFolderOverride (dataFolder);

        const auto db = dataFolder.getChildFile ("library.db");
        {
            // The inner scope destroys this library before the modes change, so the component
            // opens the file afresh under the restricted ones.
            LibraryDatabase library;
            ASSERT_TRUE (library.open (db));
            library.saveFolders ({ temp.file ("Music") });
        }
        temp.file ("Music").createDirectory();
        ASSERT_EQ (::chmod (db.getFullPathName().toRawUTF8(), c.fileMode), 0);
        ASSERT_EQ (::chmod (dataFolder.getFullPathName().toRawUTF8(), c.dataMode), 0);
        if (c.apart)
            ASSERT_EQ (::chmod (configFolder.getFullPathName().toRawUTF8(), c.configMode), 0);

        std::unique_ptr<MainComponent> mc;
        juce::String said;
        {
            // Root with CAP_DAC_OVERRIDE writes regardless of mode bits, which would leave the
            // protected cases without effect.
            korvotest::NoDacOverride asAUser;
            testing::internal::CaptureStderr();
            mc = korvotest::makeLoadedMainComponent();
            said = testing::internal::GetCapturedStderr();
        }
        ASSERT_NE (mc, nullptr);
        mc->setSize (1400, 900);

        // `both` falls through to the data folder here; its config folder comes in through %2. A
        // text without %2 passes that replacement unchanged.
        const auto subject = c.subject == libraryFile ? db : c.subject == config ? configFolder : dataFolder;
        const auto expected = TRANS (c.message).replace ("%2", configFolder.getFullPathName())
                                  .replace ("%1", subject.getFullPathName());
        int shown = 0;
        // The manager is shared, so only toasts on this component count. Matching all three titles
        // lets a notice with the wrong one be caught below.
        for (int i = 0; i < NotificationManager::getInstance().getNumVisibleToasts(); ++i)
            if (auto* toast = NotificationManager::getInstance().getVisibleToast (i))
                if (toast->getParentComponent() == mc.get()
                    && juce::StringArray { TRANS ("DataNotKept"), TRANS ("LibraryNotKept"), TRANS ("SettingsNotKept") }.contains (toast->getTitle()))
                {
                    ++shown;
                    EXPECT_EQ (toast->getTitle(), TRANS (c.title));
                    EXPECT_EQ (toast->getMessage(), expected);
                }
        EXPECT_EQ (shown, c.subject != none ? 1 : 0);
        // Standard error (the run log goes there too in tests) says it once; the notice's own
        // log line ends "not saved".
        const auto line = subject.getFullPathName() + (c.subject == both ? " and " + configFolder.getFullPathName() : juce::String())
                        + " cannot be written";
        juce::StringArray told;
        for (const auto& l : juce::StringArray::fromLines (said))
            if (l.contains (line) && l.endsWith ("not kept"))
                told.add (l);
        EXPECT_EQ (told.size(), c.subject != none ? 1 : 0) << said;
        if (told.size() == 1)
        {
            // For example, a protected data folder kept apart must mention queue and library but
            // not settings, while a shared one must mention all three.
            EXPECT_EQ (told[0].contains ("settings"), c.subject == config || c.subject == both || (c.subject == data && ! c.apart)) << told[0];
            EXPECT_EQ (told[0].contains ("queue"), c.subject == data || c.subject == both) << told[0];
            EXPECT_EQ (told[0].contains ("library"), c.subject != config) << told[0];
        }

        // Closing happens with the folders still protected. Write permission returns only
        // afterwards, because entries cannot be removed from a 0555 folder.
        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
        ::chmod (dataFolder.getFullPathName().toRawUTF8(), 0755);
        ::chmod (configFolder.getFullPathName().toRawUTF8(), 0755);
        ::chmod (db.getFullPathName().toRawUTF8(), 0644);
    }
}
} // namespace unwritablehome
