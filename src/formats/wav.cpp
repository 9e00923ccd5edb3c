/*
 * Recognises RIFF and RF64 WAVE files, matches their format chunk to a row of the PCM table, and
 * hands on the bytes around the samples. ParseBuffer resets the state and starts a chunk walker,
 * which calls back into ChunkSize to correct a size and into Chunk to act on the contents. The
 * format chunk sets Flavor and BlockAlign, and ds64 sets the 64-bit sizes; both must come before
 * the data chunk, which uses them. That chunk makes the final decision on support, and later
 * chunks change nothing. The table and the format test are free functions, so another reader can
 * share them.
 */
#include "formats/wav.h"

#include "core/errors.h"

namespace
{

const char* const UndecodableTexts[] = {
    "file smaller than expected",
    "RIFF chunk size",
    "fmt  chunk size",
    "data chunk not found",
    "ds64 size",
    "ds64 dataSize not same as data size",
    "truncated chunk",
};
const char* const UnsupportedTexts[] = {
    "RF64 tableLength",
    "fmt FormatTag not WAVE_FORMAT_PCM 1 or 3",
    "fmt AvgBytesPerSec",
    "fmt BlockAlign",
    "fmt extension",
    "fmt cbSize",
    "fmt ValidBitsPerSample",
    "fmt ChannelMask",
    "fmt SubFormat not KSDATAFORMAT_SUBTYPE_PCM 00000001-0000-0010-8000-00AA00389B71",
    "fmt chunk not before data chunk",
    "ds64 chunk not before data chunk",
    "Flavor (SamplesPerSec / BitDepth / Channels / Endianness combination)",
    "data chunk size is not a multiple of BlockAlign",
    "extra data is big",
};
// Texts are looked up by issue code, so their order must follow the enums, including the places
// that fmt_issue fills: 2 here, 1 to 9 and 11 below. The asserts catch a missing text, not a
// swapped one.
static_assert(sizeof(UndecodableTexts) / sizeof(*UndecodableTexts) == wav_issue::undecodable::Max);
static_assert(sizeof(UnsupportedTexts) / sizeof(*UnsupportedTexts) == wav_issue::unsupported::Max);

const error_messages_registration Registration(error_kind::wav, UndecodableTexts, UnsupportedTexts);

using namespace wav_issue;

// Bytes after the sample data beyond which a file is refused: they travel
// uncompressed in the reversibility data.
constexpr uint64_t ExtraDataMax = 0x4000000;

} // namespace

// Positions within a rate: 8-bit unsigned, 16 and 24-bit signed for 1, 2, 4,
// 6 and 8 channels, then 32-bit signed and float for each count.
#define WAV_RATE(R)                                                                                                    \
    {R, 8, 1, 0}, {R, 8, 2, 0}, {R, 8, 4, 0}, {R, 8, 6, 0}, {R, 8, 8, 0}, {R, 16, 1, 1}, {R, 16, 2, 1},               \
        {R, 16, 4, 1}, {R, 16, 6, 1}, {R, 16, 8, 1}, {R, 24, 1, 1}, {R, 24, 2, 1}, {R, 24, 4, 1}, {R, 24, 6, 1},       \
        {R, 24, 8, 1}, {R, 32, 1, 1}, {R, 32, 1, 2}, {R, 32, 2, 1}, {R, 32, 2, 2}, {R, 32, 4, 1}, {R, 32, 4, 2},       \
        {R, 32, 6, 1}, {R, 32, 6, 2}, {R, 32, 8, 1}, {R, 32, 8, 2}
// The row number is the flavour value itself, so reordering rows changes what a stored number
// means. For rate code 1, 24-bit signed stereo is at position 11, giving row 25 + 11 = 36.
const wav_tested PCM_Tested[PCM_Flavor_Count] = {WAV_RATE(0), WAV_RATE(1), WAV_RATE(2)};
#undef WAV_RATE

uint8_t PCM_Flavor_Find(uint16_t FormatTag, uint16_t Channels, uint32_t SampleRate, uint16_t BitDepth)
{
    // The range tests must precede the casts below: 257 channels would otherwise narrow to 1 and
    // match a mono row.
    if ((FormatTag != 1 && FormatTag != 3) || Channels > 255 || BitDepth > 255)
        return 0xFF;
    // Signedness is derived, not read: tag 3 is float at any depth, otherwise 8 bits or fewer is
    // unsigned and more is signed. A 16-bit float gets format 2, which no 16-bit row has, so it is
    // not found.
    wav_tested Key{SampleRateToCode(SampleRate), (uint8_t)BitDepth, (uint8_t)Channels,
                   (uint8_t)(FormatTag == 3 ? 2 : BitDepth > 8 ? 1 : 0)};
    for (uint8_t Row = 0; Row < PCM_Flavor_Count; Row++)
        if (PCM_Tested[Row] == Key)
            return Row;
    return 0xFF;
}

uint8_t PCM_Flavor_BitDepth(uint8_t Row)
{
    return Row < PCM_Flavor_Count ? PCM_Tested[Row].BitDepth : 0;
}

uint8_t PCM_Flavor_Sign(uint8_t Row)
{
    // The fallback 0 is also the code for unsigned, so a caller that must tell the two apart has
    // to check the row first.
    return Row < PCM_Flavor_Count ? PCM_Tested[Row].Format : 0;
}

uint8_t PCM_Flavor_Channels(uint8_t Row)
{
    return Row < PCM_Flavor_Count ? PCM_Tested[Row].Channels : 0;
}

uint8_t PCM_Flavor_SampleRateCode(uint8_t Row)
{
    return Row < PCM_Flavor_Count ? PCM_Tested[Row].SampleRateCode : 0;
}

std::string PCM_Flavor_Name(uint8_t Row)
{
    if (Row >= PCM_Flavor_Count)
        return std::string();
    const wav_tested& Tested = PCM_Tested[Row];
    return PCM_Flavor_String(Tested.BitDepth, Tested.Format, false, Tested.Channels, Tested.SampleRateCode);
}

bool PCM_ChannelMask_IsAccepted(uint16_t Channels, uint32_t Mask, bool ForAvi)
{
    // A zero mask assigns no speakers and passes for any channel count the table holds.
    if (!Mask)
        return Channels == 1 || Channels == 2 || Channels == 4 || Channels == 6 || Channels == 8;
    // Each accepted mask sets as many bits as there are channels, for instance six in both 0x3F
    // and 0x60F. Only the second mask for 8 channels depends on the calling reader.
    switch (Channels)
    {
    case 1: return Mask == 0x4;
    case 2: return Mask == 0x3;
    case 4: return Mask == 0x107;
    case 6: return Mask == 0x3F || Mask == 0x60F;
    case 8: return Mask == 0x63F || (!ForAvi && Mask == 0xFF);
    default: return false;
    }
}

bool PCM_Format_Parse(input_base& Reader, uint64_t End, bool ForAvi, pcm_format& Format)
{
    auto Unsupported = [&](fmt_issue::unsupported::code Code) { Reader.Unsupported((error::unsupported::code)Code); };
    uint64_t& Cursor = Reader.Cursor;
    // Testing End < Cursor first keeps the unsigned subtraction from wrapping to a huge length.
    // The 16 bytes are the fields read below.
    if (End < Cursor || End - Cursor < 16)
    {
        Reader.Undecodable((error::undecodable::code)fmt_issue::undecodable::FmtChunkSize);
        return false;
    }

    Format.FormatTag = Reader.Get_L2();
    Format.Channels = Reader.Get_L2();
    Format.SamplesPerSec = Reader.Get_L4();
    Format.AvgBytesPerSec = Reader.Get_L4();
    Format.BlockAlign = Reader.Get_L2();
    Format.BitsPerSample = Reader.Get_L2();

    // The products are compared modulo 2^32, as the fields are stored.
    uint32_t BitsPerFrame = (uint32_t)Format.Channels * Format.BitsPerSample;
    // Both sides are in bits, which avoids a division. For 2 channels of 24 bits at 48000 Hz, 48 ×
    // 48000 = 2304000 must equal 288000 × 8. A mismatch is reported without stopping, so later
    // problems are reported too.
    if ((uint32_t)(Format.AvgBytesPerSec * 8u) != (uint32_t)(BitsPerFrame * Format.SamplesPerSec))
        Unsupported(fmt_issue::unsupported::FmtAvgBytesPerSec);
    if ((uint32_t)Format.BlockAlign * 8u != BitsPerFrame)
        Unsupported(fmt_issue::unsupported::FmtBlockAlign);

    // For tag 1, all that follows the 16 bytes must be zero and come in pairs; even a single zero
    // byte left over is refused. Tags other than 1 and 0xFFFE leave any extra bytes unread.
    if (Format.FormatTag == 1)
    {
        // WAVEFORMATEX with a cbSize of 0 and zero padding only.
        while (End - Cursor >= 2)
        {
            if (Reader.Get_L2())
            {
                Unsupported(fmt_issue::unsupported::FmtExtension);
                return false;
            }
            // A chunk that runs past the bytes at hand (a header-only parse)
            // ends at the first read that fails.
            if (Reader.HasBufferOverflow())
                return false;
        }
        if (End - Cursor == 1)
        {
            Unsupported(fmt_issue::unsupported::FmtExtension);
            return false;
        }
    }
    else if (Format.FormatTag == 0xFFFE)
    {
        // The extension is a 2-byte cbSize plus the 22 bytes it announces, so the whole chunk is
        // 40 bytes.
        if (End - Cursor != 24)
        {
            Unsupported(fmt_issue::unsupported::FmtExtension);
            return false;
        }
        if (Reader.Get_L2() != 22)
        {
            Unsupported(fmt_issue::unsupported::FmtCbSize);
            return false;
        }
        if (Reader.Get_L2() != Format.BitsPerSample)
            Unsupported(fmt_issue::unsupported::FmtValidBitsPerSample);
        Format.ChannelMask = Reader.Get_L4();
        bool KnownCount = Format.Channels == 1 || Format.Channels == 2 || Format.Channels == 4 ||
                          Format.Channels == 6 || Format.Channels == 8;
        // For AVI, a channel count outside the table skips the mask test; the flavour lookup below
        // refuses it anyway.
        if ((KnownCount || !ForAvi) && !PCM_ChannelMask_IsAccepted(Format.Channels, Format.ChannelMask, ForAvi))
            Unsupported(fmt_issue::unsupported::FmtChannelMask);
        // {tag-0000-0010-8000-00AA00389B71}
        Format.FormatTag = (uint16_t)Reader.Get_L4();
        // The GUID mixes byte orders: its two 16-bit fields are read as one little-endian word, so
        // bytes 00 00 10 00 give 0x00100000, while the last eight bytes are compared in file
        // order.
        uint32_t Base1 = Reader.Get_L4();
        uint32_t Base2 = Reader.Get_B4();
        uint32_t Base3 = Reader.Get_B4();
        if (Base1 != 0x00100000 || Base2 != 0x800000AA || Base3 != 0x00389B71)
            Unsupported(fmt_issue::unsupported::FmtSubFormat);
    }

    Format.Row = PCM_Flavor_Find(Format.FormatTag, Format.Channels, Format.SamplesPerSec, Format.BitsPerSample);
    if (Format.Row == 0xFF)
        Unsupported(fmt_issue::unsupported::Flavor);
    // True means only that the lookup was reached; Row may still be 0xFF and errors may have been
    // reported.
    return true;
}

wav::wav(errors* Errors_) : input_base_uncompressed_audio(Errors_, error_kind::wav, false) {}

std::string wav::Flavor_String() const
{
    return "WAV/" + PCM_Flavor_Name((uint8_t)Flavor);
}

void wav::ParseBuffer()
{
    if (Buffer.Size() < 12)
        return;
    const uint8_t* Data = Buffer.Data();
    auto B4 = [&](size_t Offset) {
        return (uint32_t)Data[Offset] << 24 | (uint32_t)Data[Offset + 1] << 16 | (uint32_t)Data[Offset + 2] << 8 |
               Data[Offset + 3];
    };
    uint32_t Magic = B4(0);
    RF64 = Magic == FourCC("RF64");
    if ((Magic != FourCC("RIFF") && !RF64) || B4(8) != FourCC("WAVE"))
        return;

    // Everything a previous parse left is reset before the walk. Flavor becomes all ones, so its
    // low byte is 0xFF, the "no row" value that Data tests.
    SetDetected();
    Flavor = (uint64_t)-1;
    AudioDataSize = (uint64_t)-1;
    Cursor = 0;
    BigEndian = false;
    Ds64DataSize = 0;
    BlockAlign = 0;
    DataFlag = false;
    DataBegin_ = DataEnd_ = 0;

    riff_chunks::rules Rules;
    Rules.FormId = FourCC("RIFF");
    // With the alias, an RF64 form reaches the callbacks under the RIFF key, so they tell the two
    // apart by the RF64 flag.
    Rules.FileFormAlias = FourCC("RF64");
    riff_chunks Walk(*this, *this, Rules);
    // Walk is a local object, so the pointer is valid only during the call below and is cleared
    // right after it.
    Walker = &Walk;
    riff_chunks::result Result = Walk.Walk(Lookup_File, ActionFlags[Action_HeaderOnly]);
    Walker = nullptr;

    switch (Result)
    {
    case riff_chunks::result::FormSize: Undecodable(undecodable::RiffChunkSize); break;
    case riff_chunks::result::TruncatedChunk: Undecodable(undecodable::TruncatedChunk); break;
    case riff_chunks::result::Done:
        if (!DataFlag)
            Undecodable(undecodable::DataChunkNotFound);
        break;
    }
}

void wav::ChunkSize(uint32_t Lookup, uint64_t Key, uint64_t& Size)
{
    if (Walker->Depth() == 1)
    {
        // Level 1 is the file itself, so this is the number of bytes from the cursor to its end.
        const uint64_t Left = Walker->LevelEnd(1) - Cursor;
        // An RF64 file keeps its real size in ds64 and all ones in the
        // header: the form runs to the end until ds64 says where it ends.
        if (RF64 && Key == FormKey("RIFF", "WAVE") && Size == 0xFFFFFFFFu - 4 && !DataFlag)
            Size = Left;
        // Whatever follows the form that held the samples is one chunk.
        if (DataFlag)
            Size = Left;
    }
    if (Lookup == Lookup_Wave && Key == FourCC("data") && !DataFlag)
    {
        // In RF64, all ones in the 32-bit field defers to ds64, and any other value must agree
        // with it. The ds64 size is used either way.
        if (RF64)
        {
            if (Size != 0xFFFFFFFF && Size != Ds64DataSize)
                Undecodable(undecodable::Ds64DataSize);
            Size = Ds64DataSize;
        }
        AudioDataSize = Size;
    }
}

uint32_t wav::Chunk(uint32_t Lookup, uint64_t Key)
{
    switch (Lookup)
    {
    case Lookup_File:
        if (Key == FormKey("RIFF", "WAVE") && !DataFlag)
        {
            // Entering the form makes the walker descend into it; the returned lookup is what its
            // chunks are then reported under.
            Walker->Enter();
            return Lookup_Wave;
        }
        return Lookup_Other;
    case Lookup_Wave:
        // After the samples, every chunk belongs to the bytes after them and
        // changes nothing: a second "data" chunk would be a second record of
        // the same file.
        if (DataFlag)
            return Lookup_Other;
        if (Key == FourCC("fmt "))
            Format();
        else if (Key == FourCC("data"))
            Data();
        else if (Key == FourCC("ds64"))
            Ds64();
        return Lookup_Other;
    default:
        return Lookup_Other;
    }
}

void wav::Ds64()
{
    const uint64_t End = Walker->ChunkEnd();
    // 28 bytes cover three 8-byte sizes and the 4-byte table length.
    if (End - Cursor < 28)
    {
        Undecodable(undecodable::Ds64Size);
        return;
    }
    // The RIFF size counts from the form type; the form cannot end past the
    // level that holds it.
    const size_t Depth = Walker->Depth();
    const uint64_t RiffSize = Get_L8();
    const uint64_t From = Walker->FormTypeOffset();
    const uint64_t Limit = Walker->LevelEnd(Depth - 1);
    // Comparing with Limit - From avoids overflow in From + RiffSize. With From 8 and Limit 1000,
    // a size of 500 ends the form at 508, and a size of 2000 is cut to 1000.
    Walker->SetLevelEnd(Depth, From <= Limit && RiffSize <= Limit - From ? From + RiffSize : Limit);
    Ds64DataSize = Get_L8();
    Cursor += 8; // sample count
    if (Get_L4())
        Unsupported(unsupported::RF64_TableLength);
}

void wav::Format()
{
    pcm_format Values;
    bool Complete = PCM_Format_Parse(*this, Walker->ChunkEnd(), false, Values);
    // Stored before the error check, so Data can still test alignment and count samples when the
    // format was refused.
    BlockAlign = Values.BlockAlign;
    if (!Complete || HasErrors())
        return;
    if (Values.Row != 0xFF)
        Flavor = Values.Row;
    if (RatesOut && !RatesOut->SampleRate)
        RatesOut->SampleRate = Values.SamplesPerSec;
}

void wav::Data()
{
    DataFlag = true;
    const uint64_t End = Walker->ChunkEnd();
    DataBegin_ = Cursor;
    DataEnd_ = End;
    // Reported only when there is no earlier error, so a format chunk that was refused is not also
    // reported as absent.
    if (!HasErrors() && (uint8_t)Flavor == 0xFF)
        Unsupported(fmt_issue::unsupported::FmtNotBeforeData);
    // A BlockAlign of 0 would divide by zero. With 6, a chunk of 1000 bytes gives 166 whole frames
    // and 4 bytes over, so it is unsupported.
    if (BlockAlign)
    {
        uint64_t Bytes = End - Cursor;
        if (Bytes % BlockAlign)
            Unsupported(unsupported::DataNotBlockAligned);
        if (RatesOut && !RatesOut->SampleCount)
            RatesOut->SampleCount = Bytes / BlockAlign;
    }
    // A header-only parse may hold fewer bytes than End, and the unsigned subtraction would then
    // wrap.
    if (!ActionFlags[Action_HeaderOnly] && Buffer.Size() - End > ExtraDataMax)
        Unsupported(unsupported::ExtraDataBig);
    if (!HasErrors())
        SetSupported();

    if (!HandOffWanted())
        return;
    // The cursor still stands on the first sample, so the two views are the bytes before and after
    // the samples, which are themselves left out. An unsupported file hands off empty views.
    if (IsSupported())
        HandOff(buffer_view(Buffer.Data(), Cursor), buffer_view(Buffer.Data() + End, Buffer.Size() - End),
                buffer_view());
    else
        HandOff(buffer_view(), buffer_view(), buffer_view());
}
