/*
 * Shows pictures in a layer over a window's content and turns mouse, touch, wheel and key input
 * into a zoom factor and a pan offset. show() sets the image list and title; after that the
 * handlers change zoom, pan or the current index and call updateImageView, which places the child
 * view by getDisplayedImageBounds. computeGeometry has to run when the image or the window size
 * changes, as the other geometry methods read the fit scale, image size and origin it stores.
 * While the view's bounds keep changing it paints with a fast nearest-pixel scaler, and a short
 * timer brings the smooth picture back.
 */
#include "UI/AllMusic/ImageLightbox.h"

#include "UI/DspWindow/TabPicture.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace lightbox_detail
{
constexpr float wheelStep = 0.0390625f;
// Relative to the fitted size, not to the image's own pixels.
constexpr float minZoom = 0.5f;

// The button keeps its own copies of the drawables, so the ones passed in may end with this call.
// A null `over` leaves the normal image in use under the pointer.
std::unique_ptr<juce::DrawableButton> makeButton (const juce::String& name, std::unique_ptr<juce::Drawable> normal,
                                                  std::unique_ptr<juce::Drawable> over)
{
    auto b = std::make_unique<juce::DrawableButton> (name, juce::DrawableButton::ImageFitted);
    b->setImages (normal.get(), over.get());
    b->setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    return b;
}

// Draws the picture at the framework's quality while it rests. While it zooms, pans or fades in,
// a frame scales only the visible part to the nearest source pixel (a full-window bilinear fill
// costs several frames' time); the full-quality picture comes back once it has rested a moment.
class ImageView : public juce::ImageComponent, private juce::Timer
{
public:
    static constexpr int settleMs = 150;

    void markMoving()
    {
        // Each call restarts the countdown, so the smooth picture returns settleMs after the last
        // change, not after the first.
        moving = true;
        startTimer (settleMs);
    }

    bool isMoving() const noexcept { return moving; }

    void paint (juce::Graphics& g) override
    {
        const auto& image = getImage();
        // Only the part being repainted is scaled, so the cost follows the visible area and not
        // the zoomed size, which can be many times the window.
        const auto area = g.getClipBounds().getIntersection (getLocalBounds());
        if (! moving || ! image.isValid() || image.getFormat() == juce::Image::SingleChannel || area.isEmpty())
        {
            juce::ImageComponent::paint (g);
            return;
        }
        if (paintStraightIntoTarget (g, image))
            return;
        const auto format = image.getFormat();
        // The scratch image grows but never shrinks, so frames of varying size soon stop
        // allocating. It is not cleared, as the loops overwrite each pixel that is drawn from it.
        if (! scratch.isValid() || scratch.getFormat() != format || scratch.getWidth() < area.getWidth() || scratch.getHeight() < area.getHeight())
            scratch = juce::Image (format, juce::jmax (area.getWidth(), scratch.getWidth()), juce::jmax (area.getHeight(), scratch.getHeight()), false);
        {
            const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData dst (scratch, 0, 0, area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
            const int iw = image.getWidth(), ih = image.getHeight(), stride = src.pixelStride;
            // Source pixels per view pixel. For an image 1000 wide in a view 500 wide sx is 2, so
            // view column 10 samples at 10.5 * 2 = 21, and with a stride of 4 its entry in columns
            // is the byte offset 84.
            const double sx = (double) iw / (double) getWidth(), sy = (double) ih / (double) getHeight();
            columns.resize ((size_t) area.getWidth());
            for (int x = 0; x < area.getWidth(); ++x)
                columns[(size_t) x] = juce::jlimit (0, iw - 1, (int) (((double) (area.getX() + x) + 0.5) * sx)) * stride;
            for (int y = 0; y < area.getHeight(); ++y)
            {
                const auto row = juce::jlimit (0, ih - 1, (int) (((double) (area.getY() + y) + 0.5) * sy));
                const auto* s = src.getLinePointer (row);
                auto* d = dst.getLinePointer (y);
                if (stride == 4 && dst.pixelStride == 4)
                {
                    auto* d32 = reinterpret_cast<juce::uint32*> (d);
                    for (size_t x = 0; x < columns.size(); ++x)
                        d32[x] = *reinterpret_cast<const juce::uint32*> (s + columns[x]);
                }
                else if (stride == 3 && dst.pixelStride == 3)
                {
                    for (size_t x = 0; x < columns.size(); ++x, d += 3)
                    {
                        const auto* p = s + columns[x];
                        d[0] = p[0];
                        d[1] = p[1];
                        d[2] = p[2];
                    }
                }
                else
                {
                    for (size_t x = 0; x < columns.size(); ++x, d += dst.pixelStride)
                        std::memcpy (d, s + columns[x], (size_t) stride);
                }
            }
        }
        g.setOpacity (1.0f);
        // The scratch image may be larger than this area, with older pixels beyond it, so just the
        // filled corner is drawn.
        g.drawImageAt (scratch.getClippedImage ({ area.getWidth(), area.getHeight() }), area.getX(), area.getY());
    }

private:
    // The same nearest pixels written straight into the frame, where it is an ARGB image drawn
    // through rectangles with a whole-pixel offset at full opacity: the frame's copy of the
    // scaled part (the framework's RGB-to-ARGB fill) cost as much again as the scaling.
    bool paintStraightIntoTarget (juce::Graphics& g, const juce::Image& image)
    {
        g.setOpacity (1.0f); // as the copy below draws
        const auto target = TabPicture::directTarget (g);
        // Each refusal comes before a pixel is written, so paint() can still draw the whole area
        // through the scratch image.
        if (! target || target->alpha != 255 || target->image.getFormat() != juce::Image::ARGB
            || (image.getFormat() != juce::Image::RGB && image.getFormat() != juce::Image::ARGB))
            return false;
        const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
        // Opened for reading too, since translucent source pixels are blended with what the frame
        // already holds.
        const juce::Image::BitmapData dst (target->image, juce::Image::BitmapData::readWrite);
        if (dst.pixelStride != 4 || (src.pixelStride != 3 && src.pixelStride != 4))
            return false;
        const int iw = image.getWidth(), ih = image.getHeight(), stride = src.pixelStride;
        const double sx = (double) iw / (double) getWidth(), sy = (double) ih / (double) getHeight();
        // The view's bounds in the target's pixels. Subtracting the offset leads back to the view:
        // with an offset of 100, target column 120 is view column 20 and samples at 20.5 * sx.
        const auto mine = getLocalBounds() + target->offset;
        for (auto r : target->visible)
        {
            // Cut to the view and to the image, so no write lands outside either. The column table
            // is rebuilt for each rectangle, as their left edges and widths differ.
            r = r.getIntersection (mine).getIntersection (target->image.getBounds());
            if (r.isEmpty())
                continue;
            columns.resize ((size_t) r.getWidth());
            for (int x = 0; x < r.getWidth(); ++x)
                columns[(size_t) x] = juce::jlimit (0, iw - 1, (int) (((double) (r.getX() - target->offset.x + x) + 0.5) * sx)) * stride;
            if (stride == 4)
                row.resize ((size_t) r.getWidth());
            for (int y = r.getY(); y < r.getBottom(); ++y)
            {
                const auto line = juce::jlimit (0, ih - 1, (int) (((double) (y - target->offset.y) + 0.5) * sy));
                const auto* s = src.getLinePointer (line);
                auto* d = reinterpret_cast<juce::uint32*> (dst.getPixelPointer (r.getX(), y));
                if (stride == 3)
                {
                    // An opaque pixel replaces what is behind it, as the framework blends one.
                    for (size_t x = 0; x < columns.size(); ++x)
                    {
                        const auto* p = reinterpret_cast<const juce::PixelRGB*> (s + columns[x]);
                        // Packed from the top byte down as alpha, red, green, blue: red 0x12,
                        // green 0x34 and blue 0x56 give 0xFF123456.
                        d[x] = 0xFF000000u | ((juce::uint32) p->getRed() << 16) | ((juce::uint32) p->getGreen() << 8) | p->getBlue();
                    }
                }
                else
                {
                    // ARGB pixels can be translucent, so the scaled line is gathered in row and
                    // then blended over the frame instead of replacing it.
                    for (size_t x = 0; x < columns.size(); ++x)
                        row[x] = *reinterpret_cast<const juce::uint32*> (s + columns[x]);
                    TabPicture::blendRow (d, row.data(), (int) row.size(), 256);
                }
            }
        }
        return true;
    }

    void timerCallback() override
    {
        // Fires once per rest. The repaint replaces the last fast frame with the smooth one;
        // without it the coarse picture would stay on screen.
        stopTimer();
        moving = false;
        repaint();
    }

    bool moving = false;
    // These buffers are kept between frames to save allocating them at each paint.
    juce::Image scratch;
    std::vector<int> columns;
    std::vector<juce::uint32> row;
};
} // namespace lightbox_detail

void ImageLightbox::show (juce::Component* parent, const juce::Array<juce::Image>& newImages, int startIndex,
                          const juce::String& newTitle)
{
    if (parent == nullptr || newImages.isEmpty())
        return;

    auto* host = parent;
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (parent); window != nullptr && window->getContentComponent() != nullptr)
        host = window->getContentComponent();

    // Searched from the topmost child down. A box being dismissed is passed over: its deletion is
    // already posted, and images given to it would vanish with it.
    ImageLightbox* box = nullptr;
    for (int i = host->getNumChildComponents(); --i >= 0;)
        if (auto* existing = dynamic_cast<ImageLightbox*> (host->getChildComponent (i)); existing != nullptr && ! existing->dismissing)
        {
            box = existing;
            break;
        }
    if (box == nullptr)
    {
        box = new ImageLightbox();  // owns itself; deleted by dismiss()
        box->setBounds (0, 0, host->getWidth(), host->getHeight());
        box->setVisible (true);
        host->addChildComponent (box);
        box->toFront (false);
    }

    box->images = newImages;
    // A start index out of range is pulled to the nearest end: 7 with three images opens index 2.
    box->currentIndex = juce::jlimit (0, newImages.size() - 1, startIndex);
    box->currentImage = box->images[box->currentIndex];
    box->title = newTitle;
    box->grabKeyboardFocus();
    // Called by hand: a reused box may keep its bounds, so no resize would come, yet the new
    // picture needs its own geometry. It has to follow the assignment of currentImage, without
    // which resized() just places the buttons.
    box->resized();
    box->applyButtonRule();
    box->showUI();

    // startFadeIn makes the updater and it stays until the destructor, so a non-null one marks a
    // box that was shown before.
    if (box->animatorUpdater != nullptr)
    {
        // Reused: shown at once.
        box->fadeAlpha = 1.0f;
        box->updateImageView();
    }
    else
    {
        box->startFadeIn (*host);
    }
    box->repaint();
    box->startTimer (hideDelayMs);
}

ImageLightbox::ImageLightbox()
{
    using namespace lightbox_detail;
    setOpaque (false);
    setWantsKeyboardFocus (true);

    imageView = std::make_unique<ImageView>();
    // Presses and moves pass through the picture to the lightbox, whose mouseDown accepts just its
    // own events.
    imageView->setInterceptsMouseClicks (false, false);
    imageView->setImagePlacement (juce::RectanglePlacement::stretchToFit);
    addAndMakeVisible (*imageView);

    const auto ink = Theme::Colours::textPrimary;
    closeButton = makeButton ("Close", SvgIcons::createCloseIcon (22.0f, ink, 212), SvgIcons::createCloseIcon (22.0f, ink, 255));
    closeButton->onClick = [this] { dismiss(); };
    addAndMakeVisible (*closeButton);
    prevButton = makeButton ("Prev", SvgIcons::createArrowLeftIcon (28.0f, ink, 212), nullptr);
    // goToImage limits the index, so neither arrow needs to check for the ends.
    prevButton->onClick = [this] { goToImage (currentIndex - 1); };
    prevButton->setAlwaysOnTop (true);
    addAndMakeVisible (*prevButton);
    nextButton = makeButton ("Next", SvgIcons::createArrowRightIcon (28.0f, ink, 212), nullptr);
    nextButton->onClick = [this] { goToImage (currentIndex + 1); };
    nextButton->setAlwaysOnTop (true);
    addAndMakeVisible (*nextButton);
}

ImageLightbox::~ImageLightbox()
{
    // The timer and the animation's callbacks use this object, so both are ended before its
    // members go, the animator ahead of the updater it was added to.
    stopTimer();
    fadeAnimator.reset();
    animatorUpdater.reset();
}

//==================================================================================================
juce::Rectangle<float> ImageLightbox::getDisplayedImageBounds() const
{
    // imageOrigin is where the unscaled image would sit when centred; adding half the size lost to
    // scaling keeps the centre. A 2000 x 1000 image in a 1000 x 800 window has fitScale 0.43 and
    // origin (-500, -100), so at zoom 1 it is 860 x 430 at (70, 185).
    const float s = fitScale * zoom;
    const auto d = imageSize * s;
    const auto c = imageOrigin + (imageSize - d) / 2.0f;
    return { c.x + pan.x, c.y + pan.y, d.x, d.y };
}

bool ImageLightbox::isOverImage (juce::Point<float> p) const
{
    return getDisplayedImageBounds().contains (p);
}

void ImageLightbox::clampPan()
{
    const float s = fitScale * zoom;
    const auto d = imageSize * s;
    const auto c = imageOrigin + (imageSize - d) / 2.0f;
    // The image's edges never come inside the window along an axis where it is larger.
    auto clampAxis = [] (float value, float extent, float corner, float size)
    { return size > extent ? juce::jlimit (extent - corner - size, -corner, value) : 0.0f; };
    // An axis that fits the window gets a pan of 0 and stays centred. In a 1000 x 800 window, a
    // picture of 1720 x 860 has its corner at (-360, -30), so pan.x may run from -360 to 360 and
    // pan.y from -30 to 30.
    pan = { clampAxis (pan.x, (float) getWidth(), c.x, d.x), clampAxis (pan.y, (float) getHeight(), c.y, d.y) };
}

void ImageLightbox::computeGeometry()
{
    if (! currentImage.isValid())
        return;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float iw = (float) currentImage.getWidth(), ih = (float) currentImage.getHeight();
    imageSize = { iw, ih };
    // The picture takes at most 86 % of either side of the window, and a small one is not enlarged
    // to reach that: the scale stops at 1.
    fitScale = juce::jmin (0.86f * h / ih, 0.86f * w / iw, 1.0f);
    imageOrigin = { w / 2.0f - iw / 2.0f, h / 2.0f - ih / 2.0f };
    // zoom multiplies fitScale, so dividing by it lets the picture reach four times its own size:
    // 4 / 0.43 is about 9.3. The cap of 64 takes over for very large images, and the floor on the
    // divisor avoids dividing by zero in an empty window.
    maxZoom = juce::jmin (4.0f / juce::jmax (fitScale, 0.0001f), 64.0f);
}

void ImageLightbox::applyButtonRule()
{
    // The comparison is exact: resetView stores 1 itself, while a picture zoomed in and stepped
    // back may land just beside it and keep its arrows hidden.
    const bool arrows = images.size() >= 2 && zoom == 1.0f && uiVisible;
    prevButton->setVisible (arrows);
    nextButton->setVisible (arrows);
    prevButton->setEnabled (currentIndex > 0);
    nextButton->setEnabled (currentIndex < images.size() - 1);
}

void ImageLightbox::updateImageView()
{
    if (! currentImage.isValid())
        return;
    const float k = 1.0f + (1.0f - fadeAlpha) * 0.04f;  // 104 % while transparent, 100 % when shown
    const auto r = getDisplayedImageBounds();
    if (imageView->getImage() != currentImage)
        imageView->setImage (currentImage);
    // The extra size during the fade is spread around the centre: an 860 wide picture at fadeAlpha
    // 0 is 894.4 wide and starts 17.2 further left, before rounding.
    const juce::Rectangle<int> placed (juce::roundToInt (r.getX() + (r.getWidth() - k * r.getWidth()) / 2.0f),
                                       juce::roundToInt (r.getY() + (r.getHeight() - k * r.getHeight()) / 2.0f),
                                       juce::roundToInt (k * r.getWidth()), juce::roundToInt (k * r.getHeight()));
    // Empty bounds mean the first placement, which is not motion. The cast holds because the
    // constructor puts an ImageView in this pointer.
    if (placed != imageView->getBounds() && ! imageView->getBounds().isEmpty())
        static_cast<lightbox_detail::ImageView&> (*imageView).markMoving();
    imageView->setBounds (placed);
    imageView->setAlpha (fadeAlpha);
}

void ImageLightbox::resized()
{
    const int w = getWidth(), h = getHeight();
    closeButton->setBounds (w - 52, 16, 36, 36);
    prevButton->setBounds (18, h / 2 - 26, 52, 52);
    nextButton->setBounds (w - 70, h / 2 - 26, 52, 52);
    if (currentImage.isValid())
    {
        // The order matters: computeGeometry sets maxZoom for the new size, zoom is limited by it,
        // and clampPan needs both before the view is placed.
        computeGeometry();
        zoom = juce::jlimit (lightbox_detail::minZoom, maxZoom, zoom);
        clampPan();
        updateImageView();
        applyButtonRule();
    }
}

// The window can be resized while a picture is open: the lightbox keeps covering all of it, its
// buttons at the window's edges and the picture fitted to the new size.
void ImageLightbox::parentSizeChanged()
{
    if (auto* host = getParentComponent())
        setBounds (host->getLocalBounds());
}

// The window's own keys (Ctrl+K to the search, say) can move the focus to a control under the
// lightbox: the lightbox closes, rather than leave the keys with a control the user cannot see.
// The focus going to another window, or away with the window, leaves it open.
void ImageLightbox::focusOfChildComponentChanged (FocusChangeType)
{
    // The argument counts the lightbox's own buttons as well, so focus moving among them closes
    // nothing.
    if (hasKeyboardFocus (true))
        return;
    auto* host = getParentComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (host != nullptr && focused != nullptr && host->isParentOf (focused))
        dismiss();
}

void ImageLightbox::zoomAt (juce::Point<float> point, float factor)
{
    const float z = juce::jlimit (lightbox_detail::minZoom, maxZoom, zoom * factor);
    // At a limit nothing changes, so further zoom steps leave the pan alone too.
    if (z == zoom)
        return;
    // The image point under `point` stays under it.
    const float s = fitScale * zoom, s2 = fitScale * z;
    const auto topLeft = getDisplayedImageBounds().getPosition();
    const auto d2 = imageSize * s2;
    const auto c2 = imageOrigin + (imageSize - d2) / 2.0f;
    // (point - topLeft) / s is the image pixel under the point, and times s2 its new distance from
    // the corner. Doubling an 860 wide picture at x = 70 around x = 300: 230 / 0.43 * 0.86 = 460,
    // and with c2.x = -360 pan.x becomes 200. The corner is then at -160 and the pixel at 300
    // again.
    pan = point - (point - topLeft) / s * s2 - c2;
    // Stored after the old bounds were read above. clampPan may still shift the picture, so near
    // an edge the pixel can move away from the point.
    zoom = z;
    clampPan();
    updateImageView();
    applyButtonRule();
}

void ImageLightbox::resetView()
{
    zoom = 1.0f;
    pan = {};
    updateImageView();
    applyButtonRule();
}

void ImageLightbox::goToImage (int index)
{
    if (images.isEmpty())
        return;
    index = juce::jlimit (0, images.size() - 1, index);
    // A step past either end is limited to the current index and stops here, which keeps the zoom
    // and pan.
    if (index == currentIndex && currentImage.isValid())
        return;
    currentIndex = index;
    currentImage = images[index];
    // The new image may differ in size, so its geometry is needed before resetView places the
    // view.
    computeGeometry();
    resetView();
    showUI();
}

void ImageLightbox::showUI()
{
    uiVisible = true;
    closeButton->setVisible (true);
    applyButtonRule();
    // Restarting the countdown at each call keeps the buttons up while the pointer moves.
    startTimer (hideDelayMs);
    repaint();
}

void ImageLightbox::timerCallback()
{
    stopTimer();
    // While this is false applyButtonRule hides the arrows too, so zooming or resetting by key
    // does not bring them back; showUI does.
    uiVisible = false;
    closeButton->setVisible (false);
    prevButton->setVisible (false);
    nextButton->setVisible (false);
    repaint();
}

void ImageLightbox::startFadeIn (juce::Component& host)
{
    animatorUpdater = std::make_unique<korvo::anim::VBlankAnimatorUpdater> (&host);
    fadeAlpha = 0.0f;
    fadingIn = true;
    fadeAnimator = korvo::anim::ValueAnimatorBuilder()
                       .withDurationMs (fadeMs)
                       .withEasing (korvo::anim::Easings::createEaseOut())
                       .withValueChangedCallback ([this] (float v)
                                                  {
                                                      fadeAlpha = v;
                                                      updateImageView();
                                                      // The backdrop and the title fade with the same
                                                      // value, so the lightbox itself is repainted and not
                                                      // just the view.
                                                      repaint();
                                                  })
                       .withOnCompleteCallback ([this]
                                                {
                                                    // paint() leaves out the backdrop under the picture
                                                    // once fadeAlpha has reached 1, so the fade has to
                                                    // end on exactly that.
                                                    fadeAlpha = 1.0f;
                                                    fadingIn = false;
                                                    updateImageView();
                                                    repaint();
                                                })
                       .build();
    animatorUpdater->addAnimator (*fadeAnimator);
    fadeAnimator->start();
}

void ImageLightbox::dismiss()
{
    // A second call before the posted deletion runs would post another delete of the same object.
    if (dismissing)
        return;
    dismissing = true;
    stopTimer();
    fadeAnimator.reset();
    fadingIn = false;
    // Posted: dismiss runs from the lightbox's own button, mouse and key handlers.
    juce::MessageManager::callAsync ([self = this] { delete self; });
}

//==================================================================================================
void ImageLightbox::paint (juce::Graphics& g)
{
    {
        // An opaque picture hides the backdrop under it: a zoomed one would otherwise cost a
        // full-window fill under a full-window picture.
        juce::Graphics::ScopedSaveState state (g);
        // Left out only where the view covers its bounds completely: fully faded in, no alpha
        // channel, and already holding this image. The saved state then gives the title the whole
        // clip back.
        if (fadeAlpha >= 1.0f && currentImage.isValid() && ! currentImage.hasAlphaChannel() && imageView->isVisible()
            && imageView->getImage() == currentImage)
            g.excludeClipRegion (imageView->getBounds());
        g.fillAll (Theme::Colours::scrimBlack40.withAlpha (korvo::anim::alphaByte (fadeAlpha)));
    }
    if (title.isNotEmpty() && currentImage.isValid())
    {
        g.setColour (Theme::Colours::textPrimary.withAlpha (korvo::anim::alphaByte (fadeAlpha)));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f));
        // The text's area ends 24 above the window's bottom, with a height of 0 in a window lower
        // than that. The picture is a child and drawn later, so a zoomed one covers the title.
        g.drawFittedText (title, 0, 0, getWidth(), juce::jmax (getHeight(), 24) - 24, juce::Justification::centredBottom, 1);
    }
}

void ImageLightbox::updateCursor (juce::Point<float> p)
{
    setMouseCursor (isOverImage (p) ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void ImageLightbox::mouseMove (const juce::MouseEvent& e)
{
    updateCursor (e.position);
    showUI();
}

void ImageLightbox::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    if (e.source.isTouch())
    {
        touches[e.source.getIndex()] = e.position;
        if (touches.size() >= 2)
        {
            auto it = touches.begin();
            const auto a = it->second, b = (++it)->second;
            // The distance is between the two fingers of lowest index, while the centre below
            // averages all of them.
            pinchDistance = a.getDistanceFrom (b);
            juce::Point<float> sum;
            for (auto& [index, p] : touches)
                sum += p;
            pinchCentre = sum / (float) touches.size();
        }
        return;
    }
    // A drag is measured from these start values rather than step by step, so limits met on the
    // way leave no error in the pan.
    dragStartPosition = e.position;
    dragStartPan = pan;
    pressedOnImage = isOverImage (e.position);
    mouseIsDown = true;
    dragMoved = false;
    if (pressedOnImage)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void ImageLightbox::mouseDrag (const juce::MouseEvent& e)
{
    if (e.source.isTouch())
    {
        const auto found = touches.find (e.source.getIndex());
        if (found == touches.end())
            return;
        if (touches.size() >= 2)
        {
            found->second = e.position;
            auto it = touches.begin();
            const auto a = it->second, b = (++it)->second;
            const float d = a.getDistanceFrom (b);
            juce::Point<float> sum;
            for (auto& [index, p] : touches)
                sum += p;
            const auto centre = sum / (float) touches.size();
            // Each event applies just the change since the last one: fingers going from 100 to 120
            // apart zoom by 1.2. Distances of a pixel or less are left out, as their ratio could
            // be undefined or huge.
            if (pinchDistance > 1.0f && d > 1.0f)
                zoomAt (centre, d / pinchDistance);
            // zoomAt holds the new centre still, so the fingers' common travel is added here.
            pan += centre - pinchCentre;
            pinchCentre = centre;
            pinchDistance = d;
        }
        else
        {
            // Both branches store the finger's latest position, so after a pinch the one that
            // remains pans on without a jump.
            pan += e.position - found->second;
            found->second = e.position;
        }
        clampPan();
        updateImageView();
        return;
    }
    if (! mouseIsDown)
        return;
    const auto delta = e.position - dragStartPosition;
    // Stays true until the next press, so a drag that returns to its start still does not count as
    // a click.
    if (delta.getDistanceFromOrigin() > 4.0f)
        dragMoved = true;
    pan = dragStartPan + delta;
    clampPan();
    updateImageView();
}

void ImageLightbox::mouseUp (const juce::MouseEvent& e)
{
    if (e.source.isTouch())
    {
        touches.erase (e.source.getIndex());
        if (touches.size() <= 1)
            pinchDistance = 0.0f;
        return;  // a touch never closes
    }
    mouseIsDown = false;
    updateCursor (e.position);
    // Closing takes a press outside the picture that did not travel more than 4 pixels.
    if (! dragMoved && ! pressedOnImage)
        dismiss();
}

void ImageLightbox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    using namespace lightbox_detail;
    if (! currentImage.isValid())
        return;
    // This test comes first so that a smooth device zooms with Ctrl or Command held and pans
    // without. The zoom here follows fractions of a step.
    if (e.mods.isCtrlDown() || e.mods.isCommandDown())
    {
        zoomAt (e.position, std::pow (1.1f, wheel.deltaY / wheelStep));
    }
    else if (wheel.isSmooth)
    {
        pan += juce::Point<float> (wheel.deltaX, wheel.deltaY) * 512.0f;
        clampPan();
        updateImageView();
    }
    else if (wheel.deltaY != 0.0f)
    {
        // A delta under half a step rounds to 0, giving a factor of 1, which zoomAt ignores.
        zoomAt (e.position, std::pow (1.1f, (float) std::round (wheel.deltaY / wheelStep)));
    }
    else if (wheel.deltaX != 0.0f)
    {
        // One step moves a fifth of the window's width, 200 of 1000; a picture that fits stays
        // centred.
        if (getDisplayedImageBounds().getWidth() > (float) getWidth())
            pan.x += wheel.deltaX / wheelStep * (float) getWidth() * 0.2f;
        else
            pan.x = 0.0f;
        clampPan();
        updateImageView();
    }
}

void ImageLightbox::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    if (currentImage.isValid())
        zoomAt (e.position, scaleFactor);
}

bool ImageLightbox::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Arrows and Escape count only without modifiers. The zoom keys are matched by the character
    // typed instead, since many keyboards need Shift for a plus.
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    const auto centre = juce::Point<float> ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);
    const auto c = key.getTextCharacter();
    if (plain && key.getKeyCode() == juce::KeyPress::rightKey)
        goToImage (currentIndex + 1);
    else if (plain && key.getKeyCode() == juce::KeyPress::leftKey)
        goToImage (currentIndex - 1);
    else if (plain && key.getKeyCode() == juce::KeyPress::escapeKey)
        dismiss();
    else if (c == '+' || c == '=')
        zoomAt (centre, 1.1f);
    else if (c == '-' || c == '_')
        zoomAt (centre, 0.9090909f);
    else if (c == '0')
        resetView();
    else
        return false;
    // An arrow key at the first or last image is still taken, while keys not listed above return
    // false and go on to the parent.
    return true;
}
