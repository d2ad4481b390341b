#include "UI/Visualization/BlurredBackground.h"
#include "Library/CoverManager.h"
#include "UI/Theme/Theme.h"

namespace
{
    struct FinalBlurEntry
    {
        juce::String key;
        juce::Image image;
    };

    // Oldest first; never more than four after an insertion.
    std::recursive_mutex finalBlurCacheLock;
    std::vector<FinalBlurEntry> finalBlurCache;
    constexpr size_t cacheSize = 4;
    constexpr float saturationFactor = 0.8f;

    bool findCached (const juce::String& key, juce::Image& out)
    {
        const std::lock_guard<std::recursive_mutex> l (finalBlurCacheLock);
        for (auto it = finalBlurCache.rbegin(); it != finalBlurCache.rend(); ++it)
            if (it->key == key)
            {
                out = it->image;
                return true;
            }
        return false;
    }

    void insertCached (const juce::String& key, const juce::Image& image)
    {
        const std::lock_guard<std::recursive_mutex> l (finalBlurCacheLock);
        finalBlurCache.erase (std::remove_if (finalBlurCache.begin(), finalBlurCache.end(), [&] (const auto& e) { return e.key == key; }),
                              finalBlurCache.end());
        finalBlurCache.push_back ({ key, image });
        while (finalBlurCache.size() > cacheSize)
            finalBlurCache.erase (finalBlurCache.begin());
    }

    int sampleStep (int size) { return size >= 128 ? size / 64 : 1; }
}

BlurredBackground::BlurredBackground() : alive (std::make_shared<std::atomic<bool>> (true))
{
    blur = [] (const juce::String& key, const juce::Image& cover, int w, int h, float saturation, int radius, int iterations)
    {
        return CoverManager::getBlurredBackground (key, cover, w, h, saturation, radius, iterations, CoverManager::Standard);
    };
}

BlurredBackground::~BlurredBackground()
{
    alive->store (false);
}

void BlurredBackground::clearCache()
{
    const std::lock_guard<std::recursive_mutex> l (finalBlurCacheLock);
    finalBlurCache.clear();
}

juce::String BlurredBackground::cacheKey (const juce::String& imageKey, int width, int height, int radius, int iterations)
{
    return imageKey + "|" + juce::String (width) + "x" + juce::String (height) + "|s" + juce::String (saturationFactor, 2)
           + "|r" + juce::String (radius) + "|i" + juce::String (iterations);
}

float BlurredBackground::meanBrightness (const juce::Image& image)
{
    if (! image.isValid())
        return 0.0f;
    const int w = image.getWidth(), h = image.getHeight();
    const int sx = sampleStep (w), sy = sampleStep (h);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < h; y += sy)
        for (int x = 0; x < w; x += sx)
        {
            float v = 0.0f;
            if (image.getFormat() == juce::Image::SingleChannel)
                v = data.getLinePointer (y)[x] / 255.0f;
            else
            {
                auto c = data.getPixelColour (x, y); // un-premultiplied
                v = c.getAlpha() == 0 ? 0.0f : std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) / 255.0f;
            }
            sum += v;
            ++count;
        }
    return count > 0 ? (float) (sum / count) : 0.0f;
}

juce::Image BlurredBackground::veiled (const juce::Image& image)
{
    const float opacity = veilOpacity (meanBrightness (image));
    if (opacity <= 0.0f)
        return image;
    auto copy = image.createCopy();
    juce::Graphics g (copy);
    g.fillAll (juce::Colours::black.withAlpha (opacity));
    return copy;
}

juce::Image BlurredBackground::makeDefault (int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const auto main = Theme::Colours::backgroundMain;
    const auto dark = juce::Colour::fromFloatRGBA (main.getFloatRed() * 0.625f, main.getFloatGreen() * 0.625f, main.getFloatBlue() * 0.625f,
                                                   main.getFloatAlpha())
                          .interpolatedWith (Theme::Colours::accentPurple, 0.18f);
    g.setGradientFill (juce::ColourGradient (main, 0.0f, 0.0f, dark, (float) width, (float) height, false));
    g.fillAll();
    const juce::Point<float> centre (0.5f * (float) width, 0.42f * (float) height);
    const float radius = 0.7f * (float) std::max (width, height);
    g.setGradientFill (juce::ColourGradient (Theme::Colours::accentCyan.withAlpha ((juce::uint8) 0x29), centre,
                                             Theme::Colours::transparent, centre.translated (radius, 0.0f), true));
    g.fillAll();
    return image;
}

void BlurredBackground::request (Request r, std::function<void (const juce::Image&)> onResult)
{
    if (r.width <= 0 || r.height <= 0)
        return;
    const int mine = ++generation;
    if (r.imageKey.isEmpty())
        r.imageKey = "default";
    const auto key = cacheKey (r.imageKey, r.width, r.height, r.radius, r.iterations);

    juce::Image cached;
    if (findCached (key, cached))
    {
        if (onResult)
            onResult (cached);
        return;
    }

    // The worker gets a software copy it alone reads.
    // The worker gets a software image (a copy when the cover is not one already).
    const juce::Image cover = r.cover.isValid() ? juce::SoftwareImageType().convert (r.cover) : juce::Image();

    ++workerLaunches;
    auto flag = alive;
    auto* self = this;
    auto blurFn = blur;
    juce::Thread::launch ([flag, self, blurFn, cover, r, key, mine, onResult = std::move (onResult)]
    {
        auto result = blurFn ? blurFn (r.imageKey, cover, r.width, r.height, saturationFactor, r.radius, r.iterations) : juce::Image();
        if (result.isValid())
            result = veiled (result);
        insertCached (key, result);
        juce::MessageManager::callAsync ([flag, self, result, mine, onResult]
        {
            if (! flag->load())
                return;
            ++self->resultsArrived;
            if (self->generation.load() != mine)
                return; // a newer request is on its way
            if (onResult)
                onResult (result);
        });
    });
}
