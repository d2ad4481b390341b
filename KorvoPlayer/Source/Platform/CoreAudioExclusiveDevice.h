#pragma once

#include "KorvoPch.h"

// Exclusive, bit-perfect output. On this platform the exclusive device is an ALSA playback PCM
// opened directly (a hw: device is held by one process at a time), fed integer samples from
// our own writer thread: the device gets the source's samples at the source's rate, with
// nothing mixed or resampled by a sound server.
namespace ExclusiveOutput
{
// Device type names: the program's exclusive type and the framework's shared type beside it.
inline const juce::String typeName { "ALSA Exclusive" };
inline const juce::String sharedTypeName { "ALSA" };

// Extra ALSA PCM names (comma separated) listed next to the sound cards' hw: devices, for PCMs
// that only the ALSA configuration defines (a test sink, a loopback). Unset = cards only.
inline constexpr const char* extraPcmsVariable = "KORVO_ALSA_EXCLUSIVE_PCMS";

// Sample formats in the order they are preferred; float only when no integer format is taken.
enum class SampleFormat
{
    none,
    s32,       // S32_LE
    s24Packed, // S24_3LE: three bytes per sample
    s24,       // S24_LE: 24 bits in the low three bytes of four
    s16,       // S16_LE
    float32    // FLOAT_LE
};

constexpr unsigned formatBit (SampleFormat f) noexcept { return 1u << (unsigned) f; }

// The preferred format among those the device accepts (a mask of formatBit values).
SampleFormat chooseSampleFormat (unsigned acceptedMask) noexcept;
int bytesPerSample (SampleFormat f) noexcept;
int bitsPerSample (SampleFormat f) noexcept;
const char* formatName (SampleFormat f) noexcept;

// Float to integer, no dither: values below -1 give the most negative value, values are
// clipped at +1, scaled by 2^31 and truncated toward zero (so +1.0 gives 2147483647). The
// 24- and 16-bit values are the top three and two bytes of that, so a 16- or 24-bit source
// sample (s / 2^15, s / 2^23) comes out as exactly s.
juce::int32 toInt32 (float x) noexcept;
juce::int32 toInt24 (float x) noexcept;
juce::int16 toInt16 (float x) noexcept;

// Interleaves `frames` frames of the two float channels into `dest` in `format`; device
// channel k takes the left channel when k is even, the right when k is odd; channels from the
// third on get silence.
void writeInterleaved (SampleFormat format, const float* left, const float* right, int frames,
                       int deviceChannels, void* dest) noexcept;
} // namespace ExclusiveOutput

// One output device taken for this process alone. Opening negotiates the best integer
// format, the rate and the period size; a reopen while open (the device manager's rate or
// buffer change) reconfigures the same open PCM, so the device is never given up in between.
class CoreAudioExclusiveIODevice : public juce::AudioIODevice, private juce::Thread
{
public:
    CoreAudioExclusiveIODevice (const juce::String& deviceName, const juce::String& pcmName);
    ~CoreAudioExclusiveIODevice() override;

    juce::StringArray getOutputChannelNames() override { return { "1", "2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    // A device whose writes failed (unplugged, gone) no longer counts as playing.
    bool isPlaying() override { return playing.load() && writeError.load() == 0; }
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override { return currentBufferSize; }
    double getCurrentSampleRate() override { return currentSampleRate; }
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override { return 0; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    const juce::String& getPcmName() const noexcept { return pcmName; }
    ExclusiveOutput::SampleFormat getSampleFormat() const noexcept { return format; }
    int getDeviceChannels() const noexcept { return deviceChannels; }

    // Standard rates a device is asked for.
    static const juce::Array<double>& standardRates();

    // The rate to run at for a request: among the device's rates (and the request itself when
    // the device takes it exactly) the nearest, the lower one on a tie; <= 0 keeps the current rate.
    static double nearestRate (double requested, const juce::Array<double>& available, bool requestedAccepted,
                               double current);

    // Test hook: when set, consulted before the PCM is opened; a negative errno it returns
    // is taken as the open's result (e.g. -EBUSY for a device held by another program).
    static std::atomic<int (*) (const char* pcmName)> openResultForTesting;

private:
    void run() override;
    bool probe (void* openHandle = nullptr);
    bool acceptsRate (double rate) const;
    juce::String configure (double rate, int periodFrames);
    void releaseDevice();
    void writeBlock (const char* data, int frames);

    const juce::String pcmName;
    void* pcm = nullptr; // snd_pcm_t
    ExclusiveOutput::SampleFormat format = ExclusiveOutput::SampleFormat::none;
    int deviceChannels = 2;
    juce::Array<double> availableRates;
    double minRate = 0.0, maxRate = 0.0;
    bool probed = false;
    int minBufferFrames = 32, maxBufferFrames = 2048;
    double currentSampleRate = 44100.0;
    int currentBufferSize = 512;
    int hardwareBufferFrames = 0;
    int scratchFrames = 0;
    bool integerOutput = false;
    bool opened = false;
    juce::AudioBuffer<float> scratch { 2, 64 };
    juce::HeapBlock<char> deviceBytes;
    juce::SpinLock callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> playing { false };
    std::atomic<int> xruns { 0 };
    juce::String lastError;
    std::atomic<bool> diagnosticLogged { false };
    // The errno of a write that failed for good (0: none): the writer thread ends on it.
    std::atomic<int> writeError { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreAudioExclusiveIODevice)
};

// The device type "ALSA Exclusive": lists the sound cards' playback PCMs as hw: devices (plus
// the PCMs named in ExclusiveOutput::extraPcmsVariable) and creates exclusive devices for them.
// A PCM that the ALSA name hints describe carries the same name as in the shared "ALSA" type,
// so one device keeps one name (and one profile) whichever of the two types drives it.
class CoreAudioExclusiveDeviceType : public juce::AudioIODeviceType
{
public:
    CoreAudioExclusiveDeviceType();

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    struct Entry
    {
        juce::String name, pcm;
    };
    // The playback PCMs found now, in card and device order, then the extra PCMs.
    static std::vector<Entry> findDevices();

private:
    mutable juce::CriticalSection lock;
    juce::StringArray deviceNames;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreAudioExclusiveDeviceType)
};
