#pragma once

#include "KorvoPch.h"

// A picture a component draws once and then copies at every frame (a text, a card). A check
// that reads what the window shows cannot see into such a picture once it is made, so it may
// watch the picture being drawn through a context of its own. Message thread only.
class PictureWatcher
{
public:
    virtual ~PictureWatcher() = default;
    // A context that draws into `image` as its own would, or null to draw through its own.
    virtual std::unique_ptr<juce::LowLevelGraphicsContext> contextFor (const juce::Image& image) = 0;
    // Drawing is over; `context` is the one contextFor gave.
    virtual void pictureDone (const juce::Image& image, juce::LowLevelGraphicsContext& context) = 0;
};

void setPictureWatcher (PictureWatcher* watcher);
// Changes whenever the watcher does: a cache of pictures made before draws them again.
int pictureWatcherGeneration();

// juce::Graphics on an image, through the watcher's context while one is set.
class PictureGraphics
{
public:
    explicit PictureGraphics (const juce::Image& image);
    ~PictureGraphics();

    juce::Graphics& graphics() { return g; }

private:
    juce::Image image;
    PictureWatcher* watcher;
    std::unique_ptr<juce::LowLevelGraphicsContext> context;
    juce::Graphics g;

    JUCE_DECLARE_NON_COPYABLE (PictureGraphics)
};

// Draws the image so that it fills r, centred, its aspect kept and what overflows cut off (a
// cover in a square card). Nothing for an empty image.
void drawImageFilling (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> r);
