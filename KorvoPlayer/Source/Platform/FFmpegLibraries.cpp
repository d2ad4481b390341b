#include "Platform/FFmpegLibraries.h"
#include "Utils/LogLine.h"

#include <dlfcn.h>

#include <type_traits>

namespace korvo::ffmpeg
{
namespace
{
// The stand-in of an FFmpeg function when the libraries are missing: releases are no-ops
// (nothing was allocated), everything else fails (null, or an FFmpeg error code).
template <typename Fn>
struct Unavailable;

template <typename R, typename... Args>
struct Unavailable<R (*) (Args...)>
{
    static R call (Args...)
    {
        if constexpr (std::is_void_v<R>)
            return;
        else if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return (R) AVERROR (ENOSYS);
    }
};

// The sonames the headers were built against: a different major version has another ABI.
const char* const libraryNames[] = {
    "libavutil.so." AV_STRINGIFY (LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY (LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY (LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY (LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY (LIBAVFORMAT_VERSION_MAJOR),
};

struct Loaded
{
    Api api;
    bool available = false;

    Loaded()
    {
        juce::String problem;
        std::vector<void*> handles;
        for (auto* name : libraryNames)
        {
            // Kept open for the process's life: decoders may run until exit.
            if (auto* handle = ::dlopen (name, RTLD_NOW | RTLD_LOCAL))
                handles.push_back (handle);
            else if (problem.isEmpty())
                problem = juce::String (::dlerror());
        }
        auto find = [&] (const char* symbol) -> void*
        {
            for (auto* handle : handles)
                if (auto* address = ::dlsym (handle, symbol))
                    return address;
            if (problem.isEmpty())
                problem = juce::String ("missing function ") + symbol;
            return nullptr;
        };
#define KORVO_FFMPEG_FIND(name) api.name = reinterpret_cast<decltype (api.name)> (find (#name));
        KORVO_FFMPEG_FUNCTIONS (KORVO_FFMPEG_FIND)
#undef KORVO_FFMPEG_FIND
        available = problem.isEmpty();
        if (! available)
        {
            korvo::logLine ("[FFmpeg] Not available, formats it reads cannot be opened: " + problem);
#define KORVO_FFMPEG_STAND_IN(name) api.name = &Unavailable<decltype (api.name)>::call;
            KORVO_FFMPEG_FUNCTIONS (KORVO_FFMPEG_STAND_IN)
#undef KORVO_FFMPEG_STAND_IN
        }
    }
};

const Loaded& loaded()
{
    static const Loaded instance;
    return instance;
}
} // namespace

const Api& api() { return loaded().api; }

bool isAvailable() { return loaded().available; }
} // namespace korvo::ffmpeg
