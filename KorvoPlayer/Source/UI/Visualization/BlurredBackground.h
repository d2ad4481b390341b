#pragma once

#include "KorvoPch.h"

// The blurred, darkened cover behind the audio scenes (and the gradient used without one). Each
// request that misses the four-entry cache of finished images blurs on a detached worker; the
// result returns to the message thread and is taken only while it belongs to the newest request,
// so an older result never replaces a newer one.
//
// Threads: request() and the result callback on the message thread; workers read only their own
// copies and touch the shared cache under its lock.
class BlurredBackground
{
public:
    using BlurFunction = std::function<juce::Image (const juce::String& imageKey, const juce::Image& cover, int width, int height,
                                                    float saturation, int radius, int iterations)>;

    BlurredBackground();
    ~BlurredBackground();

    struct Request
    {
        juce::String imageKey; // the cover's cache key, else its file path, else "default"
        juce::Image cover;     // may be null
        int width = 0, height = 0;
        int radius = 24, iterations = 2;
    };

    // Calls onResult with the blurred image (null when the blur gave none), at once from the cache
    // or later from a worker; nothing when the size is not positive or a newer request came.
    void request (Request r, std::function<void (const juce::Image&)> onResult);

    // The blur itself; the cover service's by default (tests put a gated one here).
    BlurFunction blur;

    int getWorkerLaunches() const noexcept { return workerLaunches.load(); }
    // Worker results that reached the message thread, taken or dropped.
    int getResultsArrived() const noexcept { return resultsArrived.load(); }

    static juce::String cacheKey (const juce::String& imageKey, int width, int height, int radius, int iterations);
    // Mean of each sample's largest channel over about 64 × 64 samples (un-premultiplied).
    static float meanBrightness (const juce::Image& image);
    // A bright image (mean above 0.5) under a black veil of up to 60 %; others as they are.
    static juce::Image veiled (const juce::Image& image);
    static float veilOpacity (float mean) noexcept { return mean > 0.5f ? std::min (1.0f, (mean - 0.5f) * 2.0f) * 0.6f : 0.0f; }
    // The diagonal theme gradient with its cyan glow; null for a size that is not positive.
    static juce::Image makeDefault (int width, int height);
    static void clearCache();

private:
    std::shared_ptr<std::atomic<bool>> alive;
    std::atomic<int> generation { 0 };
    std::atomic<int> workerLaunches { 0 }, resultsArrived { 0 };

    JUCE_DECLARE_NON_COPYABLE (BlurredBackground)
};
