#pragma once

#include "Torrent/Tracker.h"

namespace torrent
{
// The port our announces give. Nothing listens on it, so a tracker that hands our own entry back
// (a loopback or LAN tracker does) would have us dial ourselves.
constexpr uint16_t announcedPort = 6881;
// True for our announced port on a loopback address or on one of this machine's own addresses.
bool isOwnAnnouncedEntry (const TorrentPeerAddress& peer, const std::vector<std::string>& localAddresses);
std::vector<std::string> localIPv4Addresses();
} // namespace torrent
