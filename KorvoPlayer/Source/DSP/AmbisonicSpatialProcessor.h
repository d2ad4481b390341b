#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include "DSP/DspParamDescriptor.h"
#include "DSP/PendingParameters.h"

// Places the stereo input as two virtual sources around the listener in third-order
// ambisonics (16 channels, ACN, N3D), turns the scene by the head orientation, optionally
// runs a 16-line feedback delay network on the ambisonic channels and renders the result
// for headphones with one impulse response per ambisonic channel (hrtf/irsOrd3.wav).
//
// The message thread computes parameters and encoding gains together and hands them over
// as one record; the audio thread takes the newest record at block start, so a head-tracker
// tick never shows up half applied. Reverb lines are sized at prepare for the largest room,
// and the audio thread clears state on request, never from another thread.
class AmbisonicSpatialProcessor
{
public:
    static constexpr int numAmbiChannels = 16;
    using Gains = std::array<float, numAmbiChannels>;

    struct Parameters
    {
        float azimuth = 0, elevation = 0, width = 90, yaw = 0, pitch = 0, roll = 0;
        bool reverbEnabled = false;
        float reverbRoomSize = 0.5f, reverbDecay = 1.5f, reverbDamping = 0.5f, reverbLowFreq = 200, reverbHighFreq = 4000,
              reverbWet = 0.3f, mix = 1.0f;
    };

    // What crosses to the audio thread: the parameters with the gains computed from them.
    struct Shared
    {
        Parameters parameters;
        Gains left {}, right {};
        int reverbGeneration = 0;
    };

    std::atomic<bool> bypassed { true };

    AmbisonicSpatialProcessor();
    ~AmbisonicSpatialProcessor();

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }

    // Message thread (any non-audio thread).
    void setParameters (const Parameters& p);
    Parameters getParameters() const;
    void setPreset (int index);                   // 0..7; anything else changes nothing
    void resetFromBridge() { setParameters (Parameters {}); }
    Shared getShared() const;                     // parameters and target gains as handed over

    static juce::StringArray getPresetNames();
    static std::vector<DspParamDescriptor> describeParameters();
    juce::var toJson() const;
    void fromJson (const juce::var& state);
    // The bridge, after fromJson: the schema names its reverb values "revEnable", "revRoom" ...,
    // not by their state keys, so a value set by such an id is applied here (it wins over the
    // state key beside it, which still holds the value before the change).
    void applyDescriptorValues (const juce::var& state);

    // Where the impulse responses are read from at the next prepare (empty: the assets
    // folder's hrtf/irsOrd3.wav). Call while the processor is not running.
    void setHrtfFile (const juce::File& file);
    bool isHrtfLoaded() const noexcept { return hrtfLoaded; }
    int getResponseLength() const noexcept { return responseLength; }

    // Unit direction (x front, y left, z up) of the left (side +1) or right (-1) source.
    struct Direction { double x = 1, y = 0, z = 0; };
    static Direction sourceDirection (const Parameters& p, int side) noexcept;
    // Real third-order spherical harmonics, ACN order, N3D, at a unit direction.
    static Gains encodingGains (const Direction& d) noexcept;
    // Reverb line lengths in samples for a room size at a rate.
    static std::array<int, numAmbiChannels> reverbLineLengths (float roomSize, double sampleRate);

private:
    struct Shelf
    {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        float process (float x) noexcept
        {
            const float y = b0 * x + z1;
            z1 = z2 + b1 * x - a1 * y;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    struct Line
    {
        std::vector<float> data;   // capacity fixed at prepare
        int length = 1, position = 0;
    };

    void loadHrtfIfNeeded();
    void rebuildReverb() noexcept;
    void clearState() noexcept;
    void processChunk (float* left, float* right, int n, bool mono) noexcept;

    mutable std::mutex paramLock;
    Shared published;
    PendingParameters<Shared> shared;
    std::atomic<bool> resetRequested { false };
    juce::File hrtfOverride;

    // Audio side.
    double sampleRate = 44100.0;
    int maxBlock = 512;
    Shared live;
    Gains previousLeft {}, previousRight {};
    int appliedReverbGeneration = -1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoother;
    juce::AudioBuffer<float> ambi, dry;
    std::vector<float> leftOut, rightOut;
    std::vector<int> primes;
    std::array<Line, numAmbiChannels> lines;
    std::array<float, numAmbiChannels> decayGains {};
    std::array<Shelf, numAmbiChannels> lowShelves, highShelves;
    float smoothedWet = 0.0f;

    juce::AudioBuffer<float> hrtfSet, workingSet;
    bool hrtfLoaded = false;
    int responseLength = 236, fftSize = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> work, mid, side;
    std::vector<juce::dsp::Complex<float>> packedIn, packedOut;
    juce::AudioBuffer<float> spectra, tail;

    JUCE_DECLARE_NON_COPYABLE (AmbisonicSpatialProcessor)
};
