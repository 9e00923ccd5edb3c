#include "formats/aiff.h"

#include "core/errors.h"

#include <cmath>

namespace
{

const char* const UndecodableTexts[] = {
    "file smaller than expected",
    "FORM chunk size",
    "COMM chunk size",
    "truncated chunk",
};
const char* const UnsupportedTexts[] = {
    "COMM compressionType not known PCM",
    "COMM chunk not before data chunk",
    "Flavor (sampleRate / sampleSize / numChannels / Sign / Endianness combination)",
    "SSND offset not 0",
    "SSND data size is not a multiple of the sample frame size",
};
static_assert(sizeof(UndecodableTexts) / sizeof(*UndecodableTexts) == aiff_issue::undecodable::Max);
static_assert(sizeof(UnsupportedTexts) / sizeof(*UnsupportedTexts) == aiff_issue::unsupported::Max);

const error_messages_registration Registration(error_kind::aiff, UndecodableTexts, UnsupportedTexts);

using namespace aiff_issue;

// numChannels, numSampleFrames, sampleSize and the 80-bit sampleRate.
constexpr uint64_t CommSizeMin = 18;
// The SSND offset and blockSize fields before the samples.
constexpr uint64_t SsndHeaderSize = 8;

} // namespace

// Positions within a rate: 8-bit unsigned and signed for 1, 2, 4, 6 and 8
// channels (at 96 kHz the 6 and 8-channel pairs are signed first), 16-bit
// little and big endian, then 24 and 32-bit big endian.
#define AIFF_RATE(R, A, B)                                                                                             \
    {R, 8, 1, 0, 0}, {R, 8, 1, 1, 0}, {R, 8, 2, 0, 0}, {R, 8, 2, 1, 0}, {R, 8, 4, 0, 0}, {R, 8, 4, 1, 0},             \
        {R, 8, 6, A, 0}, {R, 8, 6, B, 0}, {R, 8, 8, A, 0}, {R, 8, 8, B, 0}, {R, 16, 1, 1, 0}, {R, 16, 1, 1, 1},       \
        {R, 16, 2, 1, 0}, {R, 16, 2, 1, 1}, {R, 16, 4, 1, 0}, {R, 16, 4, 1, 1}, {R, 16, 6, 1, 0}, {R, 16, 6, 1, 1},   \
        {R, 16, 8, 1, 0}, {R, 16, 8, 1, 1}, {R, 24, 1, 1, 1}, {R, 24, 2, 1, 1}, {R, 24, 4, 1, 1}, {R, 24, 6, 1, 1},   \
        {R, 24, 8, 1, 1}, {R, 32, 1, 1, 1}, {R, 32, 2, 1, 1}, {R, 32, 4, 1, 1}, {R, 32, 6, 1, 1}, {R, 32, 8, 1, 1}
const aiff_tested AIFF_Tested[AIFF_Flavor_Count] = {AIFF_RATE(0, 0, 1), AIFF_RATE(1, 0, 1), AIFF_RATE(2, 1, 0)};
#undef AIFF_RATE

uint8_t AIFF_Flavor_BitDepth(uint8_t Row)
{
    return Row < AIFF_Flavor_Count ? AIFF_Tested[Row].BitDepth : 0;
}

uint8_t AIFF_Flavor_Sign(uint8_t Row)
{
    return Row < AIFF_Flavor_Count ? AIFF_Tested[Row].Sign : 0;
}

bool AIFF_Flavor_Endianness(uint8_t Row)
{
    return Row < AIFF_Flavor_Count && (AIFF_Tested[Row].BigEndian & 1);
}

uint8_t AIFF_Flavor_Channels(uint8_t Row)
{
    return Row < AIFF_Flavor_Count ? AIFF_Tested[Row].Channels : 0;
}

uint8_t AIFF_Flavor_SampleRateCode(uint8_t Row)
{
    return Row < AIFF_Flavor_Count ? AIFF_Tested[Row].SampleRateCode : 0;
}

std::string AIFF_Flavor_Name(uint8_t Row)
{
    if (Row >= AIFF_Flavor_Count)
        return std::string();
    const aiff_tested& Tested = AIFF_Tested[Row];
    return PCM_Flavor_String(Tested.BitDepth, Tested.Sign, Tested.BigEndian & 1, Tested.Channels,
                             Tested.SampleRateCode);
}

aiff::aiff(errors* Errors_) : input_base_uncompressed_audio(Errors_, error_kind::aiff, false) {}

std::string aiff::Flavor_String() const
{
    return "AIFF/" + AIFF_Flavor_Name((uint8_t)Flavor);
}

void aiff::ParseBuffer()
{
    if (Buffer.Size() < 12)
        return;
    const uint8_t* Data = Buffer.Data();
    if (Data[0] != 'F' || Data[1] != 'O' || Data[2] != 'R' || Data[3] != 'M' || Data[8] != 'A' || Data[9] != 'I' ||
        Data[10] != 'F' || (Data[11] != 'F' && Data[11] != 'C'))
        return;

    SetDetected();
    Flavor = (uint64_t)-1;
    AudioDataSize = (uint64_t)-1;
    Cursor = 0;
    BigEndian = true;
    DataFlag = false;
    DataBegin_ = DataEnd_ = 0;

    riff_chunks::rules Rules;
    Rules.BigEndianSizes = true;
    Rules.FormId = FourCC("FORM");
    Rules.FormAnyLevel = true;
    riff_chunks Walk(*this, *this, Rules);
    Walker = &Walk;
    riff_chunks::result Result = Walk.Walk(Lookup_File, ActionFlags[Action_HeaderOnly]);
    Walker = nullptr;

    // A file without "SSND" stays detected and not supported, unreported.
    switch (Result)
    {
    case riff_chunks::result::FormSize: Undecodable(undecodable::FormChunkSize); break;
    case riff_chunks::result::TruncatedChunk: Undecodable(undecodable::TruncatedChunk); break;
    case riff_chunks::result::Done: break;
    }
}

void aiff::ChunkSize(uint32_t Lookup, uint64_t Key, uint64_t& Size)
{
    if (Lookup == Lookup_Form && Key == FourCC("SSND") && AudioDataSize == (uint64_t)-1 && Size >= SsndHeaderSize)
        AudioDataSize = Size - SsndHeaderSize;
}

uint32_t aiff::Chunk(uint32_t Lookup, uint64_t Key)
{
    switch (Lookup)
    {
    case Lookup_File:
        if (Key == FormKey("FORM", "AIFF") || Key == FormKey("FORM", "AIFC"))
        {
            Walker->Enter();
            return Lookup_Form;
        }
        return Lookup_Other;
    case Lookup_Form:
        // After the samples, every chunk belongs to the bytes after them and
        // changes nothing: a second "SSND" would be a second record of the
        // same file.
        if (DataFlag)
            return Lookup_Other;
        if (Key == FourCC("COMM"))
            Common();
        else if (Key == FourCC("SSND"))
            SoundData();
        return Lookup_Other;
    default:
        return Lookup_Other;
    }
}

void aiff::Common()
{
    const uint64_t End = Walker->ChunkEnd();
    if (End - Cursor < CommSizeMin)
    {
        Undecodable(undecodable::CommChunkSize);
        return;
    }
    uint16_t Channels = Get_B2();
    Cursor += 4; // numSampleFrames
    uint16_t SampleSize = Get_B2();
    long double Rate = Get_BF10();

    uint8_t Sign;
    uint8_t ByteOrder;
    if (Cursor >= End)
    {
        Sign = 1;
        ByteOrder = SampleSize > 8;
    }
    else
    {
        uint32_t Compression = End - Cursor >= 4 ? Get_B4() : 0;
        if (Compression == FourCC("NONE") || Compression == FourCC("twos"))
        {
            Sign = 1;
            ByteOrder = 1;
        }
        else if (Compression == FourCC("raw ") || Compression == FourCC("sowt"))
        {
            // FFmpeg reads "sowt" as 16-bit and "raw " as 8-bit whatever the
            // sample size: other sizes would not come back as they were.
            if ((Compression == FourCC("sowt")) != (SampleSize > 8))
            {
                Unsupported(unsupported::Flavor);
                return;
            }
            Sign = SampleSize > 8;
            ByteOrder = 0;
        }
        else
        {
            Unsupported(unsupported::CommCompressionType);
            return;
        }
    }

    if (!(Rate >= 0 && Rate <= 2147483647.0L && Rate == std::floor(Rate)) || SampleSize > 255 || Channels > 255)
    {
        Unsupported(unsupported::Flavor);
        return;
    }
    aiff_tested Key{SampleRateToCode((uint32_t)Rate), (uint8_t)SampleSize, (uint8_t)Channels, Sign, ByteOrder};
    for (uint8_t Row = 0; Row < AIFF_Flavor_Count; Row++)
        if (AIFF_Tested[Row] == Key)
        {
            Flavor = Row;
            return;
        }
    Unsupported(unsupported::Flavor);
}

void aiff::SoundData()
{
    const uint64_t End = Walker->ChunkEnd();
    // The offset and blockSize fields must be there: the samples start
    // after them.
    if (End - Cursor < SsndHeaderSize)
    {
        Undecodable(undecodable::TruncatedChunk);
        Walker->Stop();
        return;
    }
    DataFlag = true;
    // A non-zero offset puts bytes before the samples that FFmpeg skips.
    if (Get_B4())
        Unsupported(unsupported::SsndOffset);
    Cursor -= 4;
    DataBegin_ = Cursor + SsndHeaderSize;
    DataEnd_ = End;
    if (!HasErrors() && (uint8_t)Flavor == 0xFF)
        Unsupported(unsupported::CommNotBeforeData);
    // FFmpeg drops a partial sample frame at the end of the samples: the
    // FLAC track would come back short. A header-only walk has cut the
    // chunk to the stored bytes, whose count says nothing.
    const uint8_t Row = (uint8_t)Flavor;
    const uint64_t FrameSize = (uint64_t)AIFF_Flavor_Channels(Row) * (AIFF_Flavor_BitDepth(Row) / 8);
    if (!ActionFlags[Action_HeaderOnly] && FrameSize && (DataEnd_ - DataBegin_) % FrameSize)
        Unsupported(unsupported::SsndNotWholeFrames);
    if (!HasErrors())
        SetSupported();

    if (!HandOffWanted())
        return;
    if (IsSupported())
        HandOff(buffer_view(Buffer.Data(), DataBegin_), buffer_view(Buffer.Data() + End, Buffer.Size() - End),
                buffer_view());
    else
        HandOff(buffer_view(), buffer_view(), buffer_view());
}
