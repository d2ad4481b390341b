#include "UI/SettingsPanel.h"
#include "UI/OutputDeviceChanges.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

// The Audio card: loudness normalisation, the current device's exclusive mode and rate limit,
// and the framework's device selector (kept across rebuilds while the device stays the same).
// The card follows the device while the page shows: a change the card no longer matches
// rebuilds the page.

namespace settingsaudio_detail
{
constexpr double limitRates[] = { 0.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

juce::String deviceSignature (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    return device->getTypeName() + "|" + device->getName() + "|" + juce::String (device->getCurrentSampleRate()) + "|"
           + juce::String (device->getCurrentBufferSizeSamples());
}

// The greatest bottom edge among the selector's visible children when it lays itself out at
// this width, at least 60.
int measureSelector (juce::Component& selector, int width)
{
    selector.setBounds (0, 0, width, 2000);
    selector.resized();
    int bottom = 0;
    for (auto* child : selector.getChildren())
        if (child->isVisible())
            bottom = juce::jmax (bottom, child->getBottom());
    return juce::jmax (bottom, 60);
}

// Everything of the card that depends on the current device besides the selector's own
// controls: the rows, their texts and states, and the room the selector takes.
juce::String cardState (const SettingsPanel::Callbacks& callbacks, const juce::String& signature, int selectorHeight)
{
    juce::String state (signature);
    state << "|" << (callbacks.getOutputDeviceName ? callbacks.getOutputDeviceName() : juce::String());
    state << "|" << (callbacks.getExclusiveMode ? (int) callbacks.getExclusiveMode() : -1);
    state << "|" << (callbacks.getSampleRateLimit ? SettingsPanel::sampleRateLimitPosition (callbacks.getSampleRateLimit()) : -1);
    return state << "|" << selectorHeight;
}

// The framework's selector listens to the device manager and updates its own controls, but
// the card's rows and height are laid out by the page. This one also watches the manager and,
// once every listener has seen a change, rebuilds the shown page when the card no longer
// matches the device.
class FollowingDeviceSelector final : public juce::AudioDeviceSelectorComponent,
                                      private juce::AsyncUpdater
{
public:
    FollowingDeviceSelector (juce::AudioDeviceManager& m, SettingsPanel& p)
        : juce::AudioDeviceSelectorComponent (m, 0, 256, 2, 256, true, true, true, false), manager (m), panel (p)
    {
        watch.onChange = [this] { triggerAsyncUpdate(); };
        manager.addChangeListener (&watch);
        switchTypesWithoutPause();
    }

    ~FollowingDeviceSelector() override
    {
        manager.removeChangeListener (&watch);
        cancelPendingUpdate();
    }

    // What the card was built with; set by every build that places this selector.
    juce::String builtState;

private:
    struct Watch final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
        std::function<void()> onChange;
    };

    // The framework's type list switches through the manager, which pauses the message thread
    // for 1.5 s when a device is open; the switch is made here instead, without that pause.
    void switchTypesWithoutPause()
    {
        const auto& types = manager.getAvailableDeviceTypes();
        for (auto* child : getChildren())
        {
            auto* list = dynamic_cast<juce::ComboBox*> (child);
            if (list == nullptr || types.isEmpty() || list->getNumItems() != types.size()
                || list->getItemText (0) != types.getFirst()->getTypeName())
                continue;
            list->onChange = [this, list, framework = list->onChange]
            {
                if (auto* type = manager.getAvailableDeviceTypes()[list->getSelectedId() - 1])
                    switchOutputDeviceType (manager, type->getTypeName());
                if (framework)
                    framework(); // the current type by now: it only brings its controls up to date
            };
            return;
        }
    }

    void handleAsyncUpdate() override
    {
        // A hidden page is built afresh when it is shown again.
        if (! panel.isVisible())
            return;
        const auto placed = getBounds();
        const auto height = measureSelector (*this, placed.getWidth());
        setBounds (placed);
        if (cardState (panel.getCallbacks(), deviceSignature (manager), height) != builtState)
            panel.buildContent(); // may delete this selector: nothing may follow
    }

    juce::AudioDeviceManager& manager;
    SettingsPanel& panel;
    Watch watch;
};
} // namespace settingsaudio_detail

int SettingsPanel::sampleRateLimitPosition (double limit)
{
    for (int i = 1; i < (int) std::size (settingsaudio_detail::limitRates); ++i)
        if (std::abs (limit - settingsaudio_detail::limitRates[i]) < 1.0)
            return i;
    return 0;
}

double SettingsPanel::sampleRateLimitForPosition (int position)
{
    if (position < 0 || position >= (int) std::size (settingsaudio_detail::limitRates))
        return 0.0;
    return settingsaudio_detail::limitRates[position];
}

int SettingsPanel::addAudioSection (int y, int width)
{
    const auto w = width - 32;
    int selectorHeight = 0;

    auto* manager = callbacks.getDeviceManager ? callbacks.getDeviceManager() : nullptr;
    if (manager != nullptr)
    {
        const auto signature = settingsaudio_detail::deviceSignature (*manager);
        if (audioDeviceSelector == nullptr || signature != audioDeviceSignature)
        {
            audioDeviceSelector = std::make_unique<settingsaudio_detail::FollowingDeviceSelector> (*manager, *this);
            audioDeviceSignature = signature;
        }
        selectorHeight = settingsaudio_detail::measureSelector (*audioDeviceSelector, width - 56);
        if (auto* following = dynamic_cast<settingsaudio_detail::FollowingDeviceSelector*> (audioDeviceSelector.get()))
            following->builtState = settingsaudio_detail::cardState (callbacks, signature, selectorHeight);
    }

    exclusiveModeToggle = nullptr;
    const auto deviceName = callbacks.getOutputDeviceName ? callbacks.getOutputDeviceName() : juce::String();
    const auto hasExclusive = callbacks.getExclusiveMode && callbacks.setExclusiveMode;
    const auto hasLimit = callbacks.getSampleRateLimit && callbacks.setSampleRateLimit;
    const int rowBlock = deviceName.isEmpty() ? 108 : (hasExclusive ? 220 : 164);

    own (std::make_unique<Card>()).setBounds (16, y, w, selectorHeight + rowBlock + 16);
    int r = addCardSectionHeader (y, w, TRANS ("Audio"), [] (float s, juce::Colour c) { return SvgIcons::createVolumeIcon (s, c, 212); });

    addToggleRowInCard (r, w, TRANS ("BalanceVolumeLoudnessNorm"), TRANS ("BalanceVolumeLoudnessNormSub"),
                        callbacks.getLoudnessNormalization ? callbacks.getLoudnessNormalization()
                                                           : readBool ("loudnessNormalizationEnabled", false),
                        [this] (bool on)
                        {
                            saveSetting ("loudnessNormalizationEnabled", on);
                            if (callbacks.setLoudnessNormalization)
                                callbacks.setLoudnessNormalization (on);
                        });

    if (deviceName.isNotEmpty())
    {
        if (hasExclusive)
            exclusiveModeToggle = addToggleRowInCard (r, w, TRANS ("ExclusiveMode"), TRANS ("ExclusiveModeSubMac") + ": " + deviceName,
                                                      callbacks.getExclusiveMode(),
                                                      [this] (bool on)
                                                      {
                                                          if (callbacks.setExclusiveMode)
                                                              callbacks.setExclusiveMode (on);
                                                      });

        if (hasLimit)
            addComboBoxRowInCard (r, w, TRANS ("SampleRateLimit"), deviceName,
                                  { TRANS ("SampleRateLimitAuto"), "44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz", "176.4 kHz", "192 kHz", "384 kHz" },
                                  sampleRateLimitPosition (callbacks.getSampleRateLimit()),
                                  [this] (int position)
                                  {
                                      if (callbacks.setSampleRateLimit)
                                          callbacks.setSampleRateLimit (sampleRateLimitForPosition (position));
                                  },
                                  sampleRateLimitCombo);
    }

    if (audioDeviceSelector != nullptr)
    {
        audioDeviceSelector->setBounds (28, r + 8, width - 56, selectorHeight);
        contentComponent->addAndMakeVisible (*audioDeviceSelector);
    }

    return y + selectorHeight + rowBlock + 16;
}
