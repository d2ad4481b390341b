// Runs a fuzz target's entry point once on every file named (a folder stands for the files in
// it), as libFuzzer replays a corpus, and once on the empty input. A finding traps or trips an
// assertion, which ends the run with a failure.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main (int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const fs::path p (argv[i]);
        std::error_code ec;
        if (fs::is_directory (p, ec))
        {
            for (const auto& e : fs::recursive_directory_iterator (p))
                if (e.is_regular_file())
                    inputs.push_back (e.path());
        }
        else if (fs::is_regular_file (p, ec))
            inputs.push_back (p);
        else
        {
            std::fprintf (stderr, "no such seed file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty())
    {
        std::fprintf (stderr, "usage: %s <seed file or folder>... (no seeds found)\n", argv[0]);
        return 2;
    }
    std::sort (inputs.begin(), inputs.end());

    // Seeds are small files; a larger one is not a seed.
    constexpr std::uintmax_t maxSeedBytes = 16 * 1024 * 1024;
    const uint8_t none = 0;
    LLVMFuzzerTestOneInput (&none, 0);
    for (const auto& path : inputs)
    {
        if (fs::file_size (path) > maxSeedBytes)
        {
            std::fprintf (stderr, "seed too large: %s\n", path.c_str());
            return 2;
        }
        std::ifstream in (path, std::ios::binary);
        const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::printf ("%s: %zu bytes\n", path.c_str(), bytes.size());
        std::fflush (stdout);
        LLVMFuzzerTestOneInput (bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::printf ("replayed %zu seeds\n", inputs.size());
    return 0;
}
