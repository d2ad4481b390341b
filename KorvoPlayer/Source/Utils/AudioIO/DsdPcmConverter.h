#pragma once

// Multistage DSD-to-PCM decimation: a table-driven first FIR stage over the DSD bytes
// (÷8 or ÷16), zero to four 27-tap half-band stages and a final 151-tap half-band, each ÷2.
// Samples are floats from the first stage on: the output is a float sample anyway, and the
// summing error stays about 135 dB under full scale, far under the filters' rejection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// 64-byte aligned array of floats, reused across calls.
class DsdAlignedBuffer
{
public:
    void resize (size_t count);
    float* data() noexcept { return ptr.get(); }
    const float* data() const noexcept { return ptr.get(); }
    size_t size() const noexcept { return count; }
    void clear() noexcept;

private:
    struct Deleter
    {
        void operator() (float* p) const noexcept { ::operator delete[] (p, std::align_val_t (64)); }
    };

    std::unique_ptr<float[], Deleter> ptr;
    size_t count = 0;
};

class DSDPCMFilterSetup
{
public:
    DSDPCMFilterSetup() = default;

    // Each byte of the first stage's window carries to the ten outputs it reaches: a table is
    // 256 rows of `rowStride` floats per byte of an output's step, row v holding the
    // contributions of byte value v to outputs n .. n + 9 at places 3 .. 12, the other places
    // zero. With lsbFirst the bytes have their earliest bit lowest, as DSF stores them.
    static constexpr int rowStride = 16;
    static constexpr int rowLead = 3;
    const float* getDsd8Table (bool lsbFirst = false);   // 1 x 256 rows
    const float* getDsd16Table (bool lsbFirst = false);  // 2 x 256 rows
    const double* getHalfBand27();
    const double* getLowPass151();
    // The first stages' taps (80 for ÷8, 160 for ÷16), for checking the tables against them.
    static std::vector<double> getFirstStageTaps (bool longStage);

private:
    std::vector<float> dsd8Table, dsd16Table, dsd8TableLsb, dsd16TableLsb;
    std::vector<double> halfBand27, lowPass151;

    DSDPCMFilterSetup (const DSDPCMFilterSetup&) = delete;
    DSDPCMFilterSetup& operator= (const DSDPCMFilterSetup&) = delete;
};

// First stage: every input byte (÷8) or byte pair (÷16) adds one table row into the sums of
// the ten outputs whose windows hold it; four steps at a time run in registers. The sums of
// outputs still waiting for later bytes carry to the next call.
class DSDPCMFir
{
public:
    void init (const float* table, int taps, int bytesPerOutput, uint8_t idleByte);
    // Back to the state after init (idle pattern behind), without allocating.
    void reset() noexcept;
    int run (const uint8_t* in, float* out, int bytes);

    int getOrder() const noexcept { return order; }
    int getDecimation() const noexcept { return decimation; }

private:
    static constexpr int reach = 10; // outputs each step adds into
    const float* table = nullptr;
    int order = 0;
    int decimation = 1;
    alignas (16) float carry[16] {};     // sums of the next outputs so far
    alignas (16) float idleCarry[16] {}; // the same behind an idle stream
};

// A half-band PCM stage that halves the rate. Every other tap of a half-band filter is zero
// and the rest are symmetric, so each output needs one multiply per pair of nonzero taps:
// the input is split into its even and odd samples and the pairs are read from the odd ones.
class PCMPCMFir
{
public:
    void init (const double* coefficients, int taps, int maxInput);
    // Back to the state after init (silence behind), without allocating.
    void reset() noexcept;
    int run (const float* in, float* out, int count);

    int getOrder() const noexcept { return order; }
    int getDecimation() const noexcept { return 2; }

private:
    int order = 0;
    int half = 0;   // (taps - 1) / 2: the odd history
    int pairs = 0;  // nonzero symmetric pairs
    float centre = 0.0f;
    std::vector<float> pairTaps;
    DsdAlignedBuffer odd, even;
};

class DSDPCMConverter
{
public:
    virtual ~DSDPCMConverter() = default;
    // lsbFirst: the bytes given to convert have their earliest bit lowest (DSF's order).
    virtual void init (DSDPCMFilterSetup& setup, int frameBytes, bool lsbFirst = false) = 0;
    virtual int convert (const uint8_t* dsd, float* pcm, int bytes) = 0;

    // Group delay in output samples.
    float getDelay() const noexcept { return delay; }

protected:
    float delay = 0.0f;
    DsdAlignedBuffer work1, work2;
};

class DSDPCMConverterMultistage : public DSDPCMConverter
{
public:
    void init (DSDPCMFilterSetup& setup, int frameBytes, bool lsbFirst = false) override;
    int convert (const uint8_t* dsd, float* pcm, int bytes) override;
    // Restarts the stream as after init, without allocating: a seek needs no new converter.
    void reset() noexcept;

    // Overall decimation of the converter (8 to 512).
    int getFactor() const noexcept;

    // The largest output count one call can produce for `bytes` input bytes.
    static int outputsFor (int bytes, int factor) noexcept { return factor > 0 ? (int) ((int64_t) bytes * 8 / factor) : 0; }

protected:
    DSDPCMConverterMultistage (bool longFirstStage, int halfBandStages, bool finalStage);

private:
    const bool longFirst;
    const int halfBands;
    const bool withFinal;
    int frameBytes = 0;
    DSDPCMFir firstStage;
    std::vector<PCMPCMFir> pcmStages;
};

class DSDPCMConverterMultistage_x8 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x8() : DSDPCMConverterMultistage (false, 0, false) {}
};

class DSDPCMConverterMultistage_x16 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x16() : DSDPCMConverterMultistage (false, 0, true) {}
};

class DSDPCMConverterMultistage_x32 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x32() : DSDPCMConverterMultistage (false, 1, true) {}
};

class DSDPCMConverterMultistage_x64 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x64() : DSDPCMConverterMultistage (true, 1, true) {}
};

class DSDPCMConverterMultistage_x128 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x128() : DSDPCMConverterMultistage (true, 2, true) {}
};

class DSDPCMConverterMultistage_x256 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x256() : DSDPCMConverterMultistage (true, 3, true) {}
};

class DSDPCMConverterMultistage_x512 : public DSDPCMConverterMultistage
{
public:
    DSDPCMConverterMultistage_x512() : DSDPCMConverterMultistage (true, 4, true) {}
};

// The converter for an overall decimation factor; factors without their own class use ×32.
std::unique_ptr<DSDPCMConverterMultistage> makeDsdPcmConverter (int decimation);
