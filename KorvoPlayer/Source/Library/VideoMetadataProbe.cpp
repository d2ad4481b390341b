/*
 * Reads a video's technical facts through FFmpeg, merges them into a library record and makes its
 * thumbnail. The probe fills size and extension before opening the file, so an early return still
 * carries them, then describes the first real video stream and the first audio stream. Values it
 * cannot learn keep their defaults, which the merge step takes as unknown.
 */
#include "Library/VideoMetadataProbe.h"
#include "Platform/FFmpegInput.h"
#include "Platform/VideoFrameExtractor.h"

#include "Platform/FFmpegLibraries.h"

#include <cmath>

using korvo::ffmpeg::ff;

VideoMetadata probeVideoMetadata (const juce::File& file)
{
    VideoMetadata md;
    md.fileSize = std::max ((juce::int64) 0, file.getSize());
    md.container = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();

    korvo::ffmpeg::FFmpegInput input;
    if (! input.openFile (file))
        return md;
    auto* fmt = input.get();
    if (ff().avformat_find_stream_info (fmt, nullptr) < 0)
        return md;

    // The duration is in units of AV_TIME_BASE, a millionth of a second: 90500000 gives 90.5.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        md.durationSeconds = fmt->duration / (double) AV_TIME_BASE;

    if (auto* entry = ff().av_dict_get (fmt->metadata, "title", nullptr, 0))
        md.title = juce::String::fromUTF8 (entry->value).trim();

    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
    {
        const auto* st = fmt->streams[i];
        const auto type = st->codecpar->codec_type;
        // Cover art in an audio file shows up as a video stream with the attached-picture flag.
        // Skipping it keeps a song with a cover from counting as a video.
        if (type == AVMEDIA_TYPE_VIDEO && video == nullptr && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            video = st;
        else if (type == AVMEDIA_TYPE_AUDIO && audio == nullptr)
            audio = st;
    }

    if (video != nullptr)
    {
        const auto* par = video->codecpar;
        md.hasVideo = true;
        md.width = std::max (0, par->width);
        md.height = std::max (0, par->height);
        if (video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0)
            md.frameRate = std::max (0.0, av_q2d (video->avg_frame_rate));
        md.videoCodec = codecNameFromCodecParameters (par);
        if (par->bit_rate / 1000 > 0)
            md.videoBitrateKbps = (int) (par->bit_rate / 1000);

        // A Dolby Vision configuration also counts as HDR. Without one, the PQ (SMPTE 2084) or HLG
        // (ARIB STD-B67) transfer curve decides.
        if (ff().av_stream_get_side_data (video, AV_PKT_DATA_DOVI_CONF, nullptr) != nullptr)
            md.isDolbyVision = md.isHDR = true;
        else if (par->color_trc == AVCOL_TRC_SMPTE2084 || par->color_trc == AVCOL_TRC_ARIB_STD_B67)
            md.isHDR = true;
    }

    if (audio != nullptr)
    {
        const auto* par = audio->codecpar;
        md.audioCodec = codecNameFromCodecParameters (par);
        if (par->sample_rate > 0)
            md.sampleRate = par->sample_rate;
        if (par->ch_layout.nb_channels != 0)
            md.channels = par->ch_layout.nb_channels;
        if (par->bit_rate / 1000 > 0)
            md.audioBitrateKbps = (int) (par->bit_rate / 1000);
    }

    // This is the average over the whole file, container overhead included: 45000000 bytes in 90
    // seconds are 4000 kbps.
    if (md.durationSeconds > 0 && md.fileSize > 0)
        md.totalBitrateKbps = (int) ((double) md.fileSize * 8.0 / md.durationSeconds / 1000.0);

    return md;
}

void applyVideoMetadataToMusicFile (const VideoMetadata& md, double& duration, juce::String& bitrateText, int& sampleRate,
                                    int& channels, juce::String& format, juce::String& title, bool overwrite)
{
    if (! md.hasVideo)
        return;

    // An unknown value never replaces a known one, not even with overwrite set; the same pattern
    // holds for each field below.
    if (md.durationSeconds > 0 && (overwrite || duration <= 0))
        duration = md.durationSeconds;
    if (md.totalBitrateKbps > 0 && (overwrite || bitrateText.isEmpty()))
        bitrateText = juce::String (md.totalBitrateKbps) + "kbps";
    if (md.sampleRate > 0 && (overwrite || sampleRate <= 0))
        sampleRate = md.sampleRate;
    if (md.channels > 0 && (overwrite || channels <= 0))
        channels = md.channels;
    if (md.container.isNotEmpty() && (overwrite || format.isEmpty()))
        format = md.container;
    if (md.title.isNotEmpty() && (overwrite || title.isEmpty()))
        title = md.title;
}

juce::Image extractVideoThumbnail (const juce::File& file, int)
{
    // Sanitizer builds decode several times slower; the budget is for a damaged or huge file.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int budgetMs = 30000;
#else
    constexpr int budgetMs = 5000;
#endif
    // The picture is asked for at 256 whatever size the caller passed.
    auto image = decodeVideoThumbnail (file, 256, budgetMs);
    if (! image.isValid() || image.getWidth() < 1 || image.getHeight() < 1)
        return {};
    return image;
}
