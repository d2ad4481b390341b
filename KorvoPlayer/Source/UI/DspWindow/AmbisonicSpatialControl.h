#pragma once

#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/Spatial/HeadTracker.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/DSPControl.h"
#include "UI/DspWindow/HeadTrackingWindow.h"
#include "UI/DspWindow/RotationGizmo.h"

// The ambisonic tab: where the source sits, the listener's head rotation (a rotation gizmo, or
// the camera head tracker while its window is open), the spatial reverb and the output mix.
// Presets, reset, the reverb switch, each fader drag and each gizmo gesture are one undo step;
// tracked motion records none.
class AmbisonicSpatialControl : public DSPControl, private juce::Button::Listener, private juce::Timer
{
public:
    // A rotation gizmo that also reports where a press begins and ends, so that one drag (or a
    // double-click) becomes one undo step.
    struct GestureGizmo : RotationGizmo
    {
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        std::function<void (bool pressed)> onGesture;
    };

    explicit AmbisonicSpatialControl (AmbisonicSpatialProcessor* processor);
    ~AmbisonicSpatialControl() override;

    void resized() override;
    void resetToDefaults() override;
    void updateParameters() override;
    void updateFromProcessor() override;
    void toggleHeadTrackingWindow();
    // One tracker reading: its angles go to the gizmo and the processor while a face is tracked.
    void timerCallback() override;

    bool isTrackingActive() const noexcept { return trackingActive; }
    HeadTracker* getHeadTracker() const noexcept { return headTracker.get(); }
    HeadTrackingWindow* getHeadTrackingWindow() const noexcept { return headTrackingWindow.get(); }

    ResetButton headTrackingButton;

private:
    std::unique_ptr<HeadTracker> headTracker;
    std::unique_ptr<HeadTrackingWindow> headTrackingWindow;
    bool trackingActive = false;

public:
    AmbisonicSpatialProcessor* const processor;
    ResetButton resetButton;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    std::unique_ptr<CardComponent> sourceCard, rotationCard, reverbCard, outputCard;
    FaderControl azimuthFader, elevationFader, widthFader;
    GestureGizmo gizmo;
    FaderControl roomSizeFader, decayFader, dampingFader, wetFader;
    FaderControl mixFader;

private:
    void buttonClicked (juce::Button*) override;
    void presetChosen();
    void reverbSwitched (bool on);
    void rotationChanged();
    void trackingSwitched (bool on);
    void stopTracking();
    void showRotation (float yaw, float pitch, float roll);

    bool inGizmoGesture = false;
    juce::String gizmoGestureBefore;
};
