#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/RealtimeHandover.h"

struct EnvironmentParameters
{
    juce::String fileName;
    float inputGain = 0.6f, gain = 0.6f;
};

// A looping ambience (rain, café) under the music. A sound is chosen by bare file name
// from the built-in folder (assets/sound/environment) or the user's (data folder /
// "environment"); its decode and rate conversion run on the processor's own loader thread,
// which the destructor stops and joins. Decoded sounds reach the audio thread through a
// retiring swap, so the audio thread never waits or frees. Gains ramp over 50 ms.
class EnvironmentProcessor
{
public:
    std::atomic<bool> bypassed { true };
    std::atomic<int> readPosition { 0 };

    // Called on the message thread after each load request: (loaded, name).
    std::function<void (bool, juce::String)> onLoadFinished;

    EnvironmentProcessor();
    ~EnvironmentProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    static juce::File getUserEnvironmentDir();
    static juce::File getBuiltInEnvironmentDir();
    static void setBuiltInDirOverride (const juce::File& folder);   // tests; empty restores the default
    static juce::StringArray scanAvailableFiles();
    static juce::File resolveEnvironmentFile (const juce::String& name);
    static bool isUserFile (const juce::String& name);
    static juce::AudioFormatManager& getSharedFormatManager();
    static EnvironmentParameters defaultParameters();
    // A name with no folder part that could be listed: no separators, not "." or "..",
    // not hidden, at most 255 characters.
    static bool isBareName (const juce::String& name);

    // Message thread. Gains are clamped to 0..1 (NaN to 0.6). A file name that is not a
    // bare name listed by scanAvailableFiles() is refused: the current sound stays and
    // onLoadFinished reports (false, name).
    void setParameters (const EnvironmentParameters& p);
    EnvironmentParameters getParameters() const;
    void reloadFromFile (const juce::String& name);
    // The bridge's reset and its only preset: the first available sound, default gains.
    void resetFromBridge() { setParameters (defaultParameters()); }
    void setPreset (int) { resetFromBridge(); }
    static juce::StringArray getPresetNames() { return { "Default" }; }

    juce::var toJson() const;
    void fromJson (const juce::var& state);
    static std::vector<DspParamDescriptor> describeParameters();

    // Waits until every requested load has finished (tests, shutdown). False on timeout.
    bool waitForLoads (int timeoutMs);

    // Decodes a file and converts it to a rate (none: the file's own, given in decodedRate);
    // null with a reason when it cannot. Checks `shouldStop` between chunks.
    static std::unique_ptr<juce::AudioBuffer<float>> decode (const juce::File& file, double targetRate, juce::String& error,
                                                             const std::function<bool()>& shouldStop = {},
                                                             double* decodedRate = nullptr);

private:
    struct Ramp
    {
        float current = 0, target = 0, step = 0;
        int left = 0, length = 0;
        void setTarget (float v) noexcept;
        void rest (float v) noexcept { current = target = v; left = 0; step = 0; }
        float next() noexcept;
        bool running() const noexcept { return left > 0; }
    };

    class LoadJob;
    void finishLoad (bool ok, const juce::String& name, bool report = true);
    bool holdsOrLoads (const juce::String& name, double rate);

    mutable std::recursive_mutex paramLock;   // message thread
    EnvironmentParameters params;
    std::atomic<float> inputGainShared { 0.6f }, gainShared { 0.6f };

    double sampleRate = 44100.0;               // audio thread (written in prepare)
    int maxBlock = 512;
    Ramp inputRamp, mixRamp;
    korvo::RealtimeHandover<juce::AudioBuffer<float>> sounds;

    // Until the first prepare there is no device rate: a sound loads at its file's rate, which
    // the device often has, so that the prepare that follows need not decode it again.
    std::atomic<bool> prepared { false };
    std::mutex loadLock;
    std::condition_variable loadsDone;
    int loadsInFlight = 0;
    // Under loadLock. Each request supersedes the ones before it: those stop at their next
    // chunk and report nothing.
    juce::uint64 latestRequest = 0;
    juce::String requestedName, loadedName;
    double requestedRate = 0, loadedRate = 0;   // 0: the file's own rate, not known yet
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::ThreadPool loader { 1 };              // last: stopped first in the destructor

    JUCE_DECLARE_NON_COPYABLE (EnvironmentProcessor)
};
