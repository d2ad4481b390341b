// Short labels in every shipped language, as drawn in the player's own faces: a button's or a
// tab's name is read whole inside its box, not cut nor ended with an ellipsis, in each of the
// fourteen languages (German and Russian words run long and a fixed box does not grow with them).
#include "Gui/DrawnTexts.h"
#include "Gui/WindowTestKit.h"
#include "UI/AllMusic/AllMusicTabBar.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/FaderControl.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace longlanguagetexts
{
juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" \t\r\n"); }

bool endsInEllipsis (const juce::String& s)
{
    const auto t = s.trimEnd();
    return t.endsWith ("...") || t.endsWithChar ((juce::juce_wchar) 0x2026);
}

// What the runs drawn in `area` show of `text`: "" when all of it shows inside the area, else what
// went wrong. A run whose glyphs no table reads back (a face found for the script) is checked for
// its place only.
juce::String drawnWrong (const std::vector<korvotest::DrawnRun>& runs, juce::Rectangle<int> area, const juce::String& text)
{
    juce::String shown;
    bool readable = true, any = false;
    for (const auto& run : runs)
    {
        if (! run.whole.intersects (area))
            continue;
        any = true;
        if (run.cutSideways || ! area.contains (run.whole))
            return "cut at " + run.whole.toString() + " in " + area.toString();
        if (endsInEllipsis (run.text) && ! endsInEllipsis (text))
            return "shown as \"" + run.text + "\"";
        readable = readable && ! run.text.containsChar ('?');
        shown << withoutSpaces (run.text);
    }
    if (! any)
        return "not drawn";
    return ! readable || shown == withoutSpaces (text) ? juce::String() : "shown as \"" + shown + "\"";
}

// The settings window over a loaded window, in the faces the application loads at its start.
class LongLanguageTexts : public korvotest::SettingsOverLoadedWindow
{
protected:
    void SetUp() override
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        SettingsOverLoadedWindow::SetUp();
    }
};

// The All Music page's five tabs keep their fixed width; each name fits its pill in every language
// (a bar made afresh after each choice, as the page makes it).
TEST_F (LongLanguageTexts, EachAllMusicTabShowsItsWholeNameInEachLanguage)
{
    korvotest::ShippedLanguages shipped;
    for (int language = 0; language < 14; ++language)
    {
        const auto name = shipped.choose (language);
        ASSERT_TRUE (name.isNotEmpty()) << language;
        AllMusicTabBar bar;
        bar.setSize (1000, 64);
        std::vector<korvotest::DrawnRun> runs;
        korvotest::paintRecorded (bar, runs);
        ASSERT_EQ (bar.getTabs().size(), 5);
        for (int i = 0; i < bar.getTabs().size(); ++i)
        {
            const auto& label = bar.getTabs().getReference (i).label;
            EXPECT_EQ (drawnWrong (runs, bar.getPillBounds (i), label), juce::String()) << name << ": \"" << label << "\"";
        }
    }
}
} // namespace longlanguagetexts

namespace longlanguagetexts
{
void collectFaders (juce::Component& c, std::vector<FaderControl*>& out)
{
    if (auto* f = dynamic_cast<FaderControl*> (&c))
        out.push_back (f);
    for (auto* child : c.getChildren())
        collectFaders (*child, out);
}

// Each fader of each effect tab of the DSP window names its control in full, in every language:
// a window of the player's own for each, its DSP window made (as on first opening) in that
// language.
TEST (LongLanguageFaders, EveryDspFaderShowsItsWholeNameInEachLanguage)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    AssetsManager::getInstance().load();
    Theme::Fonts::fillFromAssets();
    korvotest::TempDir tmp;
    for (int language = 0; language < 14; ++language)
    {
        juce::File previousData;
        auto mc = korvotest::makeWindowOver (tmp.file ("data" + juce::String (language)), previousData);
        ASSERT_NE (mc, nullptr);
        korvotest::ShippedLanguages shipped;
        const auto name = shipped.choose (language);
        auto* panel = korvotest::openDspWindow (*mc);
        ASSERT_NE (panel, nullptr) << name;
        int checked = 0;
        for (int id = 0; id < DSPPanel::numTabs; ++id)
        {
            panel->selectTab (id);
            korvotest::runMessageLoopUntil ([] { return false; }, 50);
            auto* control = panel->getControl (id);
            if (control == nullptr)
                continue;
            std::vector<FaderControl*> faders;
            collectFaders (*control, faders);
            for (auto* f : faders)
            {
                auto& caption = f->captionLabel;
                if (! caption.isShowing() || caption.getText().isEmpty() || caption.getWidth() <= 0)
                    continue;
                ++checked;
                std::vector<korvotest::DrawnRun> runs;
                korvotest::paintRecorded (caption, runs);
                EXPECT_EQ (drawnWrong (runs, caption.getLocalBounds(), caption.getText()), juce::String())
                    << name << ", " << panel->getTabNames()[(size_t) id] << ": \"" << caption.getText() << "\" in "
                    << caption.getWidth() << " x " << caption.getHeight();
            }
        }
        EXPECT_GT (checked, 40) << name;
        panel->closeButtonPressed();
        korvotest::closeWindowOver (mc, previousData);
    }
}
} // namespace longlanguagetexts
