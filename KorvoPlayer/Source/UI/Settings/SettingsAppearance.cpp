/*
 * Builds a card from top to bottom with a running y that the row helpers move on. The skin folder
 * is scanned first, since the number of skins sets the card's height. The scan fills
 * localSkinPaths and customSkinIndex, which tie positions in the skin list to folders and so must
 * be renewed together on each build. Where a getter callback is installed it supplies the current
 * value, with the store as the fallback.
 */
#include "UI/SettingsPanel.h"

#include "UI/Controls/Buttons.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Web/WebViewPageSetup.h"

namespace settingsappearance_detail
{
IconFactory appearanceIcon (std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8))
{
    // Adapts a three-argument icon maker to the two-argument factory that the header and buttons
    // take, with the third argument fixed at 212.
    return [make] (float size, juce::Colour colour) { return make (size, colour, 212); };
}

int textWidth (const juce::String& text)
{
    // Rounded up so that a fraction of a pixel is not lost: 64.2 gives 65.
    return (int) std::ceil (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f).getStringWidthFloat (text));
}

void styleButton (IconButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    button.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
}
} // namespace settingsappearance_detail

// The Appearance card: interface language, now-playing skins (choice, installed list, import,
// store), reduced motion, the notch player, the background blur and the wallpaper at start.
int SettingsPanel::addAppearanceSection (int top, int pageWidth)
{
    using namespace settingsappearance_detail;
    const int w = pageWidth - 32;

    // The installed skins: subfolders of the skin folder that hold an entry page.
    localSkinPaths.clear();
    juce::StringArray skinItems { TRANS ("Built-in") };
    const auto root = WebViewPageSetup::nowPlayingSkinsRoot();
    // With no usable root the scan is skipped, leaving just Built-in and Custom, an n of 0 and a
    // card 572 high.
    if (root.getFullPathName().isNotEmpty() && root.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        {
            const auto folder = entry.getFile();
            if (WebViewPageSetup::findNowPlayingSkinEntry (folder).existsAsFile())
            {
                // Both lists grow together, so the skin at path i is item i + 1, behind Built-in.
                // A folder added to one list alone would make later choices point at the wrong
                // skin.
                skinItems.add (folder.getFileName());
                localSkinPaths.add (folder.getFullPathName());
            }
        }
    skinItems.add (TRANS ("Custom..."));
    // Custom is the last item: with two skins, Built-in is 0, the skins are 1 and 2, and Custom is
    // 3.
    customSkinIndex = skinItems.size() - 1;
    const int n = localSkinPaths.size();

    auto& card = own (std::make_unique<Card>());
    // Each skin row below takes 32, and 572 covers the rest as a fixed sum. When a fixed row is
    // added, removed or resized, this number has to change both here and in the return value.
    card.setBounds (16, top, w, 572 + 32 * n);

    int y = addCardSectionHeader (top, w, TRANS ("Appearance"), appearanceIcon (SvgIcons::createAppearanceIcon));

    // Shown as written, in the order of the language table (the stored index is its position).
    const juce::StringArray languages { "English", "Simplified Chinese", "Japanese", "Traditional Chinese", "Korean", "Arabic",
                                        "Brazilian Portuguese", "French", "German", "Indonesian", "Russian", "Spanish", "Thai",
                                        "Vietnamese" };
    addComboBoxRowInCard (y, w, TRANS ("Language"), TRANS ("ChangeInterfaceLanguage"), languages,
                          callbacks.getLanguage ? callbacks.getLanguage() : readInt ("language", 0),
                          [this] (int index)
                          {
                              if (callbacks.setLanguage)
                                  callbacks.setLanguage (index);
                              // The whole page is rebuilt in the new language once the change is in.
                              juce::MessageManager::callAsync ([weak = juce::WeakReference<SettingsPanel> (this)]
                                                               {
                                                                   // This runs after the combo box's own callback has
                                                                   // returned, since the rebuild may replace that box.
                                                                   // The panel can be gone by then, which the weak
                                                                   // reference shows.
                                                                   if (weak != nullptr)
                                                                       weak->buildContent();
                                                               });
                          },
                          languageCombo);
    y += 4;

    const auto stored = readString ("nowPlayingSkinPath", {}).trim();
    // An empty or blank stored path keeps Built-in, and one that matches no scanned folder exactly
    // selects Custom. With two skins, the path of the second gives 1 + 1 = 2.
    int skinIndex = 0;
    if (stored.isNotEmpty())
        skinIndex = localSkinPaths.contains (stored) ? localSkinPaths.indexOf (stored) + 1 : customSkinIndex;
    addComboBoxRowInCard (y, w, TRANS ("NowPlayingSkin"), TRANS ("ChangeTheNowPlayingPageSkin"), skinItems, skinIndex,
                          [this] (int index) { applyNowPlayingSkinSelection (index); }, nowPlayingSkinCombo);
    y += 4;

    // Both buttons are sized by their translated captions and laid out from the right. With w 600,
    // a 120 and b 80, the store button spans 324 to 440 and import 448 to 604, while the label
    // ends at 288, clear of both.
    const int a = textWidth (TRANS ("ImportSkinPacks")), b = textWidth (TRANS ("SkinStore"));
    addLabel (TRANS ("LocalSkins") + " (" + juce::String (n) + ")", Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary,
              { 28, y + 6, w - a - b - 140, 18 });

    auto& store = own (std::make_unique<IconButton> (TRANS ("SkinStore"), appearanceIcon (SvgIcons::createStoreIcon), 14.0f));
    styleButton (store);
    store.setBounds (w - a - b - 76, y + 2, b + 36, 26);
    store.onClick = [this]
    {
        if (callbacks.openSkinStore)
            callbacks.openSkinStore();
        else
            showInfo (TRANS ("SkinStore"), TRANS ("FeatureNotAvailable"));
    };

    auto& import = own (std::make_unique<IconButton> (TRANS ("ImportSkinPacks"), appearanceIcon (SvgIcons::createImportIcon), 14.0f));
    styleButton (import);
    import.setBounds (w - a - 32, y + 2, a + 36, 26);
    import.onClick = [this] { importLocalSkin(); };
    y += 30;

    for (const auto& path : localSkinPaths)
    {
        const juce::File folder (path);
        addLabel (folder.getFileName(), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, y + 5, w - 80, 20 });
        auto& remove = own (std::make_unique<IconButton> (TRANS ("Delete"), appearanceIcon (SvgIcons::createDeleteIcon), 13.0f));
        styleButton (remove);
        remove.setBounds (w - 36, y + 1, 40, 28);
        // The handler keeps its own copy of the folder, because path refers to an entry of
        // localSkinPaths, which the next build clears.
        remove.onClick = [this, folder] { confirmDeleteSkin (folder); };
        y += 32;
    }
    y += 8;

    addToggleRowInCard (y, w, TRANS ("ReduceMotion"), TRANS ("ReduceMotionSub"),
                        callbacks.getReduceMotion ? callbacks.getReduceMotion() : readBool ("reduceMotion", false),
                        [this] (bool on)
                        {
                            // Saved whether or not a callback is installed, so the choice is kept
                            // even when nothing listens.
                            saveSetting ("reduceMotion", on);
                            if (callbacks.setReduceMotion)
                                callbacks.setReduceMotion (on);
                        });

    // The row exists only when its state can be both read and set; the card's height is the same
    // either way.
    if (callbacks.getNotchMiniPlayerEnabled && callbacks.setNotchMiniPlayerEnabled)
        addToggleRowInCard (y, w, TRANS ("NotchMiniPlayer"), TRANS ("NotchMiniPlayerSub"), callbacks.getNotchMiniPlayerEnabled(),
                            [this] (bool on) { callbacks.setNotchMiniPlayerEnabled (on); });
    y += 4;

    // The sliders only store; "Preview" renders the background with the stored values.
    addSliderRowInCard (y, w, TRANS ("BlurRadius"), TRANS ("RadiusOfTheBackgroundBlurEffectPixels"), 4.0, 64.0, 1.0,
                        callbacks.getBlurRadius ? callbacks.getBlurRadius() : readInt ("backgroundBlurRadius", 24),
                        [] (double v) { saveSetting ("backgroundBlurRadius", (int) v); }, 2);
    addSliderRowInCard (y, w, TRANS ("BlurIterations"), TRANS ("BlurIterationsBackground"), 1.0, 4.0, 1.0,
                        callbacks.getBlurIterations ? callbacks.getBlurIterations() : readInt ("backgroundBlurIterations", 2),
                        [] (double v) { saveSetting ("backgroundBlurIterations", (int) v); }, 0);

    addToggleRowInCard (y, w, TRANS ("RestoreWallpaperOnStartup"), TRANS ("AutoApplyWallpaperOnStart"),
                        readBool ("wallpaperRestoreOnStartup", true), [] (bool on) { saveSetting ("wallpaperRestoreOnStartup", on); });

    auto& preview = own (std::make_unique<IconButton> (TRANS ("Preview"), appearanceIcon (SvgIcons::createEyeIcon), 16.0f));
    // This button also needs colours for its on state, so it sets all four here and does not use
    // styleButton().
    preview.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    preview.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::accent);
    preview.setColour (juce::TextButton::textColourOnId, Theme::Colours::white);
    preview.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    preview.setBounds (pageWidth - 136, y + 8, 108, 30);
    preview.onClick = [this]
    {
        // The notice appears only when neither setter is there; with just one, that value alone is
        // applied.
        if (! callbacks.setBlurRadius && ! callbacks.setBlurIterations)
            return showInfo (TRANS ("Preview"), TRANS ("FeatureNotAvailable"));
        if (callbacks.setBlurRadius)
            callbacks.setBlurRadius (readInt ("backgroundBlurRadius", 24));
        if (callbacks.setBlurIterations)
            callbacks.setBlurIterations (readInt ("backgroundBlurIterations", 2));
    };

    // With top 100 and two skins this is 100 + 572 + 64 = 736, the bottom edge of the card placed
    // above.
    return top + 572 + 32 * n;
}
