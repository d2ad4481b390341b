/*
 * Builds the equaliser's preset list from a fixed table and from XML files in the user's
 * application data folder, and turns parametric-EQ text into band settings. The two list functions
 * only return records, while the text import writes straight into the processor it is given. Gains
 * read from a preset file are made finite and clamped here; the values of a filter line go to the
 * band setter as parsed.
 */
#include "DSP/EQPresets.h"
#include "DSP/EqualizerProcessor.h"
#include "Utils/SafeFileIO.h"

#include <algorithm>
#include <cmath>

namespace
{
struct Row
{
    const char* name;
    // Must stay as long as EQPreset::bandGains: the copy below runs over this whole array without
    // checking the destination.
    float gains[12];
    float master;
};

const Row builtIn[] = {
    { "Rock", { 0, 3, 2, 1, -1, 2, 3, 4, 5, 4, 3, 0 }, -5 },
    { "Pop", { 0, 1, 1, 2, 3, 5, 3, 1, 0, 0, 0, 0 }, -3 },
    { "Jazz", { 0, 2, 2, 1, 1, 2, 1, 1, 2, 3, 3, 0 }, -3 },
    { "Classical", { 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 0 }, -2 },
    { "Bass Boost", { 0, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0 }, -6 },
    { "Treble Boost", { 0, 0, 0, 0, 0, 0, 1, 2, 3, 5, 6, 0 }, -6 },
    { "Vocal", { 0, 0, 1, 2, 3, 5, 5, 3, 2, 0, 0, 0 }, -5 },
    { "Electronic", { 0, 5, 4, 2, -2, 1, 1, 2, 4, 5, 5, 0 }, -5 },
    { "Hip-Hop", { 0, 5, 4, 3, 0, -1, 1, 2, 3, 4, 4, 0 }, -4 },
    { "Acoustic", { 0, 1, 1, 2, 2, 3, 3, 2, 1, 1, 1, 0 }, -3 },
    { "Live", { 0, 2, 2, 3, 2, 3, 2, 2, 1, 1, 1, 0 }, -3 },
    { "Dance", { 0, 4, 3, 2, -1, 1, 1, 2, 3, 4, 4, 0 }, -3 },
    { "Soft", { 0, 0, -1, -1, 0, -1, -1, -2, -2, -3, -3, 0 }, 0 },
};

constexpr size_t maxPresetFileBytes = 256 * 1024;

// Maps a filter token, in upper or lower case, to the number setBandType takes. An unknown token
// gives -1, on which the import leaves the band's type as it was.
int filterType (const juce::String& token)
{
    const auto t = token.toUpperCase();
    if (t == "PK") return 2;
    if (t == "LSC") return 1;
    if (t == "HSC") return 3;
    if (t == "HP" || t == "HP6" || t == "HP12" || t == "HPQ") return 0;
    if (t == "LP" || t == "LP6" || t == "LP12" || t == "LPQ") return 4;
    return -1;
}
} // namespace

juce::Array<EQPreset> EQPresets::getBuiltInPresets()
{
    juce::Array<EQPreset> out;
    for (auto& r : builtIn)
    {
        EQPreset p;
        p.name = r.name;
        std::copy (std::begin (r.gains), std::end (r.gains), p.bandGains);
        p.masterGain = r.master;
        out.add (p);
    }
    return out;
}

juce::File EQPresets::getCustomPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("NewProject")
        .getChildFile ("EQPresets");
}

juce::Array<EQPreset> EQPresets::getCustomPresets()
{
    juce::Array<EQPreset> out;
    const auto folder = getCustomPresetsFolder();
    if (! folder.isDirectory())
        return out;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.xml"))
    {
        juce::String text, error;
        if (! korvo::safeio::readText (f, text, error, maxPresetFileBytes))
            continue;
        auto root = korvo::safeio::parseXml (text, error, 8);
        if (root == nullptr)
            continue;

        EQPreset p;
        p.isCustom = true;
        // A file without a name goes by its file name: an empty name would be no entry of the
        // panel's list at all and shift every preset after it onto its neighbour's settings.
        p.name = root->getStringAttribute ("name");
        if (p.name.isEmpty())
            p.name = f.getFileNameWithoutExtension();
        const double master = root->getDoubleAttribute ("masterGain", 0.0);
        // A NaN fails both comparisons of a clamp and would pass through it, so finiteness is
        // tested first and a bad value becomes 0 dB.
        p.masterGain = std::isfinite (master) ? (float) juce::jlimit (-100.0, 24.0, master) : 0.0f;
        if (auto* bands = root->getChildByName ("bands"))
        {
            int i = 0;
            // Bands go by position, whatever their tag name, and children after the twelfth are
            // ignored. With five children, entries 5 to 11 keep their initial 0.
            for (auto* b : bands->getChildIterator())
            {
                if (i >= 12)
                    break;
                const double g = b->getDoubleAttribute ("gain", 0.0);
                p.bandGains[i++] = std::isfinite (g) ? (float) juce::jlimit (-24.0, 24.0, g) : 0.0f;
            }
        }
        out.add (p);
    }
    return out;
}

void EQPresets::applyParametricEQString (const juce::String& text, EqualizerProcessor* eq)
{
    if (eq == nullptr)
        return;
    constexpr int numBands = EqualizerProcessor::numBands;
    // Clears first, so that bands the text does not mention keep nothing of an earlier curve.
    for (int i = 0; i < numBands; ++i)
    {
        eq->setBandBypass (i, true);
        eq->setBandGain (i, 0.0f);
        eq->setBandQ (i, 0.707f);
    }

    double preamp = 0.0;
    int band = 0;
    juce::StringArray lines;
    lines.addLines (text);
    for (auto line : lines)
    {
        line = line.trim();
        if (line.isEmpty())
            continue;
        juce::StringArray tokens;
        tokens.addTokens (line, " \t\r\n", {});
        tokens.removeEmptyStrings();

        if (line.startsWithIgnoreCase ("Preamp:"))
        {
            if (tokens.size() >= 3)
                preamp = tokens[1].getDoubleValue();
        }
        else if (line.startsWithIgnoreCase ("Filter") && band < numBands)
        {
            // "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1.4" makes 12 tokens: the switch at 2, the
            // type at 3, keys and values from 4 on. Ten are enough for a line ending after the
            // gain, which then gets Q 0.707.
            if (tokens.size() >= 10)
            {
                eq->setBandBypass (band, ! tokens[2].equalsIgnoreCase ("ON"));
                if (const int type = filterType (tokens[3]); type >= 0)
                    eq->setBandType (band, type);
                double fc = 1000.0, gain = 0.0, q = 0.707;
                // Stops one token early because a key reads the token after it.
                for (int t = 4; t < tokens.size() - 1; ++t)
                {
                    const auto key = tokens[t].toUpperCase();
                    if (key == "FC") fc = tokens[t + 1].getDoubleValue();
                    else if (key == "GAIN") gain = tokens[t + 1].getDoubleValue();
                    else if (key == "Q") q = tokens[t + 1].getDoubleValue();
                }
                // The setter clamps into the schema (20 Hz..20 kHz, +-12 dB, Q 0.1..20); the
                // design stage keeps the frequency below Nyquist.
                eq->setBand (band, (float) fc, (float) gain, (float) q);
            }
            // A line too short to parse also uses up its band, which stays as reset. The number
            // written in the text is not read; only line order counts.
            ++band;
        }
    }
    eq->setMasterGain (std::isfinite (preamp) ? (float) juce::jlimit (-1000.0, 1000.0, preamp) : 0.0f);
}
