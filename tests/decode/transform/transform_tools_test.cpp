// Cross-checks of the pixel transforms against files made by ffmpeg and
// ImageMagick: the payload the reader cuts out of a tool-made DPX, TIFF,
// OpenEXR or AVI v210 file equals what the transforms write from the same
// samples into the plane RawFrame_Create lays out for the reader's flavour,
// as one slice and as a grid of slices (seams inside packing units).
//
// The samples are random noise the test makes and hands to the tools as raw
// input of the same depth, so that no tool converts them; the OpenEXR samples
// (half floats the tool computes) come back through ffmpeg's own decoder.
#include "transform_fixture.h"

#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/raw_frame_layouts.h"
#include "formats/tiff.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using namespace transform_test;

namespace
{

// Samples of a picture in file order (R, G, B, A or Y), pixel after pixel.
struct samples
{
    uint64_t width = 0, height = 0;
    int components = 0;
    int depth = 0;
    std::vector<uint32_t> v; // pixel (x, y) component c at (y W + x) C + c
};

samples Noise(uint64_t width, uint64_t height, int components, int depth, std::mt19937& rng)
{
    samples s{width, height, components, depth, {}};
    s.v.resize(width * height * components);
    std::uniform_int_distribution<uint32_t> value(0, (uint32_t(1) << depth) - 1);
    for (uint32_t& x : s.v)
        x = value(rng);
    return s;
}

// An ffmpeg raw pixel format.
struct raw_format
{
    const char* pix_fmt;
    int components;
    int depth;
    bool big_endian;
    bool gbr_planar; // planes G, B, R (then A)
};

void Put(std::string& out, uint32_t v, int bytes, bool big_endian)
{
    if (bytes == 1)
        out += char(v);
    else if (big_endian)
        out += {char(v >> 8), char(v)};
    else
        out += {char(v), char(v >> 8)};
}

// The samples as ffmpeg's rawvideo of that pixel format holds them.
std::string Raw(const samples& s, const raw_format& f)
{
    std::string out;
    int bytes = f.depth > 8 ? 2 : 1;
    uint64_t pixels = s.width * s.height;
    if (f.gbr_planar)
    {
        for (int c : {1, 2, 0, 3})
            if (c < s.components)
                for (uint64_t i = 0; i < pixels; ++i)
                    Put(out, s.v[i * s.components + c], bytes, f.big_endian);
        return out;
    }
    for (uint32_t v : s.v)
        Put(out, v, bytes, f.big_endian);
    return out;
}

std::string Raw16(const samples& s)
{
    std::string out;
    for (uint32_t v : s.v)
        Put(out, v, 2, false);
    return out;
}

// ImageMagick quantizes to a depth by truncation twice (once for the image,
// once in the writer), so the values it writes are not those it was given;
// they are read back through ImageMagick's own reader as 16-bit samples,
// from which the file's values at its depth follow exactly by rounding.
samples FromRaw16(const std::string& raw, uint64_t width, uint64_t height, int components, int depth)
{
    samples s{width, height, components, depth, {}};
    double max = double((uint32_t(1) << depth) - 1);
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
    {
        uint32_t q = uint8_t(raw[i]) | uint32_t(uint8_t(raw[i + 1])) << 8;
        s.v.push_back(uint32_t(std::lround(q * max / 65535.0)));
    }
    return s;
}

// What a reader found in a file.
struct payload
{
    bool supported = false;
    uint64_t flavor = 0;
    uint64_t width = 0, height = 0;
    std::vector<uint8_t> bytes; // the payload with the reader's in-data removed
};

template <class reader_type>
payload Read(const std::string& path)
{
    payload p;
    std::string file = test_support::ReadFile(path);
    reader_type reader(nullptr);
    reader.ActionFlags.set(Action_Encode);
    reader.ActionFlags.set(Action_CheckPadding);
    reader.KeepHandOff = true;
    if (reader.Parse(buffer_view((const uint8_t*)file.data(), file.size())) || !reader.IsSupported())
        return p;
    p.supported = true;
    p.flavor = reader.Flavor;
    p.width = reader.Width;
    p.height = reader.Height;
    p.bytes.assign(file.begin() + reader.PayloadOffset(), file.begin() + reader.PayloadEnd());
    // Padding bits that are set come back through the in-data, combined with
    // the payload by exclusive or when it has the payload's length.
    if constexpr (!std::is_same_v<reader_type, exr>)
    {
        buffer_view in = reader.InData();
        if (in.Size() == p.bytes.size())
            for (size_t i = 0; i < p.bytes.size(); ++i)
                p.bytes[i] ^= in.Data()[i];
    }
    return p;
}

// The layout of the transform tests for a reader's flavour word.
const layout* Find(raw_frame_kind kind, uint64_t flavor)
{
    for (const layout& l : Layouts())
        if (l.kind == kind && (kind == RawFrame_EXR || kind == RawFrame_AVI || l.flavor == flavor))
            return &l;
    return nullptr;
}

// The picture the decoded lines carry for that layout: the samples at the
// stream's depth (TIFF rows of 2, 4 and 6 bits are coded as 8-bit streams,
// the grey ones of 2 and 4 bits as RGB).
picture Picture(const layout& l, const samples& s)
{
    picture p;
    p.width = s.width;
    p.height = s.height;
    p.components = l.components;
    int shift = l.coded_bits - s.depth;
    for (uint64_t i = 0; i < s.width * s.height; ++i)
        for (int c = 0; c < l.components; ++c)
            p.k.push_back(s.v[i * s.components + (s.components == 1 ? 0 : c)] << shift);
    return p;
}

// Writes the picture through the transforms into a frame laid out by
// RawFrame_Create for the file's flavour, as one slice and as a grid of
// 3 x 2 slices, and compares with the file's payload.
void ExpectPayload(const std::string& what, raw_frame_kind kind, const payload& file, const picture& p, std::mt19937& rng)
{
    ASSERT_TRUE(file.supported) << what << ": the reader refused the tool's file";
    ASSERT_EQ(file.width, p.width) << what;
    ASSERT_EQ(file.height, p.height) << what;
    const layout* l = Find(kind, file.flavor);
    ASSERT_NE(l, nullptr) << what << ": no layout for flavour word " << file.flavor;
    for (uint64_t n : {1, 3})
    {
        uint64_t m = n == 1 || p.height < 2 ? 1 : 2;
        raw_frame frame;
        frame.Kind = kind;
        frame.Flavor = file.flavor;
        bool rgb = l->colour_kind == 0;
        RawFrame_Create(frame, p.width, p.height,
                        CreateFlags_Make(uint64_t(l->coded_bits), !rgb || l->components > 1, l->components == 4, kind == RawFrame_AVI ? 1 : 0,
                                         0, rgb ? 1 : 0, n));
        ASSERT_EQ(frame.PlaneCount(), 1u) << what;
        Junk(frame, rng);
        ASSERT_TRUE(Write(frame, *l, p, Grid(n, m), n, m)) << what;
        EXPECT_EQ(Diff(PlaneBytes(frame), file.bytes), "") << what << " (" << l->name << "), " << n << " x " << m << " slices";
    }
}

std::string Size(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

namespace
{

// One ffmpeg output: raw input of that pixel format written by the encoder
// in the same pixel format (no conversion), with the expected flavour row.
struct ffmpeg_case
{
    raw_format format;
    uint64_t row;
};

// One ffmpeg run writes every case at widths 7 and 8; each file is checked.
void ExpectFfmpeg(const std::string& encoder, const char* extension, raw_frame_kind kind, const std::vector<ffmpeg_case>& cases,
                  std::mt19937& rng)
{
    test_support::temp_dir dir;
    std::vector<samples> pictures;
    std::vector<std::string> names;
    std::string inputs, outputs;
    for (uint64_t width : {7, 8})
        for (const ffmpeg_case& c : cases)
        {
            const raw_format& f = c.format;
            std::string index = std::to_string(names.size());
            pictures.push_back(Noise(width, 5, f.components, f.depth, rng));
            inputs += std::string(" -f rawvideo -pix_fmt ") + f.pix_fmt + " -s " + Size(width, 5) + " -i " +
                      dir.Write(index + ".raw", Raw(pictures.back(), f));
            outputs += " -map " + index + " -frames:v 1 " + encoder + " -pix_fmt " + f.pix_fmt + " " + dir.File(index + "." + extension);
            names.push_back("ffmpeg " + std::string(extension) + " " + f.pix_fmt + " " + Size(width, 5));
        }
    std::string command = "ffmpeg -v error -y" + inputs + outputs;
    ASSERT_EQ(test_support::Run(command + " >/dev/null 2>&1"), 0) << command;
    for (size_t i = 0; i < names.size(); ++i)
    {
        std::string path = dir.File(std::to_string(i) + "." + extension);
        payload file = kind == RawFrame_DPX ? Read<dpx>(path) : Read<tiff>(path);
        EXPECT_EQ(file.flavor & 0xFF, cases[i % cases.size()].row) << names[i];
        const layout* l = Find(kind, file.flavor);
        ASSERT_NE(l, nullptr) << names[i] << ": flavour word " << file.flavor;
        ExpectPayload(names[i], kind, file, Picture(*l, pictures[i]), rng);
    }
}

} // namespace

TEST(TransformTools, DpxFromFfmpeg)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    std::mt19937 rng(11);
    ExpectFfmpeg("-c:v dpx", "dpx", RawFrame_DPX,
                 {{{"rgb24", 3, 8, false, false}, 0},
                  {{"rgba", 4, 8, false, false}, 8},
                  {{"rgb48le", 3, 16, false, false}, 6},
                  {{"rgb48be", 3, 16, true, false}, 7},
                  {{"rgba64le", 4, 16, false, false}, 14},
                  {{"rgba64be", 4, 16, true, false}, 15},
                  {{"gbrp10le", 3, 10, false, true}, 1},
                  {{"gbrp10be", 3, 10, true, true}, 2},
                  {{"gbrp12le", 3, 12, false, true}, 3},
                  {{"gbrp12be", 3, 12, true, true}, 5},
                  {{"gray", 1, 8, false, false}, 16},
                  {{"gray16le", 1, 16, false, false}, 20},
                  {{"gray16be", 1, 16, true, false}, 21}},
                 rng);
}

TEST(TransformTools, TiffFromFfmpeg)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    std::mt19937 rng(14);
    ExpectFfmpeg("-c:v tiff -compression_algo raw", "tif", RawFrame_TIFF,
                 {{{"rgb24", 3, 8, false, false}, 0},
                  {{"rgb48le", 3, 16, false, false}, 1},
                  {{"rgba", 4, 8, false, false}, 3},
                  {{"rgba64le", 4, 16, false, false}, 4},
                  {{"gray", 1, 8, false, false}, 5},
                  {{"gray16le", 1, 16, false, false}, 6}},
                 rng);
}

namespace
{

// One ImageMagick output: the picture's components and depth, the options
// that write it, the expected flavour row.
struct magick_case
{
    int components;
    int depth;
    const char* options;
    uint64_t row;
    bool even_width_only = false;
};

// Writes one file per case and width with ImageMagick (one run per width and
// colour, each case from a clone of one noise picture), reads every file back
// through ImageMagick (one run per width and colour) and checks each.
void ExpectMagick(const char* format, raw_frame_kind kind, const std::vector<magick_case>& cases, std::mt19937& rng)
{
    test_support::temp_dir dir;
    struct made
    {
        const magick_case* c;
        uint64_t width;
        std::string path, back, name;
    };
    std::vector<made> files;
    std::string command = "true";
    for (uint64_t width : {7, 8})
        for (int components : {1, 3})
        {
            std::string raw = components == 1 ? "gray:" : "rgb:";
            std::string group = std::to_string(width) + "-" + std::to_string(components);
            std::string in = dir.Write(group + ".raw", Raw16(Noise(width, 5, components, 16, rng)));
            std::string write = " && convert -size " + Size(width, 5) + " -depth 16 -endian LSB " + raw + in;
            std::string back = " && convert";
            size_t first = files.size();
            for (const magick_case& c : cases)
            {
                if (c.components != components || (c.even_width_only && width % 2))
                    continue;
                std::string name = std::to_string(files.size());
                files.push_back({&c, width, dir.File(name + "." + format), dir.File(group + "-back-" + std::to_string(files.size() - first)),
                                 std::string("ImageMagick ") + format + " " + c.options + " " + Size(width, 5)});
                write += std::string(" \\( +clone ") + c.options + " -write " + format + ":" + files.back().path + " +delete \\)";
                back += " " + files.back().path;
            }
            if (files.size() == first)
                continue;
            command += write + " null:" + back + " -set colorspace sRGB -depth 16 -endian LSB +adjoin " + raw + dir.File(group + "-back-%d");
        }
    ASSERT_EQ(test_support::Run("(" + command + ") >/dev/null 2>&1"), 0) << command;
    for (const made& f : files)
    {
        samples picture = FromRaw16(test_support::ReadFile(f.back), f.width, 5, f.c->components, f.c->depth);
        ASSERT_EQ(picture.v.size(), f.width * 5 * f.c->components) << f.name;
        payload file = kind == RawFrame_DPX ? Read<dpx>(f.path) : Read<tiff>(f.path);
        EXPECT_EQ(file.flavor & 0xFF, f.c->row) << f.name;
        const layout* l = Find(kind, file.flavor);
        ASSERT_NE(l, nullptr) << f.name << ": flavour word " << file.flavor;
        ExpectPayload(f.name, kind, file, Picture(*l, picture), rng);
    }
}

} // namespace

TEST(TransformTools, DpxFromImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    std::mt19937 rng(12);
    // Its 12- and 16-bit RGB lines at odd widths do not end on a 32-bit word
    // and its file size field does not tell so (the reader refuses them);
    // its 12-bit luma is filled to 16 bits, a layout without a flavour. It
    // writes DPX big-endian whatever -endian says.
    ExpectMagick("dpx", RawFrame_DPX,
                 {{3, 8, "-depth 8", 0},
                  {3, 10, "-depth 10", 2},
                  {3, 12, "-depth 12", 5, true},
                  {3, 16, "-depth 16 -endian MSB", 7, true},
                  {1, 8, "-depth 8", 16},
                  {1, 10, "-depth 10", 17},
                  {1, 16, "-depth 16", 21, true}},
                 rng);
}

TEST(TransformTools, TiffFromImageMagick)
{
    ASSERT_TRUE(test_support::Programs({"convert"}));
    std::mt19937 rng(13);
    const char* lsb = " -interlace none -compress none -define tiff:endian=lsb";
    const char* msb = " -interlace none -compress none -define tiff:endian=msb";
    const char* planar = " -interlace plane -compress none -define tiff:endian=lsb";
    const char* planar_msb = " -interlace plane -compress none -define tiff:endian=msb";
    std::vector<std::string> options;
    std::vector<magick_case> cases;
    struct row
    {
        int components, depth;
        const char* endian;
        uint64_t row;
    };
    const row Rows[] = {
        {3, 8, lsb, 0},         {3, 16, lsb, 1},         {3, 16, msb, 2},         {1, 8, lsb, 5},         {1, 16, lsb, 6},
        {1, 16, msb, 7},        {3, 12, lsb, 8},         {1, 12, lsb, 9},         {1, 10, lsb, 10},       {3, 10, lsb, 11},
        {1, 14, lsb, 12},       {3, 14, lsb, 13},        {1, 2, lsb, 14},         {1, 4, lsb, 15},        {1, 6, lsb, 16},
        {3, 2, lsb, 17},        {3, 4, lsb, 18},         {3, 6, lsb, 19},         {3, 8, planar, 20},     {3, 16, planar, 21},
        {3, 16, planar_msb, 22}, {3, 10, planar, 23},    {3, 12, planar, 24},     {3, 14, planar, 25},    {3, 2, planar, 26},
        {3, 4, planar, 27},     {3, 6, planar, 28},      {3, 10, msb, 11},        {1, 12, msb, 9},
    };
    options.reserve(std::size(Rows));
    for (const row& r : Rows)
    {
        options.push_back("-depth " + std::to_string(r.depth) + r.endian);
        cases.push_back({r.components, r.depth, options.back().c_str(), r.row});
    }
    ExpectMagick("tiff", RawFrame_TIFF, cases, rng);
}

namespace
{

// The half float of a float that came from a half float (exact).
uint32_t HalfFromFloat(float value)
{
    uint32_t f;
    std::memcpy(&f, &value, 4);
    uint32_t sign = (f >> 16) & 0x8000;
    int32_t exponent = int32_t((f >> 23) & 0xFF);
    uint32_t mantissa = f & 0x7FFFFF;
    if (exponent == 0xFF) // infinity, NaN
        return sign | 0x7C00 | (mantissa >> 13) | (mantissa ? 0x200 : 0);
    if (exponent == 0 && mantissa == 0)
        return sign;
    int32_t e = exponent - 127 + 15;
    if (e >= 1)
        return sign | uint32_t(e) << 10 | mantissa >> 13;
    // Subnormal half: the value is mantissa_h x 2^-24.
    return sign | ((mantissa | 0x800000) >> (14 - e));
}

float FloatFromHalf(uint32_t h)
{
    uint32_t sign = (h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t f;
    if (exponent == 0x1F)
        f = sign | 0x7F800000 | mantissa << 13;
    else if (exponent)
        f = sign | (exponent - 15 + 127) << 23 | mantissa << 13;
    else if (mantissa)
    {
        // Subnormal half: normalize.
        int e = -1;
        do
        {
            mantissa <<= 1;
            ++e;
        } while (!(mantissa & 0x400));
        f = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
    }
    else
        f = sign;
    float value;
    std::memcpy(&value, &f, 4);
    return value;
}

} // namespace

TEST(TransformTools, ExrFromFfmpeg)
{
    // Random finite half floats, handed to ffmpeg as 32-bit floats (exact)
    // and written back as half floats.
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    std::mt19937 rng(16);
    test_support::temp_dir dir;
    std::vector<picture> pictures;
    std::string command = "ffmpeg -v error -y", outputs;
    for (uint64_t width : {7, 8})
    {
        picture p;
        p.width = width;
        p.height = 5;
        p.components = 3;
        uint64_t pixels = width * 5;
        p.k.resize(pixels * 3);
        std::uniform_int_distribution<uint32_t> half(0, 0x7BFF); // positive, finite
        std::string raw(pixels * 3 * 4, '\0');
        const int components[] = {1, 2, 0}; // planes G, B, R
        for (uint32_t& v : p.k)
            v = half(rng);
        for (int plane = 0; plane < 3; ++plane)
            for (uint64_t i = 0; i < pixels; ++i)
            {
                float value = FloatFromHalf(p.k[i * 3 + components[plane]]);
                std::memcpy(&raw[(plane * pixels + i) * 4], &value, 4);
            }
        std::string name = std::to_string(width);
        command += " -f rawvideo -pix_fmt gbrpf32le -s " + Size(width, 5) + " -i " + dir.Write(name + ".raw", raw);
        outputs += " -map " + std::to_string(pictures.size()) + " -frames:v 1 -c:v exr -format half -compression none " + dir.File(name + ".exr");
        pictures.push_back(p);
    }
    ASSERT_EQ(test_support::Run(command + outputs + " >/dev/null 2>&1"), 0) << command + outputs;
    for (const picture& p : pictures)
        ExpectPayload("ffmpeg OpenEXR " + Size(p.width, 5), RawFrame_EXR, Read<exr>(dir.File(std::to_string(p.width) + ".exr")), p, rng);
}

TEST(TransformTools, ExrFromImageMagick)
{
    // The half floats ImageMagick computes from 16-bit samples come back
    // through ffmpeg's decoder as 32-bit floats.
    ASSERT_TRUE(test_support::Programs({"convert", "ffmpeg"}));
    std::mt19937 rng(15);
    test_support::temp_dir dir;
    std::string command = "true";
    for (uint64_t width : {7, 8})
    {
        std::string name = std::to_string(width);
        std::string in = dir.Write(name + ".raw", Raw16(Noise(width, 5, 3, 16, rng)));
        command += " && convert -size " + Size(width, 5) + " -depth 16 -endian LSB rgb:" + in + " -compress none exr:" +
                   dir.File(name + ".exr") + " && ffmpeg -v error -y -i " + dir.File(name + ".exr") +
                   " -f rawvideo -pix_fmt gbrpf32le " + dir.File(name + ".float");
    }
    ASSERT_EQ(test_support::Run("(" + command + ") >/dev/null 2>&1"), 0) << command;
    for (uint64_t width : {7, 8})
    {
        std::string name = std::to_string(width);
        std::string floats = test_support::ReadFile(dir.File(name + ".float"));
        uint64_t pixels = width * 5;
        ASSERT_EQ(floats.size(), pixels * 3 * 4);
        picture p;
        p.width = width;
        p.height = 5;
        p.components = 3;
        p.k.resize(pixels * 3);
        // Planes G, B, R.
        const int components[] = {1, 2, 0};
        for (int plane = 0; plane < 3; ++plane)
            for (uint64_t i = 0; i < pixels; ++i)
            {
                float value;
                std::memcpy(&value, floats.data() + (plane * pixels + i) * 4, 4);
                p.k[i * 3 + components[plane]] = HalfFromFloat(value);
            }
        ExpectPayload("ImageMagick OpenEXR " + Size(width, 5), RawFrame_EXR, Read<exr>(dir.File(name + ".exr")), p, rng);
    }
}

namespace
{

// The first video payload of an AVI file, where the reader's header-only
// walk of its in-data puts it (as at restore time).
payload AviFirstFrame(const std::string& path)
{
    payload p;
    std::string file = test_support::ReadFile(path);
    avi encoder(nullptr);
    encoder.ActionFlags.set(Action_Encode);
    encoder.KeepHandOff = true;
    if (encoder.Parse(buffer_view((const uint8_t*)file.data(), file.size())) || !encoder.IsSupported())
        return p;
    const buffer_view& in = encoder.LastHandOff().In;
    std::vector<uint8_t> in_data(in.Data(), in.Data() + in.Size());
    avi walk(nullptr);
    walk.ActionFlags.set(Action_Encode);
    walk.ActionFlags.set(Action_HeaderOnly);
    walk.KeepHandOff = true;
    if (walk.Parse(buffer_view(in_data.data(), in_data.size())) || !walk.IsSupported())
        return p;
    for (const auto& position : walk.Positions)
        if (position.Type == avi::position::Video)
        {
            if (position.Size > file.size() || position.SourceOffset > file.size() - position.Size)
                return p;
            p.supported = true;
            p.flavor = encoder.Flavor;
            p.width = encoder.Width;
            p.height = encoder.Height;
            p.bytes.assign(file.begin() + position.SourceOffset, file.begin() + position.SourceOffset + position.Size);
            break;
        }
    return p;
}

} // namespace

TEST(TransformTools, AviV210FromFfmpeg)
{
    ASSERT_TRUE(test_support::Programs({"ffmpeg"}));
    std::mt19937 rng(17);
    test_support::temp_dir dir;
    std::vector<picture> pictures;
    std::string command = "ffmpeg -v error -y", outputs;
    const layout* l = Find(RawFrame_AVI, 0);
    ASSERT_NE(l, nullptr);
    // Widths are multiples of 48 (v210 lines of whole 128-byte groups).
    for (uint64_t width : {48, 96})
    {
        uint64_t height = width == 48 ? 3 : 2;
        picture p = RandomPicture(*l, width, height, rng);
        // ffmpeg's v210 encoder clips to 4-1019 (0-3 and 1020-1023 are
        // reserved in SDI); the pictures stay inside.
        for (std::vector<uint32_t>* plane : {&p.y, &p.cb, &p.cr})
            for (uint32_t& v : *plane)
                v = std::clamp(v, 4u, 1019u);
        std::string raw;
        for (const std::vector<uint32_t>* plane : {&p.y, &p.cb, &p.cr})
            for (uint32_t v : *plane)
                Put(raw, v, 2, false);
        std::string name = std::to_string(width);
        command += " -f rawvideo -pix_fmt yuv422p10le -s " + Size(width, height) + " -i " + dir.Write(name + ".raw", raw);
        outputs += " -map " + std::to_string(pictures.size()) + " -frames:v 1 -c:v v210 " + dir.File(name + ".avi");
        pictures.push_back(p);
    }
    ASSERT_EQ(test_support::Run(command + outputs + " >/dev/null 2>&1"), 0) << command + outputs;
    for (const picture& p : pictures)
        ExpectPayload("ffmpeg AVI v210 " + Size(p.width, p.height), RawFrame_AVI,
                      AviFirstFrame(dir.File(std::to_string(p.width) + ".avi")), p, rng);
}
