/*
 * Creates a library while its folder is writable, changes the modes of file and folder, then opens
 * it again and compares both the read-only flag and the log with the expectation of the case. Each
 * case works in its own temporary directory. The modes are set back to writable once the second
 * database is gone.
 */
#include <gtest/gtest.h>

#include "Library/LibraryDatabase.h"
#include "Support/NoDacOverride.h"
#include "Support/TestUtil.h"
#include "Support/ScopedLogger.h"

#include <sys/stat.h>

namespace
{
struct LogLines : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
    // Declared after the array, so the lines exist before the logger is installed and are
    // destroyed after it.
    korvotest::ScopedLogger installed { *this };
};
} // namespace

// SQLite opens a library it may not write for reading only, without an error: the database says
// so (and the log names the file), and a writable one does not.
TEST (ReadOnlyLibraryFile, AFileThatCannotBeWrittenIsReportedAsReadOnly)
{
    const struct
    {
        const char* name;
        mode_t fileMode, folderMode;
        bool readOnly;
    } cases[] = {
        { "a writable library", 0644, 0755, false },
        { "a write-protected file", 0444, 0755, true },
        { "a write-protected home (file and folder)", 0444, 0555, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        korvotest::TempDir temp;
        const auto folder = temp.file ("data");
        const auto file = folder.getChildFile ("library.db");
        {
            // The inner scope destroys this database before the modes change, so the second one
            // has to open the file under the new modes.
            LibraryDatabase db;
            ASSERT_TRUE (db.open (file));
            db.saveFolders ({ temp.file ("Music") });
        }
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), c.fileMode), 0);
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), c.folderMode), 0);
        {
            korvotest::NoDacOverride asAUser;
            // Declared before the database, so it is listening when open runs.
            LogLines log;
            LibraryDatabase db;
            db.open (file);
            EXPECT_EQ (db.isReadOnly(), c.readOnly);
            const bool said = log.lines.joinIntoString ("\n").contains (file.getFullPathName() + " can only be read");
            EXPECT_EQ (said, c.readOnly) << log.lines.joinIntoString ("\n");
        }
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);
    }
}
