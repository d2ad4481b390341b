#include "DSP/Spatial/HeadTrackerCore.h"

#include <cmath>

namespace
{
constexpr float radToDeg = 57.295776f;

float meanOf (const std::vector<juce::Point<float>>& pts, bool x) noexcept
{
    if (pts.empty())
        return 0.0f;
    float s = 0;
    for (auto& p : pts)
        s += x ? p.x : p.y;
    return s / (float) pts.size();
}
} // namespace

TKHeadTrackerCore::TKHeadTrackerCore (std::unique_ptr<Camera> c, Detector d, Clock k)
    : camera (std::move (c)), detector (std::move (d)), clock (std::move (k))
{
    if (clock == nullptr)
        clock = [] { return juce::Time::getMillisecondCounter(); };
}

TKHeadTrackerCore::~TKHeadTrackerCore()
{
    stopCapture();
}

void TKHeadTrackerCore::start()
{
    stopped.store (false);
    if (camera == nullptr)
    {
        statusCode.store (4);
        return;
    }
    statusCode.store (camera->open ([this] (const juce::Image& frame)
    {
        if (! stopped.load())
            deliverFrame (frame);
    }));
}

void TKHeadTrackerCore::stopCapture()
{
    stopped.store (true);
    if (camera != nullptr)
        camera->close();
    analysing.store (false);
    statusCode.store (0);
}

float TKHeadTrackerCore::outputAngle (float smoothed, float offset) noexcept
{
    float a = smoothed - offset;
    if (! std::isfinite (a))
        return 0.0f;
    a = std::remainder (a, 360.0f);   // into -180..180
    if (std::abs (a) <= 0.6f)
        return 0.0f;
    a -= std::copysign (0.6f, a);
    return juce::jlimit (-60.0f, 60.0f, a);
}

float TKHeadTrackerCore::yaw() const noexcept { return outputAngle (smoothYaw.load(), offsetYaw.load()); }
float TKHeadTrackerCore::pitch() const noexcept { return outputAngle (smoothPitch.load(), offsetPitch.load()); }
float TKHeadTrackerCore::roll() const noexcept { return outputAngle (smoothRoll.load(), offsetRoll.load()); }

bool TKHeadTrackerCore::hasFace() const noexcept
{
    // Without the flag a counter that started less than 500 ms ago would report a face.
    return seenFace.load() && (juce::uint32) (clock() - lastFaceMs.load()) < 500u;
}

void TKHeadTrackerCore::recenter() noexcept
{
    offsetYaw.store (smoothYaw.load());
    offsetPitch.store (smoothPitch.load());
    offsetRoll.store (smoothRoll.load());
    if (hasRatio.load())
        baselineRatio.store (lastRatio.load());
    // A landmark pitch is already measured from the baseline: keeping the old smoothed value
    // as an offset as well would count the rest pose twice and drift away after a recentre.
    if (pitchFromRatio.load())
    {
        smoothPitch.store (0.0f);
        offsetPitch.store (0.0f);
    }
}

void TKHeadTrackerCore::setGains (float y, float p, float r) noexcept
{
    gainYaw.store (y);
    gainPitch.store (p);
    gainRoll.store (r);
}

TKHeadTrackerCore::Gains TKHeadTrackerCore::gains() const noexcept
{
    return { gainYaw.load(), gainPitch.load(), gainRoll.load() };
}

bool TKHeadTrackerCore::getFrame (juce::Image& into) const
{
    const juce::ScopedLock sl (frameLock);
    if (! frameImage.isValid())
        return false;
    if (into != frameImage)
        into = frameImage;
    return true;
}

bool TKHeadTrackerCore::getFaceRect (juce::Rectangle<float>& into) const
{
    const juce::ScopedLock sl (frameLock);
    if (faceRectValid)
        into = faceRectMirrored;
    return faceRectValid;
}

void TKHeadTrackerCore::deliverFrame (const juce::Image& frame)
{
    if (! frame.isValid() || frame.getWidth() <= 0 || frame.getHeight() <= 0)
        return;
    juce::Image mirrored (juce::Image::ARGB, frame.getWidth(), frame.getHeight(), false);
    {
        const juce::Image::BitmapData src (frame, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst (mirrored, juce::Image::BitmapData::writeOnly);
        const int w = frame.getWidth();
        for (int y = 0; y < frame.getHeight(); ++y)
            for (int x = 0; x < w; ++x)
                dst.setPixelColour (x, y, src.getPixelColour (w - 1 - x, y));
    }
    {
        const juce::ScopedLock sl (frameLock);
        frameImage = mirrored;
    }
    if (detector == nullptr || analysing.exchange (true))
        return;
    if (auto o = detector (frame))
        analyseObservation (*o);
    analysing.store (false);
}

bool TKHeadTrackerCore::pitchFromLandmarks (const FaceObservation& o, float& out) noexcept
{
    if (! o.hasLandmarks)
        return false;
    const float lx = meanOf (o.leftEye, true), ly = meanOf (o.leftEye, false);
    const float rx = meanOf (o.rightEye, true), ry = meanOf (o.rightEye, false);
    const float noseY = meanOf (o.nose, false);
    const float e = std::sqrt ((rx - lx) * (rx - lx) + (ry - ly) * (ry - ly));
    if (e < 0.0001f)
        return false;
    const float r = (noseY - (ly + ry) * 0.5f) / e;
    lastRatio.store (r);
    if (! hasRatio.exchange (true))
        baselineRatio.store (r);
    out = gainPitch.load() * 75.0f * (r - baselineRatio.load());
    return true;
}

void TKHeadTrackerCore::analyseObservation (const FaceObservation& o)
{
    const float yawTarget = o.yaw ? gainYaw.load() * *o.yaw * radToDeg : smoothYaw.load();
    const float rollTarget = o.roll ? gainRoll.load() * *o.roll * radToDeg : smoothRoll.load();
    float landmark = 0.0f;
    const bool haveLandmark = pitchFromLandmarks (o, landmark);
    const float pitchTarget = o.pitch ? -gainPitch.load() * *o.pitch * radToDeg : haveLandmark ? landmark : smoothPitch.load();
    if (o.pitch || haveLandmark)
        pitchFromRatio.store (! o.pitch);

    auto follow = [] (std::atomic<float>& s, float target)
    {
        if (std::isfinite (target))
            s.store (s.load() + (target - s.load()) * 0.3f);
    };
    follow (smoothYaw, yawTarget);
    follow (smoothRoll, rollTarget);
    follow (smoothPitch, pitchTarget);

    lastFaceMs.store (clock());
    seenFace.store (true);

    const auto& b = o.boundingBox;
    const juce::ScopedLock sl (frameLock);
    faceRectMirrored = { 1.0f - b.getX() - b.getWidth(), 1.0f - b.getY() - b.getHeight(), b.getWidth(), b.getHeight() };
    faceRectValid = true;
}
