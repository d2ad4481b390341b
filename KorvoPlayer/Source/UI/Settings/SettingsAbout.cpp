/*
 * Builds a card of fixed height with labels and two buttons that lead out of the program, one to a
 * web page and one to a prefilled mail. Both clicks go through open(), which prefers the panel's
 * system hook to the platform call. The review click also reports the outcome in a toast.
 * addAboutSection() places everything relative to the top edge it is given and returns the card's
 * bottom edge.
 */
#include "UI/SettingsPanel.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include <sys/utsname.h>

// The About card: what program this is, and the way out to the review page and a bug report.

namespace settingsabout_detail
{
constexpr const char* version = "1.0.0";
constexpr const char* developer = "Korvo Audio";
constexpr const char* reviewPage = "https://korvoplayer.app/review";
constexpr const char* bugAddress = "bugs@korvoplayer.app";

// The word size comes from this build's pointers and the name in brackets from uname, so a 64-bit
// build on an arm64 system gives "64-bit (arm64)". If uname fails, the brackets are left out.
juce::String architecture()
{
    utsname u {};
    juce::String machine = ::uname (&u) == 0 ? juce::String (u.machine) : juce::String();
    return juce::String (sizeof (void*) == 8 ? "64-bit" : "32-bit") + (machine.isNotEmpty() ? " (" + machine + ")" : juce::String());
}

bool open (const juce::URL& url)
{
    // A set hook replaces the platform call and counts as success, so the review page's clipboard
    // fallback is reached only with no hook and a failed openUrl.
    if (auto& f = SettingsPanel::systemHooks().openUrl)
    {
        f (url);
        return true;
    }
    return FileManagerReveal::openUrl (url);
}

// The review page opens in another program: the user is told it is on its way, or, when no
// browser could be started, where to go (the address is put on the clipboard as well).
void openReviewPage (juce::Component* panel)
{
    const juce::String address (reviewPage);
    if (open (juce::URL (address)))
    {
        NotificationManager::getInstance().showInAppToast (panel, TRANS ("ReviewPageOpening"), address,
                                                           NotificationToast::Style::Info, {}, nullptr);
        return;
    }
    juce::SystemClipboard::copyTextToClipboard (address);
    NotificationManager::getInstance().showInAppToast (panel, TRANS ("ReviewPageNotOpened"), TRANS ("AddressOnClipboard") + address,
                                                       NotificationToast::Style::Warning, {}, nullptr);
}

// A flat button of the card: a lighter pill, an icon at the left, the text beside it.
class AboutButton : public juce::Button
{
public:
    AboutButton (const juce::String& name, SettingsPanel::IconFactory icon) : juce::Button (name), iconFactory (std::move (icon)) {}

    void paintButton (juce::Graphics& g, bool, bool) override
    {
        g.setColour (Theme::Colours::buttonBg.brighter (0.35f));
        g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0), 6.0f);
        // With no factory, or one that returns null, the icon is left out and the text keeps its
        // place at 40. In a button 30 high the icon's top is 15 - 9 = 6, which centres its 18
        // pixels.
        if (iconFactory)
            if (auto d = iconFactory (18.0f, Theme::Colours::buttonText))
                d->drawWithin (g, { 12.0f, (float) (getHeight() / 2 - 9), 18.0f, 18.0f }, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (Theme::Colours::buttonText);
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
        g.drawFittedText (getButtonText(), 40, 2, juce::jmax (getWidth() - 44, 0), juce::jmax (getHeight() - 4, 0),
                          juce::Justification::centredLeft, 1);
    }

    SettingsPanel::IconFactory iconFactory;
};
} // namespace settingsabout_detail

juce::URL SettingsPanel::bugReportMailUrl()
{
    using namespace settingsabout_detail;
    juce::String body;
    // TRANS gives back a key without a translation unchanged, so literal numbering and line breaks
    // can sit in the same list as the real keys. VersionPrefix has to stay last because the
    // version is appended straight after the loop.
    for (auto* key : { "DearKorvoPlayerDeveloperNN", "DescribeBugPrompt", "StepsToReproducePrompt", "1. \n", "2. \n", "3NN",
                       "ExpectedBehaviorPrompt", "ActualBehaviorPrompt", "Environment:\n", "OsWindowsPrefix", "VersionPrefix" })
        body << TRANS (key);
    body << version << "\n\n" << TRANS ("ThankYouFeedback");
    // Escaping as parameters keeps each text inside its field: an ampersand becomes %26 instead of
    // starting a new field, and a line break becomes %0A.
    return juce::URL ("mailto:" + juce::String (bugAddress) + "?subject=" + juce::URL::addEscapeChars (TRANS ("KorvoPlayerBugReport"), true)
                      + "&body=" + juce::URL::addEscapeChars (body, true));
}

int SettingsPanel::addAboutSection (int t, int pageWidth)
{
    using namespace settingsabout_detail;
    const auto w = pageWidth - 32;
    // For a pageWidth of 632, w is 600, half 276 and third 288. The left info column then ends at
    // 28 + 276 = 304 and the right one starts at 276 + 44 = 320.
    const auto half = (w - 48) / 2, third = (w - 24) / 2;

    own (std::make_unique<Card>()).setBounds (16, t, w, 244);
    addCardSectionHeader (t, w, TRANS ("About"), [] (float s, juce::Colour c) { return SvgIcons::createInfoIcon (s, c, 212); });

    addLabel ("KorvoPlayer", Theme::Fonts::makeOpts (Theme::Fonts::square, 24.0f), Theme::Colours::textTitle, { 80, t + 68, 300, 32 })
        .setJustificationType (juce::Justification::centredLeft);
    auto& icon = own (std::make_unique<juce::ImageComponent>());
    icon.setImage (AssetsManager::getInstance().icon256, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    icon.setBounds (28, t + 66, 36, 36);

    auto info = [&] (int x, int y, const juce::String& title, const juce::String& value)
    {
        addLabel (title, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f), Theme::Colours::textPrimary, { x, y, 80, 20 });
        addLabel (value, Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { x + 80, y, half - 80, 20 });
    };
    info (28, t + 116, TRANS ("Developer"), developer);
    info (half + 44, t + 116, TRANS ("AppVersion"), version);
    info (28, t + 140, TRANS ("Platform"), juce::SystemStats::getOperatingSystemName());
    info (half + 44, t + 140, TRANS ("Architecture"), architecture());

    addLabel (juce::String (juce::Time::getCurrentTime().getYear()) + " " + developer + ". " + TRANS ("AllRightsReserved"),
              Theme::Fonts::getCaptionFont (11.0f), Theme::Colours::textSecondary, { 28, t + 172, third, 18 });
    addLabel (TRANS ("HighFidelityPlayerWithDsp"), Theme::Fonts::getCaptionFont (11.0f), Theme::Colours::textSecondary,
              { third + 40, t + 172, third, 18 });

    // 372 is two buttons of 180 and a gap of 12, centred in the card, whose left edge is 16. With
    // w at 600 the pair runs from 130 to 502, leaving 114 on each side.
    const auto reviewX = (w - 372) / 2 + 16;
    auto& review = own (std::make_unique<AboutButton> ("writeReview", [] (float s, juce::Colour) { return SvgIcons::createHeartIcon (s, Theme::Colours::stopRed); }));
    review.setButtonText (TRANS ("WriteAReview"));
    review.setBounds (reviewX, t + 200, 180, 30);
    review.onClick = [this] { openReviewPage (this); };

    auto& bug = own (std::make_unique<AboutButton> ("bugReport", [] (float s, juce::Colour c) { return SvgIcons::createBellIcon (s, c); }));
    bug.setButtonText (TRANS ("ReportABug"));
    bug.setBounds (reviewX + 192, t + 200, 180, 30);
    // The mail is put together at the click, so its texts follow the translation in force then.
    bug.onClick = [] { open (bugReportMailUrl()); };

    return t + 244;
}
