#include <gtest/gtest.h>

#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "Library/CoverManager.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "UI/Theme/Theme.h"

using korvotest::runMessageLoopUntil;

namespace
{
juce::String shell (const juce::String& command)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "/bin/sh", "-c", command }))
        return {};
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (60000);
    return out;
}

bool makeAudio (const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    shell ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.3 -metadata title=Before -metadata artist=Someone "
           + target.getFullPathName().quoted());
    return target.getSize() > 0;
}

juce::File writePng (const juce::File& target)
{
    juce::Image img (juce::Image::RGB, 64, 48, true);
    juce::Graphics (img).fillAll (juce::Colours::orange);
    juce::FileOutputStream out (target);
    juce::PNGImageFormat().writeImageToStream (img, out);
    out.flush();
    return target;
}

// The twenty editable values for one file, each telling its field and file apart.
std::map<juce::String, juce::String> editedValues (const juce::String& tag)
{
    std::map<juce::String, juce::String> v;
    for (auto& [key, label] : PropertiesWindow::editableFields())
        v[key] = juce::String (key) + " " + tag;
    v["year"] = "2011";
    v["trackNumber"] = "4";
    v["discNumber"] = "2";
    v["bpm"] = "121";
    return v;
}

// Clears the immutable flag even when an assertion fails midway.
struct ImmutableFile
{
    explicit ImmutableFile (const juce::File& f) : file (f) { ok = shell ("chattr +i " + f.getFullPathName().quoted() + " && echo ok").trim() == "ok"; }
    ~ImmutableFile() { shell ("chattr -i " + file.getFullPathName().quoted()); }
    juce::File file;
    bool ok = false;
};

struct SaveRig
{
    korvotest::TempDir tmp;
    juce::AudioFormatManager formats;
    MusicLibrary lib;
    juce::File root = tmp.file ("Music");

    SaveRig()
    {
        formats.registerBasicFormats();
        lib.setFormatManager (&formats);
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        root.createDirectory();
        lib.setLibraryFolders ({ root });
        lib.database->saveFolders ({ root });
    }

    MusicFile scanned (const juce::File& f)
    {
        MusicFile out;
        lib.findFileByPath (f.getFullPathName(), out);
        return out;
    }
};
} // namespace

TEST (PropertiesSave, TwentyFieldsAndACoverReachTheFileAndTheLibraryRow)
{
    const char* extensions[] = { "mp3", "flac", "ogg", "wav" };
    SaveRig rig;
    for (auto* ext : extensions)
        ASSERT_TRUE (makeAudio (rig.root.getChildFile (juce::String ("track.") + ext))) << ext;
    rig.lib.scanAllFolders (rig.formats, true);
    const auto png = writePng (rig.tmp.file ("cover.png"));
    juce::MemoryBlock pngBytes;
    png.loadFileAsData (pngBytes);

    for (auto* ext : extensions)
    {
        const auto file = rig.root.getChildFile (juce::String ("track.") + ext);
        const auto before = rig.scanned (file);
        ASSERT_EQ (before.title, "Before") << ext;

        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (before, {}, &rig.lib));
        w.pickCoverFile = [&] (std::function<void (const juce::File&)> done) { done (png); };
        w.startEditing();
        w.chooseCoverImage();
        ASSERT_TRUE (w.hasPendingCover()) << ext;
        EXPECT_EQ (w.getPendingCoverMimeType(), "image/png");

        const auto values = editedValues (ext);
        for (auto& [key, value] : values)
        {
            auto* editor = w.getFieldEditor (key);
            ASSERT_NE (editor, nullptr) << key;
            editor->setText (value, false);
        }
        juce::String result = "pending";
        w.onSaveFinished = [&] (const juce::String& error) { result = error; };
        w.saveTags();
        EXPECT_TRUE (w.isSavingNow());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000)) << ext;
        ASSERT_EQ (result, juce::String()) << ext;
        EXPECT_FALSE (w.isEditingNow());
        EXPECT_EQ (w.getTrackData().title, values.at ("title"));
        EXPECT_TRUE (w.getTrackData().coverImage.isValid()) << ext;

        // What other tools read from the file.
        const auto probe = shell ("ffprobe -v quiet -show_entries format_tags:stream_tags -of default=nw=1 " + file.getFullPathName().quoted());
        for (auto key : { "title", "artist", "album", "genre" })
            EXPECT_TRUE (probe.contains (values.at (key))) << ext << " " << key << "\n" << probe;
        if (juce::String (ext) == "flac")
        {
            const auto flac = shell ("metaflac --list --block-type=PICTURE " + file.getFullPathName().quoted()
                                     + "; metaflac --export-tags-to=- " + file.getFullPathName().quoted());
            EXPECT_TRUE (flac.contains ("MIME type: image/png")) << flac;
            EXPECT_TRUE (flac.contains ("width: 64")) << flac;
            for (auto& [key, value] : values)
                EXPECT_TRUE (flac.contains (value)) << key << "\n" << flac;
        }

        // The library rescans the folder once: search and row follow the file.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.scanned (file).title == values.at ("title"); }, 60000)) << ext;
        juce::Array<MusicFile> found;
        rig.lib.searchTracks (values.at ("title"), 10, found);
        ASSERT_EQ (found.size(), 1) << ext;
        EXPECT_EQ (found[0].filePath, file.getFullPathName());
        const auto row = rig.scanned (file);
        const std::pair<const char*, juce::String> rowFields[] = { { "artist", row.artist }, { "album", row.album }, { "genre", row.genre },
                                                                   { "composer", row.composer }, { "isrc", row.isrc },
                                                                   { "publisher", row.publisher }, { "bpm", row.bpm } };
        for (auto& [key, value] : rowFields)
            EXPECT_EQ (value, values.at (key)) << ext << " " << key;
        // The row's thumbnail is the saved cover.
        const auto thumb = CoverManager::getThumbnail (row.filePath, TrackListPageComponent::rowCoverKey (row), 2);
        ASSERT_TRUE (thumb.isValid()) << ext;
        const auto centre = thumb.getPixelAt (thumb.getWidth() / 2, thumb.getHeight() / 2);
        EXPECT_GT (centre.getRed(), 200) << ext; // orange
        EXPECT_LT (centre.getBlue(), 60) << ext;
    }
}

// A file without artist and album tags is listed as "Unknown Artist" and "Unknown Album". A save
// that changes only the title leaves those tags out of the file, where the library's stand-ins
// had been written as if they were the file's artist and album.
TEST (PropertiesSave, StandInsForMissingTagsAreNotWrittenIntoTheFile)
{
    SaveRig rig;
    for (auto* ext : { "mp3", "flac", "ogg" })
    {
        SCOPED_TRACE (ext);
        const auto file = rig.root.getChildFile (juce::String ("untagged.") + ext);
        shell ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.3 -map_metadata -1 " + file.getFullPathName().quoted());
        ASSERT_GT (file.getSize(), 0);
        rig.lib.scanAllFolders (rig.formats, true);
        const auto before = rig.scanned (file);
        ASSERT_EQ (before.artist, "Unknown Artist");
        ASSERT_EQ (before.album, "Unknown Album");

        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (before, {}, &rig.lib));
        w.startEditing();
        // The hints are there when editing starts and after a rebuild (here a width change).
        for (const bool rebuilt : { false, true })
        {
            if (rebuilt)
                w.setSize (w.getWidth() + 40, w.getHeight());
            for (auto key : { "artist", "album" })
            {
                ASSERT_NE (w.getFieldEditor (key), nullptr) << key;
                EXPECT_EQ (w.getFieldEditor (key)->getText(), juce::String()) << key << " rebuilt " << rebuilt;
                EXPECT_EQ (w.getFieldEditor (key)->getTextToShowWhenEmpty(), key == juce::String ("artist") ? before.artist : before.album)
                    << key << " rebuilt " << rebuilt;
            }
        }
        w.getFieldEditor ("title")->setText ("Only The Title", false);
        juce::String result = "pending";
        w.onSaveFinished = [&] (const juce::String& error) { result = error; };
        w.saveTags();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000));
        ASSERT_EQ (result, juce::String());

        const auto probe = shell ("ffprobe -v quiet -show_entries format_tags:stream_tags -of default=nw=1 " + file.getFullPathName().quoted());
        EXPECT_TRUE (probe.containsIgnoreCase ("title=Only The Title")) << probe;
        EXPECT_FALSE (probe.contains ("Unknown")) << probe;
        EXPECT_EQ (w.getTrackData().artist, "Unknown Artist");
        EXPECT_EQ (w.getTrackData().album, "Unknown Album");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.scanned (file).title == "Only The Title"; }, 60000));
        EXPECT_EQ (rig.scanned (file).artist, "Unknown Artist");
    }
}

TEST (PropertiesSave, AFileThatCannotBeWrittenKeepsTheEdits)
{
    SaveRig rig;
    const auto file = rig.root.getChildFile ("locked.flac");
    ASSERT_TRUE (makeAudio (file));
    rig.lib.scanAllFolders (rig.formats, true);
    const auto before = rig.scanned (file);
    const auto bytesBefore = file.getSize();

    ImmutableFile lock (file);
    if (! lock.ok)
        GTEST_SKIP() << "chattr +i is not available here";

    PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (before, {}, &rig.lib));
    w.startEditing();
    w.getFieldEditor ("title")->setText ("Edited title", false);
    w.getFieldEditor ("mood")->setText ("Calm", false);
    juce::String result = "pending";
    w.onSaveFinished = [&] (const juce::String& error) { result = error; };
    w.saveTags();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000));
    EXPECT_TRUE (result.isNotEmpty());
    EXPECT_TRUE (w.getStatusText().startsWith (TRANS ("TagsSaveFailed"))) << w.getStatusText();
    EXPECT_TRUE (w.getStatusText().endsWith (result));
    EXPECT_EQ (w.getStatusColour(), Theme::Colours::notificationRed);
    // The message with its cause is longer than the label between the buttons shows: the
    // label's tip, shown when the pointer rests on it, holds the whole of it.
    auto* status = dynamic_cast<juce::Label*> (w.findChild ("status"));
    ASSERT_NE (status, nullptr);
    EXPECT_EQ (status->getTooltip(), w.getStatusText());
    EXPECT_TRUE (w.isEditingNow());
    EXPECT_EQ (w.getFieldValue ("title", {}), "Edited title");
    EXPECT_EQ (w.getFieldValue ("mood", {}), "Calm");
    EXPECT_TRUE (w.findChild ("SaveChanges")->isEnabled());
    EXPECT_TRUE (w.findChild ("Cancel")->isEnabled());
    EXPECT_EQ (file.getSize(), bytesBefore);
    EXPECT_EQ (rig.scanned (file).title, "Before");
}

// A save that changes the file's size (a large cover here) changes its bit rate, which is read
// from size and length: the window's audio rows show the file as it is after the save, as the
// library's row does, with or without a library behind the window. They kept the values from
// before the save.
TEST (PropertiesSave, AudioRowsShowTheFileAsItIsAfterTheSave)
{
    SaveRig rig;
    juce::Image noisy (juce::Image::RGB, 400, 400, false);
    juce::Random random (7);
    for (int y = 0; y < noisy.getHeight(); ++y)
        for (int x = 0; x < noisy.getWidth(); ++x)
            noisy.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
    const auto png = rig.tmp.file ("large.png");
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (noisy, out));
    }

    for (const bool withLibrary : { true, false })
    {
        SCOPED_TRACE (withLibrary ? "with a library" : "without a library");
        const auto file = rig.root.getChildFile (withLibrary ? "with.flac" : "without.flac");
        ASSERT_TRUE (makeAudio (file));
        rig.lib.scanAllFolders (rig.formats, true);
        const auto before = rig.scanned (file);
        ASSERT_TRUE (before.bitrate.isNotEmpty());

        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (before, {}, withLibrary ? &rig.lib : nullptr));
        w.setVisible (true);
        auto shownBitrate = [&]
        {
            auto* value = dynamic_cast<juce::Label*> (w.findChild ("value:" + TRANS ("Bitrate")));
            return value != nullptr ? value->getText() : juce::String ("(no row)");
        };
        EXPECT_EQ (shownBitrate(), before.bitrate);
        w.pickCoverFile = [&] (std::function<void (const juce::File&)> done) { done (png); };
        w.startEditing();
        w.chooseCoverImage();
        ASSERT_TRUE (w.hasPendingCover());
        juce::String result = "pending";
        w.onSaveFinished = [&] (const juce::String& error) { result = error; };
        w.saveTags();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000));
        ASSERT_EQ (result, juce::String());

        // What the library reads from the file now.
        if (withLibrary)
            ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.scanned (file).bitrate != before.bitrate; }, 60000));
        else
            rig.lib.scanAllFolders (rig.formats, true);
        const auto after = rig.scanned (file);
        ASSERT_NE (after.bitrate, before.bitrate) << "the cover did not change the file's bit rate";
        EXPECT_EQ (shownBitrate(), after.bitrate);
        EXPECT_EQ (w.getTrackData().bitrate, after.bitrate);
        EXPECT_EQ (w.getTrackData().sampleRate, after.sampleRate);
        EXPECT_EQ (w.getTrackData().numChannels, after.numChannels);
        EXPECT_DOUBLE_EQ (w.getTrackData().duration, after.duration);
        EXPECT_EQ (w.getTrackData().format, after.format);
    }
}

// A file without an album tag is keyed by the library as "Unknown Album" with its artist. A save
// that gives it a new artist and a cover stores the cover where the library then looks for it:
// once the memory caches are emptied (every folder update and every start does that), the row
// still shows it. An Ogg Opus file's own picture is not read back, so only that cache holds it;
// it was stored under a key of the title instead, and the row lost its cover.
TEST (PropertiesSave, ACoverSavedForAFileWithoutAlbumIsFoundAfterTheCachesAreEmptied)
{
    SaveRig rig;
    const auto file = rig.root.getChildFile ("noalbum.opus");
    shell ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a libopus -metadata title=Before -metadata artist=Someone "
           + file.getFullPathName().quoted());
    ASSERT_GT (file.getSize(), 0);
    rig.lib.scanAllFolders (rig.formats, true);
    const auto before = rig.scanned (file);
    ASSERT_EQ (before.album, "Unknown Album");
    const auto png = writePng (rig.tmp.file ("cover.png"));

    PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (before, {}, &rig.lib));
    w.pickCoverFile = [&] (std::function<void (const juce::File&)> done) { done (png); };
    w.startEditing();
    w.chooseCoverImage();
    ASSERT_TRUE (w.hasPendingCover());
    w.getFieldEditor ("artist")->setText ("Someone Else", false);
    juce::String result = "pending";
    w.onSaveFinished = [&] (const juce::String& error) { result = error; };
    w.saveTags();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return result != "pending"; }, 60000));
    ASSERT_EQ (result, juce::String());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.scanned (file).artist == "Someone Else"; }, 60000));

    CoverManager::clearAllCaches();
    const auto row = rig.scanned (file);
    const auto thumb = CoverManager::getThumbnail (row.filePath, TrackListPageComponent::rowCoverKey (row), 2);
    ASSERT_TRUE (thumb.isValid());
    const auto centre = thumb.getPixelAt (thumb.getWidth() / 2, thumb.getHeight() / 2);
    EXPECT_GT (centre.getRed(), 200); // orange
    EXPECT_LT (centre.getBlue(), 60);
}
