#pragma once

#include <juce_dsp/juce_dsp.h>

// Test-signal generator held by the engine and listed in the effect bank; it takes no
// part in the chain. Stand-in until the real class lands in this file.
class AlgorithmicSynthProcessor
{
public:
    AlgorithmicSynthProcessor();
    ~AlgorithmicSynthProcessor();

private:
    JUCE_DECLARE_NON_COPYABLE (AlgorithmicSynthProcessor)
};
