#include <gtest/gtest.h>

#include "Utils/SafeFileIO.h"
#include "Utils/XmlTreeReader.h"

namespace xmltreetest_detail
{
// The tree juce::XmlDocument builds, as text; "null" when it refuses.
juce::String juceTree (const juce::String& text)
{
    auto xml = juce::XmlDocument::parse (text);
    return xml == nullptr ? juce::String ("null") : xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String ourTree (const juce::String& text)
{
    juce::String error;
    auto xml = korvo::xmltree::read (text, 64, error);
    if (xml == nullptr)
        return "null";
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String randomText (juce::Random& r, int maxLength)
{
    juce::String s;
    const int n = r.nextInt (maxLength + 1);
    for (int i = 0; i < n; ++i)
    {
        juce::juce_wchar c;
        switch (r.nextInt (6))
        {
            case 0:  c = (juce::juce_wchar) (1 + r.nextInt (31)); break;               // controls
            case 1:  c = (juce::juce_wchar) juce::String ("&<>\"' ;#\r\n\t")[r.nextInt (11)]; break;
            case 2:  c = (juce::juce_wchar) (0x80 + r.nextInt (0x780)); break;
            case 3:  c = (juce::juce_wchar) (0x1f300 + r.nextInt (0x300)); break;      // beyond the BMP
            default: c = (juce::juce_wchar) (0x20 + r.nextInt (0x5f)); break;
        }
        s << juce::String::charToString (c);
    }
    return s;
}
} // namespace xmltreetest_detail

using namespace xmltreetest_detail;

// Every file the player reads was written by juce::XmlElement or by hand: the linear reader must
// build the tree the old one built, quirks included, or settings and presets change on load.
TEST (XmlTreeReader, BuildsTheTreeJuceXmlDocumentBuilt)
{
    const char* const cases[] = {
        "<a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"k\" val=\"v &amp; w &lt;x&gt; &quot;q&quot; &apos;\"/>\n</PROPERTIES>\n",
        "<a x='single \"quoted\"' y=\"&#65;&#x42;&#X43;&#10;&#13;&#9;&#1;&#x1F3B5;\"/>",
        "<a>  text with edges  <b/>  </a>",
        "<a>\n   \n<b/>\n\t</a>",
        "<a>line1\r\nline2\rline3</a>",
        "<a>before<!-- a comment <b> -->after</a>",
        "<a>  <!-- only a comment -->  </a>",
        "<a><![CDATA[raw <b> & stuff]]>tail</a>",
        "<a>x<?pi stuff?></a>",
        "<a><?pi stuff?><b/></a>",
        "<!-- lead -->\n<?pi?>\n<root><c k=\"1\"/></root>",
        "<!DOCTYPE root SYSTEM \"root.dtd\"><root/>",
        "<a>&AMP; &Lt; &unknown; &nbsp;</a>",
        "<a b=\"&unknown;\"/>",
        "<a x=\"1 > 0 < 2\"/>",
        "<a><b></a></b>",
        "<a/>trailing junk <b>",
        "<tête clé=\"valeur\">texte</tête>",
        "<a>\xc2\xa0</a>",
        "<a>&#160;</a>",
        "<a>&#xZZ;</a>",
        "<a>& loose</a>",
        "< a/>",
        "<a",
        "<a x=1/>",
        "<a x/>",
        "<a x=\"unterminated/>",
        "<a><b>",
        "<a><!-- unterminated </a>",
        "<a><![CDATA[unterminated</a>",
        "plain text",
        "",
        "   ",
        "<a>\x01\x02</a>",
    };
    for (auto* c : cases)
    {
        const auto text = juce::String::fromUTF8 (c);
        SCOPED_TRACE (text);
        EXPECT_EQ (ourTree (text), juceTree (text));
    }
}

// Where XmlDocument went wrong: text after a processing instruction inside an element made it
// loop for ever (so did every reader of such a file: presets, DSP state, profiles, lyrics),
// and a character number past Unicode became bytes that are not UTF-8. A repeated attribute
// keeps only its first value (XmlDocument kept both, and every lookup found the first).
TEST (XmlTreeReader, DiffersFromXmlDocumentOnlyWhereItWentWrong)
{
    struct Case { const char* text; const char* tree; };
    const Case cases[] = {
        { "<a>x<?pi stuff?>y</a>", "<a>xy</a>" },
        { "<a><?pi?>y<b/></a>", "<a>y<b/></a>" },
        { "<PROPERTIES><?x?>y</PROPERTIES>", "<PROPERTIES>y</PROPERTIES>" },
        { "<a>x<?unterminated</a>", "null" },
        { "<a>&#12345678901234;&#xD800;&#x110000;</a>", "<a>&#65533;4;&#65533;&#65533;</a>" },
        { "<a x=\"1\" x=\"2\"/>", "<a x=\"1\"/>" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ourTree (c.text), juce::String (c.tree));
    }
}

// Values full of characters that must be escaped, written by XmlElement and read back.
TEST (XmlTreeReader, ReadsBackWhatXmlElementWroteForAnyText)
{
    juce::Random r (31);
    for (int round = 0; round < 200; ++round)
    {
        juce::XmlElement root ("DOC");
        for (int i = 0; i < 5; ++i)
        {
            auto* child = root.createNewChildElement ("item" + juce::String (i));
            for (int a = 0; a < 3; ++a)
                child->setAttribute ("a" + juce::String (a), randomText (r, 40));
            if (r.nextBool())
                child->addTextElement (randomText (r, 40));
        }
        const auto text = root.toString();
        SCOPED_TRACE (text);
        juce::String error;
        auto back = korvo::xmltree::read (text, 64, error);
        ASSERT_NE (back, nullptr) << error;
        auto theirs = juce::XmlDocument::parse (text);
        ASSERT_NE (theirs, nullptr);
        EXPECT_EQ (back->toString(), theirs->toString());
        // Attributes come back exactly; text elements too when they are not all whitespace
        // (the reader drops those, as XmlDocument did).
        for (int i = 0; i < 5; ++i)
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ (back->getChildElement (i)->getStringAttribute ("a" + juce::String (a)),
                           root.getChildElement (i)->getStringAttribute ("a" + juce::String (a)));
    }
}

TEST (XmlTreeReader, RefusesWhatWouldGrowWithoutBound)
{
    auto attributes = [] (int first, int count)
    {
        juce::String s;
        for (int i = first; i < first + count; ++i)
            s << " n" << i << "=\"\"";
        return s;
    };
    juce::String manyElements ("<r>");
    for (int i = 0; i < 5; ++i)
        manyElements << "<e" << attributes (i * 1000, 1000) << "/>";
    manyElements << "</r>";

    struct Case { const char* what; juce::String text; const char* refusal; };
    const Case cases[] = {
        { "entities that expand each other",
          "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;</r>",
          "entity declarations" },
        { "an entity declared in lower case", "<!DOCTYPE r [<!entity a \"x\">]><r>&a;</r>", "entity declarations" },
        { "a document type without entities", "<!DOCTYPE r [<!ELEMENT r ANY>]><r>&a;</r>", nullptr },
        { "1024 attributes", "<r" + attributes (0, 1024) + "/>", nullptr },
        { "1025 attributes", "<r" + attributes (0, 1025) + "/>", "1024 attributes" },
        { "5000 distinct attribute names", manyElements, "4096 distinct attribute names" },
        { "deeper than the limit even where the depth scan is not run",
          juce::String::repeatedString ("<a>", 65) + juce::String::repeatedString ("</a>", 65), "nested deeper than 64" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        auto xml = korvo::xmltree::read (c.text, 64, error);
        if (c.refusal == nullptr)
            EXPECT_NE (xml, nullptr) << error;
        else
        {
            EXPECT_EQ (xml, nullptr);
            EXPECT_TRUE (error.contains (c.refusal)) << error;
        }
    }
    // The same attribute name again and again costs nothing new.
    juce::String repeated ("<r>");
    for (int i = 0; i < 5000; ++i)
        repeated << "<e n0=\"" << i << "\"/>";
    repeated << "</r>";
    juce::String error;
    auto xml = korvo::xmltree::read (repeated, 64, error);
    ASSERT_NE (xml, nullptr) << error;
    EXPECT_EQ (xml->getNumChildElements(), 5000);
    EXPECT_EQ (xml->getChildElement (4999)->getIntAttribute ("n0"), 4999);
}

// Through the file reader every caller uses.
TEST (XmlTreeReader, SafeParseKeepsItsReasons)
{
    juce::String error;
    EXPECT_EQ (korvo::safeio::parseXml ("<r><trunc", error, 8), nullptr);
    EXPECT_TRUE (error.startsWith ("not valid XML")) << error;
    EXPECT_EQ (korvo::safeio::parseXml (juce::String::repeatedString ("<a>", 9) + juce::String::repeatedString ("</a>", 9), error, 8), nullptr);
    EXPECT_TRUE (error.contains ("nested deeper than 8")) << error;
    auto xml = korvo::safeio::parseXml ("<r v=\"" + juce::String::repeatedString ("&amp;", 1000) + "\"/>", error, 8);
    ASSERT_NE (xml, nullptr) << error;
    EXPECT_EQ (xml->getStringAttribute ("v"), juce::String::repeatedString ("&", 1000));
}
