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

// Lookup table of a first stage: entry [i][v] is the filter's response to byte v at window
// position i, each bit counting +1 when set and -1 when clear, most significant bit first
// (least significant first with lsbFirst).
std::vector<double> buildByteTable (const int32_t* taps, int tapCount, bool lsbFirst)
{
    const int length = tapCount / 8;
    std::vector<double> table ((size_t) length * 256);

    for (int i = 0; i < length; ++i)
        for (int v = 0; v < 256; ++v)
        {
            double sum = 0.0;

            for (int k = 0; k < 8; ++k)
            {
                const double c = taps[8 * i + k] / (double) (1 << 28);
                sum += ((v >> (lsbFirst ? k : 7 - k)) & 1) ? c : -c;
            }

            table[(size_t) i * 256 + (size_t) v] = sum;
        }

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
        ptr.reset (newCount > 0 ? static_cast<double*> (::operator new[] (newCount * sizeof (double), std::align_val_t (64))) : nullptr);
        count = newCount;
    }

    clear();
}

void DsdAlignedBuffer::clear() noexcept
{
    if (ptr != nullptr)
        std::fill (ptr.get(), ptr.get() + count, 0.0);
}

//==============================================================================
const double* DSDPCMFilterSetup::getDsd8Table (bool lsbFirst)
{
    auto& table = lsbFirst ? dsd8TableLsb : dsd8Table;
    if (table.empty())
        table = buildByteTable (dsdFir80, 80, lsbFirst);
    return table.data();
}

const double* DSDPCMFilterSetup::getDsd16Table (bool lsbFirst)
{
    auto& table = lsbFirst ? dsd16TableLsb : dsd16Table;
    if (table.empty())
        table = buildByteTable (dsdFir160, 160, lsbFirst);
    return table.data();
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
// Sum of the table entries for a window of `Length` bytes, oldest first.
template <int Length>
inline double windowSum (const double* table, const uint8_t* window) noexcept
{
    static_assert (Length >= 8);

    // The window's bytes come in eight at a time and are taken apart in registers, which
    // leaves the loads to the table; two chains of additions hide their latency.
    double a = 0.0, b = 0.0;

#pragma GCC unroll 4
    for (int i = 0; i < Length; i += 8)
    {
        const int at = i + 8 <= Length ? i : Length - 8; // the last word overlaps the one before
        uint64_t w;
        std::memcpy (&w, window + at, sizeof (w));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = __builtin_bswap64 (w); // the earliest byte lowest
#endif

#pragma GCC unroll 8
        for (int k = i - at; k < 8; k += 2)
        {
            a += table[(at + k) * 256 + (int) ((w >> (8 * k)) & 0xff)];
            b += table[(at + k + 1) * 256 + (int) ((w >> (8 * k + 8)) & 0xff)];
        }
    }

    return a + b;
}

template <int Length, int Step>
void runFirstStage (const double* table, uint8_t* history, const uint8_t* in, double* out, int outputs) noexcept
{
    // history holds the last `Length` bytes of the previous call followed by this call's first
    // bytes, so the windows that start before `in` are contiguous there.
    int n = 0;

    for (; n < outputs && (n + 1) * Step < Length; ++n)
        out[n] = windowSum<Length> (table, history + (n + 1) * Step);

    for (; n < outputs; ++n)
        out[n] = windowSum<Length> (table, in + (n + 1) * Step - Length);
}

double windowSumAnyLength (const double* table, const uint8_t* window, int length) noexcept
{
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
        sum += table[i * 256 + window[i]];

    return sum;
}

// Outputs [0, count) of a half-band stage: output n is the centre tap on even sample n (behind
// its history) plus each pair j on odd samples n + j and n + half - j. Eight outputs at a time
// in four-lane vectors; where the processor has AVX2 and FMA a build for them is picked at load.
// Not under ThreadSanitizer: it instruments the load-time resolver, which then runs before its
// runtime is set up and crashes every binary at start.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
void halfBandOutputs (const double* e, const double* o, const double* c, double centre, int pairs, int half,
                      double* out, int count) noexcept
{
    using V4 = double __attribute__ ((vector_size (32)));
    int n = 0;

    for (; n + 8 <= count; n += 8)
    {
        // Even and odd pairs add into separate sums: one chain of multiply-adds would wait on
        // its own latency at every pair.
        V4 a0, a1, b0 = {}, b1 = {}, x, y;
        std::memcpy (&a0, e + n, sizeof (V4));
        std::memcpy (&a1, e + n + 4, sizeof (V4));
        a0 *= centre;
        a1 *= centre;
        int j = 0;

        for (; j + 2 <= pairs; j += 2)
        {
            const double cj = c[j], ck = c[j + 1];
            std::memcpy (&x, o + n + j, sizeof (V4));
            std::memcpy (&y, o + n + half - j, sizeof (V4));
            a0 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 4, sizeof (V4));
            std::memcpy (&y, o + n + half - j + 4, sizeof (V4));
            a1 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 1, sizeof (V4));
            std::memcpy (&y, o + n + half - j - 1, sizeof (V4));
            b0 += (x + y) * ck;
            std::memcpy (&x, o + n + j + 5, sizeof (V4));
            std::memcpy (&y, o + n + half - j + 3, sizeof (V4));
            b1 += (x + y) * ck;
        }

        if (j < pairs)
        {
            const double cj = c[j];
            std::memcpy (&x, o + n + j, sizeof (V4));
            std::memcpy (&y, o + n + half - j, sizeof (V4));
            a0 += (x + y) * cj;
            std::memcpy (&x, o + n + j + 4, sizeof (V4));
            std::memcpy (&y, o + n + half - j + 4, sizeof (V4));
            a1 += (x + y) * cj;
        }

        a0 += b0;
        a1 += b1;
        std::memcpy (out + n, &a0, sizeof (V4));
        std::memcpy (out + n + 4, &a1, sizeof (V4));
    }

    for (; n < count; ++n)
    {
        double acc = e[n] * centre;

        for (int j = 0; j < pairs; ++j)
            acc += (o[n + j] + o[n + half - j]) * c[j];

        out[n] = acc;
    }
}

} // namespace

void DSDPCMFir::init (const double* newTable, int taps, int bytesPerOutput, uint8_t idleByte)
{
    table = newTable;
    order = taps - 1;
    length = taps / 8;
    decimation = bytesPerOutput;
    idle = idleByte;
    history.assign ((size_t) (2 * length), idle);
}

void DSDPCMFir::reset() noexcept
{
    std::fill (history.begin(), history.end(), idle);
}

int DSDPCMFir::run (const uint8_t* in, double* out, int bytes)
{
    const int outputs = decimation > 0 && bytes > 0 ? bytes / decimation : 0;

    if (outputs == 0)
        return 0;

    const int used = outputs * decimation;
    uint8_t* h = history.data();
    std::memcpy (h + length, in, (size_t) std::min (used, length));

    if (length == 10 && decimation == 1)
        runFirstStage<10, 1> (table, h, in, out, outputs);
    else if (length == 20 && decimation == 2)
        runFirstStage<20, 2> (table, h, in, out, outputs);
    else
        for (int n = 0; n < outputs; ++n)
        {
            const int end = (n + 1) * decimation;
            out[n] = windowSumAnyLength (table, end < length ? h + end : in + end - length, length);
        }

    // Keep the last `length` bytes for the next call.
    if (used >= length)
        std::memcpy (h, in + used - length, (size_t) length);
    else
        std::memmove (h, h + used, (size_t) length);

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
    centre = coefficients[half];
    pairTaps.resize ((size_t) pairs);

    for (int j = 0; j < pairs; ++j)
        pairTaps[(size_t) j] = coefficients[2 * j];

    const int capacity = std::max (0, maxInput / 2);
    odd.resize ((size_t) (half + capacity + 4));
    even.resize ((size_t) ((half - 1) / 2 + capacity + 4));
}

void PCMPCMFir::reset() noexcept
{
    odd.clear();
    even.clear();
}

int PCMPCMFir::run (const double* in, double* out, int count)
{
    const int evenHistory = (half - 1) / 2;
    const int outputs = std::min (std::max (count, 0) / 2, (int) odd.size() - half - 4);

    if (outputs <= 0)
        return 0;

    double* o = odd.data();
    double* e = even.data();

    for (int m = 0; m < outputs; ++m)
    {
        e[evenHistory + m] = in[2 * m];
        o[half + m] = in[2 * m + 1];
    }

    halfBandOutputs (e, o, pairTaps.data(), centre, pairs, half, out, outputs);

    std::memmove (o, o + outputs, (size_t) half * sizeof (double));
    std::memmove (e, e + outputs, (size_t) evenHistory * sizeof (double));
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

int DSDPCMConverterMultistage::convert (const uint8_t* dsd, double* pcm, int bytes)
{
    bytes = std::clamp (bytes, 0, frameBytes);

    if (pcmStages.empty())
        return firstStage.run (dsd, pcm, bytes);

    double* buffers[2] = { work1.data(), work2.data() };
    int count = firstStage.run (dsd, buffers[0], bytes);
    int current = 0;

    for (size_t i = 0; i < pcmStages.size(); ++i)
    {
        const bool last = i + 1 == pcmStages.size();
        double* dest = last ? pcm : buffers[1 - current];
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
