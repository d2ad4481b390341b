/*
 * Runs the edit cycle of the properties window: start or cancel editing, look up tags or a cover,
 * pick a cover file, save. Proposed values go into the text editors and a new cover into the
 * pending-cover fields; trackData takes them over only when finishSave receives no error. saveTags
 * collects both into one shared tag record, which the track's library writes, or a launched thread
 * if there is none. Answers come back through callbacks holding a SafePointer, which reads as null
 * once the window is destroyed. isEditing, isSaving and the two fetch flags decide which actions
 * start and which late answers are dropped.
 */
#include "PropertiesWindow.h"
#include "Utils/LogLine.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "TagLookup.h"
#include "UI/Theme/Theme.h"
#include "Utils/ErrorLogger.h"
#include "Utils/ImageUtil.h"

#include <cstring>

namespace
{
void logInfo (const juce::String& line)
{
    korvo::logLine (line);
}
} // namespace

// Maps a field key to the matching string in trackData and returns a pointer into it, so
// finishSave can write through it. The comparison is case-sensitive, and an unknown key gives
// nullptr, which callers must check.
juce::String* PropertiesWindow::trackField (const juce::String& key)
{
    auto& d = trackData;
    // Pointers to members rather than to strings: the static table is built once and shared by all
    // windows, and each call applies it to its own trackData.
    static const std::pair<const char*, juce::String MusicFileData::*> fields[] = {
        { "title", &MusicFileData::title },         { "artist", &MusicFileData::artist },       { "album", &MusicFileData::album },
        { "genre", &MusicFileData::genre },         { "year", &MusicFileData::year },           { "trackNumber", &MusicFileData::trackNumber },
        { "discNumber", &MusicFileData::discNumber }, { "composer", &MusicFileData::composer },   { "conductor", &MusicFileData::conductor },
        { "lyricist", &MusicFileData::lyricist },   { "remixer", &MusicFileData::remixer },     { "subtitle", &MusicFileData::subtitle },
        { "copyright", &MusicFileData::copyright }, { "publisher", &MusicFileData::publisher }, { "bpm", &MusicFileData::bpm },
        { "musicalKey", &MusicFileData::musicalKey }, { "mood", &MusicFileData::mood },         { "grouping", &MusicFileData::grouping },
        { "isrc", &MusicFileData::isrc },           { "language", &MusicFileData::language },
    };
    for (auto& [name, member] : fields)
        if (key == name)
            return &(d.*member);
    return nullptr;
}

// Returns a copy of the stored value, or an empty string for an unknown key. The const_cast only
// reuses the non-const lookup; nothing is modified through it.
juce::String PropertiesWindow::fallbackFor (const juce::String& key) const
{
    return const_cast<PropertiesWindow*> (this)->trackField (key) != nullptr ? *const_cast<PropertiesWindow*> (this)->trackField (key)
                                                                              : juce::String();
}

void PropertiesWindow::startEditing()
{
    if (isSaving || ! isEditable)
        return;
    isEditing = true;
    buildContent();
}

// Drops the edits and the pending cover. trackData needs no restoring, because edits reach it only
// in finishSave. A save under way cannot be cancelled, so the call is then ignored.
void PropertiesWindow::cancelEditing()
{
    if (isSaving)
        return;
    // Clearing the fetch flags does not stop a lookup already sent. Its answer still reaches
    // acceptCover or applyRelease, which discard it while isEditing is false.
    isEditing = coverChanged = isFetchingCover = isFetchingTags = false;
    previousValues.clear();
    editBuffer.clear();
    pendingCoverData.reset();
    pendingCoverImage = {};
    pendingCoverMimeType = {};
    pendingCoverWidth = pendingCoverHeight = 0;
    buildContent();
    // Cleared again after the rebuild, so the buffer is empty here whatever buildContent put into
    // it, and the next edit does not start from cancelled text.
    editBuffer.clear();
}

//==================================================================================================
void PropertiesWindow::fetchOnlineCover()
{
    if (isFetchingCover || isSaving || ! isEditing || ! coverSearch)
        return;
    // The query is built from the current field values, with the stored ones as fallback, so a
    // corrected album or artist can be searched before it is saved.
    const auto q = TagLookup::makeQuery (getFieldValue ("album", trackData.album), getFieldValue ("artist", trackData.artist),
                                         getFieldValue ("title", trackData.title));
    if (q.album.isEmpty())
    {
        setStatus (TRANS ("CoverNotFound"), Theme::Colours::dialogTextSecondary);
        return;
    }
    // Set before coverSearch is called: an answer delivered at once clears the flag in
    // acceptCover, and setting it afterwards would block every later fetch. The status text is set
    // first for the same reason, or it would cover the result.
    isFetchingCover = true;
    if (fetchCoverButton != nullptr)
        fetchCoverButton->setEnabled (false);
    setStatus (TRANS ("FetchingCover"), Theme::Colours::dialogTextSecondary);
    coverSearch (q.album, q.artist, [safe = juce::Component::SafePointer<PropertiesWindow> (this)] (const juce::Image& image)
    {
        if (auto* w = safe.getComponent())
            w->acceptCover (image);
    });
}

// Takes the result of a cover search; an invalid image means nothing was found. A cover already
// pending stays in place unless the new one is valid and could be encoded.
void PropertiesWindow::acceptCover (const juce::Image& image)
{
    // Reset before the early return, so that an answer arriving during a save or after editing
    // does not leave the next fetch blocked.
    isFetchingCover = false;
    if (! isEditing || isSaving)
        return;
    if (fetchCoverButton != nullptr)
        fetchCoverButton->setEnabled (true);
    if (! image.isValid())
    {
        setStatus (TRANS ("CoverNotFound"), Theme::Colours::dialogTextSecondary);
        return;
    }
    // The search delivers decoded pixels, while the tag writer takes encoded bytes, hence the JPEG
    // encoding here. A cover picked from disk keeps its own bytes instead.
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.setQuality (0.92f);
    if (! format.writeImageToStream (image, jpeg) || jpeg.getDataSize() == 0)
    {
        setStatus (TRANS ("CoverNotFound"), Theme::Colours::dialogTextSecondary);
        return;
    }
    // Bytes, image, type and size describe one picture and must change together: saveTags passes
    // them on as a set once coverChanged is true.
    pendingCoverData = jpeg.getMemoryBlock();
    pendingCoverImage = image;
    pendingCoverMimeType = "image/jpeg";
    pendingCoverWidth = image.getWidth();
    pendingCoverHeight = image.getHeight();
    coverChanged = true;
    buildContent();
}

void PropertiesWindow::chooseCoverImage()
{
    if (! isEditing || ! pickCoverFile)
        return;
    // The picker may answer after the window is gone, or with an empty File when nothing was
    // chosen. Both end here without a change.
    pickCoverFile ([safe = juce::Component::SafePointer<PropertiesWindow> (this)] (const juce::File& file)
    {
        auto* w = safe.getComponent();
        if (w == nullptr || file == juce::File() || ! file.existsAsFile())
            return;
        // The size is checked before loading, so an oversized file is never read into memory. The
        // limit is 67,108,864 bytes, and a file of exactly that size still passes.
        juce::MemoryBlock data;
        // Cover files beyond this are not pictures anyone means to embed.
        if (file.getSize() <= 0 || file.getSize() > 64 * 1024 * 1024 || ! file.loadFileAsData (data) || data.getSize() == 0)
            return;
        // Decoding serves as the check that this is a picture, and gives the preview and the
        // dimensions. The bytes to embed remain those of the file.
        const auto image = ImageUtil::decodeImage (data.getData(), data.getSize());
        if (! image.isValid())
            return;
        // decodeImage recognised the bytes, so their first bytes name the format.
        const auto* b = static_cast<const juce::uint8*> (data.getData());
        const auto starts = [&] (const char* magic) { return std::memcmp (b, magic, std::strlen (magic)) == 0; };
        w->pendingCoverData = data;
        w->pendingCoverImage = image;
        // The type follows the content, not the file extension: a PNG named cover.jpg starts with
        // \x89PNG and is stored as image/png. Whatever matches none of the three signatures is
        // labelled image/jpeg.
        w->pendingCoverMimeType = starts ("\x89PNG") ? "image/png" : starts ("GIF8") ? "image/gif"
                                : starts ("RIFF") ? "image/webp" : "image/jpeg";
        w->pendingCoverWidth = image.getWidth();
        w->pendingCoverHeight = image.getHeight();
        w->coverChanged = true;
        w->buildContent();
    });
}

//==================================================================================================
void PropertiesWindow::fetchOnlineTags()
{
    if (isFetchingTags || isSaving || ! isEditing || ! releaseLookup)
        return;
    const auto q = TagLookup::makeQuery (getFieldValue ("album", trackData.album), getFieldValue ("artist", trackData.artist),
                                         getFieldValue ("title", trackData.title));
    if (q.album.isEmpty())
    {
        setStatus (TRANS ("TagsNotFound"), Theme::Colours::dialogTextSecondary);
        return;
    }
    // Set before the lookup, as for the cover, so that an immediate answer can clear it again.
    isFetchingTags = true;
    if (fetchTagsButton != nullptr)
        fetchTagsButton->setEnabled (false);
    setStatus (TRANS ("FetchingTags"), Theme::Colours::dialogTextSecondary);
    logInfo ("[TagsFetch] query artist=[" + q.artist + "] album=[" + q.album + "]");
    releaseLookup (q.artist, q.album, [safe = juce::Component::SafePointer<PropertiesWindow> (this)] (const UnifiedReleaseInfo& release)
    {
        if (auto* w = safe.getComponent())
            w->applyRelease (release);
    });
}

// Fills the editors from a found release; nothing is written to the file until saveTags. The fetch
// flag and button are restored first, even if the answer is then dropped because editing has ended
// or a save is running.
void PropertiesWindow::applyRelease (const UnifiedReleaseInfo& release)
{
    isFetchingTags = false;
    if (fetchTagsButton != nullptr && ! isSaving)
        fetchTagsButton->setEnabled (true);
    if (! isEditing || isSaving)
        return;
    if (! release.hasMusicBrainz && ! release.hasDiscogs)
    {
        setStatus (TRANS ("TagsNotFound"), Theme::Colours::dialogTextSecondary);
        return;
    }

    // Title, track and disc come from the current field values, so unsaved corrections also steer
    // which track of the release is matched.
    const auto fileTitle = getFieldValue ("title", trackData.title).trim();
    const int fileTrack = TagLookup::leadingNumber (getFieldValue ("trackNumber", trackData.trackNumber));
    const int fileDisc = TagLookup::leadingNumber (getFieldValue ("discNumber", trackData.discNumber));
    const auto match = TagLookup::matchTrack (release, fileTitle, fileTrack, fileDisc);
    logInfo ("[TagsFetch] result title=[" + release.title + "] matched=" + (match.found() ? "1" : "0") + " score="
             + juce::String (match.score));

    // Only real changes are counted. With five proposals, one for a field without an editor and
    // one equal to the trimmed current text, three are applied and the status ends in "(3)".
    const auto proposals = TagLookup::proposals (release, match, fileTrack, fileDisc);
    int applied = 0;
    for (auto& [key, value] : proposals)
    {
        auto* editor = getFieldEditor (key);
        if (editor == nullptr)
            continue;
        const auto current = editor->getText().trim();
        if (current == value)
            continue;
        // Keeps the first value replaced since editing began. If a lookup turns "A" into "B" and a
        // second one turns "B" into "C", the entry remains "A". A field that was empty gets no
        // entry.
        if (current.isNotEmpty() && previousValues.find (key) == previousValues.end())
            previousValues[key] = current;
        // The false argument suppresses the editor's text-change message.
        editor->setText (value, false);
        ++applied;
    }
    buildContent();
    setStatus (applied > 0 ? TRANS ("TagsFilled") + " (" + juce::String (applied) + ")" : TRANS ("NoEmptyFields"),
               Theme::Colours::dialogTextSecondary);
    logInfo ("[TagsFetch] applied=" + juce::String (applied) + " proposals=" + juce::String ((int) proposals.size()));
}

//==================================================================================================
void PropertiesWindow::saveTags()
{
    if (isSaving || ! isEditing)
        return;

    // Shared ownership, because the writer and the finish callback both use the record and may
    // outlive this call and the window.
    auto tags = std::make_shared<AudioMetadataWriter::EditableTags>();
    // Filled by position: entry i receives field i of editableFields(), so both lists need the
    // same order and length. Index 4, for example, is the year. The values array in finishSave
    // follows the same order.
    juce::String* targets[] = { &tags->title,     &tags->artist,   &tags->album,     &tags->genre,     &tags->year,
                                &tags->trackNumber, &tags->discNumber, &tags->composer, &tags->conductor, &tags->lyricist,
                                &tags->remixer,   &tags->subtitle, &tags->copyright, &tags->publisher, &tags->bpm,
                                &tags->musicalKey, &tags->mood,    &tags->grouping,  &tags->isrc,      &tags->language };
    const auto& fields = editableFields();
    for (size_t i = 0; i < fields.size(); ++i)
        *targets[i] = getFieldValue (fields[i].first, fallbackFor (fields[i].first));
    if (coverChanged)
    {
        tags->hasNewCover = true;
        tags->coverData = pendingCoverData;
        tags->coverMimeType = pendingCoverMimeType;
        tags->coverWidth = pendingCoverWidth;
        tags->coverHeight = pendingCoverHeight;
    }

    // From here on a second save, a cancel or a new lookup returns at once. finishSave clears the
    // flag for both outcomes.
    isSaving = true;
    for (auto* b : { saveButton, cancelButton, fetchCoverButton, fetchTagsButton })
        if (b != nullptr)
            b->setEnabled (false);
    setStatus (TRANS ("SavingTags"), Theme::Colours::dialogTextSecondary);

    const juce::File file (trackData.filePath);
    // Captures copies of the path, cover key and onFileRewritten, so the cover cache and the
    // rewritten callback are served even when the window has been closed. Only the last step needs
    // the window.
    auto finish = [safe = juce::Component::SafePointer<PropertiesWindow> (this), file, filePath = trackData.filePath,
                   coverKey = trackData.coverKey, tags, rewritten = onFileRewritten] (const juce::String& error, const juce::Image& written, const MusicFile& reread)
    {
        logInfo ("[TagsFetch] save " + file.getFileName() + (error.isEmpty() ? " ok" : " failed: " + error));
        // True only if the save succeeded, a new cover was requested and the writer returned a
        // valid image. Otherwise finishSave gets a null image and leaves the displayed cover
        // alone.
        const bool newCover = error.isEmpty() && tags->hasNewCover && written.isValid();
        if (newCover)
        {
            // Keyed by the tags as the library reads them back, as its scans key the file: a field
            // left empty there stands for "Unknown Album" or "Unknown Artist", not for nothing.
            const bool read = reread.filePath.isNotEmpty();
            CoverManager::replaceCachedCover (filePath, coverKey, read ? reread.title : tags->title, read ? reread.artist : tags->artist,
                                              read ? reread.album : tags->album, file.getFileName(), written);
        }
        // Runs after the cached cover is replaced, so a listener that reloads the track can
        // already find the new picture. Without a record read back there is nothing to report.
        if (error.isEmpty() && reread.filePath.isNotEmpty() && rewritten)
            rewritten (reread);
        if (auto* w = safe.getComponent())
            w->finishSave (*tags, newCover ? written : juce::Image(), error, reread);
    };

    if (auto* library = trackData.library)
    {
        // finish is moved away here, so the return is required: the code below would otherwise use
        // an emptied callback.
        library->writeTagsAsync (file, tags, std::move (finish));
        return;
    }

    // Without a library, the file is written and read back on a thread of its own. The lambda
    // captures no window pointer for direct use, only finish with its SafePointer.
    juce::Thread::launch ([file, tags, finish]
    {
        auto written = std::make_shared<juce::Image>();
        auto reread = std::make_shared<MusicFile>();
        const auto error = AudioMetadataWriter::writeTags (file, *tags, written.get());
        if (error.isEmpty())
            MusicLibrary::readTrackFile (file, *reread);
        // finish touches components, so it is posted to the message thread. The shared pointers
        // keep the image and the record alive until it has run.
        juce::MessageManager::callAsync ([finish, error, written, reread] { finish (error, *written, *reread); });
    });
}

// Ends a save on the message thread. On failure the edits and the pending cover are kept for a
// retry; on success trackData takes the saved values and the window leaves editing.
void PropertiesWindow::finishSave (const AudioMetadataWriter::EditableTags& tags, const juce::Image& writtenCover, const juce::String& error,
                                   const MusicFile& reread)
{
    isSaving = false;
    if (error.isNotEmpty())
    {
        // The edits stay in the editors; the user can retry or cancel.
        for (auto* b : { saveButton, cancelButton })
            if (b != nullptr)
                b->setEnabled (true);
        setStatus (TRANS ("TagsSaveFailed") + error, Theme::Colours::notificationRed);
    }
    else
    {
        const juce::String values[] = { tags.title,     tags.artist,   tags.album,     tags.genre,     tags.year,
                                        tags.trackNumber, tags.discNumber, tags.composer, tags.conductor, tags.lyricist,
                                        tags.remixer,   tags.subtitle, tags.copyright, tags.publisher, tags.bpm,
                                        tags.musicalKey, tags.mood,    tags.grouping,  tags.isrc,      tags.language };
        const auto& fields = editableFields();
        // Mirrors what the library would show. A blank value, even one of spaces only, becomes the
        // field's placeholder if it has one; without a placeholder the saved text is taken over
        // unchanged.
        for (size_t i = 0; i < fields.size(); ++i)
            if (auto* f = trackField (fields[i].first))
                *f = values[i].trim().isEmpty() && placeholderFor (fields[i].first).isNotEmpty() ? placeholderFor (fields[i].first)
                                                                                                 : values[i];
        if (writtenCover.isValid())
            trackData.coverImage = writtenCover;
        // The audio rows show the file as it now is: a new cover or longer tags change its size,
        // and with it the bit rate, as the library reads it again.
        if (reread.filePath.isNotEmpty())
        {
            trackData.format = reread.format;
            trackData.bitrate = reread.bitrate;
            trackData.sampleRate = reread.sampleRate;
            trackData.numChannels = reread.numChannels;
            trackData.duration = reread.duration;
            trackData.videoWidth = reread.videoWidth;
            trackData.videoHeight = reread.videoHeight;
            trackData.frameRate = reread.frameRate;
        }
        // Must follow the loop above, which puts the saved title into trackData.
        setName (trackData.title + " - " + TRANS ("Properties"));
        isEditing = coverChanged = false;
        pendingCoverData.reset();
        pendingCoverImage = {};
        pendingCoverMimeType = {};
        pendingCoverWidth = pendingCoverHeight = 0;
        editBuffer.clear();
        previousValues.clear();
        buildContent();
    }
    // Called last and for both outcomes, so the listener already sees isSavingNow() as false and,
    // after a success, the updated track data.
    if (onSaveFinished)
        onSaveFinished (error);
}
