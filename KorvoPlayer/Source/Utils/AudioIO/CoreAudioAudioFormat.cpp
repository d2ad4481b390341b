/*
 * Reads audio from files, URLs and live byte streams through FFmpeg and serves it as a JUCE format
 * reader. For files and URLs, readSamples pulls interleaved floats from FFmpegDecoder on the
 * calling thread. For live streams a feeder thread demuxes into a bounded packet queue, and the
 * reading thread decodes those packets. Either way, frames beyond the request wait in a leftover
 * buffer, so the reader's position counts delivered frames, not decoded ones. The feeder works on
 * objects inside Impl, so it has to be stopped and joined before any of them is replaced or
 * destroyed.
 */
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Platform/FFmpegInput.h"
#include "Utils/AudioIO/Mp4Timing.h"

#include "Platform/FFmpegLibraries.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>

using korvo::ffmpeg::ff;

using juce::int64;

//==============================================================================
// Decodes the first audio stream of a file or URL into interleaved float frames at a fixed
// rate and channel count, counting samples from the first one after the encoder delay.
class CoreAudioAudioFormat::FFmpegDecoder
{
public:
    // Sample rate, channel count, tags and length survive closeAll, which is what lets openAll use
    // it for reopening as well as for teardown.
    ~FFmpegDecoder() { closeAll(); }

    bool openFile (const juce::File& f)
    {
        file = f;
        // An empty url is what makes openAll take the file branch.
        url.clear();
        return openAll (true);
    }

    // The address, agent, abort check and timeout are stored, not just used, because a seek may
    // have to open the same address again.
    bool openUrl (const juce::String& u, const juce::String& agent, std::function<bool()> shouldAbort = {},
                  int ioTimeoutMs = 15000)
    {
        urlIoTimeoutMs = ioTimeoutMs;
        // With no file set, computeLength skips the MP4 timing lookup and the packet scan, both of
        // which open a local file.
        file = juce::File();
        url = u;
        userAgent = agent;
        abortCheck = std::move (shouldAbort);
        return openAll (true);
    }

    // Rate and channel count come from the first decoded frame and then stay fixed, also across
    // reopens. Later frames in another format are converted to them.
    double sampleRate = 0.0;
    int numChannels = 0;
    int64 lengthInSamples = -1; // -1: unknown
    std::vector<int> channelIds; // the speakers of the first frame's layout; empty when it names none
    juce::StringPairArray tags;

    // Appends the next decoded frames (interleaved) to out; returns the number of frames, 0 at
    // the end of the stream or on an unrecoverable error.
    int decodeNext (SampleVector& out)
    {
        // Bounds the work of one call: input that keeps yielding packets but no frames ends with 0
        // after 100000 passes instead of looping on.
        for (int guard = 0; guard < 100000; ++guard)
        {
            // While openAll is decoding its first frames it passes pending itself as out. This
            // branch is not taken then, because pending stays empty until the call that returns
            // frames.
            if (! pending.empty())
            {
                const int n = takePending (out);
                if (n > 0)
                    return n;
                // The seek target lies beyond everything pending. The buffer is empty now, so the
                // next pass decodes.
                continue;
            }

            // Also reached after a failed reopen, which leaves both pointers null. The caller then
            // sees the end of the stream.
            if (fmt == nullptr || codec == nullptr)
                return 0;

            const int received = ff().avcodec_receive_frame (codec, frame);
            if (received == 0)
            {
                const int n = consumeFrame (out);
                // The frame is released before a possible reopen below, which frees the frame
                // object itself.
                ff().av_frame_unref (frame);
                if (n > 0)
                    return n;
                if (n < 0) // landed behind the seek target: decode from the start instead
                {
                    // openAll sets discardBefore back to 0, so the target is saved and put back.
                    // The next pass then hands out the pending frames through takePending, which
                    // skips up to the target. The reopen cannot land here again, as the first
                    // frame after opening defines sample 0 and is not aligned.
                    const int64 target = discardBefore;
                    if (! openAll (false))
                        return 0;
                    discardBefore = target;
                }
                continue;
            }

            if (received != AVERROR (EAGAIN))
                return 0; // drained or a decoder failure

            if (draining)
                return 0;

            const int readResult = ff().av_read_frame (fmt, packet);
            if (readResult < 0)
            {
                // A null packet tells the decoder that no more input comes. It then gives out the
                // frames it still holds and reports the end, so the last frames are not lost. A
                // read error is handled like the end of the file.
                ff().avcodec_send_packet (codec, nullptr);
                draining = true;
                continue;
            }

            if (packet->stream_index == streamIndex)
            {
                // The decoder has just answered EAGAIN, so it is ready for input. Errors other
                // than damaged data are counted since the last opening. After more than 1000 of
                // them draining is set, and the next time the decoder asks for input the stream
                // counts as ended.
                const int sent = ff().avcodec_send_packet (codec, packet);
                // Damaged packets are skipped; the decoder carries on with the next one.
                if (sent < 0 && sent != AVERROR (EAGAIN) && sent != AVERROR_INVALIDDATA)
                    if (++sendErrors > 1000)
                        draining = true;
            }
            ff().av_packet_unref (packet);
        }
        return 0;
    }

    // Positions the decoder so that its next sample is target.
    bool seek (int64 target)
    {
        if (fmt == nullptr || codec == nullptr || target < 0)
            return false;

        // The index of the next sample a caller would get: the start of the pending frames, or the
        // decoder's own position when none are left. At 44100 Hz with current at 100000, a target
        // of 120000 is 20000 ahead, within one second, and is reached by decoding on. A target of
        // 99999 is behind and needs a real seek.
        const int64 current = pending.empty() ? nextSample : pendingStart;
        if (target >= current && target - current <= (int64) sampleRate)
        {
            discardBefore = target; // a short way forward: decode and drop
            return true;
        }

        // Decoding restarts this far ahead of the target, because many codecs need earlier packets
        // before their output is right. At 48000 Hz with a seek_preroll of 3840 this is 24000 +
        // 3840 = 27840 samples.
        const int64 preroll = (int64) (sampleRate * 0.5) + juce::jmax (0, codecpar()->seek_preroll);
        // Without a timestamp for sample 0, a sample index cannot be turned into a stream time, so
        // the demuxer cannot be told where to go.
        const bool canSeek = originPts != AV_NOPTS_VALUE && (fmt->pb == nullptr || fmt->pb->seekable != 0);

        // Starting over and dropping samples reaches any target, at the cost of decoding
        // everything before it. For a target within the preroll the start of the stream would be
        // decoded anyway.
        if (! canSeek || target <= preroll)
        {
            if (! openAll (false))
                return false;
            // Set after openAll, which resets it to 0.
            discardBefore = target;
            return true;
        }

        auto* st = fmt->streams[streamIndex];
        // Sample index to stream time. For target 480000 at 48000 Hz with a preroll of 24000,
        // sample 456000 becomes 9500 in a time base of 1/1000, plus the timestamp of sample 0.
        const int64 ts = originPts + ff().av_rescale_q (target - preroll, AVRational { 1, (int) sampleRate }, st->time_base);
        // The upper bound equals the wanted time, so the demuxer is asked to land at or before it.
        // Landing later would lose samples that cannot be recovered by decoding on.
        if (ff().avformat_seek_file (fmt, streamIndex, INT64_MIN, ts, ts, 0) < 0)
        {
            if (! openAll (false))
                return false;
            discardBefore = target;
            return true;
        }

        // Drops frames from the old position and lets a decoder that was already drained take
        // packets again. The converter goes too, since it may hold samples from before the jump.
        ff().avcodec_flush_buffers (codec);
        resetConverter();
        draining = false;
        // The landing point is not known yet. consumeFrame works it out from the timestamp of the
        // next frame and then drops samples up to discardBefore.
        needAlign = true;
        discardBefore = target;
        return true;
    }

private:
    // Valid only while a stream is open: fmt must be set and streamIndex must not be negative.
    AVCodecParameters* codecpar() const { return fmt->streams[streamIndex]->codecpar; }

    // Opens the input, finds the audio stream and decodes until the first frames are there. With
    // firstOpen false it keeps the rate, channel count, speakers, tags and length, so the format
    // already given to the reader cannot change under it. Every failure leaves the decoder closed.
    bool openAll (bool firstOpen)
    {
        closeAll();

        if (url.isNotEmpty() ? ! input.openUrl (url, userAgent, abortCheck, urlIoTimeoutMs) : ! input.openFile (file))
            return false;
        fmt = input.get();

        if (ff().avformat_find_stream_info (fmt, nullptr) < 0)
            return failOpen();

        const AVCodec* decoderCodec = nullptr;
        streamIndex = ff().av_find_best_stream (fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
        if (streamIndex < 0 || decoderCodec == nullptr)
            return failOpen();

        // The demuxer may skip the packets of other streams, such as video. decodeNext still
        // checks the stream index of each packet.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            fmt->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        codec = ff().avcodec_alloc_context3 (decoderCodec);
        if (codec == nullptr || ff().avcodec_parameters_to_context (codec, codecpar()) < 0)
            return failOpen();
        // Gives the decoder the unit of the packet timestamps. It needs this to move a frame's
        // timestamp forward when it trims encoder delay, and that timestamp becomes originPts.
        codec->pkt_timebase = fmt->streams[streamIndex]->time_base;
        if (ff().avcodec_open2 (codec, decoderCodec, nullptr) < 0)
            return failOpen();

        frame = ff().av_frame_alloc();
        packet = ff().av_packet_alloc();
        if (frame == nullptr || packet == nullptr)
            return failOpen();

        // This state has to be reset before the first decodeNext below. A draining flag left from
        // the previous run would end decoding before any packet was read.
        draining = false;
        sendErrors = 0;
        nextSample = 0;
        discardBefore = 0;
        needAlign = false;

        // The first decoded frame fixes the output format (HE-AAC, for one, only reveals its
        // real rate there) and the timestamp of sample 0.
        pending.clear();
        firstFrame = true;
        if (firstOpen)
        {
            // A rate of 0 is the sign for consumeFrame to adopt the format of the first frame.
            sampleRate = 0;
            numChannels = 0;
        }

        // A decoder may give nothing at first, so up to 64 attempts are made. An input from which
        // no frame can be decoded counts as not openable, even if its headers were fine.
        int n = 0;
        for (int tries = 0; tries < 64 && n <= 0 && fmt != nullptr; ++tries)
            n = decodeNext (pending);
        if (n <= 0 || sampleRate <= 0 || numChannels <= 0)
            return failOpen();
        // nextSample already stands after the frames just decoded. A first frame of 1024 samples
        // gives nextSample 1024 and a pending start of 0.
        pendingStart = nextSample - n;

        if (firstOpen)
        {
            readTags();
            // Needs the rate found by the decoding above. Done once, as it may read through the
            // whole file.
            lengthInSamples = computeLength();
        }
        return true;
    }

    // Leaves fmt and codec null, so that later calls to decodeNext return 0 and seek returns
    // false.
    bool failOpen()
    {
        closeAll();
        return false;
    }

    // Works on a partly opened or already closed decoder, as FFmpeg's free functions accept null
    // pointers and set the pointers they free to null. The format context belongs to input, so fmt
    // is only cleared here, after the codec is gone.
    void closeAll()
    {
        ff().swr_free (&swr);
        ff().av_channel_layout_uninit (&swrInLayout);
        ff().av_frame_free (&frame);
        ff().av_packet_free (&packet);
        ff().avcodec_free_context (&codec);
        input.close();
        fmt = nullptr;
        streamIndex = -1;
        pending.clear();
    }

    void resetConverter()
    {
        // With swr null, frames that need no conversion can take the direct path again.
        ff().swr_free (&swr);
        ff().av_channel_layout_uninit (&swrInLayout);
        pending.clear();
    }

    // Frames keep their layout's order through the converter while the count is unchanged.
    void takeChannelIds (const AVChannelLayout& layout)
    {
        channelIds.clear();
        // Native order stores the channels by rising bit number, so walking the mask upwards gives
        // their order in the frame. A mask of 0x33 has bits 0, 1, 4 and 5 set and gives the ids 0,
        // 1, 4, 5.
        if (layout.order == AV_CHANNEL_ORDER_NATIVE)
        {
            for (int bit = 0; bit < 64; ++bit)
                if ((layout.u.mask >> bit) & 1u)
                    channelIds.push_back (bit);
        }
        else if (layout.order == AV_CHANNEL_ORDER_CUSTOM && layout.u.map != nullptr)
        {
            // An id outside 0 to 63 becomes -1 instead of being left out, so the entries after it
            // stay in step with their channels.
            for (int i = 0; i < layout.nb_channels; ++i)
                channelIds.push_back (layout.u.map[i].id >= 0 && layout.u.map[i].id < 64 ? (int) layout.u.map[i].id : -1);
        }
        // The list has one entry per channel or none. Layouts of any other order end up here with
        // nothing collected.
        if ((int) channelIds.size() != layout.nb_channels)
            channelIds.clear();
    }

    bool ensureConverter (const AVFrame* f)
    {
        // A converter is kept as long as the frames keep their format. A change in any of the
        // three builds a new one, and samples still held by the old one are dropped.
        if (swr != nullptr && f->format == swrInFormat && f->sample_rate == swrInRate
            && ff().av_channel_layout_compare (&f->ch_layout, &swrInLayout) == 0)
            return true;

        ff().swr_free (&swr);
        ff().av_channel_layout_uninit (&swrInLayout);

        // The resampler has to know the speakers of its input, so a frame with a missing or
        // invalid layout is given the default layout for its channel count.
        AVChannelLayout in {};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff().av_channel_layout_check (&f->ch_layout) == 0)
            ff().av_channel_layout_default (&in, f->ch_layout.nb_channels);
        else
            ff().av_channel_layout_copy (&in, &f->ch_layout);

        // With equal counts, input and output share one layout and nothing is mixed. Otherwise the
        // resampler mixes to the default layout: a six-channel frame in a stream opened as stereo
        // is folded to two.
        AVChannelLayout out {};
        if (in.nb_channels == numChannels)
            ff().av_channel_layout_copy (&out, &in);
        else
            ff().av_channel_layout_default (&out, numChannels);

        const int result = ff().swr_alloc_set_opts2 (&swr, &out, AV_SAMPLE_FMT_FLT, (int) sampleRate, &in,
                                                (AVSampleFormat) f->format, f->sample_rate, 0, nullptr);
        ff().av_channel_layout_uninit (&out);
        if (result < 0 || swr == nullptr || ff().swr_init (swr) < 0)
        {
            // swr stays null after a failure, so the frame at hand is skipped and the next one
            // tries again.
            ff().av_channel_layout_uninit (&in);
            ff().swr_free (&swr);
            return false;
        }

        // Remembers the layout as the frame declared it, not the default put in its place. The
        // comparison at the top would otherwise fail for each frame without a layout and rebuild
        // the converter every time.
        ff().av_channel_layout_copy (&swrInLayout, &f->ch_layout);
        ff().av_channel_layout_uninit (&in);
        swrInFormat = f->format;
        swrInRate = f->sample_rate;
        return true;
    }

    // Frames at the output rate and channel count in plain or planar 16/32-bit integers or floats
    // (lossless decoders, most others) are converted here, without the resampler and its buffers.
    bool canConvertDirectly (const AVFrame* f) const
    {
        // Once a converter exists, matching frames go through it as well. It may hold delayed
        // samples, and bypassing it would put later audio ahead of them. A seek or a reopen
        // removes it.
        if (f->sample_rate != (int) sampleRate || f->ch_layout.nb_channels != numChannels || swr != nullptr)
            return false;
        switch (f->format)
        {
            case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
            case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
            case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
                return true;
            default:
                return false;
        }
    }

    // Interleaved floats with the resampler's own scale factors, so samples come out identical.
    void convertDirectly (const AVFrame* f, float* dst) const
    {
        // Expects a frame that canConvertDirectly has accepted and room for frames times channels
        // floats at dst.
        const int frames = f->nb_samples, channels = numChannels;
        const auto total = (size_t) frames * (size_t) channels;

        // Planar formats keep each channel in its own block, written here with a stride of the
        // channel count. The type argument is a null pointer that is not read; it only tells the
        // lambda the sample type.
        auto planar = [&] (auto scale, auto* type)
        {
            using Sample = std::remove_pointer_t<decltype (type)>;
            for (int c = 0; c < channels; ++c)
            {
                const auto* src = reinterpret_cast<const Sample*> (f->extended_data[c]);
                float* out = dst + c;
                for (int i = 0; i < frames; ++i)
                    out[(size_t) i * (size_t) channels] = (float) src[i] * scale;
            }
        };
        // Packed formats are already interleaved in the first block, so one loop over all samples
        // is enough.
        auto packed = [&] (auto scale, auto* type)
        {
            using Sample = std::remove_pointer_t<decltype (type)>;
            const auto* src = reinterpret_cast<const Sample*> (f->extended_data[0]);
            for (size_t k = 0; k < total; ++k)
                dst[k] = (float) src[k] * scale;
        };

        // The divisor is the size of the most negative value: -32768 becomes -1.0, 16384 becomes
        // 0.5, and 32767 stays just below 1.0.
        constexpr float s16Scale = 1.0f / (1 << 15);
        constexpr float s32Scale = 1.0f / (1U << 31);
        switch (f->format)
        {
            case AV_SAMPLE_FMT_S16P: planar (s16Scale, (const int16_t*) nullptr); break;
            case AV_SAMPLE_FMT_S16:  packed (s16Scale, (const int16_t*) nullptr); break;
            case AV_SAMPLE_FMT_S32P: planar (s32Scale, (const int32_t*) nullptr); break;
            case AV_SAMPLE_FMT_S32:  packed (s32Scale, (const int32_t*) nullptr); break;
            case AV_SAMPLE_FMT_FLTP: planar (1.0f, (const float*) nullptr); break;
            case AV_SAMPLE_FMT_FLT:  std::memcpy (dst, f->extended_data[0], total * sizeof (float)); break;
            default: break;
        }
    }

    // Converts the current frame and appends what lies at or after discardBefore. Returns the
    // frames appended, or -1 when a seek landed after its target.
    int consumeFrame (SampleVector& out)
    {
        // An empty frame is passed over without clearing firstFrame, so the next usable one still
        // sets the format and sample 0.
        if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0)
            return 0;

        const int64 pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;

        if (firstFrame)
        {
            firstFrame = false;
            // True on the first opening only. A reopen arrives here with the rate already set and
            // keeps it.
            if (sampleRate <= 0)
            {
                sampleRate = frame->sample_rate;
                numChannels = frame->ch_layout.nb_channels;
                takeChannelIds (frame->ch_layout);
            }
            // Taken anew at each opening. If the frame has no timestamp, seek sees that and
            // reopens from the start instead.
            originPts = pts;
            nextSample = 0;
        }
        else if (needAlign)
        {
            // First frame after a demuxer seek. Its index comes from its distance to sample 0: a
            // pts 45000 past originPts in a time base of 1/90000 is sample 24000 at 48000 Hz. If
            // either timestamp is missing the index cannot be known, and -1 makes decodeNext start
            // over.
            needAlign = false;
            if (pts == AV_NOPTS_VALUE || originPts == AV_NOPTS_VALUE)
                return -1;
            nextSample = ff().av_rescale_q_rnd (pts - originPts, fmt->streams[streamIndex]->time_base,
                                           AVRational { 1, (int) sampleRate },
                                           (AVRounding) (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
            // The target has already been passed, and decoding on would not bring it back. Landing
            // at or before it is fine, as the surplus is cut off below.
            if (nextSample > discardBefore)
                return -1;
        }

        // Frames are appended, so everything below works from this offset and leaves earlier
        // contents of out alone.
        const size_t start = out.size();
        int produced = 0;

        if (canConvertDirectly (frame))
        {
            produced = frame->nb_samples;
            out.resize (start + (size_t) produced * (size_t) numChannels);
            convertDirectly (frame, out.data() + start);
        }
        else
        {
            if (! ensureConverter (frame))
                return 0;

            // An upper bound that includes samples the resampler still holds. The buffer is sized
            // for it first and cut to the real count after the conversion.
            const int maxOut = ff().swr_get_out_samples (swr, frame->nb_samples);
            if (maxOut <= 0)
                return 0;

            out.resize (start + (size_t) maxOut * (size_t) numChannels);
            uint8_t* dst = reinterpret_cast<uint8_t*> (out.data() + start);
            produced = ff().swr_convert (swr, &dst, maxOut, (const uint8_t**) frame->extended_data, frame->nb_samples);
            if (produced <= 0)
            {
                // Nothing came out, perhaps because the resampler kept its input. out gets its old
                // size back and nextSample stays where it is.
                out.resize (start);
                return 0;
            }
            out.resize (start + (size_t) produced * (size_t) numChannels);
        }

        const int64 first = nextSample;
        // Apart from the alignment after a seek, positions are counted in produced samples and not
        // read from timestamps, so jitter in the timestamps does not shift them.
        nextSample += produced;

        // Cuts off the part before the seek target. With first at 479500, 1024 samples produced
        // and a target of 480000, the first 500 go and 524 are kept. A frame that lies wholly
        // before the target leaves kept at 0, and decodeNext carries on.
        int keepFrom = 0;
        if (first < discardBefore)
            keepFrom = (int) std::min ((int64) produced, discardBefore - first);

        const int kept = produced - keepFrom;
        if (keepFrom > 0 && kept > 0)
            std::memmove (out.data() + start, out.data() + start + (size_t) keepFrom * (size_t) numChannels,
                          (size_t) kept * (size_t) numChannels * sizeof (float));
        out.resize (start + (size_t) kept * (size_t) numChannels);
        return kept;
    }

    // Frames decoded while opening are handed out first, minus any that a seek skips.
    int takePending (SampleVector& out)
    {
        // With 1024 pending frames from sample 0 and a target of 300, 300 are skipped and 724
        // handed out. A target of 5000 is clamped to 1024, so nothing is handed out and 0 is
        // returned.
        const int frames = (int) (pending.size() / (size_t) numChannels);
        const int skip = (int) std::clamp (discardBefore - pendingStart, (int64) 0, (int64) frames);
        out.insert (out.end(), pending.begin() + (std::ptrdiff_t) skip * numChannels, pending.end());
        pending.clear();
        return frames - skip;
    }

    void readTags()
    {
        tags.clear();
        auto addDict = [this] (AVDictionary* dict)
        {
            const AVDictionaryEntry* e = nullptr;
            while ((e = ff().av_dict_get (dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            {
                const juce::String key = juce::String::fromUTF8 (e->key);
                const juce::String value = juce::String::fromUTF8 (e->value);
                // An empty value must not replace one that was set before.
                if (key.isEmpty() || value.isEmpty())
                    continue;
                const juce::String mapped = mapTagKey (key);
                // Keys without an entry in the table keep their own name. Where two source keys
                // share a name, such as date and year, the one read last wins.
                tags.set (mapped.isNotEmpty() ? mapped : key, value);
            }
        };
        // The container comes first and the stream second, so a value on the stream replaces the
        // container's value for the same key.
        addDict (fmt->metadata);
        addDict (fmt->streams[streamIndex]->metadata);
    }

    static juce::String mapTagKey (const juce::String& key)
    {
        static const char* const table[][2] = {
            { "title", "Title" },         { "artist", "Artist" },       { "album", "Album" },
            { "genre", "Genre" },         { "date", "Year" },           { "year", "Year" },
            { "track", "Track" },         { "tracknumber", "Track" },   { "disc", "Disc" },
            { "discnumber", "Disc" },     { "composer", "Composer" },   { "conductor", "Conductor" },
            { "TPE3", "Conductor" },      { "subtitle", "Subtitle" },   { "TIT3", "Subtitle" },
            { "copyright", "Copyright" }, { "album_artist", "AlbumArtist" }, { "comment", "Comment" },
            { "lyrics", "Lyrics" },       { "publisher", "Publisher" }, { "encoder", "Encoder" },
        };
        // Case is ignored, as containers differ in how they write their keys.
        for (auto& row : table)
            if (key.equalsIgnoreCase (row[0]))
                return row[1];
        // Covers keys with a suffix, such as lyrics-eng.
        if (key.startsWithIgnoreCase ("lyrics-"))
            return "Lyrics";
        return {};
    }

    // Sample count after encoder delay and padding, -1 when not known.
    int64 computeLength()
    {
        // Tries the sources in turn: the gapless tag, the MP4 tables, a scan of the packets, then
        // the durations FFmpeg reports. The first usable answer wins, so the order matters. It
        // runs after the first frame is decoded, because the results are in samples at that rate.
        auto* st = fmt->streams[streamIndex];
        const AVRational outRate { 1, (int) sampleRate };

        // iTunes gapless data: " 00000000 <delay> <padding> <sample count> ..." (hex).
        if (auto* smpb = ff().av_dict_get (fmt->metadata, "iTunSMPB", nullptr, 0))
        {
            const auto parts = juce::StringArray::fromTokens (juce::String (smpb->value).trim(), " ", "");
            if (parts.size() >= 4)
            {
                // The fourth field is the count of playable samples in hexadecimal, with delay and
                // padding already taken off. A field ending in AC44 after zeros gives 44100. A
                // count of 0 falls through to the next source.
                const int64 count = parts[3].getHexValue64();
                if (count > 0)
                    return count;
            }
        }

        const juce::String formatName (fmt->iformat != nullptr ? fmt->iformat->name : "");
        // FFmpeg names this demuxer with a list of formats that begins with mov. A track that
        // cannot be read, or one with no played frames, leaves the decision to the sources below.
        if (formatName.startsWith ("mov,") && file.existsAsFile())
        {
            Mp4Timing::Track track;
            if (Mp4Timing::readTrack (file, (juce::uint32) st->id, track))
                if (const int64 played = Mp4Timing::playedFrames (track, sampleRate); played > 0)
                    return played;
        }

        // Raw ADTS AAC and AC-3 state no length: FFmpeg's figure is the file size over the first
        // frames' bit rate, which cuts off or pads the end of a stream whose rate varies.
        const bool rawStream = formatName == "aac" || formatName == "ac3" || formatName == "eac3";
        const bool needsScan = formatName == "mp3" || rawStream || st->duration == AV_NOPTS_VALUE
                               || fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;

        // Larger files are not scanned, to bound the reading done at opening. They use the
        // reported durations, as do URLs, for which no file is set.
        if (needsScan && file.exists() && file.getSize() <= maxScanBytes)
        {
            const int64 scanned = scanPacketLength();
            // Zero is a valid result here, while -1 means the scan could not tell.
            if (scanned >= 0)
                return scanned;
        }

        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        {
            // From the stream's time base to samples: 180000 in units of 1/90000 is 96000 at 48000
            // Hz.
            int64 n = ff().av_rescale_q (st->duration, st->time_base, outRate);
            // Ogg Opus durations include the pre-skip that the decoder drops.
            if (formatName == "ogg" && codecpar()->codec_id == AV_CODEC_ID_OPUS)
                n -= codecpar()->initial_padding;
            return std::max ((int64) 0, n);
        }

        // The container's own duration is counted in units of AV_TIME_BASE, not in the stream's
        // time base.
        if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            return ff().av_rescale_q (fmt->duration, AVRational { 1, AV_TIME_BASE }, outRate);

        return -1;
    }

    // Sums the packet durations of the whole stream minus the samples that the demuxer marks
    // for skipping (encoder delay, end padding). Demuxing only; nothing is decoded.
    int64 scanPacketLength()
    {
        // The scan opens the file a second time, so the demuxer that feeds the decoder keeps its
        // read position.
        korvo::ffmpeg::FFmpegInput scanInput;
        if (! scanInput.openFile (file))
            return -1;
        auto* sfmt = scanInput.get();
        // Packet durations come from the demuxer's own parser; no decoding needed here.
        if (streamIndex >= (int) sfmt->nb_streams)
            return -1;

        for (unsigned i = 0; i < sfmt->nb_streams; ++i)
            sfmt->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        AVPacket* pkt = ff().av_packet_alloc();
        if (pkt == nullptr)
            return -1;

        // Each packet's duration in frames on its own: in a coarse time base (AC-3's 1/90000) the
        // durations are rounded, and their sum drifts from the frame count.
        const AVRational tb = sfmt->streams[streamIndex]->time_base;
        const AVRational frameBase { 1, (int) sampleRate };
        const int64 rawFrameSize = codecpar()->sample_rate == (int) sampleRate ? codecpar()->frame_size : 0;
        int64 total = 0, skipped = 0;
        bool valid = true;
        // Any read error ends the loop like the end of the file, and what was summed until then
        // counts.
        while (ff().av_read_frame (sfmt, pkt) >= 0)
        {
            if (pkt->stream_index == streamIndex)
            {
                // A raw stream's packets may come without a duration before its parser knows
                // the frame size; the opened decoder knows it.
                if (pkt->duration > 0)
                    total += ff().av_rescale_q (pkt->duration, tb, frameBase);
                else if (rawFrameSize > 0)
                    total += rawFrameSize;
                else
                    valid = false;
                // The side data starts with two little-endian 32-bit counts: samples to drop at
                // the start of the packet and at its end. With 100 packets of 1152 samples, 1105
                // dropped at the start and 600 at the end, the length is 115200 - 1705 = 113495.
                size_t size = 0;
                if (const uint8_t* side = ff().av_packet_get_side_data (pkt, AV_PKT_DATA_SKIP_SAMPLES, &size); side != nullptr && size >= 8)
                    skipped += (int64) AV_RL32 (side) + (int64) AV_RL32 (side + 4);
            }
            ff().av_packet_unref (pkt);
            // One packet of unknown duration makes the sum useless, so the rest is not read.
            if (! valid)
                break;
        }
        ff().av_packet_free (&pkt);

        if (! valid || total <= 0)
            return -1;
        return std::max ((int64) 0, total - skipped);
    }

    // 512 MiB, the largest file that computeLength scans packet by packet.
    static constexpr int64 maxScanBytes = 512LL * 1024 * 1024;

    // The source, kept for reopening. A non-empty url takes precedence over file.
    juce::File file;
    juce::String url, userAgent;
    std::function<bool()> abortCheck;
    int urlIoTimeoutMs = 15000;
    korvo::ffmpeg::FFmpegInput input;
    // Borrowed from input, which owns it. It is null while nothing is open, and the other methods
    // test for that.
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* swr = nullptr;
    // The input format that swr was built for, as the frames declared it. ensureConverter compares
    // each frame with it.
    AVChannelLayout swrInLayout {};
    int swrInFormat = -1, swrInRate = 0;
    int streamIndex = -1;
    // draining: the decoder has been told that input is over. firstFrame: the next frame defines
    // sample 0. needAlign: the next frame follows a demuxer seek and must find its index from its
    // timestamp.
    bool draining = false, firstFrame = true, needAlign = false;
    int sendErrors = 0;
    // Timestamp of sample 0 in the stream's time base, the link between sample indexes and stream
    // times.
    int64 originPts = AV_NOPTS_VALUE;
    int64 nextSample = 0;    // index of the next sample the decoder produces
    int64 discardBefore = 0; // samples before this index are dropped (seek target)
    SampleVector pending;       // frames decoded while opening, not yet handed out
    int64 pendingStart = 0;     // index of the first of them
};


//==============================================================================
namespace
{
// The downloader read as a non-seekable stream for FFmpeg's demuxer. Unlike
// HTTPStreamInputStream it returns whatever has arrived, so probing and demuxing never wait
// for a whole buffer of a real-time stream. 0 means the end (or the feeder was stopped).
class LiveDownloadStream : public juce::InputStream
{
public:
    // Keeps references only, so the downloader and the flag must outlive the stream. Both belong
    // to Impl, whose destructor releases the demuxer before the downloader.
    LiveDownloadStream (HTTPStreamDownloader& d, std::atomic<bool>& runningFlag) : downloader (d), running (runningFlag) {}

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return ended; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    // A result of 0 from the downloader leads to another try, a negative one is the end and is
    // remembered. The flag is looked at between reads, so stopping takes both clearing it and
    // cancelling the download.
    int read (void* buffer, int bytes) override
    {
        while (! ended && running.load())
        {
            const int n = downloader.read (buffer, bytes);
            if (n > 0)
            {
                position += n;
                return n;
            }
            if (n < 0)
                ended = true;
        }
        return 0;
    }

private:
    HTTPStreamDownloader& downloader;
    std::atomic<bool>& running;
    juce::int64 position = 0;
    bool ended = false;
};
} // namespace

// Mode 3 state. The feeder thread demuxes the downloaded bytes and queues the audio packets;
// the reading thread decodes them into float frames at the reader's rate and channel count.
class CoreAudioAudioFormat::FileStreamCallbacks
{
public:
    // Upper limit of the packet queue. The feeder waits before it is reached, which passes the
    // delay on to the network.
    static constexpr size_t maxQueuedPackets = 2000;

    // The feeder must have been joined by now, since the queue is emptied without the lock.
    ~FileStreamCallbacks()
    {
        for (auto* p : packets)
            ff().av_packet_free (&p);
        packets.clear();
        ff().swr_free (&swr);
        ff().av_channel_layout_uninit (&swrInLayout);
        ff().av_frame_free (&frame);
        ff().avcodec_free_context (&converter);
        input.close();
    }

    // Feeder thread: opens demuxer and decoder, then queues packets until the input ends or
    // `running` is cleared.
    void feed (std::unique_ptr<juce::InputStream> bytes, std::atomic<bool>& running)
    {
        juce::Thread::setCurrentThreadName ("Stream demuxer");
        // inputEnded is set however the feeding ends, also when the input could not be opened.
        // waitForLiveFormat relies on that to give up early on a bad stream.
        feedUntilEnd (std::move (bytes), running);
        inputEnded.store (true, std::memory_order_release);
    }

    // Reading thread. Appends decoded interleaved frames; returns their count, 0 when no input
    // is there for now, -1 when the stream has ended.
    int decodeNext (CoreAudioAudioFormat::SampleVector& out, int outChannels, int outRate)
    {
        // Pairs with the release store in feedUntilEnd: once the flag is seen, the codec, the
        // frame and the stream's format are visible to this thread.
        if (! converterReady.load (std::memory_order_acquire))
            return 0;

        // Bounds the work of one call, which runs on the reading thread. Running out of passes
        // gives 0, the same as having no data yet.
        for (int guard = 0; guard < 256; ++guard)
        {
            const int received = ff().avcodec_receive_frame (converter, frame);
            if (received == 0)
            {
                const int n = convert (out, outChannels, outRate);
                ff().av_frame_unref (frame);
                if (n > 0)
                    return n;
                continue;
            }
            if (received == AVERROR_EOF)
                return -1;
            if (received != AVERROR (EAGAIN))
                return 0; // a decoder error ends this read early

            // Read the end flag first: it is set after the last packet was queued.
            const bool ended = inputEnded.load (std::memory_order_acquire);
            // Taking the packet out under the lock makes this thread its owner. Decoding happens
            // outside the lock, so the feeder is not held up by it.
            AVPacket* packet = nullptr;
            {
                std::lock_guard<std::mutex> l (lock);
                if (! packets.empty())
                {
                    packet = packets.front();
                    packets.pop_front();
                }
            }
            if (packet != nullptr)
                roomFreed.notify_one(); // a feeder waiting at a full queue goes on

            if (packet == nullptr)
            {
                // An empty queue is the end only if the input had already ended before the queue
                // was looked at. Otherwise more packets may still come.
                if (! ended)
                    return 0;
                if (draining)
                    return -1;
                // Lets the decoder give out the frames it still holds. The end is reported once
                // those are gone.
                ff().avcodec_send_packet (converter, nullptr);
                draining = true;
                continue;
            }

            ff().avcodec_send_packet (converter, packet); // damaged packets are skipped
            ff().av_packet_free (&packet);
        }
        return 0;
    }

    // Feeder thread: waits while more than `count` packets are queued, until the reader takes
    // some or `running` is cleared.
    void waitForQueueAtMost (size_t count, std::atomic<bool>& running)
    {
        // Looks at the flag as well as the queue, so a caller must check afterwards which of the
        // two ended the wait.
        std::unique_lock<std::mutex> l (lock);
        roomFreed.wait (l, [&] { return ! running.load() || packets.size() <= count; });
    }

    // The feeder's running flag was cleared: one waiting for room stops waiting.
    void wakeFeeder()
    {
        // Taken so that the wake cannot fall between the feeder's look at the flag and its wait.
        {
            std::lock_guard<std::mutex> l (lock);
        }
        roomFreed.notify_all();
    }

    size_t queuedPackets()
    {
        std::lock_guard<std::mutex> l (lock);
        return packets.size();
    }

    // Written by the feeder before it sets converterReady and not changed afterwards, so they are
    // read without a lock once that flag is seen.
    double streamRate = 0.0; // the stream's format, known once converterReady is set
    int streamChannels = 0;
    std::atomic<bool> converterReady { false };
    std::atomic<bool> inputEnded { false };

private:
    // Each early return leaves converterReady false, which the opening thread takes as a failure
    // once inputEnded is set.
    void feedUntilEnd (std::unique_ptr<juce::InputStream> bytes, std::atomic<bool>& running)
    {
        if (! input.openStream (std::move (bytes), "stream", true))
            return;

        auto* fmt = input.get();
        if (ff().avformat_find_stream_info (fmt, nullptr) < 0)
            return;

        const AVCodec* codec = nullptr;
        streamIndex = ff().av_find_best_stream (fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return;
        // Packets of other streams need not be delivered, and those that are do not enter the
        // queue.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            fmt->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        AVCodecContext* ctx = ff().avcodec_alloc_context3 (codec);
        if (ctx == nullptr)
            return;
        if (ff().avcodec_parameters_to_context (ctx, fmt->streams[streamIndex]->codecpar) < 0)
        {
            ff().avcodec_free_context (&ctx);
            return;
        }
        ctx->pkt_timebase = fmt->streams[streamIndex]->time_base;
        // The reader has to publish its format before the first frame is decoded, so a codec that
        // cannot name a rate and channel count yet is refused.
        if (ff().avcodec_open2 (ctx, codec, nullptr) < 0 || ctx->sample_rate <= 0 || ctx->ch_layout.nb_channels <= 0)
        {
            ff().avcodec_free_context (&ctx);
            return;
        }

        frame = ff().av_frame_alloc();
        AVPacket* packet = ff().av_packet_alloc();
        if (frame == nullptr || packet == nullptr)
        {
            ff().av_packet_free (&packet);
            ff().avcodec_free_context (&ctx);
            return;
        }

        // The format, the codec and the frame must be in place before the release store. After it,
        // the codec and the frame belong to the reading thread and the feeder leaves them alone.
        streamRate = ctx->sample_rate;
        streamChannels = ctx->ch_layout.nb_channels;
        converter = ctx;
        converterReady.store (true, std::memory_order_release);

        while (running.load())
        {
            // A server faster than playback (a file behind a station address, a burst) waits
            // here, and the download behind it holds the rest back: no packet is dropped and
            // no core is spent demuxing at network speed.
            waitForQueueAtMost (maxQueuedPackets - 1, running);
            // The wait also ends when the feeder is stopped, in which case no further read may
            // start.
            if (! running.load())
                break;
            const int result = ff().av_read_frame (fmt, packet);
            // The demuxer has nothing for the moment. That is not the end, so it is asked again.
            if (result == AVERROR (EAGAIN))
                continue;
            if (result < 0)
                break;

            if (packet->stream_index == streamIndex)
            {
                // The queue gets its own reference to the packet's data, because the local packet
                // is reused for the next read.
                std::lock_guard<std::mutex> l (lock);
                // A consumer that fell far behind loses the newest packets, not the memory.
                if (packets.size() < maxQueuedPackets)
                    if (AVPacket* copy = ff().av_packet_clone (packet))
                        packets.push_back (copy);
            }
            ff().av_packet_unref (packet);
        }
        ff().av_packet_free (&packet);
    }

    bool ensureConverter (int outChannels, int outRate)
    {
        // The output rate and channel count are not part of this check. They have to stay the same
        // for the whole stream, as they do in readSamples, which passes the reader's own format.
        if (swr != nullptr && frame->format == swrInFormat && frame->sample_rate == swrInRate
            && ff().av_channel_layout_compare (&frame->ch_layout, &swrInLayout) == 0)
            return true;

        ff().swr_free (&swr);
        ff().av_channel_layout_uninit (&swrInLayout);

        AVChannelLayout in {}, outLayout {};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff().av_channel_layout_check (&frame->ch_layout) == 0)
            ff().av_channel_layout_default (&in, frame->ch_layout.nb_channels);
        else
            ff().av_channel_layout_copy (&in, &frame->ch_layout);
        if (in.nb_channels == outChannels)
            ff().av_channel_layout_copy (&outLayout, &in);
        else
            ff().av_channel_layout_default (&outLayout, outChannels);

        const int result = ff().swr_alloc_set_opts2 (&swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &in,
                                                (AVSampleFormat) frame->format, frame->sample_rate, 0, nullptr);
        ff().av_channel_layout_uninit (&outLayout);
        ff().av_channel_layout_uninit (&in);
        if (result < 0 || swr == nullptr || ff().swr_init (swr) < 0)
        {
            ff().swr_free (&swr);
            return false;
        }
        ff().av_channel_layout_copy (&swrInLayout, &frame->ch_layout);
        swrInFormat = frame->format;
        swrInRate = frame->sample_rate;
        return true;
    }

    // Appends the current frame to out, converted to the reader's format. Every frame goes through
    // the resampler here, and one that cannot be converted counts as 0 frames, so decoding goes on
    // with the next.
    int convert (CoreAudioAudioFormat::SampleVector& out, int outChannels, int outRate)
    {
        if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0)
            return 0;
        if (! ensureConverter (outChannels, outRate))
            return 0;
        const int maxOut = ff().swr_get_out_samples (swr, frame->nb_samples);
        if (maxOut <= 0)
            return 0;
        const size_t start = out.size();
        out.resize (start + (size_t) maxOut * (size_t) outChannels);
        auto* dst = reinterpret_cast<uint8_t*> (out.data() + start);
        const int produced = ff().swr_convert (swr, &dst, maxOut, (const uint8_t**) frame->extended_data, frame->nb_samples);
        // Cuts the buffer, sized for the upper bound, to what was produced. A conversion error
        // restores the old size.
        out.resize (start + (size_t) juce::jmax (0, produced) * (size_t) outChannels);
        return juce::jmax (0, produced);
    }

    korvo::ffmpeg::FFmpegInput input; // feeder thread only
    int streamIndex = -1;
    AVCodecContext* converter = nullptr; // reading thread once converterReady
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    AVChannelLayout swrInLayout {};
    int swrInFormat = -1, swrInRate = 0;
    // Used by the reading thread only: the decoder has received its end marker.
    bool draining = false;
    std::mutex lock; // guards packets
    std::deque<AVPacket*> packets;
    std::condition_variable roomFreed; // a packet was taken, or the feeder is stopped
};
//==============================================================================
namespace
{
// The extensions that createReaderFor turns down, leaving them to other readers.
const juce::StringArray& juceNativeExts()
{
    static const juce::StringArray exts { ".flac", ".wav", ".ogg", ".aiff", ".aif" };
    return exts;
}
} // namespace

// The list includes extensions that createReaderFor declines, such as .flac and .wav. Files of
// those types can still be opened through createReaderIgnoringExtension.
CoreAudioAudioFormat::CoreAudioAudioFormat()
    : juce::AudioFormat ("CoreAudio", ".mp4 .m4a .aac .m4b .m4r .m4v .mov .3gp .3g2 .caf .ts .mp3 .flac .wav .aiff .aif "
                                      ".ac3 .eac3 .opus .amr .alac")
{
}

CoreAudioAudioFormat::~CoreAudioAudioFormat() = default;

// Expects the leading dot: .WAV matches regardless of case, while wav without the dot does not.
bool CoreAudioAudioFormat::isDeclinedExtension (const juce::String& extensionWithDot)
{
    const auto ext = extensionWithDot.toLowerCase();
    for (auto& e : juceNativeExts())
        if (ext == e)
            return true;
    return false;
}

std::unique_ptr<juce::AudioFormatReader> CoreAudioAudioFormat::createReaderIgnoringExtension (const juce::File& file)
{
    // The constructor reports no error itself. A file that could not be opened shows up as a
    // reader that is not usable.
    auto reader = std::make_unique<CoreAudioReader> (file);
    if (! reader->isUsable())
        return nullptr;
    return reader;
}

juce::AudioFormatReader* CoreAudioAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;

    // Whatever happens below, the stream itself is not needed any longer; it is ours once a
    // reader is returned, and the caller's on failure unless told otherwise.
    auto releaseStream = [&] (bool succeeded)
    {
        if (succeeded || deleteStreamIfOpeningFails)
            delete stream;
    };

    // A file stream is used only for its path. The decoder opens the file itself and starts at its
    // beginning, wherever the stream stood.
    if (auto* fileStream = dynamic_cast<juce::FileInputStream*> (stream))
    {
        const auto file = fileStream->getFile();
        if (isDeclinedExtension (file.getFileExtension()))
        {
            releaseStream (false);
            return nullptr;
        }

        auto reader = std::make_unique<CoreAudioReader> (file);
        const bool ok = reader->isUsable();
        releaseStream (ok);
        return ok ? reader.release() : nullptr;
    }

    // A stream of unknown length reports -1 and passes this check, so the size is checked again
    // after reading.
    if (stream->getTotalLength() > maxStreamCopyBytes)
    {
        releaseStream (false);
        return nullptr;
    }

    // The decoder works on files, so a non-file stream is copied to a temporary file first.
    juce::MemoryBlock data;
    // Reading one byte more than allowed tells a stream that just fits from one that goes on,
    // without reading the rest of it.
    stream->readIntoMemoryBlock (data, maxStreamCopyBytes + 1);
    const bool tooLong = (int64) data.getSize() > maxStreamCopyBytes;

    if (tooLong)
    {
        releaseStream (false);
        return nullptr;
    }

    auto temp = std::make_unique<juce::TemporaryFile> (juce::String());
    {
        // The inner scope closes the output file before the reader opens it.
        juce::FileOutputStream out (temp->getFile(), 16384);
        if (! out.openedOk() || ! out.write (data.getData(), data.getSize()))
        {
            temp->getFile().deleteFile();
            releaseStream (false);
            return nullptr;
        }
        // Data may still sit in the write buffer. Flushing it before asking for the status brings
        // out errors such as a full disk.
        out.flush();
        if (out.getStatus().failed())
        {
            temp->getFile().deleteFile();
            releaseStream (false);
            return nullptr;
        }
    }
    data.reset();

    auto reader = std::make_unique<CoreAudioReader> (temp->getFile());
    if (reader->isUsable())
    {
        // The file has to last as long as the decoder, which may open it again on a seek. The
        // reader takes it over and deletes it in the end.
        reader->setTemporaryFile (std::move (temp));
        releaseStream (true);
        return reader.release();
    }

    // The reader is closed first, because some platforms do not delete a file that is still open.
    reader.reset();
    temp->getFile().deleteFile();
    releaseStream (false);
    return nullptr;
}

//==============================================================================
CoreAudioAudioFormat::CoreAudioReader::Impl::Impl() = default;
CoreAudioAudioFormat::CoreAudioReader::Impl::~Impl()
{
    // The feeder uses the members released below, so it must have ended. fileStream goes before
    // the downloader, because its demuxer holds a stream that refers to the downloader.
    stopFeeder();
    fileStream.reset();
    wrappedReader.reset(); // may read from the downloader
    downloader.reset();
    decoder.reset();
}

// Stops and joins the feeder thread, and does nothing more when called again. It must not be
// called on the feeder thread, which would wait for itself. A stream from openLiveByteStream has
// no downloader to cancel, so its read has to return by itself once the running flag is cleared.
void CoreAudioAudioFormat::CoreAudioReader::Impl::stopFeeder()
{
    ready = false;
    // The feeder may be blocked in a read: cancelling the download releases it.
    feederRunning = false;
    if (fileStream != nullptr)
        fileStream->wakeFeeder();
    if (downloader != nullptr)
        downloader->cancel();
    if (feederThread.joinable())
        feederThread.join();
}

// Moves the existing decoder to startSample, with negative values taken as 0. The rate is only
// checked, not applied. After a failure ready stays false.
bool CoreAudioAudioFormat::CoreAudioReader::Impl::createReader (int64 startSample, double rate)
{
    ready = false;
    if (decoder == nullptr || rate <= 0)
        return false;
    if (! decoder->seek (std::max ((int64) 0, startSample)))
        return false;
    endOfStream = false;
    ready = true;
    return true;
}

CoreAudioAudioFormat::CoreAudioReader::CoreAudioReader()
    : juce::AudioFormatReader (nullptr, "CoreAudio"), impl (std::make_unique<Impl>())
{
    // No format yet. The constructors and open methods fill it in on success, so a failed opening
    // leaves a rate of 0.
    sampleRate = 0;
    numChannels = 0;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    lengthInSamples = 0;
}

CoreAudioAudioFormat::CoreAudioReader::CoreAudioReader (const juce::File& file) : CoreAudioReader()
{
    auto decoder = std::make_unique<FFmpegDecoder>();
    if (! decoder->openFile (file))
        return;

    impl->decoder = std::move (decoder);
    impl->sourceMode = modeFile;
    takeDecoderProperties();
}

CoreAudioAudioFormat::CoreAudioReader::~CoreAudioReader()
{
    if (temporaryFile != nullptr)
        temporaryFile->getFile().deleteFile();
    temporaryFile.reset();
    // Ends the feeder while the other members of this reader still exist.
    replaceImpl (nullptr);
}

void CoreAudioAudioFormat::CoreAudioReader::replaceImpl (std::unique_ptr<Impl> next)
{
    // The feeder's stream may ask this reader for its queue (getQueuedLivePackets): it ends
    // before the pointer it reads changes.
    if (impl != nullptr)
        impl->stopFeeder();
    impl = std::move (next);
}

// Publishes the decoder's format in the fields JUCE reads. Expects impl->decoder to be set and
// open.
void CoreAudioAudioFormat::CoreAudioReader::takeDecoderProperties()
{
    auto& d = *impl->decoder;
    sampleRate = d.sampleRate;
    numChannels = (unsigned int) d.numChannels;
    channelIds = d.channelIds;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // An unknown length of -1 becomes unknownLength, which keeps readSamples from cutting requests
    // at an end it cannot know.
    lengthInSamples = d.lengthInSamples >= 0 ? d.lengthInSamples : unknownLength;
    metadataValues = d.tags;
    impl->position = 0;
    impl->endOfStream = false;
    impl->ready = sampleRate > 0 && numChannels > 0;
}

bool CoreAudioAudioFormat::CoreAudioReader::initFromUrl (const juce::String& urlText, const juce::String& userAgent)
{
    auto decoder = std::make_unique<FFmpegDecoder>();
    // The abort check and timeout are handed over here, so both have to be set before this call.
    // The current state is left as it was if the opening fails.
    if (! decoder->openUrl (urlText, userAgent, shouldAbort, timeouts.urlIoTimeoutMs))
        return false;

    impl->decoder = std::move (decoder);
    impl->sourceMode = modeUrl;
    takeDecoderProperties();
    return impl->ready;
}

bool CoreAudioAudioFormat::CoreAudioReader::initWrapped (std::unique_ptr<juce::AudioFormatReader> reader)
{
    // The reader was passed by value, so a refused one is destroyed on return.
    if (reader == nullptr || reader->sampleRate <= 0 || reader->numChannels == 0)
        return false;

    sampleRate = reader->sampleRate;
    numChannels = reader->numChannels;
    bitsPerSample = reader->bitsPerSample;
    usesFloatingPointData = reader->usesFloatingPointData;
    // The length is given as unknown whatever the wrapped reader says, so requests are not cut
    // short. readSamples treats this mode as live.
    lengthInSamples = unknownLength;
    impl->wrappedReader = std::move (reader);
    impl->sourceMode = modeWrapped;
    impl->position = 0;
    impl->endOfStream = false;
    impl->ready = true;
    return true;
}

bool CoreAudioAudioFormat::CoreAudioReader::openUrlWithAudioFileStream (const juce::String& urlText)
{
    // Ends a stream that was open before, then starts from a fresh state.
    replaceImpl (std::make_unique<Impl>());
    auto& d = *impl;
    sampleRate = 0;
    numChannels = 0;

    if (! (urlText.startsWithIgnoreCase ("http://") || urlText.startsWithIgnoreCase ("https://")))
        return false;

    d.sourceMode = modeStreamParser;
    d.fileStream = std::make_unique<FileStreamCallbacks>();
    d.downloader = std::make_unique<HTTPStreamDownloader> (urlText, HTTPStreamDownloader::defaultUserAgent());
    // Settings and callbacks are passed on before start, so changing them on the reader later does
    // not reach this download.
    d.downloader->timeouts = timeouts;
    d.downloader->onStreamTitle = onStreamTitle;
    if (! d.downloader->start())
    {
        replaceImpl (std::make_unique<Impl>());
        return false;
    }

    // Set before the thread starts, as the feeder would otherwise leave its loops at once.
    d.feederRunning = true;
    // The thread keeps a reference to the Impl object on the heap. That is valid as long as the
    // object is replaced through replaceImpl, which joins the thread first.
    d.feederThread = std::thread ([&d] { d.fileStream->feed (std::make_unique<LiveDownloadStream> (*d.downloader, d.feederRunning), d.feederRunning); });
    return waitForLiveFormat();
}

bool CoreAudioAudioFormat::CoreAudioReader::openLiveByteStream (std::function<std::unique_ptr<juce::InputStream> (std::atomic<bool>& running)> makeStream)
{
    replaceImpl (std::make_unique<Impl>());
    auto& d = *impl;
    sampleRate = 0;
    numChannels = 0;
    // The factory gets the flag so that its stream can end a read when the reader stops. The flag
    // is set to true only further down, so the factory itself must not count on it.
    auto bytes = makeStream != nullptr ? makeStream (d.feederRunning) : nullptr;
    if (bytes == nullptr)
        return false;

    d.sourceMode = modeStreamParser;
    d.fileStream = std::make_unique<FileStreamCallbacks>();
    d.feederRunning = true;
    // Ownership of the stream moves into the thread, which wraps the pointer again and passes it
    // to the demuxer.
    d.feederThread = std::thread ([&d, in = bytes.release()] { d.fileStream->feed (std::unique_ptr<juce::InputStream> (in), d.feederRunning); });
    return waitForLiveFormat();
}

// May be called from the feeder's own stream while a live stream runs. Gives 0 when there is no
// live stream.
int CoreAudioAudioFormat::CoreAudioReader::getQueuedLivePackets() const
{
    return impl != nullptr && impl->fileStream != nullptr ? (int) impl->fileStream->queuedPackets() : 0;
}

// Blocks until the queue has shrunk to count or the feeder is stopped. A negative count is taken
// as 0, and without a live stream it returns at once.
void CoreAudioAudioFormat::CoreAudioReader::waitForQueuedLivePacketsAtMost (int count)
{
    if (impl != nullptr && impl->fileStream != nullptr)
        impl->fileStream->waitForQueueAtMost ((size_t) juce::jmax (0, count), impl->feederRunning);
}

bool CoreAudioAudioFormat::CoreAudioReader::waitForLiveFormat()
{
    auto& d = *impl;
    auto& fs = *d.fileStream;
    // The difference of the two unsigned readings stays right when the millisecond counter wraps:
    // from 4294967290 to 10 gives 16.
    const auto started = juce::Time::getMillisecondCounter();
    while (! fs.converterReady.load() && ! fs.inputEnded.load() && d.feederRunning.load()
           && juce::Time::getMillisecondCounter() - started < (juce::uint32) juce::jmax (0, timeouts.parserOpenWaitMs)
           && ! (shouldAbort && shouldAbort()))
        juce::Thread::sleep (50);

    // The format decides, not the reason the wait ended. A short stream may have ended already and
    // still have packets queued to play.
    if (fs.converterReady.load() && fs.streamRate > 0 && fs.streamChannels > 0)
    {
        sampleRate = fs.streamRate;
        numChannels = (unsigned int) fs.streamChannels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = unknownLength;
        d.position = 0;
        d.endOfStream = false;
        d.ready = true;
        return true;
    }

    sampleRate = 0;
    numChannels = 0;
    // The references d and fs are dangling after this, so nothing may use them.
    replaceImpl (std::make_unique<Impl>()); // stops the feeder and the download
    return false;
}

void CoreAudioAudioFormat::CoreAudioReader::setTemporaryFile (std::unique_ptr<juce::TemporaryFile> file)
{
    // The old file is deleted unless the new object names the same one.
    if (temporaryFile != nullptr && (file == nullptr || file->getFile() != temporaryFile->getFile()))
        temporaryFile->getFile().deleteFile();
    temporaryFile = std::move (file);
}

// Splits interleaved frames into the destination channels. Source channels beyond the
// destination's count are dropped, and destination channels beyond the source's are not touched,
// so they keep the silence readSamples put there.
void CoreAudioAudioFormat::CoreAudioReader::deliverFrames (const float* interleaved, int numFrames,
                                                           int* const* destChannels, int numDestChannels, int destOffset)
{
    const int srcChannels = (int) numChannels;
    const int channels = juce::jmin (srcChannels, numDestChannels);
    for (int c = 0; c < channels; ++c)
    {
        if (destChannels[c] == nullptr)
            continue;
        // JUCE passes the buffers as int pointers even for float data. usesFloatingPointData tells
        // it that they hold floats.
        auto* dst = reinterpret_cast<float*> (destChannels[c]) + destOffset;
        const float* src = interleaved + c;
        for (int i = 0; i < numFrames; ++i)
            dst[i] = src[(size_t) i * (size_t) srcChannels];
    }
}

bool CoreAudioAudioFormat::CoreAudioReader::readSamples (int* const* destChannels, int numDestChannels,
                                                         int startOffsetInDestBuffer, int64 startSampleInFile,
                                                         int numSamples)
{
    // An empty request succeeds without touching the position.
    if (numSamples < 1)
        return true;

    auto& d = *impl;
    auto clear = [&] (int offset, int count)
    {
        if (destChannels == nullptr)
            return;
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c]) + offset, count);
    };

    // Cuts a request that runs past a known end. With a length of 1000 and a request for 256
    // samples from 900, the whole block is silenced and 100 samples are read. A request that
    // starts at or after the end is answered with silence and counts as success.
    if (destChannels != nullptr && lengthInSamples != unknownLength && lengthInSamples - startSampleInFile < numSamples)
    {
        clear (startOffsetInDestBuffer, numSamples);
        const int64 remaining = lengthInSamples - startSampleInFile;
        if (remaining <= 0)
            return true;
        numSamples = (int) remaining;
    }

    // A live stream cannot seek and its reader source counts silent blocks too, so a differing
    // start means nothing there: reading goes on where the stream is, decoded frames kept.
    const bool live = d.sourceMode == modeStreamParser || d.sourceMode == modePlayerTap || d.sourceMode == modeWrapped;
    if (startSampleInFile != d.position && ! live)
    {
        // Leftover frames belong to the old position. The decoder is already past them, so even a
        // small step forward from the reader's position can lie behind the decoder and cost a full
        // seek.
        d.leftover.clear();
        d.leftoverIndex = 0;
        bool moved = false;
        if (d.sourceMode == modeFile || d.sourceMode == modeUrl)
            moved = d.createReader (startSampleInFile, sampleRate);
        if (moved)
        {
            // A successful jump also lifts endOfStream, so reading can go on after the end was
            // reached once.
            d.position = startSampleInFile;
            d.endOfStream = false;
        }
    }

    // Everything starts as silence, so missing data and channels the source does not have need no
    // further care.
    clear (startOffsetInDestBuffer, numSamples);
    // Without buffers the frames are still decoded and counted, which moves the position forward.
    if (destChannels == nullptr)
        numDestChannels = 0;

    // At least 1, since it is used as a divisor below.
    const int channels = (int) juce::jmax (1u, numChannels);
    int delivered = 0;

    // Frames left over from the previous call come first.
    if (! d.leftover.empty())
    {
        // leftoverIndex counts floats, not frames. With 2048 floats in stereo and an index of
        // 1024, 512 frames are left.
        const int available = (int) ((d.leftover.size() - (size_t) d.leftoverIndex) / (size_t) channels);
        const int n = juce::jmin (available, numSamples);
        deliverFrames (d.leftover.data() + d.leftoverIndex, n, destChannels, numDestChannels, startOffsetInDestBuffer);
        delivered += n;
        d.leftoverIndex += n * channels;
        d.position += n;
        if ((size_t) d.leftoverIndex >= d.leftover.size())
        {
            d.leftover.clear();
            d.leftoverIndex = 0;
        }
    }

    // Hands out decoded frames from scratch; what the request does not need becomes leftover.
    auto deliverDecoded = [&] (int frames)
    {
        // For a stereo frame of 1024 samples and an open request of 512, 512 are delivered and the
        // other 1024 floats become leftover. Overwriting leftover loses nothing: decoding starts
        // only when the request was not filled from it, so it is empty by then.
        const int n = juce::jmin (frames, numSamples - delivered);
        deliverFrames (d.scratch.data(), n, destChannels, numDestChannels, startOffsetInDestBuffer + delivered);
        delivered += n;
        d.position += n;

        if (n < frames)
        {
            d.leftover.assign (d.scratch.begin() + (std::ptrdiff_t) n * channels, d.scratch.begin() + (std::ptrdiff_t) frames * channels);
            d.leftoverIndex = 0;
        }
    };

    if (d.sourceMode == modeFile || d.sourceMode == modeUrl)
    {
        while (delivered < numSamples && ! d.endOfStream && d.decoder != nullptr)
        {
            // decodeNext appends, so the buffer must be empty for deliverDecoded to find the new
            // frames at its start.
            d.scratch.clear();
            const int frames = d.decoder->decodeNext (d.scratch);

            // For this decoder 0 means the end or an error. The flag then stays set until a seek
            // succeeds.
            if (frames <= 0)
            {
                d.endOfStream = true;
                break;
            }
            deliverDecoded (frames);
        }
    }
    else if (d.sourceMode == modeStreamParser && d.fileStream != nullptr)
    {
        // Missing network data leaves the rest of the block silent; the stream goes on later.
        while (delivered < numSamples && ! d.endOfStream)
        {
            d.scratch.clear();
            const int frames = d.fileStream->decodeNext (d.scratch, channels, (int) sampleRate);
            if (frames < 0)
            {
                d.endOfStream = true;
                break;
            }
            // For a live stream 0 only means that nothing has arrived yet. The position does not
            // move, and the next call goes on from there.
            if (frames == 0)
                break;
            deliverDecoded (frames);
        }
    }
    else if (d.sourceMode == modeWrapped && d.wrappedReader != nullptr && delivered < numSamples)
    {
        // The wrapped reader is asked for the position counted here and not for the caller's
        // start, which may have moved on during silent blocks.
        const int remaining = numSamples - delivered;
        if (d.wrappedReader->readSamples (destChannels, numDestChannels,
                                          startOffsetInDestBuffer + delivered, d.position, remaining))
        {
            d.position += remaining;
            delivered += remaining;
        }
        else
        {
            d.endOfStream = true;
        }
    }

    // Notes when data last came from a source other than a file. A read that delivers nothing
    // keeps the old time, so a stall shows as a growing gap. The first read sets it in any case,
    // giving the gap a starting point.
    if (d.sourceMode != modeFile && (delivered > 0 || d.lastReadMillis.load() == 0))
        d.lastReadMillis = juce::Time::getMillisecondCounter();

    // The call that runs into the end returns false even if it delivered some frames first. Those
    // are in the buffers, followed by silence.
    return ! d.endOfStream;
}
