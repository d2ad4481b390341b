#pragma once

#include "KorvoPch.h"

namespace korvotest
{
// What a RecordingDevice was given: every output block, de-interleaved per channel.
struct Recording
{
    std::mutex lock;
    std::vector<float> left, right;
    std::atomic<juce::int64> framesDelivered { 0 };
    std::atomic<int> blocks { 0 };
    // Callbacks that overran the device's budget (see RecordingDevice::callbackBudgetMs).
    std::atomic<int> dropouts { 0 };

    void clear()
    {
        std::lock_guard<std::mutex> l (lock);
        left.clear();
        right.clear();
    }
};

// An output device that pulls blocks on its own thread (optionally paced faster than real
// time) and records every sample it is given, so a test can play a file end to end.
class RecordingDevice : public juce::AudioIODevice, private juce::Thread
{
public:
    RecordingDevice (const juce::String& name, std::shared_ptr<Recording> rec, double speedFactor);
    ~RecordingDevice() override;

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512, 1024, 2048 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Stops pulling blocks (the device stays open) until resumeCallbacks.
    std::atomic<bool> holdCallbacks { false };
    // When above 0: how long (ms) a callback may take before the device runs dry, as a real
    // device with that much queued would. The time over is recorded as silence before the
    // block, as a listener would hear it, and counted in Recording::dropouts.
    std::atomic<double> callbackBudgetMs { 0.0 };

private:
    void run() override;

    std::shared_ptr<Recording> recording;
    double speed;
    bool opened = false;
    double rate = 44100.0;
    int bufferSize = 512;
    juce::BigInteger outputs;
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class RecordingDeviceType : public juce::AudioIODeviceType
{
public:
    // speedFactor: how many times faster than real time blocks are pulled (0 = no pacing).
    explicit RecordingDeviceType (double speedFactor = 50.0);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    RecordingDevice* lastDevice = nullptr;

private:
    double speed;
};
} // namespace korvotest
