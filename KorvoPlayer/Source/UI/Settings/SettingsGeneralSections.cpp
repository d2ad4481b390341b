#include "UI/SettingsPanel.h"
#include "Library/CoverProvider.h"
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessRunner.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/SvgIcons.h"
#include "UI/Theme.h"
#include "Utils/SharedSettings.h"

// Playback, Library, Lyrics and Visualization cards.

namespace settingsgeneral_detail
{
SettingsPanel::IconFactory iconOf (std::unique_ptr<juce::Drawable> (*f) (float, juce::Colour, juce::uint8))
{
    return [f] (float size, juce::Colour colour) { return f (size, colour, 212); };
}
} // namespace settingsgeneral_detail

SettingsPanel::SystemHooks& SettingsPanel::systemHooks()
{
    static SystemHooks hooks;
    return hooks;
}

bool SettingsPanel::readBool (const juce::String& key, bool fallback)
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        return s->getBoolValue (key, fallback);
    return fallback;
}

int SettingsPanel::readInt (const juce::String& key, int fallback)
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        return s->getIntValue (key, fallback);
    return fallback;
}

double SettingsPanel::readDouble (const juce::String& key, double fallback)
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        return s->getDoubleValue (key, fallback);
    return fallback;
}

juce::String SettingsPanel::readString (const juce::String& key, const juce::String& fallback)
{
    if (auto* s = SharedSettings::getAppProperties().getUserSettings())
        return s->getValue (key, fallback);
    return fallback;
}

void SettingsPanel::showMessage (const juce::String& title, const juce::String& text)
{
    if (auto& f = systemHooks().showMessage)
        return f (juce::MessageBoxIconType::WarningIcon, title, text);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text, TRANS ("OK"), this);
}

void SettingsPanel::showInfo (const juce::String& title, const juce::String& text)
{
    if (auto& f = systemHooks().showMessage)
        return f (juce::MessageBoxIconType::InfoIcon, title, text);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, text, TRANS ("OK"), this);
}

//==================================================================================================

int SettingsPanel::addPlaybackSection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    auto& card = own (std::make_unique<Card>());
    int r = addCardSectionHeader (t, w, TRANS ("Playback"), iconOf (&SvgIcons::createPlayIcon));

    addToggleRowInCard (r, w, TRANS ("ResumeLastPlayback"), TRANS ("RestoreQueueFromSession"),
                        callbacks.getResumeLastPlayback ? callbacks.getResumeLastPlayback() : readBool ("resumeLastPlayback", false),
                        [this] (bool on)
                        {
                            saveSetting ("resumeLastPlayback", on);
                            if (callbacks.setResumeLastPlayback)
                                callbacks.setResumeLastPlayback (on);
                        });
    r += 4;
    addToggleRowInCard (r, w, TRANS ("MinimizeToTray"), TRANS ("RunInTrayWhenClosed"),
                        callbacks.getMinimizeToTray ? callbacks.getMinimizeToTray() : readBool ("minimizeToTray", true),
                        [this] (bool on)
                        {
                            saveSetting ("minimizeToTray", on);
                            if (callbacks.setMinimizeToTray)
                                callbacks.setMinimizeToTray (on);
                        });
    r += 4;
    addToggleRowInCard (r, w, TRANS ("KeepScreenOn"), TRANS ("PreventDisplaySleep"),
                        callbacks.getKeepScreenOn ? callbacks.getKeepScreenOn() : readBool ("keepScreenOn", false),
                        [this] (bool on)
                        {
                            saveSetting ("keepScreenOn", on);
                            if (callbacks.setKeepScreenOn)
                                callbacks.setKeepScreenOn (on);
                        });
    r += 4;

    const auto isDefault = systemHooks().isDefaultPlayer ? systemHooks().isDefaultPlayer() : PlatformUtils::isDefaultPlayer();
    addLabel (TRANS ("SetDefaultPlayer"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, r + 8, w - 80, 20 });
    auto& subtitle = addLabel (isDefault ? TRANS ("KorvoPlayerIsDefault") : TRANS ("OpenAudioWithKorvoPlayerDefault"),
                               Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, r + 28, w - 140, 18 });
    auto& toggle = own (std::make_unique<ToggleSwitch>());
    toggle.setBounds (w - 52, r + 18, 48, 24);
    toggle.setOn (isDefault);
    toggle.setEnabled (! isDefault);
    toggle.onStateChange = [this, &toggle, &subtitle] (bool) { registerAsDefaultPlayer (toggle, subtitle); };

    card.setBounds (16, t, w, r + 54 - t);
    return r + 54;
}

void SettingsPanel::registerAsDefaultPlayer (ToggleSwitch& toggle, juce::Label& subtitle)
{
    juce::String error;
    const auto ok = systemHooks().registerDefaultPlayer ? systemHooks().registerDefaultPlayer (error)
                                                        : PlatformUtils::registerAsDefaultPlayer (error);

    // The switch shows what the desktop now says, not what the click made of it.
    const auto isDefault = systemHooks().isDefaultPlayer ? systemHooks().isDefaultPlayer() : PlatformUtils::isDefaultPlayer();
    toggle.setOn (isDefault);
    toggle.setEnabled (! isDefault);
    subtitle.setText (isDefault ? TRANS ("KorvoPlayerIsDefault") : TRANS ("OpenAudioWithKorvoPlayerDefault"), juce::dontSendNotification);

    if (! ok || ! isDefault)
        showMessage (TRANS ("SetDefaultPlayer"), TRANS ("DefaultPlayerFailed") + (error.isNotEmpty() ? "\n" + error : juce::String()));
}

int SettingsPanel::addMusicLibrarySection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 448);
    int r = addCardSectionHeader (t, w, TRANS ("MusicLibrary"), iconOf (&SvgIcons::createFolderIcon));

    r = addCacheRows (r, w);

    addToggleRowInCard (r, w, TRANS ("DetectFileChanges"), TRANS ("AutoDetectLibraryChanges"), readBool ("fileChangeDetection", true),
                        [this] (bool on)
                        {
                            saveSetting ("fileChangeDetection", on);
                            if (callbacks.setFileChangeDetection)
                                callbacks.setFileChangeDetection (on);
                        });

    const auto cacheFolder = CoverProvider::getCacheDirectory().getFullPathName();
    addLabel (TRANS ("StoragePath") + cacheFolder.upToLastOccurrenceOf ("/", false, false), Theme::Fonts::getCaptionFont (11.0f),
              Theme::Colours::textSecondary, { 28, r + 8, w - 24, 18 });
    return t + 448;
}

int SettingsPanel::addLyricsSection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 352);
    int r = addCardSectionHeader (t, w, TRANS ("Lyrics"), iconOf (&SvgIcons::createLyricsIcon));

    addToggleRowInCard (r, w, TRANS ("NotchLyrics"), TRANS ("NotchLyricsSub"),
                        callbacks.getLyricsShowMiniPlayer ? callbacks.getLyricsShowMiniPlayer() : readBool ("lyricsShowMiniPlayer", false),
                        [this] (bool on)
                        {
                            saveSetting ("lyricsShowMiniPlayer", on);
                            if (callbacks.setLyricsShowMiniPlayer)
                                callbacks.setLyricsShowMiniPlayer (on);
                        });

    struct SliderRow
    {
        const char* title;
        const char* subtitle;
        double min, max, step;
        std::function<float()> Callbacks::* getter;
        std::function<void (float)> Callbacks::* setter;
        const char* key;
        double fallback;
    };
    const SliderRow rows[] = {
        { "SyncedFontSize", "SyncedLyricsFontScale", 0.5, 2.0, 0.1, &Callbacks::getLyricsSyncedFontSize, &Callbacks::setLyricsSyncedFontSize,
          "lyricsSyncedFontSize", 1.0 },
        { "PlainFontSize", "PlainLyricsFontSize", 16.0, 48.0, 1.0, &Callbacks::getLyricsPlainFontSize, &Callbacks::setLyricsPlainFontSize,
          "lyricsPlainFontSize", 24.0 },
        { "PlainLineHeight", "PlainLyricsLineHeight", 20.0, 120.0, 1.0, &Callbacks::getLyricsPlainLineHeight,
          &Callbacks::setLyricsPlainLineHeight, "lyricsPlainLineHeight", 50.0 },
        { "InactiveOpacity", "InactiveLyricsOpacity", 0.2, 1.0, 0.05, &Callbacks::getLyricsInactiveOpacity,
          &Callbacks::setLyricsInactiveOpacity, "lyricsInactiveOpacity", 0.5 },
    };

    for (const auto& row : rows)
    {
        const auto& getter = callbacks.*(row.getter);
        const auto value = getter ? getter() : (float) readDouble (row.key, row.fallback);
        const juce::String key (row.key);
        const auto setter = row.setter;
        addSliderRowInCard (r, w, TRANS (row.title), TRANS (row.subtitle), row.min, row.max, row.step, (double) value,
                            [this, key, setter] (double v)
                            {
                                saveSetting (key, v);
                                if (auto& set = callbacks.*setter)
                                    set ((float) v);
                            },
                            2);
    }
    return t + 352;
}

int SettingsPanel::addVisualizationSection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 200);
    int r = addCardSectionHeader (t, w, TRANS ("Visualization"), iconOf (&SvgIcons::createVisualizationIcon));

    struct Row
    {
        const char* title;
        const char* subtitle;
        const char* key;
        bool fallback;
    };
    const Row rows[] = { { "HDVisualization", "RequireHighPerfGpu", "hdVisualizationEnabled", false },
                         { "PauseOnFocusLoss", "PauseVisOnFocusLoss", "pauseVisOnFocusLoss", true } };

    for (const auto& row : rows)
    {
        addLabel (TRANS (row.title), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, r + 8, w - 80, 20 });
        addLabel (TRANS (row.subtitle), Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, r + 28, w - 140, 18 });
        auto& toggle = own (std::make_unique<ToggleSwitch>());
        toggle.setBounds (w - 52, r + 18, 48, 24);
        toggle.setOn (readBool (row.key, row.fallback));
        const juce::String key (row.key);
        toggle.onStateChange = [key] (bool on) { saveSetting (key, on); };
        r += 60;
    }
    return t + 200;
}
