#pragma once

// A head tracker whose camera hands over frames only when the test delivers them, with a face
// pose the test sets; installed as the source of every head tracker made while it lives.
#include "DSP/Spatial/HeadTracker.h"
#include <memory>

namespace korvotest
{
struct ScriptedTracker
{
    struct State
    {
        int openStatus = 2;
        bool face = true;
        float yawDegrees = 0.0f, rollDegrees = 0.0f;
        juce::Rectangle<float> box { 0.3f, 0.2f, 0.4f, 0.6f }; // normalised, origin bottom left
        std::function<void (const juce::Image&)> onFrame;
        int opens = 0, closes = 0;
    };

    struct Camera : TKHeadTrackerCore::Camera
    {
        explicit Camera (std::shared_ptr<State> s) : state (std::move (s)) {}
        int open (std::function<void (const juce::Image&)> deliver) override
        {
            ++state->opens;
            if (state->openStatus == 2)
                state->onFrame = std::move (deliver);
            return state->openStatus;
        }
        void close() override
        {
            if (state->onFrame)
                ++state->closes;
            state->onFrame = nullptr;
        }
        std::shared_ptr<State> state;
    };

    ScriptedTracker()
    {
        HeadTracker::setCoreFactory ([s = state]
        {
            auto detect = [s] (const juce::Image&) -> std::optional<FaceObservation>
            {
                if (! s->face)
                    return std::nullopt;
                FaceObservation o;
                // The core takes radians and multiplies by its gains (1.5 yaw, 1 roll by default).
                o.yaw = juce::degreesToRadians (s->yawDegrees) / 1.5f;
                o.roll = juce::degreesToRadians (s->rollDegrees);
                o.boundingBox = s->box;
                return o;
            };
            return std::make_unique<TKHeadTrackerCore> (std::make_unique<Camera> (s), detect);
        });
    }
    ~ScriptedTracker() { HeadTracker::setCoreFactory ({}); }

    // A 320 x 240 head-and-shoulders picture: enough for the preview to show what it draws.
    static juce::Image portrait()
    {
        juce::Image img (juce::Image::ARGB, 320, 240, true);
        juce::Graphics g (img);
        g.fillAll (juce::Colour (0xFF3A4A5A));
        g.setColour (juce::Colour (0xFF2A2A40));
        g.fillEllipse (70.0f, 180.0f, 180.0f, 120.0f);
        g.setColour (juce::Colour (0xFFE0B090));
        g.fillEllipse (115.0f, 40.0f, 90.0f, 130.0f);
        g.setColour (juce::Colour (0xFF202020));
        g.fillEllipse (135.0f, 90.0f, 12.0f, 8.0f);
        g.fillEllipse (173.0f, 90.0f, 12.0f, 8.0f);
        return img;
    }

    // Hands n frames to the tracker, as its camera thread would; false while the camera is shut.
    bool deliver (int n)
    {
        if (! state->onFrame)
            return false;
        const auto frame = portrait();
        for (int i = 0; i < n; ++i)
            if (state->onFrame)
                state->onFrame (frame);
        return true;
    }

    std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace korvotest
