// The loudness popup's left column in every shipped language: each line's label is a text of that
// language's file, never the bare key ("AppleMusic").
#include "Support/TestUtil.h"
#include "UI/LoudnessPopup.h"

#include <gtest/gtest.h>

namespace loudnesspopuplabels
{
// Installs each language file in turn as the current JUCE table, builds the popup's rows from one
// fixed measurement and compares every label with that file's own text.
TEST (LoudnessPopupLabels, EveryLineReadsATextOfEachLanguage)
{
    const auto languages = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    const auto files = languages.findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_GE (files.size(), 2);

    AudioLoudnessAnalyzer::Result measured;
    measured.valid = true;
    measured.integratedLufs = -14.0;
    measured.truePeak = -1.5;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // JUCE takes ownership of the new table and deletes the one before, so the mappings
        // reference below holds for this pass only.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
        const auto& mappings = juce::LocalisedStrings::getCurrentMappings()->getMappings();
        juce::StringArray keys { "IntegratedLufs", "TruePeak" };
        // Keys follow the order of the rows, the two measured values and then the targets, as they
        // are compared by index.
        for (const auto& target : LoudnessPopup::targets)
            keys.add (target.key);
        const auto rows = LoudnessPopup::buildRows (measured);
        ASSERT_EQ (rows.size(), (size_t) keys.size());
        for (int i = 0; i < keys.size(); ++i)
        {
            EXPECT_TRUE (mappings.containsKey (keys[i])) << keys[i] << " has no text";
            EXPECT_EQ (rows[(size_t) i].label, mappings[keys[i]]) << keys[i];
        }
    }
    // Removes the last language's table so that it does not carry over into later tests.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}
} // namespace loudnesspopuplabels
