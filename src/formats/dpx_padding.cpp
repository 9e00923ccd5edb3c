// Padding bits of DPX payloads: the searches for a set padding bit and the
// in-data that keeps every padding bit of a payload that has one.
#include "formats/dpx.h"

#include <algorithm>
#include <cstring>

bool dpx_padding_layout::HasPattern() const
{
    for (uint8_t Byte : Pattern)
        if (Byte)
            return true;
    return false;
}

uint8_t dpx_padding_layout::MaskAt(uint64_t Offset) const
{
    uint64_t InLine = Offset % LineBytes;
    return InLine < DataBytes ? Pattern[InLine % 8] : TailMask[InLine - DataBytes];
}

namespace
{

uint64_t Load8(const uint8_t* p)
{
    uint64_t Value;
    std::memcpy(&Value, p, 8);
    return Value;
}

// First byte of Data[0, Size) with a bit of the 8-byte pattern set. The
// pattern repeats every 2 or 4 bytes and every region starts on such a step,
// so the pattern applies from the region's start.
uint64_t ScanRegion(const uint8_t* Data, uint64_t Size, const uint8_t Pattern[8])
{
    uint64_t P = Load8(Pattern);
    uint64_t i = 0;
    while (Size - i >= 256)
    {
        const uint8_t* Block = Data + i;
        uint64_t Or = 0;
        for (int j = 0; j < 256; j += 8)
            Or |= Load8(Block + j) & P;
        if (Or)
            break;
        i += 256;
    }
    for (; i < Size; i++)
        if (Data[i] & Pattern[i % 8])
            return i;
    return Size;
}

} // namespace

uint64_t dpx::Padding_FastSearch(const uint8_t* Payload, const dpx_padding_layout& Layout)
{
    return ScanRegion(Payload, Layout.PayloadSize(), Layout.Pattern);
}

uint64_t dpx::Padding_FullSearch(const uint8_t* Payload, const dpx_padding_layout& Layout)
{
    bool Pattern = Layout.HasPattern();
    for (uint64_t Line = 0; Line < Layout.Lines; Line++)
    {
        const uint8_t* Start = Payload + Line * Layout.LineBytes;
        if (Pattern)
        {
            uint64_t Found = ScanRegion(Start, Layout.DataBytes, Layout.Pattern);
            if (Found < Layout.DataBytes)
                return Line * Layout.LineBytes + Found;
        }
        for (int i = 0; i < Layout.TailBytes; i++)
            if (Start[Layout.DataBytes + i] & Layout.TailMask[i])
                return Line * Layout.LineBytes + Layout.DataBytes;
    }
    return Layout.PayloadSize();
}

uint64_t dpx::Padding_TailSearch(const uint8_t* Payload, const dpx_padding_layout& Layout)
{
    if (!Layout.TailBytes)
        return Layout.PayloadSize();
    for (uint64_t Line = 0; Line < Layout.Lines; Line++)
    {
        const uint8_t* Tail = Payload + Line * Layout.LineBytes + Layout.DataBytes;
        for (int i = 0; i < Layout.TailBytes; i++)
            if (Tail[i] & Layout.TailMask[i])
                return Line * Layout.LineBytes + Layout.DataBytes;
    }
    return Layout.PayloadSize();
}

uint64_t dpx::Padding_Search(const uint8_t* Payload, const dpx_padding_layout& Layout)
{
    if (!Layout.TailBytes)
        return Layout.HasPattern() ? Padding_FastSearch(Payload, Layout) : Layout.PayloadSize();
    return Padding_FullSearch(Payload, Layout);
}

void dpx::InData_Fill(const uint8_t* Payload, const dpx_padding_layout& Layout, uint64_t From)
{
    uint64_t Size = Layout.PayloadSize();
    if (InData_.Size() != Size)
    {
        InData_.Create(Size);
        InDataKnownZero_ = 0;
    }
    InDataUsed_ = true;

    // Bytes below both the first set padding bit and the known-zero prefix
    // are zero already; everything from the lower of the two is rewritten,
    // from the start of its line (or 8-byte unit).
    uint64_t Start = std::min(From, InDataKnownZero_);
    uint64_t Line = Layout.LineBytes ? Start / Layout.LineBytes : 0;
    uint64_t InLine = Layout.LineBytes ? Start % Layout.LineBytes : 0;
    if (Layout.TailBytes || InLine >= Layout.DataBytes)
        InLine = 0;
    InLine -= InLine % 8;
    uint64_t P = Load8(Layout.Pattern);
    uint8_t* Out = InData_.Data();
    for (; Line < Layout.Lines; Line++, InLine = 0)
    {
        uint64_t Base = Line * Layout.LineBytes;
        uint64_t i = InLine;
        if (P)
        {
            for (; i < Layout.DataBytes && Layout.DataBytes - i >= 8; i += 8)
            {
                uint64_t Value = Load8(Payload + Base + i) & P;
                std::memcpy(Out + Base + i, &Value, 8);
            }
            for (; i < Layout.DataBytes; i++)
                Out[Base + i] = Payload[Base + i] & Layout.Pattern[i % 8];
        }
        else if (i < Layout.DataBytes)
            std::memset(Out + Base + i, 0, Layout.DataBytes - i);
        for (int t = 0; t < Layout.TailBytes; t++)
            Out[Base + Layout.DataBytes + t] = Payload[Base + Layout.DataBytes + t] & Layout.TailMask[t];
    }
    InDataKnownZero_ = From;
}

void dpx::PaddingBits()
{
    dpx_padding_layout Layout = PaddingLayout(Flavor, Width, Height);
    uint64_t Size = Layout.PayloadSize();
    const uint8_t* Payload = Buffer[PayloadOffset_];
    uint64_t Found;
    if (ActionFlags[Action_CheckPadding])
        Found = Padding_Search(Payload, Layout);
    else
    {
        // Without the padding check only the line ends are looked at (a few
        // bytes per line); when one holds a set bit, the in-data keeps every
        // padding bit of the payload, from its first byte.
        Found = Padding_TailSearch(Payload, Layout);
        if (Found < Size)
        {
            InData_Fill(Payload, Layout, 0);
            return;
        }
    }
    if (Found >= Size)
    {
        InDataUsed_ = false;
        return;
    }
    InData_Fill(Payload, Layout, Found);
}
