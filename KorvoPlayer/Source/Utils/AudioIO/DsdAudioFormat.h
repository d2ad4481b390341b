#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "Utils/AudioIO/DsdContainer.h"
#include "Utils/AudioIO/DsdPcmConverter.h"

#include <memory>
#include <string>
#include <vector>

class PrivateTempFile;

// One-bit DSD audio (DSF, DSDIFF, SACD disc images) played as 32-bit PCM at 88,200 Hz.
class DsdAudioFormat : public juce::AudioFormat
{
public:
    DsdAudioFormat();
    ~DsdAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return { 88200 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;

    static constexpr const char* formatName = "DSD (DSF/DFF/ISO)";
};

class DsdAudioFormatReader : public juce::AudioFormatReader
{
public:
    enum ContainerType
    {
        unknownContainer = 0,
        sacdDiscImage = 1,
        dsdiffFile = 2,
        dsfFile = 3
    };

    static constexpr int outputRate = 88200;

    DsdAudioFormatReader (juce::InputStream* stream);
    ~DsdAudioFormatReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    int getContainerType() const noexcept { return containerType; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getArtist() const noexcept { return artist; }
    int getDsdSampleRate() const noexcept { return dsdSampleRate; }
    int getDecimation() const noexcept { return decimation; }
    int getStartupDelay() const noexcept { return startupDelay; }
    juce::int64 getPcmPosition() const noexcept { return pcmPosition; }
    const juce::File& getTempFile() const noexcept { return tempFile; }
    // Why the container was declined, for diagnostics; empty when it opened.
    const juce::String& getOpenError() const noexcept { return openError; }

    // The speakers the file's channel type (DSF) or loudspeaker code (DSDIFF) names; the usual
    // order for the count (L R C LFE Ls Rs) when it names none or another count.
    juce::AudioChannelSet getChannelLayout() override;
    // The loudspeaker code: 0 stereo, 1 quad, 2 L R C LFE, 3 five channels, 4 5.1, 5 mono,
    // 6 L R C, 65535 not given.
    int getSpeakerConfig() const noexcept { return speakerConfig; }
    // A DSDIFF file's channel ids, when it gives no loudspeaker code; else empty.
    const std::vector<std::string>& getChannelIds() const noexcept { return channelIds; }

    // Recognises the container by its first bytes (or the disc's master TOC); 0 when unknown.
    static int detectContainer (juce::InputStream& stream);

private:
    friend class DsdAudioFormat;

    bool open (int kind);
    void initConverters();
    void doFastSeek (juce::int64 target);
    // Decodes frames until one has samples not yet delivered; false at the end of the data.
    bool decodeNextFrame();
    void closeContainer();

    std::unique_ptr<sacd_reader_t> dsdReader;
    std::unique_ptr<sacd_media_t> media;
    juce::File tempFile;
    std::unique_ptr<PrivateTempFile> tempOwner;
    bool ownsTempFile = false;
    int containerType = unknownContainer;
    juce::String title, artist;
    juce::int64 pcmPosition = 0;
    int dsdSampleRate = 0;
    int frameRate = 0;
    int decimation = 32;
    int frameBytesPerChannel = 0;
    int pcmSamplesPerFrame = 0;
    int startupDelay = 0;
    bool primePending = true;
    juce::int64 dsfDataStart = 0;
    int dsfBlockSize = 0;
    juce::int64 dsfDataEnd = 0;
    juce::int64 dffDataStart = 0;
    int dffFrameBytes = 0;
    DSDPCMFilterSetup filterSetup;
    std::vector<std::unique_ptr<DSDPCMConverterMultistage>> converters;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> channelBytes;
    // The last frame's output per channel; samples from pendingIndex to pendingCount are the
    // ones not delivered yet, the first of them at pcmPosition.
    std::vector<std::vector<float>> channelOutput;
    int pendingIndex = 0, pendingCount = 0;
    int channels = 0;
    int speakerConfig = 65535;
    std::vector<std::string> channelIds;
    juce::String openError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DsdAudioFormatReader)
};
