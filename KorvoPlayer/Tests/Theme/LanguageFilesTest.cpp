#include "Support/TestUtil.h"
#include "Theme/ThemeTestUtil.h"
#include "Compat/FontCompat.h"
#include "UI/Theme/MainLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "UI/SettingsPanel.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace languagefiles_detail
{
const juce::File shippedLanguages() { return korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang"); }

// Points the language loader at an assets folder and puts everything back afterwards.
struct ScopedLanguageRoot
{
    explicit ScopedLanguageRoot (const juce::File& assets) : saved (AssetsManager::getInstance().assetsRoot)
    {
        AssetsManager::getInstance().assetsRoot = assets;
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }
    ~ScopedLanguageRoot()
    {
        AssetsManager::getInstance().assetsRoot = saved;
        SettingsPanel::currentLanguage = 0;
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }
    juce::File saved;
};

void load (int index)
{
    SettingsPanel::currentLanguage = index;
    SettingsPanel::loadLanguage();
}

// What a translation must carry over from the English text: the placeholders the code replaces,
// line breaks and quotes, and the spaces at the ends where the code joins a number or a name.
juce::String markersOf (const juce::String& text)
{
    juce::StringArray found;
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] == '%' && i + 1 < text.length() && (juce::CharacterFunctions::isDigit (text[i + 1]) || juce::CharacterFunctions::isLowerCase (text[i + 1])))
            found.add (text.substring (i, i + 2));
        else if (text[i] == '{' && text.indexOfChar (i, '}') > i)
            found.add (text.substring (i, text.indexOfChar (i, '}') + 1));
    }
    found.sort (false);
    return found.joinIntoString (",") + "|nl" + juce::String (text.length() - text.removeCharacters ("\n").length())
         + "|q" + juce::String (text.length() - text.removeCharacters ("\"").length())
         + "|lead" + juce::String ((int) juce::CharacterFunctions::isWhitespace (text[0]))
         + "|trail" + juce::String ((int) juce::CharacterFunctions::isWhitespace (text.getLastCharacter()));
}

// Reads the C++ string literal that starts at `at` (on its opening quote) into `out` and moves
// `at` past it; false when there is no literal there.
bool readLiteral (const std::string& src, size_t& at, std::string& out)
{
    if (at >= src.size() || src[at] != '"')
        return false;
    out.clear();
    for (size_t i = at + 1; i < src.size(); ++i)
    {
        const char c = src[i];
        if (c == '"')
        {
            at = i + 1;
            return true;
        }
        if (c == '\n')
            return false;
        if (c != '\\' || i + 1 >= src.size())
        {
            out += c;
            continue;
        }
        const char e = src[++i];
        if (e == 'n') out += '\n';
        else if (e == 't') out += '\t';
        else if (e == 'x')
        {
            int value = 0, digits = 0;
            while (i + 1 < src.size() && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) src[i + 1]) >= 0)
                value = value * 16 + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) src[++i]), ++digits;
            if (digits == 0)
                return false;
            out += (char) value;
        }
        else out += e;
    }
    return false;
}

void skipSpaces (const std::string& src, size_t& at)
{
    while (at < src.size() && (src[at] == ' ' || src[at] == '\t' || src[at] == '\n' || src[at] == '\r'))
        ++at;
}

bool isNamePart (char c) { return juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) (unsigned char) c) || c == '_' || c == ':'; }

// Every key a source file hands to the translation table as a literal: TRANS ("Key"),
// juce::translate ("Key", ...), and the singular and plural keys of StringUtil::formatCount and
// StringUtil::countLabel. Keys made at run time are not literals and are not seen here.
void literalKeysOf (const std::string& src, std::function<void (const juce::String&, int line)> found)
{
    const auto lineAt = [&] (size_t at) { return 1 + (int) std::count (src.begin(), src.begin() + (std::ptrdiff_t) at, '\n'); };
    const auto keyOf = [] (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); };
    for (const std::string name : { "TRANS", "juce::translate", "formatCount", "countLabel" })
    {
        const bool counted = name == "formatCount" || name == "countLabel";
        for (auto at = src.find (name); at != std::string::npos; at = src.find (name, at + 1))
        {
            if ((at > 0 && isNamePart (src[at - 1]) && ! (counted && src.compare (at >= 12 ? at - 12 : 0, 12, "StringUtil::") == 0))
                || (at + name.size() < src.size() && isNamePart (src[at + name.size()])))
                continue;
            auto i = at + name.size();
            skipSpaces (src, i);
            if (i >= src.size() || src[i] != '(')
                continue;
            ++i;
            if (counted)
            {
                // The count comes first and may hold brackets of its own.
                int depth = 0;
                for (; i < src.size() && ! (depth == 0 && (src[i] == ',' || src[i] == ')' || src[i] == ';')); ++i)
                    depth += src[i] == '(' ? 1 : src[i] == ')' ? -1 : 0;
                if (i >= src.size() || src[i] != ',')
                    continue;
                ++i;
            }
            for (int arg = 0; arg < (counted ? 2 : 1); ++arg)
            {
                skipSpaces (src, i);
                std::string key;
                const auto start = i;
                if (! readLiteral (src, i, key))
                    break;
                skipSpaces (src, i);
                // A literal joined to more text is not the whole key.
                if (i >= src.size() || (src[i] != ',' && src[i] != ')'))
                    break;
                found (keyOf (key), lineAt (start));
                ++i;
            }
        }
    }
}
} // namespace languagefiles_detail

using namespace languagefiles_detail;

// Every shipped language: the file parses, has a text for every English key with the English
// markers, and loadLanguage installs exactly that table.
TEST (LanguageFiles, EveryLanguageTranslatesEveryKeyAndInstalls)
{
    ScopedLanguageRoot root (shippedLanguages().getParentDirectory());
    const juce::LocalisedStrings english (shippedLanguages().getChildFile ("en.txt").loadFileAsString(), true);
    const auto keys = english.getMappings().getAllKeys();
    ASSERT_GT (keys.size(), 500);

    struct Case { int index; const char* file; const char* language; };
    const Case cases[] = { { 0, "en.txt", "English" }, { 1, "zh.txt", "Chinese (Simplified)" }, { 2, "ja.txt", "Japanese" },
                           { 3, "zh_Hant.txt", "Chinese (Traditional)" }, { 4, "ko.txt", "Korean" }, { 5, "ar.txt", "Arabic" },
                           { 6, "pt_BR.txt", "Portuguese (Brazil)" }, { 7, "fr.txt", "French" }, { 8, "de.txt", "German" },
                           { 9, "id.txt", "Indonesian" }, { 10, "ru.txt", "Russian" }, { 11, "es.txt", "Spanish" },
                           { 12, "th.txt", "Thai" }, { 13, "vi.txt", "Vietnamese" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        EXPECT_EQ (SettingsPanel::languageFileName (c.index), c.file);
        const auto file = shippedLanguages().getChildFile (c.file);
        ASSERT_TRUE (file.existsAsFile());
        const juce::LocalisedStrings parsed (file.loadFileAsString(), true);
        EXPECT_EQ (parsed.getLanguageName(), c.language);
        EXPECT_FALSE (parsed.getCountryCodes().isEmpty());

        juce::StringArray missing, changedMarkers, foreign;
        const auto fileKeys = parsed.getMappings().getAllKeys();
        for (const auto& key : keys)
        {
            if (! fileKeys.contains (key, false))
                missing.add (key);
            else if (markersOf (parsed.translate (key)) != markersOf (english.translate (key)))
                changedMarkers.add (key + " -> " + parsed.translate (key));
        }
        // Beyond the English keys a file holds only its language's further plural forms of a
        // count, with the markers of the English plural.
        const auto forms = StringUtil::extraPluralForms (c.language);
        for (const auto& key : fileKeys)
        {
            if (keys.contains (key, false))
                continue;
            const auto base = key.upToLastOccurrenceOf ("|", false, false);
            if (! forms.contains (key.fromLastOccurrenceOf ("|", false, false)) || ! keys.contains (base, false))
                foreign.add (key);
            else if (markersOf (parsed.translate (key)) != markersOf (english.translate (base)))
                changedMarkers.add (key + " -> " + parsed.translate (key));
        }
        EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ");
        EXPECT_TRUE (changedMarkers.isEmpty()) << changedMarkers.joinIntoString ("\n");
        EXPECT_TRUE (foreign.isEmpty()) << "keys that en.txt does not have: " << foreign.joinIntoString (", ");

        load (c.index);
        auto* installed = juce::LocalisedStrings::getCurrentMappings();
        ASSERT_NE (installed, nullptr);
        EXPECT_EQ (installed->getLanguageName(), c.language);
        for (const auto& key : keys)
            ASSERT_EQ (juce::translate (key), parsed.translate (key)) << key;
    }
}

// Counts read with the singular for one in the installed language, the plural otherwise.
TEST (LanguageFiles, CountsTakeTheSingularForOne)
{
    ScopedLanguageRoot root (shippedLanguages().getParentDirectory());
    struct Case { int language; juce::int64 count; const char* one; const char* many; const char* expected; };
    const Case cases[] = {
        { 0, 1, " day", " days", "1 day" },
        { 0, 2, " album", " albums", "2 albums" },
        { 8, 1, " day", " days", "1 Tag" },
        { 8, 5, " day", " days", "5 Tage" },
        { 8, 1, " album", " albums", "1 Album" },
        { 11, 1, " time", " times", "1 vez" },
        { 11, 3, " time", " times", "3 veces" },
        { 7, 1, " play", " plays", "1 \xc3\xa9" "coute" },
        { 7, 0, " play", " plays", "0 \xc3\xa9" "coute" },
        { 7, 2, " play", " plays", "2 \xc3\xa9" "coutes" },
    };
    for (const auto& c : cases)
    {
        load (c.language);
        EXPECT_EQ (StringUtil::formatCount (c.count, c.one, c.many), juce::String::fromUTF8 (c.expected))
            << c.language << ": " << c.count << c.many;
    }
}

// Each count takes the form its language's plural rule names: Russian one / few / many, Arabic
// zero / one / two / few / many / other, French and Brazilian Portuguese one for 0 and 1,
// Japanese and Chinese other for every count, English and German one for 1 only.
TEST (LanguageFiles, CountsTakeTheFormOfTheLanguagesPluralRule)
{
    ScopedLanguageRoot root (shippedLanguages().getParentDirectory());
    struct Case { juce::int64 count; const char* english; const char* russian; };
    const Case cases[] = {
        { 1, "1 song", "1 песня" },     { 2, "2 songs", "2 песни" },     { 5, "5 songs", "5 песен" },
        { 11, "11 songs", "11 песен" }, { 12, "12 songs", "12 песен" },   { 21, "21 songs", "21 песня" },
        { 22, "22 songs", "22 песни" }, { 25, "25 songs", "25 песен" },  { 111, "111 songs", "111 песен" },
        { 0, "0 songs", "0 песен" },    { 104, "104 songs", "104 песни" }, { -3, "-3 songs", "-3 песни" },
    };
    for (const auto& c : cases)
    {
        load (0);
        EXPECT_EQ (StringUtil::formatCount (c.count, " song", " songs"), c.english);
        load (10);
        EXPECT_EQ (StringUtil::formatCount (c.count, " song", " songs"), juce::String::fromUTF8 (c.russian));
    }

    // The other counted words and the labels drawn apart from their number, in Russian and Arabic.
    struct Word { int language; juce::int64 count; std::function<juce::String (juce::int64)> text; const char* expected; };
    const auto plays = [] (juce::int64 n) { return StringUtil::formatCount (n, " play", " plays"); };
    const auto tracks = [] (juce::int64 n) { return StringUtil::formatTrackCount ((int) n); };
    const auto songsLabel = [] (juce::int64 n) { return StringUtil::countLabel (n, "Song", "Songs"); };
    const Word words[] = {
        { 10, 3, plays, "3 прослушивания" },  { 10, 14, plays, "14 прослушиваний" }, { 10, 31, plays, "31 прослушивание" },
        { 10, 2, tracks, "2 трека" },         { 10, 7, tracks, "7 треков" },         { 10, 1, tracks, "1 Трек" },
        { 10, 24, songsLabel, "Песни" },      { 10, 5, songsLabel, "Песен" },        { 10, 101, songsLabel, "Песня" },
        { 5, 0, plays, "0 مرة تشغيل" },       { 5, 2, plays, "2 مرتا تشغيل" },       { 5, 7, plays, "7 مرات تشغيل" },
        { 5, 12, tracks, "12 مقطعًا" },        { 5, 100, tracks, "100 مقاطع" },        { 5, 2, songsLabel, "أغنيتان" },
        { 7, 0, tracks, "0 Piste" },          { 7, 1, plays, "1 écoute" },           { 7, 2, songsLabel, "Titres" },
        { 7, -1, plays, "-1 écoute" },        { 7, 1000000, plays, "1000000 écoutes" },
        { 6, 0, plays, "0 reprodução" },      { 6, 1, tracks, "1 Faixa" },           { 6, 2, plays, "2 reproduções" },
        { 6, 0, songsLabel, "Música" },
        { 2, 1, tracks, "1 曲" },              { 2, 0, tracks, "0 曲" },               { 1, 1, tracks, "1 首曲目" },
        { 3, 1, songsLabel, "歌曲" },
        { 8, 0, songsLabel, "Songs" },        { 8, 1, songsLabel, "Song" },
    };
    for (const auto& w : words)
    {
        load (w.language);
        EXPECT_EQ (w.text (w.count), juce::String::fromUTF8 (w.expected)) << w.language << ": " << w.count;
    }
}

// A language file that lacks a further form of a count shows its plural, never the form's key.
TEST (LanguageFiles, AMissingPluralFormReadsAsThePlural)
{
    korvotest::TempDir tmp;
    tmp.file ("lang/en.txt").create();
    tmp.file ("lang/en.txt").replaceWithText ("language: English\n\" song\" = \" song\"\n\" songs\" = \" songs\"\n");
    tmp.file ("lang/ru.txt").replaceWithText (juce::String::fromUTF8 ("language: Russian\n\" song\" = \" песня\"\n\" songs\" = \" песен\"\n"
                                                                       "\" songs|many\" = \" песен\"\n"));
    ScopedLanguageRoot root (tmp.get());
    load (10);
    EXPECT_EQ (StringUtil::formatCount (3, " song", " songs"), juce::String::fromUTF8 ("3 песен"));
    EXPECT_EQ (StringUtil::formatCount (5, " song", " songs"), juce::String::fromUTF8 ("5 песен"));
    EXPECT_EQ (StringUtil::formatCount (21, " song", " songs"), juce::String::fromUTF8 ("21 песня"));
}

// A key the chosen language lacks shows its English text; lookups ignore case; a key in
// neither file shows itself.
TEST (LanguageFiles, MissingKeyFallsBackToEnglish)
{
    korvotest::TempDir tmp;
    tmp.file ("lang/en.txt").create();
    tmp.file ("lang/en.txt").replaceWithText ("language: English\n\"Play\" = \"Play\"\n\"AddedLater\" = \"Added later\"\n");
    tmp.file ("lang/fr.txt").replaceWithText ("language: French\n\"Play\" = \"Lecture\"\n");
    ScopedLanguageRoot root (tmp.get());

    load (7);
    EXPECT_EQ (juce::translate ("Play"), "Lecture");
    EXPECT_EQ (juce::translate ("play"), "Lecture");
    EXPECT_EQ (juce::translate ("AddedLater"), "Added later");
    EXPECT_EQ (juce::translate ("addedlater"), "Added later");
    EXPECT_EQ (juce::translate ("NoSuchKey"), "NoSuchKey");

    // Without an English file the language still loads on its own.
    tmp.file ("lang/en.txt").deleteFile();
    load (7);
    EXPECT_EQ (juce::translate ("Play"), "Lecture");
    EXPECT_EQ (juce::translate ("AddedLater"), "AddedLater");
}

// A choice that cannot be loaded keeps the table in force: the German texts stay.
TEST (LanguageFiles, UnusableChoiceKeepsTheCurrentTable)
{
    korvotest::TempDir tmp;
    const auto lang = tmp.file ("lang");
    lang.createDirectory();
    lang.getChildFile ("en.txt").replaceWithText ("language: English\n\"Play\" = \"Play\"\n");
    lang.getChildFile ("de.txt").replaceWithText ("language: German\n\"Play\" = \"Wiedergabe\"\n");

    struct Case
    {
        const char* name;
        int index;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "index past the table", 14, [] {} },
        { "negative index", -1, [] {} },
        { "file missing", 7, [&] { lang.getChildFile ("fr.txt").deleteRecursively(); } },
        { "folder in its place", 7, [&] { lang.getChildFile ("fr.txt").createDirectory(); } },
        { "oversized", 7, [&] {
              juce::MemoryOutputStream big;
              big << "language: French\n";
              for (int i = 0; big.getDataSize() < 1100 * 1024; ++i)
                  big << "\"Key" << i << "\" = \"Texte " << i << "\"\n";
              big << "\"Play\" = \"Lecture\"\n";
              lang.getChildFile ("fr.txt").replaceWithData (big.getData(), big.getDataSize());
          } },
        { "not UTF-8", 7, [&] {
              const char bytes[] = "language: French\n\"Play\" = \"Lect\xff\xfe" "ure\"\n";
              lang.getChildFile ("fr.txt").replaceWithData (bytes, sizeof (bytes) - 1);
          } },
        { "no entries", 7, [&] { lang.getChildFile ("fr.txt").replaceWithText ("language: French\nPlay = Lecture\n"); } },
    };
    ScopedLanguageRoot root (tmp.get());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lang.getChildFile ("fr.txt").deleteRecursively();
        load (8);
        ASSERT_EQ (juce::translate ("Play"), "Wiedergabe");
        c.prepare();
        load (c.index);
        EXPECT_EQ (juce::translate ("Play"), "Wiedergabe");
        EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings()->getLanguageName(), "German");
    }

    // The same file within bounds loads.
    lang.getChildFile ("fr.txt").replaceWithText ("language: French\n\"Play\" = \"Lecture\"\n");
    load (7);
    EXPECT_EQ (juce::translate ("Play"), "Lecture");
}

// A table read in one go reads as one set pair by pair did: a key written twice keeps its first
// spelling and its last text, keys differ in case only when the table minds case, and lines
// that are not pairs or have an empty side add nothing.
TEST (LanguageFiles, ATableReadsTheSameAsOneBuiltPairByPair)
{
    const juce::String text = "language: Test\n"
                              "countries: xx yy\n"
                              "\"Play\" = \"Spielen\"\n"
                              "\"play\" = \"abspielen\"\n"
                              "\"Stop\" = \"Halt\"\n"
                              "\"Stop\" = \"Anhalten\"\n"
                              "\"Quote \\\"me\\\"\" = \"Zitat \\\"mich\\\"\"\n"
                              "\"Empty\" = \"\"\n"
                              "\"\" = \"nothing\"\n"
                              "not a pair\n";
    for (const bool ignoreCase : { true, false })
    {
        const juce::LocalisedStrings table (text, ignoreCase);
        juce::StringPairArray expected (ignoreCase);
        for (const auto& [key, value] : { std::pair { "Play", "Spielen" }, { "play", "abspielen" }, { "Stop", "Halt" }, { "Stop", "Anhalten" },
                                          { "Quote \"me\"", "Zitat \"mich\"" } })
            expected.set (key, value);
        const auto& got = table.getMappings();
        EXPECT_EQ (got.size(), expected.size()) << "ignoring case: " << ignoreCase;
        for (int i = 0; i < expected.size(); ++i)
        {
            const auto key = expected.getAllKeys()[i];
            const int at = got.getAllKeys().indexOf (key, false); // the spelling itself
            ASSERT_GE (at, 0) << key << ", ignoring case: " << ignoreCase;
            EXPECT_EQ (got.getAllValues()[at], expected.getAllValues()[i]) << key;
        }
        EXPECT_EQ (table.translate ("PLAY"), ignoreCase ? "abspielen" : "PLAY");
        EXPECT_EQ (table.translate ("Empty"), "Empty");
        EXPECT_EQ (table.getLanguageName(), "Test");
        EXPECT_EQ (table.getCountryCodes().joinIntoString (","), "xx,yy");
    }
}

// The installed table answers the same however often it is asked, after thousands of texts
// made at run time too; another table answers at once, and none leaves every text as it is.
TEST (LanguageFiles, TheInstalledTableAnswersAlikeEveryTimeAndAnotherAtOnce)
{
    struct Back
    {
        ~Back() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
    } back;
    auto* german = new juce::LocalisedStrings ("\"Play\" = \"Spielen\"\n", true);
    german->setFallback (new juce::LocalisedStrings ("\"Stop\" = \"Stop now\"\n", true));
    juce::LocalisedStrings::setCurrentMappings (german);
    int wrong = 0;
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 10000; ++i)
            wrong += TRANS (juce::String ("made ") + juce::String (i)) != "made " + juce::String (i) ? 1 : 0;
        EXPECT_EQ (TRANS ("Play"), "Spielen");
        EXPECT_EQ (TRANS ("PLAY"), "Spielen");
        EXPECT_EQ (TRANS ("Stop"), "Stop now") << "from the fallback table";
        EXPECT_EQ (TRANS ("Pause"), "Pause");
        EXPECT_EQ (juce::translate ("Pause", "none"), "none");
        EXPECT_EQ (juce::translate ("Play", "none"), "Spielen");
    }
    EXPECT_EQ (wrong, 0);
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("\"Play\" = \"Jouer\"\n", true));
    EXPECT_EQ (TRANS ("Play"), "Jouer");
    EXPECT_EQ (TRANS ("Stop"), "Stop");
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_EQ (TRANS ("Play"), "Play");
}

// Every key the code hands the table as a literal has an English text, so no one meets the key
// itself; the other files follow en.txt (above).
TEST (LanguageFiles, EveryKeyTheCodeTranslatesHasAnEnglishText)
{
    const juce::LocalisedStrings english (shippedLanguages().getChildFile ("en.txt").loadFileAsString(), true);
    const auto& mappings = english.getMappings();
    const auto sources = korvotest::testSourceDir().getSiblingFile ("Source");
    ASSERT_TRUE (sources.isDirectory());

    int seen = 0;
    juce::StringArray missing;
    for (const auto& file : sources.findChildFiles (juce::File::findFiles, true, "*.cpp;*.h;*.mm"))
    {
        const auto text = file.loadFileAsString().toStdString();
        literalKeysOf (text, [&] (const juce::String& key, int line)
        {
            ++seen;
            if (! mappings.containsKey (key))
                missing.addIfNotAlreadyThere ("\"" + key + "\" (" + file.getRelativePathFrom (sources) + ":" + juce::String (line) + ")");
        });
    }
    EXPECT_GT (seen, 1000) << "the scan finds the keys the code translates";
    EXPECT_TRUE (missing.isEmpty()) << "keys without an English text:\n" << missing.joinIntoString ("\n");
}

// The scan reads the literal forms the code uses and leaves keys made at run time alone.
TEST (LanguageFiles, TheKeyScanReadsEveryLiteralForm)
{
    const std::string src = "a = TRANS (\"Plain\");\n"
                            "b = juce::translate (\"WithFallback\", \"x\") + TRANS(\"Tight\");\n"
                            "c = StringUtil::formatCount ((juce::int64) v.size(), \" song\", \" songs\");\n"
                            "d = StringUtil::countLabel (n, \"Point\", \"Points\");\n"
                            "e = TRANS (\"Caf\\xc3\\xa9 \\\"q\\\"\\n\");\n"
                            "f = TRANS (key); g = TRANS (\"Built \" + name); h = myTRANS (\"Other\"); i = x.translate (\"No\");\n";
    juce::StringArray keys;
    literalKeysOf (src, [&] (const juce::String& key, int line) { keys.add (key + "@" + juce::String (line)); });
    keys.sort (false);
    juce::StringArray expected { juce::String::fromUTF8 ("Caf\xc3\xa9 \"q\"\n@5"), "Plain@1", "Point@4", "Points@4", "Tight@2",
                                 "WithFallback@2", " song@3", " songs@3" };
    expected.sort (false);
    EXPECT_EQ (keys.joinIntoString ("|"), expected.joinIntoString ("|"));
}

// A translated file shows no English phrase: a text of two or more words that reads as the
// English one was left untranslated. A key written twice counts too, since its later text
// silently wins over the first.
TEST (LanguageFiles, NoTranslationKeepsAnEnglishPhrase)
{
    // Names kept as their makers write them (the player, effects, a film look, filter families,
    // streaming services); words without a lower-case letter (EQ, MP3, L, 12) never count.
    const juce::StringArray names { "Korvo Player", "Purest Drive", "Butter Comp", "Classic Neg.", "Butterworth", "Linkwitz-Riley",
                                    "Bessel", "Poly-Sinc", "dB/oct", "Apple Music", "Amazon Music" };
    const auto wordsOf = [&] (juce::String text)
    {
        for (const auto& name : names)
            text = text.replace (name, " ");
        int words = 0;
        for (const auto& token : juce::StringArray::fromTokens (text, " \n\t", ""))
        {
            int letters = 0;
            bool lower = false;
            for (auto c : token)
                letters += juce::CharacterFunctions::isLetter (c) ? 1 : 0, lower = lower || juce::CharacterFunctions::isLowerCase (c);
            words += letters >= 2 && lower ? 1 : 0;
        }
        return words;
    };
    const juce::LocalisedStrings english (shippedLanguages().getChildFile ("en.txt").loadFileAsString(), true);
    for (const auto& file : shippedLanguages().findChildFiles (juce::File::findFiles, false, "*.txt"))
    {
        SCOPED_TRACE (file.getFileName());
        juce::StringArray seen, twice;
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            const auto trimmed = line.trim();
            if (! trimmed.startsWithChar ('"'))
                continue;
            int end = 1;
            while (end < trimmed.length() && trimmed[end] != '"')
                end += trimmed[end] == '\\' ? 2 : 1;
            const auto key = trimmed.substring (1, end).toLowerCase();
            if (seen.contains (key))
                twice.add (key);
            seen.add (key);
        }
        EXPECT_TRUE (twice.isEmpty()) << "keys written twice: " << twice.joinIntoString (", ");
        if (file.getFileName() == "en.txt")
            continue;

        const juce::LocalisedStrings parsed (file.loadFileAsString(), true);
        juce::StringArray englishLeft;
        const auto& mappings = parsed.getMappings();
        for (int i = 0; i < mappings.size(); ++i)
        {
            const auto key = mappings.getAllKeys()[i], text = mappings.getAllValues()[i];
            if (text == english.translate (key) && wordsOf (text) >= 2)
                englishLeft.add (key + " = " + text);
        }
        EXPECT_TRUE (englishLeft.isEmpty()) << englishLeft.size() << " texts still in English:\n" << englishLeft.joinIntoString ("\n");
    }
}

// The settings page's fixed buttons and the track menu's rows show their whole text: a button
// squeezes its line to 70 % before it cuts it, a menu row cuts at once. Only the Latin and
// Cyrillic languages are measured, since Chinese, Japanese, Korean, Thai and Arabic texts are
// drawn with the system's fallback faces, whose widths differ from machine to machine.
TEST (LanguageFiles, FixedWidthButtonsAndMenuRowsShowTheirWholeText)
{
    themetest::AssetsTree tree;
    auto& assets = AssetsManager::getInstance();
    assets.cleanup();
    assets.loadFrom (tree.exeFolder);
    Theme::Fonts::fillFromAssets();
    struct Release
    {
        ~Release()
        {
            Theme::Fonts::releaseAll();
            AssetsManager::getInstance().cleanup();
        }
    } release;
    ASSERT_NE (Theme::Fonts::tSemiBold, nullptr);
    MainLookAndFeel look;
    const juce::Font menuFont (juce::Font (look.getTypefaceForFont (Theme::Fonts::getBodyFont (14.0f))).withHeight (14.0f));

    const auto shown = [] (juce::GlyphArrangement& glyphs)
    {
        juce::String text;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            text << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        return text.removeCharacters (" ");
    };
    // As IconButton::paint lays out its text, in a button `width` wide and 30 high.
    const auto buttonShows = [&] (const juce::String& text, int width)
    {
        const auto font = korvo::fonts::forText (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f), text);
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (font, text, 36.0f, 2.0f, (float) (juce::jmax (width - 28, 16) - 16), 26.0f, juce::Justification::centred, 1, 0.0f);
        return shown (glyphs);
    };
    // As the menu window draws a row with an icon: 240 wide, the label from 40 to 44 before the end.
    const auto menuRowShows = [&] (const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addCurtailedLineOfText (menuFont, text, 0.0f, 0.0f, 240.0f - 44.0f - 40.0f, true);
        return shown (glyphs);
    };

    struct Button { const char* key; int width; };
    const Button buttons[] = { { "Apply", 100 }, { "Clear", 100 }, { "Reset", 100 }, { "DeleteAll", 100 }, { "Export", 96 }, { "Import", 96 } };
    const char* menuRows[] = { "Play", "AddToPlaylist", "Play Next", "AddToQueue", "OpenFileLocation", "SearchLyrics", "Properties",
                               "OpenWithDefaultApp", "CopyFilePath", "CopySongNameArtist", "SaveAlbumArt", "DownloadByQRCode",
                               "RemoveFromPlaylist", "RemoveFromFavorites", "Delete", "OpenFolder" };
    for (const auto* name : { "en.txt", "de.txt", "fr.txt", "es.txt", "pt_BR.txt", "id.txt", "vi.txt", "ru.txt" })
    {
        SCOPED_TRACE (name);
        const juce::LocalisedStrings table (shippedLanguages().getChildFile (name).loadFileAsString(), true);
        for (const auto& b : buttons)
        {
            const auto text = table.translate (b.key);
            EXPECT_EQ (buttonShows (text, b.width), text.removeCharacters (" ")) << b.key;
        }
        for (const auto* key : menuRows)
        {
            const auto text = table.translate (key);
            EXPECT_EQ (menuRowShows (text), text.removeCharacters (" ")) << key;
        }
    }
}
