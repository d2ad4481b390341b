#pragma once

#include "DSP/DSPChainOrder.h"
#include <juce_dsp/juce_dsp.h>
#include <array>
#include <memory>

// The effect slots and the processing list the audio thread runs. Slots 0..16 run in
// the user's order, slot 17 (environment) always last, slot 18 stays empty.
//
// The processing list is a plain array owned by the audio thread: rebuildOrder() reads
// the order through its lock-free sequence read, so taking a new order never blocks,
// allocates or frees on the audio thread.
class DspChain
{
public:
    static constexpr int numSlots = 19;
    static constexpr int numActive = 18;
    using ProcessingList = std::array<juce::dsp::ProcessorBase*, numActive>;

    explicit DspChain (DSPChainOrder& orderToUse) noexcept : order (orderToUse) {}

    // Builds the processing list from the latest order. Runs once at initialisation and
    // afterwards only on the audio thread. False (list unchanged) when the order was
    // being written at that instant.
    bool rebuildOrder() noexcept;

    // Called by the stage once per block: rebuilds when the order's version moved.
    void updateIfOrderChanged() noexcept;

    const ProcessingList& getProcessingList() const noexcept { return active; }
    uint64_t getSeenVersion() const noexcept { return seenVersion; }
    uint64_t getRebuildCount() const noexcept { return rebuildCount; }

    std::array<std::unique_ptr<juce::dsp::ProcessorBase>, numSlots> slots;
    DSPChainOrder& order;

private:
    uint64_t seenVersion = 0;
    uint64_t rebuildCount = 0;
    ProcessingList active {};
};
