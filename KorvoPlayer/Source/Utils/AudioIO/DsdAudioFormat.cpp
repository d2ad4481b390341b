/*
 * Turns one-bit DSD containers into PCM. createReaderFor() detects the container, open() picks the
 * matching parser and derives the rates and sizes, and initConverters() builds one filter per
 * channel. A read then runs from readSamples() through decodeNextFrame(), which fills
 * channelOutput one frame at a time. While samples are delivered or skipped, pendingIndex and
 * pcmPosition advance together, so the next pending output is the one at pcmPosition. A request
 * that does not continue from there goes through doFastSeek(), which restarts the container at a
 * frame or block boundary and leaves the read loop to discard what precedes the target.
 */
#include "Utils/AudioIO/DsdAudioFormat.h"

#include "Platform/PrivateTempFile.h"
#include "Utils/AudioIO/SacdDisc.h"
#include "Utils/AudioIO/SacdDsdiff.h"
#include "Utils/AudioIO/SacdDsf.h"

namespace
{
// Both offsets lead to sector 510: 510 * 2048 = 1,044,480, and 510 * 2064 + 12 = 1,052,652, where
// the sectors are larger and 12 bytes come before the data.
constexpr juce::int64 discMtoc2048 = 1044480;
constexpr juce::int64 discMtoc2064 = 1052652;
constexpr int maxChannels = 6;
constexpr int minDecimation = 8;
constexpr int maxDecimation = 512;

// Moves the stream, so the caller has to restore the position. The length must not exceed the 16
// bytes of the buffer. A failed seek or a short read counts as no match.
bool readIdAt (juce::InputStream& stream, juce::int64 position, const char* id, int length)
{
    char buffer[16] = {};

    if (! stream.setPosition (position) || stream.read (buffer, length) != length)
        return false;

    return std::memcmp (buffer, id, (size_t) length) == 0;
}

// One converter output as a PCM sample: the converters give half the one-bit swing. Written
// without branches so the loop over a block vectorises. The lowest value stays symmetric with
// the highest; a float in [-1, 1] times 2^31 is a multiple of 128 near the ends, so clamping at
// -(2^31 - 1) is the same as any cut between that and -(2^31 - 2).
inline int toPcm (float value)
{
    const float v = std::min (std::max (value * 2.0f, -1.0f), 1.0f);
    // The scaling is done in double because a float cannot hold 2147483647. An input of 0.25
    // becomes 0.5 and then 1,073,741,824; an input of 0.5 becomes 2147483648, one too many for an
    // int, and is cut to 2147483647.
    return (int) std::min (std::max ((double) v * 2147483648.0, -2147483647.0), 2147483647.0);
}
} // namespace

//==============================================================================
DsdAudioFormat::DsdAudioFormat() : juce::AudioFormat (formatName, ".dsf .dff .iso") {}
DsdAudioFormat::~DsdAudioFormat() = default;

// The reader owns the stream from its construction on, since the JUCE base class deletes its input
// when destroyed.
juce::AudioFormatReader* DsdAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<DsdAudioFormatReader> (sourceStream);
    const int kind = DsdAudioFormatReader::detectContainer (*sourceStream);

    if (kind != DsdAudioFormatReader::unknownContainer && reader->open (kind))
        return reader.release();

    // Clearing the input keeps the reader's destructor from deleting a stream the caller wants
    // back. Otherwise the stream goes with the reader.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

//==============================================================================
DsdAudioFormatReader::DsdAudioFormatReader (juce::InputStream* stream)
    : juce::AudioFormatReader (stream, DsdAudioFormat::formatName)
{
    sampleRate = 0;
    bitsPerSample = 32;
    usesFloatingPointData = false;
    lengthInSamples = 0;
    numChannels = 0;
}

// Runs before the base class deletes the input stream. The container is closed first, so the
// private copy is no longer open when its owner removes it.
DsdAudioFormatReader::~DsdAudioFormatReader()
{
    converters.clear();
    closeContainer();

    // The private copy and its folder go with their owner.
    if (ownsTempFile)
        tempOwner.reset();
}

// The parser goes before the media because open() handed it a bare pointer to that object. The
// null checks allow a second call, as happens when a declined reader is destroyed.
void DsdAudioFormatReader::closeContainer()
{
    if (dsdReader != nullptr)
        dsdReader->close();

    dsdReader.reset();

    if (media != nullptr)
        media->close();

    media.reset();
}

int DsdAudioFormatReader::detectContainer (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    char head[16];
    int kind = unknownContainer;

    if (stream.read (head, 16) == 16)
    {
        if (std::memcmp (head, "DSD ", 4) == 0)
            kind = dsfFile;
        else if (std::memcmp (head, "FRM8", 4) == 0)
            kind = dsdiffFile;
        else
        {
            // Counted from where the stream stood on entry, as the offsets below are. An unknown
            // length (-1) makes this negative, so neither disc test runs.
            const auto total = stream.getTotalLength() - start;

            if (total > discMtoc2048 + 8 && readIdAt (stream, start + discMtoc2048, "SACDMTOC", 8))
                kind = sacdDiscImage;
            else if (total > discMtoc2064 + 8 && readIdAt (stream, start + discMtoc2064, "SACDMTOC", 8))
                kind = sacdDiscImage;
        }
    }

    stream.setPosition (start);
    return kind;
}

bool DsdAudioFormatReader::open (int kind)
{
    // Shared failure exit: it keeps the reason for getOpenError(), releases parser and media, and
    // returns the false that open() passes on.
    auto decline = [this] (const juce::String& why)
    {
        openError = why;
        closeContainer();
        return false;
    };

    media = std::make_unique<sacd_media_t>();
    auto* fileStream = dynamic_cast<juce::FileInputStream*> (input);

    if (fileStream != nullptr && fileStream->getFile().getFullPathName().isNotEmpty())
    {
        // The media opens its own handle by path, so reading through it does not move the input
        // stream.
        if (! media->open (fileStream->getFile().getFullPathName().toRawUTF8()))
            return decline ("file cannot be opened");
    }
    else
    {
        // Not a file: the containers read a real file, so copy the stream into a private one.
        tempOwner = PrivateTempFile::create ("korvo_dsd_", ".tmp");

        if (tempOwner == nullptr)
            return decline ("temporary file cannot be created");

        tempFile = tempOwner->getFile();
        ownsTempFile = true;
        const bool copied = tempOwner->copyFrom (*input);

        // close() stands first in the condition so that it runs even when the copy failed.
        if (! tempOwner->close() || ! copied)
            return decline ("temporary copy failed");

        if (! media->open (tempFile.getFullPathName().toRawUTF8()))
            return decline ("temporary copy cannot be opened");
    }

    // The class created here has to agree with containerType: the static_casts in the methods
    // below rely on that pairing without checking it.
    switch (kind)
    {
        case sacdDiscImage: dsdReader = std::make_unique<sacd_disc_t>(); break;
        case dsdiffFile:    dsdReader = std::make_unique<sacd_dsdiff_t>(); break;
        case dsfFile:       dsdReader = std::make_unique<sacd_dsf_t>(); break;
        default:            return decline ("unknown container");
    }

    // Zero means failure. The parser's message is copied into a juce::String before decline()
    // destroys the parser that holds it.
    if (dsdReader->open (media.get()) == 0)
        return decline (juce::String::fromUTF8 (dsdReader->get_error().c_str()));

    containerType = kind;
    dsdReader->set_track (0, AREA_TWOCH, 0);
    channels = dsdReader->get_channels();

    if (channels <= 0)
        return decline ("no two-channel track");

    // decodeNextFrame() keeps its channel pointers in an array of maxChannels entries, so a higher
    // count would write past its end.
    if (channels > maxChannels)
        return decline ("more than six channels");

    dsdSampleRate = dsdReader->get_samplerate();
    frameRate = dsdReader->get_framerate();

    // Every later division and buffer size derives from these: refuse what would make them
    // zero or unbounded instead of trusting the header.
    if (frameRate <= 0 || frameRate > outputRate)
        return decline ("invalid frame rate");

    if (dsdSampleRate / outputRate < minDecimation || dsdSampleRate / outputRate > maxDecimation)
        return decline ("DSD rate out of range");

    // At 2,822,400 Hz and 75 frames per second the decimation is 32, a frame holds 4,704 bytes per
    // channel, and it yields 1,176 PCM samples: 4,704 * 8 / 32 = 1,176.
    decimation = dsdSampleRate / outputRate;
    frameBytesPerChannel = dsdSampleRate / 8 / frameRate;
    pcmSamplesPerFrame = outputRate / frameRate;

    if (frameBytesPerChannel < 1 || pcmSamplesPerFrame < 1)
        return decline ("invalid frame size");

    switch (containerType)
    {
        case dsdiffFile:
        {
            auto* dff = static_cast<sacd_dsdiff_t*> (dsdReader.get());

            // Compressed DST bytes say nothing about duration, so frames are counted there. Plain
            // data follows from its size: 705,600 stereo bytes are 352,800 per channel, or
            // 2,822,400 bits, which at decimation 32 give 88,200 samples, one second.
            if (dff->is_dst())
                lengthInSamples = (juce::int64) dff->get_frame_count() * pcmSamplesPerFrame; // the music's duration
            else
                lengthInSamples = (dff->get_sound_data_size() / channels) * 8 / decimation;

            speakerConfig = dff->get_speaker_config();
            if (! dff->has_loudspeaker_code())
                channelIds = dff->get_channel_ids();
            dffDataStart = dff->get_sound_data_start();
            dffFrameBytes = dff->get_frame_bytes();
            // Replaces the selection of track 0 made above, so that playback covers the same sound
            // data the length was computed from.
            dff->select_whole_sound_data();
            break;
        }

        case dsfFile:
        {
            auto* dsf = static_cast<sacd_dsf_t*> (dsdReader.get());
            lengthInSamples = dsf->get_sample_count() / decimation;
            speakerConfig = dsf->get_speaker_config();
            dsfDataStart = dsf->get_data_start();
            dsfBlockSize = dsf->get_block_size();
            dsfDataEnd = dsf->get_data_end();

            // doFastSeek() divides by this number of samples per block, so it must not be zero. A
            // 4,096-byte block at decimation 32 gives 1,024, while 63 bytes at decimation 512 give
            // 504 / 512 = 0 and are declined.
            if ((juce::int64) dsfBlockSize * 8 / decimation < 1)
                return decline ("DSF block too small for the DSD rate");
            break;
        }

        case sacdDiscImage:
        {
            auto* disc = static_cast<sacd_disc_t*> (dsdReader.get());
            auto frames = disc->get_track_frame_count();

            // Without time codes, estimate from the sectors the track occupies.
            if (frames < 0)
                frames = disc->get_track_sector_count() * SACD_LSN_SIZE / ((juce::int64) channels * frameBytesPerChannel);

            lengthInSamples = frames * pcmSamplesPerFrame;
            // Selecting the track again puts reading at its start, whatever the frame and sector
            // queries did to the position.
            dsdReader->set_track (0, AREA_TWOCH, 0);
            break;
        }

        default:
            break;
    }

    // Holds one interleaved frame of all channels. Its size is also the capacity passed to
    // read_frame().
    frameBuffer.assign ((size_t) channels * (size_t) frameBytesPerChannel, 0);
    // Needs the container type, decimation and frame sizes, which are all settled by now.
    initConverters();

    TrackDetails details;

    if (dsdReader->getTrackDetails (0, AREA_TWOCH, &details))
    {
        title = juce::String::fromUTF8 (details.title.data(), (int) details.title.size());
        artist = juce::String::fromUTF8 (details.artist.data(), (int) details.artist.size());
        // A disc's own track texts are its only tags, so the library shows them as it shows a
        // file's; the file containers answer placeholders, which must not hide the file name.
        if (containerType == sacdDiscImage)
        {
            if (title.isNotEmpty())
                metadataValues.set ("title", title);
            if (artist.isNotEmpty() && artist != "Unknown Artist")
                metadataValues.set ("artist", artist);
        }
    }

    numChannels = (unsigned int) channels;
    sampleRate = outputRate;
    bitsPerSample = 32;
    usesFloatingPointData = false;
    pcmPosition = 0;
    // Makes the first decoded frame drop the filters' startup delay, just as after a seek.
    primePending = true;
    openError.clear();
    return true;
}

// Each channel gets a converter of its own, since a filter carries state from one frame to the
// next. All buffers are sized here, which lets a seek reset the converters without allocating.
void DsdAudioFormatReader::initConverters()
{
    converters.clear();
    double largestDelay = 0.0;
    int largestOutput = pcmSamplesPerFrame;

    for (int c = 0; c < channels; ++c)
    {
        // Only a DSF file can ask for least significant bit first; the other containers deliver
        // the most significant bit first.
        auto converter = makeDsdPcmConverter (decimation);
        converter->init (filterSetup, frameBytesPerChannel,
                         containerType == dsfFile && static_cast<sacd_dsf_t*> (dsdReader.get())->is_lsb_first());
        largestDelay = std::max (largestDelay, (double) converter->getDelay());
        largestOutput = std::max (largestOutput, DSDPCMConverterMultistage::outputsFor (frameBytesPerChannel, converter->getFactor()));
        converters.push_back (std::move (converter));
    }

    // Turns the delay into a whole number of outputs to drop: 20.0 gives 19, 20.5 gives 20, and 0
    // gives 0 because the cast truncates toward zero.
    startupDelay = (int) (largestDelay - 0.5);

    // decodeNextFrame() drops the delay only when it is shorter than a frame, so a longer one is
    // cut to leave at least one sample.
    if (startupDelay >= pcmSamplesPerFrame)
        startupDelay = pcmSamplesPerFrame - 1;

    // The channels lie one after another: channel c starts at c * frameBytesPerChannel.
    channelBytes.resize ((size_t) channels * (size_t) frameBytesPerChannel);

    // Rates outside the 44.1 kHz family give more outputs per frame than 88,200 / frame rate.
    channelOutput.resize ((size_t) channels);

    for (auto& out : channelOutput)
        out.assign ((size_t) largestOutput, 0.0f);
}

void DsdAudioFormatReader::doFastSeek (juce::int64 target)
{
    // Restart the filters far enough ahead of the target that their whole impulse response
    // lies in real data there: the samples delivered then equal those of contiguous playback.
    const int warmUp = 2 * std::max (startupDelay, 0) + 4;
    // With a delay of 20 the warm-up is 44, so a request for sample 100,000 aims at 99,956. In
    // frames of 1,176 samples that is frame 84, starting at 98,784, and readSamples() then skips
    // 1,216 samples.
    target = std::max<juce::int64> (0, target - warmUp);

    // A DSF seek is a plain file position below; a DSDIFF one a position in all of its sound
    // data; the disc image restarts its track first.
    if (containerType == dsdiffFile)
        static_cast<sacd_dsdiff_t*> (dsdReader.get())->select_whole_sound_data();
    else if (containerType != dsfFile)
        dsdReader->set_track (0, AREA_TWOCH, 0);

    juce::int64 reached = 0;

    switch (containerType)
    {
        case sacdDiscImage:
        {
            auto* disc = static_cast<sacd_disc_t*> (dsdReader.get());
            const auto frame = (uint32_t) std::min<juce::int64> (target / pcmSamplesPerFrame, 0xffffffff);
            uint32_t reachedFrame = 0;

            if (disc->seek_frame (frame, &reachedFrame))
            {
                // The position comes from the frame actually reached, which need not be the one
                // asked for.
                reached = (juce::int64) reachedFrame * pcmSamplesPerFrame;
            }
            else
            {
                // Falls back to a proportional sector: frame 125 of 500 in a track of 10,000
                // sectors gives sector 2,500. The lower bound of 1 avoids dividing by zero for a
                // very short track.
                const auto frames = std::max<juce::int64> (1, lengthInSamples / pcmSamplesPerFrame);
                const auto sector = disc->get_track_sector_count() * std::min<juce::int64> (frame, frames) / frames;
                dsdReader->set_track (0, AREA_TWOCH, (uint32_t) sector);
                reached = (juce::int64) frame * pcmSamplesPerFrame;
            }
            break;
        }

        case dsdiffFile:
        {
            // Rounds down to a whole frame so that reading resumes on a frame boundary. For stereo
            // at decimation 32 an output takes 8 bytes; target 99,956 is byte 799,648, which in
            // frames of 9,408 bytes becomes offset 790,272, or sample 98,784. Without a frame
            // size, playback restarts at the beginning of the data.
            const juce::int64 bytesPerOutput = (juce::int64) channels * (decimation / 8);
            const juce::int64 offset = dffFrameBytes > 0 ? (target * bytesPerOutput / dffFrameBytes) * dffFrameBytes : 0;
            media->seek (dffDataStart + offset);
            reached = offset / bytesPerOutput;
            break;
        }

        case dsfFile:
        {
            // One block per channel forms a group, so the file offset grows by channels *
            // dsfBlockSize per step. With 1,024 samples per block, target 99,956 falls in block
            // 97, which starts at sample 99,328. Targets beyond the data stop at its end.
            const juce::int64 samplesPerBlock = (juce::int64) dsfBlockSize * 8 / decimation;
            const juce::int64 block = target / samplesPerBlock;
            media->seek (std::min (dsfDataStart + (juce::int64) channels * dsfBlockSize * block, dsfDataEnd));
            // The parser's block state belongs to the old position and has to be dropped along
            // with it.
            static_cast<sacd_dsf_t*> (dsdReader.get())->reset_block_state();
            reached = block * samplesPerBlock;
            break;
        }

        default:
            break;
    }

    pcmPosition = reached;
    // Discards output decoded at the old position, which would otherwise be delivered as if it
    // belonged to the new one.
    pendingIndex = pendingCount = 0;
    primePending = true;

    // Same rate and sizes as before: restart the converters in place, no allocation.
    for (auto& converter : converters)
        converter->reset();
}

bool DsdAudioFormatReader::decodeNextFrame()
{
    // Loops because a frame may leave nothing to deliver, for instance when the startup delay
    // consumes its whole output.
    while (pendingIndex >= pendingCount)
    {
        uint8_t* planes[maxChannels];

        for (int c = 0; c < channels; ++c)
            planes[c] = channelBytes.data() + (size_t) c * (size_t) frameBytesPerChannel;

        int perChannel = 0;

        if (containerType == dsfFile)
        {
            // DSF keeps each channel in blocks of its own: read them as they are, in the file's
            // bit order, which the converters were set up for.
            perChannel = (int) static_cast<sacd_dsf_t*> (dsdReader.get())->read_planar (planes, (size_t) frameBytesPerChannel);
        }
        else
        {
            size_t size = frameBuffer.size();
            frame_type_e type = FRAME_INVALID;

            if (! dsdReader->read_frame (frameBuffer.data(), &size, &type))
                return false;

            if (size == 0 || type == FRAME_DST || type == FRAME_INVALID)
            {
                // DST is not decoded and broken frames are not trusted: play idle pattern (silence).
                size = frameBuffer.size();
                // 0x69 is 01101001, four ones and four zeros, so it averages to zero. Filling a
                // full frame keeps the timeline moving at its normal pace.
                std::fill (frameBuffer.begin(), frameBuffer.end(), (uint8_t) 0x69);
            }

            perChannel = (int) std::min (size / (size_t) channels, (size_t) frameBytesPerChannel);

            // Splits the interleaved bytes into planes: L0 R0 L1 R1 becomes L0 L1 and R0 R1.
            for (int c = 0; c < channels; ++c)
            {
                const uint8_t* src = frameBuffer.data() + c;

                for (int j = 0; j < perChannel; ++j)
                    planes[c][j] = src[(size_t) j * (size_t) channels];
            }
        }

        if (perChannel < 1)
            return false;

        int produced = 0;

        for (int c = 0; c < channels; ++c)
        {
            auto& out = channelOutput[(size_t) c];
            const int count = converters[(size_t) c]->convert (planes[c], out.data(), perChannel);

            // Clears what the converter did not write up to the normal frame length, so a channel
            // that produced less than the others plays silence instead of leftovers from the
            // previous frame.
            for (int k = std::max (count, 0); k < pcmSamplesPerFrame && k < (int) out.size(); ++k)
                out[(size_t) k] = 0.0f;

            produced = std::max (produced, count);
        }

        pendingCount = std::min (produced, (int) channelOutput[0].size());
        pendingIndex = 0;

        // The first outputs after a restart are the filters' delay: drop them so the first
        // sample delivered lines up with the position the container was restarted at.
        if (primePending)
        {
            // pcmPosition stays put here: the dropped outputs are filter delay and take up no time
            // in the file.
            if (startupDelay > 0 && startupDelay < pcmSamplesPerFrame)
                pendingIndex = std::min (startupDelay, pendingCount);

            primePending = false;
        }
    }

    return true;
}

// Fills the whole requested range in every non-null destination, with zeros where there is no
// audio. Once decoding starts, it returns false only if the data ends before a single sample was
// delivered.
bool DsdAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    if (numSamples < 1 || dsdReader == nullptr || channels == 0)
        return false;

    const int outChannels = std::min (numDestChannels, channels);

    // Silence wherever nothing was delivered: channels the file lacks, and the tail at its end.
    const auto silenceFrom = [&] (int delivered)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (int* dest = destChannels[c])
                std::fill (dest + startOffsetInDestBuffer + (c < outChannels ? delivered : 0), dest + startOffsetInDestBuffer + numSamples, 0);
    };

    juce::int64 skip = 0;
    // Zero means the request continues where the last one ended, so the filters run on
    // undisturbed.
    const juce::int64 d = startSampleInFile - pcmPosition;

    if (d == 0)
    {
    }
    else if (d > 0 && d <= pendingCount - pendingIndex)
    {
        // A short jump forward stays inside the decoded frame: with 676 samples pending, a gap of
        // up to 676 needs no seek. Going backwards or further ahead does.
        pendingIndex += (int) d;
        pcmPosition = startSampleInFile;
    }
    else
    {
        doFastSeek (startSampleInFile);
        // The seek stops early on purpose; these samples are decoded and thrown away to reach the
        // exact start.
        skip = std::max<juce::int64> (0, startSampleInFile - pcmPosition);
    }

    int delivered = 0;

    while (delivered < numSamples)
    {
        if (! decodeNextFrame())
        {
            silenceFrom (delivered);
            return delivered > 0;
        }

        const int available = pendingCount - pendingIndex;

        // The skip may span several frames, so it takes what is pending and goes round again.
        if (skip > 0)
        {
            const int n = (int) std::min<juce::int64> (skip, available);
            pendingIndex += n;
            pcmPosition += n;
            skip -= n;
            continue;
        }

        const int n = std::min (numSamples - delivered, available);

        for (int c = 0; c < outChannels; ++c)
            if (int* dest = destChannels[c])
            {
                const float* src = channelOutput[(size_t) c].data() + pendingIndex;
                dest += startOffsetInDestBuffer + delivered;

                for (int k = 0; k < n; ++k)
                    dest[k] = toPcm (src[k]);
            }

        pendingIndex += n;
        pcmPosition += n;
        delivered += n;
    }

    // All requested samples are in place, so this only zeroes destination channels beyond those of
    // the file.
    silenceFrom (delivered);
    return true;
}

// Disc images never set speakerConfig, so they keep 65535, which leaves the set empty and leads to
// the default layout.
juce::AudioChannelSet DsdAudioFormatReader::getChannelLayout()
{
    using Ch = juce::AudioChannelSet::ChannelType;
    juce::AudioChannelSet set;
    switch (speakerConfig)
    {
        case 0: set.addChannel (Ch::left); set.addChannel (Ch::right); break;
        case 1: set = juce::AudioChannelSet::quadraphonic(); break;
        case 2: set = juce::AudioChannelSet::createLCR(); set.addChannel (Ch::LFE); break;
        case 3: set = juce::AudioChannelSet::create5point0(); break;
        case 4: set = juce::AudioChannelSet::create5point1(); break;
        case 5: set = juce::AudioChannelSet::mono(); break;
        case 6: set = juce::AudioChannelSet::createLCR(); break;
        default: break;
    }
    // A code that contradicts the channel count is ignored, for example 5.1 named by a two-channel
    // file.
    if (set.size() != (int) numChannels)
        return juce::AudioFormatReader::getChannelLayout();
    return set;
}
