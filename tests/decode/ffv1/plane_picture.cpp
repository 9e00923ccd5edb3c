/*
 * Collects the decoder's output lines into a plane_picture, turns the planes into raw video bytes
 * and drives a whole stream through ffv1_frame. DecodeStream hands the decoder a fresh picture per
 * packet and a factory. With PlaneTransform_Create, the decoder gets plane_transform objects, each
 * of which writes one rectangle straight into the shared picture. A transform counts its own lines
 * and planes, so its lines must arrive in coding order. The bytes are read after the decoder has
 * gone idle and been destroyed.
 */
#include "plane_picture.h"

#include <algorithm>
#include <cctype>

#include "decode/ffv1/ffv1_frame.h"
#include "support/ffv1_streams.h"

namespace
{

// One rectangle of a plane_picture. YCbCr lines come plane after plane; RGB
// lines come as Y, Cb, Cr (and alpha) of the reversible colour transform.
class plane_transform final : public transform_base
{
public:
    plane_transform(plane_picture& picture, int colour_kind, uint64_t bits, uint64_t x, uint64_t y, uint64_t w, uint64_t h)
        : picture_(picture), kind_(colour_kind), bits_(bits), x_(x), y_(y), w_(w), h_(h)
    {
        // Kind 0 carries RGB lines and needs an RGB picture; another kind needs a picture that is
        // not RGB. A mismatch is reported through failed_.
        if ((colour_kind == 0) != picture.format.rgb)
            failed_ = true;
    }

    void From(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3) override
    {
        // Kind 1 delivers one line of one plane per call, in p0. The other path gets one line of
        // all its components at once.
        if (kind_ == 1)
            Passthrough(p0);
        else
            Rct(p0, p1, p2, p3);
    }

private:
    void Passthrough(const int32_t* line)
    {
        const picture_format& f = picture_.format;
        // Planes in decoding order: luma, Cb and Cr, alpha.
        int order[4] = {0, 1, 2, 3};
        int count = 1;
        if (f.chroma)
            count = 3;
        // Gray with alpha has no chroma to skip over, so order becomes 0, 3 and the second coded
        // plane lands in planes[3]. With chroma, slot 3 already holds 3 and just count grows to 4.
        if (f.alpha)
            order[count++] = 3;
        if (plane_ >= count)
        {
            failed_ = true; // more planes than the picture holds
            return;
        }
        int target = order[plane_];
        // ffmpeg places a chroma slice at x >> shift with a width rounded up.
        bool chroma = target == 1 || target == 2;
        // With x_ = 5, w_ = 5 and log2_h = 1, px is 2 and pw is 3, so the slice covers chroma
        // samples 2 to 4. A slice spanning luma 0 to 4 covers samples 0 to 2, hence sample 2 is
        // shared.
        uint64_t px = chroma ? x_ >> f.log2_h : x_;
        uint64_t py = chroma ? y_ >> f.log2_v : y_;
        uint64_t pw = chroma ? (w_ + (1u << f.log2_h) - 1) >> f.log2_h : w_;
        uint64_t ph = chroma ? (h_ + (1u << f.log2_v) - 1) >> f.log2_v : h_;
        uint32_t width = picture_.PlaneWidth(target);
        std::vector<uint16_t>& out = picture_.planes[target];
        // A slice starting at an odd position shares its first chroma sample
        // with the slice before it (both decode the same value): the one on
        // the left writes it.
        uint64_t first = chroma && (px << f.log2_h) < x_ ? 1 : 0;
        // The same sharing happens vertically: when y_ is not a multiple of the subsampling step,
        // the first chroma row belongs to the slice above, so it is skipped here. The line is
        // still counted below.
        bool shared_row = chroma && line_ == 0 && (py << f.log2_v) < y_;
        // The test against width drops samples that would run past the right edge into the next
        // row.
        for (uint64_t i = first; i < pw && px + i < width && !shared_row; i++)
        {
            uint64_t at = (py + line_) * width + px + i;
            if (at < out.size())
                out[at] = uint16_t(line[i]);
        }
        // Coming after the last line of a plane, the next call starts the following plane at its
        // first row. Skipped lines must count too, or the later planes would shift.
        if (++line_ == ph)
        {
            line_ = 0;
            plane_++;
        }
    }

    void Rct(const int32_t* yl, const int32_t* cbl, const int32_t* crl, const int32_t* al)
    {
        const picture_format& f = picture_.format;
        if (f.alpha && !al)
        {
            failed_ = true;
            return;
        }
        // ffmpeg keeps its first coded component in the B plane for 9 to 15
        // bits without alpha.
        bool exchanged = !f.alpha && bits_ > 8 && bits_ < 16;
        // The chroma differences are coded with 1 << bits_ added, which keeps them non-negative;
        // the offset is removed before the inverse transform.
        int32_t offset = int32_t(1) << bits_;
        uint32_t width = picture_.width;
        uint64_t row = (y_ + line_) * width + x_;
        for (uint64_t i = 0; i < w_; i++)
        {
            int32_t cb = cbl[i] - offset, cr = crl[i] - offset;
            // At 8 bits, coded Y 101, Cb 266 and Cr 250 give cb = 10 and cr = -6. Then g = 101 -
            // (4 >> 2) = 100, g + cb = 110 and g + cr = 94. The shift has to round down for
            // negative sums as well, to undo the forward transform exactly.
            int32_t g = yl[i] - ((cb + cr) >> 2);
            // The exchange affects planes 0 and 1 alone; plane 2 receives g + cr either way.
            picture_.planes[0][row + i] = uint16_t(exchanged ? g + cb : g);
            picture_.planes[1][row + i] = uint16_t(exchanged ? g : g + cb);
            picture_.planes[2][row + i] = uint16_t(g + cr);
            if (f.alpha)
                picture_.planes[3][row + i] = uint16_t(al[i]);
        }
        line_++;
    }

    plane_picture& picture_;
    int kind_;
    uint64_t bits_;
    uint64_t x_, y_, w_, h_;
    int plane_ = 0;
    uint64_t line_ = 0;
};

} // namespace

bool PictureFormat_Get(const std::string& name, picture_format& f)
{
    // Starts from the defaults, so nothing of an earlier call survives. After a false return f may
    // still be partly filled and should not be used.
    f = picture_format{};
    std::string n = name;
    // Depth suffix: "10le", "16le".
    size_t le = n.rfind("le");
    if (le != std::string::npos && le + 2 == n.size())
    {
        // Walks back over the digits before the suffix: "yuv420p10le" gives bits = 10 and leaves
        // "yuv420p" for the matching below. A name without the suffix keeps 8 bits.
        size_t digits = le;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(n[digits - 1])))
            digits--;
        f.bits = std::stoi(n.substr(digits, le - digits));
        n = n.substr(0, digits);
    }
    if (n == "gray")
        return true;
    if (n == "ya")
    {
        f.alpha = true;
        return true;
    }
    if (n == "gbrp" || n == "gbrap")
    {
        f.rgb = true;
        f.chroma = true;
        f.alpha = n == "gbrap";
        return true;
    }
    if (n.rfind("yuv", 0) == 0 || n.rfind("yuva", 0) == 0)
    {
        f.chroma = true;
        f.alpha = n.rfind("yuva", 0) == 0;
        // Takes the four characters after the prefix, such as "422p", which select the subsampling
        // shifts.
        std::string sub = n.substr(f.alpha ? 4 : 3, 4);
        if (sub.rfind("444p", 0) == 0)
            return true;
        if (sub.rfind("422p", 0) == 0)
        {
            f.log2_h = 1;
            return true;
        }
        if (sub.rfind("420p", 0) == 0)
        {
            f.log2_h = f.log2_v = 1;
            return true;
        }
        if (sub.rfind("411p", 0) == 0)
        {
            f.log2_h = 2;
            return true;
        }
        if (sub.rfind("410p", 0) == 0)
        {
            f.log2_h = 2;
            f.log2_v = 1;
            return true;
        }
    }
    return false;
}

plane_picture::plane_picture(uint32_t width_, uint32_t height_, const picture_format& format_)
    : width(width_), height(height_), format(format_)
{
    Kind = RawFrame_FFV1;
    // All four planes are allocated, even those the format lacks. A sample that no transform
    // writes keeps the 0xDEAD pattern and so stands out in a comparison.
    for (int p = 0; p < 4; p++)
        planes[p].assign(size_t(PlaneWidth(p)) * PlaneHeight(p), 0xDEAD);
}

uint32_t plane_picture::PlaneWidth(int p) const
{
    // RGB planes are full size. Subsampled ones round up, so a width of 5 with log2_h = 1 gives 3
    // samples.
    bool chroma = (p == 1 || p == 2) && !format.rgb;
    return chroma ? (width + (1u << format.log2_h) - 1) >> format.log2_h : width;
}

uint32_t plane_picture::PlaneHeight(int p) const
{
    bool chroma = (p == 1 || p == 2) && !format.rgb;
    return chroma ? (height + (1u << format.log2_v) - 1) >> format.log2_v : height;
}

std::vector<uint8_t> plane_picture::Bytes() const
{
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 4; p++)
    {
        // Planes the format lacks still hold their fill pattern and must stay out of the output.
        if ((p == 1 || p == 2) && !format.chroma)
            continue;
        if (p == 3 && !format.alpha)
            continue;
        for (uint16_t v : planes[p])
        {
            // Low byte first; up to 8 bits the high byte is dropped.
            bytes.push_back(uint8_t(v));
            if (format.bits > 8)
                bytes.push_back(uint8_t(v >> 8));
        }
    }
    return bytes;
}

std::unique_ptr<transform_base> PlaneTransform_Create(raw_frame* frame, int colour_kind, uint64_t bits, uint64_t x, uint64_t y,
                                                      uint64_t w, uint64_t h)
{
    // The cast is unchecked, so frame must really be a plane_picture. The transform keeps a
    // reference to it, and the picture has to outlive the transform.
    return std::make_unique<plane_transform>(*static_cast<plane_picture*>(frame), colour_kind, bits, x, y, w, h);
}

decoded_stream DecodeStream(const test_support::ffv1_stream& stream, const picture_format& format, ThreadPool* pool, uint64_t interleave,
                            transform_create_function create)
{
    decoded_stream result;
    // Sized once before decoding, because the callbacks below keep pointers to its elements.
    result.failed.assign(stream.packets.size(), -1);
    // Declared outside the decoder's scope so that the pictures outlive the decoder. Holding them
    // by pointer keeps their addresses stable while the vector grows.
    std::vector<std::unique_ptr<plane_picture>> pictures;
    {
        ffv1_frame decoder(pool);
        decoder.TransformCreate = create;
        decoder.Interleave = interleave;
        decoder.SetWidth(stream.width);
        decoder.SetHeight(stream.height);
        decoder.OutOfBand(stream.record.data(), stream.record.size());
        for (size_t i = 0; i < stream.packets.size(); i++)
        {
            pictures.push_back(std::make_unique<plane_picture>(stream.width, stream.height, format));
            decoder.frame = pictures.back().get();
            int* flag = &result.failed[i];
            decoder.Process(stream.packets[i].data(), stream.packets[i].size(), [flag](bool failed) { *flag = failed; });
        }
        // Jobs may still be writing pictures and flags until this returns, so errors and bytes are
        // read after it.
        decoder.WaitIdle();
        if (const char* key = Error_Get(decoder.parameters))
            result.first_error = key;
    }
    for (const auto& picture : pictures)
    {
        std::vector<uint8_t> bytes = picture->Bytes();
        result.bytes.insert(result.bytes.end(), bytes.begin(), bytes.end());
    }
    return result;
}
