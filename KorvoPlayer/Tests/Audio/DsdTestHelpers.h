/*
 * Opens DSD data from memory or disk through the app's own format class, reads it back as float
 * PCM and finds the strongest sine in it. The sine generators feed the same path: their tones sit
 * on bins of the FFT that the peak search uses, so a test can compare bin and level directly.
 */
#pragma once

#include "KorvoPch.h"

#include "Audio/DsdFixtures.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

namespace dsdtest
{
// Null when the format refuses the bytes. The stream keeps its own copy of them, so the reader may
// outlive `bytes`.
inline std::unique_ptr<DsdAudioFormatReader> openFromMemory (const dsdfixture::Bytes& bytes)
{
    DsdAudioFormat format;
    auto* stream = new juce::MemoryInputStream (bytes.data(), bytes.size(), true);
    return std::unique_ptr<DsdAudioFormatReader> (static_cast<DsdAudioFormatReader*> (format.createReaderFor (stream, true)));
}

inline bool writeFile (const juce::File& file, const dsdfixture::Bytes& bytes)
{
    file.deleteFile();
    return file.replaceWithData (bytes.data(), bytes.size());
}

inline std::unique_ptr<DsdAudioFormatReader> openFile (const juce::File& file)
{
    DsdAudioFormat format;
    return std::unique_ptr<DsdAudioFormatReader> (static_cast<DsdAudioFormatReader*> (format.createReaderFor (new juce::FileInputStream (file), true)));
}

// Reads [start, start + count) in chunks of `chunk` samples through the framework's float path.
inline juce::AudioBuffer<float> readRange (juce::AudioFormatReader& reader, juce::int64 start, int count, int chunk = 4096)
{
    juce::AudioBuffer<float> out ((int) reader.numChannels, count);
    out.clear();

    // The last chunk is the remainder: 10,000 samples go as 4,096, 4,096 and 1,808. `chunk` must
    // be positive, or `done` never advances.
    for (int done = 0; done < count;)
    {
        const int n = std::min (chunk, count - done);
        juce::AudioBuffer<float> part ((int) reader.numChannels, n);
        reader.read (&part, 0, n, start + done, true, true);

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, done, part, c, 0, n);

        done += n;
    }

    return out;
}

struct Peak
{
    int bin = 0;
    double frequency = 0.0;
    double amplitude = 0.0; // of the sine at the peak
};

// Hann-windowed FFT of 8,192 samples of one channel from `start`.
inline Peak findPeak (const juce::AudioBuffer<float>& buffer, int channel, int start, double sampleRate)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);

    for (int n = 0; n < size; ++n)
        data[(size_t) n] = buffer.getSample (channel, start + n) * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size));

    fft.performFrequencyOnlyForwardTransform (data.data());

    Peak p;

    // The search starts from bin 0, so silence, or an offset stronger than every tone, reports bin
    // 0.
    for (int k = 1; k < size / 2; ++k)
        if (data[(size_t) k] > data[(size_t) p.bin])
            p.bin = k;

    p.frequency = p.bin * sampleRate / size;
    // The Hann window averages one half, so a sine of amplitude A on a bin reads A * size / 4: 0.5
    // gives 1,024, and 1,024 * 4 / 8,192 is 0.5 again.
    p.amplitude = data[(size_t) p.bin] * 4.0 / size;
    return p;
}

// Frequencies that fall on FFT bins at 88,200 Hz, so the peak shows the level unblurred.
constexpr double leftFrequency = 93 * 88200.0 / 8192;   // about 1,001 Hz
constexpr double rightFrequency = 279 * 88200.0 / 8192; // about 3,004 Hz
constexpr double leftAmplitude = 0.25;                  // of the one-bit swing: PCM 0.5
constexpr double rightAmplitude = 0.125;                // PCM 0.25

inline std::vector<dsdfixture::Bytes> stereoSine (int dsdRate, int64_t bits)
{
    return { dsdfixture::modulateSine (leftFrequency, leftAmplitude, dsdRate, bits),
             dsdfixture::modulateSine (rightFrequency, rightAmplitude, dsdRate, bits) };
}

inline std::vector<dsdfixture::IsoTrack> twoIsoTracks (int framesFirst, int framesSecond)
{
    // At this rate 4,704 bytes per channel are 37,632 bits, so a frame lasts 1/75 s.
    constexpr int rate = 2822400;
    auto first = stereoSine (rate, (int64_t) framesFirst * 4704 * 8);
    // The second track swaps the frequencies but keeps each channel's level: the left peak moves
    // from bin 93 to bin 279, which tells the tracks apart.
    auto second = std::vector<dsdfixture::Bytes> { dsdfixture::modulateSine (rightFrequency, leftAmplitude, rate, (int64_t) framesSecond * 4704 * 8),
                                                   dsdfixture::modulateSine (leftFrequency, rightAmplitude, rate, (int64_t) framesSecond * 4704 * 8) };
    // Each \xe9 is a lone Latin-1 byte, not valid UTF-8.
    return { { dsdfixture::interleave (first), "Caf\xe9 Song", "Ensemble \xe9t\xe9" },
             { dsdfixture::interleave (second), "Second", "" } };
}
} // namespace dsdtest
