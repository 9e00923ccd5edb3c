// The sample loops of a slice (RFC 9043 context model and median
// prediction): one template per coder type, with the two optional
// quantisation tables and the signed 16-bit prediction as template
// parameters, so that the loop over the samples of a line has no virtual
// call and no test that does not depend on the sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "decode/ffv1/coder.h"
#include "decode/ffv1/parameters.h"
#include "decode/ffv1/transform_link.h"

// One line: a is the line above, b the line being decoded; b[-1], b[-2],
// a[-1] and a[w] are the borders set by the caller, b[x] still holds the
// sample two lines above until it is replaced. residual(context) gives the
// residual of the next sample for a context of 0 or more.
template <bool ExtraTables, bool Signed16, typename residual_t>
inline void Ffv1_Samples(residual_t&& residual, const quant_table_set& q, const int32_t* a, int32_t* b, uint32_t w, int32_t mask)
{
    const int32_t* q0 = q.tables[0];
    const int32_t* q1 = q.tables[1];
    const int32_t* q2 = q.tables[2];
    const int32_t* q3 = q.tables[3];
    const int32_t* q4 = q.tables[4];
    int32_t l = b[-1];
    int32_t tl = a[-1];
    int32_t t = a[0];
    for (uint32_t i = 0; i < w; i++)
    {
        int32_t tr = a[i + 1];
        int32_t context = q0[(l - tl) & 255] + q1[(tl - t) & 255] + q2[(t - tr) & 255];
        if constexpr (ExtraTables)
            context += q3[(b[int64_t(i) - 2] - l) & 255] + q4[(b[i] - t) & 255];
        int32_t pl = l, pt = t, ptl = tl;
        if constexpr (Signed16)
        {
            pl = int16_t(l);
            pt = int16_t(t);
            ptl = int16_t(tl);
        }
        int32_t gradient = pl + pt - ptl;
        int32_t low = std::min(pl, pt);
        int32_t high = std::max(pl, pt);
        int32_t prediction = std::max(low, std::min(high, gradient));
        uint32_t r = context >= 0 ? uint32_t(residual(context)) : 0u - uint32_t(residual(-context));
        int32_t sample = int32_t((uint32_t(prediction) + r) & uint32_t(mask));
        b[i] = sample;
        l = sample;
        tl = t;
        t = tr;
    }
}

// The range decoder of a slice, held in registers for one line. While the
// buffer has more bytes left than one symbol can load, a decision loads its
// byte without a branch and without the end tests; the symbols near the end
// of the buffer go through the slice's exact decoder. The decisions are those
// of rangecoder::b, the symbols those of rangecoder::s.
class range_line_decoder
{
public:
    // The most bytes one signed symbol can load: the zero flag, 32 exponent
    // decisions, 31 mantissa decisions and the sign.
    static constexpr size_t MaxSymbolBytes = 65;

    explicit range_line_decoder(rangecoder& coder)
        : low_(coder.low), range_(coder.range), next_(coder.next), end_(coder.end), start_(coder.start), transition_(coder.transition),
          coder_(coder)
    {
    }
    ~range_line_decoder()
    {
        coder_.low = low_;
        coder_.range = range_;
        coder_.next = next_;
    }

    int32_t Symbol(uint8_t* state)
    {
        if (next_ < end_ && end_ - next_ > MaxSymbolBytes)
            return Fast(state);
        // Near the end: the slice's decoder, with its end rules.
        coder_.low = low_;
        coder_.range = range_;
        coder_.next = next_;
        int32_t v = coder_.s(state);
        low_ = coder_.low;
        range_ = coder_.range;
        next_ = coder_.next;
        return v;
    }

private:
    uint32_t B(uint8_t& s)
    {
        if (range_ < 0x100)
        {
            low_ = (low_ << 8) | start_[next_];
            range_ <<= 8;
            next_++;
        }
        uint32_t r = (range_ * s) >> 8;
        uint32_t zero_range = range_ - r;
        uint32_t bit = low_ >= zero_range;
        uint32_t mask = 0u - bit;
        low_ -= zero_range & mask;
        range_ = zero_range ^ ((zero_range ^ r) & mask);
        s = transition_[bit][s];
        return bit;
    }

    // A decision whose outcome the caller branches on anyway (the zero flag
    // and the exponent bits): written with a branch, so that a predicted
    // outcome does not wait for the comparison.
    uint32_t Branch(uint8_t& s)
    {
        if (range_ < 0x100)
        {
            low_ = (low_ << 8) | start_[next_];
            range_ <<= 8;
            next_++;
        }
        uint32_t r = (range_ * s) >> 8;
        uint32_t zero_range = range_ - r;
        if (low_ < zero_range)
        {
            range_ = zero_range;
            s = transition_[0][s];
            return 0;
        }
        low_ -= zero_range;
        range_ = r;
        s = transition_[1][s];
        return 1;
    }

    int32_t Fast(uint8_t* state)
    {
        if (Branch(state[0]))
            return 0;
        int e = 0;
        while (e < 10 && Branch(state[1 + e]))
            e++;
        if (e == 10)
        {
            while (B(state[10]))
            {
                if (++e == 32)
                {
                    // As rangecoder::Error: every later decision gives 0.
                    coder_.low = low_;
                    coder_.range = range_;
                    coder_.next = next_;
                    coder_.Error();
                    low_ = coder_.low;
                    range_ = coder_.range;
                    next_ = coder_.next;
                    return 0;
                }
            }
        }
        uint32_t a = 1;
        int i = e - 1;
        for (; i >= 9; i--)
            a = 2 * a + B(state[31]);
        for (; i >= 0; i--)
            a = 2 * a + B(state[22 + i]);
        uint32_t sign = B(state[11 + (e < 10 ? e : 10)]);
        return int32_t((a ^ (0u - sign)) + sign);
    }

    uint32_t low_;
    uint32_t range_;
    size_t next_;
    size_t end_;
    const uint8_t* start_;
    const uint8_t (*transition_)[256];
    rangecoder& coder_;
};

template <typename coder_t, bool ExtraTables, bool Signed16>
void Ffv1_Line(coder_t& symbols, const quant_table_set& q, const int32_t* a, int32_t* b, uint32_t w, int32_t mask)
{
    if constexpr (std::is_same_v<coder_t, coder_rangecoder>)
    {
        range_line_decoder line(*symbols.coder);
        uint8_t* states = symbols.current;
        Ffv1_Samples<ExtraTables, Signed16>([&line, states](int32_t context) { return line.Symbol(states + size_t(context) * CONTEXT_SIZE); },
                                            q, a, b, w, mask);
    }
    else
        Ffv1_Samples<ExtraTables, Signed16>([&symbols](int32_t context) { return symbols.Residual_Get(context); }, q, a, b, w, mask);
}

template <typename coder_t>
class lines_decoder
{
public:
    lines_decoder(coder_t& symbols, const ffv1_parameters& p, const uint32_t* quant_table_index, int32_t* buffer)
        : symbols_(symbols), parameters_(p), quant_table_index_(quant_table_index), buffer_(buffer)
    {
    }

    // One plane of a YCbCr slice: h lines of w samples with context set
    // `set`, each line handed to the transform alone.
    void Plane(size_t set, uint32_t w, uint32_t h, transform_base& transform)
    {
        size_t stride = size_t(w) + 3;
        std::memset(buffer_, 0, 2 * stride * sizeof(int32_t));
        int32_t* a = buffer_ + 2;
        int32_t* b = a + stride;
        const quant_table_set& q = parameters_.quant_table_sets[quant_table_index_[set]];
        line_function line = Pick(q);
        symbols_.Reset();
        for (uint32_t y = 0; y < h; y++)
        {
            std::swap(a, b);
            b[-1] = a[0];
            a[w] = a[w - 1];
            symbols_.Plane_Set(set, w);
            line(symbols_, q, a, b, w, parameters_.sample_mask);
            transform.From(b, nullptr, nullptr, nullptr);
        }
    }

    // An RGB slice: the planes Y, Cb, Cr (and alpha) of each line in turn,
    // then the line of every plane to the transform at once.
    void Rgb(uint32_t w, uint32_t h, uint64_t planes, transform_base& transform)
    {
        size_t stride = size_t(w) + 3;
        std::memset(buffer_, 0, 2 * planes * stride * sizeof(int32_t));
        int32_t* a[4] = {};
        int32_t* b[4] = {};
        const quant_table_set* q[4] = {};
        line_function line[4] = {};
        for (uint64_t p = 0; p < planes; p++)
        {
            a[p] = buffer_ + 2 * p * stride + 2;
            b[p] = a[p] + stride;
            q[p] = &parameters_.quant_table_sets[quant_table_index_[(p + 1) / 2]];
            line[p] = Pick(*q[p]);
        }
        symbols_.Reset();
        for (uint32_t y = 0; y < h; y++)
        {
            for (uint64_t p = 0; p < planes; p++)
            {
                std::swap(a[p], b[p]);
                b[p][-1] = a[p][0];
                a[p][w] = a[p][w - 1];
                symbols_.Plane_Set((p + 1) / 2, w);
                line[p](symbols_, *q[p], a[p], b[p], w, parameters_.sample_mask);
            }
            transform.From(b[0], b[1], b[2], planes > 3 ? b[3] : nullptr);
        }
    }

private:
    using line_function = void (*)(coder_t&, const quant_table_set&, const int32_t*, int32_t*, uint32_t, int32_t);

    line_function Pick(const quant_table_set& q) const
    {
        // Both optional tables are all zero when their entry 127 is.
        bool extra = q.tables[3][127] != 0 || q.tables[4][127] != 0;
        bool signed16 = parameters_.signed16_prediction;
        if (extra)
            return signed16 ? &Ffv1_Line<coder_t, true, true> : &Ffv1_Line<coder_t, true, false>;
        return signed16 ? &Ffv1_Line<coder_t, false, true> : &Ffv1_Line<coder_t, false, false>;
    }

    coder_t& symbols_;
    const ffv1_parameters& parameters_;
    const uint32_t* quant_table_index_;
    int32_t* buffer_;
};
