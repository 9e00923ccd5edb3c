#include "decode/ffv1/ffv1_slice.h"

#include <algorithm>
#include <new>
#include <optional>

#include "core/crc32.h"
#include "decode/ffv1/ffv1_layout.h"
#include "formats/raw_frame_layouts.h"
#include "decode/ffv1/ffv1_lines.h"

namespace
{

// Two lines of width w with their borders (2 samples before, 1 after), as
// many samples as planes x 2 lines, in checked arithmetic.
size_t LineSamples(uint64_t w, uint64_t planes)
{
    uint64_t line, all;
    if (__builtin_add_overflow(w, uint64_t(3), &line) || __builtin_mul_overflow(line, 2 * planes, &all) || all > SIZE_MAX / sizeof(int32_t))
        throw std::bad_alloc();
    return size_t(all);
}

} // namespace

raw_frame_create_flags Ffv1_CreateFlags(const ffv1_parameters& p)
{
    return CreateFlags_Make(p.bits_per_raw_sample, p.chroma_planes, p.extra_plane, p.log2_h_chroma_subsample, p.log2_v_chroma_subsample,
                            p.colorspace_type, p.num_h_slices);
}

const char* Ffv1_Unsupported(const ffv1_parameters& p)
{
    // Samples and predictions are held in 32-bit integers with room for the
    // sum of two neighbours; the flags word holds chroma divisors up to 8.
    if (p.sample_bits > FFV1_MAX_SAMPLE_BITS)
        return "FFV1-HEADER-bits_per_raw_sample:1";
    if (p.log2_h_chroma_subsample > 3 || p.log2_v_chroma_subsample > 3)
        return "FFV1-HEADER-chroma_subsample:1";
    return nullptr;
}

ffv1_slice::ffv1_slice(ffv1_parameters& parameters_) : parameters(parameters_)
{
}

void ffv1_slice::Setup(const uint8_t* data_, uint64_t size_, bool key_frame_, bool first_in_frame_, raw_frame* frame_,
                       std::atomic<bool>* frame_error_)
{
    data = data_;
    size = size_;
    key_frame = key_frame_;
    first_in_frame = first_in_frame_;
    frame = frame_;
    frame_error = frame_error_;
    grid_valid = false;
}

void ffv1_slice::Error(const char* key)
{
    if (key)
        Error_Set(parameters, key);
    if (frame_error)
        frame_error->store(true);
}

bool ffv1_slice::Header_Read()
{
    const ffv1_parameters& p = parameters;
    states_struct state;
    uint64_t slice_x = coder.u(state);
    uint64_t slice_y = coder.u(state);
    uint64_t slice_width_minus1 = coder.u(state);
    uint64_t slice_height_minus1 = coder.u(state);
    if (slice_x >= p.num_h_slices || slice_y >= p.num_v_slices || slice_x + slice_width_minus1 + 1 > p.num_h_slices
        || slice_y + slice_height_minus1 + 1 > p.num_v_slices)
    {
        Error("FFV1-SLICE-slice_xywh:1");
        return false;
    }
    x = uint32_t(slice_x * p.width / p.num_h_slices);
    width = uint32_t((slice_x + slice_width_minus1 + 1) * p.width / p.num_h_slices - x);
    y = uint32_t(slice_y * p.height / p.num_v_slices);
    height = uint32_t((slice_y + slice_height_minus1 + 1) * p.height / p.num_v_slices - y);

    for (uint64_t i = 0; i < p.quant_index_count && i < MAX_CONTEXT_SETS; i++)
    {
        quant_table_index[i] = coder.u(state);
        if (quant_table_index[i] >= p.quant_table_set_count)
        {
            Error("FFV1-SLICE-quant_table_index:1");
            return false;
        }
    }
    picture_structure = coder.u(state);
    if (picture_structure > 3)
        Error("FFV1-SLICE-picture_structure:1");
    sar_num = coder.u(state);
    sar_den = coder.u(state);

    grid_x = uint32_t(slice_x);
    grid_y = uint32_t(slice_y);
    grid_w = uint32_t(slice_width_minus1 + 1);
    grid_h = uint32_t(slice_height_minus1 + 1);
    grid_valid = true;
    return true;
}

bool ffv1_slice::Coder_Prepare()
{
    const ffv1_parameters& p = parameters;
    uint64_t count = std::min<uint64_t>(p.quant_index_count, MAX_CONTEXT_SETS);
    if (key_frame)
    {
        // In-band parameters may change the coder, its sample bits or its
        // context sets from one key frame to the next.
        if (!symbol_coder || coder_type_ != p.coder_type || coder_bits_ != p.sample_bits || coder_count_ != count)
        {
            symbol_coder.reset();
            if (p.coder_type == 0)
                symbol_coder = std::make_unique<coder_golombrice>(p.quant_table_sets, count, p.sample_bits);
            else
                symbol_coder = std::make_unique<coder_rangecoder>(p.quant_table_sets, count, p.initial_states);
            coder_type_ = p.coder_type;
            coder_bits_ = p.sample_bits;
            coder_count_ = count;
        }
        symbol_coder->Contexts_Alloc(quant_table_index);
        std::copy(quant_table_index, quant_table_index + MAX_CONTEXT_SETS, coder_index_);
        contexts_ready_ = true;
        return true;
    }
    if (!symbol_coder || !contexts_ready_)
    {
        Error("FFV1-SLICE-NoKeyFrame:1");
        return false;
    }
    // The contexts were sized for the table sets of the key frame: another
    // set would index past them.
    for (uint64_t i = 0; i < count; i++)
        if (quant_table_index[i] != coder_index_[i])
        {
            Error("FFV1-SLICE-quant_table_index:1");
            return false;
        }
    return true;
}

void ffv1_slice::Decode()
{
    ffv1_slice* self = this;
    Decode(&self, 1);
}

void ffv1_slice::Decode(ffv1_slice* const* slices, size_t count)
{
    ffv1_slice* began[FFV1_MAX_LANES];
    size_t n = 0;
    for (size_t k = 0; k < count && k < FFV1_MAX_LANES; k++)
    {
        ffv1_slice& slice = *slices[k];
        try
        {
            if (slice.Begin())
                began[n++] = &slice;
        }
        catch (const std::bad_alloc&)
        {
            slice.transform_.reset();
            slice.Error("FFV1-SLICE-memory:1");
        }
    }
    if (!n)
        return;
    // The slices of a frame share their parameters, and so their coder type.
    if (began[0]->parameters.coder_type == 0)
        Planes_Decode<coder_golombrice>(began, n);
    else
        Planes_Decode<coder_rangecoder>(began, n);
    for (size_t k = 0; k < n; k++)
        began[k]->End();
}

bool ffv1_slice::Begin()
{
    ffv1_parameters& p = parameters;
    coder.Init(data, size_t(size));
    coder.States_Set(default_state_transition);
    if (first_in_frame)
    {
        uint8_t state = 128;
        coder.b(state); // the key-frame bit, already read by the frame decoder
    }
    // A key frame starts the contexts anew: until it has, nothing may
    // continue from them (its parameters may have changed the tables).
    if (key_frame)
        contexts_ready_ = false;

    if (!p.has_configuration_record)
    {
        if (key_frame && Parameters_Read(p, coder, false))
        {
            Error(nullptr);
            return false;
        }
        if (const char* key = Ffv1_Unsupported(p))
        {
            Error(key);
            return false;
        }
        if (!p.width || !p.height)
        {
            Error("FFV1-SLICE-slice_xywh:1");
            return false;
        }
        if (!Ffv1_LayoutFits(*frame, p))
        {
            Error("FFV1-FRAME-layout:1");
            return false;
        }
        RawFrame_Create(*frame, p.width, p.height, Ffv1_CreateFlags(p));
    }

    if (p.ec == 1 && ComputeCrc32(data, size_t(size)) != 0)
        Error("FFV1-SLICE-slice_crc_parity:1");

    size -= p.footer_size; // the frame decoder cut slices of at least that size
    coder.End_Set(size_t(size));
    if (p.state_transition)
        coder.States_Set(p.state_transition.get());

    if (!p.has_configuration_record)
    {
        x = y = 0;
        width = p.width;
        height = p.height;
        picture_structure = 0xFFFFFFFF;
        sar_num = sar_den = 0;
        std::fill(quant_table_index, quant_table_index + MAX_CONTEXT_SETS, 0u);
        grid_x = grid_y = 0;
        grid_w = grid_h = 1;
        grid_valid = true;
    }
    else if (!Header_Read())
        return false;

    if (!Coder_Prepare())
        return false;

    content_start_ = 0;
    if (p.coder_type == 0)
    {
        // Streams with a configuration record end the range-coded part with
        // a decision; versions 0 and 1 go straight on to the Golomb-Rice part.
        if (p.has_configuration_record)
        {
            uint8_t state = 129;
            coder.b(state);
        }
        content_start_ = coder.Offset_Get();
        auto& golomb = static_cast<coder_golombrice&>(*symbol_coder);
        golomb.stream.Attach(data + content_start_, size_t(size) - content_start_);
    }
    else
        static_cast<coder_rangecoder&>(*symbol_coder).Coder_Set(&coder);

    lines_.resize(LineSamples(width, p.colorspace_type == 0 ? 1 : p.plane_count));
    // Colour kind 1 passes YCbCr planes through, 0 undoes the reversible
    // colour transform of RGB streams.
    transform_ = TransformCreate(frame, p.colorspace_type == 0 ? 1 : 0, p.bits_per_raw_sample, x, y, width, height);
    return true;
}

template <typename coder_t>
void ffv1_slice::Planes_Decode(ffv1_slice* const* slices, size_t count)
{
    std::optional<lines_decoder<coder_t>> lines[FFV1_MAX_LANES];
    lines_decoder<coder_t>* decoders[FFV1_MAX_LANES];
    for (size_t k = 0; k < count; k++)
    {
        ffv1_slice& s = *slices[k];
        decoders[k] = &lines[k].emplace(static_cast<coder_t&>(*s.symbol_coder), s.parameters, s.quant_table_index, s.lines_.data(),
                                        *s.transform_, s.width, s.height);
    }
    // Golomb-Rice slices take their lines one slice after the other.
    for (size_t first = 0; first < count; first += Ffv1_Lanes<coder_t>)
        Ffv1_Interleave(decoders + first, std::min(count - first, Ffv1_Lanes<coder_t>));
}

void ffv1_slice::End()
{
    const ffv1_parameters& p = parameters;
    if (transform_->Failed())
        Error("FFV1-SLICE-layout:1");
    transform_.reset();
    if (p.coder_type == 1)
    {
        uint8_t state = 129;
        coder.b(state);
    }
    if (symbol_coder->HasBufferOverflow())
        Error("FFV1-SLICE-SliceContent:1");
    if (content_start_ + symbol_coder->Offset_Get() < size)
        Error("FFV1-SLICE-JUNK:1");
    if (p.has_configuration_record && p.ec == 1 && data[size + 3] != 0)
        Error("FFV1-SLICE-error_status:1");
}
