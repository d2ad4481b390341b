#pragma once
// An ALSA file sink that the exclusive output lists and the window opens at its start: what the
// device takes is written to a raw file (interleaved S32 stereo), so a test reads the very frames
// that were played. The environment it sets is undone when it ends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <alsa/asoundlib.h>

namespace korvotest
{
// Points ALSA at `pcms` (its configuration text, written to asound.conf in `folder`) besides the
// system's own, and the exclusive output at the PCMs `listed` (comma-separated).
inline ::testing::AssertionResult useOwnAlsaPcms (const juce::File& folder, const juce::String& pcms, const juce::String& listed)
{
    const auto conf = folder.getChildFile ("asound.conf");
    if (! conf.replaceWithText (pcms))
        return ::testing::AssertionFailure() << "could not write " << conf.getFullPathName();
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.getFullPathName()).toRawUTF8(), 1);
    ::setenv (ExclusiveOutput::extraPcmsVariable, listed.toRawUTF8(), 1);
    return ::testing::AssertionSuccess();
}

// ALSA configuration of a PCM that writes the raw frames it takes to `raw`, through the null PCM
// (nullPcm, once per configuration), listed under `description`.
inline juce::String fileSinkPcm (const juce::String& pcm, const juce::File& raw, const juce::String& description)
{
    return "pcm." + pcm + " { type file slave.pcm \"korvonull\" file \"" + raw.getFullPathName() + "\" format \"raw\"\n"
           "  hint { show on description \"" + description + "\" } }\n";
}
inline constexpr const char* nullPcm = "pcm.korvonull { type null }\n";

// Undoes useOwnAlsaPcms; the next open reads the system's configuration again.
inline void forgetOwnAlsaPcms()
{
    ::unsetenv (ExclusiveOutput::extraPcmsVariable);
    ::unsetenv ("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
}

class ExclusiveFileSink
{
public:
    // `pcm` is the ALSA device's name, `description` the name the player lists it under; the
    // configuration and the raw file go in `folder`.
    ExclusiveFileSink (const juce::File& folder, const juce::String& pcm, const juce::String& description)
        : name (description), raw (folder.getChildFile ("out.raw")), pcmName (pcm), folder (folder)
    {
    }

    ~ExclusiveFileSink() { forgetOwnAlsaPcms(); }

    ExclusiveFileSink (const ExclusiveFileSink&) = delete;
    ExclusiveFileSink& operator= (const ExclusiveFileSink&) = delete;

    // Points ALSA and the exclusive output at the sink and stores device profiles in `data` that
    // choose it, exclusive, at 44.1 kHz with this buffer.
    ::testing::AssertionResult chooseIn (const juce::File& data, int bufferSize) const
    {
        const auto pointed = useOwnAlsaPcms (folder, fileSinkPcm (pcmName, raw, name) + nullPcm, pcmName);
        if (! pointed)
            return pointed;
        const auto profiles = data.getChildFile ("output_device_profiles.xml");
        if (! profiles.replaceWithText (
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
                "<Device id=\"ALSA|" + name + "\" sampleRateLimit=\"0.0\" exclusiveMode=\"1\"/>"
                "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + name + "\" audioDeviceRate=\"44100.0\" audioDeviceBufferSize=\""
                + juce::String (bufferSize) + "\"/>"
                "</OutputDeviceProfiles>"))
            return ::testing::AssertionFailure() << "could not write " << profiles.getFullPathName();
        return ::testing::AssertionSuccess();
    }

    const juce::String name;
    const juce::File raw;

private:
    const juce::String pcmName;
    const juce::File folder;
};

// The engine plays to an exclusive device with the effect chain passed through, so the sink
// takes the source's samples bit for bit.
inline ::testing::AssertionResult playsBitExactOnAnExclusiveDevice (PlaybackEngine& engine)
{
    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    if (device == nullptr)
        return ::testing::AssertionFailure() << "no device open: " << engine.getDeviceOpenError();
    if (device->getTypeName() != ExclusiveOutput::typeName)
        return ::testing::AssertionFailure() << "the device open is of type " << device->getTypeName() << ", not "
                                             << ExclusiveOutput::typeName;
    if (! engine.dspSource->passthrough.load())
        return ::testing::AssertionFailure() << "the effect chain does not pass the samples through";
    return ::testing::AssertionSuccess();
}
} // namespace korvotest
