#pragma once

#include "DSP/DspParameterBridge.h"
#include "DSP/DSPChainOrder.h"

namespace korvotest
{
// Moves every effect away from its constructed settings the way a remote client would:
// each numeric parameter of every bridge entry to 37 % of its range, every effect on except
// the compressor, one preset, and the chain order reversed.
inline void setEffectsAwayFromDefaults (DspParameterBridge& bridge, DSPChainOrder& chainOrder)
{
    for (auto& id : bridge.effectOrder)
    {
        const auto* e = bridge.find (id);
        e->setEnabled (true);
        for (auto& d : e->describe())
            if (d.type == "float" || d.type == "int" || d.type == "enum")
                bridge.setSingleParam (id, d.id, d.min + 0.37 * (d.max - d.min));
    }
    bridge.setEffectPreset ("tube_sat", 15);
    bridge.find ("compressor")->setEnabled (false);

    DSPChainOrder::Order reversed;
    for (int i = 0; i < DSPChainOrder::numPositions; ++i)
        reversed[(size_t) i] = DSPChainOrder::numPositions - 1 - i;
    chainOrder.setOrder (reversed);
}
} // namespace korvotest
