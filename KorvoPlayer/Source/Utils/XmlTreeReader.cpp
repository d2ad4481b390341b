/*
   The reading below follows juce_core's XmlDocument, which carries this notice:

   Copyright (c) 2022 - Raw Material Software Limited

   The code included in this file is provided under the terms of the ISC license
   http://www.isc.org/downloads/software-support-policy/isc-license. Permission
   To use, copy, modify, and/or distribute this software for any purpose with or
   without fee is hereby granted provided that the above copyright notice and
   this permission notice appear in all copies.

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.
*/

#include "XmlTreeReader.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvo::xmltree
{
namespace xmltree_detail
{
using Ptr = juce::CharPointer_UTF8;

bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    if ((int) c >= 0 && (int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

Ptr findEndOfToken (Ptr p) noexcept
{
    while (isIdentifierChar (*p))
        ++p;
    return p;
}

void appendCodePoint (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
    {
        if (c != 0)
            out += (char) c;
        return;
    }
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        c = 0xfffd;
    char bytes[4];
    juce::CharPointer_UTF8 w (bytes);
    const auto size = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) c);
    w.write ((juce::juce_wchar) c);
    out.append (bytes, size);
}

void appendRange (std::string& out, Ptr start, Ptr end)
{
    out.append (start.getAddress(), (size_t) (end.getAddress() - start.getAddress()));
}

juce::String toString (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

bool containsNonWhitespace (const std::string& s)
{
    for (auto p = Ptr (s.c_str()); ! p.isEmpty(); ++p)
        if (! juce::CharacterFunctions::isWhitespace (*p))
            return true;
    return false;
}

// ASCII only: the words compared are the predefined entity names.
bool startsWithIgnoreCase (Ptr p, const char* word) noexcept
{
    auto* s = p.getAddress();
    for (; *word != 0; ++s, ++word)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) *s) != (juce::juce_wchar) *word)
            return false;
    return true;
}

// Mirrors juce::XmlDocument's reading (the comments there name its quirks), with every string
// built by amortised appends and every scan consumed by what follows it.
class Reader
{
public:
    Reader (const juce::String& text, int depthLimit) : input (text.getCharPointer()), maxDepth (depthLimit) {}

    std::unique_ptr<juce::XmlElement> parse (juce::String& error)
    {
        if (input.isEmpty())
            return fail (error, "not enough input");
        if (! parseHeader())
            return fail (error, "malformed header");
        if (! parseDTD())
            return fail (error, refusal.isNotEmpty() ? juce::String() : juce::String ("malformed DTD"));

        lastError.clear();
        auto root = readNextElement (true, 1);
        if (errorOccurred || root == nullptr)
            return fail (error, lastError);
        return root;
    }

private:
    std::unique_ptr<juce::XmlElement> fail (juce::String& error, const juce::String& parseError)
    {
        if (refusal.isNotEmpty())
            error = refusal;
        else
        {
            error = "not valid XML";
            if (parseError.isNotEmpty())
                error << " (" << parseError << ")";
        }
        return {};
    }

    void setLastError (const juce::String& desc, bool carryOn)
    {
        lastError = desc;
        errorOccurred = errorOccurred || ! carryOn;
    }

    void refuse (const juce::String& why)
    {
        if (refusal.isEmpty())
            refusal = why;
        errorOccurred = true;
        outOfData = true;
    }

    juce::juce_wchar readNextChar() noexcept
    {
        auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    bool parseHeader()
    {
        skipNextWhiteSpace();
        if (input.compareUpTo (juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return false;
            input = headerEnd + 2;
            skipNextWhiteSpace();
        }
        return true;
    }

    // The document type is skipped; a declared entity would be expanded (exponentially, when
    // entities refer to each other), so a DTD that declares one is refused.
    bool parseDTD()
    {
        if (input.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
        {
            input += 9;
            auto dtdStart = input;
            for (int n = 1; n > 0;)
            {
                auto c = readNextChar();
                if (outOfData)
                    return false;
                if (c == '<')
                    ++n;
                else if (c == '>')
                    --n;
            }
            if (juce::String (dtdStart, input).containsIgnoreCase ("<!ENTITY"))
            {
                refuse ("XML entity declarations are not accepted");
                return false;
            }
        }
        return true;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }
            if (*input == '<' && skipCommentOrInstruction (false) == Skip::skipped)
                continue;
            break;
        }
    }

    enum class Skip { none, skipped, unterminated };

    // At a '<': moves past the comment or processing instruction that starts there. One never
    // closed leaves the input out of data (and is an error when `reportUnterminated`).
    Skip skipCommentOrInstruction (bool reportUnterminated)
    {
        const bool comment = input[1] == '!' && input[2] == '-' && input[3] == '-';
        if (! comment && input[1] != '?')
            return Skip::none;
        input += comment ? 4 : 2;
        const auto end = input.indexOf (juce::CharPointer_ASCII (comment ? "-->" : "?>"));
        if (end < 0)
        {
            if (reportUnterminated)
                setLastError (comment ? "unterminated comment" : "unterminated processing instruction", false);
            outOfData = true;
            return Skip::unterminated;
        }
        input += end + (comment ? 3 : 2);
        return Skip::skipped;
    }

    // The next ';' at or after `from`; remembered, so text full of '&' with no ';' after it is
    // searched once rather than once per '&'.
    const char* findSemicolon (const char* from)
    {
        if (nextSemicolon != nullptr && nextSemicolon >= from)
            return nextSemicolon;
        if (noSemicolonFrom != nullptr && from >= noSemicolonFrom)
            return nullptr;
        nextSemicolon = std::strchr (from, ';');
        if (nextSemicolon == nullptr)
            noSemicolonFrom = from;
        return nextSemicolon;
    }

    void readQuotedString (std::string& result)
    {
        auto quote = readNextChar();
        while (! outOfData)
        {
            auto c = readNextChar();
            if (c == quote)
                break;
            --input;

            if (c == '&')
            {
                readEntity (result);
            }
            else
            {
                auto start = input;
                for (;;)
                {
                    auto character = *input;
                    if (character == quote)
                    {
                        appendRange (result, start, input);
                        ++input;
                        return;
                    }
                    if (character == '&')
                    {
                        appendRange (result, start, input);
                        break;
                    }
                    if (character == 0)
                    {
                        setLastError ("unmatched quotes", false);
                        outOfData = true;
                        break;
                    }
                    ++input;
                }
            }
        }
    }

    std::unique_ptr<juce::XmlElement> readNextElement (bool alsoParseSubElements, int depth)
    {
        std::unique_ptr<juce::XmlElement> node;
        skipNextWhiteSpace();
        if (outOfData)
            return node;

        if (*input == '<')
        {
            if (depth > maxDepth)
            {
                refuse ("XML nested deeper than " + juce::String (maxDepth) + " levels");
                return node;
            }

            ++input;
            auto endOfToken = findEndOfToken (input);
            if (endOfToken == input)
            {
                // no tag name - but allow for a gap after the '<' before giving an error
                skipNextWhiteSpace();
                endOfToken = findEndOfToken (input);
                if (endOfToken == input)
                {
                    setLastError ("tag name missing", false);
                    return node;
                }
            }

            node = std::make_unique<juce::XmlElement> (juce::String (input, endOfToken));
            input = endOfToken;
            std::unordered_set<std::string> namesHere;

            for (;;)
            {
                skipNextWhiteSpace();
                auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    break;
                }

                if (c == '>')
                {
                    ++input;
                    if (alsoParseSubElements)
                        readChildElements (*node, depth);
                    break;
                }

                if (isIdentifierChar (c))
                {
                    auto attNameEnd = findEndOfToken (input);
                    if (attNameEnd != input)
                    {
                        auto attNameStart = input;
                        input = attNameEnd;
                        skipNextWhiteSpace();

                        if (readNextChar() == '=')
                        {
                            skipNextWhiteSpace();
                            auto nextChar = *input;
                            if (nextChar == '"' || nextChar == '\'')
                            {
                                std::string value;
                                readQuotedString (value);
                                addAttribute (*node, namesHere, attNameStart, attNameEnd, value);
                                if (refusal.isNotEmpty())
                                    return node;
                                continue;
                            }
                        }
                        else
                        {
                            setLastError ("expected '=' after attribute '" + juce::String (attNameStart, attNameEnd) + "'", false);
                            return node;
                        }
                    }
                }
                else
                {
                    if (! outOfData)
                        setLastError ("illegal character found in " + node->getTagName() + ": '" + juce::String::charToString (c) + "'", false);
                }
                break;
            }
        }
        return node;
    }

    // A repeated name keeps its first value, as lookups on XmlDocument's trees found it.
    void addAttribute (juce::XmlElement& node, std::unordered_set<std::string>& namesHere,
                       Ptr nameStart, Ptr nameEnd, const std::string& value)
    {
        std::string name (nameStart.getAddress(), (size_t) (nameEnd.getAddress() - nameStart.getAddress()));
        if (! namesHere.insert (name).second)
            return;
        if ((int) namesHere.size() > maxAttributesPerElement)
        {
            refuse ("an XML element with more than " + juce::String (maxAttributesPerElement) + " attributes");
            return;
        }
        // Every name becomes an entry of JUCE's global string pool, which keeps it sorted.
        if (distinctNames.insert (name).second && (int) distinctNames.size() > maxDistinctAttributeNames)
        {
            refuse ("XML with more than " + juce::String (maxDistinctAttributeNames) + " distinct attribute names");
            return;
        }
        node.setAttribute (juce::Identifier (toString (name)), toString (value));
    }

    void readChildElements (juce::XmlElement& parent, int depth)
    {
        // Appending walks the child list, so children are gathered and put in front in reverse.
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        readChildElementsInto (children, depth);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            parent.prependChildElement (it->release());
    }

    void readChildElementsInto (std::vector<std::unique_ptr<juce::XmlElement>>& children, int depth)
    {
        for (;;)
        {
            auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
            {
                setLastError ("unmatched tags", false);
                break;
            }

            if (*input == '<')
            {
                auto c1 = input[1];
                if (c1 == '/')
                {
                    // our close tag..
                    auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        input += closeTag + 1;
                    break;
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    input += 9;
                    auto inputStart = input;
                    for (;;)
                    {
                        auto c0 = *input;
                        if (c0 == 0)
                        {
                            setLastError ("unterminated CDATA section", false);
                            outOfData = true;
                            break;
                        }
                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (juce::String (inputStart, input))));
                            input += 3;
                            break;
                        }
                        ++input;
                    }
                }
                else
                {
                    if (auto n = readNextElement (true, depth + 1))
                        children.push_back (std::move (n));
                    else
                        break;
                    if (refusal.isNotEmpty())
                        break;
                }
            }
            else  // must be a character block
            {
                input = preWhitespaceInput; // roll back to include the leading whitespace
                std::string content;
                bool contentShouldBeUsed = false;

                for (;;)
                {
                    auto c = *input;
                    if (c == '<')
                    {
                        // XmlDocument stopped the text at an instruction, skipped it, saw text,
                        // went back to the instruction, and so on for ever.
                        const auto skip = skipCommentOrInstruction (true);
                        if (skip == Skip::unterminated)
                            return;
                        if (skip == Skip::skipped)
                            continue;
                        break;
                    }

                    if (c == 0)
                    {
                        setLastError ("unmatched tags", false);
                        outOfData = true;
                        return;
                    }

                    if (c == '&')
                    {
                        std::string entity;
                        readEntity (entity);
                        content += entity;
                        contentShouldBeUsed = contentShouldBeUsed || containsNonWhitespace (entity);
                    }
                    else
                    {
                        for (;; ++input)
                        {
                            auto nextChar = *input;
                            if (nextChar == '\r')
                            {
                                nextChar = '\n';
                                if (input[1] == '\n')
                                    continue;
                            }
                            if (nextChar == '<' || nextChar == '&')
                                break;
                            if (nextChar == 0)
                            {
                                setLastError ("unmatched tags", false);
                                outOfData = true;
                                return;
                            }
                            appendCodePoint (content, (juce::uint32) nextChar);
                            contentShouldBeUsed = contentShouldBeUsed || ! juce::CharacterFunctions::isWhitespace (nextChar);
                        }
                    }
                }

                if (contentShouldBeUsed)
                    children.push_back (std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (toString (content))));
            }
        }
    }

    void readEntity (std::string& result)
    {
        ++input; // the ampersand

        if (startsWithIgnoreCase (input, "amp;"))       { input += 4; result += '&'; }
        else if (startsWithIgnoreCase (input, "quot;")) { input += 5; result += '"'; }
        else if (startsWithIgnoreCase (input, "apos;")) { input += 5; result += '\''; }
        else if (startsWithIgnoreCase (input, "lt;"))   { input += 3; result += '<'; }
        else if (startsWithIgnoreCase (input, "gt;"))   { input += 3; result += '>'; }
        else if (*input == '#')
        {
            juce::int64 charCode = 0;
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int numChars = 0;
                while (input[0] != ';')
                {
                    auto hexValue = juce::CharacterFunctions::getHexDigitValue (input[0]);
                    if (hexValue < 0 || ++numChars > 8)
                    {
                        setLastError ("illegal escape sequence", true);
                        break;
                    }
                    charCode = (charCode << 4) | hexValue;
                    ++input;
                }
                // Never past the end of the text.
                if (! input.isEmpty())
                    ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                int numChars = 0;
                for (;;)
                {
                    const auto firstChar = input[0];
                    if (firstChar == 0)
                    {
                        setLastError ("unexpected end of input", true);
                        return;
                    }
                    if (firstChar == ';')
                        break;
                    if (++numChars > 12)
                    {
                        setLastError ("illegal escape sequence", true);
                        break;
                    }
                    charCode = charCode * 10 + ((int) firstChar - '0');
                    ++input;
                }
                ++input;
            }
            else
            {
                setLastError ("illegal escape sequence", true);
                result += '&';
                return;
            }

            appendCodePoint (result, (juce::uint32) (juce::juce_wchar) charCode);
        }
        else
        {
            // No entity is declared (see parseDTD): the name stands for itself.
            auto* semicolon = findSemicolon (input.getAddress());
            if (semicolon == nullptr)
            {
                outOfData = true;
                result += '&';
            }
            else
            {
                result.append (input.getAddress(), (size_t) (semicolon - input.getAddress()));
                input = Ptr (semicolon + 1);
                setLastError ("unknown entity", true);
            }
        }
    }

    Ptr input;
    const int maxDepth;
    bool outOfData = false, errorOccurred = false;
    juce::String lastError, refusal;
    const char* nextSemicolon = nullptr;
    const char* noSemicolonFrom = nullptr;
    std::unordered_set<std::string> distinctNames;
};
} // namespace xmltree_detail

std::unique_ptr<juce::XmlElement> read (const juce::String& text, int maxDepth, juce::String& error)
{
    return xmltree_detail::Reader (text, maxDepth).parse (error);
}
} // namespace korvo::xmltree
