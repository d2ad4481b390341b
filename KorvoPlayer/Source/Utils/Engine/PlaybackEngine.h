#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"
#include "Utils/DelayedCall.h"
#include "Utils/LyricsData.h"
#include "Utils/Engine/PlaybackStateListener.h"
#include "Utils/Engine/SilentPositionableSource.h"

#include "DSP/EqualizerProcessor.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/SpeakerSimulationProcessor.h"
#include "DSP/TubeSaturationProcessor.h"
#include "DSP/TransientShaperProcessor.h"
#include "DSP/Muses02Processor.h"
#include "DSP/MidSidePhaseRotationProcessor.h"
#include "DSP/PsychoacousticTargetEQProcessor.h"
#include "DSP/CrossoverProcessor.h"
#include "DSP/DSEEProcessor.h"
#include "DSP/TimeDomainProcessor.h"
#include "DSP/FFTAnalyzer.h"
#include "DSP/AlgorithmicSynthProcessor.h"
#include "DSP/ZavivDSPProcessor.h"
#include "DSP/DualDelayProcessor.h"
#include "DSP/CompressorProcessor.h"
#include "DSP/AirProcessor.h"
#include "DSP/AmbisonicSpatialProcessor.h"
#include "DSP/MonitoringProcessor.h"
#include "DSP/LoFiProcessor.h"
#include "DSP/EnvironmentProcessor.h"
#include "DSP/PluginManager.h"
#include "DSP/DSPChainOrder.h"
#include "DSP/DspEffectBank.h"
#include "DSP/DSPAudioSource.h"
#include "DSP/DSPConfigManager.h"
#include "DSP/DspParameterBridge.h"
#include "Utils/AudioIO/AvrtAudioCallback.h"
#include "Utils/AudioIO/NetworkStreamAudioSource.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "Utils/AudioIO/ReadAheadAudioSource.h"
#include "Utils/AudioIO/SoxrResampler.h"
#include "Utils/Engine/EngineServices.h"

class CoverManager;
class LrcGet;
class MusicLibrary;
namespace remote { class HttpServer; class OscManager; }

class PlaybackHistory;
class LibraryDatabase;
class AIRecommendationEngine;

// The transport's places and lengths are its source's frames over the rate it was last prepared
// at. A source handed over while no device has it prepared (the device was lost, or none has
// opened yet) is prepared at that same rate: left unprepared it would count its input's frames,
// and every length and place would be off by the ratio of the two rates.
class EngineTransport : public juce::AudioTransportSource
{
public:
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    // Message thread.
    void setSourceAtKeptRate (juce::PositionableAudioSource* newSource);

private:
    juce::CriticalSection lock; // a device may start on another thread
    double keptRate = 44100.0;  // the framework's own until it is first prepared
    int keptBlockSize = 512;
    bool prepared = false;
};

// The one object that plays audio: output device, formats, transport, every effect with the
// DSP chain, the current track and its playback list. Lives inside the main window for the
// window's whole life. All operations run on the message thread; the audio thread reaches it
// only through the DSP stage and the transport.
class PlaybackEngine : public juce::ChangeBroadcaster
{
    template <typename Owner>
    friend DspEffectBank bindEffectBank (Owner&) noexcept;

public:
    enum PlaybackMode
    {
        Sequential = 0,
        Random = 1,
        RepeatOne = 2
    };

    PlaybackEngine();
    ~PlaybackEngine() override;

    //==============================================================================================
    // Life cycle
    void initialise();
    // initialise in two halves: the first starts opening the output device on a thread of its
    // own (the device scan and a sound server's connection take a tenth of a second or more) and
    // returns; nothing may use the device manager until the second half has waited for it.
    // The second half runs by itself once the device has opened (a message the opening thread
    // posts), or earlier from the first call that needs the device: getDeviceManager, a track
    // loading, the device queries below. Message thread; the second half once, later calls return.
    void beginInitialise();
    void completeInitialise();
    bool isInitialiseCompleted() const noexcept { return initialiseCompleted; }
    // Begun and not completed: the device may still be opening.
    bool isWaitingForOutputDevice() const noexcept { return initialiseBegun && ! initialiseCompleted; }
    // Run once at the end of the second half: what the window does with the opened device.
    std::function<void()> onInitialiseCompleted;
    // The device manager once the second half has run. Message thread.
    juce::AudioDeviceManager& getDeviceManager();
    // The current device for what only shows it: none while it is still opening (no wait).
    juce::AudioIODevice* getOpenDevice() { return isWaitingForOutputDevice() ? nullptr : deviceManager.getCurrentAudioDevice(); }
    void shutdown();

    // True once initialise opened an output device; otherwise the reason the device layer gave.
    bool hasOutputDevice() const;
    juce::String getDeviceOpenError() const { return deviceOpenError; }

    // While nothing is loaded, nothing plays and the node graph is off, the output device rests:
    // stopped, and closed unless it is an exclusive device (which keeps its hardware), so its
    // thread does not wake for every block of silence. Loading a file or a stream starts it
    // again before the source is attached, so no block of the track is lost. Message thread.
    bool isOutputDeviceResting() const noexcept { return outputResting; }
    void wakeOutputDevice();
    // Keeps the device running for what plays on it beside the engine's sources (a sound
    // preview). Counted: each hold is released once.
    void holdOutputDevice();
    void releaseOutputDevice();
    // A device that stopped unasked (its sound server ended, it was unplugged) pauses playback
    // where the sound stopped and is tried again, every second at first and less often while it
    // stays unopenable; once it plays again, what played goes on. Told with true when it is
    // lost, false when it is back. Message thread.
    std::function<void (bool lost, const juce::String& deviceName)> onOutputDeviceLost;
    // While the device is lost: whether playback goes on by itself once it is back (it played,
    // or Play was pressed meanwhile), or stays paused.
    bool playsWhenOutputBack() const noexcept { return resumeWhenOutputBack; }

    //==============================================================================================
    // Listeners and notifications (delivered on the message thread, last registered first)
    void addPlaybackListener (PlaybackStateListener* listener);
    void removePlaybackListener (PlaybackStateListener* listener);
    int getNumPlaybackListeners() const noexcept { return playbackListeners.size(); }

    template <typename Callable>
    void postNotification (Callable&& callable);

    void notifyPlaybackStarted (const MusicFile& file);
    void notifyPlaybackPaused();
    void notifyPlaybackResumed();
    void notifyPlaybackStopped();
    void notifyNetworkStreamFailed (const juce::String& url, const juce::String& stationName, const juce::String& reason);
    void requestStopRadioFallback();
    void notifyPlaybackProgress (double position, double length);
    void notifySeeked (double position);
    void notifyLyricsLoaded (const juce::File& file, bool loaded);
    void notifyLyricsCleared();
    void notifyLyricsActiveEntryChanged (int index);
    void notifyLyricsDownloadFinished (const juce::File& file, bool success);
    void notifyCurrentTrackLyricsDownloaded (const juce::String& trackId);
    void notifyPlaybackModeChanged (int mode);
    void notifyMuteStateChanged (bool muted);
    void notifyVolumeChanged (float volume);
    void notifyCurrentLyricsTextChanged (const juce::String& text);
    void notifyCurrentFileChanged (const MusicFile& file, int index);
    void notifyQueueChanged();
    void notifyAlbumArtLoaded (const juce::Image& image);
    void notifyHighResCoverLoaded (const juce::Image& image);
    void notifyFavoriteStateChanged (const juce::String& path, bool favourite);
    void notifyDspStateChanged();
    void notifyPassthroughChanged (bool enabled);

    //==============================================================================================
    // Transport
    void play();
    void pause();
    void playPauseToggle();
    void stop();
    void seekToPosition (double seconds);
    void rewind10Seconds();
    void forward10Seconds();
    double getAccuratePlaybackPosition() const;
    double getTransportLengthSeconds() const;
    // The position reached as listening: 0 while the loaded track has not been started since it
    // was loaded (a restored track waiting at its resumed place was not heard up to there).
    double getListenedPosition (double positionReached) const noexcept { return loadedTrackStarted ? positionReached : 0.0; }
    void setVolumeLinear (float volume);
    void toggleMute();
    void toggleFavoriteForCurrentTrack();

    //==============================================================================================
    // Starting tracks, loading sources
    bool playMusicFile (const MusicFile& file, int index, juce::PropertiesFile* settings);
    void recordListeningDuration (const juce::String& path, bool unused = false);
    void prewarmNextFile (int index);
    // Local paths that are not regular files (FIFOs, devices) are refused before anything opens
    // them. A reader handed over with offerOpenedReader for the same path is used as it stands.
    bool loadAudioFile (const juce::String& path, const MusicFile* file);
    // A reader opened and probed off the message thread, for the next loadAudioFile of `path`;
    // a load of any other path drops it.
    void offerOpenedReader (const juce::String& path, std::unique_ptr<juce::AudioFormatReader> reader);
    void unloadAudio();
    void stopAndClearPlayback();
    bool isSourceLoaded() const noexcept { return fileSource != nullptr || silentSource != nullptr; }

    //==============================================================================================
    // Current-track lyrics (message thread). The engine's clock (advanceLyricsClock) is the only
    // writer of currentLyrics' active entry; a view that wants its own lead asks indexAt.
    void loadLyricsForCurrentTrack();
    // The ".ttml" beside the audio file when it gives at least one entry, else the ".lrc".
    void loadLyricsForFile (const juce::File& audioFile);
    // Called by the playback tick while playing: moves the active entry to position + offset.
    void advanceLyricsClock (double positionSeconds);
    LyricsData currentLyrics;
    float lyricsTimeOffset = 0.5f;

    // Looks the track's lyrics up online and saves them as its ".lrc"; onDone (may be empty)
    // runs once on the message thread with the outcome, and the lyrics are reloaded when the
    // track is the current one. Downloads run one at a time.
    void searchAndDownloadLyrics (const MusicFile& track, std::function<void (bool ok, const juce::String& message)> onDone);
    // Downloads lyrics for every track whose file exists, one after another. onProgress (done,
    // total) follows each result; onComplete (succeeded, total) runs once after the last, or at
    // once with (0, 0) when no file exists. Results after shut-down are dropped.
    void searchAndDownloadLyricsBatch (const juce::Array<MusicFile>& tracks, std::function<void (int done, int total)> onProgress,
                                       std::function<void (int succeeded, int total)> onComplete);
    struct LyricsDownloadOutcome
    {
        bool ok = false;
        juce::String message;
    };
    LyricsDownloadOutcome handleLyricsDownloadResult (const juce::File& audioFile, bool success, const juce::String& error);
    // The lyrics service (scheme and host); read when the client is first created.
    juce::String lyricsServiceUrl;
    std::unique_ptr<LrcGet> lyricsClient;

    //==============================================================================================
    // Current-track cover art (message thread). Every lookup belongs to the cover manager; a
    // result that arrives after another track's covers were asked for is dropped.
    void setCoverManager (CoverManager* manager) noexcept { coverManager = manager; }
    CoverManager* getCoverManager() const noexcept { return coverManager; }
    void loadAlbumArt (const juce::File& audioFile, const MusicFile* track);
    void startHighResCoverDownload (const MusicFile& track);
    const juce::Image& getCurrentAlbumArt() const noexcept { return currentAlbumArt; }
    const juce::Image& getHighResCover() const noexcept { return highResCover; }

    //==============================================================================================
    // Play order and track end
    void setPlaybackMode (PlaybackMode mode);
    void cyclePlaybackMode();
    void playNextFile();
    void playPreviousFile();
    void playFileAtIndex (int index);
    void handleRepeatOneOrNext();
    void handleTrackEnded();

    // The track-end detection the main window's playback timer runs on every tick.
    void checkTrackEnd();

    // Gapless track change (message thread, the playback tick; checkTrackEnd runs it first).
    // In the sequential order, once the current track has less than gaplessLeadSeconds left,
    // the next entry is opened off the message thread and, when it has the current track's
    // sample rate, queued to follow its last frame through the same converter. When that
    // track has begun to sound, the normal track change runs for it, except that it keeps
    // playing from the source already heard. Tracks of another rate change the normal way.
    void followGaplessNext();
    static constexpr double gaplessLeadSeconds = 20.0;

    //==============================================================================================
    // Play queue
    void setCurrentPlaybackFiles (const juce::Array<MusicFile>& files);
    void clearQueue();
    void removeQueueItem (int index);
    void moveQueueItem (int from, int to);
    void addQueueItem (const MusicFile& file, int index);
    // The files, in their order, at `index` (the end when out of range): one change of the queue.
    void addQueueItems (const juce::Array<MusicFile>& files, int index);
    // The list the queue came from changed (edited, sorted): `files` becomes the queue. The
    // current track plays on; a list without it keeps it where it stood among the entries the
    // list still has, so that next and previous go to its neighbours in the edited list.
    void followEditedList (juce::Array<MusicFile> files);
    // A file deleted from disk leaves the queue at once (an entry that plays stays: the caller
    // stops it), before the rescan that drops it from the lists has run.
    void forgetDeletedFile (const juce::String& path);
    // The queue is the list of sidebar item `index` (play-context kind 2). The item's id goes
    // with it: the window finds the list again when the items move, and lets go of it when gone.
    void setPlaylistViewSource (int index);
    // The list the queue came from is gone: the queue stays, a list of its own (kept as items).
    void detachFromPlaylistView();
    // Writes the queue file, or deletes it when there is nothing to keep. A queue file that
    // could not be read at start and is still in place is never overwritten or deleted.
    void savePlayQueue (const juce::File& file);

    // What a queue file holds: the playback context, the current index and the listed entries.
    struct SavedQueue
    {
        juce::String context;
        int index = -1;
        juce::Array<MusicFile> items;
    };
    enum class QueueFileRead { absent, loaded, damaged };
    // The queue file holds one object with a list of flat objects: far below these.
    static constexpr juce::int64 maxQueueFileBytes = 64 * 1024 * 1024;
    static constexpr int maxQueueFileDepth = 16;
    // Reads the queue file (or its ".tmp" sibling when the file itself is missing: an
    // interrupted save). A damaged, oversized or too deeply nested file is set aside as
    // "<name>.damaged-<time>" with a log line; one that cannot be moved is left alone by saves.
    QueueFileRead readPlayQueueFile (const juce::File& file, SavedQueue& out);

    // Start-up side of the queue file: takes "ctx" and "index" and, when the engine's list is
    // empty, the list from "items". An unreadable, truncated or malformed file changes nothing
    // and returns false.
    bool restorePlayQueue (const juce::File& file);

    //==============================================================================================
    // Loudness normalisation
    void applyLoudnessNormalization (const MusicFile* file);
    // The gain (dB) that brings a track of integrated loudness `lufs` to -14 LUFS, kept within
    // +-30 dB and, when the true peak is measured, low enough that the peak stays at -1 dBTP.
    static double computeLoudnessGainDb (double lufs, double truePeak);
    // A finished measurement of `path`: stored in the library's row and the engine's records of
    // that path, and the normalisation re-applied when it is the current track.
    void storeMeasuredLoudness (const juce::String& path, double integratedLufs, double truePeak);
    // The gains (linear) the output stage moves to; message thread.
    float getVolumeTarget() const noexcept { return volumeTarget; }
    float getLoudnessTarget() const noexcept { return loudnessTarget; }

    //==============================================================================================
    // Effect switches for menus, pages and remote interfaces
    void forEachEffectToggle (std::function<void (const char* name, int id, std::function<bool()> isEnabled,
                                                  std::function<void (bool)> setEnabled)> visitor);

    //==============================================================================================
    // Exclusive output and per-device profiles
    // Stores the DSP stage's bit-perfect passthrough flag and tells the listeners (always).
    void setExclusivePassthrough (bool enabled);
    // Switches an exclusive device to a new track's rate (or the profile's limit) so nothing
    // is resampled; does nothing on any other device type.
    void matchExclusiveSampleRateToSource (double sourceRate);
    // Stores the current device's effect state and the device setup in its profile, then saves.
    void saveOutputDeviceProfile();
    // Id of the device in use (empty without one).
    juce::String getCurrentOutputDeviceId() const;

    //==============================================================================================
    // Host callback and audio path
    std::function<void (const MusicFile&, int)> playRequestCallback;
    bool deviceRateChangeInProgress = false;
    juce::AudioFormatManager formatManager;
    // Decodes the loaded file on the read-ahead thread; the transport plays from it.
    juce::TimeSliceThread readAheadThread { "Read-ahead" }; // system thread names hold 15 characters
    std::unique_ptr<ReadAheadAudioSource> fileSource;
    // Raised before a remote track's source goes: its transfer and a read waiting on it end at once.
    std::shared_ptr<std::atomic<bool>> remoteTrackStop;
    void stopRemoteTrack();
    std::unique_ptr<SilentPositionableSource> silentSource;
    // The file or silent source at the device's rate (what the transport plays); freed first.
    std::unique_ptr<ResampledPositionableSource> resampledSource;
    // The next track, decoding ahead and queued in resampledSource after the current one (see
    // followGaplessNext); nextFilePath is what it holds or is being opened for.
    std::unique_ptr<ReadAheadAudioSource> nextFileSource;
    juce::String nextFilePath;
    double nextSourceSampleRate = 0.0; // nextFileSource's
    EngineTransport transportSource;
    juce::AudioSourcePlayer sourcePlayer;
    // The opening thread has it until the second half of initialise: getDeviceManager waits.
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AvrtAudioCallback> deviceCallback;
    OutputDeviceProfileManager outputProfiles;

    //==============================================================================================
    // Internet radio and HLS streams: the DSP stage pulls the network source instead of the
    // transport while a stream plays; the track from before the radio comes back when it stops.
    void playNetworkStream (const juce::String& url, const juce::String& name);
    void notifyRadioStarted (const juce::String& name);
    void stopNetworkStream();
    void stopRadio();
    void restorePreviousTrackAfterRadio();
    void notifyStreamTitleChanged (const juce::String& url, const juce::String& title);

    // A stream plays, natively or through the radio page's own player.
    bool isStreamActive() const noexcept { return radioActive.load() || pageFallbackActive.load(); }
    // The station of that stream (the translation of "InternetRadio" when it has no name).
    juce::String currentStationName() const;
    // What the faces show for the stream (message thread): a track without a file path, format
    // "Radio", the station as album; the ICY title split as "Artist - Title", the station
    // standing in for a missing artist, and for the title while the station sends none.
    MusicFile makeStreamTrack() const;

    std::unique_ptr<NetworkStreamAudioSource> netSource;
    StreamTimeouts networkStreamTimeouts; // handed to the network source at each stream start
    juce::String radioStreamTitle;        // the current stream's ICY title, message thread
    juce::String radioFailureReason;      // why the last stream had none (korvo::station keys), message thread

    // Network stream state
    std::atomic<bool> radioActive { false };
    juce::String radioName, radioUrl;
    std::atomic<bool> streamFailed { false };
    std::atomic<bool> streamConnected { false };
    std::atomic<int> radioGeneration { 0 };
    // Ends a failed stream once the source has played what it still held; goes with the engine.
    DelayedCall streamDrainCall;
    std::atomic<bool> pageFallbackActive { false };
    juce::String fallbackName, fallbackUrl;

    // Apple Music mirror: a poll once a second asks the music bridge what its player does; an
    // item that plays (or stays paused while nothing local is loaded) becomes the current track
    // and the transport drives the bridge instead. The production player never reports one.
    std::atomic<bool> appleMusicMirrorActive { false };
    std::atomic<bool> appleMusicIsPlaying { false };

    struct AppleMusicQueueItem
    {
        juce::String id, title, artist, artworkUrl;
        double durationSec = 0.0;
    };
    // What the mirror shows of the player (message thread): its current item and queue.
    struct AppleMusicMirror
    {
        bool playing = false;
        bool station = false;
        juce::String trackId, title, artist, album, artworkUrl;
        double durationSec = 0.0;
        double playbackTime = 0.0;          // the player's position when it was sampled
        juce::uint32 positionStampMs = 0;   // juce::Time::getMillisecondCounter at that sample
        int queueIndex = -1;
        juce::Array<AppleMusicQueueItem> queue;
    };
    AppleMusicMirror appleMusicMirror;
    bool appleMusicPollInFlight = false;
    juce::uint32 appleMusicLastPollMs = 0;
    juce::String appleMusicQueueSignature;
    std::unique_ptr<juce::Timer> appleMusicPollTimer;

    // Asks the bridge for its now-playing report, unless one asked less than 3 s ago is pending.
    void pollAppleMusicNowPlaying();
    // The poll timer, once, at the end of initialise.
    void startAppleMusicPolling();
    void handleAppleMusicJson (const juce::String& json);
    MusicFile makeAppleMusicMirrorFile() const;
    void stopAppleMusicMirror();
    // The mirrored item's position: the sampled one, advanced while it plays, up to its length.
    double appleMusicMirrorPosition() const;
    // Asks the external player to jump to that entry of its queue; nothing while the mirror is off.
    void playAppleMusicQueueIndex (int index);

    MusicFile trackBeforeRadio;
    int indexBeforeRadio = -1;

    // Effect processors (addresses stay fixed for the engine's life)
    EqualizerProcessor equalizer;
    ReverbProcessor reverb;
    SpeakerSimulationProcessor speakerSimulation;
    TubeSaturationProcessor tubeSaturation;
    TransientShaperProcessor transientShaper;
    Muses02Processor muses02;
    MidSidePhaseRotationProcessor midSidePhaseRotation;
    PsychoacousticTargetEQProcessor psychoacousticEQ;
    CrossoverProcessor crossover;
    DSEEProcessor dsee;
    TimeDomainProcessor timeDomain;
    FFTAnalyzer fftAnalyzer;
    AlgorithmicSynthProcessor algorithmicSynth;
    ZavivDSPProcessor zavivDsp;
    DualDelayProcessor dualDelay;
    CompressorProcessor compressor;
    AirProcessor air;
    AmbisonicSpatialProcessor ambisonicSpatial;
    MonitoringProcessor monitoring;
    LoFiProcessor loFi;
    EnvironmentProcessor environment;

    // DSP services
    PluginManager pluginManager;
    DSPConfigManager dspConfigManager;
    DSPChainOrder chainOrder;
    DspParameterBridge parameterBridge; // filled by initialise
    std::unique_ptr<DspEffectBank> effectBank;
    std::unique_ptr<DSPAudioSource> dspSource;
    juce::dsp::Gain<float> volumeGain;
    juce::dsp::Gain<float> loudnessGain;

    // Play state
    std::atomic<bool> loudnessNormalizationEnabled { false };
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> isMuted { false };
    float volumeLinear = 1.0f;
    float volumeTarget = 1.0f, loudnessTarget = 1.0f; // message thread; the stage has its own copy
    int playbackMode = Sequential;
    std::atomic<int> currentIndex { -1 };
    MusicFile currentFile;
    juce::String lastFinishedPath;
    // While playPreviousFile's request is handled: an entry that cannot be played is stepped
    // past in the same direction.
    bool steppingBack = false;
    int currentPlaylistIndex = -1;
    juce::String currentPlaylistId; // the id of item currentPlaylistIndex when the list was handed over
    // The current track its list lost (followEditedList): it leaves the queue with the next track.
    juce::String keptWhilePlaying;
    double sourceSampleRate = 44100.0;
    double listenStartMs = 0.0;
    bool loadedTrackStarted = false; // message thread; see getListenedPosition
    int sessionTrackCount = 0;
    juce::String previousGenre, previousArtist;
    float volumeAtListenStart = 1.0f;
    juce::Array<MusicFile> playbackFiles;

    // Remote control and host services (non-owning; each may be unset)
    std::function<bool (const juce::String& deviceName, double sampleRate)> onOutputSwitchRequest;
    // Who makes and ends the servers below (the remote layer, handed in by the window); while
    // it is unset the setup and reconnect calls do nothing.
    std::unique_ptr<RemoteServices> remoteServices;
    // The remote-control server: made by setupHttpServer once the library is open, restarted
    // after its settings change, stopped first thing at shut-down. Shared pointers so that the
    // engine lets them go without knowing their types.
    std::shared_ptr<remote::HttpServer> httpServer;
    void setupHttpServer();
    void reconnectHttpServer();
    // The OSC link, made and reconnected the same way.
    std::shared_ptr<remote::OscManager> oscManager;
    void setupOscManager();
    void reconnectOscManager();
    void shutdownRemoteControl();
    MusicLibrary* musicLibrary = nullptr;
    // Not owned; the server hands it to its routes.
    AIRecommendationEngine* recommendationEngine = nullptr;
    // Not owned; while it is null no listening signals are recorded.
    ListeningSignalSink* listeningSignals = nullptr;
    LibraryDatabase* libraryDatabase = nullptr; // the library's database: play counts, loudness
    PlaybackHistory* playbackHistory = nullptr;

    // Queue context: the kind of list playing (0 none, 1 ad hoc, 2 playlist view, 3 history,
    // 4 all music, 5 favourites or a user playlist) and the context text it gives.
    int playbackSourceKind = 0;
    juce::String playbackContext;
    juce::String restoredPlaybackPath;

    // Lifetime flags and listeners
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };
    std::atomic<bool> shutdownDone { false };
    juce::Array<PlaybackStateListener*> playbackListeners;

private:
    void transportStop();
    void transportStart();
    void recordElapsedListening (const juce::String& path);
    // The listening signal of the track left behind, for the signal sink.
    void recordListeningSignal (const juce::String& path, double listenedSeconds, double position, double length);
    void closeListeningEvent (const juce::String& path);
    void recordPlayStatistics (const juce::String& newPath);
    void setLoudnessTarget (float linear);
    void setVolumeTarget (float linear);
    void setContextCleared();
    // The queue is gone: playback and the current track go with it.
    void clearPlaybackWithTheQueue();
    // Logs why a file is not played ("cannot play") and returns false.
    bool refuseToPlay (const juce::String& path, const juce::String& reason);
    int locateCurrentEntry() const;

    bool libraryIsFavorite (const juce::String& path) const;
    void libraryToggleFavorite (const juce::String& path);
    bool libraryFindFile (const juce::String& path, MusicFile& out) const;
    void libraryRecordListeningEvent (const juce::String& path, double listened, double trackLength);
    int drawRandomIndex() const;
    // Skips that do not step through the list (mirror, radio, random); true when handled here.
    bool skipOutsideList (int direction);

    void coverFound (const MusicFile& track, bool embedded, juce::uint64 generation);
    void fetchNetworkCover (const MusicFile& track, juce::uint64 generation);

    CoverManager* coverManager = nullptr;
    juce::Image currentAlbumArt, highResCover;
    // Counts loadAlbumArt calls: each deferred cover step carries the value it started under.
    juce::uint64 coverGeneration = 0;

    juce::String deviceOpenError;
    std::thread deviceOpener;
    bool initialiseCompleted = false;
    bool initialiseBegun = false;
    // The second half, from the queries that need the device (some of them const).
    void ensureInitialised() const;

    bool hasNothingToPlay() const;
    // Rests the device after the current message, once whatever follows in the same turn (an
    // unload before a load) has run.
    void restOutputDeviceSoon();
    void restOutputDeviceIfIdle();
    bool outputResting = false;
    int outputHolds = 0;
    void watchOutputDevice();
    void openOutputDeviceThatAppeared();
    struct OutputWatch : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { if (onTick) onTick(); }
    } outputWatch;
    bool outputLost = false, resumeWhenOutputBack = false;
    // A device that is listed but does not open is tried again less and less often (1, 2, 4 …
    // checks apart, up to a bound), and at the next check once the devices listed change (one
    // plugged in, a sound server started). Its failure is logged once for each reason.
    struct OutputRetry
    {
        int interval = 0, checksLeft = 0;
        juce::String listed, reason;
    } outputRetry;
    bool outputRetryWaits (const juce::String& listedNow);
    void outputTryFailed (const juce::String& listedNow, const juce::String& deviceName, const juce::String& reason);
    // The device last in use: what is opened again once it is back.
    juce::String lostOutputName, lastOutputType;
    juce::AudioDeviceManager::AudioDeviceSetup lastOutputSetup;
    // The setup the manager had been told to use when the device was last in use (or at
    // start): a different one with no device open is a choice (another type in the settings,
    // no output), not a loss. `outputsAtChoice` is what was listed then; only a change in it
    // opens a device of the chosen type.
    juce::String chosenSetupSeen, outputsAtChoice;
    bool outputChosenWithoutDevice = false;
    juce::String chosenSetupNow();
    bool outputChoiceLeftNoDevice (juce::AudioIODevice* device);
    // The device now in use (one the player opened, one chosen in the settings): if it goes, it
    // is lost, whether or not a check saw it play.
    void noteOutputDeviceInUse (juce::AudioIODevice& device);
    // A device the manager opened or changed (a settings choice, a rate switch) runs again.
    struct DeviceChangeWatch : juce::ChangeListener
    {
        std::function<void()> onChange;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { if (onChange) onChange(); }
    } deviceChangeWatch;
    // A queue file that could not be read and is still where it was: saves leave it alone.
    juce::File unreadQueueFile;
    juce::String openedReaderPath;
    std::unique_ptr<juce::AudioFormatReader> openedReader;

    // Gapless change: the entry the next source is for, whether it is queued, the open under
    // way (a newer generation drops an older open's result), and while a change to it runs the
    // finished track's length.
    bool gaplessEntryWanted (MusicFile& entry, int& index) const;
    void openGaplessNext (const MusicFile& entry, int index);
    // How many channels of `reader` the read-ahead folds to stereo (0: none, its first two play).
    int channelsToFold (const juce::AudioFormatReader& reader);
    void gaplessNextOpened (juce::uint32 generation, std::unique_ptr<juce::AudioFormatReader> reader);
    // The next source has begun to sound: the track change runs now (before any other operation
    // reads the engine's state). True when it ran.
    bool settleGaplessArrival();
    void dropGaplessNext();
    // Tells the prepared next track the pace the current one is played at.
    void passPaceToNext();
    // The queue or the order changed: a next track opened for another entry is taken back and
    // the new one opened, at once (the audio thread may reach the join before the next tick);
    // true when the next entry differed from the one opened.
    bool retargetGaplessNext();
    MusicFile nextFileEntry;
    int nextFileIndex = -1;
    bool nextQueued = false;
    juce::uint32 nextOpenGeneration = 0;
    bool gaplessArriving = false;
    double gaplessFinishedLength = 0.0;
    std::unique_ptr<juce::ThreadPool> nextOpener; // made at the first open
    // A seek, while playing, to the very end of the track (where the next one starts) before
    // the next one is opened would reach the end at once, and the track would change the normal
    // way, with a gap: it waits for the next to be queued (the position shows the target
    // meanwhile). Negative: none waits.
    bool holdSeekForNext (double seconds);
    void releaseHeldSeek();
    double heldSeek = -1.0;

    JUCE_DECLARE_NON_COPYABLE (PlaybackEngine)
};

template <typename Callable>
void PlaybackEngine::postNotification (Callable&& callable)
{
    auto flag = alive;
    auto* engine = this;
    juce::MessageManager::callAsync ([engine, flag, fn = std::forward<Callable> (callable)]() mutable
    {
        if (! flag->load (std::memory_order_acquire))
            return;

        auto& listeners = engine->playbackListeners;
        for (int i = listeners.size(); --i >= 0;)
        {
            if (i >= listeners.size())
                continue;
            if (auto* l = listeners.getUnchecked (i))
                fn (l);
        }
    });
}
