#pragma once

#include "DSP/Spatial/HeadTrackerCore.h"
#include <memory>

// The head tracker's camera and face detector on Linux: a V4L2 camera read through OpenCV
// at 640x480 on a thread of its own, and OpenCV's Haar face and eye cascades (opencv-data)
// in place of a landmark model. OpenCV stays inside the .cpp.
namespace korvo::platform
{
class V4L2Camera : public TKHeadTrackerCore::Camera
{
public:
    explicit V4L2Camera (juce::String devicePath = "/dev/video0");
    ~V4L2Camera() override;

    // 2 capturing, 3 the device may not be opened, 4 no such device, 5 it would not open.
    int open (std::function<void (const juce::Image&)> onFrame) override;
    void close() override;   // stops and joins the capture thread

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Finds the largest face and its two eyes. Roll comes from the eye line, yaw from the
// eyes' offset in the face box; the eyes and the face box centre go out as landmarks so
// the tracker takes pitch from the eye line's height against its rest pose.
class CascadeFaceDetector
{
public:
    explicit CascadeFaceDetector (juce::File cascadeFolder = juce::File ("/usr/share/opencv4/haarcascades"));
    ~CascadeFaceDetector();

    bool isReady() const noexcept;
    // One caller at a time (the camera thread).
    std::optional<FaceObservation> detect (const juce::Image& frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace korvo::platform
