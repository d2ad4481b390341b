#include <gtest/gtest.h>
#include "DSP/EQPresets.h"
#include "DspPanelRig.h"

using namespace dspwindowtest;

namespace eqpresetfilestest
{
struct PresetFile
{
    const char* file;
    const char* nameAttribute; // nullptr: the file has none
    const char* listed;        // the entry the panel shows for it
    float gain;                // band i gets gain * (i % 4 - 1)
    float master;
};

void writePreset (const juce::File& folder, const PresetFile& p)
{
    juce::String xml ("<preset");
    if (p.nameAttribute != nullptr)
        xml << " name=\"" << p.nameAttribute << "\"";
    xml << " masterGain=\"" << p.master << "\"><bands>";
    for (int i = 0; i < 12; ++i)
        xml << "<band index=\"" << i << "\" gain=\"" << p.gain * (float) (i % 4 - 1) << "\"/>";
    ASSERT_TRUE (folder.getChildFile (p.file).replaceWithText (xml + "</bands></preset>"));
}

int itemIndex (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            return i;
    return -1;
}
} // namespace eqpresetfilestest

using namespace eqpresetfilestest;

// Preset files put in the folder by hand or left by another program may carry no name, or an
// empty one: each is listed under its file name, choosing any listed preset sets the curve of its
// own file (not a neighbour's), "Custom" applies nothing, and a nameless preset can be deleted.
TEST (DspWindowPresets, EveryListedPresetAppliesItsOwnFile)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the delete question is shown on a display";
    auto [home, folder] = PresetHome();
    ASSERT_TRUE (folder.createDirectory());
    const PresetFile presets[] = {
        { "Unnamed.xml", nullptr, "Unnamed", 2.0f, -1.0f },
        { "blank.xml", "", "blank", -3.0f, -2.0f },
        { "bright.xml", "Bright", "Bright", 4.0f, -4.0f },
    };
    for (auto& f : presets)
        writePreset (folder, f);

    PanelRig p;
    auto& eq = p.eq();
    auto& proc = p.rig.engine.equalizer;
    for (auto& f : presets)
    {
        SCOPED_TRACE (f.listed);
        const int index = itemIndex (eq.presetBox, f.listed);
        if (index < 0)
        {
            ADD_FAILURE() << "not listed";
            continue;
        }
        eq.presetBox.setSelectedItemIndex (index, juce::sendNotificationSync);
        for (int i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ (f.gain * (float) (i % 4 - 1), proc.getBand (i).gain) << i;
        EXPECT_NEAR (f.master, eq.masterSlider.getValue(), 1e-4);
        EXPECT_EQ (juce::String (f.listed), eq.presetBox.getText());
    }

    const auto before = p.state();
    eq.presetBox.setSelectedItemIndex (itemIndex (eq.presetBox, "Custom"), juce::sendNotificationSync);
    EXPECT_TRUE (sameText (before, p.state()));

    eq.presetBox.setSelectedItemIndex (itemIndex (eq.presetBox, "Unnamed"), juce::sendNotificationSync);
    clickButton (eq.deleteButton);
    answerAlert ("Delete");
    EXPECT_FALSE (folder.getChildFile ("Unnamed.xml").exists());
    EXPECT_TRUE (folder.getChildFile ("blank.xml").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("bright.xml").existsAsFile());
    EXPECT_EQ (-1, itemIndex (eq.presetBox, "Unnamed"));
}

// Long names in scripts of several bytes a character still give a file the file system takes (a
// name is at most 255 bytes there): the preset is written, listed under the whole name, applies
// its curve and can be deleted. Before, such a name was cut to 128 characters only, the write
// failed and the preset was silently not saved.
TEST (DspWindowPresets, LongNamesInAnyScriptAreSaved)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the dialogs are shown on a display";
    auto [home, p, eq, proc, folder] = PresetRig();

    const juce::String names[] = {
        juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9b\xa8"), 100),       // 300 bytes
        juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9-"), 60),  // 420 bytes
        juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 80),    // 320 bytes
        juce::String::repeatedString ("a", 300),
    };
    float gain = 1.0f;
    for (auto& name : names)
    {
        SCOPED_TRACE (name.substring (0, 12));
        gain += 1.0f;
        for (int i = 0; i < 12; ++i)
            proc.setBandGain (i, gain * (float) (i % 3 - 1));
        eq.updateFromProcessor();
        clickButton (eq.saveButton);
        answerAlert ("OK", name);
        const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.xml");
        ASSERT_EQ (1, files.size());
        EXPECT_LE (files[0].getFileName().getNumBytesAsUTF8(), (size_t) 255);
        EXPECT_EQ (name, juce::parseXML (files[0])->getStringAttribute ("name"));

        for (int i = 0; i < 12; ++i)
            proc.setBandGain (i, 0.0f);
        const int index = itemIndex (eq.presetBox, name);
        ASSERT_GE (index, 0);
        eq.presetBox.setSelectedItemIndex (index, juce::sendNotificationSync);
        for (int i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ (gain * (float) (i % 3 - 1), proc.getBand (i).gain) << i;

        clickButton (eq.deleteButton);
        answerAlert ("Delete");
        EXPECT_FALSE (files[0].exists());
        EXPECT_EQ (-1, itemIndex (eq.presetBox, name));
    }
}
