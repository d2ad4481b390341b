/*
 * Builds four settings cards and runs the exchange with the desktop about the default player. A
 * toggle or slider shows the value from a getter callback where one is given, else the stored
 * setting or its default; a change is saved first and then passed to the setter, if there is one.
 * The default-player state is shared by all panels: one background job at a time asks or
 * registers, and its answer returns on the message thread and updates the listed panels. The radio
 * directory address is checked as text before it is saved.
 */
#include "UI/SettingsPanel.h"
#include "Library/CoverProvider.h"
#include "Platform/PlatformUtils.h"
#include "Platform/ProcessRunner.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/SharedSettings.h"

// Playback, Library, Lyrics and Visualization cards.

namespace settingsgeneral_detail
{
SettingsPanel::IconFactory iconOf (std::unique_ptr<juce::Drawable> (*f) (float, juce::Colour, juce::uint8))
{
    return [f] (float size, juce::Colour colour) { return f (size, colour, 212); };
}

// Taller than the rows alone: the cache rows, the file-change row and the radio directory row.
constexpr int libraryCardHeight = 504;

// The desktop's default-player answer and the pages showing it; message thread only.
struct DefaultPlayerQuestion
{
    // Empty until the desktop has answered once; showDefaultPlayerState keeps the switch disabled
    // for that time.
    std::optional<bool> lastAnswer;
    // running covers either kind of job, a plain question or a registration, and registering marks
    // the second kind. registrationPending is a click made during a question, held until
    // finishDefaultPlayerJob can start it.
    bool running = false, registering = false, registrationPending = false;
    juce::WeakReference<SettingsPanel> pendingRequester;
    juce::Array<juce::WeakReference<SettingsPanel>> pages;
};

// One instance for the whole program, so an answer outlives the panel that asked and is there for
// the next one to show at once.
DefaultPlayerQuestion& defaultPlayerQuestion()
{
    static DefaultPlayerQuestion q;
    return q;
}
} // namespace settingsgeneral_detail

// One shared object, handed out by reference: setting a hook changes it for every panel. Where a
// hook is empty, the methods here turn to the real system.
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

// The fallback serves a missing store or a missing key. A stored text that holds no number reads
// as 0 instead.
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
    // Created before its rows but sized at the end, when r tells how tall they have become.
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

    // The last known answer at once; the desktop's own follows when it arrives.
    addLabel (TRANS ("SetDefaultPlayer"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, r + 8, w - 80, 20 });
    defaultPlayerSubtitle = &addLabel ({}, Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, r + 28, w - 140, 18 });
    auto& toggle = own (std::make_unique<ToggleSwitch>());
    toggle.setBounds (w - 52, r + 18, 48, 24);
    // The new position is ignored: the switch is enabled only while the last answer is no, so a
    // click can only ask for registration.
    toggle.onStateChange = [this] (bool) { registerAsDefaultPlayer(); };
    defaultPlayerToggle = &toggle;
    // Has to follow the two assignments above, because showDefaultPlayerState returns without
    // effect while either pointer is null.
    askDesktopForDefaultPlayer();

    card.setBounds (16, t, w, r + 54 - t);
    return r + 54;
}

// The answer is stored before the loop because each page reads it from the shared state. Panels
// closed meanwhile give null here and leave the list at the next ask.
void SettingsPanel::noteDefaultPlayerAnswer (bool isDefault)
{
    auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    q.lastAnswer = isDefault;
    for (auto& page : q.pages)
        if (auto* p = page.get())
            p->showDefaultPlayerState();
}

// True during a registration as well, as both kinds of job set running.
bool SettingsPanel::isAskingDesktop()
{
    return settingsgeneral_detail::defaultPlayerQuestion().running;
}

void SettingsPanel::askDesktopForDefaultPlayer()
{
    auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    // Dropping dead entries here keeps the list from growing with each closed panel; a panel that
    // builds its page again is still listed once.
    q.pages.removeIf ([] (auto& page) { return page.get() == nullptr; });
    q.pages.addIfNotAlreadyThere (this);
    // A running question (or registration, which asks afterwards) answers this page too.
    if (! q.running)
        startDefaultPlayerJob (false, this);
    showDefaultPlayerState();
}

// A second click while a registration runs or waits is dropped, and a click during a plain
// question is parked together with its panel. For example, opening the page with a known answer of
// no starts a new question, and a click before that ends sets registrationPending.
void SettingsPanel::registerAsDefaultPlayer()
{
    auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    if (q.registering || q.registrationPending)
        return;
    if (q.running)
    {
        q.registrationPending = true;
        q.pendingRequester = this;
    }
    else
    {
        startDefaultPlayerJob (true, this);
    }
    for (auto& page : q.pages)
        if (auto* p = page.get())
            p->showDefaultPlayerState();
}

// Callers make sure that no job is running. Both flags are set before the thread starts, so an ask
// or a click that comes later sees the job. The hooks for asking and registering are called on the
// launched thread, not on the message thread.
void SettingsPanel::startDefaultPlayerJob (bool registerFirst, juce::WeakReference<SettingsPanel> requester)
{
    auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    q.running = true;
    q.registering = registerFirst;
    // Copies: the thread must not read the hooks while a test or the page replaces them.
    auto ask = systemHooks().isDefaultPlayer;
    auto registration = registerFirst ? systemHooks().registerDefaultPlayer : nullptr;
    juce::Thread::launch ([ask, registration, registerFirst, requester]
    {
        juce::String error;
        auto ok = true;
        if (registerFirst)
            ok = registration ? registration (error) : PlatformUtils::registerAsDefaultPlayer (error);
        // The switch shows what the desktop now says, not what the click made of it.
        const auto isDefault = ask ? ask() : PlatformUtils::isDefaultPlayer();
        // The worker only carries requester along; finishDefaultPlayerJob resolves it on the
        // message thread.
        juce::MessageManager::callAsync ([isDefault, registerFirst, ok, error, requester]
                                         { finishDefaultPlayerJob (isDefault, registerFirst, ok, error, requester); });
    });
}

// The order matters. running is cleared first, then a parked registration starts and sets the
// flags again, and only then do the pages update. Were they updated before that start, they would
// show the plain question's no and turn the clicked switch back off.
void SettingsPanel::finishDefaultPlayerJob (bool isDefault, bool registered, bool ok, const juce::String& error,
                                            juce::WeakReference<SettingsPanel> requester)
{
    auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    q.running = false;
    q.registering = false;
    if (q.registrationPending)
    {
        q.registrationPending = false;
        startDefaultPlayerJob (true, std::exchange (q.pendingRequester, nullptr));
    }
    noteDefaultPlayerAnswer (isDefault);

    // A plain question ends silently. A registration is reported as failed when the call failed or
    // when the desktop does not name this player afterwards, and only to the panel that asked, if
    // it still exists.
    if (auto* page = requester.get(); page != nullptr && registered && (! ok || ! isDefault))
        page->showMessage (TRANS ("SetDefaultPlayer"), TRANS ("DefaultPlayerFailed") + (error.isNotEmpty() ? "\n" + error : juce::String()));
}

void SettingsPanel::showDefaultPlayerState()
{
    if (defaultPlayerToggle == nullptr || defaultPlayerSubtitle == nullptr)
        return;
    const auto& q = settingsgeneral_detail::defaultPlayerQuestion();
    const auto registering = q.registering || q.registrationPending;
    const auto isDefault = q.lastAnswer.value_or (false);
    // While registering, the switch keeps the click's position until the desktop answers.
    if (! registering)
        defaultPlayerToggle->setOn (isDefault);
    // Without an answer the switch is disabled, with a no it can be clicked, and with a yes it is
    // on and disabled, so this row offers no way to undo the registration.
    defaultPlayerToggle->setEnabled (q.lastAnswer.has_value() && ! isDefault && ! registering);
    // Until the first answer the row reads as its plain description with the switch held off.
    defaultPlayerSubtitle->setText (isDefault ? TRANS ("KorvoPlayerIsDefault") : TRANS ("OpenAudioWithKorvoPlayerDefault"),
                                    juce::dontSendNotification);
}

int SettingsPanel::addMusicLibrarySection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    // The height is a constant and does not follow r: another row needs a larger
    // libraryCardHeight, or it runs over the card's edge and into the next section.
    own (std::make_unique<Card>()).setBounds (16, t, w, libraryCardHeight);
    int r = addCardSectionHeader (t, w, TRANS ("MusicLibrary"), iconOf (&SvgIcons::createFolderIcon));

    r = addCacheRows (r, w);

    addToggleRowInCard (r, w, TRANS ("DetectFileChanges"), TRANS ("AutoDetectLibraryChanges"), readBool ("fileChangeDetection", true),
                        [this] (bool on)
                        {
                            saveSetting ("fileChangeDetection", on);
                            if (callbacks.setFileChangeDetection)
                                callbacks.setFileChangeDetection (on);
                        });

    // The radio page's station directory; it reads the stored address at every search.
    addLabel (TRANS ("RadioDirectory"), Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, r + 8, w - 410, 20 });
    addLabel (TRANS ("RadioDirectoryHint"), Theme::Fonts::getCaptionFont (12.0f), Theme::Colours::textSecondary, { 28, r + 28, w - 410, 18 });
    auto& editor = own (std::make_unique<juce::TextEditor> ("radioDirectoryUrl"));
    editor.setFont (Theme::Fonts::getBodyFont (13.0f));
    editor.setTextToShowWhenEmpty (TRANS ("RadioDirectoryOff"), Theme::Colours::textSecondary);
    editor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::inputBg);
    editor.setColour (juce::TextEditor::textColourId, Theme::Colours::textPrimary);
    editor.setColour (juce::TextEditor::outlineColourId, Theme::Colours::separator);
    editor.setIndents (8, 8);
    editor.setText (readString ("radioDirectoryUrl", {}), false);
    editor.setBounds (w - 374, r + 12, 260, 30);
    editor.onReturnKey = [this] { applyRadioDirectory(); };
    radioDirectoryEditor = &editor;
    auto& apply = own (std::make_unique<juce::TextButton> (TRANS ("Save")));
    apply.setName ("SaveRadioDirectory");
    apply.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    apply.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    apply.setBounds (w - 104, r + 12, 100, 30);
    apply.onClick = [this] { applyRadioDirectory(); };
    r += 56;

    const auto cacheFolder = CoverProvider::getCacheDirectory().getFullPathName();
    // Shows the folder that contains the cover cache: /a/b/covers gives /a/b.
    addLabel (TRANS ("StoragePath") + cacheFolder.upToLastOccurrenceOf ("/", false, false), Theme::Fonts::getCaptionFont (11.0f),
              Theme::Colours::textSecondary, { 28, r + 8, w - 24, 18 });
    return t + libraryCardHeight;
}

// Judges the text alone. Empty text is accepted, which is how the setting is cleared. Otherwise
// the scheme, the authority, the host and the port are checked in turn, and the first failure
// refuses the text.
bool SettingsPanel::isValidDirectoryUrlText (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return true;
    // Runs after trim(), so the whitespace meant here is inside the text. A length of exactly 2048
    // still passes.
    if (t.containsAnyOf (" \t\r\n\\\"<>") || t.length() > 2048)
        return false;
    const auto lower = t.toLowerCase();
    // Holds the length of the matched prefix, or 0 for any other scheme. Comparing in lower case
    // lets a scheme typed in capitals pass.
    const auto schemeLength = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : 0;
    if (schemeLength == 0)
        return false;

    const auto rest = t.substring (schemeLength);
    // The authority ends at whichever of the three characters comes first. In host:80/a?b the
    // slash is at 7 and the question mark at 9, so end is 7 and the authority is host:80.
    auto end = rest.length();
    for (auto c : { '/', '?', '#' })
        if (const auto i = rest.indexOfChar (c); i >= 0)
            end = juce::jmin (end, i);
    const auto authority = rest.substring (0, end);
    // A user name or password would be a secret in the settings file.
    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;

    // Host, then an optional ":port"; an IPv6 literal stands in brackets.
    auto host = authority, port = juce::String();
    const auto close = authority.startsWithChar ('[') ? authority.indexOfChar (']') : -1;
    if (authority.startsWithChar ('['))
    {
        // Refuses a missing closing bracket, where close is -1, and an empty pair, where it is 1.
        // For [::1]:80 close is 4, the host is ::1 and the port is :80.
        if (close < 2)
            return false;
        host = authority.substring (1, close);
        port = authority.substring (close + 1);
        if (! host.containsOnly ("0123456789abcdefABCDEF:.") || (port.isNotEmpty() && ! port.startsWithChar (':')))
            return false;
    }
    else
    {
        // The last colon splits host and port, and port keeps its colon as in the bracketed case.
        // The text a:b:80 leaves a:b as the host, which the character check below refuses.
        if (authority.containsChar (':'))
        {
            port = authority.fromLastOccurrenceOf (":", true, false);
            host = authority.upToLastOccurrenceOf (":", false, false);
        }
        if (host.isEmpty() || host.startsWithChar ('.') || host.startsWithChar ('-') || host.contains ("..")
            || ! host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
            return false;
    }
    // Both branches deliver the port with its colon, which is cut off here. A lone colon at the
    // end is not taken as "no port": it sends empty text to isValidPortText.
    return port.isEmpty() || isValidPortText (port.substring (1));
}

// Reached from the Return key and from the Save button. A refused text stays in the editor and the
// stored address is left alone; an accepted one is stored trimmed and put back, so the editor
// shows what was saved.
void SettingsPanel::applyRadioDirectory()
{
    if (radioDirectoryEditor == nullptr)
        return;
    const auto text = radioDirectoryEditor->getText().trim();
    if (! isValidDirectoryUrlText (text))
    {
        showMessage (TRANS ("RadioDirectory"), TRANS ("RadioDirectoryInvalid"));
        return;
    }
    saveSetting ("radioDirectoryUrl", text);
    radioDirectoryEditor->setText (text, false);
}

int SettingsPanel::addLyricsSection (int t, int pageWidth)
{
    using namespace settingsgeneral_detail;
    const auto w = pageWidth - 32;
    own (std::make_unique<Card>()).setBounds (16, t, w, 352);
    int r = addCardSectionHeader (t, w, TRANS ("Lyrics"), iconOf (&SvgIcons::createLyricsIcon));

    // The sheet's colours and layout live over the main window; without a menu bar this is its door.
    auto& sheet = own (std::make_unique<juce::TextButton> (TRANS ("MoreLyricsSettings")));
    sheet.setName ("OpenLyricsSheet");
    sheet.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    sheet.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    sheet.setBounds (w - 184, t + 10, 180, 28);
    sheet.setEnabled (callbacks.openLyricsSheet != nullptr);
    sheet.onClick = [this]
    {
        if (! callbacks.openLyricsSheet)
            return;
        // The sheet lives in the main window; this window would stand over it.
        closeButtonPressed();
        callbacks.openLyricsSheet();
    };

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
        // Pointers to members let one loop serve four settings. The setter is looked up at each
        // change, so one assigned after the page was built is used.
        std::function<float()> Callbacks::* getter;
        std::function<void (float)> Callbacks::* setter;
        const char* key;
        // Keep it between min and max: it is the slider's value when there is neither a getter nor
        // a stored setting.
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
        // Set before the handler is attached, so that showing the stored state does not save it
        // again.
        toggle.setOn (readBool (row.key, row.fallback));
        const juce::String key (row.key);
        // These two rows have no callback, so a change goes only to the settings. saveSetting is
        // called without a panel here and has to stay static.
        toggle.onStateChange = [key] (bool on) { saveSetting (key, on); };
        r += 60;
    }
    return t + 200;
}
