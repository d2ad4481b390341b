#include "UI/SettingsPanel.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

// The Audio card: loudness normalisation, the current device's exclusive mode and rate limit,
// and the framework's device selector (kept across rebuilds while the device stays the same).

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
            audioDeviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (*manager, 0, 256, 2, 256, true, true, true, false);
            audioDeviceSignature = signature;
        }

        audioDeviceSelector->setBounds (0, 0, width - 56, 2000);
        audioDeviceSelector->resized();
        int bottom = 0;
        for (auto* child : audioDeviceSelector->getChildren())
            if (child->isVisible())
                bottom = juce::jmax (bottom, child->getBottom());
        selectorHeight = juce::jmax (bottom, 60);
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
