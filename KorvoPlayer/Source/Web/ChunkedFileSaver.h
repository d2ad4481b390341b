#pragma once

#include "KorvoPch.h"
#include "Utils/SafeFileIO.h"
#include "Web/WebViewPageSetup.h"

#include <atomic>
#include <map>
#include <memory>

class MusicLibrary;

// Save sessions of a tool page: the page sends a large file as base64 chunks, which are decoded
// at once into a spill file (so nothing piles up in memory), and a finish puts the spill on the
// target, as it stands (a move) or wrapped as a 16-bit PCM WAV file. A finish never harms the
// old target: the new file is completed beside it and renamed over it, or the old one stays.
//
// Threads: begin, append, abort and takeSession run on the caller's (message) thread under
// `lock`; each finish runs on a worker of its own and calls `done` there (or at once, under the
// lock, for an unknown token). A `done` must never wait for the message thread: the owner's
// destructor blocks in shutdownAndWipe until every finish has delivered.
class ChunkedFileSaver
{
public:
    struct Session
    {
        juce::File targetFile;
        juce::File spillFile;
        std::unique_ptr<juce::FileOutputStream> stream;
        juce::int64 bytesWritten = 0;
    };

    struct MoveFinish
    {
        bool requireData = true;
        bool reportBytes = false;
        juce::String errorPrefix = TRANS ("WriteFailed") + ": ";
        bool appendTargetToError = true;
        bool reportPathOnFailure = false;
    };

    using Done = std::function<void (juce::var)>;

    ChunkedFileSaver() = default;
    ~ChunkedFileSaver();

    juce::var begin (const juce::File& target, const juce::File& sessionsFolder);
    juce::var append (const juce::String& token, const juce::String& base64Chunk);
    void finishMove (const juce::String& token, MoveFinish options, Done done);
    void finishWav (const juce::String& token, double sampleRate, int channels, Done done);
    bool abort (const juce::String& token);
    std::shared_ptr<Session> takeSession (const juce::String& token, Done& done);
    // Waits for every started finish, drops open sessions and deletes `tempRoot` with all in it.
    void shutdownAndWipe (const juce::File& tempRoot);
    // For a quit that runs no destructor: waits up to `waitMs` for the finishes under way, then
    // deletes `tempRoot` (the spills). A finish still running is cut off by the exit: the copy it
    // was making beside its target ("<name>.tmp-<random>") is deleted under it, so its rename
    // over the target fails and the target is either replaced whole already or left as it was.
    void wipeForFastExit (const juce::File& tempRoot, int waitMs);

    static juce::var errorVar (const juce::String& text);

    // The largest data size of a WAV finish: the RIFF size (data + 36) must fit 32 bits.
    static constexpr juce::int64 maxWavDataBytes = 4294967295LL - 36;
    // The 44-byte header of a finishWav with that many data bytes.
    static juce::MemoryBlock wavHeader (juce::int64 dataBytes, double sampleRate, int channels);

    // Stands in for rename(2) when the finished file takes the target's place (tests).
    korvo::safeio::RenameFn renameFn;

    int getPendingFinishes() const noexcept { return pendingFinishes.load(); }

private:
    // Takes the session and runs `work` on a worker of its own; the spill goes afterwards.
    void launchFinish (const juce::String& token, Done done, std::function<juce::var (Session&, const korvo::safeio::RenameFn&)> work);

    // The targets of the finishes under way (their workers take theirs out when done).
    struct Finishing
    {
        juce::CriticalSection lock;
        juce::Array<juce::File> targets;
    };

    std::map<juce::String, std::shared_ptr<Session>> sessions;
    juce::CriticalSection lock;
    juce::uint32 nextSessionNumber = 1;
    std::atomic<int> pendingFinishes { 0 };
    std::shared_ptr<Finishing> finishing = std::make_shared<Finishing>();
};

namespace MusicToolCommon
{
// A reply object with these properties, in this order.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props);

// {"folders": [...], "tracks": [{path, title, artist, album, folder, dir, duration}]}: the audio
// tracks (at most 100000) in library order. Worker threads.
juce::var librarySnapshotVar (MusicLibrary& library);

// A tool page's resources: unknown paths give the entry page, "/audio/" serves what `access`
// allows (the library's folders, files handed to the page).
void configureToolPage (WebViewPageSetup::DistProviderConfig& provider, std::shared_ptr<WebViewPageSetup::AudioAccess> access);

// Deletes every folder directly inside `root` last modified more than a day before now (or whose
// time cannot be read).
void removeStaleFolders (const juce::File& root);
} // namespace MusicToolCommon
