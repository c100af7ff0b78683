// libavcodec, libavformat, libavutil and libswresample, opened when the
// compression manager first needs them rather than at program start: a
// program that never converts (playing PCM, recording) does not pay for
// loading them and the hundred-odd libraries they depend on.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace win::acm {

// The entry points the compression manager calls, with each library (the
// lists are laid out by hand).
// clang-format off
#define NV_FFMPEG_AVCODEC(X)                                                                          \
    X(av_get_audio_frame_duration) X(av_packet_alloc) X(av_packet_free) X(av_parser_close)            \
    X(av_parser_init) X(av_parser_parse2) X(avcodec_alloc_context3) X(avcodec_descriptor_get)         \
    X(avcodec_find_decoder) X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2)         \
    X(avcodec_receive_frame) X(avcodec_send_packet)
#define NV_FFMPEG_AVFORMAT(X) X(av_codec_get_id) X(avformat_get_riff_audio_tags)
#define NV_FFMPEG_AVUTIL(X)                                                                           \
    X(av_channel_layout_default) X(av_channel_layout_from_mask) X(av_channel_layout_uninit)           \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_log_set_level) X(av_mallocz)
#define NV_FFMPEG_SWRESAMPLE(X) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init) X(swr_set_matrix)
// clang-format on

struct FfmpegLibrary {
#define NV_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    NV_FFMPEG_AVCODEC(NV_FFMPEG_MEMBER)
    NV_FFMPEG_AVFORMAT(NV_FFMPEG_MEMBER)
    NV_FFMPEG_AVUTIL(NV_FFMPEG_MEMBER)
    NV_FFMPEG_SWRESAMPLE(NV_FFMPEG_MEMBER)
#undef NV_FFMPEG_MEMBER
};

// The libraries, opened on the first call (from any thread); null when one of
// them or one of its entry points is missing, which is told once on standard
// error. They stay open to the end of the program.
const FfmpegLibrary* Ffmpeg();

// For code that runs only where Ffmpeg() has answered before (a stream that
// opened): the libraries, known to be open.
inline const FfmpegLibrary& OpenFfmpeg() { return *Ffmpeg(); }

}  // namespace win::acm
