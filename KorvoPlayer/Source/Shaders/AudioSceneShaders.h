#pragma once

// GLSL 3.30 sources of the visualisation effects. Each effect is the prelude followed by its
// body; the renderer appends the entry point of the pass it builds (see ShaderVisualizationGL).
namespace KorvoShaders
{
    extern const char* const vertexSource;       // one screen-covering triangle
    extern const char* const prelude;
    extern const char* const universeWithinBody; // the fallback of every effect that fails
    extern const char* const ambientFlowBody;
    extern const char* const cyberGridBody;
    extern const char* const spectrumBarsBody;
    extern const char* const fractalBody;
    extern const char* const vinlyBody;
    extern const char* const staticBody;
    extern const char* const letterboxCopyBody;
}
