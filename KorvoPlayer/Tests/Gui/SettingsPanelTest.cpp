#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Library/MusicLibrary.h"
#include "Platform/NotificationManager.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DialogManager.h"
#include "UI/MainComponent.h"
#include "UI/MenuCommandManager.h"
#include "UI/SettingsPanel.h"
#include "UI/SystemShellManager.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
juce::PropertiesFile& store()
{
    auto* s = SharedSettings::getAppProperties().getUserSettings();
    jassert (s != nullptr);
    return *s;
}

// The settings as the next start reads them: the store is closed and opened again from its file.
void reopenStore() { SharedSettings::shutdown(); }

// Every label of the page in order, for finding a row by its title.
juce::Label* findLabel (SettingsPanel& panel, const juce::String& text)
{
    for (auto* c : panel.getOwnedComponents())
        if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == text)
            return l;
    return nullptr;
}

// The first component of type T after the label with this text (the row's control).
template <typename T>
T* controlAfter (SettingsPanel& panel, const juce::String& labelText)
{
    bool seen = false;
    for (auto* c : panel.getOwnedComponents())
    {
        if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == labelText)
            seen = true;
        else if (seen)
            if (auto* t = dynamic_cast<T*> (c))
                return t;
    }
    return nullptr;
}

// A settings panel on a store in a folder of its own, with its dialogs answered by the test.
class SettingsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        SharedSettings::shutdown();
        auto& hooks = SettingsPanel::systemHooks();
        hooks = {};
        hooks.showMessage = [this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
        { messages.add ((icon == juce::MessageBoxIconType::WarningIcon ? "warning|" : "info|") + title + "|" + text); };
        hooks.isDefaultPlayer = [this] { return isDefault; };
        hooks.registerDefaultPlayer = [this] (juce::String& error)
        {
            ++registrations;
            isDefault = registrationWorks;
            if (! registrationWorks)
                error = "xdg-mime failed";
            return registrationWorks;
        };
    }

    void TearDown() override
    {
        panel.reset();
        SettingsPanel::systemHooks() = {};
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    SettingsPanel& makePanel (SettingsPanel::Callbacks callbacks = {})
    {
        panel = std::make_unique<SettingsPanel> (std::move (callbacks));
        panel->setSize (1000, 750);
        panel->resized();
        panel->buildContent();
        return *panel;
    }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<SettingsPanel> panel;
    juce::StringArray messages;
    bool isDefault = false, registrationWorks = true;
    int registrations = 0;
};
} // namespace

TEST_F (SettingsPanelTest, SaveSettingOverloadsWriteTheFileAtOnce)
{
    SettingsPanel::saveSetting ("b", true);
    SettingsPanel::saveSetting ("i", 42);
    SettingsPanel::saveSetting ("d", 0.25);
    SettingsPanel::saveSetting ("s", juce::String ("text"));
    SettingsPanel::saveSetting ("literal", "plain");
    reopenStore();
    EXPECT_TRUE (store().getBoolValue ("b", false));
    EXPECT_EQ (store().getIntValue ("i", 0), 42);
    EXPECT_DOUBLE_EQ (store().getDoubleValue ("d", 0.0), 0.25);
    EXPECT_EQ (store().getValue ("s"), "text");
    EXPECT_EQ (store().getValue ("literal"), "plain"); // not stored as a bool
}

TEST_F (SettingsPanelTest, PageHasTenSectionsAndRebuildsWithoutDuplicates)
{
    auto& p = makePanel();
    const auto starts = p.getSectionStarts();
    ASSERT_EQ (starts.size(), 10u);
    EXPECT_EQ (starts[0], 16);
    EXPECT_EQ (starts[1], 16 + 286 + 12); // the Playback card is 286 high
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GT (starts[i], starts[i - 1]) << i;

    const auto count = p.getOwnedComponents().size();
    p.buildContent();
    p.buildContent();
    EXPECT_EQ (p.getOwnedComponents().size(), count);
    EXPECT_EQ (p.getSectionStarts(), starts);
    // Cards are the viewport's width less 32, at x 16.
    auto* card = dynamic_cast<SettingsPanel::Card*> (p.getOwnedComponents()[0]);
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->getX(), 16);
    EXPECT_EQ (card->getWidth(), p.getViewport().getWidth() - 32);
}

TEST_F (SettingsPanelTest, SidebarAndSearchJump)
{
    auto& p = makePanel();
    auto& view = p.getViewport();

    p.showSection (6);
    EXPECT_EQ (p.getSelectedSection(), 6);
    EXPECT_EQ (view.getViewPositionY(), p.getSectionStarts()[6]);
    p.showSection (42); // outside the sidebar: nothing
    EXPECT_EQ (p.getSelectedSection(), 6);

    struct Case
    {
        juce::String query;
        juce::String label; // expected label, empty: no move
    };
    const Case cases[] = {
        { "   ", {} },
        // Case-insensitive substrings of the text shown (the key itself when no language is loaded).
        { TRANS ("PreventDisplaySleep").substring (1).toUpperCase(), TRANS ("PreventDisplaySleep") }, // only in a subtitle
        { "44.1 kHz", {} },                                     // combo items are not searched
        { TRANS ("ClearLibraryDatabase").toLowerCase(), TRANS ("ClearLibraryDatabase") },
        { "no such row anywhere", {} },
    };
    for (const auto& c : cases)
    {
        view.setViewPosition (0, 100);
        p.getSearchBox().setText (c.query, true);
        // The editor reports the change by a posted message: once a later one has run, it has too.
        bool marker = false;
        juce::MessageManager::callAsync ([&marker] { marker = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&marker] { return marker; }, 5000));
        if (c.label.isEmpty())
        {
            EXPECT_EQ (view.getViewPositionY(), 100) << c.query;
            continue;
        }
        auto* label = findLabel (p, c.label);
        ASSERT_NE (label, nullptr) << c.label;
        EXPECT_EQ (view.getViewPositionY(), juce::jmin (juce::jmax (label->getY() - 20, 0),
                                                        p.getContent().getHeight() - view.getViewHeight()))
            << c.query;
        EXPECT_EQ (p.getSelectedSection(), 6) << "the search leaves the sidebar alone";
    }
}

// Every switch and slider of the page this window owns, through its own control: the key is
// stored, the player's setter hears it, and the value is there after a restart.
TEST_F (SettingsPanelTest, EveryRowStoresItsKeyCallsItsSetterAndSurvivesARestart)
{
    juce::StringArray calls;
    SettingsPanel::Callbacks cb;
    cb.setResumeLastPlayback = [&] (bool v) { calls.add ("resume=" + juce::String ((int) v)); };
    cb.setMinimizeToTray = [&] (bool v) { calls.add ("tray=" + juce::String ((int) v)); };
    cb.setKeepScreenOn = [&] (bool v) { calls.add ("screen=" + juce::String ((int) v)); };
    cb.setFileChangeDetection = [&] (bool v) { calls.add ("watch=" + juce::String ((int) v)); };
    cb.setLoudnessNormalization = [&] (bool v) { calls.add ("loudness=" + juce::String ((int) v)); };
    cb.setLyricsShowMiniPlayer = [&] (bool v) { calls.add ("notchlyrics=" + juce::String ((int) v)); };
    cb.setOscEnabled = [&] (bool v) { calls.add ("osc=" + juce::String ((int) v)); };
    cb.setHttpEnabled = [&] (bool v) { calls.add ("http=" + juce::String ((int) v)); };
    cb.setReduceMotion = [&] (bool v) { calls.add ("motion=" + juce::String ((int) v)); };
    auto& p = makePanel (std::move (cb));

    struct Row
    {
        const char* title;
        const char* key;
        bool defaultValue;
        const char* call; // expected setter call after the click, empty: no setter
    };
    const Row rows[] = {
        { "ResumeLastPlayback", "resumeLastPlayback", false, "resume=1" },
        { "MinimizeToTray", "minimizeToTray", true, "tray=0" },
        { "KeepScreenOn", "keepScreenOn", false, "screen=1" },
        { "BalanceVolumeLoudnessNorm", "loudnessNormalizationEnabled", false, "loudness=1" },
        { "DetectFileChanges", "fileChangeDetection", true, "watch=0" },
        { "ReduceMotion", "reduceMotion", false, "motion=1" },
        { "NotchLyrics", "lyricsShowMiniPlayer", false, "notchlyrics=1" },
        { "HDVisualization", "hdVisualizationEnabled", false, "" },
        { "PauseOnFocusLoss", "pauseVisOnFocusLoss", true, "" },
        { "AllowOSCControl", "oscControlEnabled", true, "osc=0" },
        { "EnableHTTPServer", "httpEnabled", true, "http=0" },
    };
    for (const auto& row : rows)
    {
        auto* toggle = controlAfter<ToggleSwitch> (p, TRANS (row.title));
        ASSERT_NE (toggle, nullptr) << row.title;
        EXPECT_EQ (toggle->isOn(), row.defaultValue) << row.title;
        calls.clear();
        toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));
        EXPECT_EQ (store().getBoolValue (row.key, row.defaultValue), ! row.defaultValue) << row.title;
        EXPECT_EQ (calls.joinIntoString (","), juce::String (row.call)) << row.title;
    }

    struct SliderRow
    {
        const char* title;
        const char* key;
        double set, expect;
    };
    const SliderRow sliders[] = {
        { "SyncedFontSize", "lyricsSyncedFontSize", 1.5, 1.5 },
        { "PlainFontSize", "lyricsPlainFontSize", 30.0, 30.0 },
        { "PlainLineHeight", "lyricsPlainLineHeight", 500.0, 120.0 }, // clamped to the range
        { "InactiveOpacity", "lyricsInactiveOpacity", 0.7, 0.7 },
    };
    for (const auto& s : sliders)
    {
        auto* slider = controlAfter<juce::Slider> (p, TRANS (s.title));
        ASSERT_NE (slider, nullptr) << s.title;
        slider->setValue (s.set, juce::sendNotificationSync);
        EXPECT_NEAR (store().getDoubleValue (s.key, -1.0), s.expect, 1e-9) << s.title;
    }

    // The next start reads what the clicks stored, and the page shows it.
    panel.reset();
    reopenStore();
    auto& again = makePanel();
    for (const auto& row : rows)
    {
        auto* toggle = controlAfter<ToggleSwitch> (again, TRANS (row.title));
        ASSERT_NE (toggle, nullptr) << row.title;
        EXPECT_EQ (toggle->isOn(), ! row.defaultValue) << row.title;
    }
    for (const auto& s : sliders)
        EXPECT_NEAR (controlAfter<juce::Slider> (again, TRANS (s.title))->getValue(), s.expect, 1e-6) << s.title;
}

TEST_F (SettingsPanelTest, RemoteInputChecks)
{
    struct Case
    {
        const char* text;
        bool port, host;
    };
    const Case cases[] = {
        { "0", false, false },        { "65536", false, false },      { "08000", true, false },     { "8000", true, false },
        { "", false, false },         { "65535", true, false },       { "0.0.0.0", false, true },   { "127.0.0.1", false, true },
        { "192.168.1.20", false, true }, { "192.168.01.20", false, false }, { "1..2.3", false, false }, { "192.168.1", false, false },
        { "192.168.1.20.", false, false }, { "256.1.1.1", false, false }, { "1.2.3.-4", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SettingsPanel::isValidPortText (c.text), c.port) << c.text;
        EXPECT_EQ (SettingsPanel::isValidHostText (c.text), c.host) << c.text;
    }
}

TEST_F (SettingsPanelTest, OscApplyStoresAllOrNothingAndHttpApplyRestarts)
{
    juce::StringArray calls;
    SettingsPanel::Callbacks cb;
    cb.setOscReceiverPort = [&] (int v) { calls.add ("rx=" + juce::String (v)); };
    cb.setOscSenderHost = [&] (juce::String v) { calls.add ("host=" + v); };
    cb.setOscSenderPort = [&] (int v) { calls.add ("tx=" + juce::String (v)); };
    cb.setOscProtocol = [&] (int v) { calls.add ("proto=" + juce::String (v)); };
    cb.restartOsc = [&] { calls.add ("restartOsc"); };
    cb.setHttpPort = [&] (int v) { calls.add ("http=" + juce::String (v)); };
    cb.restartHttpServer = [&] { calls.add ("restartHttp"); };
    auto& p = makePanel (std::move (cb));

    auto* rx = controlAfter<juce::TextEditor> (p, TRANS ("ReceiverPort"));
    auto* host = controlAfter<juce::TextEditor> (p, TRANS ("SenderIP"));
    auto* tx = controlAfter<juce::TextEditor> (p, TRANS ("SenderPort"));
    auto* http = controlAfter<juce::TextEditor> (p, TRANS ("Port"));
    ASSERT_TRUE (rx != nullptr && host != nullptr && tx != nullptr && http != nullptr);
    auto clickOscApply = [&]
    {
        for (auto* c : p.getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS ("Apply"))
                return b->onClick();
    };

    struct Case
    {
        const char* rx;
        const char* host;
        const char* tx;
        const char* warning; // empty: applied
    };
    const Case cases[] = {
        { "0", "192.168.1.20", "9001", "InvalidReceiverPort" },
        { "8000", "192.168.01.20", "9001", "InvalidSenderIP" },
        { "8000", "192.168.1.20", "65536", "InvalidSenderPort" },
        { "08000", "192.168.1.20", "9001", "" },
    };
    for (const auto& c : cases)
    {
        rx->setText (c.rx);
        host->setText (c.host);
        tx->setText (c.tx);
        messages.clear();
        calls.clear();
        clickOscApply();
        ASSERT_EQ (messages.size(), 1) << c.rx << " " << c.host << " " << c.tx;
        if (juce::String (c.warning).isNotEmpty())
        {
            EXPECT_TRUE (messages[0].startsWith ("warning|" + TRANS (c.warning))) << messages[0];
            EXPECT_TRUE (calls.isEmpty());
            EXPECT_FALSE (store().containsKey ("oscReceiverPort")) << "nothing is stored on a refusal";
        }
        else
        {
            EXPECT_EQ (calls.joinIntoString (","), "rx=8000,host=192.168.1.20,tx=9001,proto=0,restartOsc");
            EXPECT_EQ (store().getIntValue ("oscReceiverPort"), 8000);
            EXPECT_EQ (store().getValue ("oscSenderHost"), "192.168.1.20");
            EXPECT_TRUE (messages[0].contains ("192.168.1.20:9001")) << messages[0];
        }
    }

    // The HTTP card's Apply is the second one on the page.
    juce::TextButton* httpApply = nullptr;
    for (auto* c : p.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS ("Apply"))
            httpApply = b;
    ASSERT_NE (httpApply, nullptr);
    for (auto* bad : { "0", "65536", "" })
    {
        http->setText (bad);
        calls.clear();
        messages.clear();
        httpApply->onClick();
        EXPECT_TRUE (calls.isEmpty()) << bad;
        ASSERT_EQ (messages.size(), 1);
        EXPECT_TRUE (messages[0].startsWith ("warning|" + TRANS ("InvalidPort")));
    }
    http->setText ("8081");
    calls.clear();
    httpApply->onClick();
    EXPECT_EQ (calls.joinIntoString (","), "http=8081,restartHttp");
    EXPECT_EQ (store().getIntValue ("httpPort"), 8081);
}

TEST_F (SettingsPanelTest, AddressRowsSayWhereTheServersAnswer)
{
    SettingsPanel::Callbacks cb;
    cb.getHttpLocalAddress = [] { return juce::String ("192.168.7.7"); };
    cb.getOscLocalAddress = [] { return juce::String ("192.168.7.7"); };
    {
        auto& p = makePanel (cb);
        EXPECT_EQ (controlAfter<juce::Label> (p, TRANS ("ServerIPAddress"))->getText(), "127.0.0.1");
        EXPECT_EQ (controlAfter<juce::Label> (p, TRANS ("ServerIpThisMachine"))->getText(), "127.0.0.1");
    }
    SettingsPanel::saveSetting ("httpLanAccess", true);
    SettingsPanel::saveSetting ("oscLanAccess", true);
    auto& p = makePanel (cb);
    EXPECT_EQ (controlAfter<juce::Label> (p, TRANS ("ServerIPAddress"))->getText(), "192.168.7.7");
    EXPECT_NE (findLabel (p, TRANS ("ShareIpWithRemoteClientToken")), nullptr);
}

TEST_F (SettingsPanelTest, FailedDefaultPlayerRegistrationResetsTheSwitchAndSaysSo)
{
    registrationWorks = false;
    auto& p = makePanel();
    auto* toggle = controlAfter<ToggleSwitch> (p, TRANS ("SetDefaultPlayer"));
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->isOn());
    toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));
    EXPECT_EQ (registrations, 1);
    EXPECT_FALSE (toggle->isOn()) << "the switch follows the desktop, not the click";
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("warning|")) << messages[0];

    registrationWorks = true;
    messages.clear();
    toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));
    EXPECT_TRUE (toggle->isOn());
    EXPECT_FALSE (toggle->isEnabled());
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (SettingsPanelTest, SampleRateLimitChoices)
{
    const std::pair<double, int> cases[] = { { 0.0, 0 }, { 44100.0, 1 }, { 88200.4, 3 }, { 100000.0, 0 }, { 384000.0, 7 } };
    for (auto [limit, position] : cases)
        EXPECT_EQ (SettingsPanel::sampleRateLimitPosition (limit), position) << limit;
    EXPECT_EQ (SettingsPanel::sampleRateLimitForPosition (7), 384000.0);
    EXPECT_EQ (SettingsPanel::sampleRateLimitForPosition (0), 0.0);
    EXPECT_EQ (SettingsPanel::sampleRateLimitForPosition (8), 0.0);
}

TEST_F (SettingsPanelTest, ExportImportRoundTripAndRefusals)
{
    SettingsPanel::saveSetting ("language", 3);
    SettingsPanel::saveSetting ("oscSenderHost", juce::String ("10.0.0.2"));
    SettingsPanel::saveSetting ("lyricsPlainFontSize", 30.0);
    const auto backup = tmp.file ("backup.settings");
    juce::String error;
    ASSERT_TRUE (SettingsPanel::exportSettingsTo (backup, error)) << error;

    // The import replaces the whole set.
    SettingsPanel::saveSetting ("language", 5);
    SettingsPanel::saveSetting ("strayKey", true);
    ASSERT_TRUE (SettingsPanel::importSettingsFrom (backup, error)) << error;
    reopenStore();
    EXPECT_EQ (store().getIntValue ("language"), 3);
    EXPECT_EQ (store().getValue ("oscSenderHost"), "10.0.0.2");
    EXPECT_DOUBLE_EQ (store().getDoubleValue ("lyricsPlainFontSize"), 30.0);
    EXPECT_FALSE (store().containsKey ("strayKey"));

    const auto fullText = backup.loadFileAsString();
    struct Bad
    {
        const char* name;
        juce::String text;
    };
    const Bad bad[] = {
        { "foreign root", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"language\" val=\"9\"/></PROPERTIES>" },
        { "no VALUE", "<?xml version=\"1.0\"?><KorvoPlayerSettings><OTHER name=\"a\" val=\"b\"/></KorvoPlayerSettings>" },
        { "VALUE without val", "<KorvoPlayerSettings><VALUE name=\"language\"/></KorvoPlayerSettings>" },
        { "truncated", fullText.substring (0, fullText.length() / 2) },
        { "empty", "" },
    };
    const auto before = SettingsPanel::settingsBackupText();
    for (const auto& b : bad)
    {
        const auto f = tmp.file (juce::String (b.name).replace (" ", "_") + ".settings");
        f.replaceWithText (b.text);
        error.clear();
        EXPECT_FALSE (SettingsPanel::importSettingsFrom (f, error)) << b.name;
        EXPECT_TRUE (error.isNotEmpty()) << b.name;
        EXPECT_EQ (SettingsPanel::settingsBackupText(), before) << b.name << ": the store must stay as it was";
    }
    reopenStore();
    EXPECT_EQ (store().getIntValue ("language"), 3);

    // Lower-case VALUE tags restore; a later duplicate wins; an empty val is an empty text.
    const auto lower = tmp.file ("lower.settings");
    lower.replaceWithText ("<KorvoPlayerSettings><value name=\"a\" val=\"1\"/><VALUE name=\"a\" val=\"2\"/>"
                           "<VALUE name=\"e\" val=\"\"/></KorvoPlayerSettings>");
    ASSERT_TRUE (SettingsPanel::importSettingsFrom (lower, error)) << error;
    EXPECT_EQ (store().getValue ("a"), "2");
    EXPECT_TRUE (store().containsKey ("e"));
    EXPECT_FALSE (store().containsKey ("language"));
}

TEST_F (SettingsPanelTest, ImportThroughTheButtonReportsARefusal)
{
    auto& p = makePanel();
    const auto foreign = tmp.file ("foreign.settings");
    foreign.replaceWithText ("<PROPERTIES><VALUE name=\"x\" val=\"1\"/></PROPERTIES>");
    SettingsPanel::systemHooks().chooseFile = [&] (bool save, const juce::String&, const juce::File&, std::function<void (const juce::File&)> done)
    {
        EXPECT_FALSE (save);
        done (foreign);
    };
    SettingsPanel::saveSetting ("keep", true);
    for (auto* c : p.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS ("Import"))
            b->onClick();
    ASSERT_EQ (messages.size(), 1);
    EXPECT_TRUE (messages[0].startsWith ("warning|" + TRANS ("ImportSettings"))) << messages[0];
    EXPECT_TRUE (store().getBoolValue ("keep", false));
    EXPECT_FALSE (store().containsKey ("x"));
}

TEST_F (SettingsPanelTest, DangerRowsActOnlyAfterOk)
{
    int cleared = 0, reset = 0, wiped = 0;
    SettingsPanel::Callbacks cb;
    cb.clearLibrary = [&] { ++cleared; };
    cb.resetAllSettings = [&] { ++reset; };
    cb.deleteAllDataAndQuit = [&] { ++wiped; };
    auto& p = makePanel (std::move (cb));
    bool answer = false;
    juce::StringArray asked;
    SettingsPanel::systemHooks().confirm = [&] (const juce::String& title, const juce::String&, std::function<void (bool)> done)
    {
        asked.add (title);
        done (answer);
    };
    auto press = [&] (const char* key)
    {
        for (auto* c : p.getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS (key))
                return b->onClick();
        FAIL() << key;
    };
    for (auto* key : { "Clear", "Reset", "DeleteAll" })
        press (key);
    EXPECT_EQ (cleared + reset + wiped, 0);
    EXPECT_EQ (asked.size(), 3);
    answer = true;
    for (auto* key : { "Clear", "Reset", "DeleteAll" })
        press (key);
    EXPECT_EQ (cleared, 1);
    EXPECT_EQ (reset, 1);
    EXPECT_EQ (wiped, 1);
}

//==================================================================================================
// The running player: the window from the gear, the wiring, and clearing the library.

namespace
{
class SettingsWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousData = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        SharedSettings::shutdown();
        SettingsPanel::systemHooks() = {};
        SettingsPanel::systemHooks().isDefaultPlayer = [] { return false; };
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
    }

    void TearDown() override
    {
        mc.reset();
        NotificationManager::getInstance().shutdown();
        SettingsPanel::systemHooks() = {};
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

TEST_F (SettingsWiring, RowsReachTheRunningPlayer)
{
    SettingsPanel::Callbacks cb;
    mc->fillSettingsCallbacks (cb);
    auto& engine = mc->getPlaybackEngine();

    cb.setLoudnessNormalization (true);
    EXPECT_TRUE (engine.loudnessNormalizationEnabled.load());
    EXPECT_TRUE (cb.getLoudnessNormalization());
    cb.setLoudnessNormalization (false);
    EXPECT_FALSE (engine.loudnessNormalizationEnabled.load());

    cb.setReduceMotion (true);
    EXPECT_TRUE (cb.getReduceMotion());

    cb.setFileChangeDetection (false);
    EXPECT_FALSE (mc->getMusicLibrary().areFolderWatchersEnabled());
    cb.setFileChangeDetection (true);

    // Without an output device the device rows change nothing and write no profile.
    if (engine.deviceManager.getCurrentAudioDevice() == nullptr)
    {
        cb.setSampleRateLimit (48000.0);
        EXPECT_EQ (cb.getSampleRateLimit(), 0.0);
        EXPECT_FALSE (cb.getExclusiveMode());
        EXPECT_TRUE (cb.getOutputDeviceName().isEmpty());
    }

    cb.setLanguage (0);
    EXPECT_EQ (store().getIntValue ("language", -1), 0);
    // Other tests of this binary read the keys untranslated.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

TEST_F (SettingsWiring, ClearingTheLibraryLeavesAnEmptyDatabaseAfterRestart)
{
    auto& library = mc->getMusicLibrary();
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "a", "b" }, 1.0);
    juce::StringArray paths;
    for (const auto& t : tracks)
        paths.add (t.filePath);
    const auto db = AppPaths::getDataFolder().getChildFile ("library.db");
    ASSERT_TRUE (db.existsAsFile());
    ASSERT_EQ (library.database->countTracksByPaths (paths), 2);
    // Tracks written since the last checkpoint sit in the log; a log left beside a new file would
    // be replayed into it.
    ASSERT_TRUE (db.getSiblingFile ("library.db-wal").existsAsFile());

    mc->clearLibraryDatabase();
    EXPECT_TRUE (library.getLibraryFolders().isEmpty());
    EXPECT_EQ (library.database->countTracksByPaths (paths), 0);
    mc.reset();

    // After the process is gone, nothing of the old log is left beside the file...
    EXPECT_FALSE (db.getSiblingFile ("library.db-wal").exists() && db.getSiblingFile ("library.db-wal").getSize() > 0);
    // ...and the next start finds no tracks and no folders.
    MusicLibrary fresh;
    ASSERT_TRUE (fresh.openDatabase (db));
    EXPECT_TRUE (fresh.getLibraryFolders().isEmpty());
    EXPECT_EQ (fresh.database->countTracksByPaths (paths), 0);
}

TEST_F (SettingsPanelTest, AboutCardButtonsOpenTheReviewPageAndAnEscapedMailDraft)
{
    juce::StringArray opened;
    SettingsPanel::systemHooks().openUrl = [&] (const juce::URL& url) { opened.add (url.toString (true)); };
    auto& p = makePanel();
    for (auto* c : p.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && (b->getName() == "writeReview" || b->getName() == "bugReport"))
            b->onClick();
    ASSERT_EQ (opened.size(), 2);
    EXPECT_TRUE (opened[0].startsWith ("https://"));
    EXPECT_TRUE (opened[1].startsWith ("mailto:"));
    EXPECT_TRUE (opened[1].contains ("?subject=") && opened[1].contains ("&body="));
    const auto body = opened[1].fromFirstOccurrenceOf ("&body=", false, false);
    EXPECT_FALSE (body.containsAnyOf (" \n")) << "spaces and line breaks are escaped";
    EXPECT_TRUE (juce::URL::removeEscapeChars (body).contains ("1.0.0\n\n"));
}

TEST_F (SettingsWiring, SettingsCommandOpensTheWindowOnceAndReopensItCentred)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto* dialogs = mc->getDialogManager();
    ASSERT_NE (dialogs, nullptr);
    EXPECT_TRUE (mc->perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)));
    auto* panel = dialogs->getSettingsPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getWidth(), 1000);
    EXPECT_EQ (panel->getHeight(), 750);

    panel->setBounds (10, 10, 1200, 900);
    panel->closeButtonPressed();
    EXPECT_FALSE (panel->isVisible());
    dialogs->showSettings();
    EXPECT_EQ (dialogs->getSettingsPanel(), panel) << "one window for the dialog manager's life";
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getBounds().getWidth(), 1000);
    EXPECT_EQ (panel->getSectionStarts().size(), 10u);
    panel->setVisible (false);
}
