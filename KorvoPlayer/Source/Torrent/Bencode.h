#pragma once

#include "Torrent/TorrentError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace torrent
{
namespace bencode
{
struct List;
struct Dict;

// Index 0 byte string, 1 integer, 2 list, 3 dictionary.
using Value = std::variant<std::string, int64_t, List, Dict>;

struct List
{
    std::vector<Value> items;
};

// Entries keep the input's order, duplicates included; look-ups take the first match.
struct Dict
{
    std::vector<std::pair<std::string, Value>> entries;

    const Value* find (std::string_view key) const noexcept;
};

// Input from peers, trackers and DHT nodes can nest deeply within its size: beyond this many
// levels the decoder fails instead of exhausting the stack.
constexpr int maxNestingDepth = 64;

namespace detail
{
// Decodes one value from the front of input and advances input past it.
Value decodeOne (std::string_view& input);

void appendTo (std::string& out, std::string_view bytes);
void appendTo (std::string& out, const Dict& dict);
} // namespace detail

// Canonical encoding: dictionaries with their keys sorted as unsigned bytes.
std::string encode (const Value& value);
} // namespace bencode

namespace detail
{
std::string dictGetString (const bencode::Dict& dict, std::string_view key, bool required, const char* message);
int64_t dictGetInteger (const bencode::Dict& dict, std::string_view key, bool required, const char* message);
} // namespace detail
} // namespace torrent
