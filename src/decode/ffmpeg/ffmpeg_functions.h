// The FFmpeg libraries at run time: the table of the 27 libavcodec and
// libavutil functions the tool calls, the process-wide load of the libraries
// that fills it, and the search for the ffmpeg executable that encodes.
//
// The tool links against no FFmpeg library. The first caller that needs one
// calls FFmpeg_Load, which looks for libavcodec (see ffmpeg_loader.h for the
// candidates and the failure texts), opens it once with libavutil as its
// dependency, looks the 27 names up through that one handle and checks both
// major versions. A loaded library stays loaded until the process ends; a
// failed load is not tried again before FFmpeg_Load_Reset.
//
// Threads: FFmpeg_Load and FFmpeg_Load_Reset may be called from any thread;
// concurrent first callers wait for the one search. The table is written only
// before FFmpeg_Load first returns true and read without a lock afterwards,
// only by threads that got true from FFmpeg_Load. FFmpeg_LibraryPath_Set and
// FFmpeg_Binary_Find belong to option handling on the main thread.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

// The functions in the order of lookup; when several are missing, the last
// one in this order is the one reported. All are looked up through the
// libavcodec handle (the first 16 belong to libavutil).
#define INKWASHED_FFMPEG_FUNCTIONS(X) \
    X(avutil_version)                 \
    X(av_buffer_create)               \
    X(av_buffer_ref)                  \
    X(av_buffer_unref)                \
    X(av_dict_free)                   \
    X(av_dict_set)                    \
    X(av_frame_alloc)                 \
    X(av_frame_free)                  \
    X(av_frame_unref)                 \
    X(av_freep)                       \
    X(av_hwdevice_ctx_create)         \
    X(av_hwframe_transfer_data)       \
    X(av_log_set_level)               \
    X(av_mallocz)                     \
    X(av_pix_fmt_desc_get)            \
    X(av_read_image_line2)            \
    X(avcodec_version)                \
    X(av_packet_alloc)                \
    X(av_packet_free)                 \
    X(av_packet_unref)                \
    X(avcodec_alloc_context3)         \
    X(avcodec_find_decoder)           \
    X(avcodec_free_context)           \
    X(avcodec_is_open)                \
    X(avcodec_open2)                  \
    X(avcodec_receive_frame)          \
    X(avcodec_send_packet)

// Pointers with the signatures of the headers this build was compiled with;
// all null until a load succeeds.
struct ffmpeg_functions
{
#define INKWASHED_FFMPEG_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    INKWASHED_FFMPEG_FUNCTIONS(INKWASHED_FFMPEG_FUNCTION_POINTER)
#undef INKWASHED_FFMPEG_FUNCTION_POINTER
};

// The names of the table, in its order.
inline constexpr const char* FFmpeg_FunctionNames[] = {
#define INKWASHED_FFMPEG_FUNCTION_NAME(name) #name,
    INKWASHED_FFMPEG_FUNCTIONS(INKWASHED_FFMPEG_FUNCTION_NAME)
#undef INKWASHED_FFMPEG_FUNCTION_NAME
};
inline constexpr size_t FFmpeg_FunctionCount = sizeof(FFmpeg_FunctionNames) / sizeof(FFmpeg_FunctionNames[0]);
static_assert(FFmpeg_FunctionCount == 27);

// Makes sure a load was attempted; true when the table is usable. On failure
// `error`, when given, receives the reason (e.g. "FFmpeg library ... has an
// incompatible version"), without a final full stop; it is left alone on
// success. Nothing is printed here.
bool FFmpeg_Load(std::string* error = nullptr);
// At the start of a run: forgets the library path and, after a failed load,
// allows a new search. A successful load stays.
void FFmpeg_Load_Reset();
// The value of --bin-name: when its file name names a libavcodec library
// (ffmpeg_build::IsAvcodecFileName) it is stored whole as the only library
// tried, and the result is true; otherwise false and nothing changes.
bool FFmpeg_LibraryPath_Set(const std::string& value);
// The table of the process. Read it only after FFmpeg_Load returned true.
const ffmpeg_functions& FFmpeg_Functions();

// The ffmpeg executable to run: "ffmpeg-qz" in the tool's own folder, its
// ffmpeg, ffmpeg/lib and ffmpeg/bin subfolders, then the PATH folders; else a
// plain "ffmpeg" in the tool's own folders (never in PATH). Empty when none
// is there; the caller then leaves the bare name "ffmpeg" to the shell.
std::string FFmpeg_Binary_Find();
