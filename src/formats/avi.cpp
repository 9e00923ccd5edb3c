#include "formats/avi.h"

#include "core/errors.h"
#include "formats/wav.h"

namespace
{

const char* const UndecodableTexts[] = {
    "file smaller than expected",
    "RIFF chunk size",
    "fmt  chunk size",
    "truncated chunk",
};
const char* const UnsupportedTexts[] = {
    "RF64 (4GB+ AVI)",
    "fmt FormatTag not PCM 1 or 3",
    "fmt AvgBytesPerSec",
    "fmt BlockAlign",
    "fmt extension",
    "fmt cbSize",
    "fmt ValidBitsPerSample",
    "fmt ChannelMask",
    "fmt SubFormat not KSDATAFORMAT_SUBTYPE_PCM 00000001-0000-0010-8000-00AA00389B71",
    "fmt chunk not before data chunk",
    "fmt FormatTag not same as track fccHandler",
    "audio flavor (SamplesPerSec / BitDepth / Channels / Endianness combination)",
    "video strf size",
    "video strf fccHandler not same as track fccHandler",
    "video compression",
    "video width",
    "video BitCount",
    "video SizeOfImage",
    "line not ending on a 4x32-bit boundary",
    "track count",
    "video not first",
    "audio not second",
    "audio chunk size is not a multiple of BlockAlign",
    "video height",
};
static_assert(sizeof(UndecodableTexts) / sizeof(*UndecodableTexts) == avi_issue::undecodable::Max);
static_assert(sizeof(UnsupportedTexts) / sizeof(*UnsupportedTexts) == avi_issue::unsupported::Max);

const error_messages_registration Registration(error_kind::avi, UndecodableTexts, UnsupportedTexts);

using namespace avi_issue;

constexpr uint64_t StrhSize = 56;
constexpr uint64_t BitmapInfoHeaderSize = 40;

} // namespace

const avi_tested avi::Flavors[avi::Flavor_Max] = {
    {10, 12, 32}, // v210: six pixels in each 16-byte group of four 32-bit words
};

avi::avi(errors* Errors_) : input_base_uncompressed_compound(Errors_, error_kind::avi, false) {}

uint8_t avi::BitDepth() const
{
    return PCM_Flavor_BitDepth(AudioRow);
}

uint8_t avi::Sign() const
{
    return PCM_Flavor_Sign(AudioRow);
}

void avi::ParseBuffer()
{
    if (Buffer.Size() < 12)
        return;
    const uint8_t* Data = Buffer.Data();
    if (Data[0] != 'R' || Data[1] != 'I' || Data[2] != 'F' || Data[3] != 'F' || Data[8] != 'A' || Data[9] != 'V' ||
        Data[10] != 'I' || Data[11] != ' ')
        return;

    SetDetected();
    Flavor = (uint64_t)-1;
    Cursor = 0;
    BigEndian = false;
    Compound_Reset();
    Width16 = Height16 = 0;
    AudioBlockAlign = 0;
    AudioRow = 0xFF;
    MoviSeen = VideoFormatSeen = false;
    Collection.clear();
    LastPayloadEnd = 0;
    FrameCount = 0;
    FrameRate = 0;
    Tracks.clear();

    riff_chunks::rules Rules;
    Rules.FormId = FourCC("RIFF");
    Rules.FormAnyLevel = true;
    Rules.ListId = FourCC("LIST");
    Rules.KeepOversize = true;
    riff_chunks Walk(*this, *this, Rules);
    Walker = &Walk;
    riff_chunks::result Result = Walk.Walk(Lookup_File, ActionFlags[Action_HeaderOnly]);
    Walker = nullptr;

    switch (Result)
    {
    case riff_chunks::result::FormSize: Undecodable(undecodable::RiffChunkSize); return;
    case riff_chunks::result::TruncatedChunk: Undecodable(undecodable::TruncatedChunk); return;
    case riff_chunks::result::Done: break;
    }

    // The stream tests run at a "movi" list; a file without one, or whose
    // video stream has no format, has nothing to encode.
    if (!HasErrors() && !MoviSeen)
        Unsupported(unsupported::TrackCount);
    if (!HasErrors() && !VideoFormatSeen)
        Unsupported(unsupported::VideoCompression);
    if (!HasErrors())
        SetSupported();

    if (!HandOffWanted() || ActionFlags[Action_HeaderOnly])
        return;
    if (IsSupported())
    {
        Collection.insert(Collection.end(), Data + LastPayloadEnd, Data + Buffer.Size());
        HandOff_Container(buffer_view(Collection.data(), Collection.size()));
    }
    else
        HandOff(buffer_view(), buffer_view(), buffer_view());
}

uint32_t avi::Chunk(uint32_t Lookup, uint64_t Key)
{
    switch (Lookup)
    {
    case Lookup_File:
        if (Key == FormKey("RIFF", "AVI "))
        {
            Walker->Enter();
            return Lookup_Avi;
        }
        if (Key == FormKey("RIFF", "AVIX"))
        {
            Walker->Enter();
            return Lookup_Avix;
        }
        return Lookup_Other;
    case Lookup_Avi:
        if (Key == FormKey("LIST", "hdrl"))
        {
            Walker->Enter();
            return Lookup_Header;
        }
        [[fallthrough]];
    case Lookup_Avix:
        if (Key == FormKey("LIST", "movi"))
        {
            Movi();
            return Lookup_Movi;
        }
        return Lookup_Other;
    case Lookup_Header:
        if (Key == FormKey("LIST", "strl"))
        {
            Tracks.emplace_back();
            Walker->Enter();
            return Lookup_Stream;
        }
        return Lookup_Other;
    case Lookup_Stream:
        if (Key == FourCC("strh"))
            StreamHeader();
        else if (Key == FourCC("strf"))
            StreamFormat();
        return Lookup_Other;
    case Lookup_Movi:
        // FFmpeg reads the chunks of any list inside "movi" ("rec " lists
        // of interleaved files) as packets: their payloads are payloads
        // here too.
        if (Key >> 32 == FourCC("LIST"))
        {
            Walker->Enter();
            return Lookup_Movi;
        }
        if (Key == FourCC("00db") || Key == FourCC("00dc"))
        {
            FrameCount++;
            Payload(position::Video);
        }
        // Without an audio stream FFmpeg skips "01wb" chunks: their bytes
        // stay in the in-data.
        else if (Key == FourCC("01wb") && Tracks.size() == 2)
            Payload(position::Audio);
        return Lookup_Other;
    default:
        return Lookup_Other;
    }
}

void avi::StreamHeader()
{
    if (Walker->ChunkEnd() - Cursor != StrhSize)
    {
        Unsupported(fmt_issue::unsupported::FmtExtension);
        return;
    }
    track& Track = Tracks.back();
    Track.fccType = Get_B4();
    Track.fccHandler = Get_B4();
    Cursor += 12; // dwFlags, wPriority and wLanguage, dwInitialFrames
    uint32_t Scale = Get_L4();
    uint32_t Rate = Get_L4();
    if (Track.fccType == FourCC("vids") && !FrameRate && Scale)
        FrameRate = (double)Rate / Scale;
}

void avi::StreamFormat()
{
    switch (Tracks.back().fccType)
    {
    case FourCC("auds"): AudioFormat(); break;
    case FourCC("vids"): VideoFormat(); break;
    default: Unsupported(fmt_issue::unsupported::FmtExtension); break;
    }
}

void avi::AudioFormat()
{
    pcm_format Values;
    bool Complete = PCM_Format_Parse(*this, Walker->ChunkEnd(), true, Values);
    AudioBlockAlign = Values.BlockAlign;
    if (!Complete)
        return;
    AudioRow = Values.Row;
    if (HasErrors())
        return;
    if (RatesOut && !RatesOut->SampleRate)
        RatesOut->SampleRate = Values.SamplesPerSec;
    // An audio handler of the form "tag, 0, 0" (the tag's two little-endian
    // bytes) must name the same format.
    uint32_t Handler = Tracks.back().fccHandler;
    uint32_t Expected = (uint32_t)(Values.FormatTag & 0xFF) << 24 | (uint32_t)(Values.FormatTag >> 8) << 16;
    if (Handler && !(Handler & 0xFFFF) && Handler != Expected)
        Unsupported(unsupported::FmtFormatTagNotHandler);
}

void avi::VideoFormat()
{
    if (Walker->ChunkEnd() - Cursor != BitmapInfoHeaderSize || Get_L4() != BitmapInfoHeaderSize)
    {
        Unsupported(unsupported::VideoStrfSize);
        return;
    }
    const uint16_t W = (uint16_t)Get_L4();
    const uint16_t H = (uint16_t)Get_L4();
    Cursor += 2; // biPlanes
    const uint16_t BitCount = Get_L2();
    const uint32_t Compression = Get_B4();
    const uint32_t SizeImage = Get_L4();
    Width16 = W;
    Height16 = H;

    uint32_t Handler = Tracks.back().fccHandler;
    if (Handler && Handler != Compression)
        Unsupported(unsupported::VideoStrfHandler);
    if (Compression != FourCC("v210"))
        Unsupported(unsupported::VideoCompression);
    else if (!W || W % 48)
        Unsupported(unsupported::VideoWidth);
    else if (!H)
        Unsupported(unsupported::VideoHeight);
    else if (BitCount != 20 && BitCount != 24)
        Unsupported(unsupported::VideoBitCount);
    else
    {
        // 16-bit sides: every product fits 64 bits.
        const uint64_t Pixels = (uint64_t)W * H;
        const uint64_t Bits = (uint64_t)SizeImage * 8;
        if (Bits != Pixels * 20 && Bits != Pixels * 24 && Bits != Pixels * 640 / 30)
            Unsupported(unsupported::VideoSizeOfImage);
    }

    if (HasErrors())
        return;
    VideoFormatSeen = true;
    Flavor = Raw_YUV_422_10_v210;
    Width = W;
    Height = H;
    Depth = Flavors[Raw_YUV_422_10_v210].BitDepth;
    if (W % PixelsPerBlock(Flavor))
        Unsupported(unsupported::LineNotOnBlock);
}

void avi::Movi()
{
    MoviSeen = true;
    if (Tracks.empty() || Tracks.size() > 2)
        Unsupported(unsupported::TrackCount);
    else
    {
        if (Tracks[0].fccType != FourCC("vids"))
            Unsupported(unsupported::VideoNotFirst);
        if (Tracks.size() == 2 && Tracks[1].fccType != FourCC("auds"))
            Unsupported(unsupported::AudioNotSecond);
    }
    if (HasErrors())
    {
        Walker->Stop();
        return;
    }
    Walker->Enter();
}

void avi::Payload(uint16_t Type)
{
    const uint64_t End = Walker->ChunkEnd();
    const uint64_t Size = End - Cursor;
    // FFmpeg decodes one v210 frame from each video chunk, drops what a
    // longer chunk holds beyond it and fails on a shorter one, and the
    // restore writes one frame into each video position: every video chunk
    // must be exactly one frame. Its PCM decoder likewise drops a partial
    // block at the end of an audio chunk, which would shift every later
    // sample of the restore: every audio chunk must hold whole blocks.
    bool Fits = true;
    if (Type == position::Video)
        Fits = !VideoFormatSeen || Size == (uint64_t)Width / PixelsPerBlock(0) * BytesPerBlock(0) * Height;
    else if (AudioBlockAlign)
        Fits = Size % AudioBlockAlign == 0;
    if (!Fits)
    {
        Unsupported(Type == position::Video ? unsupported::VideoSizeOfImage : unsupported::AudioChunkNotBlockAligned);
        if (HasErrors())
        {
            Walker->Stop();
            return;
        }
    }
    if (ActionFlags[Action_HeaderOnly])
    {
        // The stored in-data lacks the payload: record where it goes, then
        // walk on as if the chunk and its lists were that much shorter. The
        // pad byte after an odd payload is still there and follows the
        // parity of the source file.
        AddPosition(Type, Size);
        Walker->RemoveFromChunk(Size);
        Walker->SourceDelta = RemovedBytes;
        return;
    }
    if (!HandOffWanted())
        return;
    // The chunk header and everything since the last payload; a pad byte
    // after this payload goes with the next bytes.
    const uint8_t* Data = Buffer.Data();
    Collection.insert(Collection.end(), Data + LastPayloadEnd, Data + Cursor);
    LastPayloadEnd = End;
}
