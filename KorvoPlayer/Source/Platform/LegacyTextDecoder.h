#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Conversion of text in a legacy character set (GB 18030, Big5, Shift JIS, EUC-KR and the other
// sets the C library knows) into a String, backed by iconv.
namespace LegacyTextDecoder
{
// Returns the decoded text, or nullopt when the character set is unknown or the bytes are not
// valid in it (an invalid or incomplete sequence anywhere counts as invalid). `charset` is an
// iconv name such as "GB18030", "BIG5", "SHIFT_JIS", "EUC-KR". Thread-safe.
std::optional<juce::String> decode (const void* bytes, size_t numBytes, const char* charset);
} // namespace LegacyTextDecoder
