#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

namespace korvo
{
// The speaker of each of a file's channels, in the file's own order; `unknown` (or a discrete
// channel) where the file names none.
using ChannelOrder = std::vector<juce::AudioChannelSet::ChannelType>;

// What the reader's file declares: the channel mask of an extensible WAV, FFmpeg's channel layout,
// a FLAC file's channel mask comment, a DSD file's channel type, loudspeaker code or DSDIFF
// channel ids, the Vorbis order of an Ogg file; the usual order
// for the count (below) where the file says nothing. Message thread (it may ask the reader).
ChannelOrder channelOrderOf (juce::AudioFormatReader& reader);

// L R C LFE and surrounds as WAV, FLAC and DSD files lay out 3 to 8 channels; 1 and 2 channels
// are mono and stereo; every channel unknown above 8.
ChannelOrder defaultChannelOrder (int channels);

// The speaker of a channel-mask bit of WAV (and of FFmpeg, which numbers its channels alike and
// goes on past WAV's 18); `unknown` for a bit neither names.
juce::AudioChannelSet::ChannelType speakerOfMaskBit (int bit);

// Each channel's share of left and right when the file is played as stereo: centre and surrounds
// (heights with their side) at -3 dB, back centre at -6 dB, LFE and unnamed channels left out,
// each side scaled by its sum so full scale on every channel cannot clip. Both empty when there
// is nothing to fold (mono, stereo) or nothing feeds a side: then the first two channels play.
void stereoFoldShares (const ChannelOrder& order, std::vector<float>& left, std::vector<float>& right);
} // namespace korvo
