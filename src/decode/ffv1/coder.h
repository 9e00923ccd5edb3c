// Residual decoders of one slice: Golomb-Rice with run mode (coder_type 0)
// and the range coder with per-context states (coder_type 1).
//
// coder_base keeps the operations virtual for the per-slice and per-line
// steps. Both implementations are final and define Residual_Get inline, so a
// sample loop written as a template over the concrete coder type calls it
// without any virtual dispatch; the virtual Residual_Get is for callers
// outside the sample loop.
//
// A context number given to Residual_Get is below the context_count of the
// set selected by Plane_Set: the sum of the quantised neighbour differences
// of a set never reaches its context_count, which the parameters reader
// derives from the same tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/ffv1/bitstream.h"
#include "decode/ffv1/parameters.h"
#include "decode/ffv1/rangecoder.h"

// Context sets of a slice: luma (or RCT Y), chroma, alpha.
constexpr size_t MAX_CONTEXT_SETS = 3;

// The most range-coded slices whose lines are decoded in lockstep on one
// thread (ffv1_lines.h). Two hide much of one chain's latency behind the
// other's; with three or four, the lanes' registers no longer fit the
// processor's and the spills cost more than the overlap brings (measured on
// grained 10-bit RGB: 3 and 4 lanes slower than 2).
constexpr size_t FFV1_MAX_LANES = 2;

// RFC 9043 log2_run: the bits of a run length at each run index; a full run
// at index i covers 1 << log2_run[i] samples.
extern const uint8_t log2_run[41];

class coder_base
{
public:
    coder_base(const quant_table_set* quant_tables, uint64_t count);
    virtual ~coder_base() = default;
    coder_base(const coder_base&) = delete;
    coder_base& operator=(const coder_base&) = delete;

    // Sets every context of context set i to its start value for the table
    // set quant_table_index[i] (count entries); called on every key frame.
    virtual void Contexts_Alloc(const uint32_t* quant_table_index) { (void)quant_table_index; }
    // Start of a plane (YCbCr) or of a slice (RGB).
    virtual void Reset() {}
    // Start of a line of width samples with context set index.
    virtual void Plane_Set(size_t index, uint32_t width)
    {
        (void)index;
        (void)width;
    }
    // The residual of the next sample, for a context number 0 or above.
    virtual int32_t Residual_Get(int32_t context) = 0;
    // The coder read past its buffer.
    virtual bool HasBufferOverflow() const = 0;
    // Bytes of the slice consumed.
    virtual size_t Offset_Get() const = 0;

    uint64_t count;
    const quant_table_set* quant_tables;
};

class coder_golombrice final : public coder_base
{
public:
    // bits: the stream's sample bits (kept within 1 to 31).
    coder_golombrice(const quant_table_set* quant_tables, uint64_t count, int bits);

    void Contexts_Alloc(const uint32_t* quant_table_index) override;
    void Reset() override { run_index = 0; }
    void Plane_Set(size_t index, uint32_t width_) override
    {
        current = contexts[index].data();
        width = width_;
        x = 0;
        run_mode = 0;
        run_count = 0;
    }

    // Run mode of RFC 9043: context 0 starts a run of zero residuals coded as
    // run lengths; the sample that ends a run carries its residual minus one
    // when positive.
    int32_t Residual_Get(int32_t context) override
    {
        int32_t result;
        if (run_mode == 0 && context != 0)
            result = Value(current[context]);
        else
            result = RunResidual(context);
        x++;
        return result;
    }

    bool HasBufferOverflow() const override { return stream.overflow; }
    size_t Offset_Get() const override { return stream.Offset_Get(); }

    // The Golomb-Rice value of one context (adapts the context).
    int32_t Value(GR_Context& ctx)
    {
        int32_t v = GR_Decode(stream, bits, ctx.K());
        if (2 * ctx.drift + ctx.count < 0)
            v = -1 - v;
        uint32_t t = uint32_t(v) + uint32_t(ctx.bias);
        ctx.Add(v);
        ctx.Update();
        return int32_t(t & uint32_t(half_mask)) - int32_t(t & uint32_t(half));
    }

    BitStream stream;
    GR_Context* current = nullptr;
    std::vector<GR_Context> contexts[MAX_CONTEXT_SETS];
    uint32_t width = 0;
    uint64_t x = 0;
    int32_t bits;
    int32_t half;
    int32_t half_mask;
    uint32_t run_index = 0;
    int32_t run_mode = 0;
    int32_t run_count = 0;

private:
    int32_t RunResidual(int32_t context);
};

class coder_rangecoder final : public coder_base
{
public:
    // initial_states: per table set, context_count x 32 bytes.
    coder_rangecoder(const quant_table_set* quant_tables, uint64_t count,
                     const std::vector<uint8_t>* initial_states);

    // The slice's range decoder, set before each slice content.
    void Coder_Set(rangecoder* coder_) { coder = coder_; }

    void Contexts_Alloc(const uint32_t* quant_table_index) override;
    void Plane_Set(size_t index, uint32_t width) override
    {
        (void)width;
        current = states[index].data();
    }
    int32_t Residual_Get(int32_t context) override { return coder->s(current + size_t(context) * CONTEXT_SIZE); }
    bool HasBufferOverflow() const override { return coder && coder->HasBufferOverflow(); }
    size_t Offset_Get() const override { return coder ? coder->Offset_Get() : 0; }

    rangecoder* coder = nullptr;
    const std::vector<uint8_t>* initial_states;
    uint8_t* current = nullptr;
    std::vector<uint8_t> states[MAX_CONTEXT_SETS];
    uint64_t capacity[MAX_CONTEXT_SETS] = {};
};
