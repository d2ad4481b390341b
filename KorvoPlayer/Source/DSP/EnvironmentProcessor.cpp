/*
 * Mixes a looping sound into the audio passing through, after scaling that audio by an input gain.
 * A change of file name becomes a numbered request; a job on the loader thread decodes the file,
 * converts it to the device rate and publishes the buffer, which process() picks up at its next
 * block. Only the newest request may publish, and loadLock guards the request number, the names
 * and rates, and the count of loads in flight. Gains travel separately, through atomics that
 * process() feeds into its ramps. Each count taken for a load is given back by one finishLoad
 * call, on which waitForLoads depends.
 */
#include "DSP/EnvironmentProcessor.h"

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

#include <cmath>

namespace
{
const char* const soundPattern = "*.mp3;*.wav;*.aiff;*.aif;*.flac;*.ogg";

// Decoded ambience is bounded: ten minutes at the file's rate, eight channels.
constexpr double maxSeconds = 600.0;
constexpr int maxChannels = 8;

// The override is shared by all processors and can be read from any thread that looks up the
// folder, hence a lock of its own.
std::mutex overrideLock;
juce::File builtInOverride;

// NaN needs its own test, as it would slip through the clamp and reach the samples.
float gainOr (float v) noexcept { return std::isnan (v) ? 0.6f : juce::jlimit (0.0f, 1.0f, v); }

bool isPlainFile (const juce::File& f) { return f.existsAsFile(); }
} // namespace

//==============================================================================
void EnvironmentProcessor::Ramp::setTarget (float v) noexcept
{
    // process() passes the target in at every block; returning here keeps a ramp that is under way
    // from starting over each time.
    if (juce::approximatelyEqual (v, target))
        return;
    // No length is set before prepare, so the value is taken at once and the division below never
    // sees 0.
    if (length < 1)
    {
        rest (v);
        return;
    }
    target = v;
    left = length;
    // Measured from the current value, not the old target, so a change in mid-ramp bends the line
    // without a jump. At 48 kHz the length is 2400 samples, and going from 0.6 to 1.0 adds about
    // 0.00017 per sample.
    step = (target - current) / (float) length;
}

float EnvironmentProcessor::Ramp::next() noexcept
{
    if (left <= 0)
        return target;
    // The last step lands on the target itself, which drops the rounding error summed up by the
    // additions.
    if (--left == 0)
        current = target;
    else
        current += step;
    return current;
}

//==============================================================================
class EnvironmentProcessor::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (EnvironmentProcessor& p, juce::File f, juce::String n, double rate, juce::uint64 request)
        : juce::ThreadPoolJob ("ambience load"), owner (p), file (std::move (f)), name (std::move (n)), targetRate (rate),
          requestNumber (request) {}

    JobStatus runJob() override
    {
        juce::String error;
        double rate = 0;
        // The stop test takes loadLock, which is not recursive, so decode must run without that
        // lock held.
        auto buffer = decode (file, targetRate, error, [this] { return shouldExit() || superseded(); }, &rate);
        bool ok = buffer != nullptr;
        bool current = false;
        {
            // Published under the lock, so that a later request's sound cannot be replaced by
            // this one's.
            const std::lock_guard<std::mutex> l (owner.loadLock);
            current = requestNumber == owner.latestRequest;
            // A failed load leaves the old sound playing and loadedName unchanged. The next
            // prepare therefore sees that the wanted sound is not held and requests it again.
            if (ok && current)
            {
                owner.readPosition.store (0);
                owner.sounds.publish (std::move (buffer));
                owner.loadedName = name;
                owner.loadedRate = rate;
            }
        }
        if (! ok && current && ! shouldExit())
            juce::Logger::writeToLog ("[DSP] Environment sound \"" + name + "\" not loaded: " + error);
        // Runs on success, failure and supersession alike, because the request was counted when it
        // was made. A superseded job passes false for the report and stays silent.
        owner.finishLoad (ok && current, name, current);
        return jobHasFinished;
    }

private:
    bool superseded()
    {
        const std::lock_guard<std::mutex> l (owner.loadLock);
        return requestNumber != owner.latestRequest;
    }

    EnvironmentProcessor& owner;
    juce::File file;
    juce::String name;
    // 0 keeps the file's own rate.
    double targetRate;
    juce::uint64 requestNumber;
};

//==============================================================================
EnvironmentProcessor::EnvironmentProcessor() = default;

EnvironmentProcessor::~EnvironmentProcessor()
{
    // Comes before the jobs are stopped: a job cut short still goes through finishLoad, and the
    // callback it queues must find the flag cleared.
    alive->store (false);
    // Loads stop at their next chunk; the processor outlives every job.
    loader.removeAllJobs (true, -1);
}

juce::File EnvironmentProcessor::getUserEnvironmentDir() { return AppPaths::getDataFolder().getChildFile ("environment"); }

void EnvironmentProcessor::setBuiltInDirOverride (const juce::File& folder)
{
    const std::lock_guard<std::mutex> l (overrideLock);
    builtInOverride = folder;
}

// Tries the override, then the asset manager's root, then a search starting at the executable's
// folder. The result is an empty File when none is found, so callers test for that before using
// it.
juce::File EnvironmentProcessor::getBuiltInEnvironmentDir()
{
    {
        const std::lock_guard<std::mutex> l (overrideLock);
        if (builtInOverride != juce::File())
            return builtInOverride;
    }
    auto root = AssetsManager::getInstance().getAssetsRoot();
    if (root == juce::File())
        root = AssetsManager::findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    return root == juce::File() ? juce::File() : root.getChildFile ("sound").getChildFile ("environment");
}

// Keeps a name from leading out of the folder it is joined to: "rain.mp3" passes, while
// "../rain.mp3", ".rain.mp3" and " rain.mp3" do not.
bool EnvironmentProcessor::isBareName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 255 && ! name.containsAnyOf ("/\\") && ! name.startsWithChar ('.')
        && ! name.containsChar (0) && name.trim() == name;
}

// Lists the built-in folder first; a user file of the same name adds no second entry, in line with
// resolveEnvironmentFile, which picks the built-in one.
juce::StringArray EnvironmentProcessor::scanAvailableFiles()
{
    juce::StringArray names;
    for (const auto& dir : { getBuiltInEnvironmentDir(), getUserEnvironmentDir() })
    {
        if (! dir.isDirectory())
            continue;
        // Hidden files are dot files here; the listing skips them.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, soundPattern, juce::File::findFiles))
        {
            const auto n = entry.getFile().getFileName();
            if (isBareName (n))
                names.addIfNotAlreadyThere (n);
        }
    }
    return names;
}

juce::File EnvironmentProcessor::resolveEnvironmentFile (const juce::String& name)
{
    if (! isBareName (name))
        return {};
    for (const auto& dir : { getBuiltInEnvironmentDir(), getUserEnvironmentDir() })
        if (dir != juce::File() && isPlainFile (dir.getChildFile (name)))
            return dir.getChildFile (name);
    return {};
}

// Looks in the user's folder only, so it is also true for a name that resolves to a built-in file.
bool EnvironmentProcessor::isUserFile (const juce::String& name)
{
    return isBareName (name) && isPlainFile (getUserEnvironmentDir().getChildFile (name));
}

juce::AudioFormatManager& EnvironmentProcessor::getSharedFormatManager()
{
    // Built once, on first use, even when several threads arrive together. Readers are tried in
    // the order of registration, so that order decides which format opens a file that several can
    // handle.
    static juce::AudioFormatManager* manager = []
    {
        auto* m = new juce::AudioFormatManager();   // kept for the life of the process
        m->registerFormat (new CoreAudioAudioFormat(), false);
        m->registerBasicFormats();
        m->registerFormat (new DsdAudioFormat(), false);
        return m;
    }();
    return *manager;
}

EnvironmentParameters EnvironmentProcessor::defaultParameters()
{
    EnvironmentParameters p;
    const auto names = scanAvailableFiles();
    p.fileName = names.isEmpty() ? juce::String() : names[0];
    return p;
}

//==============================================================================
void EnvironmentProcessor::setParameters (const EnvironmentParameters& in)
{
    EnvironmentParameters p = in;
    p.inputGain = gainOr (p.inputGain);
    p.gain = gainOr (p.gain);
    bool refused = false;
    juce::String reload;
    bool changed = false;
    {
        const std::lock_guard<std::recursive_mutex> l (paramLock);
        // An empty name is accepted and means no sound. A refused one is replaced by the current
        // name, so the gains of the same call still take effect and no reload follows.
        if (p.fileName.isNotEmpty() && ! (isBareName (p.fileName) && scanAvailableFiles().contains (p.fileName)))
        {
            refused = true;
            p.fileName = params.fileName;
        }
        changed = p.fileName != params.fileName;
        params = p;
        reload = p.fileName;
    }
    inputGainShared.store (p.inputGain);
    gainShared.store (p.gain);
    if (refused)
    {
        juce::Logger::writeToLog ("[DSP] Environment sound name refused: \"" + in.fileName.substring (0, 80) + "\"");
        {
            // Pairs with the decrement in finishLoad; without it the count would drop below the
            // true number of loads. The request number stays as it is, so a load already running
            // goes on.
            const std::lock_guard<std::mutex> l (loadLock);
            ++loadsInFlight;
        }
        finishLoad (false, in.fileName);
    }
    if (changed)
        reloadFromFile (reload);
}

EnvironmentParameters EnvironmentProcessor::getParameters() const
{
    const std::lock_guard<std::recursive_mutex> l (paramLock);
    return params;
}

void EnvironmentProcessor::reloadFromFile (const juce::String& name)
{
    // Before the first prepare the rate is 0, which makes decode skip the conversion.
    const double rate = prepared.load() && sampleRate > 0 ? sampleRate : 0.0;
    juce::uint64 request = 0;
    {
        const std::lock_guard<std::mutex> l (loadLock);
        ++loadsInFlight;
        // Taking a new number is what cancels older jobs: they compare theirs with it between
        // chunks and once more before publishing.
        request = ++latestRequest;
        requestedName = name;
        requestedRate = rate;
        if (name.isEmpty())
        {
            // The empty buffer silences the ambience at once, with no job. Publishing it under the
            // same lock as the new number keeps an older load from putting its sound back
            // afterwards.
            sounds.publish (std::make_unique<juce::AudioBuffer<float>>());
            loadedName = {};
            loadedRate = 0;
        }
    }
    if (name.isEmpty())
    {
        finishLoad (true, name);
        return;
    }
    loader.addJob (new LoadJob (*this, resolveEnvironmentFile (name), name, rate, request), true);
}

// While a load is pending, the newest request decides, and one made at rate 0 does not count
// because its final rate is still unknown. Otherwise the held sound decides: loaded at 44100 it
// serves a 44100 Hz device, but 48000 Hz needs a new load.
bool EnvironmentProcessor::holdsOrLoads (const juce::String& name, double rate)
{
    const std::lock_guard<std::mutex> l (loadLock);
    if (loadsInFlight > 0)
        return requestedName == name && requestedRate > 0 && std::abs (requestedRate - rate) < 0.5;
    return loadedName == name && std::abs (loadedRate - rate) < 0.5;
}

void EnvironmentProcessor::finishLoad (bool ok, const juce::String& name, bool report)
{
    if (auto cb = report ? onLoadFinished : nullptr)
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            // The message may run after the processor is gone. The weak pointer then yields null,
            // and during destruction the flag is already false, so the callback is dropped in both
            // cases.
            std::weak_ptr<std::atomic<bool>> weak = alive;
            juce::MessageManager::callAsync ([weak, cb, ok, name]
            {
                if (auto a = weak.lock(); a != nullptr && a->load())
                    cb (ok, name);
            });
        }
    sounds.collect();
    const std::lock_guard<std::mutex> l (loadLock);
    // Lowered last, after the callback has been queued. A waiter is thus released once the report
    // is on its way, but not necessarily delivered.
    --loadsInFlight;
    loadsDone.notify_all();
}

bool EnvironmentProcessor::waitForLoads (int timeoutMs)
{
    std::unique_lock<std::mutex> l (loadLock);
    return loadsDone.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return loadsInFlight == 0; });
}

std::unique_ptr<juce::AudioBuffer<float>> EnvironmentProcessor::decode (const juce::File& file, double targetRate, juce::String& error,
                                                                        const std::function<bool()>& shouldStop, double* decodedRate)
{
    if (file == juce::File() || ! file.existsAsFile())
    {
        error = "no such file";
        return {};
    }
    std::unique_ptr<juce::AudioFormatReader> reader (getSharedFormatManager().createReaderFor (file));
    if (reader == nullptr)
    {
        error = "no reader for " + file.getFileName();
        return {};
    }
    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const double rate = reader->sampleRate;
    // Written as a negation so that a NaN rate is turned away too.
    if (channels < 1 || length < 1 || ! (rate > 0))
    {
        error = "empty or without channels";
        return {};
    }
    // Compared in floating point, before the length is narrowed to int. At 48 kHz the limit is
    // 28,800,000 frames per channel.
    if (channels > maxChannels || (double) length > maxSeconds * rate)
    {
        error = "longer than ten minutes or more than eight channels";
        return {};
    }

    const int n = (int) length;
    // Uses the same half-hertz tolerance as holdsOrLoads, so a file left unconverted also counts
    // as being at the device rate.
    const bool convert = targetRate > 0 && std::abs (rate - targetRate) >= 0.5;
    if (decodedRate != nullptr)
        *decodedRate = convert ? targetRate : rate;
    auto source = std::make_unique<juce::AudioBuffer<float>> (channels, n);
    source->clear();
    // Reading in pieces bounds how long a superseded load goes on before it notices.
    constexpr int chunk = 65536;
    for (int start = 0; start < n; start += chunk)
    {
        if (shouldStop && shouldStop())
        {
            error = "stopped";
            return {};
        }
        reader->read (source.get(), start, juce::jmin (chunk, n - start), start, true, true);
    }
    if (! convert)
        return source;

    // Source frames per output frame. One second at 44100 going to 48000 gives a ratio of 0.91875
    // and 48000 output frames.
    const double ratio = rate / targetRate;
    const auto outLength = (int) std::llround ((double) n * targetRate / rate);
    // Possible for tiny files: one frame at 192000 going to 44100 gives 0.23, which rounds to 0.
    if (outLength < 1)
    {
        error = "too short after rate conversion";
        return {};
    }
    // Fourth-order Lagrange over five neighbours, read around the loop: the sound's end
    // leads into its start, so the converted loop has no seam.
    auto out = std::make_unique<juce::AudioBuffer<float>> (channels, outLength);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = source->getReadPointer (ch);
        float* y = out->getWritePointer (ch);
        for (int j = 0; j < outLength; ++j)
        {
            if ((j & 65535) == 0 && shouldStop && shouldStop())
            {
                error = "stopped";
                return {};
            }
            // Computed from j each time, not summed up, so rounding errors do not build up over a
            // long file.
            const double p = j * ratio;
            const auto i = (juce::int64) std::floor (p);
            const double f = p - (double) i;
            double v = 0;
            for (int k = -2; k <= 2; ++k)
            {
                double w = 1;
                // The weight of neighbour k is 1 at its own position and 0 at the other four, so f
                // = 0 returns the source sample itself. For f = 0.5 the weights from -2 to 2 are
                // about 0.023, -0.156, 0.703, 0.469 and -0.039, which add up to 1.
                for (int m = -2; m <= 2; ++m)
                    if (m != k)
                        w *= (f - m) / (double) (k - m);
                // The remainder of a negative index is negative in C++, hence the added n and
                // second remainder: index -2 with n = 1000 becomes 998.
                v += w * x[(size_t) (((i + k) % n + n) % n)];
            }
            y[j] = (float) v;
        }
    }
    return out;
}

//==============================================================================
juce::var EnvironmentProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("fileName", p.fileName);
    o->setProperty ("inputGain", (double) p.inputGain);
    o->setProperty ("gain", (double) p.gain);
    return v;
}

void EnvironmentProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starts from the defaults, not from the current record: a missing gain becomes 0.6 and a
    // missing file name becomes empty, which turns the sound off.
    EnvironmentParameters p;
    if (state.hasProperty ("fileName"))
        p.fileName = state["fileName"].isString() ? state["fileName"].toString() : juce::String ("\x01");   // wrong type: refused
    double x;
    if (state.hasProperty ("inputGain") && DspJson::readNumber (state["inputGain"], x))
        p.inputGain = (float) x;
    if (state.hasProperty ("gain") && DspJson::readNumber (state["gain"], x))
        p.gain = (float) x;
    setParameters (p);
}

std::vector<DspParamDescriptor> EnvironmentProcessor::describeParameters()
{
    // The ids are the property names that toJson writes and fromJson reads, so they must change
    // together.
    DspParamDescriptor file;
    file.id = "fileName"; file.label = "Environment File"; file.type = "string"; file.min = 0; file.max = 1; file.step = 1;
    file.group = "Environment"; file.control = "file";
    auto input = DspParamDescriptor::makeFloat ("inputGain", "Input Gain", 0, 1, 0.01, 0.6, {}, "Environment");
    auto mix = DspParamDescriptor::makeFloat ("gain", "Mix Gain", 0, 1, 0.01, 0.6, {}, "Environment");
    input.control = mix.control = "slider";
    return { file, input, mix };
}

//==============================================================================
void EnvironmentProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    maxBlock = (int) spec.maximumBlockSize;
    const auto p = getParameters();
    inputRamp.length = mixRamp.length = (int) std::floor (0.05 * sampleRate);
    inputRamp.rest (p.inputGain);
    mixRamp.rest (p.gain);
    // Set before the reload below, which would otherwise still ask for the file's own rate.
    prepared.store (true);
    // The sound again at the new rate; one that has it already (or is being loaded at it) stays.
    if (p.fileName.isNotEmpty() && ! holdsOrLoads (p.fileName, sampleRate))
        reloadFromFile (p.fileName);
}

void EnvironmentProcessor::reset()
{
    inputRamp.length = mixRamp.length = (int) std::floor (0.05 * sampleRate);
    // Jumps to the end of any running ramp. The loaded sound stays and plays from its start.
    inputRamp.rest (inputRamp.target);
    mixRamp.rest (mixRamp.target);
    readPosition.store (0);
}

void EnvironmentProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // Leaves the position and ramps untouched, so the loop resumes where it stopped.
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = (int) block.getNumChannels();
    if (n == 0 || numCh == 0)
        return;
    // Only the first two channels are processed; further ones pass unchanged.
    float* out[2] = { block.getChannelPointer (0), numCh > 1 ? block.getChannelPointer (1) : nullptr };

    // Applied before the ambience is added, so it scales the music alone, and it works even when
    // no sound is loaded.
    inputRamp.setTarget (inputGainShared.load (std::memory_order_relaxed));
    if (! inputRamp.running())
    {
        if (inputRamp.target != 1.0f)
            for (auto* c : out)
                if (c != nullptr)
                    juce::FloatVectorOperations::multiply (c, inputRamp.target, n);
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const float g = inputRamp.next();
            out[0][i] *= g;
            if (out[1] != nullptr)
                out[1][i] *= g;
        }

    const auto* sound = sounds.acquire();
    if (sound == nullptr || sound->getNumChannels() < 1 || sound->getNumSamples() < 1)
        return;
    const int len = sound->getNumSamples();
    mixRamp.setTarget (gainShared.load (std::memory_order_relaxed));
    const float* a = sound->getReadPointer (0);
    // A mono sound feeds both sides from its one channel.
    const float* b = sound->getReadPointer (sound->getNumChannels() > 1 ? 1 : 0);
    int start = readPosition.load (std::memory_order_relaxed);
    int pos = start;
    // The stored position may lie beyond the end of a shorter sound that has just replaced the old
    // one.
    if (pos < 0 || pos >= len)
        pos = 0;
    for (int i = 0; i < n; ++i)
    {
        const float g = mixRamp.running() ? mixRamp.next() : mixRamp.target;
        out[0][i] += a[pos] * g;
        if (out[1] != nullptr)
            out[1][i] += b[pos] * g;
        if (++pos == len)
            pos = 0;
    }
    // A load that finished meanwhile restarts the loop of the new sound.
    readPosition.compare_exchange_strong (start, pos);
}
