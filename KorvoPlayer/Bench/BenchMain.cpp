#include "KorvoPch.h"
#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    // JUCE's list of objects deleted at shutdown is a static made when its first member is. Made
    // here, before the benchmarks' own static JUCE initialisers, it outlives them; made by a
    // benchmark's first drawn text, it was destroyed before the last initialiser shut JUCE down
    // at exit, which then read freed memory (a crash after the results).
    struct First : juce::DeletedAtShutdown
    {
    };
    delete new First();

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
