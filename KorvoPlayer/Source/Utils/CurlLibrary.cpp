#include "Utils/CurlLibrary.h"
#include "Utils/LogLine.h"

#include <dlfcn.h>

namespace korvo::curl
{
namespace
{
// The library the headers come from first (Debian's GnuTLS build), then the OpenSSL one: the
// same ABI (soname 4).
const char* const libraryNames[] = { "libcurl-gnutls.so.4", "libcurl.so.4" };

struct Loaded
{
    Api api;
    juce::String problem;

    Loaded()
    {
        void* handle = nullptr;
        for (auto* name : libraryNames)
        {
            // Kept open for the process's life: transfers may run until exit.
            if ((handle = ::dlopen (name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
            if (problem.isEmpty())
                problem = juce::String (::dlerror());
        }
        if (handle == nullptr)
        {
            korvo::logLine ("[Network] libcurl is not available, nothing is fetched: " + problem);
            return;
        }
        problem = {};
        auto find = [&] (const char* symbol) -> void*
        {
            auto* address = ::dlsym (handle, symbol);
            if (address == nullptr && problem.isEmpty())
                problem = juce::String ("libcurl has no function ") + symbol;
            return address;
        };
#define KORVO_CURL_FIND(name) api.name = reinterpret_cast<decltype (api.name)> (find ("curl_" #name));
        KORVO_CURL_FUNCTIONS (KORVO_CURL_FIND)
#undef KORVO_CURL_FIND
        // Its one-time set-up is not safe to run from two threads at once: it runs here, once.
        if (problem.isEmpty() && api.global_init (CURL_GLOBAL_DEFAULT) != CURLE_OK)
            problem = "libcurl could not set itself up";
        if (problem.isNotEmpty())
        {
            korvo::logLine ("[Network] libcurl is not usable, nothing is fetched: " + problem);
            api = {};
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

bool isAvailable() { return loaded().problem.isEmpty(); }

juce::String whyUnavailable() { return loaded().problem; }
} // namespace korvo::curl
