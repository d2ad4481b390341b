#pragma once

#include "KorvoPch.h"

// A head orientation (yaw, pitch, roll in degrees) set by dragging one of three rings around a
// small 3D head: a ring turns about its axis, the head turns yaw and pitch together, anything
// else orbits the camera; a double-click resets. Message thread only.
class RotationGizmo : public juce::Component
{
public:
    struct Vec3
    {
        float x = 0, y = 0, z = 0;
    };
    struct Geometry
    {
        float cx = 0, cy = 0, R = 10, headRadius = 0.58f;
    };
    struct RingPoint
    {
        float vx = 0, vy = 0, vz = 0, sx = 0, sy = 0;
    };
    enum DragMode { None = 0, Head = 1, Orbit = 2, YawRing = 3, PitchRing = 4, RollRing = 5 };

    RotationGizmo();

    void updateValueLabel();
    void setRotation (float yaw, float pitch, float roll);
    void buildRingGeometry();
    int findRingAt (juce::Point<float>) const;
    void drawRingPass (juce::Graphics&, bool front);

    Geometry geometry() const;
    // The view transform applied to a world point.
    Vec3 toView (Vec3) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void enablementChanged() override { repaint(); }
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (float, float, float)> onRotationChanged;
    juce::Label valueLabel;
    juce::Rectangle<int> gizmoArea;
    float yaw = 0, pitch = 0, roll = 0;
    float defaultYaw = 0, defaultPitch = 0, defaultRoll = 0;
    float viewAzimuth = 150, viewElevation = 18;
    int dragMode = None;
    juce::Point<float> lastMousePos;
    int hoverRing = -1;
    juce::Point<float> dragDirection;
    float dragGain = 0;
    RingPoint rings[3][73];

private:
    void clampAngles();
    bool enabledAll() const { return isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled()); }
};
