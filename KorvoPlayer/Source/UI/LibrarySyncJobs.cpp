// The sync window's background work: planning, transfer, discovery and the small parsers,
// kept apart from the window so they run and test without one.
#include "UI/LibrarySyncWindow.h"
#include "Remote/LanSyncResponder.h"
#include "Remote/RoutesSync.h"
#include "Utils/PathConfinement.h"
#include "Utils/StringUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <set>


juce::String LanSyncDevice::getDisplayText() const
{
    return (deviceName.isNotEmpty() ? deviceName : address) + "  (" + address + ":" + juce::String (httpPort) + ")";
}

void LibrarySyncWindow::ProgressState::setCurrent (const juce::String& name)
{
    std::lock_guard<std::mutex> l (nameLock);
    currentName = name;
}

juce::String LibrarySyncWindow::ProgressState::getCurrent()
{
    std::lock_guard<std::mutex> l (nameLock);
    return currentName;
}

// ---- worker ---------------------------------------------------------------------------------

namespace
{
// Workers whose jobs were cancelled but had not ended yet; swept on the message thread.
class WorkerReaper : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~WorkerReaper() override
    {
        stopTimer();
        // Cancelled jobs end within their requests' abort poll; waiting here cannot hang on a
        // peer (every request polls the flag).
        for (auto& w : workers)
            w->waitForThreadToExit (-1);
        clearSingletonInstance();
    }
    void add (std::unique_ptr<LibrarySyncWindow::Worker> w)
    {
        workers.push_back (std::move (w));
        startTimer (50);
    }
    int running() const
    {
        int n = 0;
        for (auto& w : workers)
            n += w->isThreadRunning() ? 1 : 0;
        return n;
    }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (WorkerReaper)

private:
    void timerCallback() override
    {
        workers.erase (std::remove_if (workers.begin(), workers.end(), [] (auto& w) { return ! w->isThreadRunning(); }),
                       workers.end());
        if (workers.empty())
            stopTimer();
    }
    std::vector<std::unique_ptr<LibrarySyncWindow::Worker>> workers;
};
JUCE_IMPLEMENT_SINGLETON (WorkerReaper)
} // namespace

LibrarySyncWindow::Worker::Worker (Job j) : juce::Thread ("LibrarySyncWorker"), job (std::move (j))
{
    startThread();
}

LibrarySyncWindow::Worker::~Worker()
{
    // Only ever deleted once its job has ended (see retire).
    cancelRequested.store (true, std::memory_order_release);
    waitForThreadToExit (-1);
}

void LibrarySyncWindow::Worker::run()
{
    if (job)
        job (*this);
}

void LibrarySyncWindow::Worker::retire (std::unique_ptr<Worker> w)
{
    if (w == nullptr)
        return;
    w->cancelRequested.store (true, std::memory_order_release);
    w->signalThreadShouldExit();
    if (! w->isThreadRunning())
        return; // ended: deleting it waits for nothing
    WorkerReaper::getInstance()->add (std::move (w));
}

int LibrarySyncWindow::Worker::retiredStillRunning()
{
    auto* r = WorkerReaper::getInstanceWithoutCreating();
    return r != nullptr ? r->running() : 0;
}

// ---- planning -------------------------------------------------------------------------------

namespace
{
juce::String keepBothCandidate (const juce::String& rel, int n)
{
    const auto slash = rel.lastIndexOfChar ('/');
    const auto folder = rel.substring (0, slash + 1);
    const auto name = rel.substring (slash + 1);
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot <= 0 ? name : name.substring (0, dot);
    const auto ext = dot <= 0 ? juce::String() : name.substring (dot);
    return folder + stem + " (" + juce::String (n) + ")" + ext;
}
} // namespace

LibrarySyncWindow::Analysis LibrarySyncWindow::planTransfer (const LanSyncClient::TreeMap& source, const LanSyncClient::TreeMap& destination,
                                                             const juce::StringArray& excluded, bool isPush)
{
    std::map<juce::String, std::pair<juce::int64, juce::int64>> index;
    for (auto& [rel, v] : destination)
        index[rel.toLowerCase()] = v;
    std::set<juce::String> excludedSet (excluded.begin(), excluded.end());
    // A keep-both name must not be one that another file of this plan is written under.
    std::set<juce::String> givenNames;
    for (auto& entry : source)
        if (excludedSet.count (entry.first.toLowerCase()) == 0)
            givenNames.insert (entry.first.toLowerCase());

    Analysis a;
    for (auto& [rel, v] : source)
    {
        const auto key = rel.toLowerCase();
        if (excludedSet.count (key) > 0)
            continue;
        PlanItem item;
        item.relativePath = rel;
        item.isPush = isPush;
        item.size = v.first;
        item.mtime = v.second;
        auto found = index.find (key);
        if (found != index.end())
        {
            const auto delta = found->second.second - v.second;
            if (found->second.first == v.first && delta >= -3000 && delta <= 3000)
            {
                ++a.inSync;
                continue;
            }
            item.conflict = true;
            for (int n = 2;; ++n)
            {
                const auto candidate = keepBothCandidate (rel, n);
                const auto lower = candidate.toLowerCase();
                if (index.count (lower) == 0 && givenNames.count (lower) == 0)
                {
                    item.keepBothName = candidate;
                    givenNames.insert (lower);
                    break;
                }
            }
            ++a.conflicts;
        }
        a.items.add (item);
        a.totalBytes += item.size;
    }
    return a;
}

juce::Array<LibrarySyncWindow::PlanItem> LibrarySyncWindow::applyConflictAnswer (const juce::Array<PlanItem>& plan, int answer)
{
    juce::Array<PlanItem> out;
    for (auto item : plan)
    {
        if (answer == 1)
            item.keepBothName = {};
        else if (answer == 3 && item.conflict)
            continue;
        else if (answer != 2 && answer != 3)
            return {};
        out.add (item);
    }
    return out;
}

// ---- transfer -------------------------------------------------------------------------------

namespace
{
constexpr size_t syncChunkBytes = 4 * 1024 * 1024;

juce::String uploadOne (const LanSyncClient::Client& client, const juce::File& local, const juce::String& remoteTarget, juce::int64 mtime,
                        LibrarySyncWindow::ProgressState& progress, const std::function<bool()>& isCancelled)
{
    const auto encoded = LanSyncClient::percentEncode (remoteTarget);
    const auto size = juce::jmax ((juce::int64) 0, local.getSize());
    const juce::String type ("application/octet-stream");
    auto begun = LanSyncClient::request (client, "POST", "/api/v1/sync/upload/begin?path=" + encoded + "&size=" + juce::String (size), {}, type);
    if (! begun.answered || begun.status != 200)
        return LanSyncClient::describeFailure (begun);

    juce::FileInputStream in (local);
    if (! in.openedOk())
    {
        LanSyncClient::abortUpload (client, encoded);
        return juce::translate ("ErrReadLocalFile");
    }
    juce::MemoryBlock buffer (syncChunkBytes); // one buffer for the whole file
    juce::int64 sent = 0;
    for (;;)
    {
        if (sent >= size)
        {
            auto done = LanSyncClient::request (client, "POST", "/api/v1/sync/upload/commit?path=" + encoded + "&mtime=" + juce::String (mtime), {}, type);
            const auto failure = LanSyncClient::describeFailure (done);
            // A refused commit keeps the part file on the peer; nothing else would ever remove it.
            if (failure.isNotEmpty())
                LanSyncClient::abortUpload (client, encoded);
            return failure;
        }
        if (isCancelled())
        {
            LanSyncClient::abortUpload (client, encoded);
            return "cancelled";
        }
        const auto want = (int) juce::jmin ((juce::int64) syncChunkBytes, size - sent);
        const auto got = in.read (buffer.getData(), want);
        if (got <= 0)
        {
            LanSyncClient::abortUpload (client, encoded);
            return juce::translate ("ErrReadLocalFile");
        }
        juce::MemoryBlock chunk (buffer.getData(), (size_t) got);
        auto appended = LanSyncClient::request (client, "POST", "/api/v1/sync/upload/chunk?path=" + encoded + "&offset=" + juce::String (sent), std::move (chunk), type);
        if (! appended.answered || appended.status != 200)
        {
            LanSyncClient::abortUpload (client, encoded);
            return LanSyncClient::describeFailure (appended);
        }
        sent += got;
        progress.doneBytes += got;
    }
}
} // namespace

LibrarySyncWindow::TransferOutcome LibrarySyncWindow::runTransfer (const LanSyncClient::Client* client, const juce::File& localRoot,
                                                                   const juce::String& remoteRoot, const juce::Array<PlanItem>& items,
                                                                   ProgressState& progress, const std::function<bool()>& isCancelled)
{
    TransferOutcome outcome;
    if (client == nullptr)
        return outcome;
    outcome.connected = true;
    for (auto& item : items)
    {
        if (isCancelled())
        {
            outcome.cancelled = true;
            return outcome;
        }
        progress.setCurrent (item.relativePath);
        const auto targetRel = item.keepBothName.isNotEmpty() ? item.keepBothName : item.relativePath;
        juce::String error;
        if (! LanSyncClient::isSafeRelativePath (item.relativePath) || ! LanSyncClient::isSafeRelativePath (targetRel))
            error = juce::translate ("ErrUnsafePath");
        else if (item.isPush)
            error = uploadOne (*client, localRoot.getChildFile (item.relativePath), LanSyncClient::joinRemotePath (remoteRoot, targetRel),
                               item.mtime, progress, isCancelled);
        else
        {
            // The destination folder is the user's; still, a link inside it never takes a
            // received file elsewhere.
            const auto target = localRoot.getChildFile (targetRel);
            if (! localRoot.isDirectory())
                localRoot.createDirectory();
            if (! korvo::paths::isInsideRoot (localRoot, target.getFullPathName()))
                error = juce::translate ("ErrUnsafePath");
            else
                error = LanSyncClient::downloadFileFromRemote (*client, LanSyncClient::joinRemotePath (remoteRoot, item.relativePath), target, item.mtime,
                                                isCancelled, progress.doneBytes, item.size);
        }
        if (error.isNotEmpty())
        {
            ++progress.errorCount;
            std::lock_guard<std::mutex> l (progress.errorLock);
            progress.lastErrorFile = item.relativePath;
            progress.lastError = error;
        }
        ++progress.doneFiles;
    }
    return outcome;
}

juce::String LibrarySyncWindow::describeOutcome (const TransferOutcome& outcome, ProgressState& progress)
{
    if (! outcome.connected)
        return juce::translate ("ConnectFailedHint");
    if (outcome.cancelled)
        return juce::translate ("SyncCancelled");
    const int n = progress.errorCount.load();
    if (n == 0)
        return juce::translate ("SyncDone");
    juce::String text = juce::translate ("SyncDone") + "  (" + juce::String (n) + " "
                        + juce::translate (n == 1 ? "ErrorSuffix" : "ErrorsSuffix");
    std::lock_guard<std::mutex> l (progress.errorLock);
    if (progress.lastErrorFile.isNotEmpty())
    {
        text << ", " << juce::translate ("LastError") << ": " << progress.lastErrorFile.fromLastOccurrenceOf ("/", false, false);
        if (progress.lastError.isNotEmpty())
            text << " - " << progress.lastError;
    }
    return text + ")";
}

// ---- discovery ------------------------------------------------------------------------------

juce::StringArray LibrarySyncWindow::broadcastTargets (const juce::StringArray& localAddresses)
{
    juce::StringArray targets { "255.255.255.255" };
    for (auto& a : localAddresses)
    {
        auto parts = juce::StringArray::fromTokens (a, ".", "");
        if (parts.size() != 4)
            continue;
        targets.addIfNotAlreadyThere (parts[0] + "." + parts[1] + "." + parts[2] + ".255");
    }
    return targets;
}

juce::Array<LanSyncDevice> LibrarySyncWindow::scanForDevices (const juce::StringArray& targets, const juce::StringArray& own,
                                                              int port, int durationMs, const std::function<bool()>& isCancelled)
{
    juce::Array<LanSyncDevice> found;
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return found;
    int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl (INADDR_ANY);
    timeval wait { 0, 200 * 1000 };
    if (::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof (on)) != 0
        || ::bind (fd, reinterpret_cast<sockaddr*> (&any), sizeof (any)) != 0
        || ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait)) != 0)
    {
        ::close (fd);
        return found;
    }
    const auto start = juce::Time::getMillisecondCounter();
    const auto end = start + (juce::uint32) durationMs;
    auto lastSend = start - 700;
    const std::string probe (LanSyncResponder::probe);
    while (juce::Time::getMillisecondCounter() < end && ! isCancelled())
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastSend >= 700)
        {
            lastSend = now;
            for (auto& t : targets)
            {
                sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_port = htons ((uint16_t) port);
                if (::inet_pton (AF_INET, t.toRawUTF8(), &to.sin_addr) == 1)
                    ::sendto (fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof (to));
            }
        }
        char buffer[1024] = {};
        sockaddr_in from {};
        socklen_t fromLen = sizeof (from);
        const auto n = ::recvfrom (fd, buffer, 1023, 0, reinterpret_cast<sockaddr*> (&from), &fromLen);
        if (n <= 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop (AF_INET, &from.sin_addr, text, sizeof (text));
        const juce::String sender (text);
        if (own.contains (sender))
            continue;
        const std::string bytes (buffer, strnlen (buffer, (size_t) n));
        if (! remote::sync::isWellFormedUtf8 (bytes))
            continue;
        juce::var reply;
        if (juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), reply).failed()
            || ! reply.isObject() || reply["magic"].toString() != LanSyncResponder::magic)
            continue;
        LanSyncDevice d;
        d.address = sender;
        d.httpPort = reply["httpPort"].isVoid() ? 0 : (int) reply["httpPort"];
        d.deviceName = reply["deviceName"].toString();
        d.platform = reply["platform"].toString();
        d.version = reply["version"].toString();
        bool known = false;
        for (auto& f : found)
            known = known || (f.address == d.address && f.httpPort == d.httpPort);
        // A port past 65535 would be cut to another one when dialled.
        if (d.httpPort > 0 && d.httpPort <= 65535 && ! known)
            found.add (d);
    }
    ::close (fd);
    return found;
}

bool LibrarySyncWindow::parseManualAddress (const juce::String& typed, juce::String& host, int& port)
{
    const auto text = typed.trim();
    if (! text.containsChar ('.'))
        return false;
    host = text.upToFirstOccurrenceOf (":", false, false);
    const auto portText = text.containsChar (':') ? text.fromFirstOccurrenceOf (":", false, false) : juce::String();
    port = portText.isEmpty() ? 8080 : std::atoi (portText.toRawUTF8());
    return port >= 1 && port <= 65535 && host.isNotEmpty();
}

// ---- breadcrumb -----------------------------------------------------------------------------

juce::Array<LibrarySyncWindow::BreadcrumbBar::Crumb> LibrarySyncWindow::buildCrumbs (const juce::String& firstLabel,
                                                                                  const juce::String& current,
                                                                                  const juce::StringArray& roots)
{
    juce::Array<BreadcrumbBar::Crumb> crumbs;
    crumbs.add ({ firstLabel, {} });
    if (current.isEmpty())
        return crumbs;
    juce::String root;
    for (auto& r : roots)
        if ((current == r || current.startsWith (r + "/") || current.startsWith (r + "\\")) && r.length() > root.length())
            root = r;
    if (root.isEmpty())
    {
        crumbs.add ({ LanSyncClient::remoteLeafName (current), current });
        return crumbs;
    }
    crumbs.add ({ LanSyncClient::remoteLeafName (root), root });
    auto rest = current.substring (root.length());
    auto acc = root;
    for (;;)
    {
        while (rest.startsWithChar ('/') || rest.startsWithChar ('\\'))
            rest = rest.substring (1);
        while (rest.endsWithChar ('/') || rest.endsWithChar ('\\'))
            rest = rest.dropLastCharacters (1);
        if (rest.isEmpty())
            break;
        const auto i = juce::jmax (rest.indexOfChar ('/'), rest.indexOfChar ('\\'));
        const auto segment = i < 0 ? rest : rest.substring (0, i);
        acc = LanSyncClient::joinRemotePath (acc, segment);
        crumbs.add ({ segment, acc });
        if (i < 0)
            break;
        rest = rest.substring (i);
    }
    return crumbs;
}
