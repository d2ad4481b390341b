#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "Utils/AssetsManager.h"

#include <map>

// A one-pixel rounded outline on whole-pixel edges (the box inset by half a pixel): only the
// corners are stroked; the straight runs are the pixel rows and columns the stroke covers fully.
// Stroking the whole outline built a coverage table as large as the box on every paint.
void drawPixelRoundedOutline (juce::Graphics& g, juce::Rectangle<int> box, float cornerSize);

// Colour texts of the wallpaper settings: "#" and six lower-case hex digits, empty for automatic.
namespace WallpaperColours
{
// "#f80", "f80", "#FF8800" and "ff8800" all read as ff8800; any other length gives white.
juce::Colour colourFromHex6 (const juce::String& text);
// Six lower-case hex digits of red, green and blue; no "#".
juce::String colourToHex6 (juce::Colour colour);
// A colour fills the button without text; an empty text shows "Auto" on the input colour.
void refreshLyricsColorButton (juce::TextButton& button, const juce::String& text);

// The colour field and sliders only (no alpha, no swatch, no text), 380 by 400; every change
// reports the colour with full alpha.
class LyricsColourSelector : public juce::ColourSelector, private juce::ChangeListener
{
public:
    explicit LyricsColourSelector (juce::Colour start);
    ~LyricsColourSelector() override;
    std::function<void (juce::Colour)> onColour;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
};
} // namespace WallpaperColours

// The lyrics overlay styles the pages draw, with the numbers each style offers.
namespace WallpaperLyricsStyles
{
struct LyricsStyleProp
{
    const char* key;
    const char* label; // translation key of the caption
    double min, max, def, step;
    const char* suffix;
    int decimals;
};
struct LyricsStyleSchema
{
    const char* id;
    const char* displayKey;
    const LyricsStyleProp* props;
    int count;
};
constexpr int styleCount = 11;
extern const LyricsStyleSchema lyricsStyleSchemas[styleCount];
// The style ids in combo order (item id = index + 1).
juce::StringArray lyricsStyleIds();
const LyricsStyleSchema* findStyle (const juce::String& id);
// 1.00x, 0.22, 8px, 7.0s.
juce::String formatValue (const LyricsStyleProp& p, double value);
// "20px" and "20" read 20; a text without a number reads 0.
double parseTyped (const LyricsStyleProp& p, const juce::String& text);
} // namespace WallpaperLyricsStyles

// The desktop wallpaper's settings window: switches, display arrangement, base layer and its
// source, the lyrics overlay's style, a gallery of presets and the web page's own properties.
// It keeps no setting itself (only the media history file); every action is reported through
// a callback its owner binds to the wallpaper manager. Message thread only.
class WallpaperStyleWindow : public juce::DocumentWindow
{
public:
    WallpaperStyleWindow (int ownerWidth, int ownerHeight);
    ~WallpaperStyleWindow() override;

    void closeButtonPressed() override;
    void setApplicationPath (const juce::String& path);
    void setMediaPath (const juce::String& path);
    void setSelectedPreset (const juce::String& path);
    // Centred on the display of `anchor` (the main window) at its current size, in front with
    // focus.
    void show (const juce::Component& anchor);

    std::function<void (bool)> onEnabledChanged, onHideIconsChanged;
    std::function<void (int type)> onTypeChanged; // DesktopWallpaperManager's 0..2
    std::function<void (bool)> onLyricsOverlayToggled;
    std::function<void (const juce::String&)> onLyricsStyleChanged, onLyricsStylePropsChanged;
    std::function<void (double)> onLyricsFontScaleChanged;
    std::function<void (const juce::String& base, const juce::String& highlight)> onLyricsColorsChanged;
    std::function<void (int arrangement)> onArrangementChanged; // 0..2
    std::function<void()> onBrowseMedia;
    std::function<void (const juce::String&)> onWebUrlChanged;
    std::function<void()> onBrowseApplication;
    std::function<void (const juce::String&)> onAppArgsChanged;
    std::function<void (const juce::String& kind, const juce::String& path)> onPresetSelected;
    std::function<void()> onOpenStore;
    std::function<void (const juce::String& key, const juce::String& valueJson)> onPropertyChanged;
    std::function<void()> onPropertiesCommit, onPropertiesReset;

    //==============================================================================================
    class ContentComponent : public juce::Component
    {
    public:
        ContentComponent();
        ~ContentComponent() override;

        void initialise();
        void updateVisibilityForType();
        void saveExternalMediaHistory() const;
        void addSectionLabel (juce::Component& parent, juce::Label& label, const juce::String& text);
        void resized() override;
        void paint (juce::Graphics&) override;

        // Lyrics group
        void rebuildLyricsStyleProps();
        void openLyricsColorPicker (bool highlight);
        // Fills the lyrics group from the manager's values without raising a callback.
        void setLyricsState (const juce::String& styleId, const juce::String& styleProps, double fontScale,
                             const juce::String& base, const juce::String& highlight);
        void storeStyleProperty (const juce::String& key, double value);
        void resetStyleProperties();
        void setAutoColours();

        // Properties column. What a page's schema may make of it is bounded: at most this many
        // group titles and items, each text shown cut to textShownAtMost characters, each select
        // offering its first optionsAtMost options.
        void rebuildPropertiesSection (const juce::String& schemaJson, const juce::String& valuesJson);
        static constexpr int entriesAtMost = 256, textShownAtMost = 256, optionsAtMost = 256;

        // Gallery
        struct PresetCard;
        void refreshPresetCards (std::vector<std::unique_ptr<PresetCard>>& cards, const juce::String& filter);
        juce::String currentPresetFilter() const;
        void applyPresetWithEnable (WallpaperStyleWindow* window, const WallpaperPresetAsset& asset);
        void loadCardPreviewAsync (PresetCard& card, const WallpaperPresetAsset& asset);
        void deleteAiProject (const juce::String& name, const juce::File& folder);
        void confirmRemoveMissingEntry (const juce::String& name, const juce::File& file);
        void removeHistoryEntry (const juce::String& path);
        void markSelectedCards();
        // Adds a chosen media file to the history (newest first, no case-blind duplicates, 12
        // at most), saves it and rebuilds the gallery.
        void addToMediaHistory (const juce::String& path);

        // The layout's row list for the configuration column.
        struct ConfigRow
        {
            juce::Component* component = nullptr;
            juce::Component* label = nullptr;
            int height = 0, gap = 0;
        };
        std::vector<ConfigRow> buildConfigRows() const;
        int lyricsGroupHeight() const;

        // Yes/No questions (asynchronous boxes); tests answer them.
        std::function<void (const juce::String& title, const juce::String& message, const juce::String& yes,
                            const juce::String& no, std::function<void (bool)>)> ask;
        // Opens an asynchronous dialog with the content; tests keep it.
        std::function<void (std::unique_ptr<juce::Component> content, const juce::String& title)> launchDialog;
        // The folder that holds the history file and the user's web wallpapers.
        juce::File wallpapersRoot;

        struct OutlinedBox : juce::Component
        {
            void paint (juce::Graphics&) override;
        };
        using LyricsGroupBox = OutlinedBox;
        using PropertiesPanel = OutlinedBox;

        juce::Component configContent;
        juce::Viewport configViewport;
        juce::Component presetsContainer;
        juce::Viewport presetsViewport;
        ToggleSwitch enableToggle;
        juce::Label enableLabel;
        ToggleSwitch hideIconsToggle;
        juce::Label hideIconsLabel;
        juce::Label typeSectionLabel;
        juce::ComboBox typeCombo;
        juce::Label webUrlSectionLabel;
        juce::TextEditor webUrlEditor;
        juce::Label appPathSectionLabel, appPathLabel;
        juce::TextButton appBrowseButton;
        juce::Label appArgsSectionLabel;
        juce::TextEditor appArgsEditor;
        juce::Label mediaSectionLabel, mediaPathLabel;
        juce::TextButton mediaBrowseButton;
        juce::Label presetsHeaderLabel, noPresetsLabel;
        IconButton storeBtn;
        std::vector<std::unique_ptr<PresetCard>> presetCards;
        juce::ThreadPool previewPool { 2 };
        std::map<juce::String, juce::Image> previewCache;

        LyricsGroupBox lyricsGroup;
        juce::Label lyricsTitleLabel;
        ToggleSwitch lyricsOverlayToggle;
        juce::Label lyricsOverlayLabel, lyricsStyleLabel;
        juce::ComboBox lyricsStyleCombo;
        juce::OwnedArray<juce::Label> stylePropLabels;
        juce::OwnedArray<juce::Slider> stylePropSliders;
        juce::TextButton styleResetButton;
        juce::String lyricsStyleId { "sweep" }, lyricsStyleProps { "{}" }, lyricsBaseColour, lyricsHighlightColour;
        juce::Label fontSizeLabel;
        juce::Slider fontSizeSlider;
        juce::Label coloursLabel, baseColourLabel, highlightColourLabel;
        juce::TextButton baseColourButton, highlightColourButton, autoColoursButton;

        WallpaperStyleWindow* ownerWindow = nullptr;
        juce::Label arrangementSectionLabel;
        juce::ComboBox arrangementCombo;

        // Properties column
        struct PropItem
        {
            juce::String key, type, unit, def, value;
            juce::StringArray optionValues;
            juce::Label* caption = nullptr;
            juce::Slider* slider = nullptr;
            ToggleSwitch* toggle = nullptr;
            juce::TextButton* colourButton = nullptr;
            juce::TextButton* autoButton = nullptr;
            juce::ComboBox* combo = nullptr;
            juce::Label* valueLabel = nullptr;
        };
        enum class RowKind { groupTitle, caption, toggle, slider, colour, select, text, notice, reset };
        struct PropRow
        {
            RowKind kind;
            juce::Component* first = nullptr;
            juce::Component* second = nullptr;
        };
        void openPropColorPicker (PropItem& item);
        void setPropAuto (PropItem& item);
        void layoutPropertiesPanel (int availableWidth);

        PropertiesPanel propertiesPanel;
        juce::Viewport propertiesViewport;
        juce::Label propertiesTitleLabel, propertiesNoticeLabel;
        std::vector<PropRow> propertyRows;
        juce::OwnedArray<PropItem> propItems;
        juce::OwnedArray<juce::Label> propLabels;
        juce::OwnedArray<juce::Slider> propSliders;
        juce::OwnedArray<ToggleSwitch> propToggles;
        juce::OwnedArray<juce::TextButton> propButtons;
        juce::OwnedArray<juce::ComboBox> propCombos;
        juce::TextButton propertiesResetButton;

        juce::StringArray externalMediaHistory;
        juce::String selectedPresetPath;
        // False while a history file is there that could not be read: it is not written over.
        bool historyWritable = true;

    private:
        void layoutLyricsGroup();
        void callOwner (const std::function<void (WallpaperStyleWindow&)>& f);
        JUCE_DECLARE_WEAK_REFERENCEABLE (ContentComponent)
    };

    ContentComponent& getContent() noexcept { return content; }
    juce::Point<int> getPreferredSize() const noexcept { return preferredSize; }

private:
    std::unique_ptr<LightDialogLookAndFeel> lookAndFeel;
    int ownerWidth = 0, ownerHeight = 0;
    juce::Point<int> preferredSize { 980, 560 };
    ContentComponent content;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WallpaperStyleWindow)
    JUCE_DECLARE_NON_COPYABLE (WallpaperStyleWindow)
};

// One card of the preset gallery: preview, name, a badge and, for the user's own items, a menu.
struct WallpaperStyleWindow::ContentComponent::PresetCard : public juce::Component
{
    struct BadgeChip : juce::Component
    {
        BadgeChip() { setInterceptsMouseClicks (false, false); }
        void rebuildText();
        void paint (juce::Graphics&) override;
        bool isExternal = false;
        juce::String text;
        int textWidth = 30;
    };
    struct MoreMenuButton : juce::Component
    {
        MoreMenuButton();
        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void mouseDown (const juce::MouseEvent&) override;
        std::function<void (juce::Point<int>)> onClick;
        std::unique_ptr<juce::Drawable> icon;
    };

    explicit PresetCard (const WallpaperPresetAsset& asset);
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void showCardMenu (juce::Point<int> screenPosition);
    void setPreview (const juce::Image& image);
    void fitPreview();

    WallpaperPresetAsset asset;
    bool selected = false;
    std::function<void (const WallpaperPresetAsset&)> onApply;
    std::function<void (const juce::String& name, const juce::File& file)> onDelete;
    // The card menu; tests choose from it. Unset: a pop-up menu at the pointer.
    std::function<void (juce::PopupMenu, juce::Point<int>, std::function<void (int)>)> showMenu;
    juce::ImageComponent previewImage;
    juce::Image source; // the whole picture; previewImage shows it cut to its own size
    // The cut picture laid over the card's fill, opaque, so that a paint copies it; made again
    // when the fill changes (hover, selection) or the picture does.
    juce::Image previewComposed;
    juce::Colour previewComposedOnto;
    juce::Label nameLabel;
    BadgeChip badge;
    MoreMenuButton moreButton;
    bool rightPressed = false;
};
