// The chat view's sessions store, image attachments and player bridge; the player snapshot and
// backdrop for skins previewed in the chat, their calls back into the player, the page capture,
// the inspector and the diagnostics log.
#include "AI/AIChatWindow.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"

#include "AI/LlmClient.h"
#include "AI/OnDeviceModel.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Utils/Engine/NowPlayingStateFields.h"
#include "Utils/Engine/PlaybackActions.h"
#include "Utils/AppPaths.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Web/WebViewPageSetup.h"

namespace aichatbridges_detail
{
// A missing argument reads as an empty string, so callers test isEmpty() instead of counting what
// the page passed.
juce::String argText (const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args[i].toString() : juce::String();
}

// 8 MiB, or 8,388,608 bytes; a profile of exactly this size is still read.
constexpr juce::int64 profileMaxBytes = 8 * 1024 * 1024;

// Why a sessions file of this many bytes is not read (empty when it may be).
juce::String sessionsSizeFault (juce::int64 bytes)
{
    using V = AIChatWindow::ChatWebView;
    // The limit itself is allowed, only one byte more is refused. The phrase starts with a verb
    // because callers put a subject in front of it: the file's path in the log, "the
    // conversations' text" for the page.
    return bytes > V::sessionsMaxBytes ? "is larger than " + juce::String (V::sessionsMaxBytes) + " bytes" : juce::String();
}

// Why the text of a sessions file is not taken as the conversations (empty when it is). The load
// and the save both ask, so a save never writes what the next start would set aside.
juce::String sessionsTextFault (const juce::String& text)
{
    juce::var parsed;
    juce::String unread;
    // Both callers skip this check for an empty text, which counts as no conversations and not as
    // a damaged file. The depth limit keeps deeply nested text from being accepted.
    if (! korvo::safeio::parseJson (text, parsed, unread, AIChatWindow::ChatWebView::sessionsMaxDepth))
        return "cannot be read: " + unread;
    // Only the outermost value is checked. Valid JSON such as {"a":1} is refused here, while []
    // passes as an empty list; the entries themselves are left to the page.
    if (! parsed.isArray())
        return "is not a list of conversations";
    return {};
}

// Standard Base64 in groups of four, "=" padding only at the end; any other character (blanks,
// line breaks, a data-URL prefix) refuses the whole text.
bool decodeStrictBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen (s);
    // Whole groups of four only, so "QUJD" (4 characters) goes on and "QUJ" (3) stops here. An
    // empty text is refused too, so a true result means there was data to decode.
    if (n == 0 || n % 4 != 0)
        return false;
    size_t padding = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto c = (unsigned char) s[i];
        if (c == '=')
        {
            // Padding may stand only in the last two places. With n = 8 an "=" at index 5 fails (5
            // + 2 < 8), at index 6 it passes.
            if (i + 2 < n)
                return false;
            ++padding;
            continue;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Once an "=" was seen nothing but "=" may follow, so "QU=D" is refused although its
        // padding sits in the last two places.
        if (padding > 0 || ! alphabet)
            return false;
    }
    // Replaces whatever the block held. The stream trims the block to the decoded length when it
    // is destroyed on return, so the caller must not read the size any earlier.
    juce::MemoryOutputStream stream (out, false);
    return juce::Base64::convertFromBase64 (stream, text);
}

// The shape the page gets for picked and for pasted files alike. A file that is gone by now is
// still listed, with size 0.
juce::var attachmentRecord (const juce::File& f)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("path", f.getFullPathName());
    o->setProperty ("name", f.getFileName());
    o->setProperty ("size", f.existsAsFile() ? f.getSize() : (juce::int64) 0);
    return juce::var (o);
}

// The found half of a lookup answer. playSong and lookupTrack each add their own property to the
// object, so it must stay a fresh one per call.
juce::var trackRecord (const MusicFile& t)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("found", true);
    o->setProperty ("title", t.title);
    o->setProperty ("artist", t.artist);
    o->setProperty ("album", t.album);
    o->setProperty ("coverKey", CoverManager::getPreferredCoverKey (t));
    return juce::var (o);
}
} // namespace aichatbridges_detail

namespace AB = aichatbridges_detail;

//==============================================================================
// Files.
juce::File AIChatWindow::ChatWebView::getSessionsFile()
{
    return AppPaths::getDataFolder().getChildFile ("ai_chat").getChildFile ("sessions.json");
}

// Beside the sessions file, so both move together when the data folder does.
juce::File AIChatWindow::ChatWebView::attachmentsFolder()
{
    return getSessionsFile().getParentDirectory().getChildFile ("attachments");
}

juce::File AIChatWindow::ChatWebView::tasteProfileFile()
{
    return AppPaths::getDataFolder().getChildFile ("ai_recommendations").getChildFile ("profile.json");
}

//==============================================================================
// Sessions.
void AIChatWindow::ChatWebView::saveSessions (const NativeArgs& args)
{
    // The page shows why a save failed, else the user chats on believing every conversation is
    // kept; it hears again when a save succeeds after one that failed.
    const auto tellPage = [this] (const juce::String& whyNot)
    {
        // A success is reported only when the save before it failed; every failure is reported. A
        // failure followed by two successes gives two calls: the reason, then an empty text that
        // clears it, then nothing.
        if (whyNot.isEmpty() && ! lastSessionsSaveFailed)
            return;
        lastSessionsSaveFailed = whyNot.isNotEmpty();
        callPage ("__llmOnSessionsSaveResult", whyNot);
    };
    const auto file = getSessionsFile();
    if (! file.getParentDirectory().createDirectory())
    {
        korvo::logLine ("[AIChat] cannot create " + file.getParentDirectory().getFullPathName() + "; sessions not saved");
        tellPage ("cannot create " + file.getParentDirectory().getFullPathName());
        return;
    }
    const auto text = AB::argText (args, 0);
    // Checked as the bytes the file would hold (line ends as written): a file the next start
    // refused would be set aside, and every conversation with it.
    // (A text already too large as it stands is not copied first.)
    juce::MemoryBlock bytes;
    // A cheap check on the text as it came. It cannot be the only one, because the line ends
    // written below can make the file larger than the text.
    auto fault = AB::sessionsSizeFault ((juce::int64) text.getNumBytesAsUTF8());
    if (fault.isEmpty())
    {
        // Each bare line feed grows by a byte here, so a text 100 bytes under the limit with 200
        // of them ends up over it. The stream is a temporary: it is gone at the end of this
        // statement and has trimmed the block to the bytes written, which getSize() below relies
        // on.
        juce::MemoryOutputStream (bytes, false).writeText (text, false, false, "\r\n");
        fault = AB::sessionsSizeFault ((juce::int64) bytes.getSize());
    }
    // An empty text is written without a parse, as an empty file; loadSessions later hands that to
    // the page as null.
    if (fault.isEmpty() && text.isNotEmpty())
        fault = AB::sessionsTextFault (text);
    if (fault.isNotEmpty())
    {
        korvo::logLine ("[AIChat] sessions not saved to " + file.getFullPathName() + ": the text " + fault
                        + " and would be set aside at the next start; the previous sessions stay");
        tellPage ("the conversations' text " + fault);
        return;
    }
    // Through a temporary file flushed to disk and renamed over the old one: a reader, or the
    // next start after a power cut, never sees half a file.
    juce::String error;
    // The checked bytes themselves are written, not the text converted a second time, so what was
    // measured is what lands on disk.
    const bool written = korvo::safeio::writeFileAtomicallyStreamed (file, [&bytes] (juce::OutputStream& out)
                                                                     { return out.write (bytes.getData(), bytes.getSize()); }, error);
    if (! written)
        korvo::logLine ("[AIChat] writing " + file.getFullPathName() + " failed (" + error + "); the previous sessions stay");
    tellPage (written ? juce::String() : error);
}

void AIChatWindow::ChatWebView::loadSessions()
{
    const auto file = getSessionsFile();
    juce::String text;
    juce::var info;
    // Copies the file and leaves the original in place. The time in the name keeps copies apart,
    // and the sibling search covers two within one second. info stays void unless the copy
    // succeeded, so the page is never given the name of a copy that does not exist.
    const auto keepAside = [&file, &info] (const juce::String& why)
    {
        const auto aside = file.getSiblingFile ("sessions-damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".json")
                               .getNonexistentSibling (false);
        if (juce::String error; korvo::safeio::copyFile (file, aside, error))
        {
            korvo::logLine ("[AIChat] " + file.getFullPathName() + " " + why + "; a copy is kept as " + aside.getFullPathName());
            auto* o = new juce::DynamicObject();
            o->setProperty ("keptAs", aside.getFullPathName());
            info = juce::var (o);
        }
        else
        {
            korvo::logLine ("[AIChat] " + file.getFullPathName() + " " + why + "; no copy could be kept");
        }
    };

    if (file.existsAsFile())
    {
        // The size is asked before loading, so an oversized file never gets into memory. The text
        // then stays empty and the page receives null, with info telling where the copy is.
        if (const auto tooLarge = AB::sessionsSizeFault (file.getSize()); tooLarge.isNotEmpty())
            keepAside (tooLarge + " and was not read");
        else
            text = file.loadFileAsString();
    }
    if (! canPush())
        return;
    // The text goes to the page as a string it parses, never as script: a stored file must not
    // run with the page's natives.
    if (text.isNotEmpty())
        if (const auto fault = AB::sessionsTextFault (text); fault.isNotEmpty())
            keepAside (fault);
    // Encoded twice on purpose: the stored text [1] becomes the script literal "[1]", a string the
    // page has to parse. A file that is missing, empty or too large gives null instead.
    const auto argument = text.isEmpty() ? juce::String ("null") : juce::JSON::toString (juce::var (text));
    // A void info is written as null, so the page's function always gets two arguments. The test
    // in front makes the call do nothing on a page that has not defined the function.
    evaluate ("window.__llmOnSessionsLoaded && __llmOnSessionsLoaded(" + argument + ", " + juce::JSON::toString (info) + ")");
}

//==============================================================================
// Image attachments.
void AIChatWindow::ChatWebView::pickImages (const NativeArgs& args)
{
    auto rid = AB::argText (args, 0);
    // The page matches answers to calls by this id, so a call without one is answered under "0"
    // instead of being dropped.
    if (rid.isEmpty())
        rid = "0";
    // A flag of its own, not a test of imageChooser: with chooseImages set no dialog object
    // exists, and after an answer the object outlives the dialog by one message.
    if (imagePickerOpen)
    {
        // Answered all the same, but the user sees the dialog that is open.
        if (imageChooser != nullptr)
            imageChooser->toFront();
        rpcReply (rid, false, "an image picker is already open");
        return;
    }
    // Set before either chooser starts, since chooseImages may call done before it returns.
    imagePickerOpen = true;
    juce::WeakReference<ChatWebView> weak (this);
    auto done = [weak, rid] (const juce::Array<juce::File>& files)
    {
        // The answer can come long after the call, when the view is gone or closing; it is then
        // dropped with no reply.
        auto* view = weak.get();
        if (view == nullptr || view->shuttingDown.load())
            return;
        view->imagePickerOpen = false;
        if (files.isEmpty())
        {
            // Closing the dialog without a choice is a successful reply marked cancelled, so the
            // page can tell it from the failure replies above.
            auto* o = new juce::DynamicObject();
            o->setProperty ("cancelled", true);
            view->rpcReply (rid, true, juce::var (o));
        }
        else
        {
            juce::Array<juce::var> records;
            for (const auto& f : files)
                records.add (AB::attachmentRecord (f));
            view->rpcReply (rid, true, records);
        }
        // Last: the chooser may be the one calling this.
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* v = weak.get())
                v->imageChooser.reset();
        });
    };
    // Takes the place of the system dialog when set. It gets the same callback, so the flag and
    // the reply behave alike on both paths.
    if (chooseImages != nullptr)
    {
        chooseImages (done);
        return;
    }
    imageChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("ChooseImages"), juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                                  "*.jpg;*.jpeg;*.png;*.webp;*.gif;*.bmp;*.mp4;*.m4v;*.webm;*.mov;*.avi");
    imageChooser->setOwner (this);
    // The callback is moved in and lives inside the chooser, which is why done leaves the
    // chooser's deletion to a later message.
    imageChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, std::move (done));
}

// Takes the request id, a suggested file name and the Base64 data. All data is decoded before
// anything is created on disk, so a refused text leaves no folder or file behind.
void AIChatWindow::ChatWebView::saveImageBlob (const NativeArgs& args)
{
    auto rid = AB::argText (args, 0);
    if (rid.isEmpty())
        rid = "0";
    const auto suggested = args.size() > 1 ? args[1].toString() : juce::String ("pasted.png");
    juce::MemoryBlock bytes;
    if (! AB::decodeStrictBase64 (AB::argText (args, 2), bytes))
    {
        rpcReply (rid, false, "invalid base64 image data");
        return;
    }
    juce::String extension (".png");
    const auto dot = suggested.lastIndexOfChar ('.');
    // Only the extension is taken from the suggested name, and only when it is on the list:
    // "Photo.JPG" gives .jpg, "notes.txt" keeps .png. A leading dot (position 0) is not an
    // extension. The rest of the name is ignored, so it cannot steer where the file goes.
    if (dot > 0)
    {
        const auto candidate = suggested.substring (dot).toLowerCase();
        if (juce::StringArray { ".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp" }.contains (candidate))
            extension = candidate;
    }
    const auto stem = "pasted-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto folder = attachmentsFolder();
    if (! folder.createDirectory() || ! folder.isDirectory())
    {
        rpcReply (rid, false, "cannot create attachments directory");
        return;
    }
    auto target = folder.getChildFile (stem + extension);
    // The time has a resolution of one second, so a second paste within it needs another name:
    // "(2)" is appended first, then "(3)", until one is free. Without this the stream below would
    // open the existing file.
    for (int n = 2; target.exists(); ++n)
        target = folder.getChildFile (stem + "(" + juce::String (n) + ")" + extension);

    // The inner scope closes the stream before the file is deleted or its size is read for the
    // reply. The status is asked after the flush because buffered bytes may fail only then,
    // although write() returned true.
    bool ok = false;
    {
        juce::FileOutputStream out (target, 8192);
        ok = out.openedOk() && out.write (bytes.getData(), bytes.getSize());
        out.flush();
        ok = ok && out.getStatus().wasOk();
    }
    if (! ok)
    {
        // Removes a partly written file, so the folder does not collect broken images.
        target.deleteFile();
        rpcReply (rid, false, "write failed");
        return;
    }
    rpcReply (rid, true, AB::attachmentRecord (target));
}

//==============================================================================
// Player bridge.
bool AIChatWindow::ChatWebView::findTrackMatch (const juce::String& name, const juce::String& artist, MusicFile& out) const
{
    // A blank name matches nothing, instead of letting the search decide what an empty query
    // returns.
    if (name.trim().isEmpty())
        return false;
    juce::Array<MusicFile> hits;
    library.searchTracks (name, 10, hits);
    if (hits.isEmpty())
        return false;
    const auto wanted = artist.trim().toLowerCase();
    // The first hit is the default, and the artist only picks among the hits: a wanted "band"
    // prefers a hit by "The Band", but if no artist contains it the first hit is still returned.
    // The pointer refers into hits, so the track is copied out before the array goes.
    const MusicFile* chosen = &hits.getReference (0);
    if (wanted.isNotEmpty())
        for (const auto& hit : hits)
            if (hit.artist.toLowerCase().contains (wanted))
            {
                chosen = &hit;
                break;
            }
    out = *chosen;
    return true;
}

void AIChatWindow::ChatWebView::getNowPlaying()
{
    auto* o = new juce::DynamicObject();
    // The state is always sent, the track's fields only while something with a title plays. The
    // page must therefore expect an answer that holds nothing but "playing".
    const bool playing = engine.isPlaying.load();
    o->setProperty ("playing", playing);
    const auto& track = engine.currentFile;
    if (playing && track.title.isNotEmpty())
    {
        o->setProperty ("title", track.title);
        o->setProperty ("artist", track.artist);
        o->setProperty ("album", track.album);
        double duration = 0.0;
        // A mirrored track takes its length from the mirror, not from the engine's transport. With
        // neither a mirror nor a loaded source the length stays 0.
        if (engine.appleMusicMirrorActive.load())
            duration = engine.appleMusicMirror.durationSec;
        else if (engine.isSourceLoaded())
            duration = engine.getTransportLengthSeconds();
        o->setProperty ("duration", duration);
        o->setProperty ("position", engine.isSourceLoaded() ? engine.getAccuratePlaybackPosition() : 0.0);
    }
    callPage ("__llmOnNowPlaying", juce::var (o));
}

void AIChatWindow::ChatWebView::playSong (const NativeArgs& args)
{
    const auto name = AB::argText (args, 0);
    // Without a page to answer, nothing is looked up or started either.
    if (! canPush())
        return;
    MusicFile track;
    juce::var result;
    if (findTrackMatch (name, AB::argText (args, 1), track))
    {
        if (onPlayFile != nullptr)
        {
            // Opened as a file the user opened, after this call has returned to the page.
            juce::Component::SafePointer<ChatWebView> safeThis (this);
            // Only the path is captured, since the local track is gone when this runs. The view
            // and its callback are both tested again, as either may have been cleared in the
            // meantime.
            juce::MessageManager::callAsync ([safeThis, path = track.filePath]
            {
                if (safeThis != nullptr && safeThis->onPlayFile != nullptr)
                    safeThis->onPlayFile (path);
            });
        }
        else if (engine.loadAudioFile (track.filePath, &track))
        {
            engine.play();
        }
        result = AB::trackRecord (track);
        result.getDynamicObject()->setProperty ("message", "Now playing: " + track.title);
    }
    else
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("found", false);
        o->setProperty ("message", name.isEmpty() ? juce::String ("No song name provided.") : "Not found in library: " + name);
        result = juce::var (o);
    }
    callPage ("__llmOnPlayResult", result);
}

void AIChatWindow::ChatWebView::lookupTrack (const NativeArgs& args)
{
    const auto query = AB::argText (args, 0);
    MusicFile track;
    juce::var result;
    if (findTrackMatch (query, AB::argText (args, 1), track))
    {
        result = AB::trackRecord (track);
        // Derived from the path alone: the same file gets the same id on every lookup, and a file
        // that was moved gets a new one.
        result.getDynamicObject()->setProperty ("trackId", juce::String::toHexString ((juce::int64) track.filePath.hashCode64()));
    }
    else
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("found", false);
        result = juce::var (o);
    }
    // The query first, as the page reads it.
    auto* ordered = new juce::DynamicObject();
    // Properties keep the order in which they were set, so the query has to go in before the
    // result's are copied over.
    ordered->setProperty ("query", query);
    for (const auto& p : result.getDynamicObject()->getProperties())
        ordered->setProperty (p.name, p.value);
    callPage ("__llmOnTrackLookup", juce::var (ordered));
}

void AIChatWindow::ChatWebView::getTasteProfile()
{
    if (! canPush())
        return;
    const auto file = tasteProfileFile();
    auto* o = new juce::DynamicObject();
    // A missing file and one that is too large look the same to the page (available false, empty
    // profile); only the large one is logged.
    const bool readable = file.existsAsFile() && file.getSize() <= AB::profileMaxBytes;
    if (file.existsAsFile() && ! readable)
        korvo::logLine ("[AIChat] " + file.getFullPathName() + " is too large to hand to the assistant");
    o->setProperty ("available", readable);
    o->setProperty ("profile", readable ? file.loadFileAsString() : juce::String());
    callPage ("__llmOnTasteProfile", juce::var (o));
}

void AIChatWindow::ChatWebView::getAppleStatus()
{
    // Captures nothing and takes the view as a parameter, so the worker thread can carry a copy
    // without touching the view. Only the words true and false ever enter the script.
    const auto push = [] (ChatWebView& view, bool available)
    {
        if (view.canPush())
            view.evaluate (juce::String ("window.__llmOnAppleStatus && __llmOnAppleStatus({available:") + (available ? "true" : "false") + "})");
    };
    if (onDeviceAvailable != nullptr)
    {
        push (*this, onDeviceAvailable());
        return;
    }
    // The check asks the local model server (up to a second): not on the message thread.
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    // Detached, so closing the window does not wait for the check. The worker only passes the
    // pointer on; the view is looked at back on the message thread, and the result is dropped if
    // it is gone.
    std::thread ([safeThis, push]
    {
        const bool available = korvoAppleFoundationAvailable();
        juce::MessageManager::callAsync ([safeThis, push, available]
        {
            if (safeThis != nullptr)
                push (*safeThis, available);
        });
    }).detach();
}

//==============================================================================
namespace aichatpreview_detail
{
// An absent or empty id becomes "0", so the replies below always have one.
juce::String requestId (const juce::Array<juce::var>& args)
{
    const auto id = args.isEmpty() ? juce::String() : args[0].toString();
    return id.isEmpty() ? juce::String ("0") : id;
}

double progressOf (double position, double duration)
{
    // 30 s of 120 s gives 0.25, and a position slightly past the end is held at 1. An unknown
    // length (0) gives 0 and avoids the division.
    return duration > 0.0 ? juce::jlimit (0.0, 1.0, position / duration) : 0.0;
}
} // namespace aichatpreview_detail

namespace AP = aichatpreview_detail;

//==============================================================================
juce::var AIChatWindow::ChatWebView::buildPlayerSnapshot()
{
    NowPlayingStateFields::Input in;
    in.coverVer = 1;
    in.activeLyric = engine.currentLyrics.activeIndex;
    in.hasLyrics = ! engine.currentLyrics.entries.isEmpty();
    in.volume = (double) engine.volumeLinear;
    in.muted = engine.isMuted.load();
    in.playbackMode = engine.playbackMode;

    auto* reply = new juce::DynamicObject();
    // The mirror is handled first and returns early, as the engine's file and queue do not
    // describe what it plays. Its reply carries no "mostPlayed" and no "recent", which the page
    // must allow for.
    if (engine.appleMusicMirrorActive.load())
    {
        const auto& mirror = engine.appleMusicMirror;
        const auto duration = mirror.durationSec;
        const auto position = duration > 0.0 ? engine.getAccuratePlaybackPosition() : 0.0;
        in.hasTrack = true;
        in.title = mirror.title;
        in.artist = mirror.artist;
        in.album = mirror.album;
        in.artworkUrl = mirror.artworkUrl;
        // A fixed key, because a mirrored track has no library file to derive one from; its
        // picture comes with artworkUrl.
        in.coverKey = "applemusic_art";
        in.isPlaying = engine.appleMusicIsPlaying.load();
        in.progress = AP::progressOf (position, duration);
        in.positionSec = position;
        in.durationSec = duration;
        in.isAppleMusic = true;
        in.queueSize = mirror.queue.size();
        auto* data = new juce::DynamicObject();
        NowPlayingStateFields::fill (*data, in);
        reply->setProperty ("hasTrack", true);
        reply->setProperty ("data", juce::var (data));
        reply->setProperty ("queue", juce::var (NowPlayingStateFields::buildAppleMusicQueuePayload (mirror)));
        reply->setProperty ("lyrics", juce::var (NowPlayingStateFields::buildLyricsPayload (engine.currentLyrics)));
        return juce::var (reply);
    }

    const auto& track = engine.currentFile;
    in.hasTrack = track.filePath.isNotEmpty();
    // With no source loaded the length is 0, and then position and progress are 0 as well.
    const auto duration = engine.isSourceLoaded() ? engine.getTransportLengthSeconds() : 0.0;
    const auto position = duration > 0.0 ? engine.getAccuratePlaybackPosition() : 0.0;
    const int currentIndex = engine.currentIndex.load();
    const bool nativeRadio = engine.radioActive.load();
    in.title = track.title.isNotEmpty() ? track.title : track.fileName;
    in.artist = track.artist;
    in.album = track.album;
    in.coverKey = in.hasTrack ? CoverManager::getPreferredCoverKey (track) : juce::String();
    // Radio counts as playing even while the engine's own playing flag is off.
    in.isPlaying = engine.isPlaying.load() || nativeRadio;
    in.progress = AP::progressOf (position, duration);
    in.positionSec = position;
    in.durationSec = duration;
    in.isRadio = nativeRadio || engine.pageFallbackActive.load();
    // The first match wins: a failed stream gives 3 whatever else is set, then native radio gives
    // 2 once connected and 1 before that, then the page fallback gives 2, and otherwise it is 0.
    in.radioState = engine.streamFailed.load() ? 3 : nativeRadio ? (engine.streamConnected.load() ? 2 : 1) : engine.pageFallbackActive.load() ? 2 : 0;
    in.queueSize = engine.playbackFiles.size();
    // hasTrack is tested first, so the library is not asked about an empty path.
    in.isFavorite = in.hasTrack && library.isFavorite (track.filePath);
    in.isVideo = in.hasTrack && track.isVideo;
    auto* data = new juce::DynamicObject();
    NowPlayingStateFields::fill (*data, in);

    // A few of the most played, topped up with the newest when the library is young, in a new
    // order each time.
    auto pick = library.getMostPlayedTracks (20, 0);
    // With 9 most played tracks and 20 recent ones, 3 of them already known, the pool grows to 26.
    // Paths are compared so that no recent track already in the pool is added again.
    if (pick.size() <= 9)
        for (const auto& t : library.getRecentlyAddedTracks (20, 0))
        {
            bool known = false;
            for (const auto& p : pick)
                known = known || p.filePath == t.filePath;
            if (! known)
                pick.add (t);
        }
    // The whole pool is shuffled before it is cut to ten, so the choice changes as well as the
    // order. Each step swaps the last open place with a random one up to and including itself,
    // which gives every order the same chance.
    juce::Random random (juce::Time::currentTimeMillis());
    for (int i = pick.size() - 1; i > 0; --i)
        pick.swap (i, random.nextInt (i + 1));
    juce::Array<juce::var> mostPlayed;
    for (int i = 0; i < juce::jmin (10, pick.size()); ++i)
    {
        const auto& t = pick.getReference (i);
        auto* o = new juce::DynamicObject();
        o->setProperty ("title", t.title.isNotEmpty() ? t.title : t.fileName);
        o->setProperty ("artist", t.artist.isNotEmpty() ? t.artist : TRANS ("Unknown Artist"));
        o->setProperty ("filePath", t.filePath);
        // Left out instead of sent empty when the track has no cover key.
        if (const auto key = CoverManager::getPreferredCoverKey (t); key.isNotEmpty())
            o->setProperty ("coverKey", key);
        mostPlayed.add (juce::var (o));
    }
    data->setProperty ("mostPlayed", mostPlayed);

    reply->setProperty ("hasTrack", in.hasTrack);
    reply->setProperty ("data", juce::var (data));
    reply->setProperty ("queue", juce::var (NowPlayingStateFields::buildQueuePayload (engine.playbackFiles, currentIndex, 200)));
    reply->setProperty ("lyrics", juce::var (NowPlayingStateFields::buildLyricsPayload (engine.currentLyrics)));

    // Without a history the "recent" property is absent, not an empty list.
    if (playbackHistory != nullptr)
    {
        juce::Array<juce::var> recent;
        const auto entries = playbackHistory->getRecent();
        for (int i = 0; i < juce::jmin (30, entries.size()); ++i)
            recent.add (makeRecentPlayEntry (entries.getReference (i), &library));
        auto* wrapper = new juce::DynamicObject();
        wrapper->setProperty ("recent", recent);
        reply->setProperty ("recent", juce::var (wrapper));
    }
    return juce::var (reply);
}

juce::String AIChatWindow::ChatWebView::backdropUrl()
{
    // No source for the picture and an invalid picture both end in an empty URL. The cached one
    // stays and is used again if the same picture returns.
    const auto image = getBackdropImage != nullptr ? getBackdropImage() : juce::Image();
    if (! image.isValid())
        return {};
    const auto hash = WebViewPageSetup::backdropThumbnailHash (image);
    // Encoded again only when the picture changed (or the last encoding failed).
    if (hash != backdropHash || backdropDataUrl.isEmpty())
    {
        backdropHash = hash;
        backdropDataUrl = WebViewPageSetup::encodeBackdropDataUrl (image);
        ++backdropEncodings;
    }
    return backdropDataUrl;
}

void AIChatWindow::ChatWebView::getPlayerSnapshot (const NativeArgs& args)
{
    rpcReply (AP::requestId (args), true, buildPlayerSnapshot());
}

void AIChatWindow::ChatWebView::getPlayerBackdrop (const NativeArgs& args)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("url", backdropUrl());
    rpcReply (AP::requestId (args), true, juce::var (o));
}

//==============================================================================
void AIChatWindow::ChatWebView::previewNative (const NativeArgs& args)
{
    const auto rid = AP::requestId (args);
    const auto action = args.size() > 1 ? args[1].toString() : juce::String();
    juce::Array<juce::var> actionArgs;
    // The action's arguments may come as an array or as JSON text of one, so the string ["a",1]
    // gives two arguments. Anything else, unreadable text included, leaves the list empty and the
    // action still runs.
    if (args.size() > 2)
    {
        if (auto* list = args[2].getArray())
            actionArgs = *list;
        else if (args[2].isString())
        {
            juce::var parsed;
            if (juce::String unread; korvo::safeio::parseJson (args[2].toString(), parsed, unread) && parsed.isArray())
                actionArgs = *parsed.getArray();
        }
    }
    // Run after the page's call has returned, never inside it.
    juce::Component::SafePointer<ChatWebView> safeThis (this);
    // Everything is captured by value, because args belongs to the page's call and is gone by
    // then.
    juce::MessageManager::callAsync ([safeThis, rid, action, actionArgs]
    {
        if (safeThis == nullptr)
            return;
        auto& view = *safeThis;
        bool handled = false;
        juce::String error;
        if (action == "playFileByPath")
        {
            const auto path = actionArgs.isEmpty() ? juce::String() : actionArgs[0].toString();
            MusicFile track;
            // Only a path the library knows is played; any other text from the page ends in the
            // error below.
            if (path.isNotEmpty() && view.library.findFileByPath (path, track))
            {
                if (view.onPlayFile != nullptr)
                    view.onPlayFile (track.filePath);
                else if (view.engine.loadAudioFile (track.filePath, &track))
                    view.engine.play();
                handled = true;
            }
            else
            {
                error = "track not found in library";
            }
        }
        else
        {
            const auto result = PlaybackActions::dispatch (view.engine, action, actionArgs, {});
            handled = result.ok;
            error = result.error;
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("handled", handled);
        if (error.isNotEmpty())
            o->setProperty ("error", error);
        // The call itself always succeeds; whether the action worked is told by "handled" and
        // "error" in the reply.
        view.rpcReply (rid, true, juce::var (o));
    });
}

void AIChatWindow::ChatWebView::captureWebViewShot (const NativeArgs& args)
{
    const auto rid = AP::requestId (args);
    const auto number = [&args] (int i) { return i < args.size() ? (double) args[i] : 0.0; };
    const auto x = number (1), y = number (2), w = number (3), h = number (4);
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. A missing width or height reads as 0 and fails here.
    if (! (w >= 16.0 && w <= 8192.0 && h >= 16.0 && h <= 8192.0))
    {
        rpcReply (rid, false, "invalid rect");
        return;
    }
    juce::WeakReference<ChatWebView> weak (this);
    const auto done = [weak, rid] (const juce::MemoryBlock& png, const juce::String& error)
    {
        if (auto* view = weak.get())
        {
            // Success is judged by the bytes alone. An empty picture without an error text still
            // gets a reason, so the page never sees a blank failure.
            if (png.getSize() > 0)
                view->rpcReply (rid, true, juce::Base64::toBase64 (png.getData(), png.getSize()));
            else
                view->rpcReply (rid, false, error.isNotEmpty() ? error : juce::String ("snapshot failed"));
        }
    };
    // Comes before the browser checks, so it works without a browser and receives the rectangle
    // unclipped.
    if (captureSink != nullptr)
    {
        captureSink ({ (int) x, (int) y, (int) w, (int) h }, done);
        return;
    }
    if (browser == nullptr)
    {
        done ({}, "webview view not found");
        return;
    }
    // Clipped to what the browser shows: in one 800 wide, x = 790 with w = 100 leaves 10 and goes
    // on, x = 795 leaves 5 and is refused.
    const auto area = juce::Rectangle<int> ((int) x, (int) y, (int) w, (int) h).getIntersection (browser->getLocalBounds());
    if (area.getWidth() < 8 || area.getHeight() < 8)
    {
        done ({}, "rect outside webview");
        return;
    }
    if (! browser->isShowing())
    {
        done ({}, "webview window not visible");
        return;
    }
    browser->takeSnapshot (area, done);
}

//==============================================================================
void AIChatWindow::ChatWebView::inspectWebview()
{
    if (browser != nullptr)
        browser->showInspector();
}

void AIChatWindow::ChatWebView::diagLog (const NativeArgs& args)
{
    juce::String joined;
    for (const auto& a : args)
        joined << a.toString() << " ";
    // The text comes from the page, so it is passed through the escaping before it goes into the
    // log.
    korvo::logLine ("[preview-diag] " + WebViewPageSetup::escapeForLog (joined.trim()));
}

void AIChatWindow::ChatWebView::grantWorkspaceFolder (const juce::File& folder)
{
    // The view's own handling comes first, so it has run by the time the optional callback hears
    // of the folder.
    onWorkspaceFolderPicked (folder);
    if (onWorkspaceFolderGranted)
        onWorkspaceFolderGranted (folder);
}
