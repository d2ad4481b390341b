/*
 * Draws into an image through juce::Graphics, letting one globally set watcher supply the drawing
 * context. The constructor picks the watcher and its context, callers draw through graphics(), and
 * the destructor reports that drawing is over.
 */
#include "UI/Controls/PictureGraphics.h"

namespace
{
PictureWatcher* currentWatcher = nullptr;
int watcherGeneration = 0;

std::unique_ptr<juce::LowLevelGraphicsContext> contextOf (const juce::Image& image, PictureWatcher* watcher)
{
    if (watcher != nullptr)
        if (auto c = watcher->contextFor (image))
            return c;
    return image.createLowLevelContext();
}
} // namespace

void setPictureWatcher (PictureWatcher* watcher)
{
    JUCE_ASSERT_MESSAGE_THREAD
    currentWatcher = watcher;
    ++watcherGeneration;
}

int pictureWatcherGeneration()
{
    return watcherGeneration;
}

PictureGraphics::PictureGraphics (const juce::Image& i)
    // Off the message thread a picture is drawn as always: the watcher is not for other threads.
    : image (i), watcher (juce::MessageManager::existsAndIsCurrentThread() ? currentWatcher : nullptr), context (contextOf (image, watcher)), g (*context)
{
}

PictureGraphics::~PictureGraphics()
{
    // The members are still alive here, so the context can be handed over. A watcher replaced or
    // cleared during the drawing is not called.
    if (watcher != nullptr && watcher == currentWatcher)
        watcher->pictureDone (image, *context);
}

void drawImageFilling (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> r)
{
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return;
    // The larger ratio leaves no gap: 200 by 100 into 50 by 50 takes 0.5, so it is drawn 100 by
    // 50, starting 25 left of r.
    const float s = juce::jmax (r.getWidth() / (float) image.getWidth(), r.getHeight() / (float) image.getHeight());
    const float w = (float) image.getWidth() * s, h = (float) image.getHeight() * s;
    g.drawImageTransformed (image, juce::AffineTransform::scale (s).translated (r.getX() + (r.getWidth() - w) / 2,
                                                                                 r.getY() + (r.getHeight() - h) / 2));
}
