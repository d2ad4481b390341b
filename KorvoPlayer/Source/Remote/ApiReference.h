#pragma once

#include "Remote/HttpApiContext.h"

// The reference pages of the remote API (docs/http-api.md, docs/osc.md), written from the
// tables the servers answer with, so that the pages list exactly what the player serves.
namespace remote
{
inline constexpr const char* generatedDocNote =
    "<!-- Generated from the player's tables; do not edit. To write it again:\n"
    "     KORVO_WRITE_DOCS=1 build/bin/korvo_tests_remote --gtest_filter='ApiReference.*' -->\n\n";

struct OscAddressRow
{
    juce::String address;
    bool coalesced = false; // a later message replaces an earlier one that has not run yet
};
// The rows of the player address table, in table order.
std::vector<OscAddressRow> playerOscAddresses();
// The further addresses (favorites, lists, effects, playlists), as the reference lists them:
// <placeholders> stand where the address carries a name.
std::vector<juce::String> furtherOscAddresses();

// The routes and WebSocket paths of this table, grouped by their family (/api/v1/<family>).
juce::String httpApiReference (const RouteTable& table);
juce::String oscReference (const std::vector<OscAddressRow>& rows);
} // namespace remote
