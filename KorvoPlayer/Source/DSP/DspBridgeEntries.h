#pragma once

#include "DSP/DspParameterBridge.h"
#include "DSP/DspEffectBank.h"

// Registers the nineteen effects of `bank` with the bridge, in the bridge's registration
// order, and sets their icons. The callbacks keep plain pointers into the bank's objects, so
// the bridge must not outlive them (both belong to the engine).
void registerBridgeEffects (DspParameterBridge& bridge, const DspEffectBank& bank);

// One row per registered effect: id, display name, icon, and whether it offers presets.
struct DspBridgeEffectInfo
{
    const char* id;
    const char* name;
    const char* icon;
    bool hasPresets;
};
extern const DspBridgeEffectInfo dspBridgeEffects[19];
