/*
 * Builds DPX files in memory so that tests know each payload bit. Make draws samples from a seeded
 * generator through a packer, which grows the payload and an equally long mask of its non-sample
 * bits side by side. The payload comes first because the header stores the total file size; Header
 * then yields the bytes up to the payload offset, and payload and trailer are appended.
 * ExpectedInData finally combines mask and bytes into the padding a reader should find.
 */
#include "dpx_fixture.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cstring>

namespace dpx_fixture
{

// Tests pick flavours by position, such as 1 and 2 for 10-bit RGB FilledA in little and big
// endian, so inserting or reordering rows changes what they exercise.
const row Rows[22] = {
    {50, 8, false, 0, "DPX/Raw/RGB/8bit/U/LE"},
    {50, 10, false, 1, "DPX/Raw/RGB/10bit/U/LE/FilledA"},
    {50, 10, true, 1, "DPX/Raw/RGB/10bit/U/BE/FilledA"},
    {50, 12, false, 1, "DPX/Raw/RGB/12bit/U/LE/FilledA"},
    {50, 12, true, 0, "DPX/Raw/RGB/12bit/U/BE/Packed"},
    {50, 12, true, 1, "DPX/Raw/RGB/12bit/U/BE/FilledA"},
    {50, 16, false, 0, "DPX/Raw/RGB/16bit/U/LE"},
    {50, 16, true, 0, "DPX/Raw/RGB/16bit/U/BE"},
    {51, 8, false, 0, "DPX/Raw/RGBA/8bit/U/LE"},
    {51, 10, false, 1, "DPX/Raw/RGBA/10bit/U/LE/FilledA"},
    {51, 10, true, 1, "DPX/Raw/RGBA/10bit/U/BE/FilledA"},
    {51, 12, false, 1, "DPX/Raw/RGBA/12bit/U/LE/FilledA"},
    {51, 12, true, 0, "DPX/Raw/RGBA/12bit/U/BE/Packed"},
    {51, 12, true, 1, "DPX/Raw/RGBA/12bit/U/BE/FilledA"},
    {51, 16, false, 0, "DPX/Raw/RGBA/16bit/U/LE"},
    {51, 16, true, 0, "DPX/Raw/RGBA/16bit/U/BE"},
    {6, 8, false, 0, "DPX/Raw/Y/8bit/U/LE"},
    {6, 10, true, 1, "DPX/Raw/Y/10bit/U/BE/FilledA"},
    {6, 10, true, 2, "DPX/Raw/Y/10bit/U/BE/FilledB"},
    {6, 12, true, 0, "DPX/Raw/Y/12bit/U/BE/Packed"},
    {6, 16, false, 0, "DPX/Raw/Y/16bit/U/LE"},
    {6, 16, true, 0, "DPX/Raw/Y/16bit/U/BE"},
};

// Index must be 0 to 21, as nothing checks it. Only these four fields change; size, offsets and
// payload options keep their values.
void spec::SetRow(int Index)
{
    Descriptor = Rows[Index].Descriptor;
    BitDepth = Rows[Index].BitDepth;
    BigEndian = Rows[Index].BigEndian;
    Packing = Rows[Index].Packing;
}

// Needs the payload to really sit at PayloadOffset, which rules out specs with an offset above
// 65536, where Header keeps 2048 bytes.
std::vector<uint8_t> file::ExpectedInData() const
{
    std::vector<uint8_t> In(PayloadSize);
    bool Any = false;
    for (uint64_t i = 0; i < PayloadSize; i++)
    {
        In[i] = Bytes[PayloadOffset + i] & PaddingMask[i];
        Any = Any || In[i];
    }
    if (!Any)
        In.clear();
    return In;
}

std::vector<uint8_t> Header(const spec& Spec, uint64_t FileSize)
{
    test_support::byte_writer W(Spec.BigEndian);
    W.Text(Spec.BigEndian ? "SDPX" : "XPDS");
    W.U32(Spec.OffsetToImageData);
    W.FixedText(Spec.Version, 8);
    W.U32(Spec.TotalFileSize ? Spec.TotalFileSize : (uint32_t)FileSize);
    W.U32(Spec.DittoKey);
    W.U32(1664);
    W.U32(Spec.IndustryHeaderLength);
    W.U32(0);
    W.FixedText("frame.dpx", 100);
    W.FixedText("2024:01:01:00:00:00", 24);
    W.FixedText(Spec.Creator, 100);
    // This and the later fills run up to an absolute offset, so each field after them stays at its
    // place whatever was written before.
    W.Fill(660 - W.Size());
    W.U32(Spec.EncryptionKey);
    W.Fill(768 - W.Size());
    W.U16(Spec.Orientation);
    W.U16(Spec.Elements);
    W.U32(Spec.Width);
    W.U32(Spec.Height);
    // Element 1.
    W.U32(Spec.DataSign);
    W.U32(0).U32(0xFFFFFFFF).U32(1023).U32(0xFFFFFFFF);
    W.U8(Spec.Descriptor).U8(2).U8(2).U8(Spec.BitDepth);
    W.U16(Spec.Packing);
    W.U16(Spec.Encoding);
    W.U32(Spec.ElementOffset);
    W.U32(Spec.EndOfLinePadding);
    W.U32(0);
    W.FixedText("", 32);
    // Elements 2 to 8 unused.
    W.Fill(1408 - W.Size(), 0xFF);
    W.Fill(1556 - W.Size());
    W.FixedText(Spec.InputDevice, 32);
    W.Fill(1724 - W.Size());
    W.U32(Spec.FrameRateOriginal);
    W.Fill(1940 - W.Size());
    W.U32(Spec.TemporalRate);
    W.Fill(2048 - W.Size());
    std::vector<uint8_t> Bytes = W.Data();
    // Huge offsets are for headers that lie; the header stays 2048 bytes then.
    uint32_t PayloadOffset = Spec.ElementOffset ? Spec.ElementOffset : Spec.OffsetToImageData;
    // The resize works both ways: offset 1664 cuts the industry fields off, 8192 adds zeros after
    // byte 2048. Either way the payload can be appended directly.
    if (PayloadOffset <= 65536)
        Bytes.resize(PayloadOffset, 0);
    return Bytes;
}

namespace
{

class packer
{
public:
    packer(const spec& Spec_) : Spec(Spec_), Random(Spec_.Seed) {}

    // Padding bits of Mask, each set with the spec's density.
    uint32_t Pad(uint32_t Mask)
    {
        uint32_t Value = 0;
        // Returns before drawing from Random, so with density 0 the generator serves samples
        // alone.
        if (!Spec.PaddingDensity)
            return 0;
        // One draw per mask bit: density 32768 sets about half of them, 65536 sets them all
        // because a draw is at most 65535.
        for (int b = 0; b < 32; b++)
            if ((Mask >> b) & 1 && (Random() & 0xFFFF) < Spec.PaddingDensity)
                Value |= 1u << b;
        return Value;
    }
    uint32_t Sample() { return Random() & ((1u << Spec.BitDepth) - 1); }

    // Value and Mask are split in the same byte order, so entry i of the mask describes byte i of
    // the payload.
    void Put(uint64_t Value, uint64_t Mask, int Bytes)
    {
        for (int i = 0; i < Bytes; i++)
        {
            int Shift = 8 * (Spec.BigEndian ? Bytes - 1 - i : i);
            Payload.push_back((uint8_t)(Value >> Shift));
            PaddingMask.push_back((uint8_t)(Mask >> Shift));
        }
    }
    // Pads the line to the next 32-bit word with padding bytes.
    void EndLine(uint64_t LineStart)
    {
        if (Spec.Unpadded)
            return;
        // Rounds relative to the start of the line: 15 bytes of 8-bit RGB at width 5 get one
        // padding byte.
        while ((Payload.size() - LineStart) % 4)
        {
            Payload.push_back((uint8_t)Pad(0xFF));
            PaddingMask.push_back(0xFF);
        }
    }

    // Samples fill 32-bit words from the least significant end: three 10-bit
    // samples per word (FilledA above two padding bits), or a continuous
    // stream of 12-bit samples.
    void Words(uint64_t Samples, int BitsPerSample, int FirstBit, bool Continuous)
    {
        // 64 bits wide so that a 12-bit sample starting at bit 24 keeps its upper part until the
        // word is flushed.
        uint64_t Word = 0, Used = 0;
        int Bit = FirstBit;
        for (uint64_t s = 0; s < Samples; s++)
        {
            uint64_t Value = Sample();
            if (Continuous)
            {
                Word |= Value << Bit;
                Used |= ((1ULL << BitsPerSample) - 1) << Bit;
                Bit += BitsPerSample;
                if (Bit >= 32)
                {
                    FlushWord(Word, Used);
                    Bit -= 32;
                    // Carries the rest of a split sample: one placed at bit 24 ends at 36, so its
                    // top 4 bits open the next word. When it ends exactly at 32, both values
                    // become 0 and no extra word follows.
                    Word = Value >> (BitsPerSample - Bit);
                    Used = (1ULL << Bit) - 1;
                }
            }
            else
            {
                Word |= Value << Bit;
                Used |= ((1ULL << BitsPerSample) - 1) << Bit;
                Bit += BitsPerSample;
                // Flushes once another sample no longer fits. Starting at bit 2 gives 12, 22, 32;
                // starting at 0 gives 10, 20, 30; both hold three samples.
                if (Bit + BitsPerSample > 32)
                {
                    FlushWord(Word, Used);
                    Word = Used = 0;
                    Bit = FirstBit;
                }
            }
        }
        // In a last partial word the free sample places count as padding too: one FilledA sample
        // gives mask 0xFFFFF003.
        if (Used)
            FlushWord(Word, Used);
    }
    void FlushWord(uint64_t Word, uint64_t Used)
    {
        uint32_t Mask = ~(uint32_t)Used;
        Put((uint32_t)Word | Pad(Mask), Mask, 4);
    }

    const spec& Spec;
    std::mt19937 Random;
    std::vector<uint8_t> Payload;
    std::vector<uint8_t> PaddingMask;
};

} // namespace

file Make(const spec& Spec)
{
    packer P(Spec);
    int Components = Spec.Descriptor == 50 ? 3 : Spec.Descriptor == 51 ? 4 : 1;
    uint64_t LineSamples = (uint64_t)Spec.Width * Components;
    // The whole image is one run, so a word may hold samples of two lines: two luma lines of 4
    // samples take 3 words instead of 4.
    if (Spec.BitDepth == 10 && Spec.Altern)
        P.Words(LineSamples * Spec.Height, 10, Spec.Packing == 2 ? 0 : 2, false);
    else
        for (uint32_t y = 0; y < Spec.Height; y++)
        {
            uint64_t Start = P.Payload.size();
            switch (Spec.BitDepth)
            {
            case 8:
                for (uint64_t s = 0; s < LineSamples; s++)
                    P.Put(P.Sample(), 0, 1);
                break;
            case 16:
                for (uint64_t s = 0; s < LineSamples; s++)
                    P.Put(P.Sample(), 0, 2);
                break;
            case 10:
                P.Words(LineSamples, 10, Spec.Packing == 2 ? 0 : 2, false);
                break;
            case 12:
                if (Spec.Packing == 0)
                    P.Words(LineSamples, 12, 0, true);
                else
                    for (uint64_t s = 0; s < LineSamples; s++)
                    {
                        // FilledA moves the sample up and leaves the low 4 bits as padding;
                        // otherwise the high 4 bits are.
                        uint32_t Mask = Spec.Packing == 1 ? 0x000F : 0xF000;
                        uint32_t Value = Spec.Packing == 1 ? P.Sample() << 4 : P.Sample();
                        P.Put(Value | P.Pad(Mask), Mask, 2);
                    }
                break;
            }
            P.EndLine(Start);
        }

    file File;
    // Must follow the same rule as Header, or the recorded offset would not match where the
    // payload is appended.
    File.PayloadOffset = Spec.ElementOffset ? Spec.ElementOffset : Spec.OffsetToImageData;
    File.PayloadSize = P.Payload.size();
    File.PaddingMask = P.PaddingMask;
    uint64_t Size = File.PayloadOffset + File.PayloadSize + Spec.Trailer.size();
    File.Bytes = Header(Spec, Size);
    File.Bytes.insert(File.Bytes.end(), P.Payload.begin(), P.Payload.end());
    File.Bytes.insert(File.Bytes.end(), Spec.Trailer.begin(), Spec.Trailer.end());
    return File;
}

} // namespace dpx_fixture
