#include "AI/DevServerManager.h"
#include "Utils/ConfinedFolder.h"

#include "AI/AIChatWindowScaffold.h"
#include "Library/CoverProvider.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"
#include "Utils/HttpClient.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <juce_events/juce_events.h>

#include <thread>

namespace
{
using Scaffold = AIChatWindowScaffold;
using korvo::platform::ProcessGroup;
using SharedPtr = std::shared_ptr<DevServerManager::Shared>;

constexpr int maxCapturedChars = 2048;

juce::var replyObject (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& p : props)
        o->setProperty (p.first, p.second);
    return juce::var (o);
}

void replyOn (const SharedPtr& s, const juce::String& requestId, bool ok, const juce::var& data)
{
    if (requestId.isNotEmpty() && s->alive.load() && s->reply)
        s->reply (requestId, ok, data);
}

DevServerManager::Slot* slotWithGeneration (const SharedPtr& s, const juce::String& key, unsigned int generation)
{
    const auto it = s->slots.find (key);
    return it != s->slots.end() && it->second->generation == generation ? it->second.get() : nullptr;
}

struct StartJob
{
    SharedPtr shared;
    juce::File folder;
    juce::String key;
    bool openExternal = false;
    juce::String requestId;
    unsigned int generation = 0;
    int port = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    int addressWaitMs = 20000, listenWaitMs = 20000;
};

void postEvent (const StartJob& job, const juce::String& stage, const juce::String& log)
{
    const auto s = job.shared;
    const auto key = job.key;
    const auto generation = job.generation;
    juce::MessageManager::callAsync ([s, key, stage, log, generation]
                                     { DevServerManager::emitEvent (s, key, stage, {}, log, generation); });
}

// A start that ended before a server came up: its event and answer, then the slot goes.
void postFailure (const StartJob& job, const juce::String& text, std::shared_ptr<ProcessGroup> process)
{
    postEvent (job, "failed", text);
    const auto s = job.shared;
    const auto key = job.key;
    const auto requestId = job.requestId;
    const auto generation = job.generation;
    const auto port = job.port;
    juce::MessageManager::callAsync ([s, key, requestId, text, generation, process, port]
    {
        replyOn (s, requestId, false, text);
        if (process != nullptr || port > 0)
            DevServerManager::terminateAsync (s, process, process != nullptr ? port : 0);
        if (! s->alive.load())
            return;
        if (auto* slot = slotWithGeneration (s, key, generation))
        {
            slot->cancelled->store (true);
            s->slots.erase (key);
        }
    });
}

bool canConnect (int port)
{
    juce::StreamingSocket socket;
    return socket.connect ("127.0.0.1", port, 200);
}

void runStart (StartJob job)
{
    const auto cancelled = [&job] { return job.cancelled->load() || ! job.shared->alive.load(); };
    if (cancelled())
        return;

    const auto modules = job.folder.getChildFile ("node_modules");
    const auto package = job.folder.getChildFile ("package.json");
    const bool needsInstall = ! modules.isDirectory()
                              || (package.existsAsFile() && package.getLastModificationTime() > modules.getLastModificationTime());
    if (needsInstall)
    {
        postEvent (job, "installing", {});
        Scaffold::healDependencyResidue (job.folder);
        const auto command = Scaffold::dependencyInstallCommand (false);
        const auto install = Scaffold::runShellCommand (job.folder, command, Scaffold::quickInstallTimeoutMs, job.cancelled.get());
        if (cancelled())
            return;
        if (! install.ok)
        {
            postFailure (job, command + " failed:\n" + (install.output.isNotEmpty() ? install.output : juce::String ("(no output captured)")), {});
            return;
        }
    }
    if (cancelled())
        return;

    const auto repair = Scaffold::repairNativeDepsIfNeeded (job.folder, job.cancelled.get());
    if (cancelled())
        return;
    if (repair.repaired)
        postEvent (job, "installing", repair.ok ? "vite native dependencies were broken; reinstalled ok" : "vite native dependencies reinstall failed");
    if (! repair.ok)
    {
        postFailure (job, "vite native dependencies still broken after reinstall:\n" + repair.log, {});
        return;
    }

    if (cancelled())
        return;
    postEvent (job, "starting", {});
    // Confined in a network of its own: the player carries the page's connections to its port,
    // and nothing it runs reaches the player's API or another loopback service.
    korvo::platform::Sandbox::Options confinement;
    confinement.workspace = job.folder;
    confinement.serves = job.port;
    juce::String error;
    auto process = korvo::platform::Sandbox::spawnShell ("exec npm run dev -- --host 127.0.0.1 --port " + juce::String (job.port) + " --strictPort",
                                                         confinement, ProcessGroup::Output::pipe, error);
    if (process == nullptr)
    {
        postFailure (job, "failed to spawn npm run dev: " + error, {});
        return;
    }

    // The address, read as the output arrives; at most the first 2048 characters are kept.
    juce::String url;
    std::string current, captured;
    bool outputEnded = false;
    const auto phaseStart = juce::Time::getMillisecondCounter();
    char buffer[1024];
    while (url.isEmpty() && ! outputEnded)
    {
        if (cancelled())
        {
            process->kill();
            return;
        }
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - phaseStart);
        if (elapsed >= job.addressWaitMs)
            break;
        const int n = process->read (buffer, (int) sizeof (buffer), juce::jmin (100, job.addressWaitMs - elapsed));
        if (n < 0)
        {
            outputEnded = true;
            break;
        }
        for (int i = 0; i < n && url.isEmpty(); ++i)
        {
            const char c = buffer[i];
            if (captured.size() < (size_t) maxCapturedChars)
                captured.push_back (c);
            if (c != '\r' && c != '\n')
            {
                current.push_back (c);
                continue;
            }
            url = DevServerManager::findAddressInLine (juce::String::fromUTF8 (current.data(), (int) current.size()), job.port);
            current.clear();
        }
    }

    // A server that printed its address listens inside its sandbox; the player's end of the port
    // follows a moment later. The address is handed on once that end takes connections, or after
    // a second as before (the printed address is trusted).
    if (url.isNotEmpty() && job.port > 0)
        korvo::platform::Sandbox::waitUntilServed (job.port, 1000);

    juce::String failure;
    if (url.isEmpty())
    {
        if (process->isRunning())
        {
            if (job.port < 1)
                failure = "dev server started but port " + juce::String (job.port) + " never listened";
            else
            {
                const auto listenStart = juce::Time::getMillisecondCounter();
                for (;;)
                {
                    if (cancelled())
                    {
                        process->kill();
                        return;
                    }
                    if (canConnect (job.port))
                    {
                        url = "http://127.0.0.1:" + juce::String (job.port) + "/";
                        break;
                    }
                    if (! process->isRunning())
                    {
                        failure = "dev server exited during startup (port conflict or vite error)";
                        break;
                    }
                    if ((int) (juce::Time::getMillisecondCounter() - listenStart) >= job.listenWaitMs)
                    {
                        failure = "dev server started but port " + juce::String (job.port) + " never listened";
                        break;
                    }
                    juce::Thread::sleep (100);
                }
            }
        }
        else
        {
            failure = "dev server exited during startup (port conflict or vite error)";
        }
    }

    if (url.isEmpty())
    {
        if (! captured.empty())
            failure << "\n" << Scaffold::utf8Tail (captured.data(), captured.size(), maxCapturedChars);
        postFailure (job, failure, process);
        return;
    }

    {
        const auto s = job.shared;
        const auto key = job.key, requestId = job.requestId;
        const auto generation = job.generation;
        const auto port = job.port;
        const bool openExternal = job.openExternal;
        juce::MessageManager::callAsync ([s, key, requestId, generation, port, openExternal, process, url]
        {
            auto* slot = s->alive.load() ? slotWithGeneration (s, key, generation) : nullptr;
            if (slot == nullptr)
            {
                DevServerManager::terminateAsync (s, process, port);
                return;
            }
            slot->process = process;
            slot->url = url;
            slot->port = port >= 1 ? port : url.fromFirstOccurrenceOf ("://", false, false)
                                                 .fromFirstOccurrenceOf (":", false, false)
                                                 .upToFirstOccurrenceOf ("/", false, false)
                                                 .getIntValue();
            slot->starting = false;
            if (openExternal)
            {
                if (s->openUrl)
                    s->openUrl (url);
                else
                    WebViewPageSetup::launchUrl (juce::URL (url));
            }
            DevServerManager::emitEvent (s, key, "running", url, {}, generation);
            replyOn (s, requestId, true, replyObject ({ { "url", url }, { "port", slot->port } }));
        });
    }

    // A running server's output is read and dropped, so it never blocks on a full pipe.
    while (process->read (buffer, (int) sizeof (buffer), 500) >= 0) {}
    while (! process->waitForExit (500)) {}

    const auto s = job.shared;
    const auto key = job.key;
    const auto generation = job.generation;
    juce::MessageManager::callAsync ([s, key, generation, process]
    {
        if (! s->alive.load())
            return;
        auto* slot = slotWithGeneration (s, key, generation);
        if (slot == nullptr || slot->process != process)
            return;
        s->slots.erase (key);
        if (s->emit)
            s->emit (key, "stopped", {}, {});
    });
}
} // namespace

DevServerManager::DevServerManager() = default;

DevServerManager::~DevServerManager()
{
    shutdown();
    // The workers see the cancellation within a poll and their servers die on SIGKILL; one that
    // is stuck longer is left running rather than holding the window's close.
    std::unique_lock<std::mutex> hold (shared->workersLock);
    shared->workersDone.wait_for (hold, std::chrono::seconds (5), [this] { return shared->workers == 0; });
}

void DevServerManager::startWorker (const SharedPtr& s, std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> hold (s->workersLock);
        ++s->workers;
    }
    std::thread ([s, work = std::move (work)]
    {
        work();
        const std::lock_guard<std::mutex> hold (s->workersLock);
        --s->workers;
        s->workersDone.notify_all();
    }).detach();
}

juce::String DevServerManager::stripAnsi (const juce::String& line)
{
    juce::String out;
    for (int i = 0; i < line.length(); ++i)
    {
        if (line[i] == 0x1b && i + 1 < line.length() && line[i + 1] == '[')
        {
            int j = i + 2;
            while (j < line.length() && ! (line[j] >= '@' && line[j] <= '~'))
                ++j;
            i = j;
            continue;
        }
        out += line[i];
    }
    return out;
}

juce::String DevServerManager::findAddressInLine (const juce::String& line, int port)
{
    const auto clean = stripAnsi (line);
    for (const char* prefix : { "http://127.0.0.1:", "http://localhost:" })
    {
        const int at = clean.indexOf (prefix);
        if (at >= 0)
        {
            const auto rest = clean.substring (at);
            int end = 0;
            while (end < rest.length() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\r')
                ++end;
            const auto address = rest.substring (0, end);
            if (WebViewPageSetup::isLoopbackServerAddress (address, port))
                return address;
        }
    }
    return {};
}

void DevServerManager::writeProjectMarker (const juce::File& root)
{
    // Found from the project opened once: a .korvo link left in it takes the marker nowhere else.
    const korvo::confined::Root project (root);
    const auto cacheDir = CoverProvider::getCacheDirectory().getFullPathName();
    const juce::String marker (".korvo/cover-dir.txt");
    juce::MemoryBlock existing;
    if (korvo::confined::readFile (project, marker, existing, 64 * 1024) && existing.toString().trim() == cacheDir)
        return;
    juce::String error;
    const auto* utf8 = cacheDir.toRawUTF8();
    korvo::confined::writeFile (project, marker, utf8, std::strlen (utf8), error);
}

void DevServerManager::emitEvent (const SharedPtr& s, const juce::String& root, const juce::String& stage, const juce::String& url,
                                  const juce::String& log, unsigned int generation)
{
    if (! s->alive.load() || ! s->emit)
        return;
    if (generation != anyGeneration && slotWithGeneration (s, root, generation) == nullptr)
        return;
    s->emit (root, stage, url, log);
}

void DevServerManager::start (const juce::File& root, bool openExternal, const juce::String& requestId)
{
    auto& s = shared;
    if (! s->alive.load())
        return;
    const auto key = root.getFullPathName();
    unsigned int oldGeneration = 0;
    if (const auto it = s->slots.find (key); it != s->slots.end())
    {
        auto& slot = *it->second;
        if (slot.starting)
        {
            replyOn (s, requestId, true, replyObject ({ { "starting", true } }));
            return;
        }
        if (slot.url.isNotEmpty())
        {
            if (s->emit)
                s->emit (key, "running", slot.url, {});
            replyOn (s, requestId, true, replyObject ({ { "url", slot.url }, { "port", slot.port } }));
            return;
        }
        oldGeneration = slot.generation;
    }

    writeProjectMarker (root);

    auto slot = std::make_unique<Slot>();
    slot->root = key;
    slot->generation = oldGeneration + 1;
    slot->starting = true;
    slot->cancelled = std::make_shared<std::atomic<bool>> (false);

    int port = 0;
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const int candidate = NetUtil::findFreeLocalPort();
        if (candidate == 0)
            break;
        bool taken = s->killingPorts.count (candidate) > 0;
        for (const auto& [k, other] : s->slots)
            taken = taken || other->port == candidate;
        if (! taken)
        {
            port = candidate;
            break;
        }
    }
    slot->port = port;

    if (const auto it = s->slots.find (key); it != s->slots.end())
    {
        it->second->cancelled->store (true);
        s->slots.erase (it);
    }

    StartJob job;
    job.shared = s;
    job.folder = root;
    job.key = key;
    job.openExternal = openExternal;
    job.requestId = requestId;
    job.generation = slot->generation;
    job.port = port;
    job.cancelled = slot->cancelled;
    job.addressWaitMs = s->addressWaitMs;
    job.listenWaitMs = s->listenWaitMs;
    s->slots[key] = std::move (slot);
    startWorker (s, [job = std::move (job)] { runStart (job); });
}

void DevServerManager::stop (const juce::File& root, const juce::String& requestId)
{
    auto& s = shared;
    const auto key = root.getFullPathName();
    const auto it = s->slots.find (key);
    if (it == s->slots.end())
    {
        if (s->alive.load() && s->emit)
            s->emit (key, "stopped", {}, {});
        replyOn (s, requestId, true, true);
        return;
    }
    auto& slot = *it->second;
    const int port = slot.port;
    ++slot.generation;
    slot.cancelled->store (true);
    auto process = std::move (slot.process);
    s->slots.erase (it);
    korvo::logLine ("[dev-server] stop: " + key + " port=" + juce::String (port) + " handle=" + (process != nullptr ? "yes" : "none(starting)"));
    if (s->alive.load() && s->emit)
        s->emit (key, "stopped", {}, {});
    replyOn (s, requestId, true, true);
    terminateAsync (s, std::move (process), port);
}

void DevServerManager::stopAll()
{
    auto& s = shared;
    auto slots = std::move (s->slots);
    s->slots.clear();
    for (auto& [key, slot] : slots)
    {
        ++slot->generation;
        slot->cancelled->store (true);
        if (s->alive.load() && s->emit)
            s->emit (key, "stopped", {}, {});
        terminateAsync (s, std::move (slot->process), slot->port);
    }
}

void DevServerManager::shutdown()
{
    auto& s = shared;
    if (! s->alive.exchange (false))
        return;
    for (auto& [key, slot] : s->slots)
    {
        ++slot->generation;
        slot->cancelled->store (true);
        terminateAsync (s, std::move (slot->process), slot->port);
    }
    s->slots.clear();
}

// Only the server's own process group is killed. Killing "whatever listens on the port" would
// also hit a stranger that took the port after our server had gone.
void DevServerManager::terminateAsync (const SharedPtr& s, std::shared_ptr<ProcessGroup> process, int port)
{
    if (port <= 0 && process == nullptr)
        return;
    if (port > 0)
        s->killingPorts.insert (port);
    startWorker (s, [s, process, port]
    {
        if (process != nullptr && process->isRunning())
        {
            korvo::logLine ("[dev-server] stopping server group " + juce::String (process->getPid()) + " port=" + juce::String (port));
            process->kill();
            process->waitForExit (3000);
        }
        // After shutdown nobody waits for the port, and the message queue may be going.
        if (port > 0 && s->alive.load())
            juce::MessageManager::callAsync ([s, port] { s->killingPorts.erase (port); });
    });
}
