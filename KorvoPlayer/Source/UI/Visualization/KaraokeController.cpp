/*
 * Runs a button that swaps the playing file for its instrumental stem and back at the same
 * position. updateAvailability has to run for a new track, as it resets the paths and flags that
 * the icon and the click depend on. A click in buttonAction loads, starts and seeks through the
 * playback callbacks, which connectTo points at the engine. When there is no stem, it asks whether
 * to request separation instead.
 */
#include "UI/Visualization/KaraokeController.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace karaoke_detail
{
    // Expects a name without its extension. Both tests are needed: "song_novocals" does not end in
    // "_vocals", because an "o" stands where the underscore would be.
    bool isStemName (const juce::String& stem)
    {
        return stem.endsWithIgnoreCase ("_vocals") || stem.endsWithIgnoreCase ("_novocals");
    }

    // The absolute-path test comes first because juce::File asserts when it is built from a
    // relative path.
    bool isExistingFile (const juce::String& path)
    {
        return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
    }
}

using namespace karaoke_detail;

KaraokeController::KaraokeController()
{
    button.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    button.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::backgroundSurface);
    // A button drawn on its background takes the text-button colours: without these the
    // transparent background above showed as the look's grey tile.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::backgroundSurface);
    button.onClick = [this] { buttonAction(); };
    if (auto icon = SvgIcons::createMicrophoneIcon (22.0f, juce::Colours::white, 212))
        button.setImages (icon.get());
}

KaraokeController::~KaraokeController() = default;

// The callbacks hold a plain pointer, so the engine must outlive this controller or the callbacks
// must be replaced first.
void KaraokeController::connectTo (PlaybackEngine& engine)
{
    auto* e = &engine;
    // The transport's next read position over its rate; 0 without a rate.
    playback.getPosition = [e] { return e->transportSource.getCurrentPosition(); };
    playback.load = [e] (const juce::String& path) { return e->loadAudioFile (path, nullptr); };
    playback.getLength = [e] { return e->getTransportLengthSeconds(); };
    playback.startPlaying = [e]
    {
        if (! e->isSourceLoaded())
            return;
        if (e->fileSource != nullptr)
            e->fileSource->wakeFeeder(); // it rests until the first pull
        e->transportSource.start();
        e->loadedTrackStarted = true;
        e->isPlaying.store (true);
        if (e->dspSource != nullptr)
            e->dspSource->playing.store (true);
    };
    playback.seek = [e] (double seconds) { e->seekToPosition (seconds); };
}

// Everything is reset before the early returns, so nothing from the previous track survives. A new
// track therefore starts with karaoke off.
void KaraokeController::updateAvailability (const juce::String& path)
{
    karaokeOn = available = fullMixFound = false;
    fullMixPath = instrumentalPath = karaokeFullMixPath = {};

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
    {
        updateButtonIcon();
        return;
    }
    const juce::File file (path);
    // The playing file is itself a stem: nothing to switch to.
    if (isStemName (file.getFileNameWithoutExtension()))
    {
        updateButtonIcon();
        return;
    }

    fullMixFound = file.existsAsFile();
    if (fullMixFound)
        fullMixPath = path;

    const auto base = file.getFileNameWithoutExtension();
    const auto folder = file.getParentDirectory();
    // The track's own extension is tried first, then the fixed list without repeating it. For
    // "song.flac" the order is .flac, .wav, .mp3, .m4a, .ogg, .opus, so a FLAC stem wins over a
    // WAV one.
    juce::StringArray extensions;
    if (file.getFileExtension().isNotEmpty())
        extensions.add (file.getFileExtension());
    for (const char* e : { ".wav", ".mp3", ".flac", ".m4a", ".ogg", ".opus" })
        if (! extensions.contains (e, false))
            extensions.add (e);

    for (const auto& e : extensions)
    {
        const auto candidate = folder.getChildFile (base + "_novocals" + e);
        if (candidate.existsAsFile())
        {
            available = true;
            instrumentalPath = candidate.getFullPathName();
            karaokeFullMixPath = path;
            break;
        }
    }
    updateButtonIcon();
}

// The order of the tests matters: an available stem hides the question of whether the full mix
// exists. The tooltip texts are translation keys.
void KaraokeController::updateButtonIcon()
{
    std::unique_ptr<juce::Drawable> icon;
    const char* tooltip = "";
    if (available && karaokeOn)
    {
        icon = SvgIcons::createMicrophoneIcon (22.0f, Theme::Colours::appleMusicRed, 255);
        tooltip = "KaraokeExit";
    }
    else if (available)
    {
        icon = SvgIcons::createMicrophoneIcon (22.0f, juce::Colours::white, 212);
        tooltip = "KaraokeEnter";
    }
    else if (fullMixFound)
    {
        icon = SvgIcons::createMicrophoneOffIcon (22.0f, juce::Colours::white, 212);
        tooltip = "KaraokeNoAccompaniment";
    }
    else
    {
        icon = SvgIcons::createMicrophoneOffIcon (22.0f, Theme::Colours::textSecondary, 130);
        tooltip = "KaraokeUnavailable";
    }
    // The button makes its own copy of the drawable, so the local one may go at the end of the
    // method.
    if (icon != nullptr)
        button.setImages (icon.get());
    button.setTooltip (juce::translate (tooltip));
}

void KaraokeController::buttonAction()
{
    if (available && playback.load != nullptr)
    {
        // Read before the load, which replaces the source and its position.
        double position = playback.getPosition != nullptr ? playback.getPosition() : 0.0;
        const bool wasOn = karaokeOn;
        if (playback.load (wasOn ? karaokeFullMixPath : instrumentalPath))
        {
            const double length = playback.getLength != nullptr ? playback.getLength() : 0.0;
            // The two files may differ in length. At 181.2 s in a 180 s file this gives 179.5. A
            // file under half a second gives a negative value, and the test below then skips the
            // seek, so it plays from the start.
            if (length > 0.0 && position >= length)
                position = length - 0.5;
            if (playback.startPlaying != nullptr)
                playback.startPlaying();
            if (position > 0.0 && playback.seek != nullptr)
                playback.seek (position);
            // Flipped only after a successful load. A failed return to the full mix leaves the
            // flag and paths alone, so the next click tries again.
            karaokeOn = ! karaokeOn;
        }
        else if (! wasOn)
        {
            // The stem cannot be read: the engine already dropped the old source.
            karaokeOn = available = false;
            // With available cleared, the next click goes on to the separation prompt, provided
            // the full mix is still on disk.
            instrumentalPath = {};
            fullMixFound = isExistingFile (karaokeFullMixPath);
            fullMixPath = fullMixFound ? karaokeFullMixPath : juce::String();
        }
        updateButtonIcon();
        return;
    }
    if (fullMixFound && fullMixPath.isNotEmpty() && onRequestSeparation != nullptr)
        promptSeparation();
}

void KaraokeController::promptSeparation()
{
    const auto title = juce::translate ("KaraokeGenerateTitle");
    const auto message = juce::translate ("KaraokeGenerateMessage").replace ("{TRACK}", juce::File (fullMixPath).getFileName());
    // The box returns at once and is answered later, when the controller may be gone; the weak
    // reference then gives null.
    juce::WeakReference<KaraokeController> self (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message,
                                        juce::translate ("KaraokeGenerateConfirm"), juce::translate ("Cancel"), parent,
                                        juce::ModalCallbackFunction::create ([self] (int result)
                                        {
                                            // 1 is the confirm button. The conditions are tested
                                            // again because they can change while the box is open.
                                            auto* c = self.get();
                                            if (result == 1 && c != nullptr && c->onRequestSeparation != nullptr && c->fullMixPath.isNotEmpty())
                                                c->onRequestSeparation (c->fullMixPath);
                                        }));
}
