/*
 * Builds small WAV, RF64, AIFF and AVI files in memory for the reader tests. Each builder writes
 * chunks through a byte_writer and fills payloads with Pattern, so the content is fixed by the
 * arguments. The format body is shared between WAV files and AVI audio streams. Avi also notes
 * where each payload lies, and AviRestore does the reverse job of joining in-data and payloads
 * into a file again.
 */
#include "riff_fixture.h"

namespace riff_fixture
{

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed)
{
    std::vector<uint8_t> Bytes(Size);
    // The values run from 1 to 255 and are never 0, so payload bytes differ from zero padding.
    // Seed 1 starts with 8, 21, 34. The i >> 8 term shifts the sequence after each 256 bytes.
    for (size_t i = 0; i < Size; i++)
        Bytes[i] = (uint8_t)((i * 13 + Seed * 7 + (i >> 8)) % 255 + 1);
    return Bytes;
}

namespace
{
// In the extensible form the tag field holds 0xFFFE and the real tag moves to the start of the
// sub-format. ValidBits of 0 stands for all of Bits. The plain form ends with Extra, whatever
// bytes the caller put there.
void FmtBody(byte_writer& W, const fmt& F)
{
    W.L16(F.Extensible ? 0xFFFE : F.Tag);
    W.L16(F.Channels);
    W.L32(F.Rate);
    W.L32(F.Rate * F.BlockAlign());
    W.L16(F.BlockAlign());
    W.L16(F.Bits);
    if (F.Extensible)
    {
        W.L16(F.CbSize);
        W.L16(F.ValidBits ? F.ValidBits : F.Bits);
        W.L32(F.Mask);
        W.L32(F.Tag);
        W.L32(F.SubFormatBase);
        W.B32(0x800000AA);
        W.B32(0x00389B71);
    }
    else
        W.Bytes(F.Extra);
}
} // namespace

void FmtChunk(byte_writer& W, const fmt& F)
{
    W.OpenChunk("fmt ");
    FmtBody(W, F);
    W.CloseChunk();
}

std::vector<uint8_t> Wav(const fmt& F, uint32_t DataBytes, const std::vector<uint8_t>& Trailer)
{
    byte_writer W;
    W.OpenChunk("RIFF");
    W.Text("WAVE");
    FmtChunk(W, F);
    W.OpenChunk("data");
    W.Bytes(Pattern(DataBytes));
    W.CloseChunk();
    W.CloseChunk();
    // Written after the RIFF chunk is closed, so these bytes lie outside its declared size.
    W.Bytes(Trailer);
    return W.Data();
}

// The RIFF and data headers are written by hand, because their declared sizes come from the layout
// and may disagree with the real ones. With Ds64 set, the block align must not be 0, as the sample
// count is divided by it.
std::vector<uint8_t> Rf64(const rf64& Layout)
{
    byte_writer W;
    W.Text("RF64");
    W.L32(Layout.RiffHeaderSize);
    W.Text("WAVE");
    size_t Ds64At = W.Size();
    if (Layout.Ds64)
    {
        W.OpenChunk("ds64");
        // Holds the place of the RIFF size, which is known only when the whole file is written.
        W.L64(0);
        // The value -1 asks for the true data size; any other value is written as given.
        W.L64(Layout.Ds64DataSize == (uint64_t)-1 ? Layout.DataBytes : Layout.Ds64DataSize);
        W.L64(Layout.DataBytes / Layout.Format.BlockAlign());
        W.L32(Layout.TableLength);
        W.CloseChunk();
    }
    FmtChunk(W, Layout.Format);
    W.Text("data");
    W.L32(Layout.DataDeclared);
    W.Bytes(Pattern(Layout.DataBytes));
    if (Layout.DataBytes & 1)
        W.U8(0);
    if (Layout.Ds64)
    {
        // A Ds64RiffSize of 0 asks for the true size, which leaves out the first 8 bytes. The ds64
        // chunk starts at 12 and its body 8 bytes later, so the loop fills bytes 20 to 27, lowest
        // byte first.
        uint64_t RiffSize = Layout.Ds64RiffSize ? Layout.Ds64RiffSize : W.Size() - 8;
        for (int i = 0; i < 8; i++)
            W.Data()[Ds64At + 8 + i] = (uint8_t)(RiffSize >> (8 * i));
    }
    return W.Data();
}

// Compression may be null for plain AIFF; otherwise it must point to at least four characters.
void CommChunk(byte_writer& W, uint16_t Channels, uint32_t Frames, uint16_t Bits, long double Rate,
               const char* Compression)
{
    W.OpenChunk("COMM");
    W.B16(Channels);
    W.B32(Frames);
    W.B16(Bits);
    W.Extended80(Rate);
    if (Compression)
    {
        W.Text(std::string(Compression, 4));
        W.U8(0); // empty Pascal-string name, padded to even
        W.U8(0);
    }
    W.CloseChunk();
}

std::vector<uint8_t> Aiff(uint16_t Channels, uint16_t Bits, long double Rate, const char* Compression,
                          uint32_t SampleBytes, uint32_t SsndOffset)
{
    byte_writer W(true);
    W.OpenChunk("FORM");
    W.Text(Compression ? "AIFC" : "AIFF");
    if (Compression)
    {
        W.OpenChunk("FVER");
        W.B32(0xA2805140);
        W.CloseChunk();
    }
    // Sample sizes are rounded up to whole bytes: 2 channels of 20 bits take 6 bytes a frame. With
    // 16 bits a frame is 4 bytes, so 40 sample bytes make 10 frames. A frame size of 0 gives 0
    // frames instead of a division by zero.
    uint32_t FrameBytes = Channels * ((Bits + 7) / 8);
    CommChunk(W, Channels, FrameBytes ? SampleBytes / FrameBytes : 0, Bits, Rate, Compression);
    W.OpenChunk("SSND");
    // The offset is only declared; the samples follow directly whatever its value.
    W.B32(SsndOffset);
    W.B32(0);
    W.Bytes(Pattern(SampleBytes));
    W.CloseChunk();
    W.CloseChunk();
    return W.Data();
}

std::vector<uint8_t> VideoStrf(uint32_t Width, uint32_t Height, uint16_t BitCount, const char* Compression,
                               uint32_t SizeImage)
{
    byte_writer W;
    W.L32(40);
    W.L32(Width);
    W.L32(Height);
    W.L16(1);
    W.L16(BitCount);
    W.Text(std::string(Compression, 4));
    // Without a given size, 8 bytes for 3 pixels are assumed: 48 x 2 gives 256. The product is
    // taken in 64 bits so that large pictures do not wrap before the division.
    W.L32(SizeImage ? SizeImage : (uint32_t)((uint64_t)Width * Height * 8 / 3));
    W.Fill(16);
    return W.Data();
}

std::vector<uint8_t> AudioStrf(const fmt& F)
{
    byte_writer W;
    FmtBody(W, F);
    return W.Data();
}

avi_stream VideoStream(uint32_t Width, uint32_t Height)
{
    avi_stream Stream;
    Stream.Type = "vids";
    Stream.Handler = 0x76323130; // "v210"
    Stream.Strf = VideoStrf(Width, Height);
    return Stream;
}

avi_stream AudioStream(const fmt& F)
{
    avi_stream Stream;
    Stream.Type = "auds";
    // Avi writes the handler big-endian, so the tag is placed with its low byte first: tag 1
    // becomes 0x01000000 and appears as 01 00 00 00.
    Stream.Handler = (uint32_t)(F.Tag & 0xFF) << 24 | (uint32_t)(F.Tag >> 8) << 16;
    Stream.Scale = F.BlockAlign();
    Stream.Rate = F.Rate * F.BlockAlign();
    Stream.Strf = AudioStrf(F);
    return Stream;
}

namespace
{

// Writes a list of chunks, calling itself for nested lists. Seed is shared by reference and grows
// with each chunk, so that neighbouring payloads differ and a swap would show.
void Chunks(byte_writer& W, const std::vector<avi_chunk>& List, const avi_layout& Layout, std::vector<avi_payload>& Payloads,
            bool InMovi, uint8_t& Seed)
{
    for (const avi_chunk& Chunk : List)
    {
        if (Chunk.Id == "LIST")
        {
            W.OpenChunk("LIST");
            W.Text("rec ");
            // FFmpeg reads the chunks of a list inside "movi" as packets.
            Chunks(W, Chunk.Nested, Layout, Payloads, InMovi, Seed);
            W.CloseChunk(Layout.PadOdd);
            continue;
        }
        W.OpenChunk(Chunk.Id.c_str());
        // Taken after the chunk header and before the content, so the offset is that of the first
        // payload byte. Video gets track 0, audio track 1; chunks with other IDs are written but
        // not noted.
        if (InMovi && (Chunk.Id == "00dc" || Chunk.Id == "00db" || Chunk.Id == "01wb"))
            Payloads.push_back({(uint16_t)(Chunk.Id == "01wb"), W.Size(), Chunk.Size});
        W.Bytes(Pattern(Chunk.Size, ++Seed));
        W.CloseChunk(Layout.PadOdd);
    }
}

void Movi(byte_writer& W, const std::vector<avi_chunk>& List, const avi_layout& Layout, std::vector<avi_payload>& Payloads,
          uint8_t& Seed)
{
    W.OpenChunk("LIST");
    W.Text("movi");
    Chunks(W, List, Layout, Payloads, true, Seed);
    W.CloseChunk(Layout.PadOdd);
}

} // namespace

avi_file Avi(const avi_layout& Layout)
{
    avi_file File;
    byte_writer W;
    uint8_t Seed = 0;
    W.OpenChunk("RIFF");
    W.Text("AVI ");
    W.OpenChunk("LIST");
    W.Text("hdrl");
    W.OpenChunk("avih");
    W.Fill(56, 0);
    W.CloseChunk();
    for (const avi_stream& Stream : Layout.Streams)
    {
        W.OpenChunk("LIST");
        W.Text("strl");
        W.OpenChunk("strh");
        W.Text(Stream.Type);
        W.B32(Stream.Handler);
        W.Fill(12);
        W.L32(Stream.Scale);
        W.L32(Stream.Rate);
        // The fields above take 28 bytes, so StrhSize must not be less; 56 leaves 28 bytes to
        // fill.
        W.Fill(Stream.StrhSize - 28);
        W.CloseChunk();
        W.OpenChunk("strf");
        W.Bytes(Stream.Strf);
        W.CloseChunk();
        W.CloseChunk();
    }
    if (Layout.OddJunk)
    {
        W.OpenChunk("JUNK");
        W.Text("abc");
        W.CloseChunk(Layout.PadOdd);
    }
    W.CloseChunk();
    Movi(W, Layout.Movi, Layout, File.Payloads, Seed);
    if (Layout.Index)
    {
        W.OpenChunk("idx1");
        // Filler of 16 bytes for each payload noted so far, not real entries; those of the AVIX
        // part come later and are not counted.
        W.Bytes(Pattern(16 * File.Payloads.size(), 99));
        W.CloseChunk();
    }
    W.CloseChunk();
    if (!Layout.Avix.empty())
    {
        W.OpenChunk("RIFF");
        W.Text("AVIX");
        Movi(W, Layout.Avix, Layout, File.Payloads, Seed);
        W.CloseChunk();
    }
    File.Bytes = W.Data();
    return File;
}

// Puts each payload back at its position in the in-data. With 10 bytes of in-data, offsets 4 and 7
// and sizes 3 and 2, the result is 4 + 3 + 3 + 2 + 3 = 15 bytes. Offsets must not decrease or pass
// the end of InData, and the other two lists need an entry for each. Equal offsets put payloads
// back to back.
std::vector<uint8_t> AviRestore(const std::vector<uint8_t>& InData, const std::vector<uint64_t>& Offsets,
                                const std::vector<uint64_t>& SourceOffsets, const std::vector<uint32_t>& Sizes,
                                const std::vector<uint8_t>& Source)
{
    std::vector<uint8_t> Out;
    uint64_t From = 0;
    for (size_t i = 0; i < Offsets.size(); i++)
    {
        Out.insert(Out.end(), InData.begin() + From, InData.begin() + Offsets[i]);
        Out.insert(Out.end(), Source.begin() + SourceOffsets[i], Source.begin() + SourceOffsets[i] + Sizes[i]);
        From = Offsets[i];
    }
    // The rest after the last payload; with no payloads this copies the whole in-data.
    Out.insert(Out.end(), InData.begin() + From, InData.end());
    return Out;
}

} // namespace riff_fixture
