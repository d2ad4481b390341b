/*
 * Turns base64 chunks sent under a token into a file on disk, and holds helpers that tool pages
 * share. A save starts with begin, which opens a spill and gives out the token; append adds
 * decoded bytes and counts them; then one of finishMove, finishWav or abort takes the session out
 * of the map, after which the token is unknown. Both finishes go through launchFinish, which does
 * the slow part on a worker thread. The counter pendingFinishes and the shared list of targets let
 * shutdownAndWipe and wipeForFastExit see what is still running.
 */
#include "Web/ChunkedFileSaver.h"

#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"

#include <cerrno>
#include <cstdio>

namespace
{
juce::var saverResult()
{
    return juce::var (new juce::DynamicObject());
}

// `v` must hold a DynamicObject, as a var from saverResult does: the pointer is used without a
// check.
void setKey (juce::var& v, const char* key, const juce::var& value)
{
    v.getDynamicObject()->setProperty (key, value);
}

// Limits a data size to what the WAV header can state, with the cap rounded down to a whole 16-bit
// frame. For stereo a frame is 4 bytes, so the cap 4294967259 becomes 4294967256; for mono it is
// 4294967258. Sizes under the cap pass unchanged and negative ones become 0.
juce::int64 wavDataBytesFor (juce::int64 bytes, int channels)
{
    const int blockAlign = juce::jmax (1, channels) * 2;
    const auto cap = ChunkedFileSaver::maxWavDataBytes - ChunkedFileSaver::maxWavDataBytes % blockAlign;
    return juce::jlimit ((juce::int64) 0, cap, bytes);
}

// Copies `count` bytes of `from` to `out`; false when fewer came or the stream failed.
bool copySpill (const juce::File& from, juce::int64 count, juce::OutputStream& out)
{
    juce::FileInputStream in (from);
    if (in.failedToOpen())
        return false;
    juce::HeapBlock<char> buffer (65536);
    juce::int64 copied = 0;
    // A count of 150000 is copied as 65536, 65536 and 18928 bytes. Reaching the end of the spill
    // before `count` is a failure, so a truncated spill cannot pass for a complete one.
    while (copied < count)
    {
        const auto want = (int) juce::jmin ((juce::int64) 65536, count - copied);
        const auto got = in.read (buffer.get(), want);
        if (got <= 0)
            return false;
        if (! out.write (buffer.get(), (size_t) got))
            return false;
        copied += got;
    }
    return copied == count;
}
} // namespace

ChunkedFileSaver::~ChunkedFileSaver() = default;

juce::var ChunkedFileSaver::errorVar (const juce::String& text)
{
    auto v = saverResult();
    setKey (v, "error", text);
    return v;
}

// Opens a save and replies with its token ("save1", "save2", ...) and the target path. The target
// itself is not touched here, and whether its folder exists is only checked by the finish.
juce::var ChunkedFileSaver::begin (const juce::File& target, const juce::File& sessionsFolder)
{
    const juce::ScopedLock sl (lock);
    const auto token = "save" + juce::String (nextSessionNumber++);
    auto session = std::make_shared<Session>();
    session->targetFile = target;
    session->spillFile = sessionsFolder.getChildFile (token + ".spill");
    if (! sessionsFolder.isDirectory())
        sessionsFolder.createDirectory();

    // A spill of that name left from an earlier run is emptied, never appended to.
    session->spillFile.deleteFile();
    // FileOutputStream starts at the end of an existing file, so the position and length are reset
    // as well, in case the delete above did not work.
    auto stream = std::make_unique<juce::FileOutputStream> (session->spillFile, 32768);
    if (stream->failedToOpen() || ! stream->setPosition (0) || ! stream->truncate().wasOk())
        return errorVar (TRANS ("CreateTempFileFailed"));
    // The session enters the map only once its stream is open, so a failed begin leaves no token
    // behind.
    session->stream = std::move (stream);
    sessions[token] = session;

    auto v = saverResult();
    setKey (v, "token", token);
    setKey (v, "target", target.getFullPathName());
    return v;
}

// Adds one chunk to the spill; chunks must arrive in file order, since each goes to the current
// end. An empty chunk succeeds without writing, but only for a known token. A failure does not
// close the session: its spill stays until a finish, an abort or the shutdown.
juce::var ChunkedFileSaver::append (const juce::String& token, const juce::String& base64Chunk)
{
    const juce::ScopedLock sl (lock);
    auto v = saverResult();
    bool ok = false;
    const auto it = sessions.find (token);
    if (it != sessions.end() && it->second->stream != nullptr)
    {
        if (base64Chunk.isEmpty())
            ok = true;
        else
        {
            // The chunk is decoded completely before any of it is written, so malformed base64
            // leaves both the spill and the count as they were.
            juce::MemoryOutputStream decoded;
            if (juce::Base64::convertFromBase64 (decoded, base64Chunk))
            {
                auto& s = *it->second;
                if (decoded.getDataSize() == 0 || s.stream->write (decoded.getData(), decoded.getDataSize()))
                {
                    // Counts decoded bytes, not base64 characters: "QUJD" adds 3. The finishes use
                    // this number to tell an empty save from a real one and to know how much to
                    // copy.
                    s.bytesWritten += (juce::int64) decoded.getDataSize();
                    ok = true;
                }
            }
        }
    }
    setKey (v, "ok", ok);
    if (! ok)
        setKey (v, "error", TRANS ("SaveSessionCorrupt"));
    return v;
}

// Finding and erasing happen under one lock, so of two finishes for the same token only the first
// gets the session; the second is answered through `done` with an error and a null return.
std::shared_ptr<ChunkedFileSaver::Session> ChunkedFileSaver::takeSession (const juce::String& token, Done& done)
{
    const juce::ScopedLock sl (lock);
    const auto it = sessions.find (token);
    if (it == sessions.end())
    {
        auto v = saverResult();
        setKey (v, "ok", false);
        setKey (v, "error", TRANS ("SaveSessionMissing"));
        if (done)
            done (v);
        return {};
    }
    auto session = it->second;
    sessions.erase (it);
    return session;
}

// The target is listed and the counter raised before the thread starts, so a shutdown that begins
// right after this call already sees the finish.
void ChunkedFileSaver::launchFinish (const juce::String& token, Done done, std::function<juce::var (Session&, const korvo::safeio::RenameFn&)> work)
{
    auto session = takeSession (token, done);
    if (session == nullptr)
        return;
    {
        const juce::ScopedLock sl (finishing->lock);
        finishing->targets.add (session->targetFile);
    }
    ++pendingFinishes;
    // The worker gets copies and shared pointers, plus a raw pointer to the counter. That pointer
    // stays valid only because the owner waits for zero in shutdownAndWipe before it destroys the
    // saver.
    auto rename = renameFn;
    auto* counter = &pendingFinishes;
    juce::Thread::launch ([session, done, rename, counter, work, state = finishing]
    {
        session->stream.reset(); // flushes and closes the spill
        auto result = work (*session, rename);
        // After a successful rename nothing is left under this name; after a copy or a failure
        // this removes the spill.
        session->spillFile.deleteFile();
        if (done)
            done (result);
        {
            const juce::ScopedLock sl (state->lock);
            state->targets.removeFirstMatchingValue (session->targetFile);
        }
        // Must stay the last step: once the counter reaches zero the saver may be destroyed, so
        // nothing after this may use it.
        --*counter;
    });
}

void ChunkedFileSaver::finishMove (const juce::String& token, MoveFinish options, Done done)
{
    launchFinish (token, done, [options] (Session& s, const korvo::safeio::RenameFn& rename)
    {
        auto* session = &s;
        bool ok = false;
        const auto& target = session->targetFile;
        const bool hasData = session->bytesWritten >= 1;
        // An empty save fails here by default, before the target is touched; with requireData off
        // it produces an empty file. A missing parent folder is not created but reported as a
        // failure.
        if ((hasData || ! options.requireData) && target.getParentDirectory().isDirectory())
        {
            // rename(2) replaces the target in one step or not at all; across file systems the
            // copy is completed beside the target and renamed over it.
            const auto* from = session->spillFile.getFullPathName().toRawUTF8();
            const auto* to = target.getFullPathName().toRawUTF8();
            ok = (rename ? rename (from, to) : ::rename (from, to)) == 0;
            if (! ok)
            {
                juce::String error;
                const auto spill = session->spillFile;
                const auto bytes = session->bytesWritten;
                // Tried after any failed rename, not only one across file systems. It copies
                // exactly the number of bytes append counted, so a shorter spill fails the write.
                ok = korvo::safeio::writeFileAtomicallyStreamed (
                    target, [&] (juce::OutputStream& out) { return copySpill (spill, bytes, out); }, error, true, rename);
                if (! ok)
                    juce::Logger::writeToLog ("[ToolSave] finish failed: " + error);
            }
        }
        auto v = saverResult();
        setKey (v, "ok", ok);
        // With the default options success gives "ok" and "path", and failure gives "ok" and
        // "error", the error ending in the target's path.
        if (ok || options.reportPathOnFailure)
        {
            setKey (v, "path", target.getFullPathName());
            if (options.reportBytes)
                setKey (v, "bytes", session->bytesWritten);
        }
        if (! ok)
            setKey (v, "error", options.errorPrefix + (options.appendTargetToError ? target.getFullPathName() : juce::String()));
        return v;
    });
}

// The integers are written little-endian, as RIFF wants. For 88200 data bytes at 44100 Hz in
// stereo, the RIFF size is 88236, the byte rate 176400 and the frame size 4. The unsigned sums
// keep sizes above 2 GB intact through the casts to int.
juce::MemoryBlock ChunkedFileSaver::wavHeader (juce::int64 dataBytes, double sampleRate, int channels)
{
    const auto data = (juce::uint32) wavDataBytesFor (dataBytes, channels);
    const auto rate = (juce::uint32) (sampleRate + 0.5);
    juce::MemoryOutputStream h;
    h.write ("RIFF", 4);
    h.writeInt ((int) (data + 36u));
    h.write ("WAVE", 4);
    h.write ("fmt ", 4);
    h.writeInt (16);
    h.writeShort (1);
    h.writeShort ((short) channels);
    h.writeInt ((int) rate);
    h.writeInt ((int) ((juce::uint32) (channels * 2) * rate));
    h.writeShort ((short) (channels * 2));
    h.writeShort (16);
    h.write ("data", 4);
    h.writeInt ((int) data);
    return h.getMemoryBlock();
}

// Puts a header in front of the spill's bytes without converting them, so the chunks must already
// hold interleaved 16-bit little-endian samples with this rate and channel count. A rename cannot
// add a header, so this finish copies every time.
void ChunkedFileSaver::finishWav (const juce::String& token, double sampleRate, int channels, Done done)
{
    launchFinish (token, done, [sampleRate, channels] (Session& s, const korvo::safeio::RenameFn& rename)
    {
        auto* session = &s;
        bool ok = false;
        const auto& target = session->targetFile;
        if (session->bytesWritten >= 1 && target.getParentDirectory().isDirectory())
        {
            // Beyond what a RIFF size can state the data are cut at the last whole frame.
            const auto dataBytes = wavDataBytesFor (session->bytesWritten, channels);
            if (dataBytes < session->bytesWritten)
                juce::Logger::writeToLog ("[ToolSave] WAV data cut to " + juce::String (dataBytes) + " bytes: "
                                          + target.getFullPathName());
            // Header and copy use the same dataBytes, so the stated size matches what follows it.
            const auto header = wavHeader (dataBytes, sampleRate, channels);
            const auto spill = session->spillFile;
            juce::String error;
            ok = korvo::safeio::writeFileAtomicallyStreamed (
                target,
                [&] (juce::OutputStream& out)
                { return out.write (header.getData(), header.getSize()) && copySpill (spill, dataBytes, out); },
                error, true, rename);
            if (! ok)
                juce::Logger::writeToLog ("[ToolSave] WAV finish failed: " + error);
        }
        auto v = saverResult();
        setKey (v, "ok", ok);
        if (ok)
            setKey (v, "path", target.getFullPathName());
        else
            setKey (v, "error", TRANS ("WriteFailed") + ": " + target.getFullPathName());
        return v;
    });
}

// Drops a save that has not been finished. Erasing the session destroys its stream, which closes
// the spill before it is deleted. Once a finish has taken the token this returns false and the
// finish carries on.
bool ChunkedFileSaver::abort (const juce::String& token)
{
    juce::File spill;
    {
        const juce::ScopedLock sl (lock);
        const auto it = sessions.find (token);
        if (it == sessions.end())
            return false;
        spill = it->second->spillFile;
        sessions.erase (it);
    }
    spill.deleteFile();
    return true;
}

void ChunkedFileSaver::shutdownAndWipe (const juce::File& tempRoot)
{
    // There is no time limit here. The workers read their spills and use the counter, so neither
    // the folder nor this object may go before they are through.
    while (pendingFinishes.load() > 0)
        juce::Thread::sleep (2);
    {
        const juce::ScopedLock sl (lock);
        sessions.clear();
    }
    if (tempRoot.isDirectory())
        tempRoot.deleteRecursively();
}

void ChunkedFileSaver::wipeForFastExit (const juce::File& tempRoot, int waitMs)
{
    // With waitMs at 20 this sleeps at most four times 5 ms; with 0 it does not wait at all.
    for (int spent = 0; spent < waitMs && pendingFinishes.load() > 0; spent += 5)
        juce::Thread::sleep (5);
    if (pendingFinishes.load() == 0)
    {
        shutdownAndWipe (tempRoot);
        return;
    }
    juce::Array<juce::File> targets;
    {
        const juce::ScopedLock sl (finishing->lock);
        // Copied under the lock because running workers still take their own targets out of the
        // list.
        targets = finishing->targets;
    }
    for (const auto& target : targets)
        korvo::safeio::removeLeftoverTemporaryFiles (target);
    if (tempRoot.isDirectory())
        tempRoot.deleteRecursively();
}

namespace MusicToolCommon
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty (k, v);
    return juce::var (o);
}

// Without a database the track list is empty, but the folders are still reported. A track without
// a title is shown by its file name, and "dir" is the path up to its last slash: "/m/a/b.mp3"
// gives "/m/a".
juce::var librarySnapshotVar (MusicLibrary& library)
{
    juce::Array<juce::var> list;
    // Only the listing's columns are read: a whole track record each would cost most of the time.
    if (library.database != nullptr)
        library.database->queryAudioListing (100000, [&list] (const LibraryDatabase::ListingRow& t)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("path", t.filePath);
            o->setProperty ("title", t.title.isNotEmpty() ? t.title : t.fileName);
            o->setProperty ("artist", t.artist);
            o->setProperty ("album", t.album);
            o->setProperty ("folder", t.folder);
            o->setProperty ("dir", t.filePath.upToLastOccurrenceOf ("/", false, false));
            o->setProperty ("duration", t.duration);
            list.add (juce::var (o));
        });
    juce::Array<juce::var> folders;
    for (const auto& f : library.getLibraryFolders()) // a copy taken under the library's lock
        folders.add (f.getFullPathName());

    auto* result = new juce::DynamicObject();
    result->setProperty ("folders", folders);
    result->setProperty ("tracks", list);
    return juce::var (result);
}

void configureToolPage (WebViewPageSetup::DistProviderConfig& provider, std::shared_ptr<WebViewPageSetup::AudioAccess> access)
{
    provider.spaFallback = true;
    provider.allowAudio = true;
    // The lambda shares ownership of `access`, so it stays valid as long as the provider, and
    // files granted later are judged by the same object.
    provider.audioAccess = [access] (const juce::File& f) { return access->allows (f); };
}

void removeStaleFolders (const juce::File& root)
{
    if (! root.isDirectory())
        return;
    const auto now = juce::Time::currentTimeMillis();
    for (const auto& child : root.findChildFiles (juce::File::findDirectories, false))
    {
        const auto modified = child.getLastModificationTime().toMilliseconds();
        // 86400000 ms is 24 hours. A folder exactly that old stays, as does one dated in the
        // future, where the difference is negative.
        if (modified <= 0 || now - modified > 86400000LL)
            child.deleteRecursively();
    }
}
} // namespace MusicToolCommon
