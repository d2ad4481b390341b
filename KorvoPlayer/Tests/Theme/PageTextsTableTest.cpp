// The embedded pages that take their texts from the player: every text key a page's files use is
// in the list its host hands over, and every key of that list has a text in every shipped
// language file. A key the list lacks reaches the page as nothing, so the page shows its English
// fallback in every language; a key without a text reaches it as the bare key.
#include "Support/TestUtil.h"
#include "UI/WebViewDSPComponent.h"
#include <gtest/gtest.h>
#include <map>

namespace pagetextstable_detail
{
const juce::File kitRoot() { return korvotest::testSourceDir().getParentDirectory(); }

bool isNameChar (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '$' || c == '.'; }

// The string literal opening at `at` (a quote of `quotes`), its escapes read; `at` moves past it.
// A template literal with a ${} part is made at run time and gives nothing.
std::optional<juce::String> literalAt (const juce::String& src, int& at, const char* quotes)
{
    while (at < src.length() && juce::CharacterFunctions::isWhitespace (src[at]))
        ++at;
    if (at >= src.length() || juce::String (quotes).indexOfChar (src[at]) < 0)
        return std::nullopt;
    const auto quote = src[at];
    juce::String out;
    for (int i = at + 1; i < src.length(); ++i)
    {
        auto c = src[i];
        if (c == quote)
        {
            at = i + 1;
            return out;
        }
        if (c == '\n' && quote != '`')
            return std::nullopt;
        if (quote == '`' && c == '$' && src[i + 1] == '{')
            return std::nullopt;
        if (c == '\\' && i + 1 < src.length())
        {
            c = src[++i];
            if (c == 'n') c = '\n';
            else if (c == 'u' || c == 'x')
            {
                const int digits = c == 'u' ? 4 : 2;
                c = (juce::juce_wchar) src.substring (i + 1, i + 1 + digits).getHexValue32();
                i += digits;
            }
        }
        out += juce::String::charToString (c);
    }
    return std::nullopt;
}

// Skips one call argument (brackets nested) and the comma after it; false at the call's end.
bool skipArgument (const juce::String& src, int& at)
{
    int depth = 0;
    for (; at < src.length(); ++at)
    {
        const auto c = src[at];
        if (depth == 0 && (c == ',' || c == ')'))
            return c == ',' && ++at > 0;
        depth += (c == '(' || c == '[' || c == '{') ? 1 : (c == ')' || c == ']' || c == '}') ? -1 : 0;
    }
    return false;
}

// Every literal key of a page's script or HTML: t ("Key", ...), the two nouns of
// countText (n, " one", " many"), and the data-t, data-tt, data-ta, data-tp and data-ph attributes.
void pageKeysOf (const juce::String& src, juce::StringArray& keys)
{
    for (int at = src.indexOf ("t("); at >= 0; at = src.indexOf (at + 1, "t("))
    {
        if (at > 0 && isNameChar (src[at - 1]))
            continue;
        int i = at + 2;
        if (auto key = literalAt (src, i, "\"'`"))
            keys.addIfNotAlreadyThere (*key);
    }
    for (int at = src.indexOf ("countText("); at >= 0; at = src.indexOf (at + 1, "countText("))
    {
        if (at > 0 && isNameChar (src[at - 1]))
            continue;
        int i = at + 10;
        if (! skipArgument (src, i))
            continue;
        for (int arg = 0; arg < 2; ++arg)
        {
            if (auto key = literalAt (src, i, "\"'"))
                keys.addIfNotAlreadyThere (*key);
            if (! skipArgument (src, i))
                break;
        }
    }
    for (const char* attribute : { "data-t=", "data-tt=", "data-ta=", "data-tp=", "data-ph=" })
        for (int at = src.indexOf (attribute); at >= 0; at = src.indexOf (at + 1, attribute))
        {
            if (at > 0 && isNameChar (src[at - 1]))
                continue;
            int i = at + (int) strlen (attribute);
            if (auto key = literalAt (src, i, "\"'"))
                keys.addIfNotAlreadyThere (*key);
        }
}

// The keys a host source hands translatedStringsScript, per page folder it serves.
std::map<juce::String, juce::StringArray> hostLists()
{
    std::map<juce::String, juce::StringArray> lists;
    for (const auto& file : kitRoot().getChildFile ("Source").findChildFiles (juce::File::findFiles, true, "*.cpp"))
    {
        const auto src = file.loadFileAsString();
        const auto call = src.indexOf ("translatedStringsScript ({");
        const auto page = src.fromFirstOccurrenceOf ("distDirForPage (\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        if (call < 0 || page.isEmpty())
            continue;
        auto& list = lists[page];
        int i = call + (int) strlen ("translatedStringsScript ({");
        while (auto key = literalAt (src, i, "\""))
        {
            list.add (*key);
            while (i < src.length() && (src[i] == ',' || juce::CharacterFunctions::isWhitespace (src[i])))
                ++i;
        }
    }
    return lists;
}

TEST (PageTextsTable, TheScanReadsEveryForm)
{
    const juce::String src = "<h1 data-t=\"Title\">x</h1><input data-tp=\"Hint\" data-tab=\"no\" data-ph='Ph'><b data-tt=\"Tip\" data-ta=\"Aria\">\n"
                             "a(t(\"Plain\", \"fb\")); b(t('Single')); c(t(`Tick`)); d(t(`${k}|few`)); e(x.t(\"Member\")); f(t(key));\n"
                             "g(countText(Number(v) || 0, \" day\", \" days\")); h(t(\"Gen\\u2026\")); i(at(\"Other\"));\n";
    juce::StringArray keys;
    pageKeysOf (src, keys);
    keys.sort (false);
    juce::StringArray expected { "Title", "Hint", "Ph", "Tip", "Aria", "Plain", "Single", "Tick", " day", " days",
                                 juce::String::fromUTF8 ("Gen\xe2\x80\xa6") };
    expected.sort (false);
    EXPECT_EQ (keys.joinIntoString ("|"), expected.joinIntoString ("|"));
}

TEST (PageTextsTable, EveryPageTextIsHandedOverAndTranslated)
{
    const auto dist = kitRoot().getChildFile ("Assets/webview/dist");
    const auto languages = kitRoot().getChildFile ("Assets/lang").findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_GE (languages.size(), 2);
    std::map<juce::String, juce::StringArray> tables;
    for (const auto& f : languages)
        tables[f.getFileName()] = juce::LocalisedStrings (f.loadFileAsString(), true).getMappings().getAllKeys();

    const auto lists = hostLists();
    int pages = 0;
    for (const auto& entry : dist.findChildFiles (juce::File::findFiles, true, "index.html"))
    {
        // Only pages whose head takes the player's texts.
        if (! entry.loadFileAsString().contains ("<!--korvo-strings-->"))
            continue;
        const auto page = entry.getParentDirectory().getFileName();
        SCOPED_TRACE (page.toStdString());
        ++pages;
        const auto list = lists.find (page);
        ASSERT_NE (list, lists.end()) << "no host hands this page its texts";

        juce::StringArray used;
        for (const auto& f : entry.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.html;*.js"))
            pageKeysOf (f.loadFileAsString(), used);
        EXPECT_GT (used.size(), 5) << "the scan finds the page's texts";

        juce::StringArray notHandedOver, untranslated;
        for (const auto& key : used)
            if (! list->second.contains (key, false))
                notHandedOver.add ("\"" + key + "\"");
        for (const auto& key : list->second)
            for (const auto& [file, keys] : tables)
                if (! keys.contains (key, true)) // as the player looks texts up
                    untranslated.add ("\"" + key + "\" (" + file + ")");
        EXPECT_TRUE (notHandedOver.isEmpty()) << "used by the page, not in its host's list: " << notHandedOver.joinIntoString (", ");
        EXPECT_TRUE (untranslated.isEmpty()) << "no text in:\n" << untranslated.joinIntoString ("\n");
    }
    EXPECT_GE (pages, 5);
}

// The row names of a table of the DSP page's generated module ("export const name = ...;").
void rowLabelsOf (const juce::var& rows, juce::StringArray& out)
{
    if (auto* list = rows.getArray())
        for (const auto& row : *list)
        {
            if (const auto label = row["label"].toString(); label.isNotEmpty())
                out.addIfNotAlreadyThere (label);
            for (const char* inner : { "itemSchema", "params" })
                rowLabelsOf (row[inner], out);
        }
    else if (auto* byIndex = rows.getDynamicObject())
        for (const auto& entry : byIndex->getProperties())
            rowLabelsOf (entry.value, out);
}

juce::var generatedTable (const juce::String& module, const juce::String& name)
{
    const auto head = "export const " + name + " = ";
    const auto from = module.indexOf (head);
    if (from < 0)
        return {};
    const auto body = module.substring (from + head.length()).upToFirstOccurrenceOf (";\n", false, false);
    return juce::JSON::parse (body);
}

// The effects' controls take their names from the schema rows of the page's generated tables at
// run time; each one must be among the texts the host hands the page, and have a text everywhere.
TEST (PageTextsTable, EverySchemaNameTheDspPageShowsIsHandedOverAndTranslated)
{
    AssetsManager::getInstance().load();
    const auto generated = AssetsManager::getInstance().getAssetsRoot().getChildFile ("webview/dist/dsp/js/generated.js");
    ASSERT_TRUE (generated.existsAsFile()) << generated.getFullPathName();
    const auto module = generated.loadFileAsString();
    juce::StringArray labels;
    rowLabelsOf (generatedTable (module, "effectSchemas"), labels);
    rowLabelsOf (generatedTable (module, "reverbModes"), labels);
    for (const char* sample : { "Drive", "Room Size", "Soft Clip", "Output Gain" })
        ASSERT_TRUE (labels.contains (sample)) << sample << " is not among the " << labels.size() << " names read";

    const auto script = WebViewDSPComponent::pageStringsScript();
    const auto handed = juce::JSON::parse (script.fromFirstOccurrenceOf ("window.korvoStrings = ", false, false)
                                               .upToLastOccurrenceOf (";</script>", false, false));
    ASSERT_NE (handed.getDynamicObject(), nullptr) << script;

    juce::StringArray notHandedOver, untranslated;
    for (const auto& label : labels)
        if (! handed.hasProperty (label))
            notHandedOver.add ("\"" + label + "\"");
    for (const auto& f : kitRoot().getChildFile ("Assets/lang").findChildFiles (juce::File::findFiles, false, "*.txt"))
    {
        const auto keys = juce::LocalisedStrings (f.loadFileAsString(), true).getMappings().getAllKeys();
        for (const auto& label : labels)
            if (! keys.contains (label, true))
                untranslated.add ("\"" + label + "\" (" + f.getFileName() + ")");
    }
    EXPECT_TRUE (notHandedOver.isEmpty()) << "shown by the page, not handed over: " << notHandedOver.joinIntoString (", ");
    EXPECT_TRUE (untranslated.isEmpty()) << "no text in:\n" << untranslated.joinIntoString ("\n");
}
} // namespace pagetextstable_detail
