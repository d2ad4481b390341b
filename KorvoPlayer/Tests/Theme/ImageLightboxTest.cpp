// The image lightbox, headless: opening and reuse, the zoom, pan and clamp maths, the arrows,
// the keys, the wheel and the mouse, with a fake animation clock.
#include <gtest/gtest.h>

#include "Support/TestUtil.h"
#include "UI/AllMusic/ImageLightbox.h"

namespace lightboxtest
{
struct LightboxClock
{
    double now = 5000.0;
    LightboxClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~LightboxClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    void advance (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
};

juce::Image lightboxImage (int w, int h)
{
    juce::Image img (juce::Image::RGB, w, h, true);
    juce::Graphics (img).fillAll (juce::Colours::orange);
    return img;
}

ImageLightbox* lightboxIn (juce::Component& host)
{
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<ImageLightbox*> (host.getChildComponent (i)))
            return box;
    return nullptr;
}

juce::MouseEvent lightboxMouse (ImageLightbox& box, juce::Point<float> p, juce::ModifierKeys mods = {})
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &box,
                             &box, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}

void lightboxFlush()
{
    korvotest::runMessageLoopUntil ([] { return false; }, 20);
}
} // namespace lightboxtest


TEST (ImageLightbox, OpensFadesInAndIsReusedAtOnce)
{
    using namespace lightboxtest;
    LightboxClock clock;
    juce::Component host;
    host.setSize (1000, 800);
    ImageLightbox::show (nullptr, { lightboxImage (10, 10) }, 0, {});
    ImageLightbox::show (&host, {}, 0, {});
    EXPECT_EQ (host.getNumChildComponents(), 0);

    ImageLightbox::show (&host, { lightboxImage (100, 50), lightboxImage (50, 50) }, 9, "Cover");
    auto* box = lightboxIn (host);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getBounds(), host.getLocalBounds());
    EXPECT_EQ (box->getCurrentIndex(), 1);  // beyond the end: the last image
    EXPECT_FLOAT_EQ (box->getFadeAlpha(), 0.0f);
    // While transparent the image is drawn 4 % larger about its centre; small images open at
    // their natural size.
    EXPECT_FLOAT_EQ (box->getFitScale(), 1.0f);
    EXPECT_EQ (box->getImageView().getBounds(), juce::Rectangle<int> (474, 374, 52, 52));
    clock.advance (120);
    EXPECT_GT (box->getFadeAlpha(), 0.0f);
    EXPECT_LT (box->getFadeAlpha(), 1.0f);
    clock.advance (200);
    EXPECT_FLOAT_EQ (box->getFadeAlpha(), 1.0f);
    EXPECT_EQ (box->getImageView().getBounds(), juce::Rectangle<int> (475, 375, 50, 50));

    box->zoomAt ({ 500, 400 }, 2.0f);
    ImageLightbox::show (&host, { lightboxImage (400, 300) }, 0, {});
    EXPECT_EQ (lightboxIn (host), box);  // reused, at full opacity, zoom kept
    EXPECT_FLOAT_EQ (box->getFadeAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (box->getZoom(), 2.0f);

    box->dismiss();
    box->dismiss();
    ImageLightbox::show (&host, { lightboxImage (400, 300) }, 0, {});
    auto* second = dynamic_cast<ImageLightbox*> (host.getChildComponent (host.getNumChildComponents() - 1));
    EXPECT_NE (second, box);  // one being dismissed is not reused
    lightboxFlush();
    EXPECT_EQ (host.getNumChildComponents(), 1);
    second->dismiss();
    lightboxFlush();
    EXPECT_EQ (host.getNumChildComponents(), 0);
}

// Zoom stays within 0.5 .. min(4 / fit, 64), keeps the point under the pointer, and the pan
// never shows the backdrop inside a side larger than the window.
TEST (ImageLightbox, ZoomPanAndClampMaths)
{
    using namespace lightboxtest;
    LightboxClock clock;
    juce::Component host;
    host.setSize (1000, 800);
    ImageLightbox::show (&host, { lightboxImage (2000, 1000) }, 0, {});
    auto* box = lightboxIn (host);
    ASSERT_NE (box, nullptr);
    const float fit = 0.86f * 1000.0f / 2000.0f;
    EXPECT_FLOAT_EQ (box->getFitScale(), fit);
    EXPECT_FLOAT_EQ (box->getMaxZoom(), 4.0f / fit);

    struct Case
    {
        const char* what;
        float factor;
        juce::Point<float> at;
        float zoomAfter;
    };
    const Case cases[] = {
        { "down to the floor", 0.1f, { 500, 400 }, 0.5f },
        { "back to fitted", 2.0f, { 500, 400 }, 1.0f },
        { "into the left edge", 3.0f, { 100, 400 }, 3.0f },
        { "up to the ceiling", 100.0f, { 900, 700 }, 4.0f / fit },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = box->getDisplayedImageBounds();
        const auto imagePoint = (c.at - before.getPosition()) / (before.getWidth() / 2000.0f);
        box->zoomAt (c.at, c.factor);
        EXPECT_NEAR (box->getZoom(), c.zoomAfter, 1e-4);
        const auto r = box->getDisplayedImageBounds();
        if (r.getWidth() > 1000.0f)
        {
            EXPECT_LE (r.getX(), 0.0f);
            EXPECT_GE (r.getRight(), 1000.0f);
        }
        else
        {
            EXPECT_NEAR (box->getPan().x, 0.0f, 1e-4);
        }
        if (r.getHeight() > 800.0f)
        {
            EXPECT_LE (r.getY(), 0.0f);
            EXPECT_GE (r.getBottom(), 800.0f);
            // Inside the clamp, the image point under the pointer stays there.
            const auto after = r.getPosition() + imagePoint * (r.getWidth() / 2000.0f);
            if (r.getX() < -1.0f && r.getRight() > 1001.0f)
                EXPECT_NEAR (after.x, c.at.x, 0.5f);
        }
        else
        {
            EXPECT_NEAR (box->getPan().y, 0.0f, 1e-4);
        }
    }

    // Arrows only at zoom 1; keys: "=" zooms like "+", "0" resets, Escape with a modifier does nothing.
    EXPECT_FALSE (box->getPrevButton().isVisible());
    EXPECT_TRUE (box->keyPressed (juce::KeyPress ('=', {}, '=')));
    EXPECT_TRUE (box->keyPressed (juce::KeyPress ('0', {}, '0')));
    EXPECT_FLOAT_EQ (box->getZoom(), 1.0f);
    EXPECT_EQ (box->getPan(), juce::Point<float>());
    EXPECT_TRUE (box->keyPressed (juce::KeyPress ('+', {}, '+')));
    EXPECT_FLOAT_EQ (box->getZoom(), 1.1f);
    EXPECT_TRUE (box->keyPressed (juce::KeyPress ('-', {}, '-')));
    EXPECT_NEAR (box->getZoom(), 1.0f, 1e-5);
    EXPECT_FALSE (box->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (box->isDismissing());

    // Wheel: a notch zooms by 1.1 about the pointer; a smooth scroll pans (clamped).
    juce::MouseWheelDetails notch {};
    notch.deltaY = 0.0390625f;
    box->mouseWheelMove (lightboxMouse (*box, { 500, 400 }), notch);
    EXPECT_NEAR (box->getZoom(), 1.1f, 1e-5);
    box->zoomAt ({ 500, 400 }, 2.0f);
    juce::MouseWheelDetails smooth {};
    smooth.deltaX = 10.0f;
    smooth.deltaY = -10.0f;
    smooth.isSmooth = true;
    box->mouseWheelMove (lightboxMouse (*box, { 500, 400 }), smooth);
    const auto r = box->getDisplayedImageBounds();
    EXPECT_NEAR (r.getX(), 0.0f, 0.01f);  // pushed to its left edge
    EXPECT_NEAR (r.getBottom(), 800.0f, 0.01f);
    box->dismiss();
    lightboxFlush();
}

TEST (ImageLightbox, ArrowsKeysAndMouseCloseOnlyOnTheBackdrop)
{
    using namespace lightboxtest;
    LightboxClock clock;
    juce::Component host;
    host.setSize (1000, 800);
    ImageLightbox::show (&host, { lightboxImage (200, 200), lightboxImage (300, 200), lightboxImage (100, 100) }, 0, {});
    auto* box = lightboxIn (host);
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getPrevButton().isVisible());
    EXPECT_FALSE (box->getPrevButton().isEnabled());
    EXPECT_TRUE (box->getNextButton().isEnabled());

    box->zoomAt ({ 500, 400 }, 2.0f);
    EXPECT_FALSE (box->getNextButton().isVisible());  // hidden while zoomed
    EXPECT_TRUE (box->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (box->getCurrentIndex(), 1);
    EXPECT_FLOAT_EQ (box->getZoom(), 1.0f);  // a new image starts fitted
    box->goToImage (99);
    EXPECT_EQ (box->getCurrentIndex(), 2);
    EXPECT_FALSE (box->getNextButton().isEnabled());
    EXPECT_FALSE (box->keyPressed (juce::KeyPress (juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ (box->getCurrentIndex(), 2);

    // Two seconds idle hide the buttons; a move shows them again.
    box->timerCallback();
    EXPECT_FALSE (box->isUiVisible());
    EXPECT_FALSE (box->getCloseButton().isVisible());
    box->mouseMove (lightboxMouse (*box, { 10, 10 }));
    EXPECT_TRUE (box->getCloseButton().isVisible());

    // A click on the image and a drag from the backdrop keep it; a click on the backdrop closes.
    box->mouseDown (lightboxMouse (*box, { 500, 400 }));
    box->mouseUp (lightboxMouse (*box, { 500, 400 }));
    EXPECT_FALSE (box->isDismissing());
    box->mouseDown (lightboxMouse (*box, { 20, 20 }));
    box->mouseDrag (lightboxMouse (*box, { 40, 20 }));
    box->mouseUp (lightboxMouse (*box, { 40, 20 }));
    EXPECT_FALSE (box->isDismissing());
    EXPECT_EQ (box->getPan(), juce::Point<float>());  // not larger than the window: no pan
    box->mouseDown (lightboxMouse (*box, { 20, 20 }));
    box->mouseUp (lightboxMouse (*box, { 22, 21 }));
    EXPECT_TRUE (box->isDismissing());
    lightboxFlush();
    EXPECT_EQ (host.getNumChildComponents(), 0);
}

// While it moves, the nearest-pixel picture is written straight into the frame where the frame
// allows it; a frame the framework draws it into must come out the same.
TEST (ImageLightbox, MovingPictureWrittenIntoTheFrameAsTheFrameworkDrawsIt)
{
    using namespace lightboxtest;
    LightboxClock clock;
    auto seeded = [] (juce::Image::PixelFormat format, int w, int h)
    {
        juce::Image img (format, w, h, true);
        juce::Random r (3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixelAt (x, y, juce::Colour (r.nextInt()).withAlpha (format == juce::Image::RGB ? 1.0f : r.nextFloat()));
        return img;
    };
    struct Case
    {
        const char* what;
        juce::Image picture;
        float zoom;
        juce::Rectangle<int> repainted;
    };
    const Case cases[] = {
        { "opaque, zoomed in, whole frame", seeded (juce::Image::RGB, 320, 180), 5.0f, { 0, 0, 640, 480 } },
        { "opaque, fitted, a part", seeded (juce::Image::RGB, 320, 180), 1.0f, { 130, 170, 211, 97 } },
        { "translucent, zoomed in, a part", seeded (juce::Image::ARGB, 97, 131), 3.3f, { 50, 20, 333, 301 } },
        { "translucent, zoomed out", seeded (juce::Image::ARGB, 97, 131), 0.5f, { 0, 0, 640, 480 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component host;
        host.setSize (640, 480);
        ImageLightbox::show (&host, { c.picture }, 0, {});
        auto* box = lightboxIn (host);
        ASSERT_NE (box, nullptr);
        clock.advance (400);
        box->zoomAt ({ 300.0f, 200.0f }, c.zoom);
        box->zoomAt ({ 310.0f, 190.0f }, 1.01f); // moved: the nearest-pixel picture
        // Into an RGB frame nothing is written straight: the framework draws the same pixels.
        auto paint = [&] (juce::Image::PixelFormat format)
        {
            juce::Image frame (format, 640, 480, true);
            juce::Graphics g (frame);
            g.fillAll (juce::Colour (0xFF203040));
            g.reduceClipRegion (c.repainted);
            host.paintEntireComponent (g, true);
            return frame;
        };
        const auto straight = paint (juce::Image::ARGB), drawn = paint (juce::Image::RGB);
        int differing = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                differing += straight.getPixelAt (x, y) != drawn.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        box->dismiss();
        lightboxFlush();
    }
}
