#pragma once

// FFmpeg's libraries, opened on first use instead of at every process start. Linked directly
// they bring about eighty more shared libraries (codecs, text rendering, networking) into every
// start of the player and of each of its helper processes, tens of milliseconds of loading and
// symbol binding each time, although most starts never open a file FFmpeg reads.
// Only the files that talk to FFmpeg include this header.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <juce_core/juce_core.h>

namespace korvo::ffmpeg
{
// Every FFmpeg function the player calls.
#define KORVO_FFMPEG_FUNCTIONS(X)                                                                                        \
    X (av_channel_layout_check) X (av_channel_layout_compare) X (av_channel_layout_copy) X (av_channel_layout_default)  \
    X (av_channel_layout_uninit) X (av_dict_free) X (av_dict_get) X (av_dict_set) X (av_display_rotation_get)            \
    X (av_find_best_stream) X (av_frame_alloc) X (av_frame_free) X (av_frame_unref) X (av_frame_move_ref) X (av_free)    \
    X (av_freep)                                                                                                         \
    X (av_log_set_level) X (av_malloc) X (av_packet_alloc) X (av_packet_clone) X (av_packet_free)                        \
    X (av_packet_get_side_data) X (av_packet_unref) X (av_read_frame) X (av_rescale_q) X (av_rescale_q_rnd)              \
    X (av_seek_frame) X (av_stream_get_side_data) X (avcodec_alloc_context3) X (avcodec_descriptor_get)                  \
    X (avcodec_find_decoder) X (avcodec_flush_buffers) X (avcodec_free_context) X (avcodec_open2)                        \
    X (avcodec_parameters_to_context) X (avcodec_receive_frame) X (avcodec_send_packet) X (avformat_alloc_context)       \
    X (avformat_close_input) X (avformat_find_stream_info) X (avformat_open_input) X (avformat_seek_file)                \
    X (avio_alloc_context) X (avio_context_free) X (swr_alloc_set_opts2) X (swr_convert) X (swr_free)                    \
    X (swr_get_out_samples) X (swr_init) X (sws_freeContext) X (sws_getCachedContext) X (sws_getCoefficients)            \
    X (sws_scale) X (sws_setColorspaceDetails)

struct Api
{
#define KORVO_FFMPEG_POINTER(name) decltype (&::name) name = nullptr;
    KORVO_FFMPEG_FUNCTIONS (KORVO_FFMPEG_POINTER)
#undef KORVO_FFMPEG_POINTER
};

// The functions, opened on the first call (thread-safe; later calls only read a pointer). When
// the libraries cannot be opened every function is a stand-in that allocates nothing and
// fails, and FFmpegInput opens nothing, so callers never get as far as decoding.
const Api& api();
// False when the libraries could not be opened; the reason went to the log once.
bool isAvailable();

// The call sites' short name.
inline const Api& ff() { return api(); }
} // namespace korvo::ffmpeg
