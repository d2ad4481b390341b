/*
 * Reads bencoded bytes into a tree of variant values and writes such a tree back out. Decoding
 * works on a string_view owned by the caller: decoders take their bytes off its front, and
 * containers recurse through decodeAt with a depth count, so the view afterwards starts at
 * whatever follows the value. Encoding runs through appendValue, which recurses in the same way
 * and writes dictionary keys in sorted order. Malformed input raises TorrentError, and so do the
 * two typed getters at the end when a field has the wrong type or a required one is absent.
 */
#include "Torrent/Bencode.h"

#include <algorithm>
#include <limits>

namespace torrent
{
namespace bencode
{
// The pointer refers into entries, so it holds only until that vector changes; an absent key gives
// nullptr.
const Value* Dict::find (std::string_view key) const noexcept
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return &v;
    return nullptr;
}

namespace detail
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

Value decodeAt (std::string_view& input, int depth);

std::string decodeString (std::string_view& input)
{
    // decodeAt has already seen a leading digit, so the length prefix is not empty here. "4:spam"
    // yields "spam" and removes six bytes from input.
    const auto colon = input.find (':');
    if (colon == std::string_view::npos)
        throw TorrentError ("invalid bencode string: missing ':'");

    uint64_t length = 0;
    for (size_t i = 0; i < colon; ++i)
    {
        const auto c = input[i];
        const auto digit = uint64_t (c - '0');
        // The limit is tested before multiplying, because a wrapped length could pass the size
        // check below. The digit computed from a non-digit goes unused, since isDigit is tested
        // first.
        if (! isDigit (c) || length > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            throw TorrentError ("invalid bencode string: bad length prefix");
        length = length * 10 + digit;
    }

    // Compared with what is left after the colon, because adding a huge length to the colon's
    // position could wrap.
    if (length > uint64_t (input.size() - colon - 1))
        throw TorrentError ("invalid bencode string: length exceeds input");

    std::string s (input.substr (colon + 1, size_t (length)));
    input.remove_prefix (colon + 1 + size_t (length));
    return s;
}

int64_t decodeInteger (std::string_view& input)
{
    const auto end = input.find ('e', 1);
    if (end == std::string_view::npos)
        throw TorrentError ("invalid bencode integer: missing terminator 'e'");

    const auto text = input.substr (1, end - 1);
    if (text.empty())
        throw TorrentError ("invalid bencode integer: empty value");
    if (text.size() > 1 && text[0] == '-' && text[1] == '0')
        throw TorrentError ("invalid bencode integer: -0 is illegal");
    if (text.size() > 1 && text[0] == '0')
        throw TorrentError ("invalid bencode integer: leading zero");

    const bool negative = text[0] == '-';
    const auto digits = text.substr (negative ? 1 : 0);
    if (digits.empty())
        throw TorrentError ("invalid bencode integer: not a valid number");

    // Accumulated as a negative number, so that the smallest 64-bit value fits.
    int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<int64_t>::min();
    for (const auto c : digits)
    {
        if (! isDigit (c))
            throw TorrentError ("invalid bencode integer: not a valid number");
        const int digit = c - '0';
        // Division truncates towards zero, which makes this bound exact: with -922337203685477580
        // accumulated, a final 8 is accepted and reaches the minimum, while a 9 is rejected.
        if (value < (lowest + digit) / 10)
            throw TorrentError ("invalid bencode integer: not a valid number");
        value = value * 10 - digit;
    }

    if (! negative)
    {
        // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == lowest)
            throw TorrentError ("invalid bencode integer: not a valid number");
        value = -value;
    }

    input.remove_prefix (end + 1);
    return value;
}

Value decodeAt (std::string_view& input, int depth)
{
    if (input.empty())
        throw TorrentError ("empty bencode input");

    const auto first = input[0];
    if (isDigit (first))
        return decodeString (input);
    if (first == 'i')
        return decodeInteger (input);

    if (first == 'l' || first == 'd')
    {
        // Containers may open at depths 0 to 63. A string or integer inside the innermost one
        // still decodes, as only lists and dictionaries are checked.
        if (depth >= maxNestingDepth)
            throw TorrentError ("invalid bencode: nesting too deep");

        const bool isDict = first == 'd';
        const char* const unterminated = isDict ? "invalid bencode dict: missing terminator 'e'"
                                                : "invalid bencode list: missing terminator 'e'";
        input.remove_prefix (1);
        if (input.empty())
            throw TorrentError (unterminated);

        List list;
        Dict dict;
        while (input[0] != 'e')
        {
            if (isDict)
            {
                // Neither key order nor duplicates are checked. In "d1:ae" the 'e' is met where
                // the value should start, and decodeAt rejects it as an unhandled value.
                auto key = decodeAt (input, depth + 1);
                if (key.index() != 0)
                    throw TorrentError ("invalid bencode dict: key must be string");
                auto value = decodeAt (input, depth + 1);
                dict.entries.emplace_back (std::move (std::get<0> (key)), std::move (value));
            }
            else
            {
                list.items.push_back (decodeAt (input, depth + 1));
            }

            if (input.empty())
                throw TorrentError (unterminated);
        }

        input.remove_prefix (1);
        if (isDict)
            return dict;
        return list;
    }

    throw TorrentError ("unhandled bencoded value");
}

void appendValue (std::string& out, const Value& v);

void appendList (std::string& out, const List& list)
{
    out += 'l';
    for (const auto& item : list.items)
        appendValue (out, item);
    out += 'e';
}

void appendValue (std::string& out, const Value& v)
{
    switch (v.index())
    {
        case 0: appendTo (out, std::get<0> (v)); break;
        case 1: out += 'i'; out += std::to_string (std::get<1> (v)); out += 'e'; break;
        case 2: appendList (out, std::get<2> (v)); break;
        default: appendTo (out, std::get<3> (v)); break;
    }
}
} // namespace

// Bytes behind the value stay in input for the caller to judge. After a throw the view may already
// have moved partway.
Value decodeOne (std::string_view& input)
{
    return decodeAt (input, 0);
}

void appendTo (std::string& out, std::string_view bytes)
{
    out += std::to_string (bytes.size());
    out += ':';
    out.append (bytes.data(), bytes.size());
}

void appendTo (std::string& out, const Dict& dict)
{
    // Sorting pointers leaves the const dictionary untouched and copies no values. Duplicate keys
    // are all written, in no fixed order among themselves.
    std::vector<const std::pair<std::string, Value>*> sorted;
    sorted.reserve (dict.entries.size());
    for (const auto& e : dict.entries)
        sorted.push_back (&e);

    // std::string compares through char_traits<char>, which orders as unsigned bytes.
    std::sort (sorted.begin(), sorted.end(), [] (auto* x, auto* y) { return x->first < y->first; });

    out += 'd';
    for (auto* e : sorted)
    {
        appendTo (out, e->first);
        appendValue (out, e->second);
    }
    out += 'e';
}
} // namespace detail

std::string encode (const Value& value)
{
    std::string out;
    detail::appendValue (out, value);
    return out;
}
} // namespace bencode

namespace detail
{
// Being optional covers absence only: a key that is present with another type throws even when
// required is false.
std::string dictGetString (const bencode::Dict& dict, std::string_view key, bool required, const char* message)
{
    if (const auto* v = dict.find (key))
    {
        if (const auto* s = std::get_if<std::string> (v))
            return *s;
        throw TorrentError (message);
    }
    if (required)
        throw TorrentError (message);
    return {};
}

int64_t dictGetInteger (const bencode::Dict& dict, std::string_view key, bool required, const char* message)
{
    if (const auto* v = dict.find (key))
    {
        if (const auto* i = std::get_if<int64_t> (v))
            return *i;
        throw TorrentError (message);
    }
    if (required)
        throw TorrentError (message);
    return 0;
}
} // namespace detail
} // namespace torrent
