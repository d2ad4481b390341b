#pragma once

// Node families the graph's dispatcher offers each node to. Each returns true when it took
// the node's type (and wrote its outputs), false touching nothing. Inputs are never null;
// a "mono" flag says the input's right pointer equals its left. Audio thread only.

#include "DSP/NodeGraph/NodeGraphTypes.h"

namespace ZavivNodes
{
bool processFilter (const ZavivGraphNode&, NodeDSPState&, const float* inL, const float* inR, float* out0L, float* out0R,
                    float* out1L, float* out1R, int n, double sampleRate, bool inputMono);
bool processNonLinear (const ZavivGraphNode&, NodeDSPState&, const float* aL, const float* aR, const float* bL, const float* bR,
                       float* outL, float* outR, int n, double sampleRate, bool aMono, bool bMono);
bool processDynamics (const ZavivGraphNode&, NodeDSPState&, const float* aL, const float* aR, const float* bL, const float* bR,
                      float* outL, float* outR, int n, double sampleRate, bool aMono, bool bMono);
bool processMixer (const ZavivGraphNode&, NodeDSPState&, const float* aL, const float* aR, const float* bL, const float* bR,
                   float* out0L, float* out0R, float* out1L, float* out1R, int n, bool aMono, bool bMono);
bool processVolume (const ZavivGraphNode&, NodeDSPState&, const float* inL, const float* inR, float* outL, float* outR, int n,
                    bool inputMono);
bool processLevel (const ZavivGraphNode&, NodeDSPState&, const float* inL, const float* inR, float* outL, float* outR, int n,
                   double sampleRate, bool inputMono);
bool processADIAlgo (const ZavivGraphNode&, NodeDSPState&, const float* inL, const float* inR, float* out0L, float* out0R,
                     float* out1L, float* out1R, int n, double sampleRate, bool inputMono);
bool processJuceDsp (const ZavivGraphNode&, NodeDSPState&, const float* aL, const float* aR, const float* bL, const float* bR,
                     float* out0L, float* out0R, float* out1L, float* out1R, int n, double sampleRate, bool aMono, bool bMono);
bool processCustom (const ZavivGraphNode&, NodeDSPState&, const float* inL, const float* inR, float* outL, float* outR, int n,
                    double sampleRate, bool inputMono);

// Uniform in [-1, 1) from one program-wide generator, seeded once from the system's
// non-deterministic source. Audio thread only.
float whiteNoiseSample() noexcept;
float pinkNoiseSample (std::array<float, 7>& rows, int& counter) noexcept;

// Compiles a custom node's program text (message thread). Never throws.
std::shared_ptr<CustomProgram> compileCustomProgram (const juce::String& code);
} // namespace ZavivNodes
