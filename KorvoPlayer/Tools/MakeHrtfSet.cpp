// Builds the binaural decoding set hrtf/irsOrd3.wav from a SOFA file of head-related
// impulse responses (by default the MIT Media Lab KEMAR set that ships with libmysofa).
// Usage: korvo_make_hrtf <out.wav> [sofa file] [taps]
#include "DSP/Spatial/HrtfFit.h"
#include "Utils/SafeFileIO.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <mysofa.h>
#include <iostream>
#include <memory>

// Reads the measured responses, brings them to 44100 Hz, keeps one ear of each and fits the set to
// them. The order matters: resampling comes before the cut to taps, so taps count samples at 44100
// Hz, and the energies are normalised before the fit. Bad arguments return 2 and later failures 1;
// the output file is not touched until the last step.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: korvo_make_hrtf <out.wav> [sofa file] [taps]\n";
        return 2;
    }
    const juce::String sofaPath = argc > 2 ? juce::String (argv[2]) : juce::String ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    const int taps = argc > 3 ? juce::String (argv[3]).getIntValue() : 256;
    if (taps < 16 || taps > 4096)
    {
        std::cerr << "korvo_make_hrtf: taps 16..4096\n";
        return 2;
    }

    int err = 0;
    std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> sofa (mysofa_load (sofaPath.toRawUTF8(), &err), mysofa_free);
    if (sofa == nullptr || err != MYSOFA_OK)
    {
        std::cerr << "korvo_make_hrtf: cannot read " << sofaPath << " (libmysofa error " << err << ")\n";
        return 1;
    }
    // The indexing below relies on this shape: three coordinates per position and two responses
    // per direction.
    if (mysofa_check (sofa.get()) != MYSOFA_OK || sofa->R != 2 || sofa->C != 3)
    {
        std::cerr << "korvo_make_hrtf: " << sofaPath << " is not a two-ear impulse response set\n";
        return 1;
    }
    if (sofa->DataSamplingRate.elements < 1 || std::abs (sofa->DataSamplingRate.values[0] - 44100.0f) > 0.5f)
        if (mysofa_resample (sofa.get(), 44100.0f) != MYSOFA_OK)
        {
            std::cerr << "korvo_make_hrtf: cannot bring the set to 44100 Hz\n";
            return 1;
        }
    mysofa_tospherical (sofa.get());

    // The left ear is the receiver with the larger y coordinate.
    const float* rp = sofa->ReceiverPosition.values;
    // Without two full positions, or on a tie, receiver 0 is taken.
    const int leftReceiver = rp != nullptr && sofa->ReceiverPosition.elements >= 6 && rp[4] > rp[1] ? 1 : 0;

    std::vector<korvo::hrtf::Measurement> measurements;
    for (unsigned m = 0; m < sofa->M; ++m)
    {
        korvo::hrtf::Measurement x;
        x.azimuthDeg = sofa->SourcePosition.values[m * 3];
        x.elevationDeg = sofa->SourcePosition.values[m * 3 + 1];
        // Responses lie by direction, then receiver, then sample: with N = 512, direction 2 of
        // receiver 0 starts at (2 * 2 + 0) * 512 = 2048.
        const float* ir = sofa->DataIR.values + ((size_t) m * sofa->R + (size_t) leftReceiver) * sofa->N;
        // A response shorter than taps keeps its own length; a longer one loses its tail.
        x.left.assign (ir, ir + std::min<unsigned> (sofa->N, (unsigned) taps));
        measurements.push_back (std::move (x));
    }

    korvo::hrtf::normalisePairEnergy (measurements);
    juce::String error;
    auto set = korvo::hrtf::fitEvenEnergy (measurements, taps, -40.0, 1e-2, 8, error);
    if (set.getNumChannels() == 0)
    {
        std::cerr << "korvo_make_hrtf: " << error << "\n";
        return 1;
    }

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    out.getParentDirectory().createDirectory();
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream, and destroying it completes the WAV header and the block, so
        // this scope must close before bytes is used.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 16, 32, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (set, 0, set.getNumSamples()))
        {
            std::cerr << "korvo_make_hrtf: cannot encode the set\n";
            return 1;
        }
    }
    if (! korvo::safeio::writeFileAtomically (out, bytes, error))
    {
        std::cerr << "korvo_make_hrtf: " << error << "\n";
        return 1;
    }
    std::cout << "wrote " << set.getNumSamples() << " taps from " << measurements.size() << " directions\n";
    return 0;
}
