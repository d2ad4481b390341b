#pragma once

#include <cstddef>

// The uniform block every effect shader reads (std140 in GLSL: the float arrays are declared
// there as vec4 arrays, so this plain layout matches byte for byte).
struct PerFrameConstants
{
    float uResolution[2] {};
    float uMousePos[2] {};
    float uTime = 0.0f;
    float uBass = 0.0f;
    float uMid = 0.0f;
    float uHigh = 0.0f;
    float uFreqs[128] {};
    float uParams[8] {};
};

static_assert (sizeof (PerFrameConstants) == 576, "shader uniform block size");
static_assert (offsetof (PerFrameConstants, uFreqs) == 32, "shader uniform block layout");
static_assert (offsetof (PerFrameConstants, uParams) == 544, "shader uniform block layout");
