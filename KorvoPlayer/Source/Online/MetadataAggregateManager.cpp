#include "MetadataAggregateManager.h"

int numericPosition (const juce::String& position)
{
    int end = position.length();
    while (end > 0 && ! juce::CharacterFunctions::isDigit (position[end - 1]))
        --end;
    if (end == 0)
        return 0;
    int start = end;
    while (start > 0 && juce::CharacterFunctions::isDigit (position[start - 1]))
        --start;
    // Very long digit runs are not positions; keep the value in range.
    return position.substring (start, end).trimCharactersAtStart ("0").substring (0, 9).getIntValue();
}

juce::String normaliseTitle (const juce::String& title)
{
    juce::String out;
    for (auto p = title.toLowerCase().getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            out << juce::String::charToString (c);
    }
    return out;
}

namespace
{
juce::String withoutBrackets (const juce::String& text)
{
    juce::String out;
    juce::juce_wchar closing = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (closing != 0)
        {
            if (c == closing)
                closing = 0;
            continue;
        }
        if (c == '(' || c == '[')
        {
            // A bracket without its closing partner is kept as text.
            const juce::String rest (p);
            if (rest.indexOfChar (1, c == '(' ? ')' : ']') > 0)
            {
                closing = c == '(' ? ')' : ']';
                continue;
            }
        }
        out << juce::String::charToString (c);
    }
    return out.trim();
}

int editDistance (const juce::String& a, const juce::String& b)
{
    const juce::Array<juce::juce_wchar> x = [&] { juce::Array<juce::juce_wchar> v; for (auto p = a.getCharPointer(); ! p.isEmpty(); ++p) v.add (*p); return v; }();
    const juce::Array<juce::juce_wchar> y = [&] { juce::Array<juce::juce_wchar> v; for (auto p = b.getCharPointer(); ! p.isEmpty(); ++p) v.add (*p); return v; }();
    std::vector<int> row ((size_t) y.size() + 1);
    for (int j = 0; j <= y.size(); ++j)
        row[(size_t) j] = j;
    for (int i = 1; i <= x.size(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j)
        {
            const int above = row[(size_t) j];
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[(size_t) y.size()];
}
} // namespace

int titleScore (const juce::String& a, const juce::String& b)
{
    const juce::String va[] = { normaliseTitle (a), normaliseTitle (withoutBrackets (a)) };
    const juce::String vb[] = { normaliseTitle (b), normaliseTitle (withoutBrackets (b)) };
    int score = 0;
    for (auto& x : va)
        for (auto& y : vb)
        {
            if (x.isEmpty() || y.isEmpty())
                continue;
            if (x == y)
                return 100;
            const auto& shorter = x.length() <= y.length() ? x : y;
            const auto& longer = x.length() <= y.length() ? y : x;
            if (shorter.length() >= 4 && longer.contains (shorter))
                score = std::max (score, 80);
            const int d = editDistance (x, y);
            const int byDistance = (int) std::floor ((1.0 - (double) d / (double) std::max (x.length(), y.length())) * 70.0);
            score = std::max (score, byDistance);
        }
    return score;
}

void MetadataAggregateManager::findBestRelease (const juce::String&, const juce::String&, Callback callback)
{
    if (callback)
        juce::MessageManager::callAsync ([callback] { callback (UnifiedReleaseInfo {}); });
}
