/*
 * Turns a parameter record into a low-pass FIR kernel and runs it over audio blocks, mixed with
 * the dry input. A changed design goes through designKernel and buildKernelSet, which picks an
 * engine by oversampling factor and kernel length, allocates its state and hands the result over
 * through kernels. process takes a waiting set at the start of a block, and processChannels works
 * through the block in chunks held on the stack. The wet level travels apart from the kernel, as
 * an atomic, so changing it costs no new design.
 */
#include "DSP/TimeDomainProcessor.h"

#include <cmath>

namespace
{
using TimeDomainParams = TimeDomainProcessor::Parameters;
using Complex = juce::dsp::Complex<float>;
constexpr double tdPi = juce::MathConstants<double>::pi;

// NaN needs its own test because comparisons with it are false, so jlimit would hand it straight
// through. Infinities do compare and end at the nearer bound.
float limitTimeDomain (float v, float lo, float hi, float fallback) noexcept
{
    return std::isnan (v) ? fallback : juce::jlimit (lo, hi, v);
}

// Clamping twice gives the same record as clamping once, so setParameters, buildKernelSet and
// designKernel can each call it, and the last two also accept a raw record.
TimeDomainParams clampedTimeDomain (TimeDomainParams p) noexcept
{
    // The upper bound is numFamilies itself, one past the last table row. That value selects no
    // window, so a lookup in families has to test for it first.
    p.filterMode = juce::jlimit (0, TimeDomainProcessor::numFamilies, p.filterMode);
    p.filterLength = limitTimeDomain (p.filterLength, 0, 1, 0.5f);
    p.gaussWidth = limitTimeDomain (p.gaussWidth, 0, 1, 0.5f);
    p.cutoffRatio = limitTimeDomain (p.cutoffRatio, 0.5f, 1, 0.95f);
    p.wetLevel = limitTimeDomain (p.wetLevel, 0, 1, 1);
    p.oversample = TimeDomainProcessor::oversampleFactor (p.oversample);
    return p;
}

// wetLevel is not compared, since it does not enter the kernel. Exact float comparison works
// because clamped records hold no NaN, which would differ from itself and force a new design on
// each call.
bool sameDesign (const TimeDomainParams& a, const TimeDomainParams& b) noexcept
{
    return a.filterMode == b.filterMode && a.filterLength == b.filterLength && a.gaussWidth == b.gaussWidth
        && a.cutoffRatio == b.cutoffRatio && a.oversample == b.oversample && a.minimumPhase == b.minimumPhase;
}

// Replaces h by the minimum-phase filter of the same magnitude (real cepstrum, folded).
void toMinimumPhase (std::vector<float>& h)
{
    // 32768 points are twice maxKernel, so even the longest kernel is padded with as many zeros
    // again. The finer spectrum keeps time aliasing of the cepstrum low.
    constexpr int order = 15, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<Complex> a ((size_t) n), b ((size_t) n);
    for (size_t i = 0; i < h.size(); ++i)
        a[i] = { h[i], 0.0f };
    fft.perform (a.data(), b.data(), false);
    float peak = 0;
    for (auto& x : b)
    {
        // Dividing by n only shifts the log spectrum by a constant, which comes out as a gain of
        // 1/n on the result. The normalise call after the conversion takes it out again.
        x /= (float) n;
        peak = juce::jmax (peak, std::abs (x));
    }
    // The floor lies 120 dB below the peak and keeps log away from zero in the stopband. The
    // absolute 1e-20 takes over when the whole spectrum is zero.
    const float floor = juce::jmax (1.0e-6f * peak, 1.0e-20f);
    for (int k = 0; k < n; ++k)
        a[(size_t) k] = { std::log (juce::jmax (std::abs (b[(size_t) k]), floor)), 0.0f };
    fft.perform (a.data(), b.data(), true);   // real cepstrum (the inverse carries 1/n)
    for (int k = 0; k < n; ++k)
    {
        const float c = b[(size_t) k].real();
        // Folding moves the part at negative time, stored in the upper half, onto the positive
        // side: entries 1 to n/2 - 1 are doubled and the upper half is cleared. Entries 0 and n/2
        // are their own mirror images and stay as they are. This leaves the magnitude alone and
        // makes the phase minimal.
        a[(size_t) k] = { k == 0 || k == n / 2 ? c : (k < n / 2 ? 2.0f * c : 0.0f), 0.0f };
    }
    fft.perform (a.data(), b.data(), false);
    for (auto& y : b)
        y = std::exp (y);
    fft.perform (b.data(), a.data(), true);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = a[i].real();
}

// A tap sum of 1 means unity gain at DC. A sum near zero is left alone, because dividing by it
// would blow the taps up.
void normalise (std::vector<float>& h)
{
    double sum = 0;
    for (auto v : h)
        sum += v;
    if (std::abs (sum) > 1e-12)
        for (auto& v : h)
            v = (float) (v / sum);
}
} // namespace

// A row's position is its filterMode, its preset index and its place in getPresetNames, so moving
// rows changes what a stored state selects. Rows 10 to 12 are the minimum-phase ones, and
// setPreset relies on that by comparing the index with 10. shortest and longest count taps before
// oversampling.
const TimeDomainProcessor::Family TimeDomainProcessor::families[numFamilies] = {
    { "Standard", Hann, 64, 512, 0.3f, 0.5f, 0.8f, false },
    { "Poly-Sinc Gauss", Gaussian, 128, 1024, 0.5f, 0.4f, 0.8f, false },
    { "Poly-Sinc Gauss Long", Gaussian, 256, 2048, 0.8f, 0.35f, 0.8f, false },
    { "Poly-Sinc Apodized", BlackmanHarrisGaussian, 128, 1024, 0.6f, 0.45f, 0.8f, false },
    { "Poly-Sinc Short", Hann, 32, 256, 0.2f, 0.5f, 0.8f, false },
    { "Poly-Sinc Gauss Short", Gaussian, 64, 512, 0.3f, 0.45f, 0.8f, false },
    { "Poly-Sinc Apodized Long", BlackmanHarrisGaussian, 256, 2048, 0.85f, 0.4f, 0.8f, false },
    { "Poly-Sinc HiRes", Gaussian, 128, 1024, 0.5f, 0.4f, 0.95f, false },
    { "Poly-Sinc MP3", Gaussian, 128, 1024, 0.4f, 0.5f, 0.65f, false },
    { "Poly-Sinc Ext", Gaussian, 1024, 2048, 0.9f, 0.35f, 0.85f, false },
    { "Poly-Sinc MP", Gaussian, 128, 1024, 0.5f, 0.4f, 0.8f, true },
    { "Poly-Sinc Gauss Long MP", Gaussian, 256, 2048, 0.8f, 0.35f, 0.8f, true },
    { "Poly-Sinc Apodized MP", BlackmanHarrisGaussian, 128, 1024, 0.6f, 0.45f, 0.8f, true },
};

int TimeDomainProcessor::oversampleFactor (double v) noexcept
{
    if (std::isnan (v) || v <= 1.0)
        return 1;   // 0 is the "1x" option; below that nothing is left to oversample
    if (v == 2.0 || v == 4.0 || v == 8.0)
        return (int) v;
    if (v == 3.0)
        return 8;   // the "8x" option
    // Rounding happens on the log2 scale, so the border between 4 and 8 lies near 5.66: 5 gives
    // 2.32 and factor 4, 6 gives 2.58 and factor 8. The cap at 8 also takes care of infinity.
    const double l = std::log2 (juce::jmin (v, 8.0));
    return 1 << (int) std::lround (l);
}

int TimeDomainProcessor::oversampleIndex (int factor) noexcept
{
    return factor >= 8 ? 3 : factor >= 4 ? 2 : factor >= 2 ? 1 : 0;
}

// Samples an ideal low-pass response around the centre of M taps, shapes it with the family's
// window and scales it to unity gain at DC. The taps are spaced at the oversampled rate, so both
// length and cutoff depend on D.
std::vector<float> TimeDomainProcessor::designKernel (const Parameters& in)
{
    const auto p = clampedTimeDomain (in);
    const bool known = p.filterMode < numFamilies;
    const int shortest = known ? families[p.filterMode].shortest : 128;
    const int longest = known ? families[p.filterMode].longest : 1024;
    const int window = known ? families[p.filterMode].window : NoWindow;
    const int D = juce::jmax (p.oversample, 1);
    const int base = shortest + (int) (p.filterLength * (float) (longest - shortest));
    // Setting the lowest bit makes the count odd, so the centre falls on a tap: the defaults give
    // 128 + 448 = 576, then 577. The limit comes last, so 2048 * 8 becomes 16385 and is cut to an
    // even 16384, with its centre between two taps.
    const int M = juce::jmin (juce::jmax ((base * D) | 1, 3), maxKernel);
    // fc is in cycles per oversampled sample: a ratio of 0.95 gives 0.475 at factor 1 and 0.2375
    // at factor 2.
    const double fc = p.cutoffRatio * 0.5 / D, centre = (M - 1) / 2.0;

    std::vector<float> h ((size_t) M);
    for (int i = 0; i < M; ++i)
    {
        const double u = i - centre;
        // At the centre the quotient would be 0 / 0, so its limit 2 * fc is put in directly.
        const double s = std::abs (u) < 1e-12 ? 2.0 * fc : std::sin (2.0 * tdPi * fc * u) / (tdPi * u);
        const double x = 2.0 * tdPi * i / (M - 1);
        double w = 1.0;
        if (window == Hann)
            w = 0.5 * (1.0 - std::cos (x));
        else if (window == Gaussian || window == BlackmanHarrisGaussian)
        {
            // The spread grows with the kernel: 577 taps and a gaussWidth of 0.5 give the plain
            // Gaussian 288.5 * 0.375, about 108 samples. Hann and the mode without a window ignore
            // gaussWidth.
            const double sigma = (M / 2.0) * (window == Gaussian ? 0.15 + 0.45 * p.gaussWidth : 0.2 + 0.4 * p.gaussWidth);
            w = std::exp (-u * u / (2.0 * sigma * sigma));
            if (window == BlackmanHarrisGaussian)
                w *= 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        }
        h[(size_t) i] = (float) (s * w);
    }
    normalise (h);
    if (p.minimumPhase)
    {
        toMinimumPhase (h);
        normalise (h);
    }
    return h;
}

// Allocates the buffers the audio thread will use with this kernel. A factor above 1 selects the
// polyphase branch; otherwise up to 128 taps run as a direct FIR and longer kernels through the
// FFT.
std::unique_ptr<TimeDomainProcessor::KernelSet> TimeDomainProcessor::buildKernelSet (const Parameters& in)
{
    const auto p = clampedTimeDomain (in);
    auto k = std::make_unique<KernelSet>();
    k->kernel = designKernel (p);
    const int M = k->length = (int) k->kernel.size();
    const int D = k->factor = p.oversample;
    k->minimumPhase = p.minimumPhase;
    // A symmetric kernel delays by half its length, 288 samples for 577 taps. A minimum-phase
    // kernel is counted as having no delay.
    const int lambda = p.minimumPhase ? 0 : M / 2;

    if (D > 1)
    {
        k->engine = Polyphase;
        const int T = k->taps = (M + D - 1) / D;
        int peak = 0;
        for (int i = 1; i < M; ++i)
            if (std::abs (k->kernel[(size_t) i]) > std::abs (k->kernel[(size_t) peak]))
                peak = i;
        k->peakGroup = peak / D;
        k->peakPhase = peak - D * k->peakGroup;
        k->row.assign ((size_t) T, 0.0f);
        for (int t = 0; t < T; ++t)
        {
            // The row takes every D-th tap of the phase that holds the peak, in reverse, so that
            // the last entry meets the newest sample in firStep. Indices past the end of the
            // kernel become zero, since T is rounded up.
            const int idx = D * (T - 1 - t) + k->peakPhase;
            k->row[(size_t) t] = idx < M ? k->kernel[(size_t) idx] : 0.0f;
        }
        // One branch holds only about 1/D of the kernel's sum. Without this the wet signal would
        // be about 6 dB too quiet at factor 2.
        normalise (k->row);
        for (auto& h : k->phaseHistory)
            h.assign ((size_t) (2 * T), 0.0f);
        k->latency = lambda;
        k->dryLength = lambda / D + 1;
        // The largest tap of the row lies peakGroup input samples back, and the dry signal is
        // delayed to match. With 1153 taps at factor 2 the peak is tap 576, in group 288.
        k->dryDelay = k->peakGroup;
    }
    else
    {
        k->reversed.assign (k->kernel.rbegin(), k->kernel.rend());
        for (auto& h : k->history)
            h.assign ((size_t) (2 * M), 0.0f);
        k->engine = Direct;
        k->latency = lambda;
        if (M > 128)
        {
            k->engine = Convolution;
            const int N = k->fftSize = juce::nextPowerOfTwo (2 * M);
            // Circular convolution spoils the first M - 1 of N output samples, which leaves N - M
            // + 1 good ones. For 577 taps N is 2048 and the hop 1472.
            k->hop = N - M + 1;
            k->fft = std::make_unique<korvo::RealFFT> (juce::roundToInt (std::log2 (N)));
            // N real samples become N/2 + 1 complex bins, which take two floats more than the
            // input.
            k->spectrum.assign ((size_t) N + 2, 0.0f);
            k->work.assign ((size_t) N + 2, 0.0f);
            std::copy (k->kernel.begin(), k->kernel.end(), k->spectrum.begin());
            k->fft->forward (k->spectrum.data());
            for (int c = 0; c < 2; ++c)
            {
                k->inRing[c].assign ((size_t) N, 0.0f);
                k->outRing[c].assign ((size_t) N, 0.0f);
            }
            // The first sample of a hop waits for hop - 1 more before the FFT can run, on top of
            // the filter's own delay: 288 + 1471 = 1759 samples for 577 taps.
            k->latency = lambda + k->hop - 1;
        }
        k->dryLength = k->latency + 1;
        k->dryDelay = k->latency;
    }
    for (auto& d : k->dryLine)
        d.assign ((size_t) k->dryLength, 0.0f);
    k->clearState();
    return k;
}

// Zeroes signal history and positions but keeps sizes, taps and spectrum, so it allocates nothing.
// The work buffer needs no clearing, because each hop copies its input over it.
void TimeDomainProcessor::KernelSet::clearState() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &history[c], &inRing[c], &outRing[c], &phaseHistory[c], &dryLine[c] })
            std::fill (v->begin(), v->end(), 0.0f);
    position = phasePosition = dryWrite = inCount = outRead = outAvailable = 0;
}

//==============================================================================
TimeDomainProcessor::TimeDomainProcessor()
{
    publish (buildKernelSet (params));
}

TimeDomainProcessor::~TimeDomainProcessor() = default;

void TimeDomainProcessor::publish (std::unique_ptr<KernelSet> set)
{
    // The latency is read before the set is moved away. The flag goes up before the handover,
    // because raised afterwards it could overwrite the value the audio thread stores once it has
    // taken the set.
    publishedLatency = set->latency;
    kernelDirty.store (true);
    kernels.publish (std::move (set));
}

void TimeDomainProcessor::setParameters (const Parameters& in)
{
    const auto p = clampedTimeDomain (in);
    bool rebuild;
    {
        // Only the comparison and the store happen under the lock; the costly design runs after
        // its release. The clamped record is what getParameters later returns.
        const std::lock_guard<std::mutex> l (paramLock);
        rebuild = ! sameDesign (p, params);
        params = p;
    }
    wetLevel.store (p.wetLevel);
    if (rebuild)
        publish (buildKernelSet (p));
}

TimeDomainProcessor::Parameters TimeDomainProcessor::getParameters() const
{
    const std::lock_guard<std::mutex> l (paramLock);
    return params;
}

int TimeDomainProcessor::getLatency() const { return publishedLatency; }

// An index outside the table changes nothing. The oversampling factor is the one field a preset
// leaves as it was.
void TimeDomainProcessor::setPreset (int index)
{
    if (index < 0 || index >= numFamilies)
        return;
    auto p = getParameters();
    const auto& f = families[index];
    p.filterMode = index;
    p.filterLength = f.length;
    p.gaussWidth = f.gauss;
    p.cutoffRatio = f.cutoff;
    p.wetLevel = 1.0f;
    p.minimumPhase = index >= 10;
    setParameters (p);
}

juce::var TimeDomainProcessor::toJson() const
{
    const auto p = getParameters();
    auto* o = new juce::DynamicObject();
    juce::var v (o);
    o->setProperty ("filterMode", p.filterMode);
    o->setProperty ("filterLength", (double) p.filterLength);
    o->setProperty ("gaussWidth", (double) p.gaussWidth);
    o->setProperty ("cutoffRatio", (double) p.cutoffRatio);
    o->setProperty ("wetLevel", (double) p.wetLevel);
    o->setProperty ("oversample", p.oversample);
    return v;
}

void TimeDomainProcessor::fromJson (const juce::var& state)
{
    if (! state.isObject())
        return;
    // Starting from the current record lets a missing or unreadable key keep its value. The single
    // setParameters call at the end means at most one new kernel for the whole state.
    auto p = getParameters();
    double x;
    // x is shared by these checks and holds the last number read, so each use has to follow its
    // own has() call directly.
    auto has = [&] (const char* key) { return state.hasProperty (key) && DspJson::readNumber (state[key], x); };
    // The range is limited before the cast, because converting an out-of-range double to int is
    // undefined. setParameters then narrows the value to the valid modes.
    if (has ("filterMode"))
        p.filterMode = std::isfinite (x) ? (int) juce::jlimit (0.0, 1000.0, x) : p.filterMode;
    if (has ("oversample"))
        p.oversample = oversampleFactor (x);
    if (has ("filterLength")) p.filterLength = (float) x;
    if (has ("gaussWidth")) p.gaussWidth = (float) x;
    if (has ("cutoffRatio")) p.cutoffRatio = (float) x;
    if (has ("wetLevel")) p.wetLevel = (float) x;
    if (has ("minimumPhase")) p.minimumPhase = x != 0.0;
    setParameters (p);
}

std::vector<DspParamDescriptor> TimeDomainProcessor::describeParameters()
{
    auto slider = [] (DspParamDescriptor d, const char* control) { d.control = control; return d; };
    // The slider ranges repeat the limits in clampedTimeDomain. Widening one alone would offer
    // values that are then clamped.
    return {
        DspParamDescriptor::makeEnum ("filterMode", "Preset", getPresetNames(), 1),
        slider (DspParamDescriptor::makeFloat ("filterLength", "Length", 0, 1, 0.01, 0.5, "%", "Poly-Sinc"), "slider"),
        slider (DspParamDescriptor::makeFloat ("gaussWidth", "Gauss", 0, 1, 0.01, 0.5, "%", "Poly-Sinc"), "knob"),
        slider (DspParamDescriptor::makeFloat ("cutoffRatio", "Cutoff", 0.5, 1, 0.01, 0.95, {}, "Poly-Sinc"), "slider"),
        slider (DspParamDescriptor::makeFloat ("wetLevel", "Wet", 0, 1, 0.01, 1, "%", "Poly-Sinc"), "slider"),
        // The factor itself, as the state holds it; a client's number between the factors
        // goes to the nearest one.
        [] { auto d = DspParamDescriptor::makeInt ("oversample", "Oversample", 1, 8, 1, "x");
             d.allowedValues = { 1, 2, 4, 8 };
             return d; }(),
    };
}

juce::StringArray TimeDomainProcessor::getPresetNames()
{
    juce::StringArray names;
    for (auto& f : families)
        names.add (f.name);
    return names;
}

//==============================================================================
void TimeDomainProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The rate enters no kernel: the cutoff is a share of the Nyquist frequency, so its value in
    // Hz moves with the rate and no new design is needed.
    if (spec.sampleRate > 0)
        sampleRate = spec.sampleRate;
    kernels.acquire();
    kernelDirty.store (kernels.hasPending());
    reset();
}

void TimeDomainProcessor::reset()
{
    if (auto* k = kernels.get())
        k->clearState();
}

void TimeDomainProcessor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed.load (std::memory_order_acquire))
        return;
    auto& block = context.getOutputBlock();
    const int n = (int) block.getNumSamples();
    const int numCh = juce::jmin (2, (int) block.getNumChannels());
    if (n == 0 || numCh == 0)
        return;

    // The swap comes ahead of the wet test, so a set is taken over even while the wet level is
    // zero.
    if (kernels.hasPending())
    {
        kernels.acquire();
        kernelDirty.store (kernels.hasPending());
    }
    auto* k = kernels.get();
    const float wet = wetLevel.load (std::memory_order_relaxed);
    // At such a low wet level the block stays as it came in, without the dry delay, and the filter
    // history stands still.
    if (k == nullptr || wet <= 0.001f)
        return;

    float* ch[2] = { block.getChannelPointer (0), numCh > 1 ? block.getChannelPointer (1) : nullptr };
    processChannels (*k, ch, numCh, n, wet);
}

namespace
{
// One output of a FIR whose history is kept twice over (h[p] and h[p + len]), so that the
// taps always read one contiguous run. Eight running sums in a fixed order let the compiler
// use vector lanes and give the same result on every machine.
inline float firStep (float* h, int position, int len, const float* taps, float x) noexcept
{
    // With len 4 and position 2 the sample goes to h[2] and h[6], and the taps read h[3] to h[6],
    // oldest first. Callers therefore pass reversed taps and keep position below len.
    h[position] = h[position + len] = x;
    const float* s = h + position + 1;
    float lanes[8] {};
    int j = 0;
    for (; j + 8 <= len; j += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += taps[j + l] * s[j + l];
    float acc = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; j < len; ++j)
        acc += taps[j] * s[j];
    return acc;
}

// Copies up to the end of the ring and goes on at index 0: length 5, from 3 and count 4 read 3, 4,
// 0, 1.
void readRing (const float* ring, int length, int from, float* dst, int count) noexcept
{
    while (count > 0)
    {
        const int run = juce::jmin (count, length - from);
        std::copy (ring + from, ring + from + run, dst);
        dst += run;
        count -= run;
        from = 0;
    }
}

// A count above the length overwrites samples written earlier in the same call, so the ring ends
// with the latest ones. This happens when the dry line is shorter than a chunk.
void writeRing (float* ring, int length, int from, const float* src, int count) noexcept
{
    while (count > 0)
    {
        const int run = juce::jmin (count, length - from);
        std::copy (src, src + run, ring + from);
        src += run;
        count -= run;
        from = 0;
    }
}

// The next `count` wet samples of the overlap-save output, silence where none is ready yet.
void readConvolved (TimeDomainProcessor::KernelSet& k, float (*y)[TimeDomainProcessor::chunkSize], int numCh, int at, int count) noexcept
{
    const int ready = juce::jmin (count, k.outAvailable);
    for (int c = 0; c < numCh; ++c)
    {
        const float* src = k.outRing[c].data() + k.outRead;
        std::copy (src, src + ready, y[c] + at);
        std::fill (y[c] + at + ready, y[c] + at + count, 0.0f);
    }
    k.outRead += ready;
    k.outAvailable -= ready;
}

// One hop: inRing holds the M - 1 samples before this hop, then its L new ones.
void convolveHop (TimeDomainProcessor::KernelSet& k) noexcept
{
    const int N = k.fftSize, M = k.length, L = k.hop;
    float* w = k.work.data();
    const float* s = k.spectrum.data();
    // Both channels run even for mono input, whose second ring was filled with silence.
    for (int c = 0; c < 2; ++c)
    {
        auto& in = k.inRing[c];
        std::copy (in.begin(), in.end(), w);
        k.fft->forward (w);
        for (int b = 0; b <= N; b += 2)
        {
            const float re = w[b] * s[b] - w[b + 1] * s[b + 1];
            const float im = w[b] * s[b + 1] + w[b + 1] * s[b];
            w[b] = re;
            w[b + 1] = im;
        }
        k.fft->inverse (w);
        // Reading starts behind the M - 1 wrapped samples and yields exactly L valid ones.
        std::copy (w + M - 1, w + N, k.outRing[c].begin());
        // The last M - 1 inputs move to the front as history for the next hop. The source lies
        // after the destination, so a forward copy is correct even where they overlap.
        std::copy (in.begin() + L, in.end(), in.begin());
    }
    k.outRead = 0;
    k.outAvailable = L;
    k.inCount = 0;
}
} // namespace

void TimeDomainProcessor::processChannels (KernelSet& k, float* const* ch, int numCh, int n, float wet) noexcept
{
    const float dryShare = 1.0f - wet;
    const int dryLen = k.dryLength, dryDelay = k.dryDelay;
    const bool delayDry = dryDelay > 0 && dryDelay < dryLen;
    float in[2][chunkSize], dry[2][chunkSize], y[2][chunkSize];

    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = juce::jmin (chunkSize, n - start);
        for (int c = 0; c < numCh; ++c)
            std::copy (ch[c] + start, ch[c] + start + len, in[c]);

        // Dry: the first `dryDelay` samples come out of the line, the rest out of this chunk.
        if (delayDry)
        {
            // A delay of 38 and a chunk of 256 take 38 samples from the line and 218 from the
            // chunk; a delay of 1759 takes all 256 from the line. Reading has to come before
            // writeRing, which may overwrite those samples.
            const int fromLine = juce::jmin (dryDelay, len);
            const int oldest = (k.dryWrite - dryDelay + dryLen) % dryLen;
            for (int c = 0; c < numCh; ++c)
            {
                readRing (k.dryLine[c].data(), dryLen, oldest, dry[c], fromLine);
                std::copy (in[c], in[c] + len - fromLine, dry[c] + fromLine);
                writeRing (k.dryLine[c].data(), dryLen, k.dryWrite, in[c], len);
            }
            k.dryWrite = (k.dryWrite + len) % dryLen;
        }

        if (k.engine != Convolution)
        {
            const bool direct = k.engine == Direct;
            const int taps = direct ? k.length : k.taps;
            int& position = direct ? k.position : k.phasePosition;
            const float* t = direct ? k.reversed.data() : k.row.data();
            int pos = position;
            for (int c = 0; c < numCh; ++c)
            {
                float* h = (direct ? k.history[c] : k.phaseHistory[c]).data();
                // Each channel starts from the same saved position, which is updated only after
                // the last one. Storing it inside the loop would shift the second channel's
                // history against the first.
                pos = position;
                for (int i = 0; i < len; ++i)
                {
                    y[c][i] = firStep (h, pos, taps, t, in[c][i]);
                    if (++pos == taps)
                        pos = 0;
                }
            }
            position = pos;
        }
        else
        {
            const int M = k.length, L = k.hop;
            for (int i = 0; i < len;)
            {
                // convolveHop sets inCount back to 0 at each full hop, so take is at least 1 here
                // and the loop moves on.
                const int take = juce::jmin (len - i, L - k.inCount);
                for (int c = 0; c < 2; ++c)
                {
                    float* dst = k.inRing[c].data() + M - 1 + k.inCount;
                    if (c < numCh)
                        std::copy (in[c] + i, in[c] + i + take, dst);
                    else
                        std::fill (dst, dst + take, 0.0f);
                }
                k.inCount += take;
                // The sample that completes a hop already reads the new output.
                const bool hop = k.inCount == L;
                // A hop yields L samples: one is read as it completes and the other L - 1 before
                // the next one does, so silence is filled in only ahead of the first hop.
                const int before = hop ? take - 1 : take;
                readConvolved (k, y, numCh, i, before);
                if (hop)
                {
                    convolveHop (k);
                    readConvolved (k, y, numCh, i + before, 1);
                }
                i += take;
            }
        }

        for (int c = 0; c < numCh; ++c)
        {
            const float* d = delayDry ? dry[c] : in[c];
            float* out = ch[c] + start;
            for (int i = 0; i < len; ++i)
                out[i] = d[i] * dryShare + wet * y[c][i];
        }
    }
}
