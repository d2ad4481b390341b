/*
 * Converts real audio files with the batch converter and measures the results with ffprobe, so the
 * program's own readers do not vouch for its writers. The first tests call convertOne directly,
 * with a format registry, a stop flag and an optional progress callback, and check length,
 * encoding, naming and what a stop leaves behind. The others work the window by its buttons' and
 * editor's callbacks, with its warnings and notices caught in lists, and run the message loop
 * until the end of a run is announced. The audio comes from makeSources, whose order of files the
 * tests index into.
 */
#include "Audio/DsdFixtures.h"
#include "Support/TestUtil.h"
#include "UI/BatchConvertWindow.h"

#include <gtest/gtest.h>

namespace
{
using korvotest::TempDir;

juce::var probe (const juce::File& f)
{
    // The path stands in single quotes so that names with spaces, such as "tone-flac (2).wav",
    // reach ffprobe whole.
    const auto out = korvotest::runShell ("ffprobe -v error -count_packets -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,bits_per_raw_sample,duration_ts,sample_fmt,bit_rate -of json '"
                                          + f.getFullPathName() + "'");
    // The first stream is the audio. Some numbers, such as the sample rate, arrive as text, so
    // callers turn them into text first and then parse it.
    return juce::JSON::parse (out)["streams"][0];
}

// One second of pink noise in each source format (DSF: two tones from the DSD fixtures, with
// the modulator's noise above them).
juce::Array<juce::File> makeSources (const juce::File& dir)
{
    // The order matters to callers: 0 is the FLAC, 1 the MP3, 2 the Ogg, 3 the WAV and 4 the DSF.
    // Failures are reported with EXPECT, as gtest's ASSERT cannot be used in a function that
    // returns a value.
    juce::Array<juce::File> sources;
    for (const auto* ext : { "flac", "mp3", "ogg", "wav" })
    {
        const auto f = dir.getChildFile (juce::String ("tone-") + ext + "." + ext);
        EXPECT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i anoisesrc=d=1:c=pink:r=44100:a=0.3 -ac 2 '" + f.getFullPathName() + "'"), 0);
        sources.add (f);
    }
    // 64 times 44100, the DSD64 rate. One bit is one sample, so the rate is also the number of
    // bits each channel needs for one second.
    const int dsdRate = 2822400;
    const int64_t bits = dsdRate; // one second
    const auto dsf = dsdfixture::makeDsf ({ dsdfixture::modulateSine (440, 0.4, dsdRate, bits), dsdfixture::modulateSine (660, 0.4, dsdRate, bits) },
                                         (uint32_t) dsdRate, bits);
    const auto d = dir.getChildFile ("tone-dsf.dsf");
    EXPECT_TRUE (d.replaceWithData (dsf.data(), dsf.size()));
    sources.add (d);
    return sources;
}

TEST (BatchConvert, EveryFixtureToEveryFormatAndQuality)
{
    TempDir dir;
    const auto sources = makeSources (dir.get());
    juce::AudioFormatManager registry;
    BatchConvertWindow::registerFormats (registry);
    std::atomic<bool> stop { false };
    for (const auto& source : sources)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (registry.createReaderFor (source));
        ASSERT_NE (reader, nullptr) << source.getFileName();
        // The reader's frame count and rate are what every output is measured against below, so
        // the count is first checked against a second decoder.
        const auto frames = reader->lengthInSamples;
        const auto rate = (int) reader->sampleRate;
        // The source's own length, as a gapless decoder gives it (an MP3's delay and padding cut).
        if (source.getFileExtension() != ".dsf")
        {
            // Decoded to 16-bit stereo, a frame takes 4 bytes: one second at 44100 gives 176400
            // bytes, and 176400 / 4 is 44100 frames.
            const auto bytes = korvotest::runShell ("ffmpeg -v error -i '" + source.getFullPathName() + "' -f s16le -ac 2 - | wc -c").trim().getLargeIntValue();
            EXPECT_LE (std::abs (frames - bytes / 4), 1) << source.getFileName() << " " << frames << " vs " << bytes / 4;
        }
        for (const auto& format : BatchConvertWindow::formats)
        {
            // Holds the size in bytes of the output before, not a bit rate. It starts at the
            // maximum for each format so that the first quality passes whatever its size, and it
            // needs the qualities listed from best to lowest.
            juce::int64 lastBitRate = std::numeric_limits<juce::int64>::max();
            for (const auto& quality : BatchConvertWindow::qualities)
            {
                // A folder for each pair: in a shared one the second quality would meet the first
                // one's file and get a numbered name, and the exact name expected below would
                // fail.
                const auto folder = dir.file ("out-" + juce::String (format.id) + "-" + juce::String (quality.id));
                ASSERT_TRUE (folder.createDirectory());
                const auto out = BatchConvertWindow::convertOne (registry, source, folder, format.id, quality.id, stop, {});
                const auto what = source.getFileName() + " -> " + format.label + " " + quality.labelKey;
                ASSERT_EQ (out, folder.getChildFile (source.getFileNameWithoutExtension() + format.extension)) << what;
                const auto s = probe (out);
                EXPECT_EQ ((int) s["sample_rate"].toString().getIntValue(), rate) << what;
                EXPECT_EQ ((int) s["channels"], 2) << what;
                const auto length = s["duration_ts"].toString().getLargeIntValue();
                // duration_ts counts ticks of the stream's time base, one per sample in these
                // outputs, so it compares directly with frames. One frame either way is allowed.
                EXPECT_LE (std::abs (length - frames), 1) << what << " " << length << " vs " << frames;
                const auto codec = s["codec_name"].toString();
                // Format 1 is WAV, 2 is FLAC and 3 is Ogg Vorbis. In a WAV the codec name tells
                // the sample width, and any quality other than 24 bits must give 16.
                if (format.id == 1)
                    EXPECT_EQ (codec, quality.bits == 24 ? "pcm_s24le" : "pcm_s16le") << what;
                else if (format.id == 2)
                {
                    EXPECT_EQ (codec, "flac") << what;
                    // The codec name of a FLAC is the same for every width, so the width is read
                    // from the stream's raw sample size.
                    EXPECT_EQ (s["bits_per_raw_sample"].toString().getIntValue(), quality.bits) << what;
                }
                else
                {
                    EXPECT_EQ (codec, "vorbis") << what;
                    // Quality option 6, 4, 2: each lower one encodes the same second in fewer bytes.
                    const auto bytes = out.getSize();
                    EXPECT_LT (bytes, lastBitRate) << what;
                    lastBitRate = bytes;
                }
            }
        }
    }
}

// An output never replaces a file: the source itself, an earlier output of the run and a file
// already there each push the name one number on, and none of them changes.
TEST (BatchConvert, CollisionsNeverTouchASourceOrAnExistingFile)
{
    TempDir dir;
    const auto sources = makeSources (dir.get());
    const auto flac = sources[0], wav = sources[3];
    // The whole contents are kept, since a source rewritten with audio of the same length could
    // not be told by its size or date.
    juce::MemoryBlock flacBefore, wavBefore;
    flac.loadFileAsData (flacBefore);
    wav.loadFileAsData (wavBefore);
    juce::AudioFormatManager registry;
    BatchConvertWindow::registerFormats (registry);
    std::atomic<bool> stop { false };

    // Same folder, same format: the source is its own would-be target.
    EXPECT_EQ (BatchConvertWindow::convertOne (registry, flac, dir.get(), 2, 2, stop, {}), dir.file ("tone-flac (2).flac"));
    EXPECT_EQ (BatchConvertWindow::convertOne (registry, wav, dir.get(), 1, 2, stop, {}), dir.file ("tone-wav (2).wav"));
    // Two sources of one name into one folder.
    const auto other = dir.file ("b/tone-flac.wav");
    // A copy of the WAV under the FLAC's name, in a folder of its own: two sources whose outputs
    // both want to be tone-flac.wav.
    ASSERT_TRUE (other.getParentDirectory().createDirectory());
    ASSERT_TRUE (wav.copyFileTo (other));
    const auto out = dir.file ("out");
    ASSERT_TRUE (out.createDirectory());
    // Plain text under an audio name: it is the existing name that must push the output on,
    // whatever the file holds.
    ASSERT_TRUE (out.getChildFile ("tone-ogg.ogg").replaceWithText ("someone else's file"));
    EXPECT_EQ (BatchConvertWindow::convertOne (registry, flac, out, 1, 1, stop, {}), out.getChildFile ("tone-flac.wav"));
    // The run before has just taken tone-flac.wav, so this one gets the 2. The same source and
    // target folder never come into it, only the name.
    EXPECT_EQ (BatchConvertWindow::convertOne (registry, other, out, 1, 1, stop, {}), out.getChildFile ("tone-flac (2).wav"));
    EXPECT_EQ (BatchConvertWindow::convertOne (registry, sources[2], out, 3, 1, stop, {}), out.getChildFile ("tone-ogg (2).ogg"));
    EXPECT_EQ (out.getChildFile ("tone-ogg.ogg").loadFileAsString(), "someone else's file");

    juce::MemoryBlock flacAfter, wavAfter;
    flac.loadFileAsData (flacAfter);
    wav.loadFileAsData (wavAfter);
    EXPECT_EQ (flacAfter, flacBefore);
    EXPECT_EQ (wavAfter, wavBefore);
    // Quality 1 is the 24-bit one. Reading the codec also shows that the numbered output is a
    // complete WAV and not just a reserved name.
    EXPECT_EQ (probe (out.getChildFile ("tone-flac (2).wav"))["codec_name"].toString(), "pcm_s24le");
    // No temporary file stays anywhere.
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*.tmp-*").size(), 0);
}

TEST (BatchConvert, StoppingMidFileLeavesNoPartialFile)
{
    TempDir dir;
    const auto source = dir.file ("long.wav");
    // A minute of sound, long enough for progress to be reported many times before the end; a
    // short file might be finished before the stop is seen.
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -f lavfi -i sine=duration=60:sample_rate=44100 -ac 2 '" + source.getFullPathName() + "'"), 0);
    juce::AudioFormatManager registry;
    BatchConvertWindow::registerFormats (registry);
    const auto out = dir.file ("out");
    ASSERT_TRUE (out.createDirectory());
    for (int format = 1; format <= 3; ++format)
    {
        // A new flag for each format, since the last round left its own set and would stop the
        // next one before it began.
        std::atomic<bool> stop { false };
        float seen = 0.0f;
        const auto result = BatchConvertWindow::convertOne (registry, source, out, format, 1, stop, [&] (float p)
        {
            // Called from inside convertOne, so the stop arrives in the middle of the work. The
            // last value seen must lie between 0.3 and 0.5, which means the conversion gave up
            // within 12 of the 60 seconds of sound after the flag was set.
            seen = p;
            if (p > 0.3f)
                stop = true;
        });
        // An empty File is the answer for a stopped conversion.
        EXPECT_EQ (result, juce::File()) << format;
        EXPECT_GT (seen, 0.3f);
        EXPECT_LT (seen, 0.5f);
        // Counts files of any name, so a temporary file left behind fails as well as a partial
        // output. It also means that the next format starts in an empty folder.
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false).size(), 0) << format;
    }
}

TEST (BatchConvertWindowUi, TicksWarningsAndARun)
{
    TempDir dir;
    const auto sources = makeSources (dir.get());
    BatchConvertWindow window;
    // Both callbacks only record, so no dialog opens and waits for an answer. The texts are the
    // untranslated keys.
    juce::StringArray warnings, notes;
    window.showWarning = [&] (const juce::String& k) { warnings.add (k); };
    window.notify = [&] (const juce::String& t, const juce::String& m) { notes.add (t + "|" + m); };
    juce::Array<juce::File> files (sources);
    // A sixth file that has an audio extension but no audio in it. It is listed and ticked like
    // the others and only fails when the run tries to read it.
    files.add (dir.file ("not-audio.flac"));
    ASSERT_TRUE (files.getLast().replaceWithText ("garbage"));
    window.setFiles (files);
    EXPECT_EQ (window.statusLabel.getText(), "6 / 6 selected");

    auto& m = window.listModel;
    window.deselectAllButton.onClick();
    EXPECT_EQ (window.statusLabel.getText(), "0 / 6 selected");
    // A value such as an earlier run leaves. Starting must clear it even though nothing is ticked
    // and no conversion follows.
    m.items.getReference (3).progress = 1.0f;
    window.startConversion();
    EXPECT_EQ (window.statusLabel.getText(), "NoFilesSelected");
    EXPECT_EQ (m.items.getReference (3).progress, 0.0f);

    window.selectAllButton.onClick();
    // The arguments after the row are shift and command. A plain click toggles its row and makes
    // it the anchor for a later shift click.
    m.clickRow (2, false, false);   // unticks 2, anchor 2
    // The range takes the opposite of the clicked row's state, not of each row's own: row 2 is
    // already unticked and stays so. The anchor stays at 2.
    m.clickRow (5, true, false);    // 5 is ticked: 2..5 become unticked
    for (int i = 2; i <= 5; ++i)
        EXPECT_FALSE (m.items.getReference (i).selected) << i;
    EXPECT_EQ (m.lastClickedRow, 2);
    m.clickRow (0, false, true);    // command: toggles 0, keeps the anchor
    EXPECT_FALSE (m.items.getReference (0).selected);
    EXPECT_EQ (m.lastClickedRow, 2);
    window.selectAllButton.onClick();

    // Three starts that must each be refused: no folder chosen yet, a text of blanks only, which
    // counts as no folder, and a folder that does not exist. The first two give the same warning,
    // the last one its own.
    window.startConversion();
    window.folderEditor.setText ("   ");
    window.folderEditor.onFocusLost();
    window.startConversion();
    window.folderEditor.setText (dir.file ("missing").getFullPathName());
    window.folderEditor.onReturnKey();
    window.startConversion();
    EXPECT_EQ (warnings, juce::StringArray ({ "SelectOutputFolder", "SelectOutputFolder", "OutputFolderNotExist" }));

    const auto out = dir.file ("converted");
    ASSERT_TRUE (out.createDirectory());
    window.folderEditor.setText (out.getFullPathName());
    window.folderEditor.onReturnKey();
    window.formatBox.setSelectedId (2);
    window.startConversion();
    // Read before the message loop has run: the buttons must change over within startConversion,
    // so that a second click cannot start another run.
    EXPECT_FALSE (window.convertButton.isEnabled());
    EXPECT_TRUE (window.cancelButton.isEnabled());
    // The notice is the sign that the run is over; the labels, buttons and files are only read
    // after it.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! notes.isEmpty(); }, 60000));
    EXPECT_EQ (notes[0], "ConversionComplete|FilesConvertedCount");
    EXPECT_EQ (window.statusLabel.getText(), "ConversionComplete");
    EXPECT_EQ (window.overallProgress, 0.0);
    // Six files were ticked and five can be read. The unreadable one ends the run for none of the
    // others.
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*.flac").size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (m.items.getReference (i).progress, 1.0f) << i;
    EXPECT_EQ (m.items.getReference (5).progress, 0.0f); // unreadable: not counted
    EXPECT_TRUE (window.convertButton.isEnabled());
}

// The button row at the start size and at the smallest the window can be made: every button
// keeps its width inside the window and none lies over another (the row's own widths add up to
// more than the start width).
TEST (BatchConvertWindowUi, TheButtonRowFitsFromTheSmallestSizeUp)
{
    BatchConvertWindow window;
    // The smallest size is taken from the window's own limits, so the test follows if those limits
    // change.
    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    const juce::Point<int> sizes[] = { { 560, 520 }, { limits->getMinimumWidth(), limits->getMinimumHeight() }, { 1000, 700 } };
    for (const auto size : sizes)
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        window.setSize (size.x, size.y);
        // A width of 0 marks the part that takes up the room left over, the progress bar; it only
        // has to stay wider than nothing.
        const struct { const char* name; juce::Component* c; int width; } row[] = {
            { "select all", &window.selectAllButton, 90 }, { "deselect all", &window.deselectAllButton, 100 },
            { "progress", &window.progressBar, 0 }, { "convert", &window.convertButton, 80 }, { "cancel", &window.cancelButton, 80 },
        };
        // The 16 pixel margin counts at the left and right only; the height is left whole.
        const auto inner = window.getLocalBounds().reduced (16, 0);
        for (const auto& a : row)
        {
            // Converted to the window's coordinates, so that the parts compare rightly even if
            // they have different parents.
            const auto r = window.getLocalArea (a.c, a.c->getLocalBounds());
            SCOPED_TRACE (a.name + (" " + r.toString()));
            if (a.width > 0)
                EXPECT_EQ (r.getWidth(), a.width);
            else
                EXPECT_GT (r.getWidth(), 0);
            EXPECT_TRUE (inner.contains (r));
            for (const auto& b : row)
                if (b.c != a.c)
                    EXPECT_FALSE (r.intersects (window.getLocalArea (b.c, b.c->getLocalBounds())));
        }
    }
}

// A folder typed into the editor and Convert pressed at once: the editor reports its focus loss
// by a posted message, which a quick click (or a click on a busy message thread) comes before.
// The run goes to the folder the editor shows, also when another folder was taken before.
TEST (BatchConvertWindowUi, ConvertGoesToTheFolderTypedJustBefore)
{
    TempDir dir;
    const auto sources = makeSources (dir.get());
    const auto earlier = dir.file ("earlier"), typed = dir.file ("typed");
    for (const bool takenBefore : { false, true })
    {
        SCOPED_TRACE (takenBefore ? "another folder taken before" : "no folder before");
        // Both rounds use the same two folders. Emptied each time, the count of one file at the
        // end can only come from this round.
        for (const auto& folder : { earlier, typed })
        {
            ASSERT_TRUE (folder.deleteRecursively());
            ASSERT_TRUE (folder.createDirectory());
        }
        BatchConvertWindow window;
        juce::StringArray warnings, notes;
        window.showWarning = [&] (const juce::String& k) { warnings.add (k); };
        window.notify = [&] (const juce::String& t, const juce::String& m) { notes.add (t + "|" + m); };
        window.setFiles ({ sources[0] });
        if (takenBefore)
        {
            // Return takes the folder over, so in the second round the window already has a valid
            // output folder that it could wrongly go on using.
            window.folderEditor.setText (earlier.getFullPathName());
            window.folderEditor.onReturnKey();
        }
        // Neither Return nor a focus loss follows, and the click comes without the message loop
        // running in between: the window has to read the editor's text itself when the button is
        // pressed.
        window.folderEditor.setText (typed.getFullPathName());
        window.convertButton.onClick();
        EXPECT_EQ (warnings.joinIntoString (","), "");
        // After a warning no run was started, so the notice would never come and the wait below
        // would last its full minute.
        if (! warnings.isEmpty())
            continue;
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! notes.isEmpty(); }, 60000));
        EXPECT_EQ (typed.findChildFiles (juce::File::findFiles, false).size(), 1);
        EXPECT_EQ (earlier.findChildFiles (juce::File::findFiles, false).size(), 0);
    }
}
} // namespace

namespace
{
// Searches depth first and tries the component itself before its children. Returns null when there
// is no browser in the tree.
juce::FileBrowserComponent* findBrowser (juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (&c))
        return b;
    for (auto* child : c.getChildren())
        if (auto* b = findBrowser (*child))
            return b;
    return nullptr;
}
} // namespace

// With no output folder yet the chooser opens in the user's home, not where the player was started.
TEST (BatchConvertWindowUi, OutputFolderChooserWithoutAFolderOpensInTheHomeFolder)
{
    TempDir dir;
    const auto elsewhere = dir.file ("started here");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The working directory and PATH belong to the whole process, so they are saved here and put
    // back at the end; later tests would otherwise run in the temporary folder and find no
    // programs.
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    elsewhere.setAsCurrentWorkingDirectory();
    ::setenv ("PATH", dir.get().getFullPathName().toRawUTF8(), 1); // no desktop dialog: the framework's own browser

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    struct Case { juce::File output, expectedRoot; };
    // An empty output folder must lead to the home folder, and one already set must be opened
    // itself. The working directory is neither of the two, so a chooser that fell back to it would
    // show.
    const Case cases[] = { { {}, home }, { dir.get(), dir.get() } };
    for (const auto& c : cases)
    {
        BatchConvertWindow window;
        // Set directly, without the editor, so that only the chooser's starting folder is tested.
        window.outputFolder = c.output;
        window.browseOutputFolder();
        juce::FileBrowserComponent* browser = nullptr;
        // The dialog is a desktop window of its own and not a child of the converter, so all
        // desktop windows are searched each time until a browser turns up in one.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && browser == nullptr; ++i)
                if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
                    browser = findBrowser (*dialog);
            return browser != nullptr;
        }, 30000));
        EXPECT_EQ (browser->getRoot().getFullPathName(), c.expectedRoot.getFullPathName());
        // Lets go of this case's chooser before the next begins, so that the next search does not
        // find the old dialog.
        window.folderChooser.reset();
    }

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    oldCwd.setAsCurrentWorkingDirectory();
}
