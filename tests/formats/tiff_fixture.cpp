/*
 * Builds a small uncompressed TIFF in memory from a handful of numbers and reports where its parts
 * lie. Make fills the payload with seeded random samples, derives strips and directory entries
 * from the spec, fixes every offset, and only then writes bytes. Layout and writing are separate
 * passes that must agree on entry order, entry sizes and rounding to even offsets, because the
 * offsets written are those computed beforehand. The helpers above Make give both passes the same
 * answer on how large an entry's values are and where they go.
 */
#include "tiff_fixture.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <random>

namespace tiff_fixture
{

namespace
{

// Bytes per value for types 0 to 5. Higher types count as 4, so an entry of such a type that needs
// other sizes has to set Field and Count itself.
uint8_t TypeSize(uint16_t Type)
{
    static const uint8_t Sizes[6] = {0, 1, 1, 2, 4, 8};
    return Type < 6 ? Sizes[Type] : 4;
}

// A RATIONAL takes two elements of Values, numerator then denominator, so {72, 1} counts as one
// value.
uint32_t CountOf(const entry& Entry)
{
    if (Entry.Field)
        return Entry.Count;
    return (uint32_t)(Entry.Type == 5 ? Entry.Values.size() / 2 : Entry.Values.size());
}

uint64_t ValueBytes(const entry& Entry)
{
    return (uint64_t)CountOf(Entry) * TypeSize(Entry.Type);
}

// Entries with Field set are excluded, so no room is reserved for what their offset claims to
// point at.
bool OutOfLine(const entry& Entry)
{
    return !Entry.Field && ValueBytes(Entry) > 4;
}

void WriteValues(test_support::byte_writer& W, const entry& Entry)
{
    // A RATIONAL is written as its two 32-bit halves, hence 4 here although TypeSize gives 8.
    for (uint32_t Value : Entry.Values)
        switch (Entry.Type == 5 ? 4 : TypeSize(Entry.Type))
        {
        case 1: W.U8((uint8_t)Value); break;
        case 2: W.U16((uint16_t)Value); break;
        default: W.U32(Value); break;
        }
}

} // namespace

void Patch16(std::vector<uint8_t>& Bytes, uint64_t Offset, uint16_t Value, bool BigEndian)
{
    Bytes[Offset + (BigEndian ? 0 : 1)] = (uint8_t)(Value >> 8);
    Bytes[Offset + (BigEndian ? 1 : 0)] = (uint8_t)Value;
}

void Patch32(std::vector<uint8_t>& Bytes, uint64_t Offset, uint32_t Value, bool BigEndian)
{
    for (int i = 0; i < 4; i++)
        Bytes[Offset + i] = (uint8_t)(Value >> (8 * (BigEndian ? 3 - i : i)));
}

file Make(const spec& Spec)
{
    file File;
    uint32_t Samples = Spec.ColorSpace == 0 ? 3 : Spec.ColorSpace == 1 ? 4 : 1;
    uint32_t Planes = Spec.Planar ? Samples : 1;
    uint32_t PerPlane = Spec.Planar ? 1 : Samples;

    // Payload: random samples, padding bits clear unless asked for.
    File.BitsPerLine = (uint64_t)Spec.Width * PerPlane * Spec.BitDepth;
    File.BytesPerLine = (File.BitsPerLine + 7) / 8;
    File.Lines = (uint64_t)Spec.Height * Planes;
    File.PayloadSize = File.BytesPerLine * File.Lines;
    std::vector<uint8_t> Payload(File.PayloadSize);
    std::mt19937 Random(Spec.Seed);
    for (uint8_t& Byte : Payload)
        Byte = (uint8_t)Random();
    // The unused low bits of a line's last byte: 30 bits a line leave 30 % 8 = 6 used bits, so the
    // mask is 0xFF >> 6 = 3.
    uint8_t Mask = (uint8_t)(0xFF >> (File.BitsPerLine % 8));
    if (File.BitsPerLine % 8)
    {
        bool Padded = false;
        File.ExpectedInData.assign(File.PayloadSize, 0);
        for (uint64_t Line = 0; Line < File.Lines; Line++)
        {
            uint8_t& Last = Payload[(Line + 1) * File.BytesPerLine - 1];
            Last &= (uint8_t)~Mask;
            if (Spec.FirstPaddedLine && Line >= *Spec.FirstPaddedLine)
            {
                // The first padded line gets 1 to Mask, never 0, so at least one of its padding
                // bits is surely set. Later lines may draw 0.
                uint8_t Bits = Line == *Spec.FirstPaddedLine ? (uint8_t)(1 + Random() % Mask) : (uint8_t)Random();
                Last |= Bits & Mask;
                Padded = true;
            }
            if (Padded)
                File.ExpectedInData[(Line + 1) * File.BytesPerLine - 1] = Last & Mask;
        }
        if (!Padded)
            File.ExpectedInData.clear();
    }

    // Strips: RowsPerStrip lines each, plane after plane.
    uint32_t Rows = Spec.RowsPerStrip ? std::min(Spec.RowsPerStrip, Spec.Height) : Spec.Height;
    std::vector<uint32_t> Strips;
    if (Rows)
        for (uint32_t Plane = 0; Plane < Planes; Plane++)
            for (uint32_t Line = 0; Line < Spec.Height; Line += Rows)
                Strips.push_back((uint32_t)(std::min(Rows, Spec.Height - Line) * File.BytesPerLine));
    std::vector<uint32_t> Counts = Spec.StripByteCounts ? *Spec.StripByteCounts : Strips;
    // The number of offsets is needed now because it decides the directory's size, while their
    // values depend on that size. Tag 273 therefore starts as zeros and is filled in once the
    // payload offset is known.
    size_t OffsetCount = Spec.StripOffsets ? Spec.StripOffsets->size() : Strips.size();

    // Entries, by tag.
    std::vector<entry> Entries;
    // Remove wins over Replace, and the first replacement with the tag is used. A replacement for
    // a tag that isn't passed here, such as 278 when RowsPerStrip is 0, has no effect.
    auto Standard = [&](uint16_t Tag, uint16_t Type, std::vector<uint32_t> Values) {
        if (Spec.Remove.count(Tag))
            return;
        for (const entry& Replacement : Spec.Replace)
            if (Replacement.Tag == Tag)
            {
                Entries.push_back(Replacement);
                return;
            }
        entry Entry;
        Entry.Tag = Tag;
        Entry.Type = Type;
        Entry.Values = std::move(Values);
        Entries.push_back(Entry);
    };
    Standard(254, 4, {0});
    Standard(256, 4, {Spec.Width});
    Standard(257, 4, {Spec.Height});
    Standard(258, 3, std::vector<uint32_t>(Samples, Spec.BitDepth));
    Standard(259, 3, {1});
    Standard(262, 3, {Spec.ColorSpace == 2 ? 1u : 2u});
    Standard(273, 4, std::vector<uint32_t>(OffsetCount, 0));
    Standard(277, 3, {Samples});
    if (Spec.RowsPerStrip)
        Standard(278, 4, {Spec.RowsPerStrip});
    Standard(279, 4, Counts);
    Standard(284, 3, {Spec.Planar ? 2u : 1u});
    if (Spec.ColorSpace == 1)
        Standard(338, 3, {2});
    for (const entry& Extra : Spec.Add)
        Entries.push_back(Extra);
    // Stable, so an added entry that repeats a standard tag stays behind the standard one.
    std::stable_sort(Entries.begin(), Entries.end(), [](const entry& a, const entry& b) { return a.Tag < b.Tag; });

    // Layout: header, then directory and its values before or after the data.
    uint64_t IfdSize = 2 + 12 * Entries.size() + 4;
    uint64_t ValuesSize = 0;
    for (const entry& Entry : Entries)
        if (OutOfLine(Entry))
            ValuesSize += (ValueBytes(Entry) + 1) & ~1ULL;
    if (Spec.IfdAfterData)
    {
        File.PayloadOffset = 8;
        File.IfdOffset = (8 + File.PayloadSize + 1) & ~1ULL;
    }
    else
    {
        File.IfdOffset = 8;
        File.PayloadOffset = 8 + IfdSize + ValuesSize + Spec.GapBeforeData;
    }
    uint64_t ValuesOffset = File.IfdOffset + IfdSize;
    std::vector<uint32_t> Offsets;
    if (Spec.StripOffsets)
        Offsets = *Spec.StripOffsets;
    else
    {
        uint64_t Offset = File.PayloadOffset;
        for (uint32_t Count : Strips)
        {
            Offsets.push_back((uint32_t)Offset);
            Offset += Count;
        }
    }
    // A replaced tag 273 keeps the values the caller gave it.
    bool OffsetsReplaced = std::any_of(Spec.Replace.begin(), Spec.Replace.end(), [](const entry& e) { return e.Tag == 273; });
    for (entry& Entry : Entries)
        if (Entry.Tag == 273 && !OffsetsReplaced)
        {
            Entry.Values = Offsets;
            break;
        }

    test_support::byte_writer W(Spec.BigEndian);
    W.Text(Spec.BigEndian ? "MM" : "II");
    W.U16(42);
    W.U32((uint32_t)File.IfdOffset);
    auto WriteIfd = [&] {
        // Next advances over the same entries, with the same rounding, as the loop that writes the
        // values below. If the two differ, the stored offsets point at the wrong values.
        uint64_t Next = ValuesOffset;
        W.U16((uint16_t)Entries.size());
        for (const entry& Entry : Entries)
        {
            W.U16(Entry.Tag);
            W.U16(Entry.Type);
            W.U32(CountOf(Entry));
            if (Entry.Field)
                W.U32(*Entry.Field);
            else if (OutOfLine(Entry))
            {
                W.U32((uint32_t)Next);
                Next += (ValueBytes(Entry) + 1) & ~1ULL;
            }
            else
            {
                // A short value starts at the field's first byte in either byte order, and the
                // rest of the 4 bytes is filled up after it.
                size_t Start = W.Size();
                WriteValues(W, Entry);
                W.Fill(4 - (W.Size() - Start));
            }
        }
        W.U32(0);
        for (const entry& Entry : Entries)
            if (OutOfLine(Entry))
            {
                WriteValues(W, Entry);
                W.Align(2);
            }
    };
    if (Spec.IfdAfterData)
    {
        W.Bytes(Payload);
        // Matches the rounding in IfdOffset, which moves the directory up one byte after a payload
        // of odd size.
        W.Align(2);
        WriteIfd();
    }
    else
    {
        WriteIfd();
        W.Fill(Spec.GapBeforeData, 0xEE);
        W.Bytes(Payload);
    }
    W.Bytes(Spec.Trailer);
    File.Bytes = W.Data();
    return File;
}

} // namespace tiff_fixture
