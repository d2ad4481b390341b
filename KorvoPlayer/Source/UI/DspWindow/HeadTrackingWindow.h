#pragma once

#include "DSP/Spatial/HeadTracker.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/ToggleSwitch.h"

// The head-tracking window of the ambisonic tab: the camera picture with the face box and the
// tracked angles, a status line, Recenter, the tracking switch and the three gains. Its owner
// shows and hides it and hears the switch (onTrackingToggled) and the close button
// (onCloseRequested). Message thread only; the tracker is read through its core's own locks
// and atomics.
class HeadTrackingWindow : public juce::DocumentWindow
{
public:
    class Preview : public juce::Component, private juce::Timer
    {
    public:
        explicit Preview (HeadTracker&);
        ~Preview() override;

        void visibilityChanged() override;
        void paint (juce::Graphics&) override;
        void resized() override;

        // Puts the status of the tracker into the label, touching it only when the text changes.
        void updateStatusLabel();
        // The picture refreshes only while it can be seen: a hidden window costs nothing.
        void followShowing();
        // Where a frame of that size is drawn in an area: scale (never above 1) and offset.
        static juce::AffineTransform framePlacement (int frameWidth, int frameHeight, float areaWidth, float areaHeight);
        // The overlay line: "Yaw 1.0°   Pitch 2.0°   Roll 3.0°".
        static juce::String angleText (float yaw, float pitch, float roll);
        juce::Rectangle<int> cameraArea() const;
        bool isRefreshing() const noexcept { return isTimerRunning(); }

        std::function<void (bool)> onEnableToggled;
        HeadTracker& tracker;
        juce::Label statusLabel, hintLabel;
        ResetButton recenterButton;
        ToggleSwitch enableSwitch;
        juce::String lastStatusText;
        juce::Slider yawGain, pitchGain, rollGain;
        juce::Label yawLabel, pitchLabel, rollLabel;
        const int sliderRowHeight = 36, controlRowHeight = 44, hintRowHeight = 24;
        int statusWrites = 0;

    private:
        void timerCallback() override;
        void sendGains();
    };

    explicit HeadTrackingWindow (HeadTracker&);
    ~HeadTrackingWindow() override;

    void closeButtonPressed() override;
    void visibilityChanged() override;

    Preview& getPreview() noexcept { return *preview; }

    std::function<void (bool)> onTrackingToggled;
    std::function<void()> onCloseRequested;

private:
    std::unique_ptr<Preview> preview;
};
