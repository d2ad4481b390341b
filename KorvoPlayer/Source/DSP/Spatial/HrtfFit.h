#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// Third-order binaural decoding filters from measured (or modelled) left-ear impulse
// responses: per tap, the regularised weighted least-squares fit of the 16 ambisonic
// channel filters whose decode of each measured direction reproduces its response. The
// right ear follows by left-right symmetry. Used by the set-building tool and the tests.
namespace korvo::hrtf
{
struct Measurement
{
    double azimuthDeg = 0, elevationDeg = 0;   // azimuth positive to the left
    std::vector<float> left;
};

// Directions below `lowestElevation` are left out of the fit. `regularisation` is relative
// to the mean diagonal of the normal matrix. Empty on failure, with the reason in `error`.
juce::AudioBuffer<float> fitDecodingFilters (const std::vector<Measurement>& measurements, int length,
                                             double lowestElevation, double regularisation, juce::String& error);

// The fit above, repeated: after each pass every direction's target is rescaled by how far
// the decode (with the player's order taper) missed its two-ear energy, so the decoded set
// keeps an even loudness around the head.
juce::AudioBuffer<float> fitEvenEnergy (std::vector<Measurement> measurements, int length, double lowestElevation,
                                        double regularisation, int passes, juce::String& error);

// Scales every direction so that its two ears together carry unit energy (the right ear
// of a direction is the left ear of its mirror image). Interaural differences stay; the
// loudness swing of the pinna and ear-canal gains between front and side goes, so a
// turning scene does not pump.
void normalisePairEnergy (std::vector<Measurement>& measurements);

// Left-ear response of a rigid sphere (radius 8.75 cm): Woodworth delay and a one-pole
// head-shadow filter, delayed by `bulkDelay` samples so every direction is causal.
std::vector<float> sphericalHeadResponse (double azimuthDeg, double elevationDeg, double sampleRate, int length, int bulkDelay);

// Responses of the spherical head on a 10-degree grid from -40 to 90 degrees elevation.
std::vector<Measurement> sphericalHeadGrid (double sampleRate, int length);
} // namespace korvo::hrtf
