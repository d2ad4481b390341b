// Build step: writes the built-in ambience loops into the given folder.
// Usage: korvo_make_ambience <folder> [sample rate] [seconds]
#include "DSP/AmbienceLoops.h"
#include <iostream>

// Turns the command line into a single writeLoops call, returning 2 for unusable arguments and 1
// when the loops cannot be written.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: korvo_make_ambience <folder> [sample rate] [seconds]\n";
        return 2;
    }
    const double rate = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 48000.0;
    const double seconds = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 20.0;
    // Text that is not a number reads as 0, so this check rejects it too.
    if (rate < 8000 || rate > 384000 || seconds <= 0 || seconds > 120)
    {
        std::cerr << "korvo_make_ambience: sample rate 8000..384000 and 0..120 seconds\n";
        return 2;
    }
    juce::String error;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    // The length goes in as samples: 48000.0 * 20.0 gives 960000.
    if (! korvo::ambience::writeLoops (folder, rate, juce::roundToInt (rate * seconds), error))
    {
        std::cerr << "korvo_make_ambience: " << error << "\n";
        return 1;
    }
    return 0;
}
