#include "ReaderValidation.h"
#include "FlacFrames.h"
#include "CoreAudioAudioFormat.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace korvo
{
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

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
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
