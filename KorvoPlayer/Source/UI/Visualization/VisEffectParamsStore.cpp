/*
 * Resolves the values of a video effect through three layers: a map kept in memory, the text in
 * the settings file, and the effect's first preset. A lookup fills the map on a miss, and applying
 * values overwrites both the map and the file, so the file is read at most once per effect.
 * toSettingsText and fromSettingsText must agree on the separator and the number of pieces, or
 * saved values are dropped as malformed.
 */
#include "UI/Visualization/VisEffectParamsStore.h"

VideoEffectParams VisEffectParamsStore::defaultsFor (EffectType effect)
{
    const auto presets = VideoEffectPresets::getPresets (effect);
    return presets.isEmpty() ? VideoEffectParams() : presets.getReference (0).params;
}

juce::String VisEffectParamsStore::toSettingsText (const VideoEffectParams& values)
{
    juce::StringArray pieces;
    // Four decimals are written, so 0.12345 comes back rounded after a restart while the cache
    // keeps it exact.
    for (float v : values.values)
        pieces.add (juce::String (v, 4));
    return pieces.joinIntoString (",");
}

std::optional<VideoEffectParams> VisEffectParamsStore::fromSettingsText (const juce::String& text)
{
    // A settings value is user-editable text: read only a bounded prefix.
    if (text.isEmpty() || text.length() > 1024)
        return std::nullopt;
    juce::StringArray pieces;
    // Empty pieces count: "1,,2" gives three, the middle one reading as 0.
    pieces.addTokens (text, ",", "");
    if (pieces.size() != VideoEffectParams::numParams)
        return std::nullopt;
    VideoEffectParams values;
    for (int i = 0; i < VideoEffectParams::numParams; ++i)
    {
        const auto piece = pieces[i].trim();
        // Filters characters, not syntax; the words nan and inf fail it and read as 0.
        const bool numeric = piece.isNotEmpty() && piece.containsOnly ("0123456789.-+eE");
        const double v = numeric ? piece.getDoubleValue() : 0.0;
        values.values[(size_t) i] = std::isfinite (v) ? (float) v : 0.0f;
    }
    return values;
}

VideoEffectParams VisEffectParamsStore::get (EffectType effect)
{
    if (const auto it = cache.find ((int) effect); it != cache.end())
        return it->second;

    auto values = defaultsFor (effect);
    if (auto* file = settingsFile())
    {
        const auto text = file->getValue (keyFor (effect));
        if (text.isNotEmpty())
        {
            if (const auto stored = fromSettingsText (text))
                values = *stored;
            else
                juce::Logger::writeToLog ("[Vis] Ignoring malformed " + keyFor (effect));
        }
    }
    // Defaults are cached too, so malformed text is logged once and not at each lookup.
    cache[(int) effect] = values;
    return values;
}

void VisEffectParamsStore::apply (EffectType effect, const VideoEffectParams& values)
{
    cache[(int) effect] = values;
    if (auto* file = settingsFile())
    {
        file->setValue (keyFor (effect), toSettingsText (values));
        file->saveIfNeeded();
    }
}
