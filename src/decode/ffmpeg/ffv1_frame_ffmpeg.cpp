#include "decode/ffmpeg/ffv1_frame_ffmpeg.h"

#include "core/raw_frame.h"
#include "core/thread_pool.h"
#include "core/trace.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "decode/ffv1/ffv1_layout.h"
#include "decode/transform/interleave.h"
#include "decode/transform/transform_factory.h"
#include "formats/raw_frame_layouts.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace
{

const ffmpeg_functions& Av()
{
    return FFmpeg_Functions();
}

// The codec context's format callback of a Vulkan decoder: takes the
// hardware format when libavcodec offers it, else no format at all.
AVPixelFormat GetFormat(AVCodecContext* context, const AVPixelFormat* formats)
{
    auto* flags = static_cast<ffv1_frame_ffmpeg::format_flags*>(context->opaque);
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VULKAN)
        {
            flags->hw_format_found = true;
            return AV_PIX_FMT_VULKAN;
        }
    flags->hw_format_missing = true;
    return AV_PIX_FMT_NONE;
}

// One line of `count` samples of component `component` at `row`, as 32-bit
// integers. Bytes and native-order 16-bit words are read directly; other
// layouts through libavutil.
void Component_ReadLine(const AVFrame* picture, const AVPixFmtDescriptor* desc, int component, uint64_t row, uint64_t count, int32_t* out)
{
    const AVComponentDescriptor& c = desc->comp[component];
    const uint8_t* source = picture->data[c.plane] + ptrdiff_t(row) * picture->linesize[c.plane] + c.offset;
    if (c.shift == 0 && c.depth == 8)
    {
        for (uint64_t i = 0; i < count; ++i)
            out[i] = source[uint64_t(c.step) * i];
    }
    else if (c.shift == 0 && c.depth <= 16 && c.step % 2 == 0 && !(desc->flags & AV_PIX_FMT_FLAG_BE))
    {
        const uint32_t mask = (uint32_t(1) << c.depth) - 1;
        for (uint64_t i = 0; i < count; ++i)
        {
            uint16_t v;
            std::memcpy(&v, source + uint64_t(c.step) * i, 2);
            out[i] = int32_t(v & mask);
        }
    }
    else
        Av().av_read_image_line2(out, const_cast<const uint8_t**>(picture->data), picture->linesize, desc, 0, int(row), component, int(count),
                                 0, 4);
}

} // namespace

ffv1_frame_ffmpeg::ffv1_frame_ffmpeg(ThreadPool* pool, bool use_vulkan, AVBufferRef* device_context) : use_vulkan_(use_vulkan), pool_(pool)
{
    const ffmpeg_functions& av = Av();
    context_.reset(av.avcodec_alloc_context3(av.avcodec_find_decoder(AV_CODEC_ID_FFV1)));
    packet_.reset(av.av_packet_alloc());
    download_frame_.reset(av.av_frame_alloc());
    trace::scope span("FFmpeg decoder creation");
    if (!context_)
        return;
    // libavcodec threads only within a frame: one packet gives at most one
    // picture.
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = pool ? 0 : 1;
    if (use_vulkan)
    {
        context_->hw_device_ctx = device_context ? av.av_buffer_ref(device_context) : nullptr;
        context_->get_format = GetFormat;
        context_->opaque = &formats_;
    }
}

void ffv1_frame_ffmpeg::SetWidth(uint32_t width)
{
    if (context_)
        context_->width = int(std::min<uint32_t>(width, INT_MAX));
}

void ffv1_frame_ffmpeg::SetHeight(uint32_t height)
{
    if (context_)
        context_->height = int(std::min<uint32_t>(height, INT_MAX));
}

bool ffv1_frame_ffmpeg::OutOfBand(const uint8_t* data, size_t size)
{
    if (!context_)
        return false;
    const ffmpeg_functions& av = Av();
    av.av_freep(&context_->extradata);
    context_->extradata_size = 0;
    extradata_failed_ = false;
    if (size > size_t(INT_MAX) - Padding())
    {
        extradata_failed_ = true;
        return false;
    }
    auto* copy = static_cast<uint8_t*>(av.av_mallocz(size + Padding()));
    if (!copy)
    {
        // Decoding without the record would fail later and less clearly.
        extradata_failed_ = true;
        return false;
    }
    if (size)
        std::memcpy(copy, data, size);
    context_->extradata = copy;
    context_->extradata_size = int(size);
    return false;
}

bool ffv1_frame_ffmpeg::SendReceive(AVFrame* frame, AVBufferRef* packet_buffer, size_t size)
{
    const ffmpeg_functions& av = Av();
    last_result = AVERROR_UNKNOWN;
    if (!context_ || !packet_ || !frame || !packet_buffer || size > size_t(INT_MAX))
        return true;
    if (!av.avcodec_is_open(context_.get()))
    {
        trace::scope span("FFmpeg open");
        // A Vulkan decoder without a device, or a configuration record that
        // could not be copied: refused without opening, tried again next time.
        if (extradata_failed_ || (use_vulkan_ && !context_->hw_device_ctx))
            return true;
        if (av.avcodec_open2(context_.get(), nullptr, nullptr) < 0)
            return true;
    }
    packet_->buf = av.av_buffer_ref(packet_buffer);
    if (!packet_->buf)
        return true;
    packet_->data = packet_->buf->data;
    packet_->size = int(size);
    {
        trace::scope span("FFmpeg send packet", uint64_t(frame_number));
        last_result = av.avcodec_send_packet(context_.get(), packet_.get());
    }
    av.av_packet_unref(packet_.get());
    if (last_result < 0)
        return true;
    {
        trace::scope span("FFmpeg receive frame", uint64_t(frame_number));
        last_result = av.avcodec_receive_frame(context_.get(), frame);
    }
    if (last_result < 0)
        return true;
    // A Vulkan decoder whose libavcodec never took the hardware format has
    // decoded on the processor: counted as Vulkan decoding that would make
    // the reports untrue, so it is the "hardware format missing" failure.
    if (use_vulkan_ && !frame->hw_frames_ctx)
    {
        formats_.hw_format_missing = true;
        return true;
    }
    return false;
}

bool ffv1_frame_ffmpeg::Decode(AVBufferRef* packet_buffer, size_t size)
{
    av_frame_ptr frame;
    {
        std::lock_guard<std::mutex> lock(frames_.mutex);
        if (!frames_.free.empty())
        {
            frame = std::move(frames_.free.back());
            frames_.free.pop_back();
        }
    }
    if (!frame)
        frame.reset(Av().av_frame_alloc());
    bool failed = SendReceive(frame.get(), packet_buffer, size);
    // Queued even when it failed (and empty when it could not be allocated),
    // so that every Decode has its Transfer or DropLast.
    std::lock_guard<std::mutex> lock(frames_.mutex);
    frames_.decoded.push_back(std::move(frame));
    return failed;
}

int ffv1_frame_ffmpeg::VulkanIssue() const
{
    if (!formats_.hw_format_missing)
        return 0;
    return formats_.hw_format_found ? 1 : 2;
}

bool ffv1_frame_ffmpeg::IsInvalidData() const
{
    return last_result == AVERROR_INVALIDDATA;
}

void ffv1_frame_ffmpeg::DropLast()
{
    std::lock_guard<std::mutex> lock(frames_.mutex);
    if (frames_.decoded.empty())
        return;
    av_frame_ptr frame = std::move(frames_.decoded.back());
    frames_.decoded.pop_back();
    if (frame)
    {
        Av().av_frame_unref(frame.get());
        frames_.free.push_back(std::move(frame));
    }
}

bool ffv1_frame_ffmpeg::Transfer()
{
    av_frame_ptr picture;
    {
        std::lock_guard<std::mutex> lock(frames_.mutex);
        if (frames_.decoded.empty())
            return true;
        picture = std::move(frames_.decoded.front());
        frames_.decoded.pop_front();
    }
    if (!picture)
        return true;
    bool failed = Output(picture.get());
    Av().av_frame_unref(picture.get());
    std::lock_guard<std::mutex> lock(frames_.mutex);
    frames_.free.push_back(std::move(picture));
    return failed;
}

AVBufferRef* ffv1_frame_ffmpeg::DeviceContext_Get() const
{
    return context_ && context_->hw_device_ctx ? Av().av_buffer_ref(context_->hw_device_ctx) : nullptr;
}

uint64_t ffv1_frame_ffmpeg::Threads_Count()
{
    static const uint64_t count = [] {
        unsigned n = std::thread::hardware_concurrency();
        return n ? uint64_t(n) : uint64_t(4);
    }();
    return count;
}

bool ffv1_frame_ffmpeg::Bands_Run(ThreadPool* pool, uint64_t parts, uint64_t rows, uint64_t alignment,
                                  const std::function<bool(uint64_t, uint64_t)>& job)
{
    if (!rows)
        return false;
    parts = std::max<uint64_t>(parts, 1);
    alignment = std::max<uint64_t>(alignment, 1);
    const uint64_t band = ((rows + parts - 1) / parts + alignment - 1) / alignment * alignment;
    bool failed = false;
    std::vector<std::future<bool>> bands;
    for (uint64_t start = 0; start < rows; start += band)
    {
        uint64_t end = std::min(start + band, rows);
        try
        {
            if (pool)
                bands.push_back(pool->submit(std::cref(job), start, end));
            else
                failed |= job(start, end);
        }
        catch (...)
        {
            failed = true;
            break;
        }
    }
    // Every band is waited for, also after a failure: the bands read the
    // picture and write the output frame, which must outlive them.
    for (std::future<bool>& f : bands)
    {
        try
        {
            failed |= f.get();
        }
        catch (...)
        {
            failed = true;
        }
    }
    return failed;
}

bool ffv1_frame_ffmpeg::Output(AVFrame* picture)
{
    const ffmpeg_functions& av = Av();
    if (!picture->buf[0] || !output)
        return true;
    const uint64_t threads = pool_ ? Threads_Count() : 1;

    const AVFrame* source = picture;
    if (picture->hw_frames_ctx)
    {
        if (!download_frame_)
        {
            av.av_frame_unref(picture);
            return true;
        }
        auto* frames_context = reinterpret_cast<const AVHWFramesContext*>(picture->hw_frames_ctx->data);
        if (download_frame_->buf[0] && (download_frame_->width != picture->width || download_frame_->height != picture->height ||
                                        download_frame_->format != frames_context->sw_format))
            av.av_frame_unref(download_frame_.get());
        int result;
        {
            trace::scope span("Download", output->OrderNumber);
            result = av.av_hwframe_transfer_data(download_frame_.get(), picture, 0);
        }
        av.av_frame_unref(picture);
        if (result < 0)
        {
            av.av_frame_unref(download_frame_.get());
            return true;
        }
        source = download_frame_.get();
    }

    const AVPixFmtDescriptor* desc = av.av_pix_fmt_desc_get(AVPixelFormat(source->format));
    if (!desc || source->width <= 0 || source->height <= 0 || desc->nb_components < 1)
        return true;
    const uint64_t depth = uint64_t(desc->comp[0].depth);
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const bool planar = desc->flags & AV_PIX_FMT_FLAG_PLANAR;
    const bool big_endian = desc->flags & AV_PIX_FMT_FLAG_BE;
    const uint64_t width = uint64_t(source->width), height = uint64_t(source->height);
    try
    {
        RawFrame_Create(*output, width, height,
                        CreateFlags_Make(depth, desc->nb_components > 2, alpha, desc->log2_chroma_w, desc->log2_chroma_h, rgb ? 1 : 0, 1));
    }
    catch (const std::exception&)
    {
        return true;
    }
    // A picture the layout cannot hold (another depth, chroma planes for a
    // luma layout, alpha for an RGB one) fails, as it does in the own
    // decoder, instead of being written as wrong samples.
    ffv1_parameters shape;
    shape.colorspace_type = rgb ? 1 : 0;
    shape.bits_per_raw_sample = uint32_t(depth);
    shape.chroma_planes = desc->nb_components > 2;
    shape.log2_h_chroma_subsample = desc->log2_chroma_w;
    shape.log2_v_chroma_subsample = desc->log2_chroma_h;
    shape.extra_plane = alpha;
    if (!output->Plane(0) || !Ffv1_LayoutFits(*output, shape))
        return true;

    interleave_function packer = nullptr;
    if (rgb && planar && !big_endian && desc->nb_components == 3 + (alpha ? 1 : 0))
    {
        packer = Interleave_Select(output, depth, alpha);
        for (int j = 0; packer && j < desc->nb_components; ++j)
        {
            const AVComponentDescriptor& c = desc->comp[j];
            if (uint64_t(c.depth) != depth || c.shift || c.offset || c.step != (depth > 8 ? 2 : 1))
                packer = nullptr;
        }
    }
    if (packer)
        return Bands_Run(pool_, std::min<uint64_t>(threads, 4), height, 1,
                         [this, source, packer](uint64_t start, uint64_t end) { return Band_Direct(source, packer, start, end); });

    bool failed = Bands_Run(pool_, threads, height, uint64_t(1) << desc->log2_chroma_h,
                            [this, source](uint64_t start, uint64_t end) { return Band_Transform(source, start, end); });
    output->Finalize(1, 1);
    return failed;
}

bool ffv1_frame_ffmpeg::Band_Direct(const AVFrame* picture, interleave_function packer, uint64_t start, uint64_t end)
{
    trace::scope span("Direct band", output->OrderNumber);
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    raw_frame::plane* plane = output->Plane(0);
    const uint64_t width = uint64_t(picture->width);
    // Planes are reused from frame to frame and the frame's in-data is
    // combined into them: the line padding after the packed pixels is
    // written as zeros on every frame, as the transforms do.
    const uint64_t packed = (plane->ValidBitsPerLine() + 7) / 8;
    const uint64_t line = plane->LineEndBits() >= 0 && plane->BitsPerLine() % 8 == 0 ? plane->BitsPerLine() / 8 : packed;
    for (uint64_t row = start; row < end; ++row)
    {
        const void* sources[4] = {};
        for (int j = 0; j < desc->nb_components; ++j)
        {
            int p = desc->comp[j].plane;
            sources[j] = picture->data[p] + ptrdiff_t(row) * picture->linesize[p];
        }
        uint8_t* out = plane->Buffer_Data(0, row, false);
        packer(out, sources, width);
        if (line > packed)
            std::memset(out + packed, 0, line - packed);
    }
    return false;
}

bool ffv1_frame_ffmpeg::Band_Transform(const AVFrame* picture, uint64_t start, uint64_t end)
{
    trace::scope span("Transform band", output->OrderNumber);
    const AVPixFmtDescriptor* desc = Av().av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const uint64_t depth = uint64_t(desc->comp[0].depth);
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const uint64_t width = uint64_t(picture->width);
    std::vector<int32_t> lines(4 * (width + 3));
    int32_t* b[4] = {lines.data(), lines.data() + (width + 3), lines.data() + 2 * (width + 3), lines.data() + 3 * (width + 3)};
    std::unique_ptr<transform_base> transform =
        Transform_Create(output, rgb ? Transform_Rct : Transform_Passthrough, depth, 0, start, width, end - start);

    if (rgb)
    {
        if (desc->nb_components < 3)
            return true;
        // Back into the reversible colour transform lines the stream
        // carries, the form the transforms take from the own decoder too:
        // Y = G + ((B - G + R - G) >> 2), Cb = B - G, Cr = R - G, offset by
        // 2^depth. 9- to 15-bit RGB without alpha is coded with green and
        // blue exchanged.
        const bool swap = depth > 8 && depth < 16 && !alpha;
        const int32_t offset = int32_t(1) << depth;
        for (uint64_t row = start; row < end; ++row)
        {
            Component_ReadLine(picture, desc, 0, row, width, b[2]);
            Component_ReadLine(picture, desc, 1, row, width, swap ? b[1] : b[0]);
            Component_ReadLine(picture, desc, 2, row, width, swap ? b[0] : b[1]);
            if (alpha)
                Component_ReadLine(picture, desc, 3, row, width, b[3]);
            for (uint64_t k = 0; k < width; ++k)
            {
                int32_t base = b[0][k];
                int32_t u = b[1][k] - base;
                int32_t w = b[2][k] - base;
                b[0][k] = base + ((u + w) >> 2);
                b[1][k] = u + offset;
                b[2][k] = w + offset;
            }
            // The transforms refuse an alpha line for a layout without one.
            transform->From(b[0], b[1], b[2], alpha ? b[3] : nullptr);
        }
    }
    else
    {
        for (int l = 0; l < desc->nb_components; ++l)
        {
            const bool chroma = l == 1 || l == 2;
            const int log2w = chroma ? desc->log2_chroma_w : 0;
            const int log2h = chroma ? desc->log2_chroma_h : 0;
            const uint64_t line_width = (width + (uint64_t(1) << log2w) - 1) >> log2w;
            const uint64_t last = (end + (uint64_t(1) << log2h) - 1) >> log2h;
            for (uint64_t row = start >> log2h; row < last; ++row)
            {
                Component_ReadLine(picture, desc, l, row, line_width, b[0]);
                transform->From(b[0], nullptr, nullptr, nullptr);
            }
        }
    }
    // Lines the layout cannot hold would leave stale bytes in the file.
    return transform->Failed();
}
