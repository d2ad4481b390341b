#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

// The calling side of LAN sync: building peer paths and query values, judging what a peer
// sends back before any of it becomes a local file name, and the requests themselves. Every
// request is bounded (5 s to connect, 30 s of silence, a cap on every answer read into memory)
// and ends within a few tens of milliseconds once the client's abort test says so. For worker
// threads only; nothing here touches the user interface.
namespace LanSyncClient
{
// UTF-8 bytes with A-Z, a-z, 0-9, "-", ".", "_", "~" kept, every other byte as "%XX".
juce::String percentEncode (const juce::String& text);
// base + separator + name; the separator is a backslash when the base uses them.
juce::String joinRemotePath (const juce::String& base, const juce::String& name);
// One level up on the peer, or empty when there is none ("/x", "C:\x").
juce::String remoteParentPath (const juce::String& path);
juce::String remoteLeafName (const juce::String& path);
// False for empty, absolute, drive-lettered paths and for empty, "." or ".." pieces.
bool isSafeRelativePath (const juce::String& relative);

// Relative path -> (size in bytes, modification time in ms since 1970 UTC), in code-point order.
using TreeMap = std::map<juce::String, std::pair<juce::int64, juce::int64>>;

// What the connect request keeps of a peer's "info".
struct RemoteInfo
{
    juce::String deviceName, platform, version;
    juce::int64 totalTracks = 0;
    juce::StringArray libraries;
};

// One peer: a dotted IPv4 address and its API port, with the peer's LAN token when the user
// gave one (another machine's routes want it).
struct Client
{
    juce::String host;
    int port = 0;
    juce::String token;
    std::function<bool()> shouldAbort; // polled while a request runs; true ends it

    juce::String url (const juce::String& target) const;
};

// None for anything but a dotted IPv4 address and a port in 1..65535.
std::unique_ptr<Client> makeClient (const juce::String& host, int port, const juce::String& token = {});

// The result of one request. `answered` is false when no complete answer came (no connection,
// time-out, abort, cut, over the cap); `error` then says why.
struct Result
{
    bool answered = false;
    int status = 0;
    juce::MemoryBlock body;
    juce::String error;
};

// Answers read into memory are capped: a tree may be large, everything else is small.
inline constexpr juce::int64 maxTreeBytes = 64 * 1024 * 1024;
inline constexpr juce::int64 maxReplyBytes = 1024 * 1024;

Result request (const Client& client, const juce::String& method, const juce::String& target,
                juce::MemoryBlock body = {}, const juce::String& contentType = {},
                juce::int64 maxBytes = maxReplyBytes);

// Empty for an HTTP 200; else the error envelope's message, "HTTP <status>", or the transport
// failure in square brackets.
juce::String describeFailure (const Result& result);
// The "data" of a 200 answer whose body is an object with "status" "ok"; undefined otherwise.
juce::var parseOkEnvelope (const Result& result);

bool fetchRemoteInfo (const Client& client, RemoteInfo& info, juce::String& failure, int* status = nullptr);
bool fetchRemoteDirList (const Client& client, const juce::String& folder, juce::StringArray& names);
bool fetchRemoteTree (const Client& client, const juce::String& folder, TreeMap& tree);
void buildLocalTree (const juce::File& folder, TreeMap& tree);
void abortUpload (const Client& client, const juce::String& encodedPath);

// Fetches one file through "<target>.korvosync-part", moved into place only after a complete
// HTTP 200. A body longer than maxBytes (the size the peer listed) is refused, and so is a
// size past the free space of the target's disk, before anything is read. Returns the
// error text, empty on success; a failed or cancelled download leaves no part file and the
// target as it was.
juce::String downloadFileFromRemote (const Client& client, const juce::String& remotePath, const juce::File& target,
                                     juce::int64 mtimeMs, const std::function<bool()>& isCancelled,
                                     std::atomic<juce::int64>& byteCounter,
                                     juce::int64 maxBytes);
} // namespace LanSyncClient
