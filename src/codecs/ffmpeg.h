#pragma once
// FFmpeg's codec and resampling libraries, loaded the first time a conversion
// needs them instead of when the program starts. Recording 16-bit PCM as it
// comes from the card (the common case) copies bytes and never needs them;
// linking them would load libavcodec and the hundred libraries it depends on
// (video codecs, the display server's) into every recorder at start-up, tens
// of milliseconds and megabytes for nothing.
//
// The pointers have the types of the functions in the headers this is built
// against, and the libraries are opened by the sonames of those headers'
// major versions, so a call through them is the call the linker would have
// made.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// Every function the codec manager calls, with the library that has it.
#define KORD_FFMPEG_FUNCTIONS(X)                  \
    X(avutil, av_frame_alloc)                     \
    X(avutil, av_frame_free)                      \
    X(avutil, av_frame_get_buffer)                \
    X(avutil, av_frame_make_writable)             \
    X(avutil, av_channel_layout_default)          \
    X(avutil, av_channel_layout_copy)             \
    X(avutil, av_dict_set_int)                    \
    X(avutil, av_dict_free)                       \
    X(avutil, av_audio_fifo_alloc)                \
    X(avutil, av_audio_fifo_free)                 \
    X(avutil, av_audio_fifo_read)                 \
    X(avutil, av_audio_fifo_write)                \
    X(avutil, av_audio_fifo_size)                 \
    X(avutil, av_audio_fifo_reset)                \
    X(avutil, av_freep)                           \
    X(avutil, av_sample_fmt_is_planar)            \
    X(avutil, av_get_bytes_per_sample)            \
    X(avutil, av_samples_alloc_array_and_samples) \
    X(avutil, av_samples_set_silence)             \
    X(swresample, swr_alloc_set_opts2)            \
    X(swresample, swr_set_matrix)                 \
    X(swresample, swr_init)                       \
    X(swresample, swr_convert)                    \
    X(swresample, swr_close)                      \
    X(swresample, swr_free)                       \
    X(avcodec, avcodec_find_encoder_by_name)      \
    X(avcodec, avcodec_alloc_context3)            \
    X(avcodec, avcodec_open2)                     \
    X(avcodec, avcodec_free_context)              \
    X(avcodec, avcodec_send_frame)                \
    X(avcodec, avcodec_receive_packet)            \
    X(avcodec, av_packet_alloc)                   \
    X(avcodec, av_packet_free)                    \
    X(avcodec, av_packet_unref)

// What writing whole audio files (FLAC, Opus in Ogg) needs besides: the
// container library and a few more calls. Loaded only when such a file is
// first written, so recorders that never write one never load libavformat.
#define KORD_FFMPEG_FILE_FUNCTIONS(X)              \
    X(avutil, av_dict_set)                         \
    X(avutil, av_malloc)                           \
    X(avutil, av_strerror)                         \
    X(avcodec, avcodec_parameters_from_context)    \
    X(avcodec, av_packet_rescale_ts)               \
    X(avformat, avformat_alloc_output_context2)    \
    X(avformat, avformat_free_context)             \
    X(avformat, avformat_new_stream)               \
    X(avformat, avformat_write_header)             \
    X(avformat, av_write_frame)                    \
    X(avformat, av_write_trailer)                  \
    X(avformat, avio_alloc_context)                \
    X(avformat, avio_context_free)                 \
    X(avformat, avio_flush)

namespace kord::codecs {

struct FfmpegFiles {
#define KORD_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    KORD_FFMPEG_FILE_FUNCTIONS(KORD_FFMPEG_POINTER)
#undef KORD_FFMPEG_POINTER
};

struct Ffmpeg {
#define KORD_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    KORD_FFMPEG_FUNCTIONS(KORD_FFMPEG_POINTER)
#undef KORD_FFMPEG_POINTER
};

// The libraries' functions, loaded by the first call (any thread; the others
// wait for it, later calls return at once). Null when they cannot be loaded:
// then only PCM in its own format can be written, and the reason is said once
// on standard error.
const Ffmpeg* ffmpeg();
// The same for the file-writing functions (ffmpeg() is loaded first); null,
// with the reason said once, when they cannot be loaded.
const FfmpegFiles* ffmpegFiles();

}  // namespace kord::codecs
