// The sample loops of a slice (RFC 9043 context model and median
// prediction) and the order in which the lines of slices are decoded.
//
// The samples of a line go through one template over the number of lanes,
// the two optional quantisation tables and the signed 16-bit prediction,
// chosen once per line, so that the loop over the samples has no virtual
// call and no test that does not depend on the sample. A lane is one line of
// one slice. A range-coded sample is a chain of dependent decisions
// (multiply, compare, select, state load), and one slice alone leaves much of
// the processor waiting on it; with two lanes (FFV1_MAX_LANES), one sample of
// each lane is decoded in turn, independent chains that the processor
// overlaps.
// Each lane keeps its own decoder, contexts and lines: only the schedule of
// the same decisions changes, never a decoded sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "decode/ffv1/coder.h"
#include "decode/ffv1/parameters.h"
#include "decode/ffv1/transform_link.h"

// The range decoder of a slice, held in registers for one line. While the
// buffer has more bytes left than one symbol can load, a decision loads its
// byte without a branch and without the end tests; the symbols near the end
// of the buffer go through the slice's exact decoder. The decisions are those
// of rangecoder::b, the symbols those of rangecoder::s. The registers go back
// to the slice's decoder when this object ends.
class range_line_decoder
{
public:
    // The most bytes one signed symbol can load: the zero flag, 32 exponent
    // decisions, 31 mantissa decisions and the sign.
    static constexpr size_t MaxSymbolBytes = 65;

    explicit range_line_decoder(rangecoder& coder)
        : low_(coder.low), range_(coder.range), next_(coder.next), fast_end_(coder.end > MaxSymbolBytes ? coder.end - MaxSymbolBytes : 0),
          start_(coder.start), transition_(coder.transition), coder_(&coder)
    {
    }
    range_line_decoder(const range_line_decoder&) = delete;
    range_line_decoder& operator=(const range_line_decoder&) = delete;
    ~range_line_decoder()
    {
        coder_->low = low_;
        coder_->range = range_;
        coder_->next = next_;
    }

    [[gnu::always_inline]] int32_t Symbol(uint8_t* state)
    {
        if (next_ < fast_end_) [[likely]]
            return Fast(state);
        registers r{low_, range_, next_};
        int32_t v = Exact_Symbol(*coder_, r, state);
        Registers_Set(r);
        return v;
    }

private:
    // A copy of the registers for the out-of-line paths: the object itself
    // never has its address taken, so that the compiler keeps its fields in
    // registers (a state store through uint8_t* would otherwise reload them
    // after every decision).
    struct registers
    {
        uint32_t low;
        uint32_t range;
        size_t next;
    };

    void Registers_Set(const registers& r)
    {
        low_ = r.low;
        range_ = r.range;
        next_ = r.next;
    }

    // Near the end: the slice's decoder, with its end rules.
    [[gnu::noinline]] static int32_t Exact_Symbol(rangecoder& coder, registers& r, uint8_t* state)
    {
        coder.low = r.low;
        coder.range = r.range;
        coder.next = r.next;
        int32_t v = coder.s(state);
        r = {coder.low, coder.range, coder.next};
        return v;
    }

    // An exponent of 32, as rangecoder::Error: every later decision gives 0.
    [[gnu::noinline]] static void Exact_Fail(rangecoder& coder, registers& r)
    {
        coder.low = r.low;
        coder.range = r.range;
        coder.next = r.next;
        coder.Error();
        r = {coder.low, coder.range, coder.next};
    }

    [[gnu::always_inline]] uint32_t B(uint8_t& s)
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
    [[gnu::always_inline]] uint32_t Branch(uint8_t& s)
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

    [[gnu::always_inline]] int32_t Fast(uint8_t* state)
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
                    registers r{low_, range_, next_};
                    Exact_Fail(*coder_, r);
                    Registers_Set(r);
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
    size_t fast_end_;
    const uint8_t* start_;
    const uint8_t (*transition_)[256];
    rangecoder* coder_;
};

// One line to decode: the slice's coder (its context set already selected),
// the quantisation tables of the set, the line above (a) and the line (b),
// with their borders set.
template <typename coder_t>
struct line_job
{
    coder_t* symbols;
    const quant_table_set* q;
    const int32_t* a;
    int32_t* b;
    uint32_t w;
};

// The residuals of a lane: range-coded from the context states of the line's
// set, or Golomb-Rice through the coder (run mode keeps its own state).
template <typename coder_t>
class lane_residuals;

template <>
class lane_residuals<coder_rangecoder>
{
public:
    explicit lane_residuals(coder_rangecoder& symbols) : decoder_(*symbols.coder), states_(symbols.current) {}
    [[gnu::always_inline]] int32_t operator()(int32_t context) { return decoder_.Symbol(states_ + size_t(context) * CONTEXT_SIZE); }

private:
    range_line_decoder decoder_;
    uint8_t* states_;
};

template <>
class lane_residuals<coder_golombrice>
{
public:
    explicit lane_residuals(coder_golombrice& symbols) : symbols_(symbols) {}
    int32_t operator()(int32_t context) { return symbols_.Residual_Get(context); }

private:
    coder_golombrice& symbols_;
};

// The registers of one lane from sample `from` on: b[from - 1], b[from - 2],
// a[from - 1] and a[w] are set (the borders, or samples already decoded), and
// b[x] still holds the sample two lines above until it is replaced.
template <typename coder_t>
struct sample_lane
{
    sample_lane(const line_job<coder_t>& job, uint32_t from)
        : residual(*job.symbols), q(job.q->tables[0]), a(job.a), b(job.b), l(job.b[int64_t(from) - 1]), tl(job.a[int64_t(from) - 1]),
          t(job.a[from])
    {
    }

    lane_residuals<coder_t> residual;
    const int32_t* q; // the five tables of the set, 256 entries each
    const int32_t* a;
    int32_t* b;
    int32_t l, tl, t;
};

template <bool ExtraTables, bool Signed16, typename lane_t>
[[gnu::always_inline]] inline void Ffv1_Sample(lane_t& n, uint32_t i, int32_t mask)
{
    const int32_t* q = n.q;
    int32_t tr = n.a[i + 1];
    int32_t context = q[(n.l - n.tl) & 255] + q[256 + ((n.tl - n.t) & 255)] + q[512 + ((n.t - tr) & 255)];
    if constexpr (ExtraTables)
        context += q[768 + ((n.b[int64_t(i) - 2] - n.l) & 255)] + q[1024 + ((n.b[i] - n.t) & 255)];
    int32_t pl = n.l, pt = n.t, ptl = n.tl;
    if constexpr (Signed16)
    {
        pl = int16_t(pl);
        pt = int16_t(pt);
        ptl = int16_t(ptl);
    }
    // The median of l, t and l + t - tl, without a branch on l < t (which
    // the grain makes a coin toss): samples are at most 30 bits wide, so the
    // difference fits.
    int32_t gradient = pl + pt - ptl;
    int32_t d = pt - pl;
    int32_t below = d & (d >> 31);
    int32_t low = pl + below;
    int32_t high = pt - below;
    int32_t prediction = std::max(low, std::min(high, gradient));
    // A negative context reads the residual of its opposite, negated: done
    // with masks, as the sign of the context follows the grain.
    uint32_t negative = uint32_t(context >> 31);
    uint32_t r = uint32_t(n.residual(int32_t((uint32_t(context) ^ negative) - negative)));
    r = (r ^ negative) - negative;
    int32_t sample = int32_t((uint32_t(prediction) + r) & uint32_t(mask));
    n.b[i] = sample;
    n.l = sample;
    n.tl = n.t;
    n.t = tr;
}

// Samples from to `to` of the lines of jobs[K...], one of each in turn.
template <bool ExtraTables, bool Signed16, typename coder_t, size_t... K>
void Ffv1_Samples(const line_job<coder_t>* jobs, uint32_t from, uint32_t to, int32_t mask, std::index_sequence<K...>)
{
    sample_lane<coder_t> lanes[sizeof...(K)] = {sample_lane<coder_t>(jobs[K], from)...};
    for (uint32_t i = from; i < to; i++)
        (Ffv1_Sample<ExtraTables, Signed16>(lanes[K], i, mask), ...);
}

template <size_t N, typename coder_t>
void Ffv1_Samples_Pick(const line_job<coder_t>* jobs, uint32_t from, uint32_t to, int32_t mask, bool extra, bool signed16)
{
    using lanes = std::make_index_sequence<N>;
    if (extra)
        signed16 ? Ffv1_Samples<true, true>(jobs, from, to, mask, lanes{}) : Ffv1_Samples<true, false>(jobs, from, to, mask, lanes{});
    else
        signed16 ? Ffv1_Samples<false, true>(jobs, from, to, mask, lanes{}) : Ffv1_Samples<false, false>(jobs, from, to, mask, lanes{});
}

// Lanes a coder can run in lockstep: Golomb-Rice lines go one at a time.
template <typename coder_t>
constexpr size_t Ffv1_Lanes = std::is_same_v<coder_t, coder_rangecoder> ? FFV1_MAX_LANES : 1;

// The lines of jobs[0..n) (n up to Ffv1_Lanes): their common width in
// lockstep, then what each has beyond it alone.
template <typename coder_t>
void Ffv1_Lines(const line_job<coder_t>* jobs, size_t n, int32_t mask, bool signed16)
{
    uint32_t common = jobs[0].w;
    bool extra = false;
    for (size_t k = 0; k < n; k++)
    {
        common = std::min(common, jobs[k].w);
        // Both optional tables are all zero when their entry 127 is; a lane
        // without them reads zeros from them, which adds nothing.
        extra |= jobs[k].q->tables[3][127] != 0 || jobs[k].q->tables[4][127] != 0;
    }
    static_assert(Ffv1_Lanes<coder_t> <= 2, "one case per lane count");
    if constexpr (Ffv1_Lanes<coder_t> == 2)
    {
        if (n == 2)
            Ffv1_Samples_Pick<2>(jobs, 0, common, mask, extra, signed16);
        else
            Ffv1_Samples_Pick<1>(jobs, 0, common, mask, extra, signed16);
    }
    else
        Ffv1_Samples_Pick<1>(jobs, 0, common, mask, extra, signed16);
    for (size_t k = 0; k < n; k++)
        if (jobs[k].w > common)
            Ffv1_Samples_Pick<1>(jobs + k, common, jobs[k].w, mask, extra, signed16);
}

// The lines of one slice in the order of its bitstream, one at a time: Next
// prepares a line (borders, context set), Done hands what the line completed
// to the transform. YCbCr slices: all luma lines, then Cb, Cr and alpha,
// each line to the transform alone; RGB slices: the line of each plane in
// turn, then the lines of every plane to the transform at once.
template <typename coder_t>
class lines_decoder
{
public:
    // buffer: two lines of width + 3 samples per plane decoded at once (one
    // for YCbCr, every plane for RGB).
    lines_decoder(coder_t& symbols, const ffv1_parameters& p, const uint32_t* quant_table_index, int32_t* buffer, transform_base& transform,
                  uint32_t width, uint32_t height)
        : symbols_(symbols), parameters_(p), buffer_(buffer), transform_(transform), rgb_(p.colorspace_type != 0)
    {
        if (rgb_)
        {
            plane_count_ = size_t(p.plane_count);
            for (size_t i = 0; i < plane_count_; i++)
                planes_[i] = {(i + 1) / 2, width, height, &p.quant_table_sets[quant_table_index[(i + 1) / 2]]};
            stride_ = size_t(width) + 3;
            std::memset(buffer_, 0, 2 * plane_count_ * stride_ * sizeof(int32_t));
            for (size_t i = 0; i < plane_count_; i++)
            {
                a_[i] = buffer_ + 2 * i * stride_ + 2;
                b_[i] = a_[i] + stride_;
            }
            symbols_.Reset();
            return;
        }
        planes_[plane_count_++] = {0, width, height, &p.quant_table_sets[quant_table_index[0]]};
        if (p.chroma_planes)
        {
            uint32_t chroma_width = uint32_t((uint64_t(width) + (1u << p.log2_h_chroma_subsample) - 1) >> p.log2_h_chroma_subsample);
            uint32_t chroma_height = uint32_t((uint64_t(height) + (1u << p.log2_v_chroma_subsample) - 1) >> p.log2_v_chroma_subsample);
            const quant_table_set* q = &p.quant_table_sets[quant_table_index[1]];
            planes_[plane_count_++] = {1, chroma_width, chroma_height, q};
            planes_[plane_count_++] = {1, chroma_width, chroma_height, q};
        }
        if (p.extra_plane)
            planes_[plane_count_++] = {2, width, height, &p.quant_table_sets[quant_table_index[2]]};
    }

    // The next line of the slice; false when it has none left.
    bool Next(line_job<coder_t>& job)
    {
        if (rgb_)
        {
            if (y_ == planes_[0].h)
                return false;
            return Line(planes_[plane_], a_[plane_], b_[plane_], job);
        }
        while (y_ == planes_[plane_].h)
        {
            if (++plane_ == plane_count_)
            {
                plane_ = plane_count_ - 1;
                return false;
            }
            y_ = 0;
        }
        if (y_ == 0)
        {
            // Each plane starts from zero lines and a reset coder.
            stride_ = size_t(planes_[plane_].w) + 3;
            std::memset(buffer_, 0, 2 * stride_ * sizeof(int32_t));
            a_[0] = buffer_ + 2;
            b_[0] = a_[0] + stride_;
            symbols_.Reset();
        }
        return Line(planes_[plane_], a_[0], b_[0], job);
    }

    // The line prepared by Next is decoded.
    void Done()
    {
        if (!rgb_)
        {
            transform_.From(b_[0], nullptr, nullptr, nullptr);
            y_++;
            return;
        }
        if (++plane_ < plane_count_)
            return;
        transform_.From(b_[0], b_[1], b_[2], plane_count_ > 3 ? b_[3] : nullptr);
        plane_ = 0;
        y_++;
    }

    const ffv1_parameters& Parameters() const { return parameters_; }

private:
    struct plane
    {
        size_t set;
        uint32_t w;
        uint32_t h;
        const quant_table_set* q;
    };

    bool Line(const plane& pl, int32_t*& a, int32_t*& b, line_job<coder_t>& job)
    {
        // The line above becomes a, b still holds the line two above.
        std::swap(a, b);
        b[-1] = a[0];
        a[pl.w] = a[pl.w - 1];
        symbols_.Plane_Set(pl.set, pl.w);
        job = {&symbols_, pl.q, a, b, pl.w};
        return true;
    }

    coder_t& symbols_;
    const ffv1_parameters& parameters_;
    int32_t* buffer_;
    transform_base& transform_;
    bool rgb_;
    plane planes_[4] = {};
    size_t plane_count_ = 0;
    size_t plane_ = 0;
    uint32_t y_ = 0;
    size_t stride_ = 0;
    int32_t* a_[4] = {};
    int32_t* b_[4] = {};
};

// The lines of slices[0..n) (n up to Ffv1_Lanes), one line of each in turn
// and their samples in lockstep, until every slice has decoded all its
// lines; a slice with fewer lines drops out and the others go on.
template <typename coder_t>
void Ffv1_Interleave(lines_decoder<coder_t>* const* slices, size_t n)
{
    const ffv1_parameters& p = slices[0]->Parameters();
    line_job<coder_t> jobs[Ffv1_Lanes<coder_t>];
    lines_decoder<coder_t>* owners[Ffv1_Lanes<coder_t>];
    for (;;)
    {
        size_t count = 0;
        for (size_t k = 0; k < n && k < Ffv1_Lanes<coder_t>; k++)
            if (slices[k]->Next(jobs[count]))
                owners[count++] = slices[k];
        if (!count)
            return;
        Ffv1_Lines(jobs, count, p.sample_mask, p.signed16_prediction);
        for (size_t k = 0; k < count; k++)
            owners[k]->Done();
    }
}
