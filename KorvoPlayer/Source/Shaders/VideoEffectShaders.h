#pragma once

// GLSL 3.30 bodies of the video effects; each follows KorvoShaders::prelude. Texture 0 is the
// letterboxed video frame at the render size (texture 1 the features for "fsx_up").
namespace KorvoShaders
{
    extern const char* const videoCommon;      // shared helpers, part of every body below
    extern const char* const adaptiveSharpenBody; // "as_pass1", "as_pass2"
    extern const char* const fsrcnnxBody;         // "fsx_feat", "fsx_up", "fsx_refine"
    extern const char* const amvBody;             // "fs_main"
    extern const char* const vintageBody;
    extern const char* const cinematicBody;
    extern const char* const fujiBody;
    extern const char* const animeBody;
}
