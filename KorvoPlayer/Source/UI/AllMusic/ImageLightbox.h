#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"

// A full-window viewer of one image of a list over a dark backdrop: zoom (wheel, keys, pinch),
// pan (drag, smooth scroll), arrows between images, buttons that hide after two seconds idle.
// It owns itself: show() opens or reuses one, dismiss() deletes it later on the message thread.
class ImageLightbox : public juce::Component, private juce::Timer
{
public:
    // Opens a lightbox over `parent` (a document window's content when it has one); nothing
    // happens without a parent or images. A lightbox already open there takes the new images.
    static void show (juce::Component* parent, const juce::Array<juce::Image>& images, int startIndex,
                      const juce::String& title);

    ~ImageLightbox() override;

    void dismiss();
    void goToImage (int index);
    void zoomAt (juce::Point<float> point, float factor);
    void resetView();

    // Geometry and state, for tests.
    float getZoom() const noexcept { return zoom; }
    float getMaxZoom() const noexcept { return maxZoom; }
    float getFitScale() const noexcept { return fitScale; }
    juce::Point<float> getPan() const noexcept { return pan; }
    int getCurrentIndex() const noexcept { return currentIndex; }
    bool isDismissing() const noexcept { return dismissing; }
    bool isUiVisible() const noexcept { return uiVisible; }
    float getFadeAlpha() const noexcept { return fadeAlpha; }
    juce::Rectangle<float> getDisplayedImageBounds() const;
    juce::ImageComponent& getImageView() noexcept { return *imageView; }
    juce::DrawableButton& getCloseButton() noexcept { return *closeButton; }
    juce::DrawableButton& getPrevButton() noexcept { return *prevButton; }
    juce::DrawableButton& getNextButton() noexcept { return *nextButton; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scaleFactor) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void parentSizeChanged() override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void timerCallback() override;

    static constexpr int hideDelayMs = 2000;
    static constexpr double fadeMs = 240.0;

private:
    ImageLightbox();

    void showUI();
    void updateImageView();
    void applyButtonRule();
    void computeGeometry();
    void clampPan();
    void startFadeIn (juce::Component& host);
    bool isOverImage (juce::Point<float> p) const;
    void updateCursor (juce::Point<float> p);

    juce::Array<juce::Image> images;
    int currentIndex = 0;
    juce::Image currentImage;
    juce::String title;

    std::unique_ptr<juce::ImageComponent> imageView;
    std::unique_ptr<juce::DrawableButton> closeButton, prevButton, nextButton;

    juce::Point<float> imageOrigin, imageSize;
    float fitScale = 1.0f, zoom = 1.0f, maxZoom = 4.0f;
    juce::Point<float> pan, dragStartPosition, dragStartPan;
    bool mouseIsDown = false, dragMoved = false, pressedOnImage = false;
    float fadeAlpha = 0.0f;
    bool fadingIn = false, dismissing = false, uiVisible = true;

    std::map<int, juce::Point<float>> touches;
    float pinchDistance = 0.0f;
    juce::Point<float> pinchCentre;

    std::unique_ptr<korvo::anim::VBlankAnimatorUpdater> animatorUpdater;
    std::unique_ptr<korvo::anim::Animator> fadeAnimator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageLightbox)
};
