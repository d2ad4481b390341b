#include "Utils/AudioIO/DsdPcmConverter.h"

#include <algorithm>
#include <cstring>

namespace
{
// Symmetric low-pass filters, integers scaled by 2^-28 (first stages) and 2^-31 (PCM stages).
// First stages: Kaiser-windowed sinc, cut-off 176.4 kHz at 64x and 128x 44.1 kHz, over 95 dB
// down from 308.7 kHz, where noise would fold into the audio band after the later stages.
// Final stage: 151-tap half-band, flat to 40 kHz, over 80 dB down from 48 kHz.
constexpr int32_t dsdFir160[160] = {
    60, 297, 734, 1419, 2387, 3649, 5183, 6923,
    8754, 10503, 11939, 12777, 12688, 11316, 8304, 3319,
    -3905, -13532, -25578, -39875, -56033, -73416, -91125, -108004,
    -122663, -133516, -138856, -136937, -126088, -104838, -72056, -27090,
    30094, 98788, 177444, 263608, 353903, 444058, 528998, 603003,
    659915, 693420, 697368, 666143, 595052, 480726, 321504, 117785,
    -127681, -409581, -719924, -1048050, -1380757, -1702575, -1996161, -2242836,
    -2423227, -2518005, -2508690, -2378489, -2113136, -1701681, -1137212, -417449,
    454808, 1471412, 2618809, 3878190, 5225861, 6633833, 8070604, 9502113,
    10892836, 12206969, 13409666, 14468269, 15353483, 16040447, 16509654, 16747679,
    16747679, 16509654, 16040447, 15353483, 14468269, 13409666, 12206969, 10892836,
    9502113, 8070604, 6633833, 5225861, 3878190, 2618809, 1471412, 454808,
    -417449, -1137212, -1701681, -2113136, -2378489, -2508690, -2518005, -2423227,
    -2242836, -1996161, -1702575, -1380757, -1048050, -719924, -409581, -127681,
    117785, 321504, 480726, 595052, 666143, 697368, 693420, 659915,
    603003, 528998, 444058, 353903, 263608, 177444, 98788, 30094,
    -27090, -72056, -104838, -126088, -136937, -138856, -133516, -122663,
    -108004, -91125, -73416, -56033, -39875, -25578, -13532, -3905,
    3319, 8304, 11316, 12688, 12777, 11939, 10503, 8754,
    6923, 5183, 3649, 2387, 1419, 734, 297, 60,
};
constexpr int32_t dsdFir80[80] = {
    241, 1750, 5208, 10796, 17565, 22949, 22681, 11404,
    -15898, -61711, -123475, -191468, -247983, -268697, -226755, -99493,
    123114, 430023, 783061, 1115732, 1338877, 1354038, 1073659, 445372,
    -524088, -1750787, -3066686, -4227997, -4940353, -4899095, -3839521, -1589134,
    1887669, 6461749, 11835349, 17565488, 23113096, 27911466, 31443613, 33315969,
    33315969, 31443613, 27911466, 23113096, 17565488, 11835349, 6461749, 1887669,
    -1589134, -3839521, -4899095, -4940353, -4227997, -3066686, -1750787, -524088,
    445372, 1073659, 1354038, 1338877, 1115732, 783061, 430023, 123114,
    -99493, -226755, -268697, -247983, -191468, -123475, -61711, -15898,
    11404, 22681, 22949, 17565, 10796, 5208, 1750, 241,
};
constexpr int32_t lowPass151Taps[151] = {
    -21317, 0, 44604, 0, -78642, 0, 126275, 0,
    -190772, 0, 275855, 0, -385716, 0, 525040, 0,
    -699025, 0, 913404, 0, -1174473, 0, 1489118, 0,
    -1864862, 0, 2309921, 0, -2833281, 0, 3444817, 0,
    -4155442, 0, 4977330, 0, -5924218, 0, 7011832, 0,
    -8258482, 0, 9685891, 0, -11320390, 0, 13194612, 0,
    -15349992, 0, 17840471, 0, -20738178, 0, 24142371, 0,
    -28194045, 0, 33100865, 0, -39182056, 0, 46954714, 0,
    -57314255, 0, 71955425, 0, -94514959, 0, 134456490, 0,
    -226494833, 0, 683110799, 1073741824, 683110799, 0, -226494833, 0,
    134456490, 0, -94514959, 0, 71955425, 0, -57314255, 0,
    46954714, 0, -39182056, 0, 33100865, 0, -28194045, 0,
    24142371, 0, -20738178, 0, 17840471, 0, -15349992, 0,
    13194612, 0, -11320390, 0, 9685891, 0, -8258482, 0,
    7011832, 0, -5924218, 0, 4977330, 0, -4155442, 0,
    3444817, 0, -2833281, 0, 2309921, 0, -1864862, 0,
    1489118, 0, -1174473, 0, 913404, 0, -699025, 0,
    525040, 0, -385716, 0, 275855, 0, -190772, 0,
    126275, 0, -78642, 0, 44604, 0, -21317,
};
const int32_t halfBand27Half[7] = { 349146, -2503287, 10155531, -30459917, 76750087, -185782569, 668365690 };

// Contribution of byte value v at window position i of a first stage: each bit counts +1 when
// set and -1 when clear, most significant bit first (least significant first with lsbFirst).
double byteResponse (const int32_t* taps, int i, int v, bool lsbFirst)
{
    double sum = 0.0;

    for (int k = 0; k < 8; ++k)
    {
        const double c = taps[8 * i + k] / (double) (1 << 28);
        sum += ((v >> (lsbFirst ? k : 7 - k)) & 1) ? c : -c;
    }

    return sum;
}

// Rows of a first stage: with `step` bytes per output, byte d of a step lands at window
// position step * (9 - l) + d of output n + l, where n is the output that step completes.
std::vector<float> buildRowTable (const int32_t* taps, int tapCount, bool lsbFirst)
{
    constexpr int stride = DSDPCMFilterSetup::rowStride;
    const int step = tapCount / 80;
    std::vector<float> table ((size_t) step * 256 * stride, 0.0f);

    for (int d = 0; d < step; ++d)
        for (int v = 0; v < 256; ++v)
            for (int l = 0; l < 10; ++l)
                table[((size_t) d * 256 + (size_t) v) * stride + DSDPCMFilterSetup::rowLead + (size_t) l]
                    = (float) byteResponse (taps, step * (9 - l) + d, v, lsbFirst);

    return table;
}

constexpr uint8_t dsdIdle = 0x69;
constexpr uint8_t dsdIdleLsbFirst = 0x96;
} // namespace

//==============================================================================
void DsdAlignedBuffer::resize (size_t newCount)
{
    if (newCount != count || ptr == nullptr)
    {
        ptr.reset (newCount > 0 ? static_cast<float*> (::operator new[] (newCount * sizeof (float), std::align_val_t (64))) : nullptr);
        count = newCount;
    }

    clear();
}

void DsdAlignedBuffer::clear() noexcept
{
    if (ptr != nullptr)
        std::fill (ptr.get(), ptr.get() + count, 0.0f);
}

//==============================================================================
const float* DSDPCMFilterSetup::getDsd8Table (bool lsbFirst)
{
    auto& table = lsbFirst ? dsd8TableLsb : dsd8Table;
    if (table.empty())
        table = buildRowTable (dsdFir80, 80, lsbFirst);
    return table.data();
}

const float* DSDPCMFilterSetup::getDsd16Table (bool lsbFirst)
{
    auto& table = lsbFirst ? dsd16TableLsb : dsd16Table;
    if (table.empty())
        table = buildRowTable (dsdFir160, 160, lsbFirst);
    return table.data();
}

std::vector<double> DSDPCMFilterSetup::getFirstStageTaps (bool longStage)
{
    const int32_t* taps = longStage ? dsdFir160 : dsdFir80;
    const int count = longStage ? 160 : 80;
    std::vector<double> out ((size_t) count);

    for (int i = 0; i < count; ++i)
        out[(size_t) i] = taps[i] / (double) (1 << 28);

    return out;
}

const double* DSDPCMFilterSetup::getHalfBand27()
{
    if (halfBand27.empty())
    {
        halfBand27.assign (27, 0.0);

        for (int i = 0; i < 7; ++i)
        {
            const double c = halfBand27Half[i] / 2147483648.0;
            halfBand27[(size_t) (2 * i)] = c;
            halfBand27[(size_t) (26 - 2 * i)] = c;
        }

        halfBand27[13] = 0.5;
    }

    return halfBand27.data();
}

const double* DSDPCMFilterSetup::getLowPass151()
{
    if (lowPass151.empty())
    {
        lowPass151.resize (151);

        for (int i = 0; i < 151; ++i)
            lowPass151[(size_t) i] = lowPass151Taps[i] / 2147483648.0;
    }

    return lowPass151.data();
}

//==============================================================================
namespace
{
using V4 = float __attribute__ ((vector_size (16)));
using V8 = float __attribute__ ((vector_size (32)));

inline V4 load4 (const float* p) noexcept
{
    V4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

// First stage over `units` steps of `Step` bytes. Four steps at a time the sums of outputs
// m .. m + 15 stay in four registers; step m + k adds its rows at places k .. k + 9, read from
// the rows shifted by k (the rows' zero lead and tail make those reads whole vectors). After
// the four steps outputs m .. m + 3 have every byte of their windows.
template <int Step>
void runFirstStage (const float* table, const uint8_t* in, float* out, int units, float* carry) noexcept
{
    constexpr int stride = DSDPCMFilterSetup::rowStride;
    constexpr int lead = DSDPCMFilterSetup::rowLead;
    V4 a0 = load4 (carry), a1 = load4 (carry + 4), a2 = load4 (carry + 8), a3 = load4 (carry + 12);

    const auto add = [&] (const uint8_t* bytes, int k) noexcept
    {
#pragma GCC unroll 2
        for (int d = 0; d < Step; ++d)
        {
            const float* r = table + ((size_t) d * 256 + bytes[d]) * stride + lead - k;
            a0 += load4 (r);
            a1 += load4 (r + 4);
            a2 += load4 (r + 8);

            if (k == 3)
                a3 += load4 (r + 12);
        }
    };

    int m = 0;

    for (; m + 4 <= units; m += 4)
    {
        const uint8_t* b = in + (size_t) m * Step;
        add (b, 0);
        add (b + Step, 1);
        add (b + 2 * Step, 2);
        add (b + 3 * Step, 3);
        std::memcpy (out + m, &a0, sizeof (V4));
        a0 = a1;
        a1 = a2;
        a2 = a3;
        a3 = V4 {};
    }

    // Fewer than four steps left: they reach places up to 11, within a0 .. a2.
    const int left = units - m;

    for (int k = 0; k < left; ++k)
        add (in + (size_t) (m + k) * Step, k);

    alignas (16) float sums[20] = {};
    std::memcpy (sums, &a0, sizeof (V4));
    std::memcpy (sums + 4, &a1, sizeof (V4));
    std::memcpy (sums + 8, &a2, sizeof (V4));
    std::memcpy (sums + 12, &a3, sizeof (V4));
    std::memcpy (out + m, sums, (size_t) left * sizeof (float));
    std::memcpy (carry, sums + left, 16 * sizeof (float));
}

// Outputs [0, count) of a half-band stage: output n is the centre tap on even sample n (behind
// its history) plus each pair j on odd samples n + j and n + half - j. Sixteen outputs at a
// time in eight-lane vectors; where the processor has AVX2 and FMA a build for them is picked
// at load. Not under ThreadSanitizer: it instruments the load-time resolver, which then runs
// before its runtime is set up and crashes every binary at start.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
void halfBandOutputs (const float* e, const float* o, const float* c, float centre, int pairs, int half,
                      float* out, int count) noexcept
{
    int n = 0;

    for (; n + 16 <= count; n += 16)
    {
        // Even and odd pairs add into separate sums: one chain of multiply-adds would wait on
        // its own latency at every pair.
        V8 a0, a1, b0 = {}, b1 = {}, x, y;
        std::memcpy (&a0, e + n, sizeof (V8));
        std::memcpy (&a1, e + n + 8, sizeof (V8));
        a0 *= centre;
        a1 *= centre;
        int j = 0;

        for (; j + 2 <= pairs; j += 2)
        {
            const float cj = c[j], ck = c[j + 1];
            std::memcpy (&x, o + n + j, sizeof (V8));
            std::memcpy (&y, o + n + half - j, sizeof (V8));
            a0 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 8, sizeof (V8));
            std::memcpy (&y, o + n + half - j + 8, sizeof (V8));
            a1 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 1, sizeof (V8));
            std::memcpy (&y, o + n + half - j - 1, sizeof (V8));
            b0 += (x + y) * ck;
            std::memcpy (&x, o + n + j + 9, sizeof (V8));
            std::memcpy (&y, o + n + half - j + 7, sizeof (V8));
            b1 += (x + y) * ck;
        }

        if (j < pairs)
        {
            const float cj = c[j];
            std::memcpy (&x, o + n + j, sizeof (V8));
            std::memcpy (&y, o + n + half - j, sizeof (V8));
            a0 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 8, sizeof (V8));
            std::memcpy (&y, o + n + half - j + 8, sizeof (V8));
            a1 += (x + y) * cj;
        }

        a0 += b0;
        a1 += b1;
        std::memcpy (out + n, &a0, sizeof (V8));
        std::memcpy (out + n + 8, &a1, sizeof (V8));
    }

    // The rest in the same order of sums, so an output does not depend on where a call ends.
    for (; n < count; ++n)
    {
        float a = e[n] * centre, b = 0.0f;
        int j = 0;

        for (; j + 2 <= pairs; j += 2)
        {
            a += (o[n + j] + o[n + half - j]) * c[j];
            b += (o[n + j + 1] + o[n + half - j - 1]) * c[j + 1];
        }

        if (j < pairs)
            a += (o[n + j] + o[n + half - j]) * c[j];

        out[n] = a + b;
    }
}

} // namespace

void DSDPCMFir::init (const float* newTable, int taps, int bytesPerOutput, uint8_t idleByte)
{
    table = newTable;
    order = taps - 1;
    decimation = bytesPerOutput;

    // The sums an idle stream leaves: twelve steps of it reach every output they can.
    std::fill (std::begin (carry), std::end (carry), 0.0f);
    const uint8_t idle[24] = { idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte,
                               idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte,
                               idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte, idleByte };
    float discard[12];
    run (idle, discard, 12 * decimation);
    std::copy (std::begin (carry), std::end (carry), idleCarry);
}

void DSDPCMFir::reset() noexcept
{
    std::copy (std::begin (idleCarry), std::end (idleCarry), carry);
}

int DSDPCMFir::run (const uint8_t* in, float* out, int bytes)
{
    const int outputs = decimation > 0 && bytes > 0 ? bytes / decimation : 0;

    if (outputs == 0 || table == nullptr)
        return 0;

    if (decimation == 1)
        runFirstStage<1> (table, in, out, outputs, carry);
    else
        runFirstStage<2> (table, in, out, outputs, carry);

    return outputs;
}

//==============================================================================
void PCMPCMFir::init (const double* coefficients, int taps, int maxInput)
{
    // Half-band layout: odd length with the centre tap at an odd index, the taps beside it
    // zero at every other place and the nonzero ones at even indices, mirrored.
    order = taps - 1;
    half = (taps - 1) / 2;
    pairs = (half + 1) / 2;
    centre = (float) coefficients[half];
    pairTaps.resize ((size_t) pairs);

    for (int j = 0; j < pairs; ++j)
        pairTaps[(size_t) j] = (float) coefficients[2 * j];

    const int capacity = std::max (0, maxInput / 2);
    odd.resize ((size_t) (half + capacity + 4));
    even.resize ((size_t) ((half - 1) / 2 + capacity + 4));
}

void PCMPCMFir::reset() noexcept
{
    odd.clear();
    even.clear();
}

int PCMPCMFir::run (const float* in, float* out, int count)
{
    const int evenHistory = (half - 1) / 2;
    const int outputs = std::min (std::max (count, 0) / 2, (int) odd.size() - half - 4);

    if (outputs <= 0)
        return 0;

    float* o = odd.data();
    float* e = even.data();

    for (int m = 0; m < outputs; ++m)
    {
        e[evenHistory + m] = in[2 * m];
        o[half + m] = in[2 * m + 1];
    }

    halfBandOutputs (e, o, pairTaps.data(), centre, pairs, half, out, outputs);

    std::memmove (o, o + outputs, (size_t) half * sizeof (float));
    std::memmove (e, e + outputs, (size_t) evenHistory * sizeof (float));
    return outputs;
}

//==============================================================================
DSDPCMConverterMultistage::DSDPCMConverterMultistage (bool longFirstStage, int halfBandStages, bool finalStage)
    : longFirst (longFirstStage), halfBands (halfBandStages), withFinal (finalStage)
{
}

int DSDPCMConverterMultistage::getFactor() const noexcept
{
    return (longFirst ? 16 : 8) << (halfBands + (withFinal ? 1 : 0));
}

void DSDPCMConverterMultistage::init (DSDPCMFilterSetup& setup, int newFrameBytes, bool lsbFirst)
{
    frameBytes = std::max (0, newFrameBytes);

    // The first stage yields at most one output per input byte.
    work1.resize ((size_t) frameBytes);
    work2.resize ((size_t) frameBytes);

    const uint8_t idle = lsbFirst ? dsdIdleLsbFirst : dsdIdle;

    if (longFirst)
        firstStage.init (setup.getDsd16Table (lsbFirst), 160, 2, idle);
    else
        firstStage.init (setup.getDsd8Table (lsbFirst), 80, 1, idle);

    pcmStages.clear();
    pcmStages.resize ((size_t) halfBands + (withFinal ? 1 : 0));

    for (int i = 0; i < halfBands; ++i)
        pcmStages[(size_t) i].init (setup.getHalfBand27(), 27, frameBytes);

    if (withFinal)
        pcmStages.back().init (setup.getLowPass151(), 151, frameBytes);

    double d = firstStage.getOrder() * 0.5 * 0.125 / firstStage.getDecimation();

    for (const auto& stage : pcmStages)
        d = d / stage.getDecimation() + stage.getOrder() * 0.5 / stage.getDecimation();

    delay = (float) d;
}

void DSDPCMConverterMultistage::reset() noexcept
{
    firstStage.reset();

    for (auto& stage : pcmStages)
        stage.reset();
}

int DSDPCMConverterMultistage::convert (const uint8_t* dsd, float* pcm, int bytes)
{
    bytes = std::clamp (bytes, 0, frameBytes);

    if (pcmStages.empty())
        return firstStage.run (dsd, pcm, bytes);

    float* buffers[2] = { work1.data(), work2.data() };
    int count = firstStage.run (dsd, buffers[0], bytes);
    int current = 0;

    for (size_t i = 0; i < pcmStages.size(); ++i)
    {
        const bool last = i + 1 == pcmStages.size();
        float* dest = last ? pcm : buffers[1 - current];
        count = pcmStages[i].run (buffers[current], dest, count);
        current = 1 - current;
    }

    return count;
}

std::unique_ptr<DSDPCMConverterMultistage> makeDsdPcmConverter (int decimation)
{
    switch (decimation)
    {
        case 8:   return std::make_unique<DSDPCMConverterMultistage_x8>();
        case 16:  return std::make_unique<DSDPCMConverterMultistage_x16>();
        case 64:  return std::make_unique<DSDPCMConverterMultistage_x64>();
        case 128: return std::make_unique<DSDPCMConverterMultistage_x128>();
        case 256: return std::make_unique<DSDPCMConverterMultistage_x256>();
        case 512: return std::make_unique<DSDPCMConverterMultistage_x512>();
        default:  return std::make_unique<DSDPCMConverterMultistage_x32>();
    }
}
