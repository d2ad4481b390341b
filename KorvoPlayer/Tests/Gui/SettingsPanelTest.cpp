#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Gui/MainWindowOnJack.h"
#include "Library/MusicLibrary.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "UI/Controls/NotificationManager.h"
#include "Gui/SharedOutputKit.h"
#include "Support/PrivateBus.h"
#include "UI/NotchMiniPlayerWindow.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DialogManager.h"
#include "Web/StoreWindow.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/SettingsPanel.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/SidebarManager.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Utils/UdpPort.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
        hooks.isDefaultPlayer = [this] { return isDefault.load(); };
        hooks.registerDefaultPlayer = [this] (juce::String& error)
        {
            ++registrations;
            const bool works = registrationWorks;
            isDefault = works;
            if (! works)
                error = "xdg-mime failed";
            return works;
        };
    }

    void TearDown() override
    {
        panel.reset();
        // The desktop is asked on a thread that calls this fixture's hooks: let it finish first.
        EXPECT_TRUE (runMessageLoopUntil ([] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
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
    std::atomic<bool> isDefault { false }, registrationWorks { true };
    std::atomic<int> registrations { 0 };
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

// Opened, the window itself holds the keyboard. Tab enters its first control and shift+Tab its
// last, both inside the window, so a keyboard user can reach the search and the switches; both
// did nothing, and a key typed next was lost.
TEST_F (SettingsPanelTest, TabFromTheOpenedWindowEntersItsControls)
{
    auto& p = makePanel();
    p.setVisible (true);
    for (const bool backwards : { false, true })
    {
        SCOPED_TRACE (backwards ? "shift+Tab" : "Tab");
        ASSERT_TRUE (runMessageLoopUntil ([&p]
        {
            p.toFront (true);
            if (p.getPeer() != nullptr && p.getPeer()->isFocused() && ! p.hasKeyboardFocus (false))
                p.grabKeyboardFocus();
            return p.hasKeyboardFocus (false);
        }, 10000)) << "the window did not take the keyboard";
        p.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, backwards ? juce::ModifierKeys::shiftModifier : 0, 0));
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        EXPECT_TRUE (p.getContentComponent()->isParentOf (focused)) << typeid (*focused).name();
        if (! backwards)
            EXPECT_EQ (focused, &p.getSearchBox()) << "the search comes first";
        else
            EXPECT_NE (focused, &p.getSearchBox()) << "the search is not the last control";
    }
    p.getSearchBox().grabKeyboardFocus();
    p.getPeer()->handleKeyPress (juce::KeyPress ('q', 0, 'q'));
    EXPECT_EQ (p.getSearchBox().getText(), "q") << "a key in the search box is typed there";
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

// The Apply summaries in the shipped languages: the box's title says what was applied, once;
// the message under it has one line per value and does not say it again.
TEST_F (SettingsPanelTest, ApplySummariesPutEachPieceOnItsOwnLine)
{
    korvotest::ShippedLanguages shipped;
    const std::pair<int, const char*> languages[] = { { 0, "English" }, { 7, "French" } };
    for (const auto& [index, name] : languages)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (shipped.choose (index), name);

        auto& p = makePanel();
        controlAfter<juce::TextEditor> (p, TRANS ("ReceiverPort"))->setText ("8000");
        controlAfter<juce::TextEditor> (p, TRANS ("SenderIP"))->setText ("192.168.1.20");
        controlAfter<juce::TextEditor> (p, TRANS ("SenderPort"))->setText ("9001");
        controlAfter<juce::TextEditor> (p, TRANS ("Port"))->setText ("8081");
        juce::Array<juce::TextButton*> applies;
        for (auto* c : p.getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS ("Apply"))
                applies.add (b);
        ASSERT_EQ (applies.size(), 2);

        struct Expected
        {
            const char* title;
            std::vector<std::pair<juce::String, juce::String>> lines; // starts, ends
        };
        const auto onOff = [] (bool on) { return on ? TRANS ("ON") : TRANS ("OFF"); };
        const Expected expected[] = {
            { "OSCSettingsApplied",
              { { TRANS ("Target: "), "192.168.1.20:9001" }, { TRANS ("LocalPort"), "8000" }, { TRANS ("Protocol: "), "UDP" },
                { TRANS ("OSC Control: "), onOff (SettingsPanel::readBool ("oscControlEnabled", true)) } } },
            { "HTTPSettingsApplied",
              { { TRANS ("Port: "), "8081" }, { TRANS ("Server: "), onOff (SettingsPanel::readBool ("httpEnabled", true)) } } },
        };
        for (int i = 0; i < 2; ++i)
        {
            const auto& e = expected[i];
            messages.clear();
            applies[i]->onClick();
            ASSERT_EQ (messages.size(), 1);
            const auto heading = TRANS (e.title);
            ASSERT_TRUE (messages[0].startsWith ("info|" + heading + "|")) << messages[0];
            const auto lines = juce::StringArray::fromLines (messages[0].fromFirstOccurrenceOf ("info|" + heading + "|", false, false));
            EXPECT_FALSE (lines.joinIntoString ("\n").containsIgnoreCase (heading)) << "the title again: " << lines.joinIntoString (" / ");
            ASSERT_EQ (lines.size(), (int) e.lines.size()) << lines.joinIntoString (" / ");
            for (size_t l = 0; l < e.lines.size(); ++l)
                EXPECT_EQ (lines[(int) l], e.lines[l].first + e.lines[l].second);
        }
    }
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
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    EXPECT_FALSE (toggle->isOn());
    ASSERT_TRUE (toggle->isEnabled());
    toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));
    EXPECT_FALSE (toggle->isEnabled()) << "no second registration while one runs";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return messages.size() == 1; }, 10000));
    EXPECT_EQ (registrations.load(), 1);
    EXPECT_FALSE (toggle->isOn()) << "the switch follows the desktop, not the click";
    EXPECT_TRUE (toggle->isEnabled());
    EXPECT_TRUE (messages[0].startsWith ("warning|")) << messages[0];

    registrationWorks = true;
    messages.clear();
    toggle->mouseDown (korvotest::mouseAt (*toggle, { 5, 5 }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    EXPECT_EQ (registrations.load(), 2);
    EXPECT_TRUE (toggle->isOn());
    EXPECT_FALSE (toggle->isEnabled());
    EXPECT_TRUE (messages.isEmpty());
}

// xdg-mime takes seconds per audio type: building the page (opening it, a language change, a skin
// rebuild) must never wait for the desktop's answer.
TEST_F (SettingsPanelTest, DefaultPlayerRowNeverWaitsForTheDesktop)
{
    struct Gate
    {
        juce::WaitableEvent entered, released { true };
        std::atomic<int> messageThreadCalls { 0 }, threadCalls { 0 };
        std::atomic<bool> answer { false };
    };
    auto gate = std::make_shared<Gate>();
    const auto blockingHook = [gate]
    {
        // On the message thread it would freeze the test: count it and answer at once.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            ++gate->messageThreadCalls;
            return gate->answer.load();
        }
        ++gate->threadCalls;
        gate->entered.signal();
        gate->released.wait (30000);
        return gate->answer.load();
    };
    const auto isDefaultText = TRANS ("KorvoPlayerIsDefault");

    // A first answer, "not the default", becomes the last known one.
    auto& p = makePanel();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    auto* toggle = controlAfter<ToggleSwitch> (p, TRANS ("SetDefaultPlayer"));
    ASSERT_NE (toggle, nullptr);
    EXPECT_TRUE (toggle->isEnabled());

    // A rebuild shows that answer at once while the desktop is still being asked.
    SettingsPanel::systemHooks().isDefaultPlayer = blockingHook;
    gate->answer = true;
    p.buildContent();
    ASSERT_EQ (gate->messageThreadCalls.load(), 0) << "the page build asked the desktop on the message thread";
    ASSERT_TRUE (gate->entered.wait (10000));
    toggle = controlAfter<ToggleSwitch> (p, TRANS ("SetDefaultPlayer"));
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->isOn());
    EXPECT_EQ (findLabel (p, isDefaultText), nullptr);

    // A second rebuild while the question runs asks nothing more and gets the same answer.
    p.buildContent();
    toggle = controlAfter<ToggleSwitch> (p, TRANS ("SetDefaultPlayer"));
    gate->released.signal();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return toggle->isOn(); }, 10000));
    EXPECT_FALSE (toggle->isEnabled());
    EXPECT_NE (findLabel (p, isDefaultText), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    EXPECT_EQ (gate->threadCalls.load(), 1) << "one question at a time";

    // Closing the page while the desktop is asked: the late answer touches nothing of it and
    // reaches the next page.
    gate->released.reset();
    gate->answer = false;
    p.buildContent();
    ASSERT_TRUE (gate->entered.wait (10000));
    panel.reset();
    gate->released.signal();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    auto& next = makePanel();
    EXPECT_EQ (findLabel (next, isDefaultText), nullptr) << "the last answer shows at once";
    toggle = controlAfter<ToggleSwitch> (next, TRANS ("SetDefaultPlayer"));
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->isOn());
    EXPECT_TRUE (toggle->isEnabled());
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! SettingsPanel::isAskingDesktop(); }, 10000));
    EXPECT_EQ (gate->messageThreadCalls.load(), 0);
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
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getName() == TRANS (key))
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

TEST_F (SettingsPanelTest, RadioDirectoryRowTakesAnHttpAddressOrNothing)
{
    auto& p = makePanel();
    auto* editor = controlAfter<juce::TextEditor> (p, TRANS ("RadioDirectory"));
    juce::Button* save = nullptr;
    for (auto* c : p.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == "SaveRadioDirectory")
            save = b;
    ASSERT_TRUE (editor != nullptr && save != nullptr);
    EXPECT_TRUE (editor->getText().isEmpty()) << "search is off until an address is set";

    struct Case
    {
        const char* text;
        const char* stored; // null: refused, the stored address stays
    };
    const Case cases[] = {
        { "https://stations.example.org/json", "https://stations.example.org/json" },
        { "  http://127.0.0.1:8089/  ", "http://127.0.0.1:8089/" },
        { "HTTPS://Radio.Example.org", "HTTPS://Radio.Example.org" },
        { "http://[::1]:8089/api", "http://[::1]:8089/api" },
        { "", "" }, // search off
        { "ftp://stations.example.org/", nullptr },
        { "stations.example.org", nullptr },
        { "https://", nullptr },
        { "https:///json", nullptr },
        { "https://user:secret@stations.example.org/", nullptr },
        { "https://stations.example.org:99999/", nullptr },
        { "https://stations.example.org:/", nullptr },
        { "https://bad host.org/", nullptr },
        { "https://stations..example.org/", nullptr },
        { "http://[::1/", nullptr },
    };
    SettingsPanel::saveSetting ("radioDirectoryUrl", "http://before.example.org/");
    for (const auto& c : cases)
    {
        const auto before = store().getValue ("radioDirectoryUrl");
        messages.clear();
        editor->setText (c.text);
        save->onClick();
        if (c.stored != nullptr)
        {
            EXPECT_TRUE (messages.isEmpty()) << c.text;
            EXPECT_EQ (store().getValue ("radioDirectoryUrl", "missing"), c.stored) << c.text;
            EXPECT_EQ (editor->getText(), c.stored);
        }
        else
        {
            ASSERT_EQ (messages.size(), 1) << c.text;
            EXPECT_TRUE (messages[0].startsWith ("warning|" + TRANS ("RadioDirectory"))) << messages[0];
            EXPECT_EQ (store().getValue ("radioDirectoryUrl"), before) << c.text;
        }
    }

    // Return in the field saves too, and the next start shows the address.
    editor->setText ("https://stations.example.org/");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return store().getValue ("radioDirectoryUrl") == "https://stations.example.org/"; }, 5000));
    panel.reset();
    reopenStore();
    auto& again = makePanel();
    EXPECT_EQ (controlAfter<juce::TextEditor> (again, TRANS ("RadioDirectory"))->getText(), "https://stations.example.org/");
}

//==================================================================================================
// The Library card's caches.

namespace settingscachetest_detail
{
void writeBytes (const juce::File& f, int n)
{
    f.getParentDirectory().createDirectory();
    // replaceWithData deletes the file for no bytes.
    if (n == 0)
    {
        ASSERT_TRUE (f.create());
        return;
    }
    juce::MemoryBlock block ((size_t) n, true);
    ASSERT_TRUE (f.replaceWithData (block.getData(), block.getSize()));
}

std::vector<SettingsPanel::CacheStatusRow*> bars (SettingsPanel& p)
{
    std::vector<SettingsPanel::CacheStatusRow*> rows;
    for (auto* c : p.getOwnedComponents())
        if (auto* r = dynamic_cast<SettingsPanel::CacheStatusRow*> (c))
            rows.push_back (r);
    return rows;
}

// The statistics label of a cache row: the second caption below its title.
juce::Label* statsLabel (SettingsPanel& p, const char* titleKey)
{
    auto* title = findLabel (p, TRANS (titleKey));
    if (title == nullptr)
        return nullptr;
    auto& owned = p.getOwnedComponents();
    return dynamic_cast<juce::Label*> (owned[owned.indexOf (title) + 2]);
}

juce::Button* cacheButton (SettingsPanel& p, const char* titleKey, const juce::String& name)
{
    auto& owned = p.getOwnedComponents();
    for (int i = owned.indexOf (findLabel (p, TRANS (titleKey))); i >= 0 && i < owned.size(); ++i)
        if (auto* b = dynamic_cast<juce::Button*> (owned[i]); b != nullptr && b->getName() == name)
            return b;
    return nullptr;
}
} // namespace settingscachetest_detail

TEST_F (SettingsPanelTest, CacheFiguresCountWhatEachCacheHolds)
{
    using namespace settingscachetest_detail;
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, int>> covers, audioDb; // relative path, size
        const char *coverText, *audioDbText;
        int c, d;
    };
    const Case cases[] = {
        { "empty", {}, {}, "0 files, 0 B", "0 files, 0 B", 0, 0 },
        // Only images directly in the cover folder count; TheAudioDB files count at any depth.
        { "mixed",
          { { "a.jpg", 1000 }, { "b.png", 1048 }, { "c.jpeg", 0 }, { "d.webp", 500 }, { "sub/e.jpg", 700 }, { "notes.txt", 9 } },
          { { "deep/er/x.json", 1536 } },
          "3 files, 2.0 KB", "1 file, 1.5 KB", 3, 1 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto data = AppPaths::getDataFolder();
        data.getChildFile ("CoverCache").deleteRecursively();
        data.getChildFile ("AudioDbCache").deleteRecursively();
        for (const auto& [path, size] : k.covers)
            writeBytes (data.getChildFile ("CoverCache").getChildFile (path), size);
        for (const auto& [path, size] : k.audioDb)
            writeBytes (data.getChildFile ("AudioDbCache").getChildFile (path), size);

        auto& p = makePanel();
        auto* cover = statsLabel (p, "CoverCache");
        auto* audioDb = statsLabel (p, "AudioDBCache");
        ASSERT_NE (cover, nullptr);
        ASSERT_NE (audioDb, nullptr);
        EXPECT_EQ (cover->getText(), "...") << "the page never waits for the scan";
        ASSERT_TRUE (runMessageLoopUntil ([&] { return cover->getText() != "..." && audioDb->getText() != "..."; }, 10000));
        EXPECT_EQ (cover->getText(), k.coverText);
        EXPECT_EQ (audioDb->getText(), k.audioDbText);

        const auto rows = bars (p);
        ASSERT_EQ (rows.size(), 3u);
        const auto total = juce::jmax (k.c, k.d, k.c + k.d);
        const int counts[] = { k.c, k.d, k.c + k.d };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (rows[(size_t) i]->count, counts[i]) << i;
            EXPECT_EQ (rows[(size_t) i]->maxCount, total) << i;
        }

        // A rebuilt page shows the last scan's bars at once and placeholders until its own scan.
        p.buildContent();
        EXPECT_EQ (statsLabel (p, "CoverCache")->getText(), "...");
        EXPECT_EQ (bars (p)[2]->count, k.c + k.d);
    }
}

TEST_F (SettingsPanelTest, CacheBarsPaintTheirShareOfTheTotal)
{
    struct Case
    {
        int count, maxCount;
        float filled; // share of the width in the accent colour
    };
    const Case cases[] = { { 3, 4, 0.75f }, { 1, 4, 0.25f }, { 4, 4, 1.0f }, { 0, 0, 0.0f }, { 9, 4, 1.0f } };
    for (const auto& k : cases)
    {
        SettingsPanel::CacheStatusRow row;
        row.count = k.count;
        row.maxCount = k.maxCount;
        row.setSize (400, 44);
        const auto image = row.createComponentSnapshot (row.getLocalBounds(), false, 1.0f);
        int accent = 0;
        for (int x = 0; x < 400; ++x)
            if (image.getPixelAt (x, 44 - 4).withAlpha (1.0f) == Theme::Colours::accent.withAlpha (1.0f))
                ++accent;
        EXPECT_NEAR (accent, k.filled * 400.0f, 4.0f) << k.count << "/" << k.maxCount;
    }
}

// A card painted through its parent, as a scroll repaints it (a clip somewhere over it), must show
// the pixels of its whole face drawn directly over the page backdrop, at every size, and nothing
// outside the clip.
TEST_F (SettingsPanelTest, CardsPaintTheirFaceAtEverySizeAndClip)
{
    struct Size
    {
        int w, h;
    };
    const Size sizes[] = { { 1, 1 }, { 20, 40 }, { 33, 124 }, { 34, 124 }, { 708, 504 }, { 708, 3 }, { 500, 300 } };
    const juce::Rectangle<int> clips[] = { { 0, 0, 800, 700 },  { 0, 150, 800, 120 }, { 0, 0, 800, 35 }, { 500, 0, 300, 700 },
                                           { 40, 20, 30, 600 }, { 30, 29, 900, 1 },   { 22, 0, 4, 700 } };
    const auto sentinel = juce::Colour (0xff102030);
    const juce::Point<int> at (16, 20);

    SettingsPanel::Card card;
    juce::Component parent;
    parent.setSize (800, 700);
    parent.addAndMakeVisible (card);
    for (const auto& size : sizes)
    {
        juce::Image expected (juce::Image::ARGB, 800, 700, true);
        {
            juce::Graphics g (expected);
            g.fillAll (Theme::Colours::dialogDarkBackground);
            g.reduceClipRegion (juce::Rectangle<int> (at.x, at.y, size.w, size.h));
            g.setOrigin (at);
            SettingsPanel::Card::paintFace (g, size.w, size.h);
        }

        // One card resized from size to size: each paint after a resize shows the new size.
        card.setBounds (at.x, at.y, size.w, size.h);
        for (const auto& clip : clips)
        {
            juce::Image painted (juce::Image::ARGB, 800, 700, true);
            {
                juce::Graphics g (painted);
                g.fillAll (sentinel);
                g.reduceClipRegion (clip);
                g.fillAll (Theme::Colours::dialogDarkBackground);
                parent.paintEntireComponent (g, false);
            }
            int worst = 0, differing = 0;
            for (int y = 0; y < 700; ++y)
                for (int x = 0; x < 800; ++x)
                {
                    const auto a = painted.getPixelAt (x, y);
                    const auto b = clip.contains (x, y) ? expected.getPixelAt (x, y) : sentinel;
                    const int d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                              std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
                    worst = juce::jmax (worst, d);
                    differing += d > 0 ? 1 : 0;
                }
            EXPECT_LE (worst, 1) << size.w << "x" << size.h << " clip " << clip.toString().toStdString();
            EXPECT_LE (differing, 4) << size.w << "x" << size.h << " clip " << clip.toString().toStdString();
        }
    }
}

TEST_F (SettingsPanelTest, ClearingACacheAsksFirstAndEmptiesItsFolder)
{
    using namespace settingscachetest_detail;
    const auto data = AppPaths::getDataFolder();
    const auto covers = data.getChildFile ("CoverCache"), audioDb = data.getChildFile ("AudioDbCache");
    writeBytes (covers.getChildFile ("a.jpg"), 10);
    writeBytes (audioDb.getChildFile ("images/b.jpg"), 10);

    bool answer = false;
    juce::StringArray asked;
    SettingsPanel::systemHooks().confirm = [&] (const juce::String& title, const juce::String&, std::function<void (bool)> done)
    {
        asked.add (title);
        done (answer);
    };
    juce::Array<juce::File> opened;
    SettingsPanel::systemHooks().openFolder = [&] (const juce::File& f) { opened.add (f); };
    auto& p = makePanel();

    cacheButton (p, "CoverCache", "OpenCacheFolder")->onClick();
    EXPECT_EQ (opened, juce::Array<juce::File> ({ covers }));

    // Cancel: nothing deleted, the page is not rebuilt.
    juce::Component::SafePointer<juce::Component> firstRow (p.getOwnedComponents()[0]); // gone once the page is rebuilt
    cacheButton (p, "CoverCache", "ClearCache")->onClick();
    cacheButton (p, "AudioDBCache", "ClearCache")->onClick();
    EXPECT_EQ (asked, juce::StringArray (TRANS ("ClearCoverCache"), TRANS ("ClearAudioDBCache")));
    // A rebuild would have been posted before this marker.
    bool flushed = false;
    juce::MessageManager::callAsync ([&] { flushed = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return flushed; }, 5000));
    EXPECT_TRUE (covers.getChildFile ("a.jpg").existsAsFile());
    EXPECT_TRUE (audioDb.getChildFile ("images/b.jpg").existsAsFile());
    EXPECT_NE (firstRow, nullptr);

    // OK: the cover folder is emptied and kept, TheAudioDB's is removed; then the page rebuilds.
    answer = true;
    cacheButton (p, "CoverCache", "ClearCache")->onClick();
    EXPECT_TRUE (covers.isDirectory());
    EXPECT_EQ (covers.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    cacheButton (p, "AudioDBCache", "ClearCache")->onClick();
    EXPECT_FALSE (audioDb.exists());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return firstRow == nullptr; }, 5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { auto* l = statsLabel (p, "AudioDBCache"); return l != nullptr && l->getText() != "..."; }, 10000));
    EXPECT_EQ (statsLabel (p, "CoverCache")->getText(), "0 files, 0 B");
}

//==================================================================================================
// The running player: the window from the gear, the wiring, and clearing the library.

using SettingsWiring = korvotest::SettingsOverLoadedWindow;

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
    if (engine.getDeviceManager().getCurrentAudioDevice() == nullptr)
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

namespace settingswiring_detail
{
// Another program reading the database (korvo_db_reader) for as long as this object lives.
class OutsideReader
{
public:
    OutsideReader (const juce::File& db, const char* table)
    {
        // Everything the child needs is made before fork: the child of a threaded process may only exec.
        const auto program = korvotest::dbReaderPath().toStdString();
        const auto path = db.getFullPathName().toStdString();
        const std::string tableName (table);
        int in[2], out[2];
        if (program.empty() || ::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::dup2 (in[0], 0);
            ::dup2 (out[1], 1);
            for (int fd : { in[0], in[1], out[0], out[1] })
                ::close (fd);
            ::execl (program.c_str(), program.c_str(), path.c_str(), tableName.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        char c = 0;
        while (::read (out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close (out[0]);
    }

    ~OutsideReader() { stop(); }

    void stop()
    {
        if (input >= 0)
            ::close (input);
        input = -1;
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    std::string line; // "ready <rows>" once it reads the file

private:
    pid_t pid = -1;
    int input = -1;
};
} // namespace settingswiring_detail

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
    // Tracks written since the last checkpoint sit in the log.
    ASSERT_TRUE (db.getSiblingFile ("library.db-wal").existsAsFile());

    // With another program reading the file, closing ours neither checkpoints nor removes the log
    // and its index: left beside the new file, they would be taken for its own.
    settingswiring_detail::OutsideReader reader (db, "tracks");
    ASSERT_EQ (reader.line, "ready 2");
    const auto wal = db.getSiblingFile ("library.db-wal"), shm = db.getSiblingFile ("library.db-shm");
    ASSERT_TRUE (wal.existsAsFile() && shm.existsAsFile());
    const auto oldWal = wal.getFileIdentifier(), oldShm = shm.getFileIdentifier();

    mc->clearLibraryDatabase();
    // The old log and its index are gone: what stands beside the new file now is its own (the
    // reader still holds the old ones open, so their numbers cannot have been reused).
    EXPECT_NE (wal.getFileIdentifier(), oldWal);
    EXPECT_NE (shm.getFileIdentifier(), oldShm);
    EXPECT_TRUE (library.getLibraryFolders().isEmpty());
    EXPECT_EQ (library.database->countTracksByPaths (paths), 0);
    // The new file takes writes.
    const auto added = korvotest::addSilentTracks (library, tmp.file ("lib2"), { "c" }, 1.0);
    EXPECT_EQ (library.database->countTracksByPaths ({ added[0].filePath }), 1);
    mc.reset();
    reader.stop();

    // The next start finds no old track and no folder, and what was added after the clearing.
    MusicLibrary fresh;
    ASSERT_TRUE (fresh.openDatabase (db));
    EXPECT_TRUE (fresh.getLibraryFolders().isEmpty());
    EXPECT_EQ (fresh.database->countTracksByPaths (paths), 0);
    EXPECT_EQ (fresh.database->countTracksByPaths ({ added[0].filePath }), 1);
}

namespace settingswiring_detail
{
// A settings window wired to the running player as the dialog manager wires it.
std::unique_ptr<SettingsPanel> wiredPanel (MainComponent& mc)
{
    SettingsPanel::Callbacks cb;
    mc.fillSettingsCallbacks (cb);
    auto p = std::make_unique<SettingsPanel> (std::move (cb));
    p->setSize (1000, 750);
    p->resized();
    p->buildContent();
    return p;
}

void click (ToggleSwitch& toggle) { toggle.mouseDown (korvotest::mouseAt (toggle, { 5, 5 })); }

// The first line an HTTP server on this loopback port answers to a plain GET, empty when none does.
juce::String httpStatusLine (int port)
{
    juce::StreamingSocket s;
    if (! s.connect ("127.0.0.1", port, 2000))
        return {};
    const juce::String request ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (s.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8()) < 0)
        return {};
    juce::String line;
    char c = 0;
    while (line.length() < 200 && s.waitUntilReady (true, 3000) == 1 && s.read (&c, 1, true) == 1 && c != '\r')
        line += c;
    return line;
}

// The Apply button of a card: the first one after the card's own row label.
juce::TextButton* applyAfter (SettingsPanel& p, const juce::String& labelText)
{
    bool seen = false;
    for (auto* c : p.getOwnedComponents())
    {
        if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == labelText)
            seen = true;
        else if (auto* b = dynamic_cast<juce::TextButton*> (c); seen && b != nullptr && b->getButtonText() == TRANS ("Apply"))
            return b;
    }
    return nullptr;
}
} // namespace settingswiring_detail

// The port rows through their Apply buttons: the servers answer on the new port and no longer
// on the one before.
TEST_F (SettingsWiring, PortRowsMoveTheServersToTheNewPortOnly)
{
    using namespace settingswiring_detail;
    auto& engine = mc->getPlaybackEngine();
    SettingsPanel::systemHooks().showMessage = [] (juce::MessageBoxIconType, const juce::String&, const juce::String&) {};
    auto panel = wiredPanel (*mc);
    auto* httpEditor = controlAfter<juce::TextEditor> (*panel, TRANS ("Port"));
    auto* oscEditor = controlAfter<juce::TextEditor> (*panel, TRANS ("ReceiverPort"));
    auto* httpApply = applyAfter (*panel, TRANS ("Port"));
    auto* oscApply = applyAfter (*panel, TRANS ("ReceiverPort"));
    ASSERT_TRUE (httpEditor != nullptr && oscEditor != nullptr && httpApply != nullptr && oscApply != nullptr);

    juce::OSCSender sender;
    auto volumeOver = [&] (int port, float volume)
    {
        return sender.connect ("127.0.0.1", port) && sender.send (juce::OSCMessage ("/player/volume", volume));
    };

    int previousHttp = 0, previousOsc = 0;
    for (int step = 0; step < 2; ++step)
    {
        const auto http = korvotest::unusedLoopbackTcpPort(), osc = korvotest::unusedLoopbackUdpPort();
        ASSERT_TRUE (http > 0 && osc > 0);
        httpEditor->setText (juce::String (http));
        httpApply->onClick();
        oscEditor->setText (juce::String (osc));
        oscApply->onClick();
        EXPECT_EQ (store().getIntValue ("httpPort"), http);
        EXPECT_EQ (store().getIntValue ("oscReceiverPort"), osc);

        EXPECT_TRUE (httpStatusLine (http).startsWith ("HTTP/1.")) << "port " << http;
        const auto volume = step == 0 ? 0.25f : 0.5f;
        ASSERT_TRUE (volumeOver (osc, volume));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (engine.getVolumeTarget() - volume) < 1e-4f; }, 5000)) << "port " << osc;

        if (previousHttp > 0)
        {
            EXPECT_TRUE (httpStatusLine (previousHttp).isEmpty()) << "the old HTTP port still answers";
            // Nothing listens on the old OSC port any more: it can be bound again.
            juce::DatagramSocket old;
            EXPECT_TRUE (old.bindToPort (previousOsc, "127.0.0.1")) << "the old OSC port is still held";
        }
        previousHttp = http;
        previousOsc = osc;
    }
}

// Keep the screen on, through its switch: the desktop's screen saver (on a bus of the test's
// own) is asked to stay off while the player plays, and released when the switch goes off.
TEST_F (SettingsWiring, KeepScreenOnRowInhibitsTheScreenSaverWhilePlaying)
{
    using namespace settingswiring_detail;
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    juce::StringArray calls;
    korvotest::FakeService saver ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  [&] (const korvo::dbus::Message& m, korvo::dbus::Connection& c)
                                  {
                                      const auto args = m.arguments();
                                      calls.add (m.getMember() + (m.getMember() == "UnInhibit" && ! args.empty() ? " " + juce::String (args[0].integer) : juce::String()));
                                      c.send (m.getMember() == "Inhibit" ? m.methodReturn().add (korvo::dbus::Value::ofUInt32 (7)) : m.methodReturn());
                                  });
    ASSERT_TRUE (saver.ok);

    auto& engine = mc->getPlaybackEngine();
    engine.isPlaying.store (true);
    auto panel = wiredPanel (*mc);
    auto* toggle = controlAfter<ToggleSwitch> (*panel, TRANS ("KeepScreenOn"));
    ASSERT_NE (toggle, nullptr);
    ASSERT_FALSE (toggle->isOn());

    click (*toggle);
    EXPECT_TRUE (store().getBoolValue ("keepScreenOn", false));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.size() == 1; }, 10000));
    EXPECT_EQ (calls[0], "Inhibit");
    EXPECT_TRUE (mc->getShellManager()->isKeepAwakeHeld());

    click (*toggle);
    EXPECT_FALSE (store().getBoolValue ("keepScreenOn", true));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return calls.size() == 2; }, 10000));
    EXPECT_EQ (calls[1], "UnInhibit 7");
    engine.isPlaying.store (false);
}

// The notch mini player's switch opens and removes its window in the running player.
TEST_F (SettingsWiring, NotchRowOpensAndRemovesTheNotchWindow)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    using namespace settingswiring_detail;
    auto* shell = mc->getShellManager();
    ASSERT_NE (shell, nullptr);
    ASSERT_EQ (shell->notchMiniPlayer, nullptr);
    auto panel = wiredPanel (*mc);
    auto* toggle = controlAfter<ToggleSwitch> (*panel, TRANS ("NotchMiniPlayer"));
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->isOn());

    click (*toggle);
    ASSERT_NE (shell->notchMiniPlayer, nullptr);
    // On the desktop, shown when a track plays or the pointer comes near.
    EXPECT_TRUE (shell->notchMiniPlayer->isOnDesktop());
    EXPECT_TRUE (store().getBoolValue ("notchMiniPlayerEnabled", false));
    // A rebuilt page shows the window's state.
    panel->buildContent();
    toggle = controlAfter<ToggleSwitch> (*panel, TRANS ("NotchMiniPlayer"));
    EXPECT_TRUE (toggle->isOn());

    click (*toggle);
    EXPECT_EQ (shell->notchMiniPlayer, nullptr);
    EXPECT_FALSE (store().getBoolValue ("notchMiniPlayerEnabled", true));
}

// Exclusive mode, through its switch, moves the output from the shared ALSA type to the
// exclusive one on the same device (a file sink of the test's own ALSA configuration), keeps
// it in the device's profile, and back.
TEST_F (SettingsWiring, ExclusiveRowMovesTheTestDeviceToTheExclusiveType)
{
    using namespace settingswiring_detail;
    const juce::String sinkName ("Korvo settings sink");
    const auto conf = tmp.file ("asound.conf");
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvoset { type file slave.pcm \"korvosetnull\" file \"" + tmp.file ("out.raw").getFullPathName()
                                       + "\" format \"raw\"\n  hint { show on description \"" + sinkName + "\" } }\n"
                                       "pcm.korvosetnull { type null }\n"));
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    ::setenv (ExclusiveOutput::extraPcmsVariable, "korvoset", 1);
    snd_config_update_free_global();
    struct Restore
    {
        ~Restore()
        {
            ::unsetenv (ExclusiveOutput::extraPcmsVariable);
            ::unsetenv ("ALSA_CONFIG_PATH");
            snd_config_update_free_global();
        }
    } restore;
    const auto unopened = korvotest::restartOnSharedOutput (mc, sinkName);
    ASSERT_NE (mc, nullptr);
    if (unopened.isNotEmpty())
        GTEST_SKIP() << "the shared ALSA type cannot open the test sink here: " << unopened;
    auto& engine = mc->getPlaybackEngine();
    auto& dm = engine.getDeviceManager();

    auto panel = wiredPanel (*mc);
    auto* toggle = panel->getExclusiveModeToggle();
    ASSERT_NE (toggle, nullptr);
    EXPECT_FALSE (toggle->isOn());
    const auto sharedId = engine.getCurrentOutputDeviceId();

    click (*toggle);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getTypeName(), ExclusiveOutput::typeName);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getName(), sinkName);
    EXPECT_TRUE (toggle->isOn());
    // What the next start reads: the profile file says exclusive for this device.
    OutputDeviceProfileManager reread;
    reread.profilesFile = engine.outputProfiles.profilesFile;
    reread.load();
    const auto* profile = reread.getProfile (sharedId);
    ASSERT_NE (profile, nullptr) << sharedId;
    EXPECT_TRUE (profile->exclusiveMode);

    click (*toggle);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getTypeName(), ExclusiveOutput::sharedTypeName);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getName(), sinkName);
    dm.closeAudioDevice();
}

// Without a menu bar, the Lyrics card is the way to the lyrics sheet: it slides in over the
// main window.
TEST_F (SettingsWiring, LyricsCardOpensTheSheetOverTheMainWindow)
{
    mc->setSize (1200, 800);
    auto panel = settingswiring_detail::wiredPanel (*mc);
    juce::Button* open = nullptr;
    for (auto* c : panel->getOwnedComponents())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == "OpenLyricsSheet")
            open = b;
    ASSERT_NE (open, nullptr);
    EXPECT_TRUE (open->isEnabled());
    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    EXPECT_FALSE (sheet->isVisible());

    panel->setVisible (true);
    open->onClick();
    EXPECT_EQ (sheet->getParentComponent(), mc.get());
    EXPECT_TRUE (sheet->isVisible());
    EXPECT_FALSE (panel->isVisible()) << "the settings window steps aside for the sheet";

    // Without the player behind it the button stays, but does nothing.
    SettingsPanel bare ({});
    bare.setSize (1000, 750);
    bare.buildContent();
    for (auto* c : bare.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == "OpenLyricsSheet")
            EXPECT_FALSE (b->isEnabled());
}

// The lyrics sheet opens below the title bar: the window buttons there, closing included, still
// take their clicks while it is open.
TEST_F (SettingsWiring, TheLyricsSheetLeavesTheWindowButtonsInReach)
{
    korvo::anim::Clock::setSourceForTesting ([] { return 1.0e9; });
    struct RestoreClock
    {
        ~RestoreClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    } restoreClock;

    mc->setSize (1200, 800);
    mc->setVisible (true); // hit tests find only shown components
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    mc->showLyricsSettings();
    korvo::anim::Clock::setSourceForTesting ([] { return 1.0e9 + 1000.0; });
    korvo::anim::AnimatorUpdater::updateAllForTesting();
    ASSERT_TRUE (sheet->isVisible());
    ASSERT_EQ (sheet->getParentComponent(), mc.get());
    EXPECT_EQ (sheet->getBounds(), juce::Rectangle<int> (800, bar->getBottom(), 400, 800 - bar->getBottom()));

    // A start-up toast (no audio device here) may still stand over the bar; it goes on its own.
    for (auto* child : mc->getChildren())
        if (auto* toast = dynamic_cast<NotificationToast*> (child))
            toast->setVisible (false);

    int found = 0;
    for (const char* name : { "Minimize", "Maximize", "Close" })
        for (auto* child : bar->getChildren())
            if (child->getName() == name && child->isVisible())
            {
                ++found;
                const auto centre = mc->getLocalPoint (child, child->getLocalBounds().getCentre());
                auto* hit = mc->getComponentAt (centre);
                EXPECT_TRUE (hit == child || child->isParentOf (hit)) << name << " is covered by "
                                                                       << (hit != nullptr ? typeid (*hit).name() : "nothing");
            }
    EXPECT_EQ (found, 3);

    // The window grows: the sheet stays at the right edge below the bar.
    mc->setSize (1400, 900);
    EXPECT_EQ (sheet->getBounds(), juce::Rectangle<int> (1000, bar->getBottom(), 400, 900 - bar->getBottom()));
    ASSERT_NE (sheet->getOverlay(), nullptr);
    EXPECT_FALSE (sheet->getOverlay()->getBounds().intersects (bar->getBounds()));
}

// Reset on a copy of a used data folder: the player started on the copy shows what was set;
// after Reset, and again after the next start, every row shows its default, the effect settings
// are gone, and the library and the original folder are untouched.
TEST_F (SettingsWiring, ResetOnACopiedDataFolderGivesDefaultsAndKeepsTheLibrary)
{
    using namespace settingswiring_detail;
    SettingsPanel::systemHooks().confirm = [] (const juce::String&, const juce::String&, std::function<void (bool)> done) { done (true); };
    struct Row
    {
        const char* title;
        const char* key;
        bool defaultValue;
    };
    const Row rows[] = {
        { "ResumeLastPlayback", "resumeLastPlayback", false }, { "MinimizeToTray", "minimizeToTray", true },
        { "BalanceVolumeLoudnessNorm", "loudnessNormalizationEnabled", false }, { "ReduceMotion", "reduceMotion", false },
        { "PauseOnFocusLoss", "pauseVisOnFocusLoss", true }, { "DetectFileChanges", "fileChangeDetection", true },
        { "NotchLyrics", "lyricsShowMiniPlayer", false },
    };
    auto rowStates = [&] (SettingsPanel& p)
    {
        juce::String states;
        for (const auto& row : rows)
            if (auto* t = controlAfter<ToggleSwitch> (p, TRANS (row.title)))
                states << (t->isOn() ? "1" : "0");
        return states;
    };
    const juce::String defaults ("0100110"), flipped ("1011001");

    // A used folder: rows flipped, tracks in the library, effect settings and presets written.
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b" }, 1.0);
    {
        auto panel = wiredPanel (*mc);
        ASSERT_EQ (rowStates (*panel), defaults);
        for (const auto& row : rows)
            click (*controlAfter<ToggleSwitch> (*panel, TRANS (row.title)));
    }
    const auto original = AppPaths::getDataFolder();
    ASSERT_TRUE (original.getChildFile ("dsp_config.xml").replaceWithText ("<DSPConfig/>"));
    ASSERT_TRUE (original.getChildFile ("EQPresets").createDirectory());
    ASSERT_TRUE (original.getChildFile ("EQPresets/Mine.xml").replaceWithText ("<EQ/>"));
    mc.reset();
    SharedSettings::shutdown();
    const auto originalSettings = original.getChildFile ("KorvoPlayer.settings").loadFileAsString();
    ASSERT_TRUE (originalSettings.isNotEmpty());

    const auto copy = tmp.file ("copy");
    ASSERT_TRUE (original.copyDirectoryTo (copy));
    AppPaths::setDataFolderOverride (copy);

    auto startOnCopy = [&]
    {
        mc.reset();
        SharedSettings::shutdown();
        mc = korvotest::makeLoadedMainComponent();
        return mc != nullptr;
    };
    juce::StringArray paths;
    for (const auto& t : tracks)
        paths.add (t.filePath);

    ASSERT_TRUE (startOnCopy());
    {
        auto panel = wiredPanel (*mc);
        EXPECT_EQ (rowStates (*panel), flipped) << "a start on the copy reads what was set";
        ASSERT_EQ (mc->getMusicLibrary().database->countTracksByPaths (paths), 2);

        for (auto* c : panel->getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == TRANS ("Reset"))
                b->onClick();
        // The page rebuilds after the reset has run.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rowStates (*panel) == defaults; }, 5000)) << rowStates (*panel);
        // The running player follows at once, not only the page.
        EXPECT_TRUE (mc->getShellManager()->minimizeToTray);
        EXPECT_FALSE (mc->getShellManager()->notchLyricsShown);
        EXPECT_FALSE (mc->getPlaybackEngine().loudnessNormalizationEnabled.load());
        EXPECT_TRUE (mc->getMusicLibrary().areFolderWatchersEnabled());
        EXPECT_FALSE (copy.getChildFile ("dsp_config.xml").existsAsFile());
        EXPECT_FALSE (copy.getChildFile ("EQPresets").exists());
    }

    ASSERT_TRUE (startOnCopy());
    {
        auto panel = wiredPanel (*mc);
        EXPECT_EQ (rowStates (*panel), defaults) << "the next start keeps the defaults";
        EXPECT_EQ (mc->getMusicLibrary().database->countTracksByPaths (paths), 2) << "reset leaves the library alone";
    }
    mc.reset();
    SharedSettings::shutdown();
    EXPECT_EQ (original.getChildFile ("KorvoPlayer.settings").loadFileAsString(), originalSettings);
    EXPECT_TRUE (original.getChildFile ("EQPresets/Mine.xml").existsAsFile());
    AppPaths::setDataFolderOverride (original);
}

// The background blur, previewed at other values, goes back to its defaults with Reset: in the
// running background, in the settings file and on the rebuilt Appearance card (whose sliders
// store what they show).
TEST_F (SettingsWiring, ResetPutsTheBackgroundBlurBack)
{
    using namespace settingswiring_detail;
    SettingsPanel::systemHooks().confirm = [] (const juce::String&, const juce::String&, std::function<void (bool)> done) { done (true); };
    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    auto panel = wiredPanel (*mc);
    auto button = [&] (const juce::String& text) -> juce::Button*
    {
        for (auto* c : panel->getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    };
    auto shown = [&] (const char* title)
    {
        auto* s = controlAfter<juce::Slider> (*panel, TRANS (title));
        return s != nullptr ? juce::roundToInt (s->getValue()) : -1;
    };
    auto stored = [&] (const char* key)
    {
        juce::PropertiesFile file (store().getFile(), SharedSettings::makeOptions());
        return file.getValue (key, "absent");
    };

    auto* radius = controlAfter<juce::Slider> (*panel, TRANS ("BlurRadius"));
    auto* passes = controlAfter<juce::Slider> (*panel, TRANS ("BlurIterations"));
    auto* preview = button (TRANS ("Preview"));
    auto* motion = controlAfter<ToggleSwitch> (*panel, TRANS ("ReduceMotion"));
    ASSERT_TRUE (radius != nullptr && passes != nullptr && preview != nullptr && motion != nullptr);
    radius->setValue (51.0, juce::sendNotificationSync);
    passes->setValue (4.0, juce::sendNotificationSync);
    preview->onClick();
    ASSERT_EQ (vis->blurRadius, 51);
    ASSERT_EQ (vis->blurIterations, 4);
    ASSERT_EQ (stored ("backgroundBlurRadius"), "51");
    // Reduce motion on: the rebuilt page shows it off again, which tells the rebuild has run.
    click (*motion);
    ASSERT_TRUE (panel->getCallbacks().getReduceMotion());

    auto* reset = button (TRANS ("Reset"));
    ASSERT_NE (reset, nullptr);
    reset->onClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { auto* t = controlAfter<ToggleSwitch> (*panel, TRANS ("ReduceMotion")); return t != nullptr && ! t->isOn(); }, 5000));

    EXPECT_EQ (vis->blurRadius, 24);
    EXPECT_EQ (vis->blurIterations, 2);
    EXPECT_EQ (shown ("BlurRadius"), 24);
    EXPECT_EQ (shown ("BlurIterations"), 2);
    for (const auto& [key, value] : { std::pair { "backgroundBlurRadius", "24" }, std::pair { "backgroundBlurIterations", "2" } })
    {
        const auto inFile = stored (key);
        EXPECT_TRUE (inFile == "absent" || inFile == value) << key << " = " << inFile;
    }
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

// The review page opens in the desktop's browser through xdg-open; the user hears either way.
TEST_F (SettingsPanelTest, WriteAReviewSaysWhetherTheBrowserWasStarted)
{
    auto& p = makePanel();
    juce::Button* review = nullptr;
    for (auto* c : p.getOwnedComponents())
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == "writeReview")
            review = b;
    ASSERT_NE (review, nullptr);

    // A desktop with an xdg-open that notes what it was asked to open, and one without any.
    const auto withOpener = tmp.file ("bin-open"), without = tmp.file ("bin-none");
    withOpener.createDirectory();
    without.createDirectory();
    const auto asked = tmp.file ("asked.txt");
    const auto opener = withOpener.getChildFile ("xdg-open");
    opener.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + asked.getFullPathName() + ".part' && /bin/mv '"
                            + asked.getFullPathName() + ".part' '" + asked.getFullPathName() + "'\n", false, false, "\n");
    ASSERT_TRUE (opener.setExecutePermission (true));

    struct Case
    {
        const char* what;
        juce::File path;
        const char* title;
    };
    const Case cases[] = {
        { "a browser starts", withOpener, "ReviewPageOpening" },
        { "no xdg-open", without, "ReviewPageNotOpened" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvotest::ScopedEnv path ("PATH", c.path.getFullPathName());
        const auto from = NotificationManager::getInstance().getRecentMessages().size();
        review->onClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return NotificationManager::getInstance().getRecentMessages().size() != from; }, 10000));
        const auto all = NotificationManager::getInstance().getRecentMessages();
        if (from < (size_t) NotificationManager::maxHistory)
            EXPECT_EQ (all.size(), from + 1) << "one message for the click";
        const auto& said = all.back();
        EXPECT_EQ (said.title, TRANS (c.title));
        EXPECT_TRUE (said.message.contains ("https://")) << said.message;
    }
    // The opener was given the page's address.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return asked.existsAsFile(); }, 10000));
    EXPECT_TRUE (asked.loadFileAsString().startsWith ("https://"));
    if (korvotest::hasDisplay())
        EXPECT_TRUE (juce::SystemClipboard::getTextFromClipboard().startsWith ("https://")) << "no browser: the address is on the clipboard";
    NotificationManager::getInstance().shutdown();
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

// A language chosen in the open window renames at once what stays on screen beside the rebuilt
// page: the window's title and search hint, its section buttons, and the main window's sidebar.
TEST_F (SettingsWiring, ALanguageChosenInTheWindowRenamesItsFrameAndTheSidebar)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::ShippedLanguages shipped;
    ASSERT_EQ (shipped.choose (0), "English");
    auto* dialogs = mc->getDialogManager();
    auto* sidebar = mc->getSidebarManager();
    ASSERT_TRUE (dialogs != nullptr && sidebar != nullptr);
    ASSERT_TRUE (mc->perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)));
    auto* panel = dialogs->getSettingsPanel();
    ASSERT_TRUE (panel != nullptr && panel->isVisible());

    auto section = [panel] (int i) { return dynamic_cast<SettingsPanel::SidebarButton*> (panel->getSidebarButton (i)); };
    const struct
    {
        const char* what;
        std::function<juce::String()> shown;
        const char* english;
        const char* french;
    } texts[] = {
        { "window title", [panel] { return panel->getName(); }, "Settings", "Paramètres" },
        { "search hint", [panel] { return panel->getSearchBox().getTextToShowWhenEmpty(); }, "Search...", "Rechercher..." },
        { "first section", [&] { return section (0)->title; }, "Playback", "Lecture" },
        { "its subtitle", [&] { return section (0)->subtitle; }, "Resume, tray", "Reprise, zone de notification" },
        { "Appearance section", [&] { return section (3)->title; }, "Appearance", "Apparence" },
        { "first entry", [this] { return mc->getNavModel().getItems()[0].name; }, "Home", "Accueil" },
        { "second entry", [this] { return mc->getNavModel().getItems()[1].name; }, "Now Playing", "En cours de lecture" },
        { "folder section", [sidebar] { return sidebar->getFolderList().title; }, "Imported Folders", "Dossiers importés" },
        { "first tool", [sidebar] { return sidebar->getToolsModel().getItems()[0].name; }, "Audio Effects", "Effets audio" },
    };
    ASSERT_NE (section (3), nullptr);

    const std::pair<int, bool> choices[] = { { 7, true }, { 0, false } };
    for (const auto& [index, french] : choices)
    {
        SCOPED_TRACE (index);
        auto* combo = panel->getLanguageCombo();
        ASSERT_NE (combo, nullptr);
        combo->setSelectedItemIndex (index, juce::sendNotificationSync);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getLanguageCombo() != combo; }, 5000)) << "the page is rebuilt";
        EXPECT_EQ (store().getIntValue ("language", -1), index);
        for (const auto& t : texts)
            EXPECT_EQ (t.shown(), juce::String::fromUTF8 (french ? t.french : t.english)) << t.what;
    }
    panel->setVisible (false);
}

// Appearance's Skin Store opens the store on its skins, and Preview draws the window's background
// again with the stored blur.
TEST_F (SettingsWiring, SkinStoreAndBlurPreviewReachTheWindow)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto* dialogs = mc->getDialogManager();
    auto* vis = mc->getVisualizationManager();
    ASSERT_TRUE (dialogs != nullptr && vis != nullptr);
    mc->setSize (900, 600);
    dialogs->showSettings();
    auto* panel = dialogs->getSettingsPanel();
    ASSERT_NE (panel, nullptr);
    auto button = [&] (const juce::String& text) -> juce::Button*
    {
        for (auto* c : panel->getOwnedComponents())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    };

    // The sliders only store; the window keeps its blur until Preview.
    SettingsPanel::saveSetting ("backgroundBlurRadius", 40);
    SettingsPanel::saveSetting ("backgroundBlurIterations", 3);
    const int radius = vis->blurRadius, iterations = vis->blurIterations;
    EXPECT_EQ (radius, 24);
    auto* preview = button (TRANS ("Preview"));
    ASSERT_NE (preview, nullptr);
    const auto messages = NotificationManager::getInstance().getRecentMessages().size();
    preview->onClick();
    EXPECT_EQ (vis->blurRadius, 40);
    EXPECT_EQ (vis->blurIterations, 3);
    EXPECT_EQ (NotificationManager::getInstance().getRecentMessages().size(), messages) << "no \"not available\"";

    auto* store = button (TRANS ("SkinStore"));
    ASSERT_NE (store, nullptr);
    store->onClick();
    auto* window = dialogs->getStoreWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getContent()->getCurrentUrl(), StoreWindow::urlForCategory ("npskin"));
    window->setVisible (false);
    panel->setVisible (false);
}

namespace
{
class SettingsOnJack : public korvotest::MainWindowOnJack
{
};
} // namespace

// While the settings window shows, the output device runs, so that its device section is live:
// its Test tone sounds with nothing loaded. Once the window is closed the device rests again,
// which on a JACK server leaves the player no client of it.
TEST_F (SettingsOnJack, TheOutputDeviceRunsWhileTheSettingsShow)
{
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    auto& engine = mc->getPlaybackEngine();
    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getTypeName(), "JACK");
    const auto ports = [this] { return jack.connections(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isOutputDeviceResting(); }, 10000));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (mc->perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)));
        auto* panel = mc->getDialogManager()->getSettingsPanel();
        ASSERT_TRUE (panel != nullptr && panel->isVisible());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! engine.isOutputDeviceResting() && device->isPlaying(); }, 10000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ports().contains ("JUCEJack:out_1\n   system:playback_1"); }, 10000)) << ports();

        panel->closeButtonPressed();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.isOutputDeviceResting() && ! device->isPlaying(); }, 10000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! ports().contains ("JUCEJack"); }, 10000)) << ports();
    }
}

// A port that another program holds: Apply in the real window says that nothing listens there,
// not that the settings were applied; a free port afterwards is applied and reported as before.
TEST_F (SettingsWiring, ApplyingAPortAnotherProgramHoldsSaysNothingListensThere)
{
    juce::StringArray messages;
    SettingsPanel::systemHooks().showMessage = [&messages] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
    { messages.add (juce::String (icon == juce::MessageBoxIconType::WarningIcon ? "warning|" : "info|") + title + "|" + text); };
    SettingsPanel::saveSetting ("httpEnabled", true);
    SettingsPanel::saveSetting ("oscControlEnabled", true);
    SettingsPanel::saveSetting ("httpLanAccess", false);
    SettingsPanel::saveSetting ("oscLanAccess", false);

    // The other program: a listener on a TCP port and a bound UDP port of this machine.
    juce::StreamingSocket tcp;
    ASSERT_TRUE (tcp.createListener (0, "127.0.0.1"));
    juce::DatagramSocket udp (false);
    ASSERT_TRUE (UdpPort::bindUnshared (udp, "127.0.0.1"));

    auto& engine = mc->getPlaybackEngine();
    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);

    const struct
    {
        const char* portRow;   // the subtitle of the port's row
        const char* lastRow;   // the subtitle of the card's last row, before its Apply button
        int taken, free;
        const char* failure;
        const char* applied;
        std::function<bool()> listening;
    } cards[] = {
        { "HttpApiPort", "HttpApiPort", tcp.getBoundPort(), korvotest::unusedLoopbackTcpPort(), "HTTPServerNotStarted", "HTTPSettingsApplied",
          [&engine] { return engine.httpServer != nullptr && engine.httpServer->isRunning(); } },
        { "PortListenOscCommands", "TargetPortStatusFeedback", udp.getBoundPort(), korvotest::unusedLoopbackUdpPort(), "OSCReceiverNotStarted",
          "OSCSettingsApplied", [&engine] { return engine.oscManager != nullptr && engine.oscManager->receiverConnected.load(); } },
    };
    for (const auto& card : cards)
    {
        SCOPED_TRACE (card.portRow);
        ASSERT_GT (card.taken, 0);
        ASSERT_GT (card.free, 0);
        auto* editor = controlAfter<juce::TextEditor> (*panel, TRANS (card.portRow));
        auto* apply = controlAfter<juce::Button> (*panel, TRANS (card.lastRow));
        ASSERT_TRUE (editor != nullptr && apply != nullptr);
        ASSERT_EQ (apply->getButtonText(), TRANS ("Apply"));

        editor->setText (juce::String (card.taken));
        messages.clear();
        apply->onClick();
        EXPECT_FALSE (card.listening());
        ASSERT_EQ (messages.size(), 1);
        EXPECT_EQ (messages[0], "warning|" + TRANS (card.failure) + "|"
                                    + TRANS ("PortTakenByAnotherProgram").replace ("%1", juce::String (card.taken)));

        editor->setText (juce::String (card.free));
        messages.clear();
        apply->onClick();
        EXPECT_TRUE (card.listening());
        ASSERT_EQ (messages.size(), 1);
        EXPECT_TRUE (messages[0].startsWith ("info|" + TRANS (card.applied) + "|")) << messages[0];
    }
    panel->setVisible (false);
}

// The search box finds a row in the language the window shows, whatever its alphabet: a word
// typed in lower case finds the title that begins with a capital Ü or О.
TEST_F (SettingsWiring, TheSearchIgnoresCaseInEveryAlphabet)
{
    korvotest::ShippedLanguages shipped;
    const struct
    {
        int language;
        const char* name;
        const char* query;
        const char* key; // the row it finds
    } cases[] = {
        { 8, "German", "über korvoplayer", "About" },
        { 10, "Russian", "очистить базу данных", "ClearLibraryDatabase" },
        { 10, "Russian", "ОЧИСТИТЬ БАЗУ ДАННЫХ", "ClearLibraryDatabase" },
    };
    auto* dialogs = mc->getDialogManager();
    ASSERT_NE (dialogs, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        ASSERT_EQ (shipped.choose (c.language), c.name);
        dialogs->showSettings();
        auto* panel = dialogs->getSettingsPanel();
        ASSERT_NE (panel, nullptr);
        auto* label = findLabel (*panel, TRANS (c.key));
        ASSERT_NE (label, nullptr) << TRANS (c.key);
        auto& view = panel->getViewport();
        view.setViewPosition (0, 0);
        panel->getSearchBox().setText (juce::CharPointer_UTF8 (c.query), true);
        // The editor reports the change by a posted message: once a later one has run, it has too.
        bool marker = false;
        juce::MessageManager::callAsync ([&marker] { marker = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&marker] { return marker; }, 5000));
        EXPECT_EQ (view.getViewPositionY(), juce::jmin (juce::jmax (label->getY() - 20, 0),
                                                        panel->getContent().getHeight() - view.getViewHeight()));
        EXPECT_GT (view.getViewPositionY(), 0);
        panel->getSearchBox().setText ({}, false);
    }
}

// The lyrics sheet is built once with the window. Opened again after the user chose another
// language, it speaks that language: its heading (drawn into its kept background), captions and
// swatches read as a sheet built in that language reads.
TEST_F (SettingsWiring, TheLyricsSheetOpensInTheLanguageChosenSinceItWasBuilt)
{
    korvotest::ShippedLanguages shipped;
    mc->setSize (1200, 800);
    auto* sheet = mc->getLyricsSettingsPanel();
    ASSERT_NE (sheet, nullptr);
    const auto heading = [] (SettingsPanelWindow& s)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, s.getWidth()), 48, true);
        juce::Graphics g (image);
        s.paint (g);
        return image;
    };
    const auto texts = [] (LyricsSettingsPanel& s)
    {
        return juce::StringArray { s.getTitleText(), s.miniPlayerLabel.getText(), s.syncedFontSizeLabel.getText(),
                                   s.plainFontSizeLabel.getText(), s.plainLineHeightLabel.getText(), s.inactiveOpacityLabel.getText(),
                                   s.pickerLabels[0]->getText(), s.pickerLabels[1]->getText(), s.pickerLabels[2]->getText(),
                                   s.activeColourPicker.getButtonText(), s.inactiveColourPicker.getButtonText(),
                                   s.plainColourPicker.getButtonText() };
    };

    ASSERT_EQ (shipped.choose (0), "English");
    mc->showLyricsSettings();
    ASSERT_TRUE (sheet->isVisible());
    const auto english = heading (*sheet);
    sheet->setVisible (false);

    ASSERT_EQ (shipped.choose (8), "German");
    mc->showLyricsSettings();
    ASSERT_TRUE (sheet->isVisible());
    LyricsSettingsPanel built;
    built.setSize (sheet->getWidth(), sheet->getHeight());
    EXPECT_EQ (built.getTitleText(), "Songtext-Einstellungen");
    EXPECT_EQ (texts (*sheet).joinIntoString (" | "), texts (built).joinIntoString (" | "));
    const auto german = heading (*sheet);
    EXPECT_TRUE (korvotest::samePixels (german, heading (built)));
    EXPECT_FALSE (korvotest::samePixels (german, english));
    sheet->setVisible (false);
}

// The audio device selector's own rows (buffer size, MIDI, channels) are on the page too: the
// search finds them when no row of the page's cards holds the words.
TEST_F (SettingsWiring, TheSearchFindsTheDeviceSelectorsRows)
{
    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);
    juce::Component* selector = nullptr;
    for (auto* child : panel->getContent().getChildren())
        if (dynamic_cast<juce::AudioDeviceSelectorComponent*> (child) != nullptr)
            selector = child;
    ASSERT_NE (selector, nullptr);

    // Every shown caption of the selector that no row label of the page also holds.
    juce::Array<juce::Label*> captions;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (child->isVisible())
            {
                if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getText().trim().length() > 3)
                {
                    bool onARow = false;
                    for (auto* c : panel->getOwnedComponents())
                        if (auto* row = dynamic_cast<juce::Label*> (c))
                            onARow = onARow || row->getText().containsIgnoreCase (l->getText().trim());
                    if (! onARow)
                        captions.add (l);
                }
                collect (*child);
            }
    };
    collect (*selector);
    ASSERT_FALSE (captions.isEmpty());

    auto& view = panel->getViewport();
    for (auto* caption : captions)
    {
        SCOPED_TRACE (caption->getText());
        view.setViewPosition (0, 0);
        panel->getSearchBox().setText ({}, false);
        panel->getSearchBox().setText (caption->getText().trim().toUpperCase(), true);
        bool marker = false;
        juce::MessageManager::callAsync ([&marker] { marker = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&marker] { return marker; }, 5000));
        const int y = panel->getContent().getLocalPoint (caption, juce::Point<int>()).y;
        EXPECT_EQ (view.getViewPositionY(), juce::jmin (juce::jmax (y - 20, 0), panel->getContent().getHeight() - view.getViewHeight()));
        EXPECT_GT (view.getViewPositionY(), 0);
    }
    panel->getSearchBox().setText ({}, false);
}

// A port that another program holds as the player starts: the card's address row says that
// nothing listens there, in the words Apply uses, not a green address; Apply with a free port
// brings the address back, and Apply with the taken one says so in the row again.
TEST_F (SettingsWiring, APortTakenAtStartShowsInItsCardThatNothingListens)
{
    SettingsPanel::systemHooks().showMessage = [] (juce::MessageBoxIconType, const juce::String&, const juce::String&) {};
    juce::StreamingSocket tcp;
    ASSERT_TRUE (tcp.createListener (0, "127.0.0.1"));
    juce::DatagramSocket udp (false);
    ASSERT_TRUE (UdpPort::bindUnshared (udp, "127.0.0.1"));
    SettingsPanel::saveSetting ("httpEnabled", true);
    SettingsPanel::saveSetting ("httpLanAccess", false);
    SettingsPanel::saveSetting ("httpPort", tcp.getBoundPort());
    SettingsPanel::saveSetting ("oscControlEnabled", true);
    SettingsPanel::saveSetting ("oscLanAccess", false);
    SettingsPanel::saveSetting ("oscProtocol", 0);
    SettingsPanel::saveSetting ("oscReceiverPort", udp.getBoundPort());

    // The player starts again over the same data folder, with both ports already taken.
    mc.reset();
    mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1400, 900);
    auto* panel = openSettings();
    ASSERT_NE (panel, nullptr);

    const struct
    {
        const char* addressRow;
        const char* portRow;
        const char* lastRow;   // the subtitle of the card's last row, before its Apply button
        const char* loopbackHint;
        int taken, free;
        const char* failure;
    } cards[] = {
        { "ServerIPAddress", "HttpApiPort", "HttpApiPort", "HttpLoopbackOnlyHint", tcp.getBoundPort(), korvotest::unusedLoopbackTcpPort(),
          "HTTPServerNotStarted" },
        { "ServerIpThisMachine", "PortListenOscCommands", "TargetPortStatusFeedback", "OscLoopbackOnlyHint", udp.getBoundPort(),
          korvotest::unusedLoopbackUdpPort(), "OSCReceiverNotStarted" },
    };
    for (const auto& card : cards)
    {
        SCOPED_TRACE (card.addressRow);
        ASSERT_TRUE (card.taken > 0 && card.free > 0);
        // The row's value and hint: the two labels after its title.
        juce::Label *value = nullptr, *hint = nullptr;
        for (auto* c : panel->getOwnedComponents())
            if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l->getText() == TRANS (card.addressRow))
            {
                const auto i = panel->getOwnedComponents().indexOf (c);
                value = dynamic_cast<juce::Label*> (panel->getOwnedComponents()[i + 1]);
                hint = dynamic_cast<juce::Label*> (panel->getOwnedComponents()[i + 2]);
            }
        auto* editor = controlAfter<juce::TextEditor> (*panel, TRANS (card.portRow));
        auto* apply = controlAfter<juce::Button> (*panel, TRANS (card.lastRow));
        ASSERT_TRUE (value != nullptr && hint != nullptr && editor != nullptr && apply != nullptr);
        ASSERT_EQ (editor->getText(), juce::String (card.taken));

        auto expectNotListening = [&]
        {
            EXPECT_EQ (value->getText(), TRANS (card.failure));
            EXPECT_NE (value->findColour (juce::Label::textColourId), Theme::Colours::notificationGreen);
            EXPECT_EQ (hint->getText(), TRANS ("PortTakenByAnotherProgram").replace ("%1", juce::String (card.taken)));
        };
        expectNotListening();

        editor->setText (juce::String (card.free));
        apply->onClick();
        EXPECT_EQ (value->getText(), "127.0.0.1");
        EXPECT_EQ (value->findColour (juce::Label::textColourId), Theme::Colours::notificationGreen);
        EXPECT_EQ (hint->getText(), TRANS (card.loopbackHint));

        editor->setText (juce::String (card.taken));
        apply->onClick();
        expectNotListening();
    }
    panel->setVisible (false);
}
