#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/Theme/DspLookAndFeel.h"

class SearchTextEditor;
class ToggleSwitch;
class HelpBrowserWindow;
class SkinImportResultWindow;
struct SkinImportResultItem;
namespace korvo::platform
{
class FileDialog;
}

// The settings window: a column of section buttons, a search box, and one scrolling page of cards
// that every section lays out in order. Rows write the settings store at once; what the running
// player must apply goes through the Callbacks record. The process-wide parts (interface language,
// saveSetting) work without a window. Message thread only.
class SettingsPanel : public juce::DocumentWindow
{
public:
    // The panel's link to the running player. Every member may be empty: a getter only gives a row
    // its first value (the stored setting is used without it); setters and actions are skipped.
    struct Callbacks
    {
        // optional: the stored "resumeLastPlayback" is the flag; the session reads it at start.
        std::function<bool()> getResumeLastPlayback;
        // optional: the stored "resumeLastPlayback" is the flag; the session reads it at start.
        std::function<void (bool)> setResumeLastPlayback;
        std::function<bool()> getMinimizeToTray;
        std::function<void (bool)> setMinimizeToTray;
        std::function<bool()> getKeepScreenOn;
        std::function<void (bool)> setKeepScreenOn;
        std::function<int()> getLanguage;
        std::function<void (int)> setLanguage;
        std::function<juce::AudioDeviceManager*()> getDeviceManager;
        // optional: held while the panel is on screen, so that its device section shows a running
        // device (the test tone sounds with nothing loaded); released once it is hidden.
        std::function<void()> holdOutputDevice;
        std::function<void()> releaseOutputDevice;
        std::function<bool()> getNotchMiniPlayerEnabled;
        std::function<void (bool)> setNotchMiniPlayerEnabled;
        std::function<bool()> getLoudnessNormalization;
        std::function<void (bool)> setLoudnessNormalization;
        std::function<void (bool)> setFileChangeDetection;
        std::function<void()> openSkinStore;
        std::function<bool()> getExclusiveMode;
        std::function<void (bool)> setExclusiveMode;
        std::function<double()> getSampleRateLimit;
        std::function<void (double)> setSampleRateLimit;
        std::function<juce::String()> getOutputDeviceName;
        std::function<bool()> getLyricsShowMiniPlayer;
        std::function<void (bool)> setLyricsShowMiniPlayer;
        // optional: the lyrics look is kept in the settings store; the panel reads it there.
        std::function<float()> getLyricsSyncedFontSize;
        std::function<void (float)> setLyricsSyncedFontSize;
        // optional: kept in the settings store, as above.
        std::function<float()> getLyricsPlainFontSize;
        std::function<void (float)> setLyricsPlainFontSize;
        // optional: kept in the settings store, as above.
        std::function<float()> getLyricsPlainLineHeight;
        std::function<void (float)> setLyricsPlainLineHeight;
        // optional: kept in the settings store, as above.
        std::function<float()> getLyricsInactiveOpacity;
        std::function<void (float)> setLyricsInactiveOpacity;
        std::function<bool()> getOscEnabled;
        std::function<void (bool)> setOscEnabled;
        std::function<int()> getOscReceiverPort;
        std::function<void (int)> setOscReceiverPort;
        std::function<juce::String()> getOscSenderHost;
        std::function<void (juce::String)> setOscSenderHost;
        std::function<int()> getOscSenderPort;
        std::function<void (int)> setOscSenderPort;
        std::function<int()> getOscProtocol;
        std::function<void (int)> setOscProtocol;
        std::function<juce::String()> getOscLocalAddress;
        std::function<void()> restartOsc;
        // After a restart: whether the receiver / server really listens (false when another
        // program holds its port). Unset: taken as listening.
        std::function<bool()> isOscReceiverListening;
        std::function<bool()> getHttpEnabled;
        std::function<void (bool)> setHttpEnabled;
        std::function<int()> getHttpPort;
        std::function<void (int)> setHttpPort;
        std::function<juce::String()> getHttpLocalAddress;
        std::function<void()> restartHttpServer;
        std::function<bool()> isHttpServerListening;
        std::function<int()> getBlurRadius;
        std::function<void (int)> setBlurRadius;
        std::function<int()> getBlurIterations;
        std::function<void (int)> setBlurIterations;
        std::function<bool()> getReduceMotion;
        std::function<void (bool)> setReduceMotion;
        // Slides the lyrics sheet in over the main window and brings that window forward.
        std::function<void()> openLyricsSheet;
        std::function<void()> clearLibrary;
        std::function<void()> resetAllSettings;
        // The store now holds an imported backup.
        std::function<void()> settingsImported;
        std::function<void()> deleteAllDataAndQuit;
    };

    explicit SettingsPanel (Callbacks callbacks);
    ~SettingsPanel() override;

    // Rebuilds the whole page from the current values.
    void buildContent();
    // Selects a sidebar item and scrolls the page to its section; nothing outside the sidebar.
    void showSection (int index);

    void paint (juce::Graphics&) override;
    void resized() override;
    void closeButtonPressed() override;
    void visibilityChanged() override;
    // The window itself holds the keyboard once it opens: Tab and shift+Tab then enter its first
    // or last control (the framework moves the focus only among a component's children, so the
    // keys did nothing there and what was typed next was lost).
    bool keyPressed (const juce::KeyPress& key) override;

    // Index into the language table; 0 (English) at process start.
    static int currentLanguage;

    // Installs the translation table of currentLanguage from the assets' "lang" folder, with the
    // English file behind it for keys the language lacks; leaves the current table in force when
    // the index or the file is not usable (an oversized or damaged file is logged).
    static void loadLanguage();

    // The language file of an index ("en.txt" for 0), empty outside the table.
    static juce::String languageFileName (int index);

    // Store one value and save the settings file at once; nothing without a settings file.
    static void saveSetting (const juce::String& key, bool value);
    static void saveSetting (const juce::String& key, int value);
    static void saveSetting (const juce::String& key, double value);
    static void saveSetting (const juce::String& key, const juce::String& value);
    // A string literal is text, not a bool.
    static void saveSetting (const juce::String& key, const char* value) { saveSetting (key, juce::String (value)); }

    static constexpr int numSections = 10;

    // Read access for the window's owner and tests.
    const std::vector<int>& getSectionStarts() const noexcept { return sectionStarts; }
    int getSelectedSection() const noexcept { return selectedSection; }
    juce::Viewport& getViewport() noexcept { return *viewport; }
    juce::Component& getContent() noexcept { return *contentComponent; }
    SearchTextEditor& getSearchBox() noexcept { return *searchBox; }
    const juce::OwnedArray<juce::Component>& getOwnedComponents() const noexcept { return ownedComponents; }
    juce::Component* getSidebarButton (int index) const noexcept;
    ToggleSwitch* getExclusiveModeToggle() const noexcept { return exclusiveModeToggle; }
    juce::ComboBox* getSampleRateLimitCombo() const noexcept { return sampleRateLimitCombo.get(); }
    HelpBrowserWindow* getHelpWindow() const noexcept { return helpWindow.get(); }
    const Callbacks& getCallbacks() const noexcept { return callbacks; }
    juce::ComboBox* getLanguageCombo() const noexcept { return languageCombo.get(); }
    juce::ComboBox* getNowPlayingSkinCombo() const noexcept { return nowPlayingSkinCombo.get(); }
    const juce::StringArray& getLocalSkinPaths() const noexcept { return localSkinPaths; }
    int getCustomSkinIndex() const noexcept { return customSkinIndex; }
    SkinImportResultWindow* getSkinImportResultWindow() const noexcept { return skinImportResultWindow.get(); }

    // Now-playing skins (the Appearance card): a combo position chosen (0 built-in, 1..n the
    // installed skins, customSkinIndex a folder or page picked in a dialog); zip archives picked
    // and installed on a worker thread, then listed in a result window; an installed skin's
    // folder removed after a confirmation.
    void applyNowPlayingSkinSelection (int index);
    void importLocalSkin();
    void confirmDeleteSkin (const juce::File& folder);
    // The import and the removal without their dialogs (the dialogs' answers lead here).
    void startSkinImport (const juce::Array<juce::File>& archives);
    void deleteSkin (const juce::File& folder);

    // The card of every section: a rounded, lightly graded panel that lets clicks through. It
    // stands on the page's plain backdrop and paints that colour round its corners itself, so it
    // is opaque and nothing behind it is painted.
    class Card : public juce::Component
    {
    public:
        Card();
        ~Card() override = default;
        void paint (juce::Graphics&) override;
        void resized() override;

        // The card drawn directly at a size, over the backdrop colour: the look that paint
        // reproduces from its slice.
        static void paintFace (juce::Graphics&, int width, int height);

        // Columns at each side taken from the slice as they are; every column between them
        // looks the same, so the middle is filled row by row.
        static constexpr int sliceEdge = 16;

    private:
        // The face drawn once at the narrowest width that has a plain middle column.
        juce::Image slice;
        // Rows of one middle colour: the first row of each and its colour, top to bottom.
        std::vector<std::pair<int, juce::Colour>> middleRuns;
    };

    class SeparatorLine : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    class ScaledDrawable : public juce::Component
    {
    public:
        explicit ScaledDrawable (std::unique_ptr<juce::Drawable> d);
        ~ScaledDrawable() override;
        void paint (juce::Graphics&) override;

    private:
        std::unique_ptr<juce::Drawable> drawable;
    };

    using IconFactory = std::function<std::unique_ptr<juce::Drawable> (float, juce::Colour)>;

    // One bar of the Library card: a cache's file count against the larger of the two caches' sum.
    class CacheStatusRow : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;

        juce::String label;
        int count = 0, maxCount = 0;
    };

    // What a cache scan found: the files' total size and their number.
    struct CacheFigures
    {
        juce::int64 bytes = 0;
        int files = 0;
    };
    // Cover cache: image files directly in the folder. TheAudioDB cache: every file at any depth.
    // A missing folder counts as empty. Any thread.
    static CacheFigures scanCoverCache (const juce::File& folder);
    static CacheFigures scanAudioDbCache (const juce::File& folder);

    class SidebarButton : public juce::Component
    {
    public:
        SidebarButton (IconFactory icon, juce::String titleText, juce::String subtitleText);
        ~SidebarButton() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        void setSelected (bool shouldBeSelected);
        bool isSelected() const noexcept { return selected; }
        void startHoverAnimation (float target);
        void startIndicatorAnimation();
        float getHoverProgress() const noexcept { return hoverProgress; }
        float getIndicatorProgress() const noexcept { return indicatorProgress; }

        IconFactory iconFactory;
        juce::String title, subtitle;
        std::function<void()> onClick;

    private:
        // The icon in the colour of the current state, made on first paint (the factories parse SVG).
        std::unique_ptr<juce::Drawable> icon;
        bool iconSelected = false;
        bool selected = false;
        float hoverProgress = 0.0f;
        float indicatorProgress = 0.0f;
        std::unique_ptr<korvo::anim::Animator> hoverAnimator, indicatorAnimator;
        korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    };

    // Row builders: each lays out one header or row on the page at the running y (card width w)
    // and appends what it creates to ownedComponents in page order.
    int addCardSectionHeader (int y, int w, const juce::String& title, IconFactory iconFactory);
    ToggleSwitch* addToggleRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle, bool initial,
                                      std::function<void (bool)> onChange);
    void addIpRowInCard (int& y, int w, const juce::String& label, const juce::String& value, const juce::String& hint);
    void addComboBoxRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle, const juce::StringArray& items,
                               int selectedIndex, std::function<void (int)> onChange, std::unique_ptr<juce::ComboBox>& out);
    void addSliderRowInCard (int& y, int w, const juce::String& label, const juce::String& subtitle, double min, double max,
                             double interval, double value, std::function<void (double)> onChange, int decimals);

    // System services the page asks for, replaceable by tests. Empty members use the desktop's own.
    struct SystemHooks
    {
        std::function<bool()> isDefaultPlayer;
        // Registers the program for the audio types; false with a reason when nothing was registered.
        std::function<bool (juce::String& error)> registerDefaultPlayer;
        // Asks for a file (save or open) and answers with it, or with an empty file when cancelled.
        std::function<void (bool save, const juce::String& title, const juce::File& initial,
                            std::function<void (const juce::File&)> done)> chooseFile;
        // Asks OK/Cancel (title, message) and answers true for OK.
        std::function<void (const juce::String&, const juce::String&, std::function<void (bool)>)> confirm;
        // Opens a web page or a mail draft in the desktop's own program.
        std::function<void (const juce::URL&)> openUrl;
        // Shows a folder in the desktop's file manager.
        std::function<void (const juce::File&)> openFolder;
        // Shows a message box (icon, title, text) over the panel.
        std::function<void (juce::MessageBoxIconType, const juce::String&, const juce::String&)> showMessage;
    };
    static SystemHooks& systemHooks();

    // Stored values with the reader's default; the default without a settings file.
    static bool readBool (const juce::String& key, bool fallback);
    static int readInt (const juce::String& key, int fallback);
    static double readDouble (const juce::String& key, double fallback);
    static juce::String readString (const juce::String& key, const juce::String& fallback);

    // The sample-rate limit choices: position for a limit in Hz (0 for none or an unknown rate) and back.
    static int sampleRateLimitPosition (double limit);
    static double sampleRateLimitForPosition (int position);

    // Remote-control input checks: a port is 1 to 65535 in digits (leading zeros allowed); a host
    // is 127.0.0.1, 0.0.0.0 or four plain decimal numbers 0 to 255 without leading zeros.
    static bool isValidPortText (const juce::String& text);
    static bool isValidHostText (const juce::String& text);
    // The radio station directory's address: empty (search off) or an http/https URL with a host,
    // no spaces and no user name or password in it.
    static bool isValidDirectoryUrlText (const juce::String& text);

    // Settings backup: the store as the backup file's text (root "KorvoPlayerSettings", one VALUE per
    // key), and the store replaced from such a file. Import refuses anything that is not a backup
    // (other root, no usable VALUE, damaged or oversized file) before the store is touched; the
    // error then says why. Both fail without a settings file.
    static bool exportSettingsTo (const juce::File& target, juce::String& error);
    static bool importSettingsFrom (const juce::File& source, juce::String& error);
    static juce::String settingsBackupText();

    // The bug-report mail draft: mailto with the escaped subject and body.
    static juce::URL bugReportMailUrl();

    // Tells the user something went wrong, through systemHooks().showMessage when set.
    void showMessage (const juce::String& title, const juce::String& text);
    void showInfo (const juce::String& title, const juce::String& text);

    // What the desktop last said about the default audio player (from the start-up check or a page),
    // shown at once by every page built later. Message thread.
    static void noteDefaultPlayerAnswer (bool isDefault);
    // True while a question to the desktop (or a registration) is under way. Message thread.
    static bool isAskingDesktop();

private:
    friend struct SettingsPanelTestAccess;

    void runExport();
    void runImport();
    void confirmThen (const juce::String& title, const juce::String& message, std::function<void()> action, bool rebuild);
    void applyOscSettings();
    void applyHttpSettings();
    void applyRadioDirectory();
    void openHelp();

    // The desktop is asked on a thread of its own, one job at a time (xdg-mime takes seconds);
    // the answer reaches every page still open.
    void askDesktopForDefaultPlayer();
    void registerAsDefaultPlayer();
    static void startDefaultPlayerJob (bool registerFirst, juce::WeakReference<SettingsPanel> requester);
    static void finishDefaultPlayerJob (bool isDefault, bool registered, bool ok, const juce::String& error,
                                        juce::WeakReference<SettingsPanel> requester);
    void showDefaultPlayerState();
    juce::Component::SafePointer<ToggleSwitch> defaultPlayerToggle;
    juce::Component::SafePointer<juce::Label> defaultPlayerSubtitle;
    // The cache rows of the Library card; returns the y below them.
    int addCacheRows (int y, int w);
    juce::Label* addCacheInfoRow (int& y, int w, const juce::String& title, const juce::String& folderPath, const juce::String& statsText,
                                  std::function<void (int)> onClear);
    CacheStatusRow* addCacheStatusRow (int& y, int w, const juce::String& label, int count, int maxCount);
    // Counts both caches on a thread of its own; the figures land on the page current by then.
    void computeCacheStatsAsync();
    void applyCacheFigures (CacheFigures covers, CacheFigures audioDb);
    static void clearCacheCallback (int result, SettingsPanel* panel);
    static void clearAudioDbCacheCallback (int result, SettingsPanel* panel);

    void createSidebar();
    // The window title, the search hint and the section buttons in the language in force.
    void translateFrame();
    void runSearch();

    // Section builders, in page order. Each takes the section's top and the page width and returns
    // the y just below its card.
    int addPlaybackSection (int top, int pageWidth);
    int addAudioSection (int top, int pageWidth);
    int addMusicLibrarySection (int top, int pageWidth);
    int addAppearanceSection (int top, int pageWidth);
    int addLyricsSection (int top, int pageWidth);
    int addVisualizationSection (int top, int pageWidth);
    int addOscSection (int top, int pageWidth);
    int addHttpSection (int top, int pageWidth);
    int addBackupSection (int top, int pageWidth);
    int addAboutSection (int top, int pageWidth);

    // Adds an owned component to the page (visible) and returns it.
    template <typename C>
    C& own (std::unique_ptr<C> c)
    {
        auto& ref = *c;
        contentComponent->addAndMakeVisible (ref);
        ownedComponents.add (c.release());
        return ref;
    }
    juce::Label& addLabel (const juce::String& text, juce::Font font, juce::Colour colour, juce::Rectangle<int> bounds);

    std::array<juce::Component::SafePointer<juce::Component>, 5> cacheRows;
    int coverCacheFileCount = 0, audioDbCacheFileCount = 0;
    Callbacks callbacks;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::Component> contentComponent;
    std::unique_ptr<juce::Component> audioDeviceSelector;
    juce::String audioDeviceSignature;
    bool holdingOutputDevice = false;
    std::unique_ptr<juce::ComboBox> languageCombo, nowPlayingSkinCombo, sampleRateLimitCombo;
    ToggleSwitch* exclusiveModeToggle = nullptr;
    juce::StringArray localSkinPaths;
    int customSkinIndex = -1;
    std::unique_ptr<korvo::platform::FileDialog> exportChooser;
    std::unique_ptr<korvo::platform::FileDialog> importChooser;
    std::unique_ptr<SkinImportResultWindow> skinImportResultWindow;
    // The skin dialogs run through the desktop's own dialog program (see FileDialog).
    std::unique_ptr<korvo::platform::FileDialog> skinDialog;
    void showSkinImportResults (const std::vector<SkinImportResultItem>& items);
    std::unique_ptr<HelpBrowserWindow> helpWindow;
    bool oscEnabledFlag = true, httpEnabledFlag = true;
    juce::Component::SafePointer<juce::TextEditor> oscReceivePortEditor, oscHostEditor, oscSendPortEditor, httpPortEditor;
    juce::Component::SafePointer<juce::ComboBox> oscProtocolCombo;
    juce::Component::SafePointer<juce::TextEditor> radioDirectoryEditor;
    std::unique_ptr<juce::Component> rootComponent;
    std::unique_ptr<SearchTextEditor> searchBox;
    std::unique_ptr<juce::Drawable> searchIcon;
    std::unique_ptr<juce::DrawableButton> searchIconButton;
    std::unique_ptr<juce::Component> sidebar;
    juce::OwnedArray<SidebarButton> sidebarButtons;
    std::vector<int> sectionStarts;
    int selectedSection = -1;
    juce::OwnedArray<juce::Component> ownedComponents;
    DspLookAndFeel panelLookAndFeel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SettingsPanel)
    JUCE_DECLARE_NON_COPYABLE (SettingsPanel)
};
