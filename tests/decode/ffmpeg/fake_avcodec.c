/* A stand-in for libavcodec in the loader's tests: it exports the names of
   the FFmpeg function table as empty functions, and the two version
   functions report the majors of the installed headers shifted by
   FAKE_AVCODEC_MAJOR_SHIFT and FAKE_AVUTIL_MAJOR_SHIFT. Each variant's linker
   version script decides which names are exported. Nothing but the version
   functions is ever called. */
#include <libavcodec/version.h>
#include <libavutil/version.h>

#ifndef FAKE_AVCODEC_MAJOR_SHIFT
#define FAKE_AVCODEC_MAJOR_SHIFT 0
#endif
#ifndef FAKE_AVUTIL_MAJOR_SHIFT
#define FAKE_AVUTIL_MAJOR_SHIFT 0
#endif

unsigned avutil_version(void) { return AV_VERSION_INT(LIBAVUTIL_VERSION_MAJOR + FAKE_AVUTIL_MAJOR_SHIFT, 1, 100); }
unsigned avcodec_version(void) { return AV_VERSION_INT(LIBAVCODEC_VERSION_MAJOR + FAKE_AVCODEC_MAJOR_SHIFT, 2, 100); }

#define FAKE(name) \
    void name(void) {}
FAKE(av_buffer_create)
FAKE(av_buffer_ref)
FAKE(av_buffer_unref)
FAKE(av_dict_free)
FAKE(av_dict_set)
FAKE(av_frame_alloc)
FAKE(av_frame_free)
FAKE(av_frame_unref)
FAKE(av_freep)
FAKE(av_hwdevice_ctx_create)
FAKE(av_hwframe_transfer_data)
FAKE(av_log_set_level)
FAKE(av_mallocz)
FAKE(av_pix_fmt_desc_get)
FAKE(av_read_image_line2)
FAKE(av_packet_alloc)
FAKE(av_packet_free)
FAKE(av_packet_unref)
FAKE(avcodec_alloc_context3)
FAKE(avcodec_find_decoder)
FAKE(avcodec_free_context)
FAKE(avcodec_is_open)
FAKE(avcodec_open2)
FAKE(avcodec_receive_frame)
FAKE(avcodec_send_packet)
