#pragma once

#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/EqualizerProcessor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/Reverb/ReverbModeTable.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include <utility>
#include <vector>

// The effect schemas the web DSP page builds its controls from, keyed by the page's effect
// index (the setter's), and every control name they can put on the page. The page's tables
// and the texts its host hands it both come from here, so a new row's name is translated too.
namespace DspPageSchemas
{
inline std::vector<std::pair<juce::String, std::vector<DspParamDescriptor>>> byEffectIndex()
{
    return { { "0", EqualizerProcessor::describeParameters() },
             { "2", SpeakerSimulationProcessor::describeParameters() },
             { "3", TubeSaturationProcessor::describeParameters() },
             { "4", TransientShaperProcessor::describeParameters() },
             { "5", Muses02Processor::describeParameters() },
             { "6", MidSidePhaseRotationProcessor::describeParameters() },
             { "7", PsychoacousticTargetEQProcessor::describeParameters() },
             { "8", CrossoverProcessor::describeParameters() },
             { "9", DSEEProcessor::describeParameters() } };
}

inline void addLabels (const std::vector<DspParamDescriptor>& rows, juce::StringArray& out)
{
    for (const auto& row : rows)
    {
        if (row.label.isNotEmpty())
            out.addIfNotAlreadyThere (row.label);
        addLabels (row.itemSchema, out);
    }
}

// Row names of the schemas above and of every reverb mode's parameters, each once.
inline juce::StringArray labels()
{
    juce::StringArray out;
    for (const auto& [index, rows] : byEffectIndex())
        addLabels (rows, out);
    for (const auto& mode : reverbModeTable)
        for (int i = 0; i < mode.spec->numParams; ++i)
            if (const auto name = reverbspec::paramInfo (*mode.spec, i).name; name.isNotEmpty())
                out.addIfNotAlreadyThere (name);
    return out;
}
} // namespace DspPageSchemas
