/*
 * Writes an OpenEXR file into memory in one forward pass: magic and version, attributes, a closing
 * zero byte, the line offset table, the scan lines and the trailer. The value helpers return bare
 * bytes, and Make puts the names, types and sizes around them. Make sizes the lines from Width,
 * Height and SampleBytes alone, so a spec may carry a window or channel list that disagrees with
 * them.
 */
#include "exr_fixture.h"

#include "support/byte_writer.h"

#include <random>

namespace exr_fixture
{

std::vector<uint8_t> ChannelList(const std::vector<channel>& Channels)
{
    test_support::byte_writer W;
    for (const channel& Channel : Channels)
    {
        W.Text(Channel.Name).U8(0);
        W.U32(Channel.PixelType).U8(Channel.Linear).Fill(3);
        W.U32((uint32_t)Channel.SamplingX).U32((uint32_t)Channel.SamplingY);
    }
    // An empty name ends the list: three one-letter channels take 3 x 18 + 1 = 55 bytes.
    W.U8(0);
    return W.Data();
}

std::vector<uint8_t> Box(int32_t MinX, int32_t MinY, int32_t MaxX, int32_t MaxY)
{
    test_support::byte_writer W;
    W.U32((uint32_t)MinX).U32((uint32_t)MinY).U32((uint32_t)MaxX).U32((uint32_t)MaxY);
    return W.Data();
}

std::vector<uint8_t> Int(uint32_t Value)
{
    test_support::byte_writer W;
    W.U32(Value);
    return W.Data();
}

std::vector<uint8_t> Float(float Value)
{
    test_support::byte_writer W;
    W.F32(Value);
    return W.Data();
}

std::vector<uint8_t> Rational(uint32_t Numerator, uint32_t Denominator)
{
    test_support::byte_writer W;
    W.U32(Numerator).U32(Denominator);
    return W.Data();
}

// Window maxima are inclusive, so 5 x 3 gives the box 0, 0, 4, 2.
std::vector<attribute> Standard(uint32_t Width, uint32_t Height)
{
    return {
        {"channels", "chlist", ChannelList({{"B"}, {"G"}, {"R"}})},
        {"compression", "compression", {0}},
        {"dataWindow", "box2i", Box(0, 0, (int32_t)Width - 1, (int32_t)Height - 1)},
        {"displayWindow", "box2i", Box(0, 0, (int32_t)Width - 1, (int32_t)Height - 1)},
        {"lineOrder", "lineOrder", {0}},
        {"pixelAspectRatio", "float", Float(1.0f)},
        {"screenWindowCenter", "v2f", std::vector<uint8_t>(8, 0)},
        {"screenWindowWidth", "float", Float(1.0f)},
    };
}

file Make(const spec& Spec)
{
    test_support::byte_writer W;
    W.B32(0x762f3101).B32(Spec.VersionField);
    for (const attribute& Attribute : Spec.Attributes)
    {
        W.Text(Attribute.Name).U8(0).Text(Attribute.Type).U8(0);
        W.U32((uint32_t)Attribute.Value.size()).Bytes(Attribute.Value);
    }
    W.U8(0);
    file File;
    File.TableOffset = W.Size();
    File.PayloadOffset = File.TableOffset + 8ULL * Spec.Height;
    // Each line starts with its number and byte count, 8 bytes: the default line takes 8 + 3 x 2 x
    // 5 = 38.
    uint64_t LineSize = 8 + 3ULL * Spec.SampleBytes * Spec.Width;
    for (uint32_t Line = 0; Line < Spec.Height; Line++)
        W.U64(File.PayloadOffset + Line * LineSize);
    // The fixed seed repeats the same samples on each run.
    std::mt19937 Random(Spec.Seed);
    for (uint32_t Line = 0; Line < Spec.Height; Line++)
    {
        W.U32(Line).U32((uint32_t)(LineSize - 8));
        for (uint64_t i = 0; i < LineSize - 8; i++)
            W.U8((uint8_t)Random());
    }
    File.PayloadSize = LineSize * Spec.Height;
    W.Bytes(Spec.Trailer);
    File.Bytes = W.Data();
    return File;
}

} // namespace exr_fixture
