#pragma once

#include "KorvoPch.h"
#include "DSP/DspEffectBank.h"

// The effect-chain state as an XML tree: one child per effect of the bank (in bank order)
// carrying its "bypassed" flag and, for effects that keep their settings as JSON, a "state"
// attribute, then "ChainOrder" with the user's processing order. Snapshot texts (root
// "DSPState") are what the per-device output profiles store.
class DSPConfigManager
{
public:
    // The whole state as text under the root "DSPState" (XML declaration, CR LF line breaks).
    static juce::String serializeToString (DspEffectBank& bank);
    // Applies a snapshot text to the bank; text that does not parse changes nothing.
    static void deserializeFromString (const juce::String& text, DspEffectBank& bank);
};

// Appends the effect elements and "ChainOrder" to `parent`.
void serializeProcessorStates (juce::XmlElement& parent, DspEffectBank& bank);
// Applies the children of `parent`: elements are found by name ignoring case (the first of a
// name wins); a missing element leaves its effect as it is; a missing "bypassed" attribute
// leaves the flag as it is. An "order" that is not a permutation of the chain slots is ignored.
void deserializeProcessorStates (const juce::XmlElement& parent, DspEffectBank& bank);
