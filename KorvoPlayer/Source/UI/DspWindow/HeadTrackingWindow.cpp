/*
 * Shows the tracker's state by polling: while on screen, the preview wakes about thirty times a
 * second, refreshes its status text and repaints, and each paint reads the frame, face box and
 * angles afresh from the tracker's core. In the other direction the sliders and the recenter
 * button call the core directly, whereas the switch is only reported upwards, from preview to
 * window to the window's own callback. Both visibility handlers lead to followShowing, which
 * starts or stops the polling. Layout and painting use the same row heights, so the picture takes
 * what the bottom rows leave.
 */
#include "UI/DspWindow/HeadTrackingWindow.h"
#include "Platform/WorkArea.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace headtrackwin_detail
{
// One decimal, then the degree sign given as its two UTF-8 bytes and decoded explicitly, so the
// source file's encoding does not matter.
juce::String degrees (float v)
{
    return juce::String (v, 1) + juce::String::fromUTF8 ("\xc2\xb0");
}
} // namespace headtrackwin_detail

//==================================================================================================
HeadTrackingWindow::Preview::Preview (HeadTracker& t)
    : tracker (t), recenterButton (TRANS ("Recenter"), [] (float size, juce::Colour c, juce::uint8 a) { return SvgIcons::createResetIcon (size, c, a); })
{
    statusLabel.setFont (Theme::Fonts::getBodyFont (12.0f));
    statusLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (statusLabel);

    recenterButton.onClick = [this] { tracker.core().recenter(); };
    addAndMakeVisible (recenterButton);

    // The callback is looked up when the switch moves, not here, so it can be assigned after
    // construction; while it is empty the toggle has no effect on the tracker.
    enableSwitch.onToggle = [this] (bool on)
    {
        if (onEnableToggled)
            onEnableToggled (on);
    };
    addAndMakeVisible (enableSwitch);

    hintLabel.setFont (Theme::Fonts::getBodyFont (10.0f));
    hintLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    hintLabel.setJustificationType (juce::Justification::centred);
    hintLabel.setText (TRANS ("FaceTheCameraAndPressRecenterWhenFacingStraight"), juce::dontSendNotification);
    addAndMakeVisible (hintLabel);

    for (auto [slider, lo, hi] : { std::tuple { &yawGain, 0.5, 4.0 }, { &pitchGain, 0.5, 6.0 }, { &rollGain, 0.0, 4.0 } })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 20);
        slider->setRange (lo, hi, 0.05);
        slider->setColour (juce::Slider::thumbColourId, Theme::Colours::sliderTrack);
        slider->setColour (juce::Slider::trackColourId, Theme::Colours::sliderTrack);
        slider->setColour (juce::Slider::backgroundColourId, Theme::Colours::sliderBackground);
        slider->onValueChange = [this] { sendGains(); };
        addAndMakeVisible (*slider);
    }
    for (auto [label, key] : { std::pair { &yawLabel, "Yaw" }, { &pitchLabel, "Pitch" }, { &rollLabel, "Roll" } })
    {
        label->setFont (Theme::Fonts::getBodyFont (10.0f));
        label->setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
        label->setJustificationType (juce::Justification::centredRight);
        label->setText (TRANS (key), juce::dontSendNotification);
        addAndMakeVisible (*label);
    }

    // The sliders start from the gains the core already holds. Without dontSendNotification the
    // first setValue would run sendGains while the other two sliders still lacked their values,
    // overwriting the core's gains.
    const auto g = tracker.core().gains();
    yawGain.setValue (g.yaw, juce::dontSendNotification);
    pitchGain.setValue (g.pitch, juce::dontSendNotification);
    rollGain.setValue (g.roll, juce::dontSendNotification);
    // Comes last because it triggers resized, which lays out the children set up above. The size
    // matches the window's fixed limits.
    setSize (624, 556);
}

HeadTrackingWindow::Preview::~Preview()
{
    stopTimer();
}

// The core takes the three gains together, so moving one slider sends the current values of the
// other two as well.
void HeadTrackingWindow::Preview::sendGains()
{
    tracker.core().setGains ((float) yawGain.getValue(), (float) pitchGain.getValue(), (float) rollGain.getValue());
}

// isShowing also depends on the parents, so this has to run again when the window, not just the
// preview, is shown or hidden. Calling it repeatedly is harmless: it restarts or stops the same
// timer.
void HeadTrackingWindow::Preview::followShowing()
{
    if (isShowing())
        startTimer (33);
    else
        stopTimer();
}

void HeadTrackingWindow::Preview::visibilityChanged()
{
    followShowing();
}

void HeadTrackingWindow::Preview::timerCallback()
{
    // Catches the preview going off screen without a visibility callback; the timer then stays off
    // until the next followShowing.
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    updateStatusLabel();
    repaint();
}

void HeadTrackingWindow::Preview::updateStatusLabel()
{
    auto& core = tracker.core();
    const char* key = "";
    // Status 0 reads as starting once the switch is on, otherwise as the plain title. Status 2
    // with a face leaves the key empty, which clears the label; unlisted values do the same.
    switch (core.status())
    {
        case 0: key = enableSwitch.isOn() ? "StartingCamera" : "HeadTracking"; break;
        case 1:
        case 3: key = "CameraPermissionRequired"; break;
        case 2: key = core.hasFace() ? "" : "NoFaceDetected"; break;
        case 4: key = "NoCameraFound"; break;
        case 5: key = "CameraUnavailable"; break;
        default: break;
    }
    const auto text = *key != 0 ? TRANS (key) : juce::String();
    if (text == lastStatusText)
        return;
    statusLabel.setText (text, juce::dontSendNotification);
    lastStatusText = text;
    ++statusWrites;
}

juce::Rectangle<int> HeadTrackingWindow::Preview::cameraArea() const
{
    return { 0, 0, juce::jmax (getWidth(), 0), juce::jmax (getHeight() - (sliderRowHeight + controlRowHeight + hintRowHeight), 0) };
}

// Fits the frame whole and centres it. A 1280x720 frame in a 624x452 area gets scale min(1,
// 0.4875, 0.628) = 0.4875, so it is 624x351 with offsets 0 and 50.5. A 320x240 frame keeps scale 1
// and sits at 152, 106. Both frame sides must be at least 1, as they are divisors; paint checks
// this.
juce::AffineTransform HeadTrackingWindow::Preview::framePlacement (int fw, int fh, float aw, float ah)
{
    const double s = juce::jmin (1.0, juce::jmin ((double) aw / fw, (double) ah / fh));
    const double ox = ((double) aw - fw * s) / 2.0, oy = ((double) ah - fh * s) / 2.0;
    return juce::AffineTransform::scale ((float) s).translated ((float) ox, (float) oy);
}

juce::String HeadTrackingWindow::Preview::angleText (float yaw, float pitch, float roll)
{
    using headtrackwin_detail::degrees;
    return TRANS ("Yaw") + " " + degrees (yaw) + "   " + TRANS ("Pitch") + " " + degrees (pitch) + "   " + TRANS ("Roll") + " "
           + degrees (roll);
}

void HeadTrackingWindow::Preview::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::black);
    const auto area = cameraArea().toFloat();
    const float aw = area.getWidth(), ah = area.getHeight();
    auto& core = tracker.core();

    juce::Image frame;
    const bool haveFrame = core.getFrame (frame) && frame.getWidth() >= 1 && frame.getHeight() >= 1;
    if (haveFrame)
    {
        const auto placement = framePlacement (frame.getWidth(), frame.getHeight(), aw, ah);
        if (! g.getClipBounds().isEmpty())
        {
            // The clip to the camera area holds for the picture alone and is undone at the end of
            // this block, before the face box is drawn.
            const juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (area.toNearestInt());
            g.drawImageTransformed (frame, placement);
        }
        juce::Rectangle<float> face;
        if (core.getFaceRect (face))
        {
            const float fw = (float) frame.getWidth(), fh = (float) frame.getHeight();
            // The face rectangle is in fractions of the frame, so it is scaled to frame pixels
            // first and then put through the picture's own placement to stay aligned with it. With
            // a 1280 wide frame at scale 0.4875, a left edge of 0.25 becomes 320, then 156.
            const auto box = juce::Rectangle<float>::leftTopRightBottom (face.getX() * fw, face.getY() * fh, face.getRight() * fw,
                                                                          face.getBottom() * fh)
                                 .transformedBy (placement);
            g.setColour (Theme::Colours::accent);
            g.drawRoundedRectangle (box, 6.0f, 2.0f);
        }
    }

    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    const juce::Rectangle<float> band (12.0f, 4.0f, juce::jmax (aw - 24.0f, 0.0f), juce::jmax (juce::jmin (ah, 30.0f) - 8.0f, 0.0f));
    g.setColour (Theme::Colours::scrimDark);
    g.fillRoundedRectangle (band, 6.0f);
    g.setColour (Theme::Colours::textPrimary);
    g.drawText (angleText (core.yaw(), core.pitch(), core.roll()), band.toNearestInt(), juce::Justification::centred, true);
}

// Rows are stacked from the bottom: hint, controls, sliders. Each takes at most the height still
// left, so a short component loses the upper rows first. At 556 high they start at 532, 488 and
// 452, and 452 is also the height of cameraArea.
void HeadTrackingWindow::Preview::resized()
{
    const int W = getWidth(), H = getHeight();
    const int h1 = juce::jmin (H, hintRowHeight);
    hintLabel.setBounds (0, H - h1, W, h1);

    const int y1 = H - h1;
    const int h2 = juce::jmin (y1, controlRowHeight);
    const int y2 = y1 - h2;
    // The controls are placed from the right edge: at 624 wide, inner is 600, the switch starts at
    // 564, the button at 468, and the status label gets the remaining 456.
    const int inner = juce::jmax (W - 24, 0);
    const int c = juce::jmax (h2 - 12, 0);
    const int s = juce::jmin (inner, 48);
    enableSwitch.setBounds (12 + inner - s, y2 + 6, s, juce::jmin (c, 24));
    const int r = juce::jmin (inner - s, 96);
    recenterButton.setBounds (12 + inner - s - r, y2 + 6, r, juce::jmin (c, 22));
    statusLabel.setBounds (12, y2 + 6, inner - s - r, c);

    const int h3 = juce::jmin (y2, sliderRowHeight);
    const int y = y2 - h3 + 4;
    const int k = juce::jmax (h3 - 8, 0);
    const int first = inner / 3;
    const int second = juce::jmin (inner - first, first);
    const int third = juce::jmin (inner - first - second, first);
    const int xs[3] = { 12, 12 + first, 12 + first + second };
    const int ws[3] = { first, second, third };
    juce::Label* labels[3] = { &yawLabel, &pitchLabel, &rollLabel };
    juce::Slider* sliders[3] = { &yawGain, &pitchGain, &rollGain };
    for (int i = 0; i < 3; ++i)
    {
        // In a 200 wide column the label takes 38 and the slider 158, with 2 pixels free on either
        // side of the slider.
        const int lw = juce::jmin (ws[i], 38);
        labels[i]->setBounds (xs[i], y, lw, k);
        sliders[i]->setBounds (xs[i] + lw + 2, y, juce::jmax (ws[i] - lw - 4, 0), k);
    }
}

//==================================================================================================
HeadTrackingWindow::HeadTrackingWindow (HeadTracker& tracker)
    : juce::DocumentWindow (TRANS ("HeadTracking"), Theme::Colours::backgroundSurface,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton | juce::DocumentWindow::closeButton,
                            true)
{
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setResizable (false, false);
    preview = std::make_unique<Preview> (tracker);
    preview->onEnableToggled = [this] (bool on)
    {
        if (onTrackingToggled)
            onTrackingToggled (on);
    };
    // The window does not own the preview, the unique_ptr does; true makes the window take its
    // size from the preview.
    setContentNonOwned (preview.get(), true);
    setResizeLimits (624, 556, 624, 556);
}

HeadTrackingWindow::~HeadTrackingWindow()
{
    // Detach the preview before destroying it, so the window never holds a pointer to a deleted
    // content component.
    clearContentComponent();
    preview.reset();
}

void HeadTrackingWindow::closeButtonPressed()
{
    // Closing only hides the window, which also stops the polling; the listener is told afterwards
    // and finds it already hidden.
    setVisible (false);
    if (onCloseRequested)
        onCloseRequested();
}

void HeadTrackingWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    // Hiding the window does not call the preview's own visibilityChanged, so it is passed on
    // here. The check covers calls arriving before the constructor has created the preview.
    if (preview != nullptr)
        preview->followShowing();
}
