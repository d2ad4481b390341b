// The welcome panel and the import overlay read at first start: every text on them, the buttons'
// included, stands out from what is painted behind it.
#include <gtest/gtest.h>

#include "Support/Contrast.h"
#include "SidebarRig.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"

namespace firststartcontrast
{
struct Text
{
    juce::String what;
    juce::Rectangle<int> box;
};

// Every visible label with text and every visible text button under `c`, in `root`'s coordinates;
// a button's box leaves out its rounded corners and outline, so that only its fill and text count.
void collectTexts (juce::Component& root, juce::Component& c, std::vector<Text>& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().isNotEmpty())
            out.push_back ({ label->getText(), root.getLocalArea (label, label->getLocalBounds()) });
        else if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText().isNotEmpty())
            out.push_back ({ button->getButtonText(), root.getLocalArea (button, button->getLocalBounds().reduced (7)) });
        collectTexts (root, *child, out);
    }
}

void expectReadable (juce::Component& surface)
{
    // Neither surface is opaque: it shows over the main window's dark backdrop.
    const auto image = korvotest::flattenedOver (surface.createComponentSnapshot (surface.getLocalBounds()),
                                                 Theme::Colours::backgroundMain.withAlpha (1.0f));
    std::vector<Text> texts;
    collectTexts (surface, surface, texts);
    ASSERT_FALSE (texts.empty());
    for (const auto& t : texts)
        EXPECT_GE (korvotest::textContrastIn (image, t.box), 4.5) << t.what.toStdString();
}

TEST (FirstStartContrast, WelcomePanelAndImportOverlayTextsStandOut)
{
    MainLookAndFeel laf;
    korvotest::TempDir tmp;
    const auto folder = tmp.file ("Music");
    folder.createDirectory();

    FirstLaunchSetupWindow window ([] (const juce::Array<juce::File>&) {});
    window.setLookAndFeel (&laf);
    window.setSize (1200, 800);
    {
        SCOPED_TRACE ("welcome panel with a folder chosen");
        window.addFolders ({ folder });
        ASSERT_TRUE (window.getStartButton().isEnabled());
        expectReadable (window);
    }
    window.setLookAndFeel (nullptr);

    ImportProgressOverlay overlay (folder.getFullPathName());
    overlay.setLookAndFeel (&laf);
    overlay.setSize (1200, 800);
    overlay.getStatusLabel().setText ("Reading " + folder.getChildFile ("a.flac").getFullPathName(), juce::dontSendNotification);
    {
        SCOPED_TRACE ("import overlay");
        expectReadable (overlay);
    }
    overlay.setLookAndFeel (nullptr);
}
} // namespace firststartcontrast
