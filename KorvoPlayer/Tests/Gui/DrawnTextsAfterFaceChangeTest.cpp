// A text read back from the picture is laid out in the face its font name gives when it is read,
// whatever was drawn under that name before the player's faces were loaded.
#include <gtest/gtest.h>
#include "Gui/DrawnTexts.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace drawntextsafterfacechange
{
juce::String drawnText (juce::Component& c)
{
    std::vector<korvotest::DrawnRun> runs;
    korvotest::paintRecorded (c, runs);
    juce::String all;
    for (const auto& run : runs)
        all << run.text;
    return all;
}

void releaseFaces()
{
    Theme::Fonts::releaseAll();
    AssetsManager::getInstance().cleanup();
    juce::Typeface::clearTypefaceCache();
}

void loadFaces()
{
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    juce::Typeface::clearTypefaceCache();
}

// The window's look installed and the faces released for the test; both as they were after it.
struct WithoutTheFaces
{
    WithoutTheFaces()
    {
        juce::Desktop::getInstance().setDefaultLookAndFeel (&look);
        releaseFaces();
    }
    ~WithoutTheFaces()
    {
        juce::Desktop::getInstance().setDefaultLookAndFeel (previousLook);
        if (facesWereLoaded)
            loadFaces();
        else
            releaseFaces();
    }
    const bool facesWereLoaded = AssetsManager::getInstance().isLoaded();
    juce::LookAndFeel* const previousLook = &juce::Desktop::getInstance().getDefaultLookAndFeel();
    MainLookAndFeel look;
};

// A DSP tab's reset button (55 wide, as the tabs place it) painted first in the framework's
// fallback face, where "Reset" is too wide for it, then read once the player's faces are loaded.
TEST (DrawnTextsAfterFaceChange, AButtonPaintedBeforeTheFacesLoadedReadsWholeAfterwards)
{
    WithoutTheFaces scope;
    ResetButton reset ("Reset", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createResetIcon (s, c, a); });
    reset.setSize (55, 22);
    const auto textRoom = (float) reset.getWidth() - 24.0f;
    ASSERT_GT (Theme::Fonts::getBodyFont (14.0f).getStringWidthFloat ("Reset"), textRoom + 1.0f) << "the fallback face fits the text";
    {
        // As a window paints it (no recorder in between).
        juce::Image picture (juce::Image::ARGB, reset.getWidth(), reset.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (picture);
        reset.paintEntireComponent (g, true);
    }

    loadFaces();
    ASSERT_LE (Theme::Fonts::getBodyFont (14.0f).getStringWidthFloat ("Reset"), textRoom + 1.0f) << "the player's face fits the text";
    EXPECT_EQ (drawnText (reset), "Reset");
}
} // namespace drawntextsafterfacechange
