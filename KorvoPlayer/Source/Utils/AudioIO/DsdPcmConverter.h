#pragma once

// Multistage DSD-to-PCM decimation: a table-driven first FIR stage over the DSD bytes
// (÷8 or ÷16), zero to four 27-tap half-band stages and a final 151-tap half-band, each ÷2.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// 64-byte aligned array of doubles, reused across calls.
class DsdAlignedBuffer
{
public:
    void resize (size_t count);
    double* data() noexcept { return ptr.get(); }
    const double* data() const noexcept { return ptr.get(); }
    size_t size() const noexcept { return count; }
    void clear() noexcept;

private:
    struct Deleter
    {
        void operator() (double* p) const noexcept { ::operator delete[] (p, std::align_val_t (64)); }
    };

    std::unique_ptr<double[], Deleter> ptr;
    size_t count = 0;
};

class DSDPCMFilterSetup
{
public:
    DSDPCMFilterSetup() = default;

    // With lsbFirst the tables take bytes whose earliest bit is the lowest, as DSF stores them.
    const double* getDsd8Table (bool lsbFirst = false);   // 10 x 256
    const double* getDsd16Table (bool lsbFirst = false);  // 20 x 256
    const double* getHalfBand27();
    const double* getLowPass151();

private:
    std::vector<double> dsd8Table, dsd16Table, dsd8TableLsb, dsd16TableLsb, halfBand27, lowPass151;

    DSDPCMFilterSetup (const DSDPCMFilterSetup&) = delete;
    DSDPCMFilterSetup& operator= (const DSDPCMFilterSetup&) = delete;
};

// First stage: reads DSD bytes through per-position lookup tables, one lookup per byte of
// the window. The window runs straight over the caller's bytes; only its first outputs of a
// call reach back into the bytes kept from the call before.
class DSDPCMFir
{
public:
    void init (const double* table, int taps, int bytesPerOutput, uint8_t idleByte);
    // Back to the state after init (idle pattern behind), without allocating.
    void reset() noexcept;
    int run (const uint8_t* in, double* out, int bytes);

    int getOrder() const noexcept { return order; }
    int getDecimation() const noexcept { return decimation; }

private:
    const double* table = nullptr;
    int order = 0;
    int length = 0;
    int decimation = 1;
    uint8_t idle = 0x69;
    std::vector<uint8_t> history; // the last `length` bytes, then room for as many new ones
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
    int run (const double* in, double* out, int count);

    int getOrder() const noexcept { return order; }
    int getDecimation() const noexcept { return 2; }

private:
    int order = 0;
    int half = 0;   // (taps - 1) / 2: the odd history
    int pairs = 0;  // nonzero symmetric pairs
    double centre = 0.0;
    std::vector<double> pairTaps;
    DsdAlignedBuffer odd, even;
};

class DSDPCMConverter
{
public:
    virtual ~DSDPCMConverter() = default;
    // lsbFirst: the bytes given to convert have their earliest bit lowest (DSF's order).
    virtual void init (DSDPCMFilterSetup& setup, int frameBytes, bool lsbFirst = false) = 0;
    virtual int convert (const uint8_t* dsd, double* pcm, int bytes) = 0;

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
    int convert (const uint8_t* dsd, double* pcm, int bytes) override;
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
