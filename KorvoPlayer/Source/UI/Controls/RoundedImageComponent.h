#pragma once

#include "KorvoPch.h"

// One image (an album cover) cropped to a rounded rectangle or a circle and scaled to cover its
// area; a new image is revealed as a mosaic of tiles fading in after random delays. Clicks,
// right-clicks, drags, ctrl+wheel zoom (X11 sends no pinch) and touches become callbacks.
class RoundedImageComponent : public juce::Component, public juce::Timer
{
public:
    struct Tile
    {
        float x, y, width, height;
        double delayMs;
    };

    RoundedImageComponent();
    ~RoundedImageComponent() override;

    void setImage (const juce::Image& newImage);
    void setImage (const juce::Image& newImage, juce::Random& random);
    const juce::Image& getImage() const noexcept { return image; }
    const juce::Array<Tile>& getTiles() const noexcept { return tiles; }
    // Turns a circular cover about its centre (radians, clockwise on screen); a rounded
    // rectangle never turns.
    void setRotation (float radians);
    float getRotation() const noexcept { return rotation; }

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    float cornerRadius = 12.0f;
    int shape = 0; // 1: circle
    bool tileRevealEnabled = true;
    int tileRows = 4, tileColumns = 3;
    double tileFadeMs = 450.0, maxTileDelayMs = 300.0;

    std::function<void()> onClick;
    std::function<void (const juce::MouseEvent&)> onRightClick;
    std::function<void (int, int)> onDrag;
    std::function<void (float)> onMagnify;
    std::function<void (const juce::MouseEvent&)> onTouchDown, onTouchDrag, onTouchUp;

private:
    // The image as drawn at the component's size (cropped and scaled), made once per image and
    // size: at a scale of one a paint copies it instead of filtering the whole cover again.
    const juce::Image& coverAtSize (int w, int h);
    void drawImage (juce::Graphics& g, float w, float h);

    juce::Image image, scaledCover;
    juce::Point<int> downPos, lastPos;
    bool dragged = false;
    juce::Array<Tile> tiles;
    double revealStartMs = 0.0;
    float rotation = 0.0f;
};
