/*
 * Checks that a stored node graph which fails to load survives the next save as a separate copy.
 * Small builders make the graph text and wrap it in settings XML; each case then writes that file,
 * loads it through DSPConfigManager into an effect set already running another graph, and saves
 * over it. The original bytes must be read before the load, and the kept copies looked for only
 * after the save.
 */
#include <gtest/gtest.h>
#include "EffectSet.h"
#include "Support/TestUtil.h"

namespace graphsettingsfile
{
// Builds the chain in -> g -> out. The extra nodes stay unconnected, so they raise only the node
// count: extraNodes 600 gives 603 nodes.
juce::String graphText (int extraNodes, bool cycle)
{
    juce::String nodes = "{\"id\": \"in\", \"type\": \"inputNode\"}, {\"id\": \"g\", \"type\": \"linearGain\", \"parameters\": {\"gain\": 0.5}},"
                         " {\"id\": \"out\", \"type\": \"outputNode\"}";
    for (int i = 0; i < extraNodes; ++i)
        nodes << ", {\"id\": \"n" << i << "\", \"type\": \"linearGain\"}";
    juce::String links = "{\"fromNode\": \"in\", \"toNode\": \"g\"}, {\"fromNode\": \"g\", \"toNode\": \"out\"}";
    // The link back from out to g closes the loop g -> out -> g.
    if (cycle)
        links << ", {\"fromNode\": \"out\", \"toNode\": \"g\", \"toPort\": 1}";
    return "{\"nodes\": [" + nodes + "], \"connections\": [" + links + "]}";
}

// The brackets balance, so the text is still well-formed JSON and only its depth is unusual.
juce::String nestedText (int depth)
{
    return "{\"nodes\": [{\"id\": \"in\", \"type\": \"inputNode\", \"editor\": " + juce::String::repeatedString ("[", depth)
           + juce::String::repeatedString ("]", depth) + "}], \"connections\": []}";
}

juce::String configWith (const juce::String& graph)
{
    juce::XmlElement root ("DSPConfig");
    auto* e = root.createNewChildElement ("ZavivDSP");
    e->setAttribute ("bypassed", 0);
    e->setAttribute ("state", graph);
    return root.toString();
}

juce::StringArray nodeIds (ZavivDSPProcessor& p)
{
    juce::StringArray ids;
    // The local keeps the parsed tree alive while the loop walks the array inside it.
    const auto doc = p.toJson();
    for (auto& n : *doc["nodes"].getArray())
        ids.add (n["id"].toString());
    return ids;
}
} // namespace graphsettingsfile

TEST (NodeGraphSettingsFile, AStoredGraphThatCannotBeLoadedIsKeptAsideBeforeTheNextSave)
{
    // The user's graph as the settings file holds it, damaged in the ways a file meets. Loading
    // keeps the graph that runs; the save that follows writes that graph in place of the stored
    // one, so the file as it was must be kept aside first, every byte of it.
    using namespace graphsettingsfile;
    const auto good = graphText (0, false);
    struct Case
    {
        const char* what;
        juce::String graph;
        bool loads;
    };
    const Case cases[] = {
        { "sound", good, true },
        { "cut short", good.substring (0, good.length() / 2), false },
        { "a cycle", graphText (0, true), false },
        { "600 nodes", graphText (600, false), false },
        { "nested 100 deep", nestedText (100), false },
        { "a list", "[1, 2]", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvotest::TempDir tmp;
        const auto file = tmp.file ("dsp_config.xml");
        ASSERT_TRUE (file.replaceWithText (configWith (c.graph), false, false, nullptr));
        juce::MemoryBlock original;
        file.loadFileAsData (original);

        dsptest::EffectSet fx;
        // The id "running" appears in none of the cases, so reading it back shows that the load
        // left this graph in place.
        fx.zavivDsp.setGraphFromJson (juce::String ("{\"nodes\": [{\"id\": \"running\", \"type\": \"inputNode\"}]}"));
        DSPConfigManager config (file);
        config.loadConfig (fx.bank);
        EXPECT_EQ (nodeIds (fx.zavivDsp), c.loads ? juce::StringArray ("in", "g", "out") : juce::StringArray ("running"));

        fx.reverb.bypassed.store (false); // any later change saves the settings
        ASSERT_TRUE (config.saveConfig (fx.bank));
        const auto kept = korvotest::damagedCopiesOf (file);
        if (c.loads)
        {
            EXPECT_TRUE (kept.isEmpty());
            continue;
        }
        EXPECT_EQ (kept.size(), 1);
        // Using continue rather than an assertion lets the remaining cases run, and kept[0] is not
        // read when there is no copy.
        if (kept.size() != 1)
            continue;
        juce::MemoryBlock aside;
        kept[0].loadFileAsData (aside);
        EXPECT_TRUE (aside == original);
    }
}
