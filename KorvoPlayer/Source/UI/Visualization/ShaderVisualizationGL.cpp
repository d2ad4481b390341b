#include "UI/Visualization/ShaderVisualizationGL.h"
#include "UI/Visualization/GlBackend.h"
#include "Shaders/AudioSceneShaders.h"
#include "Shaders/VideoEffectShaders.h"
#include "UI/Visualization/VideoPreviewRenderer.h"

namespace shadervis_detail
{
    using korvogl::Format;

    struct PassPlan
    {
        const char* fragment;
        Format format;
        float scale;
        int inputs[3];   // -1: the background texture, n: target n
        int numInputs;
        int outputIndex; // -1: the final render texture, n: target n
    };

    struct TargetPlan
    {
        Format format;
        float scale;
    };

    struct EffectPlan
    {
        juce::String source;
        std::vector<PassPlan> passes;
        std::vector<TargetPlan> targets;
        float outputScale = 1.0f;
    };

    EffectPlan singlePass (juce::String source)
    {
        EffectPlan plan;
        plan.source = std::move (source);
        plan.passes.push_back ({ "fs_main", Format::BGRA8, 1.0f, { -1, 0, 0 }, 1, -1 });
        return plan;
    }

    EffectPlan universeWithinPlan() { return singlePass (juce::String (KorvoShaders::prelude) + KorvoShaders::universeWithinBody); }

    // Software GL draws a 1728 x 972 frame of the full ray march in seconds; fewer steps keep
    // the scene's shape and most of its glow.
    constexpr int softwareFractalSteps = 24;

    EffectPlan planForEffect (int effect, bool softwareGL)
    {
        using namespace ShaderVisualizationCommon;
        const juce::String prelude (KorvoShaders::prelude);
        const juce::String video = prelude + KorvoShaders::videoCommon;
        switch (effect)
        {
            case AmbientFlow:      return singlePass (prelude + KorvoShaders::ambientFlowBody);
            case CyberGrid:        return singlePass (prelude + KorvoShaders::cyberGridBody);
            case SpectrumBars:     return singlePass (prelude + KorvoShaders::spectrumBarsBody);
            case Fractal:
                return singlePass (prelude + (softwareGL ? "#define FRACTAL_STEPS " + juce::String (softwareFractalSteps) + "\n" : juce::String())
                                   + KorvoShaders::fractalBody);
            case Vinly:            return singlePass (prelude + KorvoShaders::vinlyBody);
            case StaticBackground: return singlePass (prelude + KorvoShaders::staticBody);
            case AMVEffect: return singlePass (video + KorvoShaders::amvBody);
            case Vintage:   return singlePass (video + KorvoShaders::vintageBody);
            case Cinematic: return singlePass (video + KorvoShaders::cinematicBody);
            case Fuji:      return singlePass (video + KorvoShaders::fujiBody);
            case Anime:     return singlePass (video + KorvoShaders::animeBody);
            case AdaptiveSharpen:
            {
                EffectPlan plan;
                plan.source = video + KorvoShaders::adaptiveSharpenBody;
                plan.passes.push_back ({ "as_pass1", Format::BGRA8, 1.0f, { -1, 0, 0 }, 1, 0 });
                plan.passes.push_back ({ "as_pass2", Format::BGRA8, 1.0f, { 0, 0, 0 }, 1, -1 });
                plan.targets.push_back ({ Format::BGRA8, 1.0f });
                return plan;
            }
            case FSRCNNX:
            {
                EffectPlan plan;
                plan.source = video + KorvoShaders::fsrcnnxBody;
                plan.passes.push_back ({ "fsx_feat", Format::RGBA16F, 1.0f, { -1, 0, 0 }, 1, 0 });
                plan.passes.push_back ({ "fsx_up", Format::RGBA16F, 2.0f, { -1, 0, 0 }, 2, 1 });
                plan.passes.push_back ({ "fsx_refine", Format::BGRA8, 2.0f, { 1, 0, 0 }, 1, -1 });
                plan.targets.push_back ({ Format::RGBA16F, 1.0f });
                plan.targets.push_back ({ Format::RGBA16F, 2.0f });
                plan.outputScale = 2.0f;
                return plan;
            }
            default: return universeWithinPlan();
        }
    }

    void log (const juce::String& line) { juce::Logger::writeToLog (line); }

    // With KORVO_AV_SYNC_TRACE naming a file, one line per video picture shown: the monotonic
    // clock in milliseconds, the picture's presentation time and the time of the sound leaving
    // the output then (seconds), and the effect. For measuring picture against sound in the
    // running player; off otherwise.
    class PresentationTrace
    {
    public:
        static PresentationTrace& get()
        {
            static PresentationTrace trace;
            return trace;
        }

        bool isOn() const noexcept { return out != nullptr; }

        // Then the picture's way here (milliseconds on the same clock, 0 where a step was not
        // taken): the seek before it, its decoding pass's start, decoded, converted, handed out,
        // taken by the owner, handed over, drawn and read back (effects).
        void write (double pictureTime, double soundTime, int effect, const ShaderVisualizationGL::PictureTiming& t)
        {
            if (out == nullptr)
                return;
            std::fprintf (out, "%.3f %.4f %.4f %d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", juce::Time::getMillisecondCounterHiRes(),
                          pictureTime, soundTime, effect, t.decoder.seekMs, t.decoder.decodeStartMs, t.decoder.decodedMs,
                          t.decoder.convertedMs, t.decoder.handedOutMs, t.takenMs, t.handedOverMs, t.drawnMs, t.readBackMs);
            std::fflush (out);
        }

    private:
        PresentationTrace()
        {
            if (const char* path = std::getenv ("KORVO_AV_SYNC_TRACE"); path != nullptr && *path != 0)
                out = std::fopen (path, "w");
        }
        ~PresentationTrace()
        {
            if (out != nullptr)
                std::fclose (out);
        }

        std::FILE* out = nullptr;
    };

    // An effect's passes, each into `output` (no target index) or its target and reading `input`
    // (index -1) or targets; a pass whose target is missing or not made is left out.
    void drawPasses (korvogl::DrawState& state, const std::vector<PassPlan>& passes,
                     const std::vector<std::unique_ptr<korvogl::Program>>& programs,
                     const std::vector<std::unique_ptr<korvogl::Texture>>& targets, korvogl::Texture& output,
                     const korvogl::Texture* input, int w, int h)
    {
        auto target = [&targets] (int index) { return (size_t) index < targets.size() ? targets[(size_t) index].get() : nullptr; };
        for (size_t p = 0; p < passes.size() && p < programs.size(); ++p)
        {
            const auto& pass = passes[p];
            korvogl::Texture* out = pass.outputIndex < 0 ? &output : target (pass.outputIndex);
            if (out == nullptr || ! out->isValid())
                continue;
            const korvogl::Texture* inputs[3] = {};
            for (int j = 0; j < pass.numInputs && j < 3; ++j)
                inputs[j] = pass.inputs[j] < 0 ? input : target (pass.inputs[j]);
            state.drawPass (*programs[p], *out, 0, 0, (int) (pass.scale * (float) w), (int) (pass.scale * (float) h), inputs,
                            pass.numInputs, true);
        }
    }
}

using namespace shadervis_detail;

//==============================================================================
struct ShaderVisualizationGL::Impl
{
    struct Pipeline
    {
        std::vector<std::unique_ptr<korvogl::Program>> programs;
        std::vector<PassPlan> passes;
        std::vector<TargetPlan> targets;
        std::vector<std::unique_ptr<korvogl::Texture>> targetTextures;
        int targetWidth = 0, targetHeight = 0;
        float outputScale = 1.0f;
    };

    std::unique_ptr<korvogl::Context> context;
    std::unique_ptr<korvogl::DrawState> state;
    std::map<int, Pipeline> pipelines;
    korvogl::Texture backgroundTexture;
    // The upright video frame at its image size; letterboxed into backgroundTexture per frame.
    korvogl::Texture videoSourceTexture;
    std::unique_ptr<korvogl::Program> letterbox;
    korvogl::Texture renderTextures[2];
    korvogl::Readback readback;
    // Presentation times of the video pictures in the source texture, in each render texture,
    // and in the copy now being read back (negative: none).
    double uploadedTimestamp = -1.0, textureTimestamp[2] = { -1.0, -1.0 }, readbackPending = -1.0;
    PictureTiming uploadedTiming, textureTiming[2], readbackPendingTiming;
    // The effect each render texture was drawn with, and that of the copy being read back.
    int textureEffect[2] = { -1, -1 }, readbackPendingEffect = -1;
    bool rememberedResized = true;
    bool softwareGL = false;
    bool readingBackNow = false; // the copy under way is of the frame just drawn
    juce::String rendererName;

    // What the last frame drawn showed, and whether it has been read back yet.
    juce::uint64 uploadedPictures = 0; // pictures handed to videoSourceTexture so far
    struct Drawn
    {
        juce::uint64 picture = 0;
        int effect = -1, width = 0, height = 0, index = -1;
        juce::uint32 params = 0;
        bool readBack = true;
    } drawn;
    std::atomic<juce::uint32> paramsVersion { 0 };
};

//==============================================================================
// The display link: a monotonic timer on the thread that owns the GL context. Jobs posted by
// the message thread run between ticks, so when a waited job returns no old tick is running.
class ShaderVisualizationGL::RenderThread : public juce::Thread
{
public:
    struct Job
    {
        std::function<void()> fn;
        std::shared_ptr<juce::WaitableEvent> done;
    };

    explicit RenderThread (ShaderVisualizationGL& o) : juce::Thread ("KorvoShaderRenderLoop"), owner (o) {}

    ~RenderThread() override { stop(); }

    void stop()
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (10000);
    }

    void post (Job job)
    {
        {
            const std::lock_guard<std::mutex> l (jobsLock);
            jobs.push_back (std::move (job));
        }
        wake.signal();
    }

    // Brings the next tick forward to now (any thread): a new video picture is drawn when it
    // arrives, not up to a period later.
    void tickSoon()
    {
        tickRequested = true;
        wake.signal();
    }

    // Render thread only.
    void setRate (int hz)
    {
        rate = juce::jmax (0, hz);
        nextTickMs = juce::Time::getMillisecondCounterHiRes();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            runJobs();
            if (threadShouldExit())
                break;
            if (rate <= 0)
            {
                wake.wait (-1);
                continue;
            }
            const double period = 1000.0 / rate;
            double now = juce::Time::getMillisecondCounterHiRes();
            if (tickRequested.exchange (false))
                nextTickMs = std::min (nextTickMs, now);
            if (now >= nextTickMs)
            {
                owner.tick();
                nextTickMs += period;
                now = juce::Time::getMillisecondCounterHiRes();
                // A slow frame drops ticks instead of queueing them.
                if (nextTickMs < now)
                    nextTickMs = now;
            }
            wake.wait (juce::jmax (1, (int) std::ceil (nextTickMs - now)));
        }
        runJobs();
    }

private:
    void runJobs()
    {
        for (;;)
        {
            Job job;
            {
                const std::lock_guard<std::mutex> l (jobsLock);
                if (jobs.empty())
                    return;
                job = std::move (jobs.front());
                jobs.pop_front();
            }
            job.fn();
            if (job.done != nullptr)
                job.done->signal();
        }
    }

    ShaderVisualizationGL& owner;
    std::mutex jobsLock;
    std::deque<Job> jobs;
    juce::WaitableEvent wake;
    std::atomic<bool> tickRequested { false };
    int rate = 0;
    double nextTickMs = 0.0;
};

//==============================================================================
void ShaderVisualizationGL::RenderLock::enter()
{
    ++waiting;
    mutex.lock();
    --waiting;
    if (depth++ == 0)
        owner.store (std::this_thread::get_id());
}

void ShaderVisualizationGL::RenderLock::exit()
{
    if (--depth == 0)
        owner.store (std::thread::id());
    mutex.unlock();
}

//==============================================================================
ShaderVisualizationGL::ShaderVisualizationGL (EffectType initialEffect)
    : impl (std::make_unique<Impl>()),
      currentEffect ((int) initialEffect),
      startMs (juce::Time::getMillisecondCounterHiRes())
{
    setOpaque (true);
    safeSelf = this;
}

ShaderVisualizationGL::~ShaderVisualizationGL()
{
    if (renderThread != nullptr)
    {
        displayLinkHz = 0;
        cleanupRenderer();
        renderThread->stop();
        renderThread.reset();
    }
    impl.reset();
}

bool ShaderVisualizationGL::callOnRenderThread (std::function<void()> job, bool wait)
{
    if (renderThread == nullptr)
        return false;
    if (juce::Thread::getCurrentThreadId() == renderThread->getThreadId())
    {
        job();
        return true;
    }
    if (! renderThread->isThreadRunning())
        return false;
    // Holding renderLock, never wait: the render thread may be waiting for this lock to draw
    // its frame. The job runs once the lock is free.
    if (! wait || renderLock.isHeldByCurrentThread())
    {
        renderThread->post ({ std::move (job), nullptr });
        return false;
    }
    auto done = std::make_shared<juce::WaitableEvent>();
    renderThread->post ({ std::move (job), done });
    done->wait (-1);
    return true;
}

juce::String ShaderVisualizationGL::getRendererName() const
{
    const ScopedRenderLock l (const_cast<RenderLock&> (renderLock));
    return impl != nullptr ? impl->rendererName : juce::String();
}

//==============================================================================
void ShaderVisualizationGL::initialiseRenderer()
{
    if (initialised.load())
        return;
    if (renderThread == nullptr)
    {
        renderThread = std::make_unique<RenderThread> (*this);
        renderThread->startThread();
    }
    callOnRenderThread ([this]
    {
        bool ok = false;
        {
            const ScopedRenderLock l (renderLock);
            ok = initialiseOnRenderThread();
        }
        // Started after the lock is let go (on this thread the start runs inline anyway).
        if (ok && visibleFlag.load() && currentEffect.load() != ShaderVisualizationCommon::Video)
            startRenderLoop (rateForEffect (currentEffect.load()));
    });
}

bool ShaderVisualizationGL::initialiseOnRenderThread()
{
    if (initialised.load())
        return true;
    auto& I = *impl;
    if (I.context == nullptr)
    {
        juce::String error;
        I.context = korvogl::Context::createCurrent (error);
        if (I.context == nullptr)
        {
            log ("[Metal] GL device creation failed: " + error);
            return false;
        }
        I.rendererName = I.context->getRendererName();
        I.softwareGL = isSoftwareRendererName (I.rendererName);
        softwareRenderer = I.softwareGL;
        if (I.softwareGL)
            log ("[Metal] Software GL: render scale capped at " + juce::String (softwareRenderScale.load(), 2)
                 + ", fractal steps " + juce::String (softwareFractalSteps));
    }

    I.state = std::make_unique<korvogl::DrawState>();
    if (! I.state->create())
    {
        cleanupOnRenderThread();
        return false;
    }

    const int effect = currentEffect.load();
    ensureEffectInitialisedOnRenderThread (effect);
    if (effect != ShaderVisualizationCommon::Video && I.pipelines.count (effect) == 0)
    {
        log ("[Metal] Shader compile failed for effect " + juce::String (effect));
        cleanupOnRenderThread();
        return false;
    }

    // Opaque black until a background arrives.
    I.backgroundTexture.create (1, 1, korvogl::Format::BGRA8, false);
    initialised = true;
    if (backgroundImage.isValid())
        uploadBackgroundTexture();
    log ("[Metal] Init OK (" + I.rendererName + "). async readback + paint()");
    return true;
}

void ShaderVisualizationGL::cleanupRenderer()
{
    displayLinkHz = 0;
    callOnRenderThread ([this]
    {
        renderThread->setRate (0);
        const ScopedRenderLock l (renderLock);
        cleanupOnRenderThread();
    });
    const juce::ScopedLock il (imageLock);
    readbackImage = {};
}

void ShaderVisualizationGL::cleanupOnRenderThread()
{
    auto& I = *impl;
    I.readback.cancel();
    I.pipelines.clear();
    for (auto& t : I.renderTextures)
        t.release();
    I.backgroundTexture.release();
    I.videoSourceTexture.release();
    I.letterbox.reset();
    videoFrameReady = false;
    videoDisplayWidth = 0;
    videoDisplayHeight = 0;
    {
        const juce::ScopedLock il (imageLock);
        videoImage = {};
        videoTimestamp = -1.0;
    }
    I.state.reset();
    // The context goes with everything made in it; a later initialisation makes a new one.
    I.context.reset();
    videoEffectsQueued = false;
    frameInFlight = false;
    readbackResized = true;
    initialised = false;
    paused = false;
}

//==============================================================================
void ShaderVisualizationGL::ensureEffectInitialised (EffectType effect, bool wait)
{
    callOnRenderThread ([this, e = (int) effect]
    {
        const ScopedRenderLock l (renderLock);
        ensureEffectInitialisedOnRenderThread (e);
    }, wait);
}

bool ShaderVisualizationGL::hasPipeline (int effect) const
{
    const ScopedRenderLock l (const_cast<RenderLock&> (renderLock));
    const auto it = impl->pipelines.find (effect);
    return it != impl->pipelines.end() && ! it->second.programs.empty();
}

void ShaderVisualizationGL::ensureEffectInitialisedOnRenderThread (int effect)
{
    auto& I = *impl;
    if (I.context == nullptr || I.state == nullptr || effect == ShaderVisualizationCommon::Video || I.pipelines.count (effect) != 0)
        return;

    auto plan = planForEffect (effect, I.softwareGL);
    Impl::Pipeline pipeline;

    auto buildAll = [&pipeline] (const EffectPlan& p, juce::String& error) -> bool
    {
        pipeline.programs.clear();
        for (const auto& pass : p.passes)
        {
            auto program = std::make_unique<korvogl::Program>();
            if (! program->build (p.source, pass.fragment, error))
                return false;
            pipeline.programs.push_back (std::move (program));
        }
        return true;
    };

    juce::String error;
    if (! buildAll (plan, error))
    {
        log ("[Metal] Shader compile failed (effect " + juce::String (effect) + "): " + error.upToFirstOccurrenceOf ("\n", false, false));
        plan = universeWithinPlan();
        if (! buildAll (plan, error))
        {
            log ("[Metal] Universe Within fallback also failed");
            return;
        }
    }

    pipeline.passes = plan.passes;
    pipeline.targets = plan.targets;
    pipeline.outputScale = plan.outputScale;
    // Drawn once into tiny targets of the effect's own formats: software GL makes a shader's
    // machine code at its first draw, which otherwise held up the effect's first shown frame.
    {
        auto texture = [] (korvogl::Format format)
        {
            auto t = std::make_unique<korvogl::Texture>();
            if (! t->create (4, 4, format, true))
                t.reset();
            return t;
        };
        std::vector<std::unique_ptr<korvogl::Texture>> targets;
        for (const auto& t : pipeline.targets)
            targets.push_back (texture (t.format));
        const auto input = texture (korvogl::Format::BGRA8), output = texture (korvogl::Format::BGRA8);
        if (input != nullptr && output != nullptr)
            drawPasses (*I.state, pipeline.passes, pipeline.programs, targets, *output, input.get(), 4, 4);
    }
    I.pipelines[effect] = std::move (pipeline);
}

void ShaderVisualizationGL::prebuildVideoEffects()
{
    // Every video effect the menu may offer, built while the video starts, so that choosing one
    // later does not hold that picture up (on software GL tens of milliseconds each). A job
    // each: the render thread draws its frames between them.
    for (int e = ShaderVisualizationCommon::Video + 1; ShaderVisualizationCommon::isVideoFamily (e); ++e)
        callOnRenderThread ([this, e]
        {
            const ScopedRenderLock l (renderLock);
            if (! (impl->softwareGL && e == ShaderVisualizationCommon::FSRCNNX))
                ensureEffectInitialisedOnRenderThread (e);
        }, false);
}

//==============================================================================
void ShaderVisualizationGL::setCurrentEffect (EffectType effect)
{
    const int e = (int) effect;
    if (e == currentEffect.load())
        return;
    currentEffect = e;
    ensureEffectInitialised (effect, false);
    if (e == ShaderVisualizationCommon::Video)
    {
        applyStopRule();
        repaint();
        return;
    }
    paused = false;
    logRenderDiag ("resume");
    applyStartRule();
    redrawStoppedFrame();
}

void ShaderVisualizationGL::setEffectParams (const VideoEffectParams& params)
{
    {
        const juce::ScopedLock l (paramsLock);
        if (effectParams.approximatelyEquals (params))
            return;
        effectParams = params;
    }
    ++impl->paramsVersion;
    repaint();
    redrawStoppedFrame();
}

VideoEffectParams ShaderVisualizationGL::getEffectParams() const
{
    const juce::ScopedLock l (paramsLock);
    return effectParams;
}

void ShaderVisualizationGL::setBackgroundImage (const juce::Image& image)
{
    const ScopedRenderLock l (renderLock);
    backgroundImage = image.isValid() ? image.convertedToFormat (juce::Image::ARGB) : juce::Image();
    textureDirty = true;
}

void ShaderVisualizationGL::writeAudioFeed (const float* magnitudes, const float* weights, int numBins)
{
    const int n = juce::jlimit (0, 512, numBins);
    float peak = 0.001f, weightedPeak = 0.001f;
    for (int j = 0; j < n; ++j)
    {
        peak = std::max (peak, magnitudes[j]);
        weightedPeak = std::max (weightedPeak, magnitudes[j] * weights[j]);
    }
    for (int j = 0; j < n; ++j)
    {
        spectrumLevels[(size_t) j].store (std::sqrt (juce::jlimit (0.0f, 1.0f, magnitudes[j] / peak)), std::memory_order_relaxed);
        weightedLevels[(size_t) j].store (std::sqrt (juce::jlimit (0.0f, 1.0f, magnitudes[j] * weights[j] / weightedPeak)), std::memory_order_relaxed);
    }
    numLevels = n;

    auto mean = [this] (int from, int to)
    {
        float sum = 0.0f;
        for (int j = from; j < to; ++j)
            sum += spectrumLevels[(size_t) j].load (std::memory_order_relaxed);
        const int count = to - from;
        return juce::jlimit (0.0f, 1.0f, sum / (float) (count < 2 ? 1 : count));
    };
    bassLevel = mean (0, std::min (n, 8));
    midLevel = mean (8, std::max (8, std::min (n, 64)));
    highLevel = mean (64, std::max (64, std::min (n, 512)));
}

void ShaderVisualizationGL::clearAudioFeed()
{
    for (size_t j = 0; j < spectrumLevels.size(); ++j)
    {
        spectrumLevels[j].store (0.0f);
        weightedLevels[j].store (0.0f);
    }
    bassLevel = midLevel = highLevel = 0.0f;
}

//==============================================================================
void ShaderVisualizationGL::startRenderLoop (int hz)
{
    if (! initialised.load() || impl == nullptr || renderThread == nullptr)
        return;
    if (displayLinkHz.load() == hz)
        return;
    // Queued, not waited for: a software-rendered frame can take longer than the window may
    // freeze. The stop rule's `paused` already keeps a late old tick from drawing.
    displayLinkHz = hz;
    paused = false;
    callOnRenderThread ([this, hz] { renderThread->setRate (hz); }, false);
}

void ShaderVisualizationGL::applyStartRule()
{
    if (visibleFlag.load() && initialised.load() && playing.load()
        && currentEffect.load() != ShaderVisualizationCommon::Video)
        startRenderLoop (rateForEffect (currentEffect.load()));
}

void ShaderVisualizationGL::applyStopRule()
{
    paused = true;
    logRenderDiag ("pause");
    displayLinkHz = 0;
    callOnRenderThread ([this]
    {
        if (displayLinkHz.load() == 0)
            renderThread->setRate (0);
    }, false);
}

void ShaderVisualizationGL::logRenderDiag (const char* reason)
{
    juce::String line;
    line << "eff=" << currentEffect.load() << " paused=" << (int) paused.load() << " inFlight=" << (int) frameInFlight.load()
         << " playing=" << (int) playing.load() << " vis=" << (int) visibleFlag.load() << " init=" << (int) initialised.load()
         << " pres=0 link=" << (int) (displayLinkHz.load() > 0) << " hz=" << displayLinkHz.load()
         << " sdr=failed hdr=failed vfr=0 img=";
    {
        const juce::ScopedLock l (imageLock);
        line << (int) readbackImage.isValid();
    }
    const std::lock_guard<std::mutex> l (diagLock);
    if (line == lastDiagState)
        return;
    lastDiagState = line;
    log ("[RD " + juce::String (reason) + "] " + line);
}

//==============================================================================
void ShaderVisualizationGL::tick()
{
    if (! initialised.load() || paused.load())
    {
        logRenderDiag ("tick!init/paused");
        return;
    }
    // The GPU still works on the last frame: this tick is dropped, not queued.
    if (frameInFlight.load() && ! completeFrameIfDone())
        return;

    {
        const ScopedRenderLock l (renderLock);
        if (! initialised.load() || paused.load())
        {
            logRenderDiag ("frame!init/paused");
            return;
        }
        renderFrame (true);
    }
    // A video effect's frame on software GL is read back as soon as it is drawn (see
    // renderFrame): waited for here, outside renderLock, and shown at once.
    auto& I = *impl;
    if (I.readingBackNow && frameInFlight.load())
    {
        I.readback.waitUntilDone (100'000'000ull);
        completeFrameIfDone();
    }
}

bool ShaderVisualizationGL::completeFrameIfDone()
{
    auto& I = *impl;
    if (I.readback.isPending())
    {
        if (I.rememberedResized)
        {
            if (! I.readback.poll (nullptr))
                return false;
            readbackResized = false;
        }
        else
        {
            const juce::ScopedLock l (imageLock);
            if (! I.readback.poll (&readbackImage))
                return false;
            readbackTimestamp = I.readbackPending;
            readbackTiming = I.readbackPendingTiming;
            readbackTiming.readBackMs = juce::Time::getMillisecondCounterHiRes();
            readbackEffect = I.readbackPendingEffect;
        }
    }
    frameInFlight = false;
    ++completedFrames;
    frameCompleted.signal();
    postRepaint();
    return true;
}

void ShaderVisualizationGL::postRepaint()
{
    // One repaint in the queue at a time, however slow the message thread is.
    if (repaintPending.exchange (true))
        return;
    auto target = safeSelf;
    juce::MessageManager::callAsync ([target]
    {
        if (auto* c = target.getComponent())
        {
            c->repaintPending = false;
            c->repaint();
            if (ShaderVisualizationCommon::isVideoFamily (c->currentEffect.load()) && c->isVideoFrameReady())
                c->paintPendingNow();
        }
    });
}

void ShaderVisualizationGL::uploadBackgroundTexture()
{
    auto& I = *impl;
    // The video picture is handed over without renderLock: taken here under imageLock. Each
    // picture is an image of its own, so the copy stays as it is while it uploads.
    juce::Image picture;
    double pictureTime = -1.0;
    PictureTiming pictureTiming;
    {
        const juce::ScopedLock il (imageLock);
        textureDirty = false; // a picture handed over from now on marks it again
        if (videoFrameReady.load())
        {
            picture = videoImage;
            pictureTime = videoTimestamp;
            pictureTiming = videoTiming;
        }
    }
    if (picture.isValid())
    {
        if (I.videoSourceTexture.getWidth() != picture.getWidth() || I.videoSourceTexture.getHeight() != picture.getHeight())
        {
            if (! I.videoSourceTexture.create (picture.getWidth(), picture.getHeight(), korvogl::Format::BGRA8, false))
                return;
        }
        I.videoSourceTexture.upload (picture);
        I.uploadedTimestamp = pictureTime;
        I.uploadedTiming = pictureTiming;
        ++I.uploadedPictures;
        return;
    }
    if (! backgroundImage.isValid())
    {
        // No picture at all: effects read the opaque black placeholder, not a stale video frame.
        if (I.backgroundTexture.getWidth() != 1 || I.backgroundTexture.getHeight() != 1 || I.backgroundTexture.getFramebuffer() != 0)
            I.backgroundTexture.create (1, 1, korvogl::Format::BGRA8, false);
        return;
    }
    if (! backgroundImage.isValid() || backgroundImage.getWidth() <= 0 || backgroundImage.getHeight() <= 0)
        return;
    if (I.backgroundTexture.getWidth() != backgroundImage.getWidth() || I.backgroundTexture.getHeight() != backgroundImage.getHeight()
        || I.backgroundTexture.getFramebuffer() != 0)
    {
        if (! I.backgroundTexture.create (backgroundImage.getWidth(), backgroundImage.getHeight(), korvogl::Format::BGRA8, false))
            return;
    }
    I.backgroundTexture.upload (backgroundImage);
}

void ShaderVisualizationGL::renderFrame (bool mayReuse)
{
    auto& I = *impl;
    const int effect = currentEffect.load();
    // Work done once (a build, new targets) makes this frame slow: not the path's usual delay.
    bool oneOff = I.pipelines.count (effect) == 0;
    ensureEffectInitialisedOnRenderThread (effect);
    const auto it = I.pipelines.find (effect);
    const int width = componentWidth.load(), height = componentHeight.load();
    if (I.state == nullptr || it == I.pipelines.end() || it->second.programs.empty() || width < 1 || height < 1)
        return;
    auto& pipeline = it->second;

    const float scale = effectiveRenderScale (renderScale.load(), I.softwareGL, softwareRenderScale.load());
    int rw = (int) std::nearbyint (scale * (float) width);
    int rh = (int) std::nearbyint (scale * (float) height);
    if (rw < 1 || rh < 1)
    {
        rw = width;
        rh = height;
    }

    if (textureDirty.load())
        uploadBackgroundTexture();

    // No spatial upscaler on this platform: the half-size image is enlarged bilinearly by paint().
    const int fw = (int) (pipeline.outputScale * (float) rw);
    const int fh = (int) (pipeline.outputScale * (float) rh);
    for (auto& t : I.renderTextures)
    {
        if (! t.isValid() || t.getWidth() != fw || t.getHeight() != fh)
        {
            if (! t.create (fw, fh, korvogl::Format::BGRA8, true))
                return;
            readbackResized = true;
            oneOff = true;
        }
    }

    {
        const juce::ScopedLock l (imageLock);
        if (! readbackImage.isValid() || readbackImage.getWidth() != fw || readbackImage.getHeight() != fh)
        {
            readbackImage = juce::Image (juce::Image::ARGB, fw, fh, true);
            readbackResized = true;
        }
    }

    // On software GL a video effect whose picture neither moves with the sound nor changes is
    // drawn again only for a new picture (or a new size, effect or parameters); drawing the same
    // picture at every tick took the rasteriser twice the time for 30 fps video. Vintage's grain
    // then changes at the video's own rate. The last frame drawn is still read back on time.
    const juce::uint32 paramsVersion = I.paramsVersion.load();
    const bool staticEffect = effect != ShaderVisualizationCommon::AMVEffect && effect != ShaderVisualizationCommon::Video
                              && ShaderVisualizationCommon::isVideoFamily (effect);
    if (mayReuse && I.softwareGL && staticEffect && videoFrameReady.load() && ! readbackResized.load() && I.drawn.index >= 0
        && I.drawn.picture == I.uploadedPictures && I.drawn.effect == effect && I.drawn.width == rw && I.drawn.height == rh
        && I.drawn.params == paramsVersion)
    {
        I.readingBackNow = false;
        if (! I.drawn.readBack)
        {
            I.drawn.readBack = true;
            frameInFlight = true;
            I.rememberedResized = false;
            I.readback.start (I.renderTextures[I.drawn.index], fw, fh);
            I.readbackPending = I.textureTimestamp[I.drawn.index];
            I.readbackPendingTiming = I.textureTiming[I.drawn.index];
            I.readbackPendingEffect = I.textureEffect[I.drawn.index];
        }
        return;
    }

    PerFrameConstants c;
    c.uResolution[0] = (float) rw;
    c.uResolution[1] = (float) rh;
    c.uMousePos[0] = mouseX.load();
    c.uMousePos[1] = mouseY.load();
    const double fixedTime = fixedShaderTime.load();
    c.uTime = (float) (fixedTime >= 0.0 ? fixedTime : (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001);
    c.uBass = bassLevel.load();
    c.uMid = midLevel.load();
    c.uHigh = highLevel.load();
    const int levels = std::min (numLevels.load(), 128);
    for (int i = 0; i < levels; ++i)
        c.uFreqs[i] = weightedLevels[(size_t) i].load (std::memory_order_relaxed);
    {
        const juce::ScopedLock l (paramsLock);
        std::copy (effectParams.values.begin(), effectParams.values.end(), c.uParams);
    }
    I.state->setConstants (c);

    const int current = renderIndex.load() ? 0 : 1;
    renderIndex = ! renderIndex.load();
    frameInFlight = true;
    I.rememberedResized = readbackResized.load();

    pipeline.targetTextures.resize (pipeline.targets.size());
    if (pipeline.targetWidth != rw || pipeline.targetHeight != rh)
    {
        for (size_t i = 0; i < pipeline.targets.size(); ++i)
        {
            auto texture = std::make_unique<korvogl::Texture>();
            if (! texture->create ((int) (pipeline.targets[i].scale * (float) rw), (int) (pipeline.targets[i].scale * (float) rh),
                                   pipeline.targets[i].format, true))
                texture.reset();
            pipeline.targetTextures[i] = std::move (texture);
        }
        pipeline.targetWidth = rw;
        pipeline.targetHeight = rh;
        oneOff = true;
    }

    const bool withVideo = ShaderVisualizationCommon::isVideoFamily (effect) && videoFrameReady.load() && I.videoSourceTexture.isValid();
    if (withVideo && (I.letterbox == nullptr || I.backgroundTexture.getWidth() != rw || I.backgroundTexture.getHeight() != rh))
        oneOff = true;
    const korvogl::Texture* effectInput = withVideo ? letterboxVideo (rw, rh, width, height, scale) : &I.backgroundTexture;
    I.textureTimestamp[current] = withVideo ? I.uploadedTimestamp : -1.0;
    I.textureTiming[current] = withVideo ? I.uploadedTiming : PictureTiming();
    I.textureTiming[current].drawnMs = juce::Time::getMillisecondCounterHiRes();
    I.textureTiming[current].oneOff = oneOff;
    I.textureEffect[current] = effect;

    drawPasses (*I.state, pipeline.passes, pipeline.programs, pipeline.targetTextures, I.renderTextures[current], effectInput, rw, rh);

    // On software GL a video effect's frame is copied as soon as it is drawn: the rasteriser is
    // the CPU, so reading the previous frame instead overlaps nothing the render thread would
    // otherwise do, and only shows every picture a display period later. Elsewhere the previous
    // frame's texture is copied while this one renders, and the picture lags one frame (not
    // read again when it was read back alone at a tick that drew nothing).
    I.readingBackNow = I.softwareGL && withVideo;
    if (I.readingBackNow)
    {
        I.readback.start (I.renderTextures[current], fw, fh);
        I.readbackPending = I.textureTimestamp[current];
        I.readbackPendingTiming = I.textureTiming[current];
        I.readbackPendingEffect = I.textureEffect[current];
        // The copy is of a texture of the read-back image's own size: nothing to skip.
        I.rememberedResized = false;
        readbackResized = false;
    }
    else if (! (I.drawn.index == 1 - current && I.drawn.readBack))
    {
        I.readback.start (I.renderTextures[1 - current], fw, fh);
        I.readbackPending = I.textureTimestamp[1 - current];
        I.readbackPendingTiming = I.textureTiming[1 - current];
        I.readbackPendingEffect = I.textureEffect[1 - current];
    }
    I.drawn = { I.uploadedPictures, effect, rw, rh, current, paramsVersion, I.readingBackNow };
    ++framesDrawn;
}

const korvogl::Texture* ShaderVisualizationGL::letterboxVideo (int rw, int rh, int width, int height, float scale)
{
    auto& I = *impl;
    if (I.backgroundTexture.getWidth() != rw || I.backgroundTexture.getHeight() != rh || I.backgroundTexture.getFramebuffer() == 0)
        if (! I.backgroundTexture.create (rw, rh, korvogl::Format::BGRA8, true))
            return &I.backgroundTexture;
    if (I.letterbox == nullptr)
    {
        // Retried every frame while it fails; effects then read what the texture holds.
        auto program = std::make_unique<korvogl::Program>();
        juce::String error;
        if (! program->build (juce::String (KorvoShaders::prelude) + KorvoShaders::letterboxCopyBody, "fs_letterbox", error))
        {
            log ("[Metal] Letterbox PSO compile failed: " + error.upToFirstOccurrenceOf ("\n", false, false));
            return &I.backgroundTexture;
        }
        I.letterbox = std::move (program);
    }
    const int vw = videoDisplayWidth.load(), vh = videoDisplayHeight.load();
    if (vw <= 0 || vh <= 0)
        return &I.backgroundTexture;
    const auto fit = letterboxRect (vw, vh, width, height);
    int x0 = (int) std::nearbyint ((float) fit.getX() * scale), y0 = (int) std::nearbyint ((float) fit.getY() * scale);
    int x1 = (int) std::nearbyint ((float) fit.getRight() * scale), y1 = (int) std::nearbyint ((float) fit.getBottom() * scale);
    // The decoder's even-sized picture is a pixel off the video's own aspect: a picture that
    // fills an axis to within a texel at each end fills it, instead of leaving a black texel
    // row (four window pixels at a quarter scale) along the edge.
    if (x0 <= 1 && x1 >= rw - 1)
        x0 = 0, x1 = rw;
    if (y0 <= 1 && y1 >= rh - 1)
        y0 = 0, y1 = rh;
    // A picture that already is the input's size and fills it (a frame of the window's shape,
    // handed over at the render size) would only be copied texel for texel: the effect reads it
    // as it is, one full pass fewer.
    if (x0 == 0 && y0 == 0 && x1 == rw && y1 == rh && I.videoSourceTexture.getWidth() == rw && I.videoSourceTexture.getHeight() == rh)
        return &I.videoSourceTexture;
    const korvogl::Texture* inputs[1] = { &I.videoSourceTexture };
    I.state->drawPass (*I.letterbox, I.backgroundTexture, x0, y0, x1 - x0, y1 - y0, inputs, 1, true);
    return &I.backgroundTexture;
}

juce::Point<int> ShaderVisualizationGL::handOverSize (int vw, int vh) const
{
    const auto fit = letterboxRect (vw, vh, std::max (16, getWidth()), std::max (16, getHeight()));
    if (currentEffect.load() == ShaderVisualizationCommon::Video)
        return { fit.getWidth(), fit.getHeight() };
    const float scale = effectiveRenderScale (renderScale.load(), softwareRenderer.load(), softwareRenderScale.load());
    return { std::max (16, (int) std::nearbyint ((float) fit.getWidth() * scale)),
             std::max (16, (int) std::nearbyint ((float) fit.getHeight() * scale)) };
}

juce::Rectangle<int> ShaderVisualizationGL::letterboxRect (int vw, int vh, int w, int h) noexcept
{
    if (vw <= 0 || vh <= 0 || w <= 0 || h <= 0)
        return {};
    const double a = (double) vw / (double) vh, c = (double) w / (double) std::max (h, 1);
    if (a > c)
    {
        const int fh = (int) std::nearbyint ((double) w / a);
        return { 0, (h - fh) / 2, w, fh };
    }
    const int fw = (int) std::nearbyint (a * (double) h);
    return { (w - fw) / 2, 0, fw, h };
}

juce::Point<int> ShaderVisualizationGL::displaySizeOf (const VideoFrame& frame) noexcept
{
    return frame.rotation % 180 == 90 || frame.rotation % 180 == -90 ? juce::Point<int> { frame.height, frame.width }
                                                                     : juce::Point<int> { frame.width, frame.height };
}

bool ShaderVisualizationGL::displaySupportsEDR (float& headroom) const
{
    headroom = 1.0f;
    return false;
}

juce::Image ShaderVisualizationGL::getVideoImage() const
{
    const juce::ScopedLock l (imageLock);
    return videoImage;
}

void ShaderVisualizationGL::setVideoFrame (const VideoFrame& frame)
{
    // No renderLock here: on software GL the render thread holds it for a whole frame, and a
    // video frame waiting for it stalled the message thread that long. The picture goes over
    // under imageLock, which the render thread takes only to pick the picture up.
    const bool buffered = frame.hasPixelBuffer && frame.pixelBuffer != nullptr;
    if (frame.height < 1 || frame.width < 1 || (! buffered && (frame.pixels == nullptr || frame.pixels->empty())))
        return;
    // The delay to the screen counts from here: the conversion below (an HDR tone map) is part of
    // the time the decoder must hand the frame out early by.
    const double handOverStart = juce::Time::getMillisecondCounterHiRes();
    if (initialised.load() && ! videoEffectsQueued.exchange (true))
        prebuildVideoEffects();

    static std::atomic<bool> firstFrameLogged { false };
    if (! firstFrameLogged.exchange (true))
        log ("[Metal] setVideoFrame first frame: metalInit=" + juce::String ((int) initialised.load()) + " gpu=" + juce::String ((int) buffered)
             + " pb=" + juce::String ((int) buffered) + " msgThread=" + juce::String ((int) juce::MessageManager::existsAndIsCurrentThread())
             + " effect=" + juce::String (currentEffect.load()) + " rotation=" + juce::String (korvohdr::counterClockwiseRotation (frame)));

    // No presentation layers here (no EDR on X11 either): the image path below takes every frame.
    const auto display = displaySizeOf (frame);
    // Rendered at the size the picture is shown at, so that Video's fit and the effects'
    // letterbox see the picture's own aspect, not a component-shaped image with bars.
    auto size = handOverSize (display.x, display.y);
    // A frame the decoder already made that size (to a pixel's rounding) is taken as it is.
    if (std::abs (display.x - size.x) <= 1 && std::abs (display.y - size.y) <= 1)
        size = display;
    const int iw = std::max (16, size.x), ih = std::max (16, size.y);

    if (previewRenderer == nullptr)
    {
        previewRenderer = std::make_unique<VideoPreviewRenderer>();
        if (! previewRenderer->initialize (nullptr))
            previewRenderer.reset();
    }
    juce::Image image = previewRenderer != nullptr ? previewRenderer->renderFrame (frame, iw, ih) : juce::Image();
    if (! image.isValid())
    {
        // The frame's own rows as 8-bit BGRA, unrotated. A new image: paint may be drawing the
        // current one.
        image = juce::Image (juce::Image::ARGB, frame.width, frame.height, true);
        const auto& bytes = buffered ? frame.pixelBuffer : frame.pixels;
        const int stride = frame.bytesPerRow > 0 ? frame.bytesPerRow : frame.width * 4;
        juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
        const size_t rowBytes = (size_t) std::min (bd.lineStride, stride);
        if (bytes->size() < (size_t) stride * (size_t) (frame.height - 1) + rowBytes)
            return;
        if (bd.lineStride == stride)
            std::memcpy (bd.data, bytes->data(), (size_t) stride * (size_t) frame.height);
        else
            for (int y = 0; y < frame.height; ++y)
                std::memcpy (bd.getLinePointer (y), bytes->data() + (size_t) y * (size_t) stride, rowBytes);
    }
    {
        const juce::ScopedLock il (imageLock);
        videoImage = image;
        videoTimestamp = frame.timestamp;
        videoTiming = { frame.timing, handOverStart, juce::Time::getMillisecondCounterHiRes(), 0.0, 0.0 };
        videoDisplayWidth = display.x;
        videoDisplayHeight = display.y;
        videoFrameReady = true;
        textureDirty = true;
    }

    if (isVisible())
    {
        const int effect = currentEffect.load();
        if (ShaderVisualizationCommon::isVideoFamily (effect) && initialised.load())
        {
            paused = false;
            startRenderLoop (60); // queued: never waits while renderLock is held
            if (effect != ShaderVisualizationCommon::Video && renderThread != nullptr)
                renderThread->tickSoon();
        }
        ++repaintsRequested;
        repaint();
        if (effect == ShaderVisualizationCommon::Video)
            paintPendingNow();
    }
}

void ShaderVisualizationGL::paintPendingNow()
{
    // A new picture is painted now, not at the window's next refresh, which would show it up to
    // a refresh period late (and late by a varying amount, which the decoder's lead cannot make up).
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void ShaderVisualizationGL::clearVideoFrame()
{
    if (! videoFrameReady.load() && videoDisplayWidth.load() == 0 && videoDisplayHeight.load() == 0)
        return;
    {
        const ScopedRenderLock l (renderLock);
        videoFrameReady = false;
        {
            const juce::ScopedLock il (imageLock);
            videoImage = {};
            videoTimestamp = -1.0;
        }
        // Another file's pictures never stand in for this one's.
        shownPlainImage = {};
        shownPlainTimestamp = -1.0;
        paintImageTimestamp = -1.0;
        lastPaintClock = -1.0;
        videoDisplayWidth = 0;
        videoDisplayHeight = 0;
        textureDirty = true;
    }
    if (isVisible())
    {
        ++repaintsRequested;
        repaint();
    }
}

bool ShaderVisualizationGL::isSoftwareRendererName (const juce::String& name)
{
    return name.containsIgnoreCase ("llvmpipe") || name.containsIgnoreCase ("softpipe");
}

float ShaderVisualizationGL::effectiveRenderScale (float requested, bool softwareGL, float softwareCap) noexcept
{
    return softwareGL && softwareCap > 0.0f ? std::min (requested, softwareCap) : requested;
}

bool ShaderVisualizationGL::renderFrameNow (bool asTick)
{
    bool drawn = false;
    const bool ran = callOnRenderThread ([this, &drawn, asTick]
    {
        const ScopedRenderLock l (renderLock);
        if (! initialised.load())
            return;
        auto& I = *impl;
        if (frameInFlight.load())
        {
            I.readback.poll (nullptr, 2'000'000'000ull);
            frameInFlight = false;
        }
        const int before = completedFrames.load();
        renderFrame (asTick);
        if (! frameInFlight.load())
            return;
        // Only completeFrameIfDone may see the fence: a poll of its own here would take a copy
        // that finished between the two and drop it, leaving an older picture.
        while (! completeFrameIfDone())
            std::this_thread::yield();
        drawn = completedFrames.load() > before;
    });
    return ran && drawn;
}

bool ShaderVisualizationGL::waitForCompletedFrames (int count, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (completedFrames.load() < count)
    {
        const double left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            return false;
        frameCompleted.wait ((int) std::ceil (left));
    }
    return true;
}

juce::Image ShaderVisualizationGL::getReadbackImage() const
{
    const juce::ScopedLock l (imageLock);
    return readbackImage.isValid() ? readbackImage.createCopy() : juce::Image();
}

//==============================================================================
void ShaderVisualizationGL::upscaleBilinear (const juce::Image& source, juce::Image& target)
{
    const int sw = source.getWidth(), sh = source.getHeight();
    const int dw = target.getWidth(), dh = target.getHeight();
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || source.getFormat() != juce::Image::ARGB
        || (target.getFormat() != juce::Image::ARGB && target.getFormat() != juce::Image::RGB))
        return;
    // An RGB target takes the first three bytes of each pixel (the same order as ARGB's).
    const int channels = target.getFormat() == juce::Image::RGB ? 3 : 4;

    // Sample centres map onto sample centres; 8-bit weights. Separable: each source row is
    // widened once, then two widened rows are blended per output row.
    struct Tap { int i0, i1, w; };
    auto taps = [] (int from, int to)
    {
        std::vector<Tap> t ((size_t) to);
        const double step = (double) from / (double) to;
        for (int d = 0; d < to; ++d)
        {
            const double pos = juce::jlimit (0.0, (double) (from - 1), ((double) d + 0.5) * step - 0.5);
            const int i0 = (int) pos;
            t[(size_t) d] = { i0, std::min (i0 + 1, from - 1), (int) std::lround ((pos - (double) i0) * 256.0) };
        }
        return t;
    };
    const auto xs = taps (sw, dw), ys = taps (sh, dh);

    const juce::Image::BitmapData src (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (target, juce::Image::BitmapData::writeOnly);
    const size_t rowBytes = (size_t) dw * (size_t) channels;
    std::vector<uint16_t> rows[2] = { std::vector<uint16_t> (rowBytes), std::vector<uint16_t> (rowBytes) };
    int rowOf[2] = { -1, -1 };

    auto widen = [&] (int sy, std::vector<uint16_t>& out)
    {
        const uint8_t* line = src.getLinePointer (sy);
        for (int d = 0; d < dw; ++d)
        {
            const auto& t = xs[(size_t) d];
            const uint8_t* a = line + t.i0 * 4;
            const uint8_t* b = line + t.i1 * 4;
            for (int c = 0; c < channels; ++c)
                out[(size_t) (d * channels + c)] = (uint16_t) (a[c] * (256 - t.w) + b[c] * t.w); // 16-bit: value × 256
        }
    };
    auto row = [&] (int sy) -> const std::vector<uint16_t>&
    {
        for (int k = 0; k < 2; ++k)
            if (rowOf[k] == sy)
                return rows[k];
        // Rows are needed in rising order: the older slot is the one to reuse.
        const int k = rowOf[0] < rowOf[1] ? 0 : 1;
        widen (sy, rows[k]);
        rowOf[k] = sy;
        return rows[k];
    };

    for (int y = 0; y < dh; ++y)
    {
        const auto& t = ys[(size_t) y];
        const auto& a = row (t.i0);
        const auto& b = row (t.i1);
        uint8_t* __restrict out = dst.getLinePointer (y);
        const uint16_t* __restrict pa = a.data();
        const uint16_t* __restrict pb = b.data();
        if (t.w == 0 || t.w == 256)
        {
            const uint16_t* __restrict p = t.w == 0 ? pa : pb;
            for (size_t i = 0; i < rowBytes; ++i)
                out[i] = (uint8_t) ((p[i] + 128u) >> 8);
            continue;
        }
        // In 16-bit lanes (twice the pixels per vector instruction of 32-bit products): each
        // weight × 256 fits, and the high halves of the products sum to the value × 256.
        const uint16_t wa = (uint16_t) ((256 - t.w) << 8), wb = (uint16_t) (t.w << 8);
        for (size_t i = 0; i < rowBytes; ++i)
        {
            const auto hi = [] (uint16_t v, uint16_t w) { return (uint16_t) (((uint32_t) v * w) >> 16); };
            out[i] = (uint8_t) ((uint16_t) (hi (pa[i], wa) + hi (pb[i], wb) + 128u) >> 8);
        }
    }
}

double ShaderVisualizationGL::getPresentationDelay() const noexcept
{
    const int effect = currentEffect.load();
    const int path = ShaderVisualizationCommon::isVideoFamily (effect) && effect != ShaderVisualizationCommon::Video ? 1 : 0;
    // An effect's path not measured yet starts from plain Video's.
    return presentationDelayMs[presentationDelaySamples[path] > 0 ? path : 0] / 1000.0;
}

void ShaderVisualizationGL::notePicturePainted (double timestamp, const PictureTiming& timing, bool throughEffect)
{
    if (timestamp < 0.0 || timestamp == shownVideoTimestamp)
        return;
    shownVideoTimestamp = timestamp;
    // From the decoder's hand-out, so that the wait until the owner takes the frame counts too.
    // A frame slowed by one-off work is left out: taken as the effect's first estimate it had
    // the decoder hand the next pictures out that much early, shown ahead of their sound.
    if (const double from = timing.decoder.handedOutMs > 0.0 ? timing.decoder.handedOutMs : timing.takenMs; from > 0.0 && ! timing.oneOff)
    {
        const double delay = juce::jlimit (0.0, 250.0, juce::Time::getMillisecondCounterHiRes() - from);
        const int path = throughEffect ? 1 : 0;
        // A plain mean over the first frames of a path, so that its first estimate (after an
        // effect switch, say) is soon right; then a running mean.
        const int n = ++presentationDelaySamples[path];
        auto& mean = presentationDelayMs[path];
        mean += (delay - mean) / (double) std::min (n, 10);
    }
    auto& trace = PresentationTrace::get();
    if (trace.isOn())
        trace.write (timestamp, audioOutputClock ? audioOutputClock() : -1.0, currentEffect.load(), timing);
}

bool ShaderVisualizationGL::fromBeforeSeek (const PictureTiming& timing) const noexcept
{
    const double from = timing.decoder.handedOutMs > 0.0 ? timing.decoder.handedOutMs : timing.takenMs;
    return from > 0.0 && from < lastSeekMs.load();
}

void ShaderVisualizationGL::onSeeked (double)
{
    lastSeekMs = juce::Time::getMillisecondCounterHiRes();
}

void ShaderVisualizationGL::noteClockJump()
{
    if (! audioOutputClock)
        return;
    const double nowMs = juce::Time::getMillisecondCounterHiRes();
    const double clock = audioOutputClock();
    // Faster than time passes, or backwards: a pause only holds the clock back. Only a seek not
    // told yet: once told, the decoder's pictures after the notice are of the new position.
    if (clock >= 0.0 && lastPaintClock >= 0.0 && lastSeekMs.load() < lastPaintClockMs
        && (clock > lastPaintClock + (nowMs - lastPaintClockMs) / 1000.0 + 0.5 || clock < lastPaintClock - 0.5))
        lastSeekMs = nowMs;
    lastPaintClock = clock;
    lastPaintClockMs = nowMs;
}

void ShaderVisualizationGL::paintVideoPicture (juce::Graphics& g)
{
    // The frame itself, fitted on black; no shader runs for plain video.
    juce::Image frame;
    double timestamp = -1.0;
    PictureTiming timing;
    {
        const juce::ScopedLock l (imageLock);
        if (videoFrameReady.load())
        {
            frame = videoImage;
            timestamp = videoTimestamp;
            timing = videoTiming;
        }
    }
    if (! frame.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    // Handed out before a seek and not shown yet (on its way when the seek came): the picture on
    // screen stays until one of the new position comes, as it would had this one come later.
    if (fromBeforeSeek (timing) && timestamp != shownPlainTimestamp && shownPlainImage.isValid())
    {
        frame = shownPlainImage;
        timestamp = -1.0;
    }
    else
    {
        shownPlainImage = frame;
        shownPlainTimestamp = timestamp;
    }
    notePicturePainted (timestamp, timing, false);
    const int vw = videoDisplayWidth.load() > 0 ? videoDisplayWidth.load() : frame.getWidth();
    const int vh = videoDisplayHeight.load() > 0 ? videoDisplayHeight.load() : frame.getHeight();
    auto fit = letterboxRect (vw, vh, getWidth(), getHeight());
    // Within a pixel of its place the picture is copied, centred, rather than stretched.
    const bool copied = std::abs (fit.getWidth() - frame.getWidth()) <= 1 && std::abs (fit.getHeight() - frame.getHeight()) <= 1;
    if (copied)
        fit = fit.withSizeKeepingCentre (frame.getWidth(), frame.getHeight());
    // Black only around the picture: filling under it too cost a whole window of pixels.
    {
        juce::Graphics::ScopedSaveState save (g);
        g.excludeClipRegion (fit);
        g.fillAll (juce::Colours::black);
    }
    if (copied)
        g.drawImageAt (frame, fit.getX(), fit.getY());
    else
        g.drawImage (frame, fit.toFloat(), juce::RectanglePlacement::stretchToFit);
}

void ShaderVisualizationGL::paint (juce::Graphics& g)
{
    const int effect = currentEffect.load();
    if (ShaderVisualizationCommon::isVideoFamily (effect))
        noteClockJump();
    if (effect == ShaderVisualizationCommon::Video)
    {
        paintVideoPicture (g);
        return;
    }
    // Just switched to a video effect: until its first frame is read back the picture shows as
    // it is, not the black (or an older effect's frame) the read-back image still holds.
    if (ShaderVisualizationCommon::isVideoFamily (effect) && videoFrameReady.load())
    {
        bool itself = readbackEffect.load() != effect;
        if (! itself)
        {
            // The effect's first frame may be of a picture older than the one shown as it is
            // meanwhile (the draw began before that one came): shown, the video would step back
            // by a frame or more. The newer picture stays until the effect has drawn one as new.
            // A seek back moves further than this.
            const juce::ScopedLock l (imageLock);
            itself = readbackTimestamp >= 0.0 && shownVideoTimestamp > readbackTimestamp
                     && shownVideoTimestamp - readbackTimestamp < 0.5;
        }
        if (itself)
        {
            paintVideoPicture (g);
            return;
        }
    }
    const juce::ScopedLock l (imageLock);
    if (! readbackImage.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    const int w = getWidth(), h = getHeight();
    // An effect's frame of a picture handed out before a seek, not shown yet: the enlarged frame
    // on screen stays (see paintVideoPicture), or the plain picture when the effect was chosen
    // so lately that the picture on screen is still the plain one.
    if (readbackTimestamp >= 0.0 && readbackTimestamp != shownVideoTimestamp && fromBeforeSeek (readbackTiming)
        && shownVideoTimestamp >= 0.0)
    {
        if ((readbackImage.getWidth() != w || readbackImage.getHeight() != h) && paintImage.isValid() && paintImage.getWidth() == w
            && paintImage.getHeight() == h && paintImageTimestamp == shownVideoTimestamp)
        {
            g.drawImageAt (paintImage, 0, 0);
            return;
        }
        if (videoFrameReady.load() && shownPlainImage.isValid() && shownPlainTimestamp == shownVideoTimestamp)
        {
            paintVideoPicture (g);
            return;
        }
    }
    notePicturePainted (readbackTimestamp, readbackTiming, true);
    if (readbackImage.getWidth() == w && readbackImage.getHeight() == h)
    {
        g.drawImageAt (readbackImage, 0, 0);
        return;
    }
    // The reduced frame is enlarged once per new frame, not per repaint; the renderer's own
    // filter beats the general transformed-image path by a wide margin on a full window.
    const int frame = completedFrames.load();
    if (! paintImage.isValid() || paintImage.getWidth() != w || paintImage.getHeight() != h)
    {
        // Opaque: drawn onto the window without blending, in half the time of an ARGB picture.
        paintImage = juce::Image (juce::Image::RGB, w, h, false);
        paintedFrame = -1;
    }
    if (paintedFrame != frame)
    {
        upscaleBilinear (readbackImage, paintImage);
        paintedFrame = frame;
        paintImageTimestamp = readbackTimestamp;
    }
    g.drawImageAt (paintImage, 0, 0);
}

void ShaderVisualizationGL::resized()
{
    componentWidth = getWidth();
    componentHeight = getHeight();
    redrawStoppedFrame();
}

void ShaderVisualizationGL::redrawStoppedFrame()
{
    // With the loop stopped (playback paused) the last frame stays as it was drawn: for the old
    // size, which paint would stretch over the new one, or with the old effect or parameters, so
    // the tuning panel's sliders did nothing to a paused video. It is drawn again as things are
    // now. Queued: a software frame may take longer than the message thread may wait.
    const int effect = currentEffect.load();
    if (! visibleFlag.load() || ! initialised.load() || displayLinkHz.load() > 0 || renderThread == nullptr
        || effect == ShaderVisualizationCommon::Video)
        return;
    {
        const juce::ScopedLock l (imageLock);
        if (! readbackImage.isValid() && ! (ShaderVisualizationCommon::isVideoEffect (effect) && videoFrameReady.load()))
            return;
    }
    // A window dragged to its size asks many times; one redraw at a time, of the state it finds.
    if (stoppedRedrawQueued.exchange (true))
        return;
    callOnRenderThread ([this]
    {
        stoppedRedrawQueued = false;
        auto& I = *impl;
        auto finish = [this, &I]
        {
            for (int tries = 0; frameInFlight.load() && tries < 50; ++tries)
                if (! I.readback.waitUntilDone (100'000'000ull) || ! completeFrameIfDone())
                    std::this_thread::yield();
        };
        // Two frames: at a new size the first one's copy is skipped, or it is read back only
        // with the next one (the copy lags a frame behind the draw).
        for (int k = 0; k < 2; ++k)
        {
            finish();
            if (displayLinkHz.load() > 0 || frameInFlight.load())
                return; // the running loop draws the new size itself
            {
                const ScopedRenderLock l (renderLock);
                if (! initialised.load())
                    return;
                renderFrame (false);
            }
            finish();
        }
    }, false);
}

void ShaderVisualizationGL::visibilityChanged()
{
    visibleFlag = isVisible();
    if (! isVisible())
    {
        applyStopRule();
        return;
    }
    if (! initialised.load())
        initialiseRenderer();
    paused = false;
    logRenderDiag ("resume");
    applyStartRule();
}

void ShaderVisualizationGL::mouseMove (const juce::MouseEvent& e) { storeMouse (e.position); }
void ShaderVisualizationGL::mouseDrag (const juce::MouseEvent& e) { storeMouse (e.position); }
void ShaderVisualizationGL::mouseDown (const juce::MouseEvent& e) { storeMouse (e.position); }
void ShaderVisualizationGL::mouseExit (const juce::MouseEvent&) { storeMouse ({ -1.0f, -1.0f }); }

void ShaderVisualizationGL::onPlaybackStarted (const MusicFile&)
{
    playing = true;
    paused = false;
    logRenderDiag ("resume");
    applyStartRule();
}

void ShaderVisualizationGL::onPlaybackResumed() { onPlaybackStarted ({}); }

void ShaderVisualizationGL::onPlaybackPaused()
{
    playing = false;
    applyStopRule();
    // Stopped before the effect chosen last had drawn (a video followed by a file that failed):
    // the frame that would stay is the effect before's, a video's last picture.
    if (readbackEffect.load() != currentEffect.load())
        redrawStoppedFrame();
}

void ShaderVisualizationGL::onPlaybackStopped() { onPlaybackPaused(); }
