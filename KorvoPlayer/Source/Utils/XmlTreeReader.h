#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Builds a juce::XmlElement tree from text the way juce::XmlDocument reads it (same leniency,
// same text and whitespace rules), in time linear in the text's length: XmlDocument appends
// decoded entities one character at a time and rescans for ';', so a few MB of "&amp;" took
// seconds and a 16 MB file minutes. Entity declarations in a DOCTYPE are refused (their
// expansion grows without bound); elements nest at most maxDepth deep, an element keeps at most
// maxAttributesPerElement attributes and a text at most maxDistinctAttributeNames names.
namespace korvo::xmltree
{
inline constexpr int maxAttributesPerElement = 1024;
inline constexpr int maxDistinctAttributeNames = 4096;

// Null with a reason in `error` when the text is refused.
std::unique_ptr<juce::XmlElement> read (const juce::String& text, int maxDepth, juce::String& error);
} // namespace korvo::xmltree
