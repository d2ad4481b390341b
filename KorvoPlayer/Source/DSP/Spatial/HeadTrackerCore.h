#pragma once

#include <juce_graphics/juce_graphics.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One face found in a camera frame. Coordinates are normalised to 0..1 with the origin at
// the bottom left; angles are radians.
struct FaceObservation
{
    std::optional<float> yaw, pitch, roll;
    bool hasLandmarks = false;
    std::vector<juce::Point<float>> leftEye, rightEye, nose;
    juce::Rectangle<float> boundingBox;
};

// The camera head tracker behind the ambisonic effect's head-tracking mode: turns the face
// pose of each camera frame into smoothed yaw, pitch and roll in degrees relative to a
// recentred rest pose, and keeps a mirrored copy of the latest frame and the face box for a
// preview. The camera and the face detector are injected (Platform/Bridges/HeadTrackerCamera on
// Linux); frames arrive on the camera's thread, the angles are read from any thread.
class TKHeadTrackerCore
{
public:
    struct Gains { float yaw, pitch, roll; };

    // A frame source. open() starts delivering frames on its own thread and returns the
    // status (2 capturing, 3 not permitted, 4 no device, 5 open failure); close() stops and
    // joins that thread, after which no frame arrives.
    struct Camera
    {
        virtual ~Camera() = default;
        virtual int open (std::function<void (const juce::Image&)> onFrame) = 0;
        virtual void close() = 0;
    };

    using Detector = std::function<std::optional<FaceObservation> (const juce::Image&)>;
    using Clock = std::function<juce::uint32()>;

    explicit TKHeadTrackerCore (std::unique_ptr<Camera> camera = {}, Detector detector = {}, Clock clock = {});
    ~TKHeadTrackerCore();

    void start();
    void stopCapture();   // never from the camera's own thread

    int status() const noexcept { return statusCode.load(); }
    float yaw() const noexcept;
    float pitch() const noexcept;
    float roll() const noexcept;
    bool hasFace() const noexcept;
    void recenter() noexcept;
    void setGains (float yaw, float pitch, float roll) noexcept;
    Gains gains() const noexcept;

    bool getFrame (juce::Image& into) const;
    bool getFaceRect (juce::Rectangle<float>& into) const;

    // Camera thread (tests call them directly): mirror and keep the frame, then analyse it
    // unless an analysis is under way.
    void deliverFrame (const juce::Image& frame);
    // The pose step for one observation.
    void analyseObservation (const FaceObservation& o);

    // Degrees relative to the rest pose: wrapped to +-180, 0.6-degree dead zone, +-60 clamp.
    static float outputAngle (float smoothed, float offset) noexcept;

private:
    bool pitchFromLandmarks (const FaceObservation& o, float& out) noexcept;

    std::unique_ptr<Camera> camera;
    Detector detector;
    Clock clock;

    std::atomic<bool> analysing { false }, stopped { false }, hasRatio { false }, seenFace { false }, pitchFromRatio { false };
    std::atomic<float> smoothYaw { 0 }, smoothPitch { 0 }, smoothRoll { 0 };
    std::atomic<float> offsetYaw { 0 }, offsetPitch { 0 }, offsetRoll { 0 };
    std::atomic<float> lastRatio { 0 }, baselineRatio { 0 };
    std::atomic<float> gainYaw { 1.5f }, gainPitch { 3.0f }, gainRoll { 1.0f };
    std::atomic<int> statusCode { 0 };
    std::atomic<juce::uint32> lastFaceMs { 0 };

    juce::CriticalSection frameLock;
    juce::Image frameImage;
    juce::Rectangle<float> faceRectMirrored;
    bool faceRectValid = false;
};
