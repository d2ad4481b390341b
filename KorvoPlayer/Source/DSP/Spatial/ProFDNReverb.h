#pragma once

#include <array>
#include <vector>

// The speaker simulation's late room: a four-line diffusion network blended with an
// eight-line modulated feedback delay network, widened, pre-delayed and mixed with its
// input. Audio thread only after prepare(); nothing here allocates outside prepare().
class ProFDNReverb
{
public:
    static constexpr float LFO_RATES[8] = { 0.37f, 0.53f, 0.71f, 0.91f, 1.13f, 0.43f, 0.67f, 1.27f };

    struct Settings
    {
        float size = 0.51f, damping = 0.5f, width = 1.0f, mix = 1.0f, preDelayMs = 0.0f, modDepth = 0.5f;
    };

    // Sizes every line for the rate, snaps the working values to the settings, derives the
    // gains and clears the state.
    void prepare (double sampleRate);

    // New targets; the working values glide towards them per sample.
    void setSettings (const Settings& s) noexcept { target = s; }
    const Settings& getSettings() const noexcept { return target; }

    void updateAllCoefficients() noexcept;
    void reset() noexcept;

    void process (float xL, float xR, float& yL, float& yR) noexcept;

    // Decay time in seconds the gains are derived for.
    static float reverbTime (float size) noexcept;
    // Early/late blend weight for a working size.
    static float earlyWeight (float size) noexcept;

    float getRotationAngle() const noexcept { return rotationAngle; }

private:
    struct Line
    {
        std::vector<float> data;
        int write = 0;
        float state = 0.0f, gain = 0.0f;
    };

    float sampleRate = 44100.0f;
    Settings target, working;
    float lastCoefficientSize = -1.0f;
    std::array<Line, 4> early;
    std::array<Line, 8> late;
    std::array<float, 8> lfoPhase {};
    float rotationAngle = 0.0f;
    // Sines of the phases above, advanced by rotation and recomputed from the phases every
    // `resyncInterval` samples so rounding cannot drift.
    static constexpr int resyncInterval = 256;
    std::array<float, 9> sines {}, cosines {}, stepSin {}, stepCos {};
    int untilResync = 0;
    std::vector<float> preDelay[2];
    int preDelayWrite = 0;
};
