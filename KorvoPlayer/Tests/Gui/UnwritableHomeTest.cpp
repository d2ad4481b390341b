#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Library/LibraryDatabase.h"
#include "Support/NoDacOverride.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

#include <sys/stat.h>

// A start on a home the player may not write keeps nothing of the session: the window says so,
// naming the folder, and so does standard error, once. A writable home starts without a word.
TEST (UnwritableHome, TheWindowSaysTheFolderCannotBeWritten)
{
    const struct
    {
        const char* name;
        mode_t fileMode, folderMode;
        bool notice;
    } cases[] = {
        { "a writable home", 0644, 0755, false },
        { "a write-protected library file", 0444, 0755, true },
        { "a write-protected home", 0444, 0555, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir temp;
        const auto data = temp.file ("data");
        const auto db = data.getChildFile ("library.db");
        {
            LibraryDatabase library;
            ASSERT_TRUE (library.open (db));
            library.saveFolders ({ temp.file ("Music") });
        }
        temp.file ("Music").createDirectory();
        ASSERT_EQ (::chmod (db.getFullPathName().toRawUTF8(), c.fileMode), 0);
        ASSERT_EQ (::chmod (data.getFullPathName().toRawUTF8(), c.folderMode), 0);

        SharedSettings::shutdown();
        juce::File previousData;
        std::unique_ptr<MainComponent> mc;
        juce::String said;
        {
            korvotest::NoDacOverride asAUser;
            testing::internal::CaptureStderr();
            mc = korvotest::makeWindowOver (data, previousData);
            said = testing::internal::GetCapturedStderr();
        }
        ASSERT_NE (mc, nullptr);

        const auto expected = TRANS ("FolderNotWritable").replace ("%1", data.getFullPathName());
        int shown = 0;
        for (int i = 0; i < NotificationManager::getInstance().getNumVisibleToasts(); ++i)
            if (auto* toast = NotificationManager::getInstance().getVisibleToast (i))
                if (toast->getParentComponent() == mc.get() && toast->getTitle() == TRANS ("DataNotKept"))
                {
                    ++shown;
                    EXPECT_EQ (toast->getMessage(), expected);
                }
        EXPECT_EQ (shown, c.notice ? 1 : 0);
        const auto line = data.getFullPathName() + " cannot be written";
        EXPECT_EQ (said.indexOf (line) >= 0 ? said.lastIndexOf (line) == said.indexOf (line) : false, c.notice) << said;

        korvotest::closeWindowOver (mc, previousData);
        SharedSettings::shutdown();
        ::chmod (data.getFullPathName().toRawUTF8(), 0755);
        ::chmod (db.getFullPathName().toRawUTF8(), 0644);
    }
}
