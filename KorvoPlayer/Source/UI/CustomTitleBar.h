#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Compat/CachedShadow.h"
#include "UI/AccountAvatar.h"
#include "UI/TrackList/SearchTextEditor.h"

class NotificationPanel;

// The application icon at the left end of the title bar; reports presses (not releases).
class TitleBarIcon : public juce::Component
{
public:
    std::function<void()> onClick;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
};

// The strip across the top of the borderless main window: icon, gradient title, the library
// search field and a row of eleven icon buttons. It decides nothing: every gesture goes out
// through a callback the owner sets (an empty one does nothing). It owns its layout, the search
// debounce, the focus glow, the settings gear spin and dragging the window by its background.
// Message thread only; the avatar download reaches back through a weak reference.
class CustomTitleBar : public juce::Component,
                       public juce::TextEditor::Listener,
                       public juce::Timer,
                       private juce::FocusChangeListener
{
public:
    CustomTitleBar();
    ~CustomTitleBar() override;

    std::function<void (const juce::String&)> onSearchTextChanged; // 500 ms after the last edit
    std::function<void()> onSearchDismissed;
    std::function<void()> onSearchFocused;
    std::function<void()> onIconClicked;
    std::function<void()> onSettingsClicked;
    std::function<void()> onAccountClicked;
    std::function<void()> onToolsClicked;
    std::function<void()> onNotificationsClicked;
    std::function<void()> onDownloadsClicked;
    std::function<void()> onPipClicked;
    std::function<void()> onWallpaperClicked;
    std::function<void()> onRemoteControlClicked;
    std::function<void()> onMinimizeClicked;
    std::function<void()> onMaximizeClicked;
    std::function<void()> onCloseClicked;

    static constexpr int searchWidthUnfocused = 240, searchWidthFocused = 340, searchWidthMin = 120;
    static constexpr int searchFieldX = 326, searchRowGap = 8, rowWidth = 440, buttonWidth = 40;
    static constexpr int debounceMs = 500;

    // Re-reads the store login into the account button (picture, letter or person icon).
    void refreshAccountState();
    // 240 wide without glow, or 340 wide with the glow growing over 300 ms.
    void setSearchFocused (bool focused);
    bool isSearchFocused() const noexcept { return searchFocused; }
    float getSearchFocusProgress() const noexcept { return searchFocusProgress; }
    // Empties the field without reporting a search.
    void clearSearchText();
    // A search that ended leaves the keyboard where it was before the field took it (a track
    // list, say), or with the bar, whose keys reach the main window's shortcuts; a collapsed
    // field that kept the focus swallowed the next space or arrow. Nothing happens while the
    // field does not hold the focus.
    void handSearchFocusBack();
    // Opens the notification list under the bell over `anchor`, or closes it.
    void toggleNotificationPanel (juce::Component* anchor);
    NotificationPanel* getNotificationPanel() const noexcept { return notificationPanel.get(); }

    static juce::File avatarCacheFile (const juce::String& url) { return AccountAvatar::cacheFile (url); }

    // Reached by the owner: the field's text and key predicate, the account menu's anchor and
    // the toggle states of the last three.
    SearchTextEditor searchEditor;
    juce::DrawableButton accountButton { "Account", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadsButton { "Downloads", juce::DrawableButton::ImageFitted };
    juce::DrawableButton remoteControlButton { "RemoteControl", juce::DrawableButton::ImageFitted };
    // The tools popup hangs under it and lights it while open.
    juce::DrawableButton& getToolsButton() noexcept { return toolsButton; }
    juce::DrawableButton wallpaperButton { "Wallpaper", juce::DrawableButton::ImageFitted };

    // The store login the account button shows; set before refreshAccountState.
    AccountAvatar& getAvatar() noexcept { return avatar; }
    TitleBarIcon& getIcon() noexcept { return titleIcon; }
    juce::Button* findButton (const juce::String& name);
    // The settings button's current rotation in degrees (0 at rest).
    float getGearAngle() const noexcept { return gearAngle; }
    // Where the pointer is on screen when the field loses focus; tests replace it.
    std::function<juce::Point<int>()> pointerProbe;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void timerCallback() override;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void setupUI();
    void rebuildTitleCache();
    void setupButton (juce::DrawableButton& button, juce::Colour onColour, std::function<void()> click);
    void spinGear();
    void applyAccountImage();

    juce::String titleText;
    TitleBarIcon titleIcon;
    bool suppressSearchCallback = false;

    juce::DrawableButton searchIconButton { "SearchIcon", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> searchIconImage;
    juce::DrawableButton settingsButton { "Settings", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> settingsNormal, settingsHover;
    std::unique_ptr<juce::Drawable> personNormal, personHover, avatarDrawable;
    AccountAvatar avatar;
    juce::DrawableButton toolsButton { "Tools", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> toolsNormal, toolsHover;
    std::unique_ptr<korvo::anim::Animator> gearAnimator;
    korvo::anim::VBlankAnimatorUpdater gearUpdater { this };
    float gearAngle = 0.0f;
    juce::DrawableButton notificationsButton { "Notifications", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> notificationsNormal, notificationsHover;
    std::unique_ptr<juce::Drawable> downloadsNormal, downloadsHover, downloadsOn;
    juce::DrawableButton pipButton { "Pip", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> pipNormal, pipHover;
    std::unique_ptr<juce::Drawable> remoteNormal, remoteHover, remoteOn;
    std::unique_ptr<juce::Drawable> wallpaperNormal, wallpaperHover, wallpaperOn;
    juce::DrawableButton minimizeButton { "Minimize", juce::DrawableButton::ImageFitted };
    juce::DrawableButton maximizeButton { "Maximize", juce::DrawableButton::ImageFitted };
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> minimizeNormal, minimizeHover, maximizeNormal, maximizeHover, closeNormal, closeHover;

    juce::Point<int> dragOrigin;
    bool searchFocused = false;
    juce::Component::SafePointer<juce::Component> focusBeforeSearch;
    juce::Path titlePath;
    juce::Rectangle<float> titleBox;
    bool titleCacheBuilt = false;
    float searchFocusProgress = 0.0f;
    std::unique_ptr<korvo::anim::Animator> searchAnimator;
    korvo::anim::VBlankAnimatorUpdater searchUpdater { this };
    CachedShadow searchGlow;

    std::unique_ptr<NotificationPanel> notificationPanel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CustomTitleBar)
    JUCE_DECLARE_NON_COPYABLE (CustomTitleBar)
};
