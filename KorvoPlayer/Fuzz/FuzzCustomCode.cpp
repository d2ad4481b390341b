// Custom-node programs: compile arbitrary text, then evaluate a block of it. Compiling never
// throws; a refused program carries a message; evaluation never reads outside the tree.

#include "DSP/NodeGraph/CustomLanguage.h"
#include "DSP/NodeGraph/NodeFamilies.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto code = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto program = ZavivNodes::compileCustomProgram (code);
    if (program->root == nullptr && program->error.isEmpty())
        __builtin_trap();
    if (program->valid != (program->root != nullptr && program->assignsOutL && program->assignsOutR))
        __builtin_trap();

    // Evaluate even programs the text check refused, to reach every tree the parser builds.
    if (program->root != nullptr)
    {
        ZavivGraphNode node;
        node.type = "customNode";
        NodeDSPState state;
        auto runnable = std::make_shared<ZavivNodes::CustomProgram>();
        runnable->root = std::move (program->root);
        runnable->valid = true;
        state.program = runnable;
        float in[16], outL[16], outR[16];
        for (int i = 0; i < 16; ++i)
            in[i] = (float) (i - 8) * 0.25f;
        ZavivNodes::processCustom (node, state, in, in, outL, outR, 16, 48000.0, false);
        ZavivNodes::processCustom (node, state, in, in, outL, outR, 16, 48000.0, true);
    }
    return 0;
}
