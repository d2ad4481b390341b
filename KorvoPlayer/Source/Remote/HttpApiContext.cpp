#include "Remote/HttpApiContext.h"
#include "Remote/ApiReference.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <condition_variable>
#include <unordered_map>

namespace remote
{
std::atomic<bool> HttpApiContext::shuttingDown { false };
std::atomic<std::uint64_t> HttpApiContext::stops { 0 };

juce::String HttpApiContext::idToPath (const juce::String& id) const
{
    if (id.isEmpty())
        return {};
    juce::uint64 h = 0;
    const bool anyDigit = parseId (id, h);

    if (engine != nullptr)
        for (auto& f : engine->playbackFiles)
            if ((juce::uint64) f.filePath.hash() == h && anyDigit)
                return f.filePath;

    if (library == nullptr || library->database == nullptr || ! anyDigit)
        return {};
    juce::String path;
    if (library->database->findFilePathByHash ((juce::int64) h, path))
        return path;
    return {};
}

juce::StringArray HttpApiContext::idsToPaths (const juce::StringArray& ids) const
{
    std::unordered_map<juce::uint64, juce::String> queued;
    if (engine != nullptr && ! ids.isEmpty())
    {
        queued.reserve ((size_t) engine->playbackFiles.size());
        for (auto& f : engine->playbackFiles)
            queued.emplace ((juce::uint64) f.filePath.hash(), f.filePath); // the first one stays
    }
    juce::StringArray paths;
    paths.ensureStorageAllocated (ids.size());
    for (auto& id : ids)
    {
        juce::uint64 h = 0;
        const bool anyDigit = id.isNotEmpty() && parseId (id, h);
        juce::String path;
        if (anyDigit)
        {
            if (auto found = queued.find (h); found != queued.end())
                path = found->second;
            else if (library != nullptr && library->database != nullptr)
                library->database->findFilePathByHash ((juce::int64) h, path);
        }
        paths.add (path);
    }
    return paths;
}

void applyErrorStatusIfNeeded (HttpResponse& response, const juce::String& text)
{
    if (auto code = errorCodeOf (text); code > 0)
        response.status = code;
}

namespace
{
struct MessageThreadResult
{
    std::mutex lock;
    std::condition_variable cv;
    juce::String text;
    bool done = false;
};

juce::String runGuarded (const std::function<juce::String()>& work)
{
    try
    {
        return work();
    }
    catch (...)
    {
        return makeErrorResponse (500, "Internal server error");
    }
}
} // namespace

void handleOnMessageThread (HttpResponse& response, std::function<juce::String()> work, int timeoutMs)
{
    response.contentType = "application/json";
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        auto text = runGuarded (work);
        applyErrorStatusIfNeeded (response, text);
        response.body = text.toStdString();
        return;
    }
    // Read before the flag: a stop that begins after this is seen by the posted call.
    const auto posted = HttpApiContext::stops.load();
    if (HttpApiContext::shuttingDown.load())
    {
        response.setJson (503, makeErrorResponse (503, "Server shutting down"));
        return;
    }

    auto result = std::make_shared<MessageThreadResult>();
    juce::MessageManager::callAsync ([result, posted, work = std::move (work)]
    {
        auto text = HttpApiContext::stoppedSince (posted) ? makeErrorResponse (503, "Server shutting down") : runGuarded (work);
        std::lock_guard<std::mutex> lock (result->lock);
        result->text = text;
        result->done = true;
        result->cv.notify_one();
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> lock (result->lock);
    while (! result->done)
    {
        // Sliced so a stop (which holds the message thread) frees this worker at once.
        auto slice = std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (20));
        result->cv.wait_until (lock, slice);
        if (result->done)
            break;
        if (HttpApiContext::stoppedSince (posted))
        {
            response.setJson (503, makeErrorResponse (503, "Server shutting down"));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            response.setJson (504, makeErrorResponse (504, "Message thread timeout"));
            return;
        }
    }
    applyErrorStatusIfNeeded (response, result->text);
    response.body = result->text.toStdString();
}

//==================================================================================================
void RouteTable::add (const char* method, const char* pattern, RouteHandler handler, std::uint64_t maxBodyBytes)
{
    rows.push_back ({ method, pattern, std::regex (pattern, std::regex::ECMAScript | std::regex::optimize), std::move (handler), maxBodyBytes });
}

void RouteTable::addWebSocket (const char* pattern, WebSocketHandler handler)
{
    webSockets.push_back ({ pattern, std::regex (pattern, std::regex::ECMAScript | std::regex::optimize), std::move (handler) });
}

static bool matchPath (const std::regex& regex, HttpRequest& request)
{
    auto path = request.path.toStdString();
    std::smatch m;
    if (! std::regex_match (path, m, regex))
        return false;
    request.params.clear();
    for (size_t i = 1; i < m.size(); ++i)
        request.params.add (percentDecode (juce::String::fromUTF8 (m[i].str().data(), (int) m[i].length()), false));
    return true;
}

bool RouteTable::dispatch (HttpRequest& request, HttpResponse& response) const
{
    for (auto& row : rows)
        if (row.method == request.method && matchPath (row.regex, request))
        {
            row.handler (request, response);
            return true;
        }
    return false;
}

std::uint64_t RouteTable::bodyLimitFor (const HttpRequest& request) const
{
    const auto method = request.method == "HEAD" ? juce::String ("GET") : request.method;
    const auto path = request.path.toStdString();
    for (auto& row : rows)
        if (row.method == method && std::regex_match (path, row.regex))
            return row.maxBodyBytes;
    return commandBodyBytes;
}

const WebSocketHandler* RouteTable::findWebSocket (HttpRequest& request) const
{
    if (request.method != "GET")
        return nullptr;
    for (auto& row : webSockets)
        if (matchPath (row.regex, request))
            return &row.handler;
    return nullptr;
}

void registerAllRoutes (RouteTable& table, const HttpApiContext& context)
{
    registerSystemRoutes (table, context);
    registerLibraryRoutes (table, context);
    registerPlayerRoutes (table, context);
    registerPlaylistRoutes (table, context);
    registerMediaRoutes (table, context);
    registerDspRoutes (table, context);
    registerSyncRoutes (table, context);
    if (context.aiEngine != nullptr)
        registerAiRoutes (table, context, context.aiEngine);
}

//==================================================================================================
namespace
{
// "/api/v1/dsp/([^/]+)/preset/(\d+)" -> "/api/v1/dsp/{1}/preset/{2}"
juce::String routeDocPath (const juce::String& pattern)
{
    juce::String out;
    int group = 0;
    for (int i = 0; i < pattern.length(); ++i)
    {
        if (pattern[i] != '(')
        {
            out << juce::String::charToString (pattern[i]);
            continue;
        }
        int depth = 0, end = i;
        for (; end < pattern.length(); ++end)
        {
            depth += pattern[end] == '(' ? 1 : pattern[end] == ')' ? -1 : 0;
            if (depth == 0)
                break;
        }
        const auto inner = pattern.substring (i + 1, end);
        out << "{" << ++group << (inner == "\\d+" ? ":number" : inner == "[^/]+" ? "" : ":" + inner) << "}";
        i = end;
    }
    return out;
}

juce::String routeDocFamily (const juce::String& pattern)
{
    const auto rest = pattern.fromFirstOccurrenceOf ("/api/v1/", false, false);
    if (! pattern.startsWith ("/api/v1/"))
        return "pages";
    return rest.upToFirstOccurrenceOf ("/", false, false);
}

juce::String routeDocBodyLimit (std::uint64_t bytes)
{
    return bytes >= 1024 * 1024 ? juce::String ((juce::int64) (bytes / (1024 * 1024))) + " MiB"
                                : juce::String ((juce::int64) (bytes / 1024)) + " KiB";
}

} // namespace

juce::String httpApiReference (const RouteTable& table)
{
    juce::String md;
    md << generatedDocNote << "# HTTP API routes\n\n"
       << "The player answers these on its HTTP port (`httpPort`, 8080 by default; 127.0.0.1 only unless LAN "
          "access is on). Every answer is a JSON envelope; lists take "
          "`limit` (1 to 500, 50 by default) and `offset` in the query. `{n}` is one path segment, `{n:number}` a number; a body "
          "larger than the limit is refused with 413.\n";

    juce::StringArray families;
    for (const auto& row : table.rows)
        families.addIfNotAlreadyThere (routeDocFamily (row.pattern));

    for (const auto& family : families)
    {
        md << "\n## " << family << "\n\n| Method | Path | Body limit |\n|---|---|---|\n";
        for (const auto& row : table.rows)
            if (routeDocFamily (row.pattern) == family)
                md << "| " << row.method << " | `" << routeDocPath (row.pattern) << "` | "
                   << (row.method == "GET" ? juce::String ("-") : routeDocBodyLimit (row.maxBodyBytes)) << " |\n";
    }

    md << "\n## WebSocket\n\nAn upgrade request (`GET` with `Upgrade: websocket`) to these paths subscribes to their events.\n\n";
    for (const auto& ws : table.webSockets)
        md << "- `" << routeDocPath (ws.pattern) << "`\n";
    return md;
}
} // namespace remote
