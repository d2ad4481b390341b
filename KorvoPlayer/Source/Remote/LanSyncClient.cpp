/*
 * Calls a sync peer's HTTP API and turns its answers into values, trees and local files. A Client
 * from makeClient carries the address, and request sends through it under the limits of optionsFor
 * and reduces the outcome to a Result. The fetch functions read that Result through
 * parseOkEnvelope, which yields undefined for anything but a proper answer, so they only test the
 * type of the data. Names in a peer's tree must pass isSafeRelativePath before they become TreeMap
 * keys. downloadFileFromRemote streams to disk rather than memory, so it calls HttpClient::send
 * itself.
 */
#include "Remote/LanSyncClient.h"
#include "Remote/RoutesSync.h"
#include "Utils/HttpClient.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"

#include <arpa/inet.h>

namespace LanSyncClient
{
namespace
{
// Drops one separator at most: "/a/" gives "/a" and "C:\" gives "C:". A lone "/" becomes empty,
// which the functions below then see as having no parent and no name.
juce::String withoutTrailingSeparator (const juce::String& path)
{
    if (path.endsWithChar ('/') || path.endsWithChar ('\\'))
        return path.length() == 1 ? juce::String() : path.dropLastCharacters (1);
    return path;
}

int lastSeparator (const juce::String& path)
{
    // A peer may use either separator, so the later of the two counts; with neither present both
    // searches give -1, and so does the result.
    return juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
}
} // namespace

juce::String percentEncode (const juce::String& text)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String out;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so that a byte above 127 stays positive and b >> 4 is a valid index into hex.
        // An "é" is the bytes C3 A9 and becomes "%C3%A9"; "/" is not kept either and becomes
        // "%2F".
        const auto b = (unsigned char) *p;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~')
            out += (juce::juce_wchar) b;
        else
            out << "%" << juce::String::charToString (hex[b >> 4]) << juce::String::charToString (hex[b & 15]);
    }
    return out;
}

juce::String joinRemotePath (const juce::String& base, const juce::String& name)
{
    if (base.isEmpty())
        return name;
    if (base.endsWithChar ('/') || base.endsWithChar ('\\'))
        return base + name;
    return base + (base.containsChar ('\\') ? "\\" : "/") + name;
}

juce::String remoteParentPath (const juce::String& path)
{
    // Without this, the last separator of "/a/b/" would be the trailing one and the folder would
    // be its own parent. Trimmed to "/a/b", the separator is at 2 and the parent is "/a".
    const auto p = withoutTrailingSeparator (path);
    const auto at = lastSeparator (p);
    if (at < 0)
        return {};
    const auto parent = p.substring (0, at);
    if (parent.isEmpty() || parent == "/" || (parent.length() == 2 && parent[1] == ':'))
        return {};
    return parent;
}

juce::String remoteLeafName (const juce::String& path)
{
    const auto p = withoutTrailingSeparator (path);
    const auto at = lastSeparator (p);
    return at < 0 ? p : p.substring (at + 1);
}

bool isSafeRelativePath (const juce::String& relative)
{
    // A colon is refused anywhere, not just after a drive letter, so a file named "a:b" is turned
    // down too.
    if (relative.isEmpty() || relative.startsWithChar ('/') || relative.startsWithChar ('\\') || relative.containsChar (':'))
        return false;
    // Splitting at both separators catches "a\..\b" as well as "a/../b"; a doubled separator
    // leaves an empty piece and fails as well.
    for (auto& piece : juce::StringArray::fromTokens (relative, "/\\", ""))
        if (piece.isEmpty() || piece == "." || piece == "..")
            return false;
    return true;
}

juce::String Client::url (const juce::String& target) const
{
    return "http://" + host + ":" + juce::String (port) + target;
}

std::unique_ptr<Client> makeClient (const juce::String& host, int port, const juce::String& token)
{
    in_addr address {};
    // inet_pton takes numeric addresses only, so a host name, or text with "/" or "@" in it, never
    // reaches the address that Client::url puts together.
    if (port < 1 || port > 65535 || ::inet_pton (AF_INET, host.trim().toRawUTF8(), &address) != 1)
        return nullptr;
    auto client = std::make_unique<Client>();
    client->host = host.trim();
    client->port = port;
    client->token = token;
    return client;
}

namespace
{
HttpClient::Options optionsFor (const Client& client, juce::int64 maxBytes)
{
    HttpClient::Options o;
    o.timeoutMs = 5000;
    o.stallTimeoutMs = 30000;
    o.totalTimeoutMs = 0; // a large file may take long; silence is what ends a dead peer
    // ...and so does a trickle, each byte of which would reset the stall limit.
    o.minBytesPerSecond = 1024;
    o.maxRedirects = 0;
    o.maxBodyBytes = maxBytes;
    // Copied, like the host and port captured below, so the options do not refer back to the
    // client.
    o.shouldAbort = client.shouldAbort;
    // Only the peer asked for, and never through a proxy.
    o.allowPeer = [host = client.host, port = client.port] (const juce::String& a, int p) { return a == host && p == port; };
    // No "Expect: 100-continue" wait before each chunk.
    o.headers = "Expect:";
    // The header text holds one header per line, hence the line break before this one.
    if (client.token.isNotEmpty())
        o.headers << "\nAuthorization: Bearer " << client.token;
    return o;
}

Result resultOf (HttpClient::SentResponse&& sent)
{
    Result r;
    r.status = sent.statusCode;
    // Answered means a complete HTTP answer of whatever status: a 404 counts, while a body cut
    // short by the sink does not, even if its status was 200.
    r.answered = sent.error.isEmpty() && ! sent.stoppedBySink && sent.statusCode > 0;
    r.error = sent.error;
    r.body = std::move (sent.data);
    return r;
}

bool parseObject (const juce::MemoryBlock& body, juce::var& out)
{
    // The raw bytes are checked before they become a juce::String, so malformed text is rejected
    // rather than converted.
    const std::string bytes (static_cast<const char*> (body.getData()), body.getSize());
    if (! remote::sync::isWellFormedUtf8 (bytes))
        return false;
    juce::String error;
    // The envelope, an array, its objects: nothing a peer sends needs more.
    return korvo::safeio::parseJsonValue (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), out, error, 16)
           && out.isObject();
}

juce::var dataArray (const Result& result)
{
    // An empty array is passed on as it is, so an empty folder stays a success; undefined is what
    // means failure.
    auto data = parseOkEnvelope (result);
    return data.isArray() ? data : juce::var();
}

juce::int64 int64Of (const juce::var& v)
{
    // A field the peer left out reads as undefined and counts as 0.
    return v.isVoid() ? 0 : (juce::int64) v;
}
} // namespace

Result request (const Client& client, const juce::String& method, const juce::String& target,
                juce::MemoryBlock body, const juce::String& contentType, juce::int64 maxBytes)
{
    HttpClient::Request rq;
    rq.method = method;
    rq.body = std::move (body);
    rq.contentType = contentType;
    return resultOf (HttpClient::send (client.url (target), rq, optionsFor (client, maxBytes)));
}

juce::String describeFailure (const Result& result)
{
    if (! result.answered)
        return "[" + (result.error.isNotEmpty() ? result.error : juce::String ("no answer")) + "]";
    // A 200 gives empty text even when its body is not a valid envelope. Callers that need the
    // envelope must word that failure themselves, as fetchRemoteInfo does.
    if (result.status == 200)
        return {};
    juce::var o;
    if (parseObject (result.body, o))
    {
        const auto message = o["message"];
        if (message.isString() && message.toString().isNotEmpty())
            return message.toString();
    }
    return "HTTP " + juce::String (result.status);
}

juce::var parseOkEnvelope (const Result& result)
{
    juce::var o;
    if (! result.answered || result.status != 200 || ! parseObject (result.body, o))
        return {};
    const auto status = o["status"];
    if (! status.isString() || status.toString() != "ok")
        return {};
    return o["data"];
}

bool fetchRemoteInfo (const Client& client, RemoteInfo& info, juce::String& failure, int* status)
{
    const auto result = request (client, "GET", "/api/v1/sync/info");
    // Set before the body is judged, so the caller has the status on failure too: 401 for a
    // refused token, say, or 0 when no answer came.
    if (status != nullptr)
        *status = result.answered ? result.status : 0;
    const auto data = parseOkEnvelope (result);
    if (! data.isObject())
    {
        failure = result.answered && result.status == 200 ? juce::String ("Not a sync peer") : describeFailure (result);
        return false;
    }
    // Reached only with valid data, so a failed call leaves the caller's info as it was, and a
    // successful one keeps nothing from an earlier peer.
    info = {};
    info.deviceName = data["deviceName"].toString();
    info.platform = data["platform"].toString();
    info.version = data["version"].toString();
    info.totalTracks = int64Of (data["stats"]["totalTracks"]);
    if (auto* libraries = data["libraries"].getArray())
        for (auto& l : *libraries)
            if (l["path"].isString() && l["path"].toString().isNotEmpty())
                info.libraries.add (l["path"].toString());
    return true;
}

bool fetchRemoteDirList (const Client& client, const juce::String& folder, juce::StringArray& names)
{
    const auto data = dataArray (request (client, "GET", "/api/v1/sync/list?path=" + percentEncode (folder)));
    if (! data.isArray())
        return false;
    // Entries that are not folders, or whose "dir" is not a JSON boolean, are passed over. Names
    // are added to what the list already holds.
    for (auto& e : *data.getArray())
        if (e["dir"].isBool() && (bool) e["dir"] && e["name"].isString() && e["name"].toString().isNotEmpty())
            names.add (e["name"].toString());
    return true;
}

bool fetchRemoteTree (const Client& client, const juce::String& folder, TreeMap& tree)
{
    const auto data = dataArray (request (client, "GET", "/api/v1/sync/tree?path=" + percentEncode (folder), {}, {}, maxTreeBytes));
    if (! data.isArray())
        return false;
    for (auto& e : *data.getArray())
    {
        // Done before the check and the insert, so keys have one form whatever the peer's system:
        // "a\b.mp3" is stored as "a/b.mp3".
        const auto rel = e["rel"].toString().replaceCharacter ('\\', '/');
        if (rel.isEmpty())
            continue;
        // A bad name costs only its own entry; the rest of the tree is kept and the call still
        // succeeds.
        if (! isSafeRelativePath (rel))
        {
            korvo::logLine ("[LanSync] blocked unsafe remote path: " + rel);
            continue;
        }
        tree[rel] = { int64Of (e["size"]), int64Of (e["mtime"]) };
    }
    return true;
}

void buildLocalTree (const juce::File& folder, TreeMap& tree)
{
    // Same key and pair order as fetchRemoteTree, so the two maps can be compared entry by entry.
    remote::sync::walkFiles (folder, {}, [&tree] (const remote::sync::FileEntry& f) { tree[f.rel] = { f.size, f.mtime }; });
}

// The path goes into the query as given, so the caller must have percent-encoded it. The result is
// ignored: nothing here depends on the peer having answered.
void abortUpload (const Client& client, const juce::String& encodedPath)
{
    // A cancelled job still tells the peer to drop its part file.
    Client quiet = client;
    // With the job's own test left in, a cancelled job would abort this request too.
    quiet.shouldAbort = nullptr;
    request (quiet, "POST", "/api/v1/sync/upload/abort?path=" + encodedPath, {}, "application/octet-stream");
}

juce::String downloadFileFromRemote (const Client& client, const juce::String& remotePath, const juce::File& target,
                                     juce::int64 mtimeMs, const std::function<bool()>& isCancelled,
                                     std::atomic<juce::int64>& byteCounter, juce::int64 maxBytes)
{
    const auto folder = target.getParentDirectory();
    // The listed size bounds the read; it must also fit on the disk, so a peer listing 2^62
    // bytes gets nothing asked, read or made.
    auto existing = folder;
    // Free space is asked of a folder that exists, so this climbs to the nearest one; at the root
    // a folder is its own parent, which ends the loop.
    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    // Comes before createDirectory, so a refused file leaves no new folder behind. A listed size
    // of 0 passes.
    if (maxBytes < 0 || maxBytes > existing.getBytesFreeOnVolume())
        return juce::translate ("Not enough free disk space for this file");
    if (! folder.isDirectory() && ! folder.createDirectory())
        return juce::translate ("ErrCreateLocalFolder");
    const auto part = remote::sync::partFileFor (target);
    // FileOutputStream appends to an existing file, so a leftover part would end up in front of
    // the new data.
    part.deleteFile();
    bool writeFailed = false;
    juce::int64 received = 0;
    juce::MemoryBlock errorBody; // the start of the body, kept for an error answer's message
    constexpr size_t keptForErrors = 64 * 1024;
    {
        auto out = std::make_unique<juce::FileOutputStream> (part, 16384);
        if (! out->openedOk())
            return juce::translate ("ErrWriteLocalFile");

        Client c = client;
        // isCancelled is held by reference, which works because the request ends before this
        // function returns.
        c.shouldAbort = [&isCancelled, outer = client.shouldAbort]
        {
            return (isCancelled && isCancelled()) || (outer && outer());
        };
        HttpClient::Request rq;
        auto options = optionsFor (c, maxBytes);
        auto sent = HttpClient::send (c.url ("/api/v1/sync/download?path=" + percentEncode (remotePath)), rq, options,
                                      [&] (const char* data, size_t size, juce::int64)
                                      {
                                          if (isCancelled && isCancelled())
                                              return false;
                                          // Fills up to the limit and no further: after 60 KiB, a
                                          // chunk of 16 KiB adds only its first 4 KiB.
                                          if (errorBody.getSize() < keptForErrors)
                                              errorBody.append (data, juce::jmin (size, keptForErrors - errorBody.getSize()));
                                          if (! out->write (data, size))
                                          {
                                              writeFailed = true;
                                              return false;
                                          }
                                          received += (juce::int64) size;
                                          // Counts bytes as they arrive and is not wound back if
                                          // the download fails later.
                                          byteCounter += (juce::int64) size;
                                          return true;
                                      });
        // Up to 16 KiB may still sit in the stream's buffer, so a full disk may show only here;
        // the status has to be read after the flush.
        out->flush();
        if (out->getStatus().failed())
            writeFailed = true;
        // Closed before the time stamp and the rename, so no later write can change either.
        out.reset();

        auto result = resultOf (std::move (sent));
        // resultOf moves only the data out of sent, so this flag is still valid. The text reaches
        // the user as "[cancelled]".
        if (sent.stoppedBySink && ! writeFailed)
            result.error = "cancelled";
        if (result.answered && result.status == 200)
        {
            if (writeFailed)
            {
                part.deleteFile();
                return juce::translate ("ErrWriteLocalFile");
            }
            // Set on the part file, so the target appears with its final time; a time of 0 or less
            // leaves the time of the download.
            if (mtimeMs > 0 && part.existsAsFile())
                remote::sync::setModificationTime (part, mtimeMs);
            // rename replaces an existing target in one step, so a reader sees the old file or the
            // whole new one.
            if (::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            {
                part.deleteFile();
                return juce::translate ("WriteTargetFailed");
            }
            return {};
        }
        part.deleteFile();
        if (writeFailed && result.answered)
            return juce::translate ("ErrWriteLocalFile");
        // The sink took the body, so its saved start is put back for describeFailure to find the
        // peer's message in.
        result.body = std::move (errorBody);
        return describeFailure (result);
    }
}
} // namespace LanSyncClient
