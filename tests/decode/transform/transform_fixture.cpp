/*
 * Describes the raw pixel layouts as a table and produces the bytes of a random picture in two
 * independent ways, so that tests can compare them. Write sends the picture through the transforms
 * slice by slice into a frame, while Reference builds the expected bytes from the same picture
 * without touching a frame. A test takes an entry of Layouts, draws a RandomPicture, shapes the
 * frame with LayOut and calls Write, then hands PlaneBytes and Reference to Diff. LayOut has to
 * come before Junk and Write, because it replaces the frame's planes. Both ways read the same
 * layout entry, so an error in the table affects both.
 */
#include "transform_fixture.h"

#include "decode/transform/transform_factory.h"

#include <cstdio>
#include <cstring>

namespace transform_test
{

namespace
{

// Base for all entries, including the TIFF, EXR and AVI ones, which overwrite what differs. `row`
// is the flavour number, and `n` sets both the coded and the stored bits, so a sample is stored at
// full depth unless Tiff changes that.
layout Dpx(std::string name, uint64_t row, int colour_kind, int c, int n, bool ex, packing pack, uint64_t bpb, uint64_t ppb)
{
    layout l;
    l.name = "DPX " + name;
    l.kind = RawFrame_DPX;
    l.flavor = row;
    l.colour_kind = colour_kind;
    l.components = c;
    l.coded_bits = n;
    l.exchanged = ex;
    l.pack = pack;
    l.sample_bits = n;
    l.bits_per_block = bpb;
    l.pixels_per_block = ppb;
    // In bits: DPX lines start on 32-bit words, the same rule that LayOut and Reference apply.
    l.alignment = 32;
    return l;
}

// `n` is the depth the transform is given and `bits` the depth in the file. They differ for the
// small TIFF samples: "Y 6" is coded with 8 bits and stored with 6.
layout Tiff(std::string name, uint64_t row, int colour_kind, int c, int n, bool ex, packing pack, int bits, uint64_t bpb, uint64_t ppb)
{
    layout l = Dpx(name, row, colour_kind, c, n, ex, pack, bpb, ppb);
    // Replaces the name, since Dpx has already put its own prefix on it.
    l.name = "TIFF " + name;
    l.kind = RawFrame_TIFF;
    l.sample_bits = bits;
    l.alignment = 8;
    return l;
}

// `shift` moves a sample up inside its 16-bit value: 0xABC with shift 4 is stored as 0xABC0.
layout With(layout l, int shift, bool be)
{
    l.shift = shift;
    l.big_endian = be;
    return l;
}

// Sample number i of a 32-bit word starts at bit first + step * i. 22 and -10 give bits 22, 12, 2;
// 2 and 10 give 2, 12, 22; 0 and 10 give 0, 10, 20.
layout Filled(layout l, int first, int step, bool be)
{
    l.first = first;
    l.step = step;
    l.big_endian = be;
    return l;
}

// Adds a bit above the row number: 0x200 turns the line order round, 0x400 lets samples run on
// from one line to the next.
layout Flag(layout l, uint64_t flag, const char* suffix)
{
    l.flavor |= flag;
    l.name += suffix;
    return l;
}

// The block sizes of a planar entry count the samples of a single plane, and LayOut makes the
// frame three times as high to hold all of them.
layout Planar(layout l)
{
    l.planar = true;
    return l;
}

// The picture keeps three components, but the file holds one sample a pixel, taken from the
// second.
layout Grey(layout l)
{
    l.grey_from_rgb = true;
    return l;
}

// The last two numbers of an entry are the bits and the pixels of the smallest block that ends on
// a storage boundary. They must agree with the packing, because LayOut sizes the plane from them
// while Reference works from the packing.
std::vector<layout> Build()
{
    using P = packing;
    std::vector<layout> v;
    v.push_back(Dpx("RGB 8", 0, 0, 3, 8, false, P::Bytes8, 24, 1));
    v.push_back(With(Dpx("RGB 10 LE", 1, 0, 3, 10, true, P::Word10, 32, 1), 0, false));
    v.push_back(With(Dpx("RGB 10 BE", 2, 0, 3, 10, true, P::Word10, 32, 1), 0, true));
    v.push_back(With(Dpx("RGB 12 filled LE", 3, 0, 3, 12, true, P::Values16, 48, 1), 4, false));
    // 36 bits a pixel meet a 32-bit boundary again after 8 pixels: 8 * 36 = 288 bits, or 9 words.
    v.push_back(Dpx("RGB 12 packed", 4, 0, 3, 12, true, P::Stream12, 288, 8));
    // Flag takes the layout by value, so its copy is made before push_back can move the elements
    // that back() refers to.
    v.push_back(Flag(v.back(), 0x200, " bottom-up"));
    v.push_back(With(Dpx("RGB 12 filled BE", 5, 0, 3, 12, true, P::Values16, 48, 1), 4, true));
    v.push_back(With(Dpx("RGB 16 LE", 6, 0, 3, 16, false, P::Values16, 48, 1), 0, false));
    v.push_back(With(Dpx("RGB 16 BE", 7, 0, 3, 16, false, P::Values16, 48, 1), 0, true));
    v.push_back(Dpx("RGBA 8", 8, 0, 4, 8, false, P::Bytes8, 32, 1));
    // Three samples a word and four a pixel: 3 pixels are 12 samples, 4 words, 128 bits.
    v.push_back(Filled(Dpx("RGBA 10 LE", 9, 0, 4, 10, false, P::Filled10, 128, 3), 22, -10, false));
    v.push_back(Filled(Dpx("RGBA 10 BE", 10, 0, 4, 10, false, P::Filled10, 128, 3), 22, -10, true));
    v.push_back(With(Dpx("RGBA 12 filled LE", 11, 0, 4, 12, false, P::Values16, 64, 1), 4, false));
    v.push_back(Dpx("RGBA 12 packed", 12, 0, 4, 12, false, P::Stream12, 96, 2));
    v.push_back(With(Dpx("RGBA 12 filled BE", 13, 0, 4, 12, false, P::Values16, 64, 1), 4, true));
    v.push_back(With(Dpx("RGBA 16 LE", 14, 0, 4, 16, false, P::Values16, 64, 1), 0, false));
    v.push_back(With(Dpx("RGBA 16 BE", 15, 0, 4, 16, false, P::Values16, 64, 1), 0, true));
    v.push_back(Dpx("Y 8", 16, 1, 1, 8, false, P::Bytes8, 8, 1));
    v.push_back(Filled(Dpx("Y 10 FilledA", 17, 1, 1, 10, false, P::Filled10, 32, 3), 2, 10, true));
    v.push_back(Flag(v.back(), 0x400, " altern"));
    v.push_back(Filled(Dpx("Y 10 FilledB", 18, 1, 1, 10, false, P::Filled10, 32, 3), 0, 10, true));
    v.push_back(Flag(v.back(), 0x400, " altern"));
    v.push_back(Dpx("Y 12 packed", 19, 1, 1, 12, false, P::Stream12, 96, 8));
    v.push_back(Flag(v.back(), 0x200, " bottom-up"));
    v.push_back(With(Dpx("Y 16 LE", 20, 1, 1, 16, false, P::Values16, 16, 1), 0, false));
    v.push_back(With(Dpx("Y 16 BE", 21, 1, 1, 16, false, P::Values16, 16, 1), 0, true));

    v.push_back(Tiff("RGB 8", 0, 0, 3, 8, false, P::Bytes8, 8, 24, 1));
    v.push_back(With(Tiff("RGB 16 LE", 1, 0, 3, 16, false, P::Values16, 16, 48, 1), 0, false));
    v.push_back(With(Tiff("RGB 16 BE", 2, 0, 3, 16, false, P::Values16, 16, 48, 1), 0, true));
    v.push_back(Tiff("RGBA 8", 3, 0, 4, 8, false, P::Bytes8, 8, 32, 1));
    v.push_back(With(Tiff("RGBA 16 LE", 4, 0, 4, 16, false, P::Values16, 16, 64, 1), 0, false));
    v.push_back(Tiff("Y 8", 5, 1, 1, 8, false, P::Bytes8, 8, 8, 1));
    v.push_back(With(Tiff("Y 16 LE", 6, 1, 1, 16, false, P::Values16, 16, 16, 1), 0, false));
    v.push_back(With(Tiff("Y 16 BE", 7, 1, 1, 16, false, P::Values16, 16, 16, 1), 0, true));
    v.push_back(Tiff("RGB 12", 8, 0, 3, 12, true, P::MsbBits, 12, 72, 2));
    v.push_back(Tiff("Y 12", 9, 1, 1, 12, false, P::MsbBits, 12, 24, 2));
    v.push_back(Tiff("Y 10", 10, 1, 1, 10, false, P::MsbBits, 10, 40, 4));
    // 30 bits a pixel reach a byte boundary after 4 pixels: 120 bits, or 15 bytes.
    v.push_back(Tiff("RGB 10", 11, 0, 3, 10, true, P::MsbBits, 10, 120, 4));
    v.push_back(Tiff("Y 14", 12, 1, 1, 14, false, P::MsbBits, 14, 56, 4));
    v.push_back(Tiff("RGB 14", 13, 0, 3, 14, true, P::MsbBits, 14, 168, 4));
    // Coded with 8 bits but stored with 2, so Components shifts by 6 and 0xFF becomes 3.
    v.push_back(Grey(Tiff("Y 2", 14, 0, 3, 8, false, P::MsbBits, 2, 8, 4)));
    v.push_back(Grey(Tiff("Y 4", 15, 0, 3, 8, false, P::MsbBits, 4, 8, 2)));
    v.push_back(Tiff("Y 6", 16, 1, 1, 8, false, P::MsbBits, 6, 24, 4));
    v.push_back(Tiff("RGB 2", 17, 0, 3, 8, false, P::MsbBits, 2, 24, 4));
    v.push_back(Tiff("RGB 4", 18, 0, 3, 8, false, P::MsbBits, 4, 24, 2));
    v.push_back(Tiff("RGB 6", 19, 0, 3, 8, false, P::MsbBits, 6, 72, 4));
    v.push_back(Planar(Tiff("RGB 8 planar", 20, 0, 3, 8, false, P::MsbBits, 8, 8, 1)));
    v.push_back(Planar(With(Tiff("RGB 16 LE planar", 21, 0, 3, 16, false, P::Values16, 16, 16, 1), 0, false)));
    // Writing 16 bits from the top bit down puts the high byte first, which is big-endian order
    // without the big_endian field.
    v.push_back(Planar(Tiff("RGB 16 BE planar", 22, 0, 3, 16, false, P::MsbBits, 16, 16, 1)));
    v.push_back(Planar(Tiff("RGB 10 planar", 23, 0, 3, 10, true, P::MsbBits, 10, 40, 4)));
    v.push_back(Planar(Tiff("RGB 12 planar", 24, 0, 3, 12, true, P::MsbBits, 12, 24, 2)));
    v.push_back(Planar(Tiff("RGB 14 planar", 25, 0, 3, 14, true, P::MsbBits, 14, 56, 4)));
    v.push_back(Planar(Tiff("RGB 2 planar", 26, 0, 3, 8, false, P::MsbBits, 2, 8, 4)));
    v.push_back(Planar(Tiff("RGB 4 planar", 27, 0, 3, 8, false, P::MsbBits, 4, 8, 2)));
    v.push_back(Planar(Tiff("RGB 6 planar", 28, 0, 3, 8, false, P::MsbBits, 6, 24, 4)));

    layout exr = Dpx("", 0, 0, 3, 16, false, P::Exr, 48, 1);
    exr.name = "OpenEXR RGB 16";
    exr.kind = RawFrame_EXR;
    exr.alignment = 0;
    v.push_back(exr);
    // The block of 256 bits for 12 pixels is two of the groups that Reference writes, each with 6
    // pixels in four 32-bit words.
    layout avi = Dpx("", 0, 1, 1, 10, false, P::V210, 256, 12);
    avi.name = "AVI v210";
    avi.kind = RawFrame_AVI;
    avi.alignment = 64;
    v.push_back(avi);
    return v;
}

// Appends bits to a byte vector.
struct bits_out
{
    // Refers to the caller's vector, which must outlive this object; bytes pushed directly and
    // bytes from here land in the same sequence.
    std::vector<uint8_t>& out;
    // Shared by both bit orders, so one order has to be flushed before the other is used.
    uint64_t acc = 0;
    int count = 0;

    // Most significant bit first.
    void Msb(uint32_t value, int n)
    {
        // Bits of `value` above the lowest n are never looked at.
        for (int b = n - 1; b >= 0; --b)
        {
            acc = acc << 1 | ((value >> b) & 1);
            if (++count == 8)
            {
                out.push_back(uint8_t(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    // Fills the open byte with zero bits: with 4 bits pending it adds 8 - 4 = 4. On a byte
    // boundary it adds nothing, so calling it again is harmless.
    void MsbFlush()
    {
        if (count)
            Msb(0, 8 - count);
    }
    // Least significant bit first into 32-bit words.
    void Lsb(uint32_t value, int n, bool be)
    {
        // The first sample takes the lowest free bits. With 12-bit samples the third starts at bit
        // 24: its low 8 bits end the word and its top 4 open the next one.
        for (int b = 0; b < n; ++b)
        {
            acc |= uint64_t((value >> b) & 1) << count;
            if (++count == 32)
                Word(be);
        }
    }
    // Emits all 32 bits whatever the count, so in a partly filled word the unused high bits are
    // zero.
    void Word(bool be)
    {
        uint32_t w = uint32_t(acc);
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(be ? w >> (24 - 8 * i) : w >> (8 * i)));
        acc = 0;
        count = 0;
    }
    void LsbFlush(bool be)
    {
        if (count)
            Word(be);
    }
};

// The casts keep the low 16 bits of `v`: 0xABC0 becomes AB C0 in big-endian order and C0 AB
// otherwise.
void Value16(std::vector<uint8_t>& out, uint32_t v, bool be)
{
    out.push_back(uint8_t(be ? v >> 8 : v));
    out.push_back(uint8_t(be ? v : v >> 8));
}

void Word32(std::vector<uint8_t>& out, uint32_t v, bool be)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(be ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// The components written for pixel (x, y), in file order.
std::vector<uint32_t> Components(const layout& l, const picture& p, uint64_t x, uint64_t y)
{
    const uint32_t* k = &p.k[(y * p.width + x) * p.components];
    // The bits lost in storage. It is zero in all entries whose packing is not MsbBits, which is
    // why the shift below is limited to that one.
    int shift = l.coded_bits - l.sample_bits;
    if (l.grey_from_rgb)
        return {k[1] >> shift};
    std::vector<uint32_t> c(k, k + p.components);
    if (l.pack == packing::MsbBits)
        for (uint32_t& v : c)
            v >>= shift;
    return c;
}

} // namespace

const std::vector<layout>& Layouts()
{
    // Built on the first call and kept until the program ends, so references to entries stay
    // valid.
    static const std::vector<layout> all = Build();
    return all;
}

// With several pixels in a block, a slice border can fall inside one, so two slices then have to
// share its bits.
bool HasSeams(const layout& l)
{
    return l.pixels_per_block > 1;
}

std::vector<layout> SeamLayouts()
{
    std::vector<layout> v;
    for (const layout& l : Layouts())
        if (HasSeams(l))
            v.push_back(l);
    return v;
}

picture RandomPicture(const layout& l, uint64_t width, uint64_t height, std::mt19937& rng)
{
    picture p;
    p.width = width;
    p.height = height;
    p.components = l.components;
    // Both bounds are included: 10 coded bits give values from 0 to 1023.
    std::uniform_int_distribution<uint32_t> value(0, (uint32_t(1) << l.coded_bits) - 1);
    // This packing fills separate luma and chroma arrays and leaves `k` empty; Write and Reference
    // make the same distinction. Chroma has half the width, rounded down, and the full height.
    if (l.pack == packing::V210)
    {
        p.y.resize(width * height);
        p.cb.resize(width / 2 * height);
        p.cr.resize(width / 2 * height);
        for (auto* v : {&p.y, &p.cb, &p.cr})
            for (uint32_t& s : *v)
                s = value(rng);
        return p;
    }
    p.k.resize(width * height * l.components);
    for (uint32_t& s : p.k)
        s = value(rng);
    return p;
}

void LayOut(raw_frame& frame, const layout& l, uint64_t width, uint64_t height, uint64_t slices_per_line)
{
    // Lets one frame be used again for another layout or size; what the old planes held is lost.
    frame.ClearPlanes();
    frame.Kind = l.kind;
    frame.Flavor = l.flavor;
    uint64_t bpb = l.bits_per_block, ppb = l.pixels_per_block;
    int64_t line_end = 0;
    uint64_t h = l.planar ? height * 3 : height;
    // 64 more bits a line, the size of the two 32-bit words that Reference puts in front of each
    // line's samples.
    if (l.kind == RawFrame_EXR)
        line_end = 64;
    if (l.kind == RawFrame_DPX)
    {
        // Here samples run on across lines, so a line must not be charged for its whole last word.
        // With one pixel over, 10 - 32 = -22: the 32-bit block less 22 leaves the 10 bits in use.
        if ((l.flavor & 0x400) && width % 3)
            line_end = 10 * int64_t(width % 3) - 32;
        else
        {
            // Lines start on 32-bit words.
            uint64_t bits = width / ppb * bpb;
            // A partial block counts in whole words: 3 pixels of packed 12-bit RGB are 3 * 36 =
            // 108 bits, rounded to 128. The line end then comes to 0.
            if (width % ppb)
                bits = (bits + bpb / ppb * (width % ppb) + 31) / 32 * 32;
            // Padding to the next word: 5 pixels of 8-bit RGB are 120 bits, so 8 are added.
            line_end = int64_t((bits + 31) / 32 * 32 - bits);
        }
    }
    // A layout with one pixel a block passes 0 slices a line, since no slice border can split a
    // block.
    frame.AddPlane(std::make_unique<raw_frame::plane>(width, h, bpb, ppb, 0, line_end, l.alignment, ppb == 1 ? 0 : slices_per_line));
}

// Random contents before Write show up any byte the transforms leave unset or merge with old bits,
// which zeroed memory could hide.
void Junk(raw_frame& frame, std::mt19937& rng)
{
    for (raw_frame::plane* p : frame.Planes())
    {
        for (uint64_t i = 0; i < p->Buffer().Size(); ++i)
            p->Buffer().Data()[i] = uint8_t(rng());
        for (uint64_t i = 0; i < p->Buffer_Extra().Size(); ++i)
            p->Buffer_Extra().Data()[i] = uint8_t(rng());
    }
}

// Plain and slow by design: pixels go out one at a time in file order, with no slices and no
// colour transform, so it shares no step with Write.
std::vector<uint8_t> Reference(const layout& l, const picture& p)
{
    std::vector<uint8_t> out;
    uint64_t W = p.width, H = p.height;
    if (l.pack == packing::Exr)
    {
        for (uint64_t y = 0; y < H; ++y)
        {
            Word32(out, uint32_t(y), false);
            // Number of sample bytes in the line: three components of two bytes for each pixel.
            Word32(out, uint32_t(6 * W), false);
            // Samples are grouped by component within a line, the third component first.
            for (int c : {2, 1, 0})
                for (uint64_t x = 0; x < W; ++x)
                    Value16(out, p.k[(y * W + x) * 3 + c], false);
        }
        return out;
    }
    if (l.pack == packing::V210)
    {
        for (uint64_t y = 0; y < H; ++y)
            for (uint64_t b = 0; b < W / 6; ++b)
            {
                const uint32_t* Y = &p.y[y * W + 6 * b];
                const uint32_t* U = &p.cb[y * (W / 2) + 3 * b];
                const uint32_t* V = &p.cr[y * (W / 2) + 3 * b];
                // 6 luma and 3 + 3 chroma samples fill four words, three to a word, with the top
                // two bits zero. Read from the low bits up the order is U Y V Y, repeated across
                // word borders.
                Word32(out, U[0] | Y[0] << 10 | V[0] << 20, false);
                Word32(out, Y[1] | U[1] << 10 | Y[2] << 20, false);
                Word32(out, V[1] | Y[3] << 10 | U[2] << 20, false);
                Word32(out, Y[4] | V[2] << 10 | Y[5] << 20, false);
            }
        return out;
    }

    // The flag bits are read for DPX alone.
    bool altern = l.kind == RawFrame_DPX && (l.flavor & 0x400);
    bool bottom_up = l.kind == RawFrame_DPX && (l.flavor & 0x200);
    int planes = l.planar ? l.components : 1;
    bits_out bits{out};
    uint32_t filled = 0;
    int filled_count = 0;
    // Writes a partly filled word with zeros in its free places. It does nothing when no sample is
    // waiting, so a line that ends on a full word gains no extra one.
    auto flush_filled = [&] {
        if (filled_count)
            Word32(out, filled, l.big_endian);
        filled = 0;
        filled_count = 0;
    };
    auto end_line = [&] {
        // Has to come before MsbFlush, which would otherwise take the waiting bits for an open
        // byte. Afterwards the count is 0 and MsbFlush has no effect.
        if (l.pack == packing::Stream12)
            bits.LsbFlush(true);
        if (l.pack == packing::Filled10)
            flush_filled();
        bits.MsbFlush();
        // The total size can stand for the line's size, because each line starts at a multiple of
        // 4. A line of 3 pixels in 8-bit RGB grows from 9 to 12 bytes.
        if (l.kind == RawFrame_DPX)
            while (out.size() % 4)
                out.push_back(0);
    };
    // Planes are the outer loop: all lines of one component are written before the next component
    // starts.
    for (int plane = 0; plane < planes; ++plane)
        for (uint64_t line = 0; line < H; ++line)
        {
            // Bottom-up: the first line written is the last line of the picture.
            uint64_t y = bottom_up ? H - 1 - line : line;
            for (uint64_t x = 0; x < W; ++x)
            {
                std::vector<uint32_t> c = Components(l, p, x, y);
                if (l.planar)
                    c = {c[plane]};
                switch (l.pack)
                {
                case packing::Bytes8:
                    for (uint32_t v : c)
                        out.push_back(uint8_t(v));
                    break;
                case packing::Values16:
                    for (uint32_t v : c)
                        Value16(out, v << l.shift, l.big_endian);
                    break;
                case packing::Word10:
                    // The samples occupy bits 22 to 31, 12 to 21 and 2 to 11; the two lowest bits
                    // stay zero.
                    Word32(out, c[0] << 22 | c[1] << 12 | c[2] << 2, l.big_endian);
                    break;
                case packing::Stream12:
                    for (uint32_t v : c)
                        bits.Lsb(v, 12, true);
                    break;
                case packing::Filled10:
                    // The place in the word runs on from pixel to pixel: with four components, the
                    // fourth opens the next word.
                    for (uint32_t v : c)
                    {
                        filled |= v << (l.first + l.step * filled_count);
                        if (++filled_count == 3)
                            flush_filled();
                    }
                    break;
                case packing::MsbBits:
                    for (uint32_t v : c)
                        bits.Msb(v, l.sample_bits);
                    break;
                default:
                    break;
                }
            }
            // Without the flush, a word left open at the end of a line takes the first samples of
            // the next. Two lines of 4 samples then need 3 words instead of 4. The last open word
            // is written after the loop.
            if (!altern)
                end_line();
        }
    if (altern)
        end_line();
    return out;
}

// Slices in rows from the top, each one cell of an n by m grid. The bounds are grid units with an
// excluded end; Write turns them into pixels.
std::vector<slice> Grid(uint64_t n, uint64_t m)
{
    std::vector<slice> v;
    for (uint64_t r = 0; r < m; ++r)
        for (uint64_t c = 0; c < n; ++c)
            v.push_back({c, c + 1, r, r + 1});
    return v;
}

// Feeds the picture to one transform a slice and returns false if any of them reports failure. `n`
// and `m` must be the grid the slices were made for. Slices are handled in the order given, so a
// caller can shuffle them.
bool Write(raw_frame& frame, const layout& l, const picture& p, const std::vector<slice>& slices, uint64_t n, uint64_t m)
{
    bool ok = true;
    uint64_t W = p.width, H = p.height;
    std::vector<int32_t> lines[4];
    for (const slice& s : slices)
    {
        // Both ends use the same rounding, so neighbours meet without gap or overlap: 37 pixels in
        // 4 columns start at 0, 9, 18 and 27.
        uint64_t x = s.c0 * W / n, w = s.c1 * W / n - x;
        uint64_t y = s.r0 * H / m, h = s.r1 * H / m - y;
        auto t = Transform_Create(&frame, l.colour_kind, l.coded_bits, x, y, w, h);
        // One element more than the width, so the pointer is valid even for an empty slice.
        for (auto& line : lines)
            line.assign(w + 1, 0);
        // From takes no line number, so the order of calls carries it: all luma lines of the slice
        // first, then all of one chroma plane, then the other.
        if (l.pack == packing::V210)
        {
            uint64_t cx = x / 2, cw = (w + 1) / 2;
            for (uint64_t j = y; j < y + h; ++j)
            {
                for (uint64_t i = 0; i < w; ++i)
                    lines[0][i] = int32_t(p.y[j * W + x + i]);
                t->From(lines[0].data(), nullptr, nullptr, nullptr);
            }
            for (const std::vector<uint32_t>* chroma : {&p.cb, &p.cr})
                for (uint64_t j = y; j < y + h; ++j)
                {
                    for (uint64_t i = 0; i < cw; ++i)
                        lines[0][i] = int32_t((*chroma)[j * (W / 2) + cx + i]);
                    t->From(lines[0].data(), nullptr, nullptr, nullptr);
                }
        }
        else if (l.colour_kind == 1)
        {
            for (uint64_t j = y; j < y + h; ++j)
            {
                for (uint64_t i = 0; i < w; ++i)
                    lines[0][i] = int32_t(p.k[j * W + x + i]);
                t->From(lines[0].data(), nullptr, nullptr, nullptr);
            }
        }
        else
        {
            // Keeps the differences positive: with 10 bits they run from -1023 to 1023, and adding
            // 1024 gives 1 to 2047.
            int32_t offset = int32_t(1) << l.coded_bits;
            for (uint64_t j = y; j < y + h; ++j)
            {
                for (uint64_t i = 0; i < w; ++i)
                {
                    const uint32_t* k = &p.k[(j * W + x + i) * p.components];
                    // Forward reversible colour transform of (R, G, B) as the
                    // stream carries them.
                    int32_t r = int32_t(k[0]);
                    // For exchanged layouts the second and third components swap places before the
                    // transform.
                    int32_t g = int32_t(l.exchanged ? k[2] : k[1]);
                    int32_t b = int32_t(l.exchanged ? k[1] : k[2]);
                    int32_t cb = b - g, cr = r - g;
                    // The shift rounds down, also for negative sums. With r 100, g 50, b 30: cb is
                    // -20, cr is 50, and 50 + (30 >> 2) = 57. The inverse takes the same 7 away
                    // again.
                    lines[0][i] = g + ((cb + cr) >> 2);
                    lines[1][i] = cb + offset;
                    lines[2][i] = cr + offset;
                    if (p.components == 4)
                        lines[3][i] = int32_t(k[3]);
                }
                t->From(lines[0].data(), lines[1].data(), lines[2].data(), p.components == 4 ? lines[3].data() : nullptr);
            }
        }
        // A failure is noted but does not stop the loop, so the remaining slices are still
        // written.
        if (t->Failed())
            ok = false;
    }
    // Called once, after the last slice, with the size of the grid.
    frame.Finalize(n, m);
    return ok;
}

// A copy of the first plane, the one LayOut adds, padding included, so that it can be compared
// whole with Reference.
std::vector<uint8_t> PlaneBytes(const raw_frame& frame)
{
    const raw_frame::plane* p = frame.Plane(0);
    return std::vector<uint8_t>(p->Buffer().Data(), p->Buffer().Data() + p->Buffer().Size());
}

// An empty string means equal, which lets a test compare the result with "" and print the place of
// the first difference when it fails.
std::string Diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    if (got == want)
        return "";
    size_t i = 0;
    // If one side is just a shorter start of the other, this stops at the shorter size, and the
    // missing byte is printed as 00; the two sizes in the text tell the cases apart.
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    char text[160];
    snprintf(text, sizeof text, "sizes %zu/%zu, first difference at byte %zu: %02X instead of %02X", got.size(), want.size(), i,
             i < got.size() ? got[i] : 0, i < want.size() ? want[i] : 0);
    return text;
}

} // namespace transform_test
