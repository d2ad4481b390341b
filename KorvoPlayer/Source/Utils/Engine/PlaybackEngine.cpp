#include "Library/TrackIds.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Online/LrcGet.h"
#include "Utils/LogLine.h"
#include "Library/MusicLibrary.h"
#include "Library/LibraryMetadataCache.h"
#include "Utils/ErrorLogger.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"
#include "Utils/StreamTitle.h"
#include "Library/LibraryDatabase.h"
#include "Library/PlaybackHistory.h"
#include "Library/VideoMetadataProbe.h"
#include "Platform/FFmpegLibraries.h"
#include "Platform/AppleMusicBridge.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Platform/CoreAudioExclusiveDevice.h"
#include "Utils/AppPaths.h"
#include "Utils/AudioIO/AudioFileOpener.h"
#include "DSP/DspBridgeEntries.h"
#include "Utils/AudioIO/DsdAudioFormat.h"
#include "Utils/AudioIO/ReaderValidation.h"
#include "Utils/AudioIO/RemoteTrackStream.h"

namespace
{
constexpr double targetLufs = -14.0;
constexpr double maxTruePeakDb = -1.0;
constexpr double unmeasuredLufsLimit = -900.0;
constexpr double unmeasuredTruePeakLimit = -199.0;

// Bridge calls whose answer the engine does not need: the mirror's poll shows the effect.
void* ignoreReply()
{
    return AppleMusicBridge::makeReplyContext ([] (const juce::String&) {});
}

bool isRemotePath (const juce::String& path)
{
    return path.startsWith ("http://") || path.startsWith ("https://");
}
} // namespace

//==================================================================================================
PlaybackEngine::PlaybackEngine()
{
    chainOrder.setOrder (DSPChainOrder::defaultOrder());
    outputProfiles.profilesFile = AppPaths::locate ("output_device_profiles.xml");
    currentLyrics.addListener ([this] (int index) { notifyLyricsActiveEntryChanged (index); });
}

PlaybackEngine::~PlaybackEngine()
{
    if (! shutdownDone.load())
        shutdown();
    if (deviceOpener.joinable())
        deviceOpener.join();
    playbackListeners.clear();
}

void PlaybackEngine::initialise()
{
    beginInitialise();
    completeInitialise();
}

void PlaybackEngine::beginInitialise()
{
    pluginManager.setLock (&deviceManager.getAudioCallbackLock());

    effectBank = std::make_unique<DspEffectBank> (bindEffectBank (*this));
    auto& bank = *effectBank;

    dspSource = std::make_unique<DSPAudioSource> (bank);
    dspSource->createDefaultSlots();
    dspSource->chain.rebuildOrder();
    registerBridgeEffects (parameterBridge, bank);

    // The system decoder first, then the framework's formats, DSD last: the first format that
    // accepts a file's extension and opens it wins.
    formatManager.registerFormat (new CoreAudioAudioFormat(), false);
    formatManager.registerBasicFormats();
    formatManager.registerFormat (new DsdAudioFormat(), false);

    deviceCallback = std::make_unique<AvrtAudioCallback> (sourcePlayer);
    deviceManager.addAudioCallback (deviceCallback.get());

    // The device setup last chosen comes back from the profiles file.
    outputProfiles.load();
    outputProfiles.migrateDeviceBuffer();
    std::unique_ptr<juce::XmlElement> storedSetup;
    if (outputProfiles.deviceSetup != nullptr && outputProfiles.deviceSetup->getTagName().equalsIgnoreCase ("DEVICESETUP"))
        storedSetup = std::make_unique<juce::XmlElement> (*outputProfiles.deviceSetup);

    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.sampleRate = 0;
    preferred.bufferSize = 2048;
    // The source player has no source yet: a device that starts meanwhile plays silence.
    initialiseBegun = true;
    deviceOpener = std::thread ([this, preferred, stored = std::move (storedSetup), flag = alive]
    {
        // A sound server's client library starts its audio thread from here, with this name.
        juce::Thread::setCurrentThreadName ("Audio device");
        deviceOpenError = deviceManager.initialise (0, 2, stored.get(), true, {}, &preferred);
        // The window goes on meanwhile: the second half runs when the device is open.
        juce::MessageManager::callAsync ([this, flag]
        {
            if (flag->load (std::memory_order_acquire))
                completeInitialise();
        });
    });
}

void PlaybackEngine::ensureInitialised() const
{
    if (isWaitingForOutputDevice() && ! shutdownDone.load())
        const_cast<PlaybackEngine*> (this)->completeInitialise();
}

juce::AudioDeviceManager& PlaybackEngine::getDeviceManager()
{
    ensureInitialised();
    return deviceManager;
}

void PlaybackEngine::completeInitialise()
{
    if (deviceOpener.joinable())
        deviceOpener.join();
    if (dspSource == nullptr || std::exchange (initialiseCompleted, true))
        return;

    // Added after the first open: start-up always opens a shared device; a device's profile
    // switches it to exclusive later.
    deviceManager.addAudioDeviceType (std::make_unique<CoreAudioExclusiveDeviceType>());

    if (deviceManager.getCurrentAudioDevice() == nullptr)
    {
        if (deviceOpenError.isEmpty())
            deviceOpenError = "no audio output device was found";
        ErrorLogger::logTagged ("Audio", "No output device: " + deviceOpenError);
    }

    // Unity before the stage is handed over: a device that is already running prepares the
    // gains right then, and a gain prepared at 0 would fade the first audio in.
    volumeGain.setRampDurationSeconds (0.05);
    loudnessGain.setRampDurationSeconds (0.05);
    volumeGain.setGainLinear (1.0f);
    loudnessGain.setGainLinear (1.0f);

    dspSource->volumeTarget.store (volumeTarget);
    dspSource->loudnessTarget.store (loudnessTarget);
    dspSource->upstream.store (&transportSource);
    sourcePlayer.setSource (dspSource.get());

    deviceChangeWatch.onChange = [this]
    {
        if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isPlaying())
        {
            outputResting = false;
            if (! outputLost)
                noteOutputDeviceInUse (*device); // before the next check, which it may not live to see
            outputWatch.startTimer (1000);
        }
        restOutputDeviceSoon();
    };
    deviceManager.addChangeListener (&deviceChangeWatch);
    chosenSetupSeen = chosenSetupNow();
    outputWatch.onTick = [this] { watchOutputDevice(); };
    outputWatch.startTimer (1000);
    restOutputDeviceSoon();
    startAppleMusicPolling();
    if (onInitialiseCompleted)
        onInitialiseCompleted();
}

bool PlaybackEngine::hasOutputDevice() const
{
    ensureInitialised();
    return deviceManager.getCurrentAudioDevice() != nullptr;
}

bool PlaybackEngine::hasNothingToPlay() const
{
    return ! isSourceLoaded() && netSource == nullptr && ! radioActive.load() && ! isPlaying.load()
           && zavivDsp.bypassed.load (std::memory_order_acquire) && outputHolds == 0;
}

void PlaybackEngine::holdOutputDevice()
{
    ensureInitialised(); // what holds the device plays on it at once
    ++outputHolds;
    wakeOutputDevice();
}

void PlaybackEngine::releaseOutputDevice()
{
    jassert (outputHolds > 0);
    outputHolds = juce::jmax (0, outputHolds - 1);
    restOutputDeviceSoon();
}

void PlaybackEngine::restOutputDeviceSoon()
{
    auto flag = alive;
    juce::MessageManager::callAsync ([this, flag]
    {
        if (flag->load (std::memory_order_acquire))
            restOutputDeviceIfIdle();
    });
}

void PlaybackEngine::restOutputDeviceIfIdle()
{
    // Still opening: the second half asks again once the device is open.
    if (isWaitingForOutputDevice())
        return;
    if (outputResting || shutdownDone.load() || ! hasNothingToPlay())
        return;
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isPlaying())
        return;

    // Stopping alone leaves the shared devices' threads running (they play silence while they
    // have no callback); the exclusive device's thread ends on stop and it keeps the hardware.
    device->stop();
    if (device->getTypeName() != ExclusiveOutput::typeName)
        device->close();
    outputResting = true;
}

void PlaybackEngine::wakeOutputDevice()
{
    if (! std::exchange (outputResting, false))
        return;
    ensureInitialised();
    deviceManager.restartLastAudioDevice();
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr && ! device->isPlaying())
        ErrorLogger::logTagged ("Audio", "The output device " + device->getName() + " did not start again: "
                                             + device->getLastError());
    if (initialiseCompleted && ! shutdownDone.load())
        outputWatch.startTimer (1000);
}

void PlaybackEngine::setupHttpServer()
{
    if (remoteServices != nullptr)
        remoteServices->setupHttpServer (*this);
}

void PlaybackEngine::reconnectHttpServer()
{
    if (remoteServices != nullptr)
        remoteServices->reconnectHttpServer (*this);
}

void PlaybackEngine::setupOscManager()
{
    if (remoteServices != nullptr)
        remoteServices->setupOscManager (*this);
}

void PlaybackEngine::reconnectOscManager()
{
    if (remoteServices != nullptr)
        remoteServices->reconnectOscManager (*this);
}

void PlaybackEngine::shutdownRemoteControl()
{
    if (remoteServices != nullptr)
        remoteServices->shutdown (*this);
}

void PlaybackEngine::recordListeningSignal (const juce::String& path, double listenedSeconds, double position, double length)
{
    if (listeningSignals == nullptr || musicLibrary == nullptr)
        return;
    ListeningMoment m;
    if (! libraryFindFile (path, m.track))
        return;
    m.listenedSeconds = listenedSeconds;
    m.position = position;
    m.length = length;
    m.volumeStart = volumeAtListenStart;
    m.volumeEnd = volumeLinear;
    // The session state before this change moves it on.
    m.sessionIndex = sessionTrackCount;
    m.previousGenre = previousGenre;
    m.previousArtist = previousArtist;
    listeningSignals->recordListening (m);
}

void PlaybackEngine::shutdown()
{
    if (deviceOpener.joinable())
        deviceOpener.join();
    if (shutdownDone.exchange (true))
        return;
    shutdownRemoteControl();

    closeListeningEvent (currentFile.filePath);

    appleMusicPollTimer.reset(); // no poll answer is asked for after this
    appleMusicMirrorActive.store (false);
    appleMusicIsPlaying.store (false);
    alive->store (false, std::memory_order_release);
    lyricsClient.reset(); // a running download gives up at once

    playRequestCallback = nullptr;

    transportSource.stop();
    transportSource.setSource (nullptr);
    resampledSource.reset();
    stopRemoteTrack();
    fileSource.reset();
    silentSource.reset();
    if (nextOpener != nullptr)
        nextOpener->removeAllJobs (true, 10000); // an open still running reads formatManager
    dropGaplessNext();
    readAheadThread.stopThread (10000);

    if (netSource != nullptr)
    {
        if (dspSource != nullptr)
            dspSource->upstream.store (nullptr);
        { const juce::ScopedLock sl (deviceManager.getAudioCallbackLock()); }
        netSource->stopStreaming();
        netSource.reset();
    }
    radioActive.store (false);

    sourcePlayer.setSource (nullptr);
    if (dspSource != nullptr)
    {
        dspSource->upstream.store (nullptr);
        dspSource.reset();
    }

    outputWatch.stopTimer();
    deviceManager.removeChangeListener (&deviceChangeWatch);
    deviceManager.removeAudioCallback (deviceCallback.get());
    deviceManager.closeAudioDevice();
}

//==================================================================================================
// Listeners and notifications

void PlaybackEngine::addPlaybackListener (PlaybackStateListener* listener)
{
    if (listener != nullptr)
        playbackListeners.addIfNotAlreadyThere (listener);
}

void PlaybackEngine::removePlaybackListener (PlaybackStateListener* listener)
{
    playbackListeners.removeFirstMatchingValue (listener);
}

void PlaybackEngine::notifyPlaybackStarted (const MusicFile& file)
{
    postNotification ([file] (PlaybackStateListener* l) { l->onPlaybackStarted (file); });
}
void PlaybackEngine::notifyPlaybackPaused()
{
    postNotification ([] (PlaybackStateListener* l) { l->onPlaybackPaused(); });
}
void PlaybackEngine::notifyPlaybackResumed()
{
    postNotification ([] (PlaybackStateListener* l) { l->onPlaybackResumed(); });
}
void PlaybackEngine::notifyPlaybackStopped()
{
    postNotification ([] (PlaybackStateListener* l) { l->onPlaybackStopped(); });
}
void PlaybackEngine::notifyNetworkStreamFailed (const juce::String& url, const juce::String& stationName, const juce::String& reason)
{
    postNotification ([url, stationName, reason] (PlaybackStateListener* l) { l->onNetworkStreamFailedWithReason (url, stationName, reason); });
}
void PlaybackEngine::requestStopRadioFallback()
{
    if (! pageFallbackActive.exchange (false))
        return;
    fallbackName = {};
    fallbackUrl = {};
    postNotification ([] (PlaybackStateListener* l) { l->onStopRadioFallbackRequested(); });
}
void PlaybackEngine::notifyPlaybackProgress (double position, double length)
{
    postNotification ([position, length] (PlaybackStateListener* l) { l->onPlaybackProgress (position, length); });
}
void PlaybackEngine::notifySeeked (double position)
{
    postNotification ([position] (PlaybackStateListener* l) { l->onSeeked (position); });
}
void PlaybackEngine::notifyLyricsLoaded (const juce::File& file, bool loaded)
{
    postNotification ([file, loaded] (PlaybackStateListener* l) { l->onLyricsLoaded (file, loaded); });
}
void PlaybackEngine::notifyLyricsCleared()
{
    postNotification ([] (PlaybackStateListener* l) { l->onLyricsCleared(); });
}
void PlaybackEngine::notifyLyricsActiveEntryChanged (int index)
{
    postNotification ([index] (PlaybackStateListener* l) { l->onLyricsActiveEntryChanged (index); });
}
void PlaybackEngine::notifyCurrentTrackLyricsDownloaded (const juce::String& trackId)
{
    postNotification ([trackId] (PlaybackStateListener* l) { l->onCurrentTrackLyricsDownloaded (trackId); });
}

void PlaybackEngine::notifyLyricsDownloadFinished (const juce::File& file, bool success)
{
    postNotification ([file, success] (PlaybackStateListener* l) { l->onLyricsDownloadFinished (file, success); });
}
void PlaybackEngine::notifyPlaybackModeChanged (int mode)
{
    postNotification ([mode] (PlaybackStateListener* l) { l->onPlaybackModeChanged (mode); });
}
void PlaybackEngine::notifyMuteStateChanged (bool muted)
{
    postNotification ([muted] (PlaybackStateListener* l) { l->onMuteStateChanged (muted); });
}
void PlaybackEngine::notifyVolumeChanged (float volume)
{
    postNotification ([volume] (PlaybackStateListener* l) { l->onVolumeChanged (volume); });
}
void PlaybackEngine::notifyCurrentLyricsTextChanged (const juce::String& text)
{
    postNotification ([text] (PlaybackStateListener* l) { l->onCurrentLyricsTextChanged (text); });
}
void PlaybackEngine::notifyCurrentFileChanged (const MusicFile& file, int index)
{
    postNotification ([file, index] (PlaybackStateListener* l) { l->onCurrentFileChanged (file, index); });
}
void PlaybackEngine::notifyQueueChanged()
{
    postNotification ([] (PlaybackStateListener* l) { l->onQueueChanged(); });
}
void PlaybackEngine::notifyAlbumArtLoaded (const juce::Image& image)
{
    postNotification ([image] (PlaybackStateListener* l) { l->onAlbumArtLoaded (image); });
}
void PlaybackEngine::notifyHighResCoverLoaded (const juce::Image& image)
{
    postNotification ([image] (PlaybackStateListener* l) { l->onHighResCoverLoaded (image); });
}
void PlaybackEngine::notifyFavoriteStateChanged (const juce::String& path, bool favourite)
{
    postNotification ([path, favourite] (PlaybackStateListener* l) { l->onFavoriteStateChanged (path, favourite); });
}
void PlaybackEngine::notifyDspStateChanged()
{
    // A node graph switched on plays (a generator sounds) with nothing loaded.
    if (! zavivDsp.bypassed.load (std::memory_order_acquire))
        wakeOutputDevice();
    else
        restOutputDeviceSoon();
    postNotification ([] (PlaybackStateListener* l) { l->onDspStateChanged(); });
}
void PlaybackEngine::notifyPassthroughChanged (bool enabled)
{
    postNotification ([enabled] (PlaybackStateListener* l) { l->onPassthroughChanged (enabled); });
}

//==================================================================================================
// Transport

void PlaybackEngine::transportStop()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    const bool sounding = transportSource.isPlaying() && resampledSource != nullptr && device != nullptr && device->isPlaying();
    auto* heardBefore = resampledSource != nullptr ? resampledSource->getHeardInput() : nullptr;
    const auto blocksBefore = resampledSource != nullptr ? resampledSource->getBlocksServed() : 0u;
    transportSource.stop();
    isPlaying.store (false);
    if (dspSource != nullptr)
        dspSource->playing.store (false);

    // The transport's last block sounds its first 256 frames fading out and drops the rest:
    // those go back to the source, so that playing on starts where the sound stopped. Only once
    // that block has run (a stalled device lets the stop return without it), and not when it
    // crossed into the next track: the pause then lands on the track reached.
    if (sounding && resampledSource->getBlocksServed() != blocksBefore && resampledSource->getHeardInput() == heardBefore)
        if (const int dropped = resampledSource->getLastBlockFrames() - 256; dropped > 0)
            transportSource.setNextReadPosition (juce::jmax ((juce::int64) 0, transportSource.getNextReadPosition() - dropped));
}

void PlaybackEngine::transportStart()
{
    const double length = getTransportLengthSeconds();
    if (length > 0.0 && transportSource.getCurrentPosition() >= length - 0.5)
        transportSource.setPosition (0.0);

    // Paused, the feeder rests: it decodes from the paused place before the first blocks need it.
    // So does a track prepared to follow: with no pace to go by yet it looks often again, until
    // the tick passes it the pace of the track that plays.
    if (fileSource != nullptr)
        fileSource->wakeFeeder();
    if (nextFileSource != nullptr)
        nextFileSource->wakeFeeder();
    transportSource.start();
    loadedTrackStarted = true;
    isPlaying.store (true);
    if (dspSource != nullptr)
        dspSource->playing.store (true);
}

void EngineTransport::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const juce::ScopedLock sl (lock);
    juce::AudioTransportSource::prepareToPlay (samplesPerBlockExpected, sampleRate);
    keptRate = sampleRate;
    keptBlockSize = samplesPerBlockExpected;
    prepared = true;
}

void EngineTransport::releaseResources()
{
    const juce::ScopedLock sl (lock);
    juce::AudioTransportSource::releaseResources();
    prepared = false;
}

void EngineTransport::setSourceAtKeptRate (juce::PositionableAudioSource* newSource)
{
    const juce::ScopedLock sl (lock);
    setSource (newSource);
    // Prepared, the transport has prepared it already; otherwise a device that starts prepares it again.
    if (newSource != nullptr && ! prepared && keptRate > 0.0)
        newSource->prepareToPlay (juce::jmax (1, keptBlockSize), keptRate);
}

double PlaybackEngine::getTransportLengthSeconds() const
{
    return transportSource.getLengthInSeconds();
}

void PlaybackEngine::play()
{
    if (appleMusicMirrorActive.load())
    {
        TBMusicKitTogglePlay (AppleMusicBridge::dispatchJson, ignoreReply());
        return;
    }
    if (pageFallbackActive.load())
        return;
    if (radioActive.load())
    {
        if (isPlaying.exchange (true))
            return;
        if (dspSource != nullptr)
            dspSource->playing.store (true);
        if (netSource != nullptr)
            netSource->outputMuted.store (false);
        notifyPlaybackResumed();
        return;
    }

    if (currentIndex.load() < 0 || transportSource.isPlaying())
        return;
    if (! isSourceLoaded())
    {
        // A queue whose entry never reached the transport (a restore that found nothing to
        // load): the entry is played; with no queue there is nothing to play or announce.
        if (! playbackFiles.isEmpty())
            playFileAtIndex (juce::isPositiveAndBelow (currentIndex.load(), playbackFiles.size()) ? currentIndex.load() : 0);
        return;
    }
    transportStart();
    notifyPlaybackResumed();
}

void PlaybackEngine::pause()
{
    settleGaplessArrival();
    if (appleMusicMirrorActive.load())
    {
        TBMusicKitPause (AppleMusicBridge::dispatchJson, ignoreReply());
        return;
    }
    if (pageFallbackActive.load())
    {
        // The radio page's own player has nothing the engine can pause: stop it.
        stopRadio();
        return;
    }
    if (radioActive.load())
    {
        if (! isPlaying.exchange (false))
            return;
        if (dspSource != nullptr)
            dspSource->playing.store (false);
        // The stage lets a paused block through untouched: the stream itself goes quiet.
        if (netSource != nullptr)
            netSource->outputMuted.store (true);
        notifyPlaybackPaused();
        return;
    }

    if (! transportSource.isPlaying())
        return;
    transportStop();
    notifyPlaybackPaused();
}

void PlaybackEngine::playPauseToggle()
{
    settleGaplessArrival();
    if (appleMusicMirrorActive.load())
    {
        TBMusicKitTogglePlay (AppleMusicBridge::dispatchJson, ignoreReply());
        return;
    }
    if (pageFallbackActive.load())
    {
        pause();
        return;
    }
    if (radioActive.load())
    {
        if (isPlaying.load())
            pause();
        else
            play();
        return;
    }

    if (transportSource.isPlaying())
    {
        transportStop();
        notifyPlaybackPaused();
        return;
    }
    if (currentIndex.load() < 0)
        return;
    if (! isSourceLoaded())
    {
        play(); // plays the queue's entry, or nothing
        return;
    }
    transportStart();
    notifyPlaybackResumed();
}

void PlaybackEngine::stop()
{
    if (pageFallbackActive.load())
    {
        pause();
        return;
    }
    if (radioActive.load())
    {
        stopRadio();
        return;
    }

    settleGaplessArrival();
    closeListeningEvent (currentFile.filePath);

    if (transportSource.isPlaying())
        transportSource.stop();

    isPlaying.store (false);
    if (dspSource != nullptr)
        dspSource->playing.store (false);
    heldSeek = -1.0;
    if (sourceSampleRate > 0.0 && isSourceLoaded())
        transportSource.setPosition (0.0);

    notifyPlaybackStopped();
}

void PlaybackEngine::seekToPosition (double seconds)
{
    if (appleMusicMirrorActive.load())
    {
        TBMusicKitSeek (juce::jmax (seconds, 0.0), AppleMusicBridge::dispatchJson, ignoreReply());
        return;
    }

    settleGaplessArrival(); // the seek is within the track the engine names
    heldSeek = -1.0;
    if (! holdSeekForNext (seconds))
        transportSource.setPosition (seconds); // no-op while the transport has no sample rate

    notifySeeked (seconds);
}

bool PlaybackEngine::holdSeekForNext (double seconds)
{
    // Paused, the next track is opened long before play goes on: the seek lands at once.
    if (resampledSource == nullptr || fileSource == nullptr || nextFileSource != nullptr || sourceSampleRate <= 0.0
        || ! transportSource.isPlaying())
        return false;
    const double length = getTransportLengthSeconds();
    if (length <= 0.0 || seconds < length)
        return false;
    // Opened as if the track were there already.
    heldSeek = seconds;
    retargetGaplessNext();
    if (nextFilePath.isEmpty() || nextFileSource != nullptr)
        releaseHeldSeek(); // nothing to wait for
    return true;
}

void PlaybackEngine::releaseHeldSeek()
{
    if (heldSeek < 0.0)
        return;
    transportSource.setPosition (std::exchange (heldSeek, -1.0));
}

void PlaybackEngine::rewind10Seconds()
{
    if (appleMusicMirrorActive.load())
    {
        seekToPosition (appleMusicMirrorPosition() - 10.0);
        return;
    }
    const double length = getTransportLengthSeconds();
    if (! isSourceLoaded() || length <= 0.0)
        return;
    seekToPosition (juce::jmax (transportSource.getCurrentPosition() - 10.0, 0.0));
}

void PlaybackEngine::forward10Seconds()
{
    if (appleMusicMirrorActive.load())
    {
        seekToPosition (appleMusicMirrorPosition() + 10.0);
        return;
    }
    const double length = getTransportLengthSeconds();
    if (! isSourceLoaded() || length <= 0.0)
        return;
    seekToPosition (juce::jmin (transportSource.getCurrentPosition() + 10.0, length));
}

double PlaybackEngine::getAccuratePlaybackPosition() const
{
    if (appleMusicMirrorActive.load())
        return appleMusicMirrorPosition();
    if (heldSeek >= 0.0)
        return heldSeek;
    if (resampledSource != nullptr)
        return resampledSource->getPositionSeconds(); // what has left the converter, not what it took in
    if (sourceSampleRate > 0.0)
    {
        if (fileSource != nullptr)
            return (double) fileSource->getNextReadPosition() / sourceSampleRate;
        if (silentSource != nullptr)
            return (double) silentSource->getNextReadPosition() / sourceSampleRate;
    }
    return transportSource.getCurrentPosition();
}

void PlaybackEngine::setVolumeTarget (float linear)
{
    volumeTarget = linear;
    if (dspSource != nullptr)
        dspSource->volumeTarget.store (linear);
}

void PlaybackEngine::setLoudnessTarget (float linear)
{
    loudnessTarget = linear;
    if (dspSource != nullptr)
        dspSource->loudnessTarget.store (linear);
}

void PlaybackEngine::setVolumeLinear (float volume)
{
    // Out-of-range or non-finite values from remote callers must not reach the gain stage.
    if (! std::isfinite (volume))
        volume = 0.0f;
    volume = juce::jlimit (0.0f, 1.0f, volume);

    volumeLinear = volume;
    if (volume > 0.0f && isMuted.load())
    {
        isMuted.store (false);
        notifyMuteStateChanged (false);
    }
    setVolumeTarget (isMuted.load() ? 0.0f : volume);
    notifyVolumeChanged (volume);
}

void PlaybackEngine::toggleMute()
{
    const bool muted = ! isMuted.load();
    isMuted.store (muted);
    setVolumeTarget (muted ? 0.0f : volumeLinear);
    notifyMuteStateChanged (muted);
}

//==================================================================================================
// Play order and track end

void PlaybackEngine::setPlaybackMode (PlaybackMode mode)
{
    playbackMode = (int) mode;
    retargetGaplessNext();
    notifyPlaybackModeChanged ((int) mode);
}

void PlaybackEngine::cyclePlaybackMode()
{
    playbackMode = playbackMode == Sequential ? Random : (playbackMode == Random ? RepeatOne : Sequential);
    retargetGaplessNext();
    notifyPlaybackModeChanged (playbackMode);
}

int PlaybackEngine::locateCurrentEntry() const
{
    // The current index first: a file listed twice would otherwise always be found at its
    // first place, and advancing from there would loop between the two for ever.
    const int index = currentIndex.load();
    if (index >= 0 && index < playbackFiles.size() && playbackFiles.getReference (index).filePath == currentFile.filePath)
        return index;
    for (int i = 0; i < playbackFiles.size(); ++i)
        if (playbackFiles.getReference (i).filePath == currentFile.filePath)
            return i;
    return -1;
}

int PlaybackEngine::drawRandomIndex() const
{
    const int size = playbackFiles.size();
    if (size <= 1)
        return 0;

    thread_local std::unique_ptr<juce::Random> random;
    if (random == nullptr)
    {
        random = std::make_unique<juce::Random>();
        random->setSeedRandomly();
    }

    const int current = currentIndex.load();
    int pick;
    do
        pick = random->nextInt (size);
    while (pick == current);
    return pick;
}

bool PlaybackEngine::skipOutsideList (int direction)
{
    if (appleMusicMirrorActive.load())
    {
        TBMusicKitSkip (direction, AppleMusicBridge::dispatchJson, ignoreReply());
        return true;
    }
    if (radioActive.load() || pageFallbackActive.load() || playbackFiles.isEmpty())
        return true;

    if (playbackMode == Random)
    {
        const int pick = drawRandomIndex();
        if (playRequestCallback)
            playRequestCallback (playbackFiles[pick], pick);
        return true;
    }
    return false;
}

void PlaybackEngine::playNextFile()
{
    if (skipOutsideList (1))
        return;

    const int j = locateCurrentEntry();
    if (j >= 0 && j < playbackFiles.size() - 1)
        playFileAtIndex (j + 1);
    else if (playRequestCallback)
        playRequestCallback (playbackFiles[0], 0);
}

void PlaybackEngine::playPreviousFile()
{
    const juce::ScopedValueSetter<bool> back (steppingBack, true);
    if (skipOutsideList (-1))
        return;

    const int j = locateCurrentEntry();
    if (! playRequestCallback)
        return;
    if (j >= 1)
        playRequestCallback (playbackFiles[j - 1], j - 1);
    else
        playRequestCallback (playbackFiles.getLast(), playbackFiles.size() - 1);
}

void PlaybackEngine::playFileAtIndex (int index)
{
    if (index >= 0 && index < playbackFiles.size() && playRequestCallback)
        playRequestCallback (playbackFiles[index], index);
}

void PlaybackEngine::handleRepeatOneOrNext()
{
    if (playbackMode != RepeatOne || currentIndex.load() < 0 || ! isSourceLoaded())
        return;
    seekToPosition (0.0);
    if (fileSource != nullptr)
        fileSource->wakeFeeder();
    transportSource.start();
    loadedTrackStarted = true;
    isPlaying.store (true);
    if (dspSource != nullptr)
        dspSource->playing.store (true);
}

void PlaybackEngine::checkTrackEnd()
{
    if (appleMusicMirrorActive.load() || radioActive.load() || pageFallbackActive.load())
        return;
    followGaplessNext();
    if (transportSource.isPlaying() || ! isPlaying.load())
        return;

    const double length = getTransportLengthSeconds();
    if (length <= 0.0)
        return;
    // A stream that ran out is an end, however short the track. Stopped without that, a source
    // near its start is a new one not started yet, and one far from its end stopped early.
    const double position = transportSource.getCurrentPosition();
    if (! transportSource.hasStreamFinished())
    {
        if (position < 0.5)
            return;
        if (length - position > 1.0)
        {
            lastFinishedPath = {};
            return;
        }
    }
    handleTrackEnded();
}

void PlaybackEngine::handleTrackEnded()
{
    if (lastFinishedPath != currentFile.filePath)
    {
        lastFinishedPath = currentFile.filePath;
        const MusicFile finished = currentFile;
        postNotification ([finished] (PlaybackStateListener* l) { l->onTrackFinished (finished); });
    }

    if (playbackMode == Random)
    {
        playNextFile();
        return;
    }
    if (playbackMode == RepeatOne)
    {
        seekToPosition (0.0);
        if (fileSource != nullptr)
            fileSource->wakeFeeder();
        transportSource.start();
        loadedTrackStarted = true;
        isPlaying.store (true);
        if (dspSource != nullptr)
            dspSource->playing.store (true);
        return;
    }

    const int j = locateCurrentEntry();
    if (j >= 0 && j < playbackFiles.size() - 1)
    {
        if (playRequestCallback)
            playRequestCallback (playbackFiles[j + 1], j + 1);
    }
    else if (playbackFiles.size() == 1)
    {
        if (playRequestCallback)
            playRequestCallback (playbackFiles[0], 0);
    }
    else
    {
        recordListeningDuration (currentFile.filePath);
        if (! playbackFiles.isEmpty() && playRequestCallback)
            playRequestCallback (playbackFiles[0], 0);
    }
}

//==================================================================================================
// Gapless track change

bool PlaybackEngine::gaplessEntryWanted (MusicFile& entry, int& index) const
{
    if (playbackMode != Sequential || playbackFiles.isEmpty() || fileSource == nullptr || resampledSource == nullptr)
        return false;
    if (getTransportLengthSeconds() - getAccuratePlaybackPosition() > gaplessLeadSeconds)
        return false;
    // The entry the track end would play: the next one, or the first after the last.
    const int j = locateCurrentEntry();
    index = j >= 0 && j < playbackFiles.size() - 1 ? j + 1 : 0;
    entry = playbackFiles.getReference (index);
    return entry.filePath.isNotEmpty() && ! isRemotePath (entry.filePath) && juce::File::isAbsolutePath (entry.filePath);
}

void PlaybackEngine::followGaplessNext()
{
    if (appleMusicMirrorActive.load() || radioActive.load() || pageFallbackActive.load())
        return;
    if (settleGaplessArrival() || ! isPlaying.load() || ! transportSource.isPlaying())
        return;
    passPaceToNext();

    if (retargetGaplessNext())
        return;
    // A queue refused while a seek was being handed over is tried again.
    if (nextFileSource != nullptr && ! nextQueued)
        nextQueued = resampledSource->queueNext (*nextFileSource, nextSourceSampleRate);
}

bool PlaybackEngine::retargetGaplessNext()
{
    if (appleMusicMirrorActive.load() || radioActive.load() || pageFallbackActive.load())
        return false;
    // Already sounding: the tick's settle runs the change, to what the list says by then.
    if (resampledSource == nullptr || (nextFileSource != nullptr && resampledSource->getHeardInput() == nextFileSource.get()))
        return false;
    MusicFile entry;
    int index = -1;
    const bool wanted = gaplessEntryWanted (entry, index);
    const auto path = wanted ? entry.filePath : juce::String();
    if (path == nextFilePath)
        return false;
    // The list, the order or the place changed: what was prepared is not next any more.
    if (nextFileSource != nullptr && nextQueued && ! resampledSource->cancelNext())
        return true; // already being read: its join goes ahead, and the change it brings decides
    dropGaplessNext();
    if (wanted)
        openGaplessNext (entry, index);
    return true;
}

void PlaybackEngine::openGaplessNext (const MusicFile& entry, int index)
{
    nextFilePath = entry.filePath;
    nextFileEntry = entry;
    nextFileIndex = index;
    const auto generation = ++nextOpenGeneration;
    if (nextOpener == nullptr)
        nextOpener = std::make_unique<juce::ThreadPool> (1);

    auto* engine = this;
    auto flag = alive;
    const juce::File file (entry.filePath);
    nextOpener->addJob ([engine, flag, generation, file]
    {
        // Opening may read through a large file: never on the message thread. A FIFO or device
        // would block, and is left to the normal change, which refuses it.
        auto box = std::make_shared<std::unique_ptr<juce::AudioFormatReader>>();
        if (flag->load() && FileKind::isRegularFile (file))
        {
            juce::String whyNot;
            *box = korvo::createCheckedReader (engine->formatManager, file, whyNot);
        }
        juce::MessageManager::callAsync ([engine, flag, generation, box]
        {
            if (flag->load())
                engine->gaplessNextOpened (generation, std::move (*box));
        });
    });
}

int PlaybackEngine::channelsToFold (const juce::AudioFormatReader& reader)
{
    // A surround file is folded down to the stereo the chain plays; the exclusive output plays
    // the file's own first two channels untouched.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->getTypeName() == ExclusiveOutput::typeName)
        return 0;
    return (int) reader.numChannels;
}

void PlaybackEngine::gaplessNextOpened (juce::uint32 generation, std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (generation != nextOpenGeneration || nextFileSource != nullptr)
        return;
    // Whatever came of it, a seek waiting for it goes ahead after this.
    struct Release
    {
        PlaybackEngine& e;
        ~Release() { e.releaseHeldSeek(); }
    } release { *this };
    // Unreadable: the normal change loads it (and says what is wrong).
    if (reader == nullptr || fileSource == nullptr || resampledSource == nullptr)
        return;
    // At another rate on the exclusive output, the device itself must change rate: the normal change does that.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (reader->sampleRate != sourceSampleRate && device != nullptr && device->getTypeName() == ExclusiveOutput::typeName)
        return;
    nextSourceSampleRate = reader->sampleRate;
    const int nextChannels = channelsToFold (*reader);
    nextFileSource = std::make_unique<ReadAheadAudioSource> (std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true),
                                                             readAheadThread, nextSourceSampleRate, 2, 1.0, nextChannels);
    passPaceToNext();
    nextQueued = resampledSource->queueNext (*nextFileSource, nextSourceSampleRate);
}

void PlaybackEngine::passPaceToNext()
{
    // The join starts the prepared track without a wake: its feeder rests only as long as the
    // pace the track that plays now is pulled at allows (in its own frames, at its own rate).
    if (nextFileSource != nullptr && fileSource != nullptr && sourceSampleRate > 0.0 && nextSourceSampleRate > 0.0)
        nextFileSource->expectPace (fileSource->getPlayedPace() * nextSourceSampleRate / sourceSampleRate);
}

bool PlaybackEngine::settleGaplessArrival()
{
    if (gaplessArriving || nextFileSource == nullptr || resampledSource == nullptr || fileSource == nullptr
        || resampledSource->getHeardInput() != nextFileSource.get() || resampledSource->isSeekPending())
        return false;

    // The track change the end of the finished track brings, as when the transport stops there.
    gaplessArriving = true;
    gaplessFinishedLength = sourceSampleRate > 0.0 ? (double) fileSource->getTotalLength() / sourceSampleRate : 0.0;
    handleTrackEnded();
    // Nothing took the track that sounds (no host, or the order changed at the last moment): it
    // becomes the current one all the same, so what the engine names is what is heard.
    if (nextFileSource != nullptr && resampledSource != nullptr && resampledSource->getHeardInput() == nextFileSource.get())
    {
        auto entry = nextFileEntry;
        const int index = nextFileIndex;
        playMusicFile (entry, index, nullptr);
    }
    gaplessArriving = false;
    return true;
}

void PlaybackEngine::dropGaplessNext()
{
    if (resampledSource == nullptr)
        heldSeek = -1.0; // unloaded: the seek was into a track that is gone
    // The transport no longer reads the queued source (unloaded), or the audio thread gave it back.
    nextFileSource.reset();
    nextFilePath = {};
    nextSourceSampleRate = 0.0;
    nextFileEntry = MusicFile();
    nextFileIndex = -1;
    nextQueued = false;
    ++nextOpenGeneration;
}

//==================================================================================================
// Internet radio

void PlaybackEngine::notifyStreamTitleChanged (const juce::String& url, const juce::String& title)
{
    postNotification ([url, title] (PlaybackStateListener* l) { l->onStreamTitleChanged (url, title); });
}

juce::String PlaybackEngine::currentStationName() const
{
    const auto& name = radioActive.load() ? radioName : fallbackName;
    return name.isNotEmpty() ? name : TRANS ("InternetRadio");
}

MusicFile PlaybackEngine::makeStreamTrack() const
{
    MusicFile track;
    track.format = "Radio";
    const auto station = currentStationName();
    track.album = station;
    const auto parts = StreamTitleParts::split (radioActive.load() ? radioStreamTitle : juce::String());
    if (parts.title.isEmpty())
    {
        track.title = station;
        track.artist = TRANS ("InternetRadio");
        return track;
    }
    track.title = parts.title;
    track.artist = parts.artist.isNotEmpty() ? parts.artist : station;
    return track;
}

void PlaybackEngine::notifyRadioStarted (const juce::String& name)
{
    notifyPlaybackStarted (MusicFile());
    MusicFile pseudo;
    pseudo.title = name.isNotEmpty() ? name : TRANS ("InternetRadio");
    pseudo.artist = TRANS ("InternetRadio");
    pseudo.format = "Radio";
    notifyCurrentFileChanged (pseudo, -1);
}

void PlaybackEngine::playNetworkStream (const juce::String& url, const juce::String& name)
{
    juce::Logger::writeToLog ("[TBStream] playNetworkStream enter url=" + url + " name=" + name);
    stopAppleMusicMirror();

    // A stream replacing a stream keeps the track from before the first one.
    if (! radioActive.load() && currentFile.filePath.isNotEmpty())
    {
        trackBeforeRadio = currentFile;
        indexBeforeRadio = currentIndex.load();
    }

    if (radioActive.load())
    {
        if (netSource != nullptr)
            netSource->stopStreaming();
        radioActive.store (false);
    }
    else
    {
        unloadAudio();
    }

    if (netSource == nullptr)
        netSource = std::make_unique<NetworkStreamAudioSource>();
    auto& source = *netSource;
    source.timeouts = networkStreamTimeouts;

    const int g = ++radioGeneration;
    streamFailed.store (false);
    streamConnected.store (false);
    radioStreamTitle = {};
    radioFailureReason = {};

    auto* engine = this;
    auto flag = alive;
    source.onStarted = [engine, g]
    {
        if (engine->radioGeneration.load() != g)
            return;
        engine->streamConnected.store (true);
        engine->postNotification ([engine, g] (PlaybackStateListener* l)
        {
            if (engine->radioActive.load() && engine->radioGeneration.load() == g)
                l->onStreamConnected (engine->radioUrl);
        });
    };
    source.onFailed = [engine, flag, g] (const juce::String& failedUrl, const juce::String& reason)
    {
        juce::MessageManager::callAsync ([engine, flag, g, failedUrl, reason]
        {
            if (! flag->load() || ! engine->radioActive.load() || failedUrl != engine->radioUrl
                || engine->radioGeneration.load() != g)
                return;
            engine->streamFailed.store (true);
            engine->radioFailureReason = reason;
            ErrorLogger::logTagged ("TBStream", "stream dropped: " + engine->radioUrl + " (" + engine->currentStationName() + ")"
                                                    + (reason.isNotEmpty() ? ": " + reason : juce::String()));
            engine->notifyNetworkStreamFailed (engine->radioUrl, engine->radioName, reason);

            // A dead stream is no radio any more: once what the source still holds (its fill
            // level, at most a quarter second or four blocks) has played, the track from before
            // comes back and a file played next does not ask to stop the radio.
            double drainSeconds = 0.25;
            if (auto* device = engine->getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->getCurrentSampleRate() > 0.0)
                drainSeconds = juce::jmax (drainSeconds, 4.0 * device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate());
            engine->streamDrainCall.callAfter ((int) (drainSeconds * 1000.0) + 100, [engine, flag, g]
            {
                if (! flag->load() || ! engine->radioActive.load() || engine->radioGeneration.load() != g)
                    return;
                engine->stopNetworkStream();
                engine->streamFailed.store (true);
            });
        });
    };
    source.onStreamTitle = [engine, flag, g] (const juce::String& title)
    {
        juce::MessageManager::callAsync ([engine, flag, g, title]
        {
            if (! flag->load() || ! engine->radioActive.load() || engine->radioGeneration.load() != g
                || title == engine->radioStreamTitle)
                return;
            engine->radioStreamTitle = title;
            engine->notifyStreamTitleChanged (engine->radioUrl, title);
        });
    };

    wakeOutputDevice();
    const auto setup = getDeviceManager().getAudioDeviceSetup();
    double rate = 0.0;
    int blockSize = setup.bufferSize;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        rate = device->getCurrentSampleRate();
        blockSize = device->getCurrentBufferSizeSamples();
    }
    if (rate <= 0.0)
        rate = setup.sampleRate;
    if (rate <= 0.0)
        rate = 44100.0;
    source.prepareToPlay (blockSize > 0 ? blockSize : 512, rate);

    source.outputMuted.store (false);
    source.startStreaming (url);

    if (dspSource != nullptr)
        dspSource->upstream.store (&source);
    radioActive.store (true);
    isPlaying.store (true);
    radioName = name;
    radioUrl = url;
    if (dspSource != nullptr)
        dspSource->playing.store (true);

    notifyRadioStarted (name);
    juce::Logger::writeToLog ("[TBStream] playNetworkStream OK url=" + url);
}

void PlaybackEngine::stopNetworkStream()
{
    if (! radioActive.load())
        return;

    transportSource.stop();
    isPlaying.store (false);
    if (dspSource != nullptr)
    {
        dspSource->playing.store (false);
        dspSource->upstream.store (nullptr);
    }
    // The device thread holds this lock for a whole block: once it is free, no block is still
    // reading the network source.
    { const juce::ScopedLock sl (deviceManager.getAudioCallbackLock()); }

    if (netSource != nullptr)
    {
        netSource->stopStreaming();
        netSource.reset();
    }
    if (dspSource != nullptr)
        dspSource->upstream.store (&transportSource);

    radioActive.store (false);
    isPlaying.store (false);
    radioName = {};
    radioUrl = {};
    radioStreamTitle = {};
    ++radioGeneration;
    streamConnected.store (false);
    streamFailed.store (false);

    notifyPlaybackStopped();
    restorePreviousTrackAfterRadio();
    restOutputDeviceSoon();
}

void PlaybackEngine::stopRadio()
{
    streamFailed.store (false);
    if (radioActive.load())
        stopNetworkStream();
    if (! pageFallbackActive.load())
        return;

    requestStopRadioFallback();
    isPlaying.store (false);
    notifyPlaybackStopped();
    restorePreviousTrackAfterRadio();
}

void PlaybackEngine::restorePreviousTrackAfterRadio()
{
    if (trackBeforeRadio.filePath.isEmpty())
        return;

    const MusicFile track = trackBeforeRadio;
    const int index = indexBeforeRadio;
    trackBeforeRadio = MusicFile();
    indexBeforeRadio = -1;

    // Loaded, not playing.
    if (! loadAudioFile (track.filePath, &track))
        return;
    currentFile = track;
    currentIndex.store (index);
    notifyCurrentFileChanged (track, index);
}

//==================================================================================================
// Loading and unloading sources

void PlaybackEngine::unloadAudio()
{
    if (radioActive.load())
    {
        // A file replaces the radio: the track from before the radio stays where it is.
        trackBeforeRadio = MusicFile();
        indexBeforeRadio = -1;
        stopNetworkStream();
        return;
    }

    if (pageFallbackActive.load())
    {
        requestStopRadioFallback();
        isPlaying.store (false);
    }

    if (transportSource.isPlaying())
        transportSource.stop();

    isPlaying.store (false);
    if (dspSource != nullptr)
        dspSource->playing.store (false);

    transportSource.setSource (nullptr);
    resampledSource.reset();
    stopRemoteTrack();
    fileSource.reset();
    silentSource.reset();
    dropGaplessNext();

    setLoudnessTarget (1.0f);
    restOutputDeviceSoon();
}

void PlaybackEngine::stopRemoteTrack()
{
    if (remoteTrackStop != nullptr)
        remoteTrackStop->store (true);
    remoteTrackStop.reset();
}

bool PlaybackEngine::refuseToPlay (const juce::String& path, const juce::String& reason)
{
    ErrorLogger::logTagged ("Audio", "cannot play " + path + ": " + reason);
    return false;
}

bool PlaybackEngine::loadAudioFile (const juce::String& path, const MusicFile* file)
{
    // The transport's lengths and positions are in the device's rate: a track loads on the
    // device it plays on (a restored position would otherwise land elsewhere).
    ensureInitialised();
    unloadAudio();
    loadedTrackStarted = false;

    std::unique_ptr<juce::AudioFormatReader> reader;

    if (isRemotePath (path))
    {
        // Read as it arrives, within the HTTP client's bounds: a server that trickles cannot
        // hold the read-ahead thread, nor the next track's start that waits for it.
        remoteTrackStop = std::make_shared<std::atomic<bool>> (false);
        auto stream = RemoteTrackStream::open (path, remoteTrackStop);
        if (stream == nullptr)
            return false;

        const auto start = stream->getPosition();
        if (const auto unsafe = korvo::describeUnsafeHeader (*stream); unsafe.isNotEmpty())
            return refuseToPlay (path, unsafe);
        for (int i = 0; i < formatManager.getNumKnownFormats() && reader == nullptr; ++i)
        {
            reader.reset (formatManager.getKnownFormat (i)->createReaderFor (stream.get(), false));
            if (reader != nullptr)
                stream.release(); // the reader owns it now
            else
                stream->setPosition (start);
        }
        if (reader == nullptr)
            return false;
        if (const auto why = korvo::describeUnplayableReader (*reader); why.isNotEmpty())
            return refuseToPlay (path, why);
    }
    else
    {
        const juce::File f (path);
        // A reader the opener thread made (and checked) for this path is used as it is.
        auto handedOver = std::move (openedReader);
        const auto handedOverPath = std::exchange (openedReaderPath, juce::String());
        if (handedOver != nullptr && handedOverPath == path)
            reader = std::move (handedOver);
        else if (! FileKind::isRegularFile (f))
            return false; // a FIFO or device would block the opening thread
        else
        {
            juce::String whyNot;
            reader = korvo::createCheckedReader (formatManager, f, whyNot);
            if (whyNot.isNotEmpty())
                return refuseToPlay (path, whyNot);
        }

        if (reader == nullptr)
        {
            if (! StringUtil::isVideoFile (f.getFileName()))
                return false;

            // A video whose sound no format reads: a silent timeline of the video's length.
            const auto probe = probeVideoMetadata (f);
            // Unless the file holds no picture either (damaged, or not a video at all): then it
            // cannot be played, rather than "playing" silence for a guessed length. Without the
            // decoder libraries nothing can be told, and the timeline stands.
            if (! probe.hasVideo && korvo::ffmpeg::isAvailable())
                return false;
            double duration = probe.durationSeconds;
            if (duration <= 0.0 && file != nullptr)
                duration = file->duration;
            if (duration <= 0.0)
                duration = f.existsAsFile() ? (double) f.getSize() / 100000.0 : 0.0;
            const double rate = probe.sampleRate > 0 ? (double) probe.sampleRate : 44100.0;

            sourceSampleRate = rate;
            silentSource = std::make_unique<SilentPositionableSource> ((juce::int64) (duration * rate));
            resampledSource = std::make_unique<ResampledPositionableSource> (*silentSource, rate);
            wakeOutputDevice();
            transportSource.setSourceAtKeptRate (resampledSource.get());
            matchExclusiveSampleRateToSource (rate);
            return true;
        }
    }

    sourceSampleRate = reader->sampleRate;
    if (! readAheadThread.isThreadRunning())
        readAheadThread.startThread (juce::Thread::Priority::high);
    const int fileChannels = channelsToFold (*reader);
    fileSource = std::make_unique<ReadAheadAudioSource> (
        std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true), readAheadThread, sourceSampleRate, 2, 1.0,
        fileChannels);
    // Every start of the current track wakes the feeder, so it may rest while the track waits.
    fileSource->willBeWokenAtEveryStart();
    // The transport gets device-rate audio: its own converter would be the framework's interpolator.
    resampledSource = std::make_unique<ResampledPositionableSource> (*fileSource, sourceSampleRate);
    wakeOutputDevice();
    transportSource.setSourceAtKeptRate (resampledSource.get());
    matchExclusiveSampleRateToSource (sourceSampleRate);
    applyLoudnessNormalization (file);
    return true;
}

void PlaybackEngine::offerOpenedReader (const juce::String& path, std::unique_ptr<juce::AudioFormatReader> reader)
{
    openedReaderPath = path;
    openedReader = std::move (reader);
}

void PlaybackEngine::stopAndClearPlayback()
{
    if (radioActive.load())
    {
        // Everything is cleared: nothing from before the radio comes back.
        trackBeforeRadio = MusicFile();
        indexBeforeRadio = -1;
        stopNetworkStream();
        setLoudnessTarget (1.0f);
    }
    else
    {
        if (pageFallbackActive.load())
        {
            requestStopRadioFallback();
            isPlaying.store (false);
        }
        closeListeningEvent (currentFile.filePath);

        if (transportSource.isPlaying())
            transportSource.stop();
        isPlaying.store (false);
        if (dspSource != nullptr)
            dspSource->playing.store (false);
        if (isSourceLoaded() && sourceSampleRate > 0.0)
            transportSource.setPosition (0.0);
        transportSource.setSource (nullptr);
        resampledSource.reset();
        stopRemoteTrack();
        fileSource.reset();
        silentSource.reset();
        dropGaplessNext();
        setLoudnessTarget (1.0f);
    }

    playbackFiles.clearQuick();
    playbackFiles.minimiseStorageOverheads();
    currentIndex.store (-1);

    const bool hadCurrent = currentFile.filePath.isNotEmpty();
    currentFile = MusicFile();
    restOutputDeviceSoon();

    notifyPlaybackStopped();
    notifyQueueChanged();
    if (hadCurrent)
        notifyCurrentFileChanged (MusicFile(), -1);
}

//==================================================================================================
// Starting a track

bool PlaybackEngine::playMusicFile (const MusicFile& file, int index, juce::PropertiesFile* settings)
{
    const juce::String newPath = file.filePath;
    streamFailed.store (false);
    stopAppleMusicMirror();

    // The gapless change to the track that already sounds: it keeps its source.
    const bool gapless = gaplessArriving && newPath == nextFilePath && nextFileSource != nullptr && resampledSource != nullptr
                         && resampledSource->getHeardInput() == nextFileSource.get();
    // A pause whose last block already reached the next track: that track becomes the current
    // one and waits there, paused as asked.
    const bool sounds = ! gapless || isPlaying.load();
    const bool wasPlaying = isPlaying.load();

    // Measure the track being replaced.
    const juce::String prevPath = currentFile.filePath;
    juce::String finishedPath;
    double listened = 0.0, trackLength = 0.0, positionReached = 0.0;
    if (prevPath.isNotEmpty() && prevPath != newPath)
    {
        trackLength = gapless ? gaplessFinishedLength : (isSourceLoaded() ? getTransportLengthSeconds() : 0.0);
        if (trackLength > 0.0)
        {
            finishedPath = prevPath;
            // A gapless change comes once the finished track has played to its last frame.
            positionReached = gapless ? trackLength : transportSource.getCurrentPosition();
            // A source read to its end reports up to a block past the length; a restored track
            // never started was not listened to up to where it waited.
            listened = juce::jmin (getListenedPosition (positionReached), trackLength);
        }
    }

    // A track its list lost while it played leaves the queue once another one plays.
    if (keptWhilePlaying.isNotEmpty() && keptWhilePlaying != newPath && playbackSourceKind == 2)
    {
        const int before = currentIndex.load();
        int kept = juce::isPositiveAndBelow (before, playbackFiles.size()) && playbackFiles.getReference (before).filePath == keptWhilePlaying ? before : -1;
        for (int i = 0; kept < 0 && i < playbackFiles.size(); ++i)
            if (playbackFiles.getReference (i).filePath == keptWhilePlaying)
                kept = i;
        if (kept >= 0)
        {
            playbackFiles.remove (kept);
            if (index > kept)
                --index;
            notifyQueueChanged();
        }
    }
    if (keptWhilePlaying != newPath)
        keptWhilePlaying = {};

    currentIndex.store (index);
    currentFile = file;
    notifyCurrentFileChanged (file, index);
    if (musicLibrary != nullptr)
        notifyFavoriteStateChanged (newPath, libraryIsFavorite (newPath));

    // Listening bookkeeping of the finished track: the library's listening event, the history
    // duration and the listening signal.
    if (finishedPath.isNotEmpty() && listened > 0.0 && musicLibrary != nullptr)
        libraryRecordListeningEvent (finishedPath, listened, trackLength);
    if (finishedPath.isNotEmpty() && playbackHistory != nullptr && listenStartMs > 0.0)
        recordListeningSignal (finishedPath, (juce::Time::getMillisecondCounterHiRes() - listenStartMs) / 1000.0, positionReached, trackLength);
    if (finishedPath.isNotEmpty())
        recordElapsedListening (finishedPath);
    else if (prevPath == newPath)
        recordElapsedListening (newPath); // played again (a one-track list wrapping): that play ends here

    // Chain of consecutive tracks.
    if (finishedPath.isEmpty())
    {
        sessionTrackCount = 0;
        previousGenre = {};
        previousArtist = {};
    }
    else
    {
        ++sessionTrackCount;
        MusicFile record;
        if (musicLibrary != nullptr && libraryFindFile (finishedPath, record))
        {
            previousGenre = record.genre;
            previousArtist = record.artist;
        }
    }

    bool ok = true;
    if (gapless)
    {
        // The audio thread reads the new source only: the finished one can go.
        stopRemoteTrack();
        fileSource = std::move (nextFileSource);
        fileSource->willBeWokenAtEveryStart(); // the current track now
        sourceSampleRate = nextSourceSampleRate; // the converter follows it from the join on
        nextSourceSampleRate = 0.0;
        nextFilePath = {};
        nextQueued = false;
        ++nextOpenGeneration;
        applyLoudnessNormalization (&file);
    }
    else
    {
        unloadAudio();
        dsee.resetRequested.store (true);
        ok = loadAudioFile (newPath, &file);
    }
    loadLyricsForCurrentTrack(); // also when the load failed: the old track's lines must go
    if (! ok)
    {
        // The track before was unloaded with it: its cover goes (nothing else would replace it)
        // and its listeners (play buttons, the visualisation's render loop) are told that the
        // sound stopped.
        ++coverGeneration;
        currentAlbumArt = {};
        highResCover = {};
        notifyAlbumArtLoaded (currentAlbumArt);
        if (wasPlaying)
            notifyPlaybackStopped();
        return false;
    }

    if (juce::File::isAbsolutePath (newPath))
        loadAlbumArt (juce::File (newPath), &currentFile);

    if (isSourceLoaded() && sounds)
    {
        if (fileSource != nullptr)
            fileSource->wakeFeeder();
        transportSource.start();
        loadedTrackStarted = true;
        isPlaying.store (true);
        if (dspSource != nullptr)
            dspSource->playing.store (true);
    }

    if (settings != nullptr)
    {
        settings->setValue ("lastVolumeLinear", (double) volumeLinear);
        if (currentFile.filePath.isNotEmpty())
        {
            settings->setValue ("lastPlayedFilePath", currentFile.filePath);
            settings->setValue ("lastPlayedPlaylistIndex", currentPlaylistIndex);
        }
        settings->saveIfNeeded();
    }

    recordPlayStatistics (newPath);

    notifyPlaybackStarted (currentFile);
    if (! sounds)
        notifyPlaybackPaused();
    prewarmNextFile (currentIndex.load());
    return true;
}

void PlaybackEngine::recordElapsedListening (const juce::String& path)
{
    if (playbackHistory == nullptr || listenStartMs <= 0.0)
        return;
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - listenStartMs) / 1000.0;
    playbackHistory->updateLastEntryDuration (path, elapsed);
}

void PlaybackEngine::closeListeningEvent (const juce::String& path)
{
    recordElapsedListening (path);
    listenStartMs = 0.0;
}

void PlaybackEngine::recordListeningDuration (const juce::String& path, bool)
{
    closeListeningEvent (path);
}

void PlaybackEngine::recordPlayStatistics (const juce::String& newPath)
{
    // Through the library when there is one: it keeps its cached record and statistics true.
    if (libraryDatabase != nullptr)
    {
        const auto now = juce::Time::currentTimeMillis();
        if (musicLibrary != nullptr)
            musicLibrary->recordTrackPlayed (newPath, now);
        else
            libraryDatabase->countTrackPlay (newPath, now);
    }

    const int index = currentIndex.load();
    if (! playbackFiles.isEmpty() && index >= 0 && index < playbackFiles.size() && playbackHistory != nullptr)
    {
        // The play event: history entry, play_events row and total_plays (trimmed every 256 plays).
        playbackHistory->recordPlay (playbackFiles.getReference (index));
        playbackHistory->updateLastEntryDuration (newPath, 0.0);
        listenStartMs = juce::Time::getMillisecondCounterHiRes();
        volumeAtListenStart = volumeLinear;
    }
}

void PlaybackEngine::prewarmNextFile (int index)
{
    if (playbackFiles.isEmpty() || playbackMode == Random || playbackMode == RepeatOne)
        return;

    int next = index + 1;
    if (next >= playbackFiles.size())
        next = 0;
    if (next == index)
        return;

    const juce::String path = playbackFiles[next].filePath;
    if (path.isEmpty() || path.startsWith ("http"))
        return;

    std::thread ([path] {
        juce::FileInputStream in { juce::File (path) };
        if (in.openedOk())
        {
            char buffer[4096];
            in.read (buffer, (int) sizeof (buffer));
        }
    }).detach();
}

void PlaybackEngine::toggleFavoriteForCurrentTrack()
{
    const auto path = currentFile.filePath;
    if (musicLibrary == nullptr || path.isEmpty())
        return;
    libraryToggleFavorite (path);
    notifyFavoriteStateChanged (path, libraryIsFavorite (path));
}

//==================================================================================================
// Music library calls: the one place each of them joins the library the host attached.

bool PlaybackEngine::libraryIsFavorite (const juce::String& path) const
{
    return musicLibrary != nullptr && musicLibrary->isFavorite (path);
}

void PlaybackEngine::libraryToggleFavorite (const juce::String& path)
{
    if (musicLibrary != nullptr)
        musicLibrary->toggleFavorite (path);
}

bool PlaybackEngine::libraryFindFile (const juce::String& path, MusicFile& out) const
{
    return musicLibrary != nullptr && musicLibrary->findFileByPath (path, out);
}

void PlaybackEngine::libraryRecordListeningEvent (const juce::String& path, double listened, double trackLength)
{
    if (musicLibrary != nullptr)
        musicLibrary->recordListeningEvent (path, listened, trackLength);
}

//==================================================================================================
// Play queue

void PlaybackEngine::setContextCleared()
{
    keptWhilePlaying = {};
    // The list no longer is what the view shows: a saved context would restore the wrong list,
    // and the next track started must not name that view again (kind 1: a list of its own).
    playbackContext = {};
    playbackSourceKind = 1;
}

void PlaybackEngine::setCurrentPlaybackFiles (const juce::Array<MusicFile>& files)
{
    if (&files == &playbackFiles)
        return;
    playbackFiles = files;
    keptWhilePlaying = {};
}

void PlaybackEngine::clearQueue()
{
    if (playbackFiles.isEmpty())
        return;

    setContextCleared();
    if (transportSource.isPlaying() || isSourceLoaded() || radioActive.load() || pageFallbackActive.load()
        || currentFile.filePath.isNotEmpty())
    {
        clearPlaybackWithTheQueue();
        return;
    }

    playbackFiles.clearQuick();
    playbackFiles.minimiseStorageOverheads();
    currentIndex.store (-1);
    notifyQueueChanged();
}

void PlaybackEngine::clearPlaybackWithTheQueue()
{
    // With no queue, Play has nothing to start: a track left loaded would stay named in the bar
    // and the remotes while every Play ignores it. Nothing from before a radio comes back either.
    trackBeforeRadio = MusicFile();
    indexBeforeRadio = -1;
    stopAndClearPlayback();
}

void PlaybackEngine::removeQueueItem (int index)
{
    if (index < 0 || index >= playbackFiles.size())
        return;

    const int current = currentIndex.load();
    const bool wasPlaying = index == current && transportSource.isPlaying();

    playbackFiles.remove (index);
    setContextCleared();

    if (playbackFiles.isEmpty())
    {
        currentIndex.store (-1);
        if (wasPlaying || isSourceLoaded() || radioActive.load() || pageFallbackActive.load() || currentFile.filePath.isNotEmpty())
        {
            clearPlaybackWithTheQueue();
            return;
        }
    }
    else if (index == current)
    {
        const int newIndex = juce::jmin (index, playbackFiles.size() - 1);
        currentIndex.store (newIndex);
        if (wasPlaying && playRequestCallback)
            playRequestCallback (playbackFiles[newIndex], newIndex);
    }
    else if (index < current)
    {
        currentIndex.store (current - 1);
    }

    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::moveQueueItem (int from, int to)
{
    const int size = playbackFiles.size();
    if (from < 0 || to < 0 || from >= size || to > size || from == to)
        return;

    const MusicFile moved = playbackFiles[from];
    playbackFiles.remove (from);
    const int dest = from < to ? to - 1 : to;
    if (dest >= playbackFiles.size())
        playbackFiles.add (moved);
    else
        playbackFiles.insert (dest, moved);

    const int c = currentIndex.load();
    if (from == c)
        currentIndex.store (dest);
    else if (from < c && c <= to)
    {
        if (to != c)
            currentIndex.store (c - 1);
    }
    else if (to <= c && c < from)
        currentIndex.store (c + 1);

    setContextCleared();
    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::addQueueItem (const MusicFile& file, int index)
{
    if (file.filePath.isEmpty())
        return;

    const int pos = (index >= 0 && index < playbackFiles.size()) ? index : playbackFiles.size();
    playbackFiles.insert (pos, file);

    const int c = currentIndex.load();
    if (c >= 0 && c >= pos)
        currentIndex.store (c + 1);

    setContextCleared();
    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::addQueueItems (const juce::Array<MusicFile>& files, int index)
{
    // The queue is built once: inserted one by one, every later entry moved once per file, and a
    // list of the library played next after the library took many minutes.
    const int added = (int) std::count_if (files.begin(), files.end(), [] (const MusicFile& f) { return f.filePath.isNotEmpty(); });
    if (added == 0)
        return;
    const int pos = (index >= 0 && index < playbackFiles.size()) ? index : playbackFiles.size();
    juce::Array<MusicFile> queue;
    queue.ensureStorageAllocated (playbackFiles.size() + added);
    for (int i = 0; i < pos; ++i)
        queue.add (std::move (playbackFiles.getReference (i)));
    for (const auto& f : files)
        if (f.filePath.isNotEmpty())
            queue.add (f);
    for (int i = pos; i < playbackFiles.size(); ++i)
        queue.add (std::move (playbackFiles.getReference (i)));
    playbackFiles.swapWith (queue);

    const int c = currentIndex.load();
    if (c >= 0 && c >= pos)
        currentIndex.store (c + added);

    setContextCleared();
    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::followEditedList (juce::Array<MusicFile> files)
{
    std::unordered_map<juce::String, int> listed;
    listed.reserve ((size_t) files.size());
    for (int i = 0; i < files.size(); ++i)
        listed.emplace (files.getReference (i).filePath, i);
    const auto placeOf = [&listed] (const MusicFile& f)
    {
        const auto found = listed.find (f.filePath);
        return found != listed.end() ? found->second : -1;
    };

    const int current = locateCurrentEntry();
    int index = juce::jmin (currentIndex.load(), files.size() - 1);
    keptWhilePlaying = {};
    if (current >= 0)
    {
        index = placeOf (playbackFiles.getReference (current));
        if (index < 0)
        {
            keptWhilePlaying = currentFile.filePath;
            // Before the first later entry the list kept, else after the last earlier one.
            for (int j = current + 1; j < playbackFiles.size() && index < 0; ++j)
                index = placeOf (playbackFiles.getReference (j));
            for (int j = current - 1; j >= 0 && index < 0; --j)
                if (const int at = placeOf (playbackFiles.getReference (j)); at >= 0)
                    index = at + 1;
            index = juce::jmax (0, index);
            files.insert (index, playbackFiles.getReference (current));
        }
    }

    bool same = files.size() == playbackFiles.size() && index == currentIndex.load();
    for (int i = 0; same && i < files.size(); ++i)
        same = files.getReference (i).filePath == playbackFiles.getReference (i).filePath;
    playbackFiles = std::move (files);
    currentIndex.store (index);
    if (same)
        return;
    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::forgetDeletedFile (const juce::String& path)
{
    const int current = locateCurrentEntry();
    int index = currentIndex.load();
    bool removed = false;
    for (int i = playbackFiles.size(); --i >= 0;)
        if (i != current && playbackFiles.getReference (i).filePath == path)
        {
            playbackFiles.remove (i);
            index -= i < index ? 1 : 0;
            removed = true;
        }
    if (! removed)
        return;
    currentIndex.store (index);
    retargetGaplessNext();
    notifyQueueChanged();
}

void PlaybackEngine::setPlaylistViewSource (int index)
{
    playbackSourceKind = 2;
    currentPlaylistIndex = index;
    currentPlaylistId = {};
    keptWhilePlaying = {};
    if (musicLibrary != nullptr)
        if (const auto items = musicLibrary->getPlaylistItems(); juce::isPositiveAndBelow (index, items.size()))
            currentPlaylistId = items.getReference (index).id;
}

void PlaybackEngine::detachFromPlaylistView()
{
    setContextCleared();
    currentPlaylistIndex = -1;
    currentPlaylistId = {};
}

void PlaybackEngine::savePlayQueue (const juce::File& file)
{
    if (unreadQueueFile == file && (file.exists() || file.getSiblingFile (file.getFileName() + ".tmp").exists()))
    {
        ErrorLogger::logTagged ("PlayQueue", "Not saving the play queue: " + file.getFullPathName()
                                                 + " could not be read at start and is kept as it is");
        return;
    }

    auto* root = new juce::DynamicObject();
    juce::var object (root);
    root->setProperty ("v", 2);

    if (playbackContext.isNotEmpty())
    {
        root->setProperty ("ctx", playbackContext);
        root->setProperty ("index", currentIndex.load());
    }
    else
    {
        if (playbackFiles.isEmpty())
        {
            file.deleteFile();
            return;
        }
        root->setProperty ("index", currentIndex.load());
        juce::Array<juce::var> items;
        for (const auto& entry : playbackFiles)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("path", entry.filePath);
            item->setProperty ("cover", entry.coverArtCacheKey);
            items.add (juce::var (item));
        }
        root->setProperty ("items", items);
    }

    // Streamed into the file, never built as one text: a library-sized queue is megabytes, and
    // any pass that copies the whole text per line (as a line-ending rewrite once did) stalls the
    // quit for minutes. JUCE's JSON writer ends its lines with CR LF. Only a complete, flushed
    // file replaces the previous queue: a write that fails halfway (a full disk) keeps it.
    juce::String error;
    const bool written = korvo::safeio::writeFileAtomicallyStreamed (file, [&object] (juce::OutputStream& out)
    {
        juce::JSON::writeToStream (out, object, false);
        return true;
    }, error);
    if (written)
        SharedSettings::reportWriteSucceeded (file);
    else
        SharedSettings::reportWriteFailed (file, error, false); // saved at quit: no window left to tell
}

PlaybackEngine::QueueFileRead PlaybackEngine::readPlayQueueFile (const juce::File& file, SavedQueue& out)
{
    out = {};
    juce::File source = file;
    const juce::File tmp = file.getSiblingFile (file.getFileName() + ".tmp");
    if (! source.existsAsFile() && tmp.existsAsFile())
        source = tmp;
    if (! source.existsAsFile())
        return QueueFileRead::absent;

    // A damaged file is set aside for the user; one that cannot be moved stays where it is,
    // and then no save of this run replaces it.
    const auto rejected = [this, &file, &source] (const juce::String& why)
    {
        if (! korvo::safeio::setAsideUnusableFile (source, why))
            unreadQueueFile = file;
        return QueueFileRead::damaged;
    };

    juce::var parsed;
    juce::String error;
    if (! korvo::safeio::loadJsonFile (source, parsed, error, { maxQueueFileBytes, maxQueueFileDepth }))
        return korvo::safeio::isMissingFileError (error) ? QueueFileRead::absent : rejected (error);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return rejected ("not a JSON object");

    const auto& ctx = object->getProperty ("ctx");
    const auto& index = object->getProperty ("index");
    if (const auto* items = object->getProperty ("items").getArray())
    {
        for (const auto& item : *items)
        {
            const auto path = item.getProperty ("path", {}).toString();
            if (path.isEmpty())
                continue;
            MusicFile entry;
            entry.filePath = path;
            entry.fileName = path.fromLastOccurrenceOf ("/", false, false);
            entry.title = entry.fileName.upToLastOccurrenceOf (".", false, false);
            entry.coverArtCacheKey = item.getProperty ("cover", {}).toString();
            out.items.add (entry);
        }
    }
    out.context = ctx.isString() ? ctx.toString() : juce::String();
    out.index = (index.isInt() || index.isInt64() || index.isDouble()) ? (int) index : -1;
    return QueueFileRead::loaded;
}

bool PlaybackEngine::restorePlayQueue (const juce::File& file)
{
    SavedQueue saved;
    if (readPlayQueueFile (file, saved) != QueueFileRead::loaded)
        return false;
    playbackContext = saved.context;
    currentIndex.store (saved.index);
    if (playbackFiles.isEmpty())
        playbackFiles = saved.items;
    return true;
}

//==================================================================================================
// Loudness normalisation

double PlaybackEngine::computeLoudnessGainDb (double lufs, double truePeak)
{
    double gainDb = juce::jlimit (-30.0, 30.0, targetLufs - lufs);
    // Nothing after this stage limits: keep the loudest inter-sample peak at -1 dBTP.
    if (truePeak > unmeasuredTruePeakLimit && std::isfinite (truePeak))
        gainDb = juce::jmin (gainDb, maxTruePeakDb - truePeak);
    return gainDb;
}

void PlaybackEngine::applyLoudnessNormalization (const MusicFile* file)
{
    if (file == nullptr || ! loudnessNormalizationEnabled.load() || libraryDatabase == nullptr)
    {
        setLoudnessTarget (1.0f);
        return;
    }

    double lufs = MusicFile::lufsNotMeasured, truePeak = MusicFile::truePeakNotMeasured;
    bool measured = false;
    {
        auto& db = *libraryDatabase;
        const juce::ScopedLock sl (db.mutex);
        auto st = db.connection.prepareCached ("SELECT integrated_lufs, true_peak FROM tracks WHERE file_path = ? LIMIT 1;");
        if (st.isValid())
        {
            st.bindText (1, file->filePath);
            if (st.step() && ! st.isNull (0))
            {
                lufs = st.getDouble (0);
                truePeak = st.isNull (1) ? MusicFile::truePeakNotMeasured : st.getDouble (1);
                measured = lufs > unmeasuredLufsLimit;
            }
            st.reset();
        }
    }

    if (! measured)
    {
        setLoudnessTarget (1.0f);
        return;
    }

    setLoudnessTarget ((float) std::pow (10.0, computeLoudnessGainDb (lufs, truePeak) * 0.05));
}

void PlaybackEngine::storeMeasuredLoudness (const juce::String& path, double integratedLufs, double truePeak)
{
    // Through the library when there is one: it keeps its cached record true.
    if (libraryDatabase != nullptr)
    {
        if (musicLibrary != nullptr)
            musicLibrary->storeTrackLoudness (path, integratedLufs, truePeak);
        else
            libraryDatabase->storeTrackLoudness (path, integratedLufs, truePeak);
    }
    for (auto& f : playbackFiles)
        if (f.filePath == path)
        {
            f.integratedLufs = integratedLufs;
            f.truePeak = truePeak;
        }
    if (currentFile.filePath == path)
    {
        currentFile.integratedLufs = integratedLufs;
        currentFile.truePeak = truePeak;
        applyLoudnessNormalization (&currentFile);
    }
}

//==================================================================================================
// Effect switches

void PlaybackEngine::forEachEffectToggle (std::function<void (const char*, int, std::function<bool()>,
                                                              std::function<void (bool)>)> visitor)
{
    auto simple = [&visitor] (const char* name, int id, std::atomic<bool>& flag)
    {
        visitor (name, id,
                 [&flag] { return ! flag.load (std::memory_order_acquire); },
                 [&flag] (bool enabled) { flag.store (! enabled, std::memory_order_release); });
    };

    simple ("Equalizer", 0, equalizer.bypassed);
    simple ("Reverb", 8, reverb.bypassed);
    simple ("Speaker Sim", 9, speakerSimulation.bypassed);
    simple ("Tube Sat", 3, tubeSaturation.bypassed);
    simple ("Transient", 5, transientShaper.bypassed);
    simple ("MUSES02", 4, muses02.bypassed);
    simple ("M/S Phase", 7, midSidePhaseRotation.bypassed);

    auto* psycho = &psychoacousticEQ;
    visitor ("Psycho EQ", 1,
             [psycho] { return ! psycho->bypassed.load (std::memory_order_acquire); },
             [psycho] (bool enabled)
             {
                 if (psycho->bypassed.load() != ! enabled)
                     psycho->reset();
                 psycho->bypassed.store (! enabled, std::memory_order_release);
             });

    simple ("Crossover", 18, crossover.bypassed);
    simple ("DSEE", 2, dsee.bypassed);
    simple ("Time Domain", 11, timeDomain.bypassed);
    simple ("Dual Delay", 10, dualDelay.bypassed);

    auto* comp = &compressor;
    visitor ("Compressor", 6,
             [comp] { return ! comp->bypassed.load (std::memory_order_acquire); },
             [comp] (bool enabled)
             {
                 comp->bypassed.store (! enabled, std::memory_order_release);
                 comp->multiband.bypassed.store (! enabled, std::memory_order_release);
             });

    simple ("Ambisonic Spatial", 12, ambisonicSpatial.bypassed);
    simple ("Environment", 17, environment.bypassed);
    simple ("Zaviv DSP", 19, zavivDsp.bypassed);
}

//==================================================================================================
// Exclusive output and per-device profiles

void PlaybackEngine::setExclusivePassthrough (bool enabled)
{
    if (dspSource != nullptr)
        dspSource->passthrough.store (enabled);
    notifyPassthroughChanged (enabled);
}

juce::String PlaybackEngine::getCurrentOutputDeviceId() const
{
    ensureInitialised();
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName());
    return {};
}

void PlaybackEngine::matchExclusiveSampleRateToSource (double sourceRate)
{
    if (sourceRate <= 0.0 || deviceRateChangeInProgress)
        return;
    ensureInitialised();
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || device->getTypeName() != ExclusiveOutput::typeName)
        return;

    const auto rates = device->getAvailableSampleRates();
    const double current = device->getCurrentSampleRate();
    if (rates.isEmpty() || std::abs (current - sourceRate) < 1.0)
        return;

    double target = 0.0;
    for (auto r : rates)
        if (std::abs (r - sourceRate) < 1.0)
            target = r;

    if (target <= 0.0)
    {
        const auto* profile = outputProfiles.getProfile (
            OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName()));
        if (profile == nullptr || profile->sampleRateLimit <= 0.0)
            return;
        for (auto r : rates)
            if (r <= profile->sampleRateLimit && r > target)
                target = r;
        if (target <= 0.0 || std::abs (current - target) < 1.0)
            return;
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    if (std::abs (setup.sampleRate - target) < 1.0)
        return;

    const bool previous = deviceRateChangeInProgress;
    deviceRateChangeInProgress = true;
    setup.sampleRate = target;
    deviceManager.setAudioDeviceSetup (setup, true);
    deviceRateChangeInProgress = previous;

    char line[160];
    std::snprintf (line, sizeof (line), "device rate follows source: %g Hz -> %g Hz", sourceRate, target);
    juce::Logger::writeToLog ("[ALSAExclusive] " + juce::String (line));
}

void PlaybackEngine::saveOutputDeviceProfile()
{
    // A quit while the device still opens (a server that does not answer) waits for nothing:
    // no profile was applied to it yet, so there is nothing of it to keep.
    if (isWaitingForOutputDevice())
        return;
    const auto id = getCurrentOutputDeviceId();
    if (id.isNotEmpty() && effectBank != nullptr)
    {
        outputProfiles.captureDsp (id, *effectBank);
        outputProfiles.captureDeviceSetup (deviceManager);
    }
    outputProfiles.save();
}

//==================================================================================================
void PlaybackEngine::loadLyricsForCurrentTrack()
{
    if (currentFile.filePath.isNotEmpty() && juce::File::isAbsolutePath (currentFile.filePath))
    {
        loadLyricsForFile (juce::File (currentFile.filePath));
        return;
    }
    currentLyrics.clear();
    notifyLyricsCleared();
}

void PlaybackEngine::loadLyricsForFile (const juce::File& audioFile)
{
    const auto ttml = audioFile.withFileExtension ("ttml");
    const auto lrc = audioFile.withFileExtension ("lrc");
    const double position = transportSource.getCurrentPosition();

    if (ttml.existsAsFile())
    {
        currentLyrics.loadTtmlFile (ttml);
        if (! currentLyrics.entries.isEmpty())
        {
            currentLyrics.setCurrentTime (position, lyricsTimeOffset);
            notifyLyricsLoaded (audioFile, true);
            return;
        }
    }
    if (lrc.existsAsFile())
    {
        currentLyrics.loadLrcFile (lrc);
        currentLyrics.setCurrentTime (position, lyricsTimeOffset);
        notifyLyricsLoaded (audioFile, true);
        return;
    }
    currentLyrics.clear();
    notifyLyricsLoaded (audioFile, false);
}

void PlaybackEngine::advanceLyricsClock (double positionSeconds)
{
    if (! currentLyrics.entries.isEmpty())
        currentLyrics.setCurrentTime (positionSeconds, lyricsTimeOffset);
}

void PlaybackEngine::searchAndDownloadLyrics (const MusicFile& track, std::function<void (bool, const juce::String&)> onDone)
{
    // No address (online services off, or the setting emptied): no lookup at all.
    if (lyricsServiceUrl.isEmpty())
    {
        if (onDone)
            juce::MessageManager::callAsync ([onDone] { onDone (false, "Online lyrics are off"); });
        return;
    }
    if (lyricsClient == nullptr)
        lyricsClient = std::make_unique<LrcGet> (lyricsServiceUrl);

    const bool local = juce::File::isAbsolutePath (track.filePath);
    if (! local || ! juce::File (track.filePath).existsAsFile())
    {
        if (onDone)
            juce::MessageManager::callAsync ([onDone] { onDone (false, "File not found"); });
        return;
    }

    const juce::File audioFile (track.filePath);
    TrackInfo info { track.title, track.artist, track.album, track.duration, track.filePath };
    auto flag = alive;
    lyricsClient->downloadLyricsAsync (info, LrcGet::getLrcFileForAudio (audioFile),
                                       [this, flag, audioFile, onDone] (const TrackInfo&, const LrcGet::DownloadResult& result)
                                       {
                                           if (! flag->load())
                                               return;
                                           const auto outcome = handleLyricsDownloadResult (audioFile, result.success, result.error);
                                           if (onDone)
                                               onDone (outcome.ok, outcome.message);
                                           notifyLyricsDownloadFinished (audioFile, outcome.ok);
                                       });
}

void PlaybackEngine::searchAndDownloadLyricsBatch (const juce::Array<MusicFile>& tracks, std::function<void (int, int)> onProgress,
                                                   std::function<void (int, int)> onComplete)
{
    auto finishEmpty = [onComplete]
    {
        if (onComplete)
            juce::MessageManager::callAsync ([onComplete] { onComplete (0, 0); });
    };
    if (tracks.isEmpty())
    {
        finishEmpty();
        return;
    }
    if (lyricsServiceUrl.isEmpty())
    {
        finishEmpty();
        return;
    }
    if (lyricsClient == nullptr)
        lyricsClient = std::make_unique<LrcGet> (lyricsServiceUrl);

    juce::Array<MusicFile> kept;
    for (const auto& t : tracks)
        if (juce::File::isAbsolutePath (t.filePath) && juce::File (t.filePath).existsAsFile())
            kept.add (t);
    if (kept.isEmpty())
    {
        finishEmpty();
        return;
    }

    struct BatchState
    {
        int total = 0;
        std::atomic<int> completed { 0 }, succeeded { 0 };
        std::function<void (int, int)> onProgress, onComplete;
    };
    auto state = std::make_shared<BatchState>();
    state->total = kept.size();
    state->onProgress = std::move (onProgress);
    state->onComplete = std::move (onComplete);

    auto flag = alive;
    for (const auto& track : kept)
    {
        const juce::File audioFile (track.filePath);
        TrackInfo info { track.title, track.artist, track.album, track.duration, track.filePath };
        lyricsClient->downloadLyricsAsync (info, LrcGet::getLrcFileForAudio (audioFile),
                                           [this, flag, audioFile, state] (const TrackInfo&, const LrcGet::DownloadResult& result)
                                           {
                                               if (! flag->load())
                                                   return;
                                               handleLyricsDownloadResult (audioFile, result.success, result.error);
                                               const int done = ++state->completed;
                                               if (result.success)
                                                   ++state->succeeded;
                                               if (state->onProgress)
                                                   state->onProgress (done, state->total);
                                               if (done == state->total)
                                                   if (auto complete = std::exchange (state->onComplete, nullptr))
                                                       complete (state->succeeded.load(), state->total);
                                           });
    }
}

PlaybackEngine::LyricsDownloadOutcome PlaybackEngine::handleLyricsDownloadResult (const juce::File& audioFile, bool success,
                                                                                  const juce::String& error)
{
    if (success)
    {
        const bool current = audioFile.getFullPathName() == currentFile.filePath;
        if (current)
            loadLyricsForFile (audioFile);
        auto message = juce::translate ("LyricsSavedTo") + audioFile.getFileName();
        if (current)
        {
            message << " - " << juce::translate ("NowDisplayingForTrack");
            notifyCurrentTrackLyricsDownloaded (trackids::trackId (currentFile.filePath));
        }
        return { true, message };
    }
    korvo::logLine ("LrcGet: failed to download lyrics for " + audioFile.getFullPathName() + " - " + error);
    return { false, audioFile.getFileNameWithoutExtension() + " - " + error };
}
