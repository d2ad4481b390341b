#include <gtest/gtest.h>
#include "Support/LongFileNames.h"
#include "Support/TestUtil.h"
#include "Utils/SafeFileIO.h"

namespace longnamesave
{
// A save that gives up half way; returns the name its temporary file had.
juce::String failedSave (const juce::File& target)
{
    const auto before = korvotest::fileNamesIn (target.getParentDirectory());
    juce::String tempName, error;
    EXPECT_FALSE (korvo::safeio::writeFileAtomicallyStreamed (target, [&] (juce::OutputStream& out)
    {
        out.writeText ("half", false, false, nullptr);
        for (const auto& n : korvotest::fileNamesIn (target.getParentDirectory()))
            if (! before.contains (n))
                tempName = n;
        return false;
    }, error));
    return tempName;
}
} // namespace longnamesave

using namespace longnamesave;

TEST (LongNameSave, NamesUpToTheFileSystemLimitAreSavedReplacedAndCleanedUp)
{
    for (const bool multiByte : { false, true })
        for (const int bytes : { 200, 235, 250, 255 })
        {
            SCOPED_TRACE (juce::String (bytes) + (multiByte ? " bytes, multi-byte" : " bytes, ASCII"));
            korvotest::TempDir dir;
            const auto target = dir.file (korvotest::fileNameOfBytes (bytes, multiByte, ".xml"));
            // Begins like the target and differs in its last character before the extension.
            const auto neighbour = dir.file (korvotest::fileNameOfBytes (bytes, multiByte, ".xml", 'y'));
            ASSERT_EQ (bytes, (int) target.getFileName().getNumBytesAsUTF8());

            juce::String error;
            ASSERT_TRUE (korvo::safeio::writeFileAtomically (target, juce::String ("first"), error)) << error;
            ASSERT_TRUE (korvo::safeio::writeFileAtomically (target, juce::String ("second"), error)) << error;
            EXPECT_EQ ("second", target.loadFileAsString());
            EXPECT_EQ (juce::StringArray (target.getFileName()), korvotest::fileNamesIn (dir.get()));

            // A save that fails loses nothing of the file and leaves nothing beside it.
            const auto left = failedSave (target);
            EXPECT_TRUE (left.isNotEmpty());
            EXPECT_LE ((int) left.getNumBytesAsUTF8(), 255);
            EXPECT_EQ ("second", target.loadFileAsString());
            EXPECT_EQ (juce::StringArray (target.getFileName()), korvotest::fileNamesIn (dir.get()));

            // What a save cut off by a crash leaves is found again, and only the target's.
            ASSERT_TRUE (korvo::safeio::writeFileAtomically (neighbour, juce::String ("other"), error)) << error;
            const auto neighbourLeft = failedSave (neighbour);
            ASSERT_TRUE (neighbourLeft.isNotEmpty());
            ASSERT_NE (left, neighbourLeft);
            // (The framework's replaceWithText goes through a longer temporary name of its own.)
            ASSERT_TRUE (dir.file (left).appendText ("half"));
            ASSERT_TRUE (dir.file (neighbourLeft).appendText ("half"));
            korvo::safeio::removeLeftoverTemporaryFiles (target);
            EXPECT_FALSE (dir.file (left).exists());
            EXPECT_TRUE (dir.file (neighbourLeft).exists()) << "a save of another file is not taken from under it";
            korvo::safeio::removeLeftoverTemporaryFiles (neighbour);
            EXPECT_EQ (juce::StringArray (neighbour.getFileName(), target.getFileName()), korvotest::fileNamesIn (dir.get()));
            EXPECT_EQ ("second", target.loadFileAsString());
            EXPECT_EQ ("other", neighbour.loadFileAsString());
        }
}
