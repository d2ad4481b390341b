// The settings window's Audio card in the running player: it follows the output device while it
// shows, and the framework's device selector speaks the chosen language.

#include <gtest/gtest.h>
#include "Gui/MainWindowOnJack.h"
#include "Gui/WindowTestKit.h"
#include "UI/DialogManager.h"
#include "UI/SettingsPanel.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MenuCommandManager.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include <alsa/asoundlib.h>

using korvotest::runMessageLoopUntil;

namespace
{
class SettingsAudioCardOnJack : public korvotest::MainWindowOnJack
{
};

// The settings window as the player's command opens it.
SettingsPanel* openSettings (MainComponent& mc)
{
    if (! mc.perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)))
        return nullptr;
    auto* panel = mc.getDialogManager()->getSettingsPanel();
    return panel != nullptr && panel->isVisible() ? panel : nullptr;
}

juce::AudioDeviceSelectorComponent* selectorOf (SettingsPanel& panel)
{
    for (auto* child : panel.getContent().getChildren())
        if (auto* selector = dynamic_cast<juce::AudioDeviceSelectorComponent*> (child))
            return selector;
    return nullptr;
}

juce::Label* pageLabel (SettingsPanel& panel, const juce::String& text)
{
    for (auto* c : panel.getOwnedComponents())
        if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->getText() == text)
            return label;
    return nullptr;
}

// The card that holds a component of the page.
juce::Component* cardAround (SettingsPanel& panel, juce::Component& row)
{
    for (auto* c : panel.getOwnedComponents())
        if (dynamic_cast<SettingsPanel::Card*> (c) != nullptr && c->getBounds().contains (row.getBounds().getCentre()))
            return c;
    return nullptr;
}

// The lowest visible control of the selector, in page coordinates.
int selectorBottom (juce::Component& selector)
{
    int bottom = 0;
    for (auto* child : selector.getChildren())
        if (child->isVisible())
            bottom = juce::jmax (bottom, child->getBottom());
    return selector.getY() + bottom;
}

// Every label among the selector's controls, however deep.
juce::StringArray labelsIn (juce::Component& root)
{
    juce::StringArray texts;
    for (auto* child : root.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isVisible())
            texts.add (label->getText());
        texts.addArray (labelsIn (*child));
    }
    return texts;
}
} // namespace

// The card's rows name the device in use, and the card holds the whole selector, after the
// output moves from the JACK server to an ALSA sink and back while the window shows; a change
// notice that changes nothing leaves the page as it is.
TEST_F (SettingsAudioCardOnJack, TheCardFollowsTheOutputDeviceWhileItShows)
{
    const juce::String sinkName ("Korvo card sink");
    korvotest::TempDir tmp;
    const auto conf = tmp.file ("asound.conf");
    ASSERT_TRUE (conf.replaceWithText ("pcm.korvocard { type file slave.pcm \"korvocardnull\" file \"" + tmp.file ("out.raw").getFullPathName()
                                       + "\" format \"raw\"\n  hint { show on description \"" + sinkName + "\" } }\n"
                                       "pcm.korvocardnull { type null }\n"));
    korvotest::ScopedEnv alsa ("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + conf.getFullPathName());
    snd_config_update_free_global();
    struct Restore
    {
        ~Restore() { snd_config_update_free_global(); }
    } restore;

    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    auto& dm = mc->getPlaybackEngine().getDeviceManager();
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    const auto jackName = dm.getCurrentAudioDevice()->getName();
    ASSERT_EQ (dm.getCurrentAudioDevice()->getTypeName(), "JACK");

    auto* panel = openSettings (*mc);
    ASSERT_NE (panel, nullptr);
    const auto exclusiveSubtitle = [] (const juce::String& name) { return TRANS ("ExclusiveModeSubMac") + ": " + name; };
    // The rows read the device's name, and the card ends below the selector's last control,
    // above the next card.
    const auto cardShows = [&] (const juce::String& name)
    {
        auto* limitRow = pageLabel (*panel, name);
        auto* selector = selectorOf (*panel);
        if (pageLabel (*panel, exclusiveSubtitle (name)) == nullptr || limitRow == nullptr || selector == nullptr)
            return false;
        auto* card = cardAround (*panel, *limitRow);
        return card != nullptr && selectorBottom (*selector) <= card->getBottom()
               && cardAround (*panel, *selector) == card;
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cardShows (jackName); }, 10000));

    // Nothing changed: the same page.
    juce::Component::SafePointer<juce::Component> firstRow (panel->getOwnedComponents()[0]);
    dm.sendChangeMessage();
    bool flushed = false;
    juce::MessageManager::callAsync ([&] { juce::MessageManager::callAsync ([&] { flushed = true; }); });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return flushed; }, 5000));
    EXPECT_NE (firstRow, nullptr);

    // What the remote output route does.
    ASSERT_TRUE (mc->switchOutputDevice (OutputDeviceProfileManager::makeDeviceId ("ALSA", sinkName), 44100.0));
    if (dm.getCurrentAudioDevice() == nullptr || dm.getCurrentAudioDevice()->getName() != sinkName)
        GTEST_SKIP() << "the ALSA sink cannot be opened here";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return cardShows (sinkName); }, 10000));
    EXPECT_EQ (pageLabel (*panel, exclusiveSubtitle (jackName)), nullptr);

    ASSERT_TRUE (mc->switchOutputDevice (OutputDeviceProfileManager::makeDeviceId ("JACK", jackName), 0.0));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return cardShows (jackName); }, 10000));
    EXPECT_EQ (pageLabel (*panel, sinkName), nullptr);
    panel->closeButtonPressed();
}

// The framework's own texts in the device selector come from the language files: in German and
// Japanese none of them stays English.
TEST_F (SettingsAudioCardOnJack, TheDeviceSelectorSpeaksTheChosenLanguage)
{
    // The shipped language files; afterwards the other tests of this binary read the keys untranslated.
    struct Reset
    {
        ~Reset()
        {
            AssetsManager::getInstance().assetsRoot = saved;
            SettingsPanel::currentLanguage = 0;
            juce::LocalisedStrings::setCurrentMappings (nullptr);
        }
        const juce::File saved = AssetsManager::getInstance().assetsRoot;
    } reset;
    AssetsManager::getInstance().assetsRoot = korvotest::testSourceDir().getSiblingFile ("Assets");
    struct Case { int language; const char* output; const char* rate; const char* midiOutput; };
    const Case cases[] = { { 8, "Ausgang:", "Abtastrate:", "MIDI-Ausgang:" }, { 2, "出力：", "サンプルレート：", "MIDI 出力：" } };
    const char* english[] = { "Audio device type:", "Output:", "Input:", "Sample rate:", "Audio buffer size:", "Active MIDI inputs:", "MIDI Output:" };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.language);
        // The window keeps its selector while the device stays: each language starts a player of its own.
        auto mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        ASSERT_NE (mc->getPlaybackEngine().getDeviceManager().getCurrentAudioDevice(), nullptr);
        SettingsPanel::currentLanguage = c.language;
        SettingsPanel::loadLanguage();
        ASSERT_EQ (juce::LocalisedStrings::getCurrentMappings() != nullptr ? juce::LocalisedStrings::getCurrentMappings()->getLanguageName() : "",
                   c.language == 8 ? "German" : "Japanese");
        auto* panel = openSettings (*mc);
        ASSERT_NE (panel, nullptr);
        auto* selector = selectorOf (*panel);
        ASSERT_NE (selector, nullptr);
        const auto labels = labelsIn (*selector);
        for (const auto* text : { c.output, c.rate, c.midiOutput })
            EXPECT_TRUE (labels.contains (juce::String::fromUTF8 (text))) << text << " in " << labels.joinIntoString (" | ");
        for (const auto* text : english)
            EXPECT_FALSE (labels.contains (text)) << text;
        panel->closeButtonPressed();
    }
}
