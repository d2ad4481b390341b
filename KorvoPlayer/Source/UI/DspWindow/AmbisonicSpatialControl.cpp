/*
 * Connects the ambisonic processor to its faders, gizmo, presets and head tracker. The processor
 * holds the valid state: edits read its parameters, change a copy and set the whole copy back, and
 * updateFromProcessor brings the controls in line. Undoable edits take a snapshot before the
 * change and record it afterwards. Tracking takes another path: the tracker window's switch starts
 * capture and a timer, and each tick puts the head's angles into the gizmo and from there into the
 * processor.
 */
#include "UI/DspWindow/AmbisonicSpatialControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

AmbisonicSpatialControl::AmbisonicSpatialControl (AmbisonicSpatialProcessor* p)
    : headTrackingButton ({}, [] (float size, juce::Colour c, juce::uint8 a) { return SvgIcons::createCameraIcon (size, c, a); }),
      processor (p), resetButton ("Reset", effecttab::resetIcon)
{
    titleLabel.setText (TRANS ("AmbisonicSpatial"), juce::dontSendNotification);
    bypassOnPower (processor);

    // The panel is the buttons' only listener: one click, one reset.
    resetButton.addListener (this);
    addAndMakeVisible (resetButton);
    headTrackingButton.setTooltip (TRANS ("HeadTracking"));
    headTrackingButton.addListener (this);
    addAndMakeVisible (headTrackingButton);

    effecttab::styleComboLabel (presetLabel, TRANS ("Preset"));
    addAndMakeVisible (presetLabel);
    // Item ids start at 1 and preset numbers at 0, so presetChosen subtracts one: the first item
    // is preset 0.
    presetBox.addItemList (AmbisonicSpatialProcessor::getPresetNames(), 1);
    // Shown without notification, so building the panel does not apply a preset over the
    // processor's present settings.
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    sourceCard = std::make_unique<CardComponent> (TRANS ("SourcePosition"));
    rotationCard = std::make_unique<CardComponent> (TRANS ("HeadRotation"));
    reverbCard = std::make_unique<CardComponent> (TRANS ("SpatialReverb"));
    outputCard = std::make_unique<CardComponent> (TRANS ("Output"));
    for (auto* card : { sourceCard.get(), rotationCard.get(), reverbCard.get(), outputCard.get() })
        addAndMakeVisible (*card);
    effecttab::enableHeaderSwitch (*reverbCard);
    reverbCard->headerSwitch.onToggle = [this] (bool on) { reverbSwitched (on); };

    setupFader (azimuthFader, TRANS ("Azimuth"), -180.0, 180.0, 0.5, 0.0, FaderType::Plain, FaderStyle::Cap);
    setupFader (elevationFader, TRANS ("Elevation"), -90.0, 90.0, 0.5, 0.0, FaderType::Plain, FaderStyle::Cap);
    setupFader (widthFader, TRANS ("Width"), 0.0, 180.0, 0.5, 90.0, FaderType::Plain, FaderStyle::Cap);
    setupFader (roomSizeFader, TRANS ("RoomSize"), 0.3, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Cap);
    // Decay is in seconds; the fader types know milliseconds only, so it shows the plain number.
    setupFader (decayFader, TRANS ("Decay"), 0.1, 10.0, 0.05, 1.5, FaderType::Plain, FaderStyle::Cap);
    setupFader (dampingFader, TRANS ("Damping"), 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Cap);
    setupFader (wetFader, TRANS ("Wet"), 0.0, 1.0, 0.01, 0.3, FaderType::Percentage, FaderStyle::Cap);
    setupFader (mixFader, TRANS ("Mix"), 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Cap);

    gizmo.defaultYaw = gizmo.defaultPitch = gizmo.defaultRoll = 0.0f;
    gizmo.valueLabel.setColour (juce::Label::textColourId, Theme::Colours::dspTextValue);
    gizmo.valueLabel.setJustificationType (juce::Justification::centred);
    gizmo.valueLabel.setFont (Theme::Fonts::getBodyFont (12.0f));
    // The angles passed in are ignored because updateParameters reads them from the gizmo itself.
    gizmo.onRotationChanged = [this] (float, float, float) { rotationChanged(); };
    gizmo.onGesture = [this] (bool pressed)
    {
        if (pressed)
        {
            inGizmoGesture = true;
            gizmoGestureBefore = DSPUndoHelper::snapshotAbove (this);
        }
        else if (inGizmoGesture)
        {
            // GestureGizmo reports a release even when its press was ignored. The flag makes sure
            // that such a release records nothing, since no snapshot was taken for it.
            inGizmoGesture = false;
            DSPUndoHelper::tryRecord (this, gizmoGestureBefore);
            gizmoGestureBefore = {};
        }
    };
    addAndMakeVisible (gizmo);

    // Comes last, when all the controls exist, and replaces the setup defaults with the
    // processor's values.
    updateFromProcessor();
}

AmbisonicSpatialControl::~AmbisonicSpatialControl()
{
    // The timer goes first because its callback uses the tracker; the window goes before the
    // tracker because it was built on a reference to it.
    stopTimer();
    headTrackingWindow.reset();
    headTracker.reset();
}

//==================================================================================================
void AmbisonicSpatialControl::buttonClicked (juce::Button* b)
{
    if (b == &resetButton)
        resetToDefaults();
    else if (b == &headTrackingButton)
        toggleHeadTrackingWindow();
}

void AmbisonicSpatialControl::presetChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    processor->setPreset (presetBox.getSelectedId() - 1);
    // A preset can change several parameters at once, so all controls are read back before the
    // step is recorded.
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void AmbisonicSpatialControl::reverbSwitched (bool on)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // Only the switch's own flag changes in the copy. updateParameters does not write this flag,
    // so it has to be stored here.
    auto q = processor->getParameters();
    q.reverbEnabled = on;
    processor->setParameters (q);
    DSPUndoHelper::tryRecord (this, before);
}

void AmbisonicSpatialControl::rotationChanged()
{
    // Inside a gesture the step is recorded at its release; a change from elsewhere is its own.
    if (inGizmoGesture)
    {
        updateParameters();
        return;
    }
    const auto before = DSPUndoHelper::snapshotAbove (this);
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void AmbisonicSpatialControl::GestureGizmo::mouseDown (const juce::MouseEvent& e)
{
    // A disabled gizmo ignores the press, so there is no gesture either.
    if (isEnabled() && onGesture)
        onGesture (true);
    // Runs after the gesture has begun, so the snapshot still holds the rotation from before
    // anything this press changes.
    RotationGizmo::mouseDown (e);
}

void AmbisonicSpatialControl::GestureGizmo::mouseUp (const juce::MouseEvent& e)
{
    // The order is reversed here: a last change made by the release still falls inside the gesture
    // and into its undo step.
    RotationGizmo::mouseUp (e);
    if (onGesture)
        onGesture (false);
}

//==================================================================================================
void AmbisonicSpatialControl::showRotation (float yaw, float pitch, float roll)
{
    // Angles are clamped, not wrapped: a yaw of 190 becomes 180, not -170, and a pitch of 100
    // becomes 90. Writing the fields directly leaves label and repaint to be done by hand below.
    gizmo.yaw = juce::jlimit (-180.0f, 180.0f, yaw);
    gizmo.pitch = juce::jlimit (-90.0f, 90.0f, pitch);
    gizmo.roll = juce::jlimit (-180.0f, 180.0f, roll);
    gizmo.updateValueLabel();
    gizmo.repaint();
}

void AmbisonicSpatialControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    effecttab::showValue (azimuthFader, q.azimuth);
    effecttab::showValue (elevationFader, q.elevation);
    effecttab::showValue (widthFader, q.width);
    showRotation (q.yaw, q.pitch, q.roll);
    effecttab::showValue (roomSizeFader, q.reverbRoomSize);
    effecttab::showValue (decayFader, q.reverbDecay);
    effecttab::showValue (dampingFader, q.reverbDamping);
    effecttab::showValue (wetFader, q.reverbWet);
    effecttab::showValue (mixFader, q.mix);
    effecttab::showSwitch (reverbCard->headerSwitch, q.reverbEnabled);
    // The power switch shows the opposite of the processor's bypass flag.
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
}

void AmbisonicSpatialControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // The reverb switch and the two shelf frequencies have no fader: they go back as they are.
    auto q = processor->getParameters();
    q.azimuth = faderValueOr (azimuthFader, q.azimuth);
    q.elevation = faderValueOr (elevationFader, q.elevation);
    q.width = faderValueOr (widthFader, q.width);
    // The gizmo's angles are taken without a fallback, even when a fader caused the call. Whoever
    // changes the rotation must therefore put it into the gizmo first.
    q.yaw = gizmo.yaw;
    q.pitch = gizmo.pitch;
    q.roll = gizmo.roll;
    q.reverbRoomSize = faderValueOr (roomSizeFader, q.reverbRoomSize);
    q.reverbDecay = faderValueOr (decayFader, q.reverbDecay);
    q.reverbDamping = faderValueOr (dampingFader, q.reverbDamping);
    q.reverbWet = faderValueOr (wetFader, q.reverbWet);
    q.mix = faderValueOr (mixFader, q.mix);
    // The processor recomputes the encoding only for a new direction and the reverb only for a
    // new room.
    processor->setParameters (q);
}

void AmbisonicSpatialControl::resetToDefaults()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // The rotation is reset as well, but while a face is tracked the next tick writes the head's
    // angles over it.
    processor->setParameters (AmbisonicSpatialProcessor::Parameters {});
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

//==================================================================================================
void AmbisonicSpatialControl::timerCallback()
{
    if (! trackingActive || headTracker == nullptr)
        return;
    auto& core = headTracker->core();
    // Only a tracked face steers the head: a tracker without camera or face reads 0, 0, 0, which
    // would pin the rotation there and undo every gizmo drag within a tick.
    if (core.status() != 2 || ! core.hasFace())
        return;
    // The gizmo has to come first, since updateParameters takes the angles from there. Nothing is
    // recorded for undo, otherwise each tick would add a step.
    showRotation (core.yaw(), core.pitch(), core.roll());
    updateParameters();
}

void AmbisonicSpatialControl::trackingSwitched (bool on)
{
    // A repeated call with the same state ends here, so capture and timer are not started a second
    // time.
    if (on == trackingActive)
        return;
    if (! on)
    {
        stopTracking();
        return;
    }
    trackingActive = true;
    // The tracker exists at this point: the call comes from the tracking window, which is created
    // after it.
    headTracker->core().start();
    // 33 ms gives about 30 readings a second.
    startTimer (33);
}

void AmbisonicSpatialControl::stopTracking()
{
    if (! trackingActive)
        return;
    trackingActive = false;
    stopTimer();
    headTracker->core().stopCapture();
    // The rotation from before tracking does not come back: the processor keeps the last angles it
    // was given, and the controls are set to show them.
    updateFromProcessor();
}

// Opens or hides the tracking window. Tracker and window are created at the first use and then
// kept, so later clicks change just visibility and tracking.
void AmbisonicSpatialControl::toggleHeadTrackingWindow()
{
    if (headTracker == nullptr)
        headTracker = std::make_unique<HeadTracker>();
    if (headTrackingWindow == nullptr)
    {
        headTrackingWindow = std::make_unique<HeadTrackingWindow> (*headTracker);
        // The window's callbacks hold a safe pointer to the panel and do nothing once it is gone.
        juce::Component::SafePointer<AmbisonicSpatialControl> self (this);
        headTrackingWindow->onTrackingToggled = [self] (bool on)
        {
            if (self != nullptr)
                self->trackingSwitched (on);
        };
        headTrackingWindow->onCloseRequested = [self]
        {
            if (self != nullptr)
                self->stopTracking();
        };
    }
    auto& window = *headTrackingWindow;
    if (window.isVisible())
    {
        window.setVisible (false);
        stopTracking();
        return;
    }
    // The switch may have been left off at the last visit. It is turned on before the window
    // appears, so that it agrees with the tracking started below.
    auto& toggle = window.getPreview().enableSwitch;
    if (! toggle.isOn())
        toggle.setOn (true);
    // Without a display (headless tests) there is nothing to centre on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        window.centreWithSize (624, 556);
    window.setVisible (true);
    window.toFront (true);
    // Starts tracking through the same callback the window's switch uses, without relying on setOn
    // to report the change.
    if (window.onTrackingToggled)
        window.onTrackingToggled (true);
}

//==================================================================================================
void AmbisonicSpatialControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    headTrackingButton.setBounds (w - 175, 12, 28, 22);
    presetLabel.setBounds (16, 52, 50, 32);
    presetBox.setBounds (74, 57, w - 90, 22);

    // b is the width left for two cards after margins of 16 on both sides and a gap of 12. At w =
    // 644, b is 600 and c 300: the cards cover 16 to 316 and 328 to 628. An odd pixel goes to the
    // right card.
    const int b = w - 44, c = b / 2;
    sourceCard->setBounds (16, 92, c, 274);
    rotationCard->setBounds (c + 28, 92, b - c, 274);
    effecttab::layoutFaderRowInCard ({ &azimuthFader, &elevationFader, &widthFader }, sourceCard->getBounds());
    // Sits inside the rotation card, 8 pixels from its sides and bottom and 36 below its top,
    // which leaves room for the title.
    gizmo.setBounds (c + 36, 128, b - c - 16, 230);

    // The lower row is split four to one, because reverb holds four faders and output one. With b
    // = 600 the cards are 480 and 120 wide and end at the same right edge as the row above.
    const int m = (int) (b * 0.8);
    reverbCard->setBounds (16, 374, m, 274);
    outputCard->setBounds (m + 28, 374, b - m, 274);
    effecttab::layoutFaderRowInCard ({ &roomSizeFader, &decayFader, &dampingFader, &wetFader }, reverbCard->getBounds());
    effecttab::layoutFaderRowInCard ({ &mixFader }, outputCard->getBounds());
}
