#include "ReaderValidation.h"
#include "FlacFrames.h"
#include "CoreAudioAudioFormat.h"
#include "Utils/OpenedFileStream.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace korvo
{
namespace
{
struct MpegFrame
{
    int version = 0, layer = 0, rateIndex = 0, bytes = 0;
};

// The MPEG audio frame header at `h`, or a frame of 0 bytes when these four bytes are none.
MpegFrame readMpegHeader (const unsigned char* h)
{
    MpegFrame f;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return f;
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - ((h[1] >> 1) & 3); // 1..3, 4 reserved
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // A free-format rate cannot be followed from frame to frame: such files are left unchecked.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return f;

    static const short kbps[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // 1, layer 1
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },    // 1, layer 2
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },     // 1, layer 3
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },    // 2 and 2.5, layer 1
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },         // 2 and 2.5, layers 2, 3
    };
    static const int rates[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int bitrate = kbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex] * 1000;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int padding = (h[2] >> 1) & 1;
    if (layer == 1)
        f.bytes = (12 * bitrate / rate + padding) * 4;
    else
        f.bytes = (layer == 3 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding;
    f.version = version;
    f.layer = layer;
    f.rateIndex = rateIndex;
    return f;
}

// Whether the start of `in` (past an ID3v2 tag) holds MPEG audio: three frames of one kind back
// to back, or two that end the file. Random bytes hold stray
// sync words, which the framework's MP3 reader takes for a track of noise or silence.
bool holdsMpegFrames (juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::int64 from = 0;
    in.setPosition (0);
    unsigned char tag[10] {};
    if (in.read (tag, 10) == 10 && std::memcmp (tag, "ID3", 3) == 0)
        from = 10 + (((juce::int64) (tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f))
               + ((tag[5] & 0x10) != 0 ? 10 : 0);
    const auto total = in.getTotalLength();

    juce::MemoryBlock block;
    in.setPosition (from);
    const auto got = in.readIntoMemoryBlock (block, 256 * 1024);
    in.setPosition (start);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = (juce::int64) got;
    const bool reachesEnd = total >= 0 && from + size >= total;
    for (juce::int64 i = 0; i + 4 <= size; ++i)
    {
        auto frame = readMpegHeader (bytes + i);
        if (frame.bytes == 0)
            continue;
        // Each frame's own size leads to the next header (padding and variable rates change it).
        for (juce::int64 p = i + frame.bytes, chained = 1;; p += frame.bytes, ++chained)
        {
            if (chained == 3 || (chained == 2 && p == size && reachesEnd))
                return true;
            if (p + 4 > size)
                break;
            const auto next = readMpegHeader (bytes + p);
            if (next.bytes == 0 || next.version != frame.version || next.layer != frame.layer || next.rateIndex != frame.rateIndex)
                break;
            frame = next;
        }
    }
    return false;
}
} // namespace

juce::String describeUnplayableReader (const juce::AudioFormatReader& reader, bool liveStream)
{
    const auto channels = (int) reader.numChannels;
    if (channels < 1 || channels > kMaxEngineChannels)
        return "unsupported channel count " + juce::String ((juce::int64) reader.numChannels);

    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0)
        return "unsupported sample rate " + juce::String (rate);

    if (reader.bitsPerSample < 1 || reader.bitsPerSample > 64)
        return "unsupported bit depth " + juce::String ((juce::int64) reader.bitsPerSample);

    const auto maxLength = (juce::int64) (rate * 24.0 * 3600.0);
    if (! liveStream && (reader.lengthInSamples < 0 || reader.lengthInSamples > maxLength))
        return "implausible length of " + juce::String (reader.lengthInSamples) + " samples";

    // Only a file is read ahead here: a remote stream would be fetched twice.
    if (! liveStream && reader.getFormatName() == "MP3 file" && dynamic_cast<juce::FileInputStream*> (reader.input) != nullptr
        && ! holdsMpegFrames (*reader.input))
        return "no MPEG audio frames";

    return {};
}

void limitLengthToStoredSamples (juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    if (reader.input != nullptr && name == "FLAC file")
    {
        reader.lengthInSamples = flacSamplesHeld (*reader.input, reader.lengthInSamples);
        return;
    }
    if (reader.input == nullptr || (name != "WAV file" && name != "AIFF file"))
        return;
    // The same frame size the framework's PCM readers step by.
    const auto frameBytes = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
    const auto fileBytes = reader.input->getTotalLength();
    if (frameBytes <= 0 || fileBytes < 0)
        return;
    reader.lengthInSamples = juce::jlimit ((juce::int64) 0, fileBytes / frameBytes, reader.lengthInSamples);
}

juce::String describeUnsafeHeader (juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::String reason;
    char head[16] {};
    if (in.read (head, 16) == 16 && std::memcmp (head, "RF64", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0
        && std::memcmp (head + 12, "ds64", 4) == 0)
    {
        in.readInt(); // the ds64 chunk's size
        in.readInt64(); // the RIFF size (unsigned arithmetic in the reader)
        const auto dataSize = in.readInt64();
        // The reader adds the data size (and its pad byte) to a file position: anything past
        // 2^62 cannot be a real file and would overflow.
        if (dataSize < 0 || dataSize > ((juce::int64) 1 << 62))
            reason = "RF64 data size " + juce::String ((juce::uint64) dataSize) + " is beyond any file";
    }
    in.setPosition (start);
    return reason;
}

std::unique_ptr<juce::AudioFormatReader> createOggFallbackReader (juce::AudioFormatManager& formats,
                                                                  const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext != ".ogg" && ext != ".oga")
        return nullptr;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* decoder = dynamic_cast<CoreAudioAudioFormat*> (formats.getKnownFormat (i)))
            return decoder->createReaderIgnoringExtension (file);
    return nullptr;
}

std::unique_ptr<juce::AudioFormatReader> createCheckedReader (juce::AudioFormatManager& formats,
                                                              const juce::File& file, juce::String& whyNot)
{
    // Asked without opening: the readers below open by name and block on a pipe until something
    // writes to it. A name that cannot be asked about is left to them to fail on.
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode))
    {
        whyNot = "not a regular file";
        return nullptr;
    }

    whyNot = {};
    {
        juce::FileInputStream in (file);
        if (in.openedOk())
            whyNot = describeUnsafeHeader (in);
    }
    if (whyNot.isNotEmpty())
        return nullptr;

    // As the manager would open it, on a stream that keeps its length once the file is gone.
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
        if (auto* format = formats.getKnownFormat (i); format->canHandleFile (file))
            if (auto in = std::make_unique<OpenedFileStream> (file); in->openedOk())
                reader.reset (format->createReaderFor (in.release(), true));
    if (reader == nullptr)
        reader = createOggFallbackReader (formats, file);
    if (reader != nullptr)
    {
        limitLengthToStoredSamples (*reader);
        whyNot = describeUnplayableReader (*reader);
    }
    if (whyNot.isNotEmpty())
        reader.reset();
    return reader;
}
} // namespace korvo
