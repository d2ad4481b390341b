#include "Library/CoverProvider.h"

juce::File CoverProvider::getCachedCoverFile (const juce::String&)
{
    return {};
}
