/*
 * Checks whether a file that a format reader accepts could be rebuilt from what that reader hands
 * on. Check parses the file the way an encode does and keeps the hand-off, then tests it along one
 * of two paths. An AVI file is rebuilt byte by byte from its in-data and a second, header-only
 * walk. Any other format has its stored bytes parsed again, and the flavour, dimensions or sample
 * size found there must agree with the first parse and with the payload length. Failures travel as
 * text, an empty string meaning success, and an all-ones 64-bit value stands for an absent size.
 */
#include "restore_property.h"

#include "core/raw_frame.h"
#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/raw_frame_layouts.h"
#include "formats/tiff.h"
#include "formats/wav.h"

#include <cstring>
#include <new>
#include <vector>

namespace restore_property
{

namespace
{

bool IsAudio(format Format)
{
    return Format == format::wav || Format == format::aiff;
}

// PSD shares the TIFF frame kind, so a PSD flavour has to be translated before it is used with
// this kind, as StoredHeader does. The audio formats have no frame layout and get RawFrame_None.
raw_frame_kind Kind(format Format)
{
    switch (Format)
    {
    case format::dpx: return RawFrame_DPX;
    case format::tiff:
    case format::psd: return RawFrame_TIFF;
    case format::exr: return RawFrame_EXR;
    case format::avi: return RawFrame_AVI;
    default: return RawFrame_None;
    }
}

std::string Number(uint64_t Value)
{
    return Value == (uint64_t)-1 ? std::string("none") : std::to_string(Value);
}

// The bytes of a raw frame laid out for that flavour and size, as the
// restoring side allocates them; all ones when the layout is refused. A
// layout that cannot fit the payload is not allocated: no flavour stores a
// pixel in fewer than 2 bits.
uint64_t LayoutSize(raw_frame_kind FrameKind, uint64_t Flavor, uint32_t Width, uint32_t Height, uint64_t Payload)
{
    uint64_t Pixels = (uint64_t)Width * Height;
    // At 2 bits a pixel the frame needs Pixels / 4 bytes, so dividing by 8 refuses only what is at
    // least about twice too large. With a payload of 100 bytes, 815 pixels still go on to the real
    // layout (815 / 8 = 101), while 816 give 102 and stop here. Width is widened first so that the
    // product cannot wrap at 32 bits.
    if (Pixels / 8 > Payload + 1)
        return (uint64_t)-1;
    raw_frame Frame;
    Frame.Kind = FrameKind;
    Frame.Flavor = Flavor;
    try
    {
        RawFrame_Create(Frame, Width, Height, 0);
    }
    catch (const std::exception&)
    {
        return (uint64_t)-1;
    }
    // A layout can also be refused without an exception, leaving the frame with no planes.
    if (!Frame.PlaneCount())
        return (uint64_t)-1;
    return Frame.DataSize();
}

// The reader of the restoring side: encode and header-only bits, no writer.
std::unique_ptr<input_base_uncompressed> Probe(format Format, const uint8_t* Data, size_t Size)
{
    // The qualified name is needed: the variable being declared already hides the function Reader
    // within its own initializer.
    std::unique_ptr<input_base_uncompressed> Reader = restore_property::Reader(Format);
    Reader->ActionFlags.set(Action_Encode);
    Reader->ActionFlags.set(Action_HeaderOnly);
    Reader->Parse(buffer_view(Data, Size));
    return Reader;
}

// The AVI file rebuilt from its in-data and the positions of the header-only
// walk, the payloads taken from the source where the walk says they were.
std::string AviRestore(const input_base_uncompressed& Encoded, const uint8_t* Data, size_t Size)
{
    const auto& HandOff = Encoded.LastHandOff();
    if (!HandOff.ContainerSegment)
        return "the AVI file is not stored as a container file";
    if (HandOff.FileSize != Size)
        return "stored file size " + Number(HandOff.FileSize) + " instead of " + std::to_string(Size);
    // The in-data is the file without its payloads, so offsets into it fall behind offsets into
    // the source by the payload bytes already passed.
    const buffer_view& In = HandOff.In;
    std::unique_ptr<input_base_uncompressed> Walk = Probe(format::avi, In.Data(), In.Size());
    if (!Walk->IsDetected() || !Walk->IsSupported())
        return "the header-only walk of the in-data refuses it";
    auto& Compound = dynamic_cast<input_base_uncompressed_compound&>(*Walk);
    if (Walk->Width != Encoded.Width || Walk->Height != Encoded.Height)
        return "the walk finds " + std::to_string(Walk->Width) + "x" + std::to_string(Walk->Height) + " instead of " +
               std::to_string(Encoded.Width) + "x" + std::to_string(Encoded.Height);
    auto& EncodedAudio = dynamic_cast<const input_base_uncompressed_audio&>(Encoded);
    // The sample format is compared only when the walk finds more than one track.
    if (Compound.TrackCount() > 1 && (Compound.BitDepth() != EncodedAudio.BitDepth() || Compound.Sign() != EncodedAudio.Sign()))
        return "the walk finds another audio format";
    const uint64_t FrameSize = LayoutSize(RawFrame_AVI, Walk->Flavor, Walk->Width, Walk->Height, Size);

    std::vector<uint8_t> Out;
    Out.reserve(Size);
    uint64_t From = 0;
    // Each turn copies the in-data up to the position, then the payload from the source. If the
    // first position has Offset 300 and Size 512, Out holds 812 bytes after it; a second one at
    // Offset 308 adds 8 bytes of in-data, so its SourceOffset must be 820.
    for (size_t i = 0; i < Compound.Positions.size(); i++)
    {
        const auto& P = Compound.Positions[i];
        // Checked before the copy, since offsets that go backwards or past the end would make an
        // invalid range.
        if (P.Offset < From || P.Offset > In.Size())
            return "position " + std::to_string(i) + " lies outside the in-data or before the previous one";
        Out.insert(Out.end(), In.Data() + From, In.Data() + P.Offset);
        if (P.SourceOffset != Out.size())
            return "position " + std::to_string(i) + " has source offset " + std::to_string(P.SourceOffset) + " instead of " +
                   std::to_string(Out.size());
        // Written as a subtraction because SourceOffset + Size could wrap around; the first test
        // keeps Size - P.Size from going below zero.
        if (!(P.Size <= Size && P.SourceOffset <= Size - P.Size))
            return "position " + std::to_string(i) + " lies past the end of the source";
        // A refused layout makes FrameSize all ones, which no payload that passed the previous
        // check can equal, so it is reported here too.
        if (P.Type == P.Video && P.Size != FrameSize)
            return "video position " + std::to_string(i) + " holds " + std::to_string(P.Size) + " bytes, the v210 layout " +
                   Number(FrameSize);
        Out.insert(Out.end(), Data + P.SourceOffset, Data + P.SourceOffset + P.Size);
        // From moves to the offset itself, without adding P.Size, because the payload takes no
        // room in the in-data.
        From = P.Offset;
    }
    Out.insert(Out.end(), In.Data() + From, In.Data() + In.Size());
    // Equal sizes are also what keeps the byte comparison below within both buffers.
    if (Out.size() != Size)
        return "the rebuilt file has " + std::to_string(Out.size()) + " bytes instead of " + std::to_string(Size);
    for (size_t i = 0; i < Size; i++)
        if (Out[i] != Data[i])
            return "the rebuilt file differs at byte " + std::to_string(i);
    return std::string();
}

std::string StoredHeader(format Format, const input_base_uncompressed& Encoded, size_t Size)
{
    const auto& HandOff = Encoded.LastHandOff();
    const uint64_t P = HandOff.Before.Size(), Q = HandOff.After.Size();
    // Q is compared with what P leaves, so the sum of both is never formed and the payload size
    // below cannot underflow.
    if (P > Size || Q > Size - P)
        return "the stored bytes are larger than the file";
    const uint64_t Payload = Size - P - Q;

    std::vector<uint8_t> Stored;
    std::string Failure;
    if (!StoredBytes(Encoded, Stored, Failure))
        return Failure;
    std::unique_ptr<input_base_uncompressed> Header = Probe(Format, Stored.data(), Stored.size());
    if (!Header->IsDetected())
        return "the stored header is not recognised";
    if (!Header->IsSupported())
        return "the stored header is refused";
    if (Header->Flavor != Encoded.Flavor)
        return "the stored header gives flavour " + Number(Header->Flavor) + " (" + Header->Flavor_String() + ") instead of " +
               Number(Encoded.Flavor) + " (" + Encoded.Flavor_String() + ")";

    if (IsAudio(Format))
    {
        auto& Audio = dynamic_cast<const input_base_uncompressed_audio&>(*Header);
        auto& EncodedAudio = dynamic_cast<const input_base_uncompressed_audio&>(Encoded);
        if (Audio.AudioDataSize != EncodedAudio.AudioDataSize)
            return "the stored header declares " + Number(Audio.AudioDataSize) + " bytes of samples instead of " +
                   Number(EncodedAudio.AudioDataSize);
        // A header that declares no size is accepted as long as the first parse found none either;
        // a declared size must match the payload exactly.
        if (Audio.AudioDataSize != (uint64_t)-1 && Audio.AudioDataSize != Payload)
            return "the stored header declares " + Number(Audio.AudioDataSize) + " bytes of samples, the payload holds " +
                   std::to_string(Payload);
        return std::string();
    }

    if (Header->Width != Encoded.Width || Header->Height != Encoded.Height)
        return "the stored header gives " + std::to_string(Header->Width) + "x" + std::to_string(Header->Height) + " instead of " +
               std::to_string(Encoded.Width) + "x" + std::to_string(Encoded.Height);
    uint64_t Flavor = Format == format::psd ? psd::TiffFlavor(Header->Flavor) : Header->Flavor;
    uint64_t Layout = LayoutSize(Kind(Format), Flavor, Header->Width, Header->Height, Payload);
    // A refused layout returns all ones and therefore fails here, printed as "none".
    if (Layout != Payload)
        return "the payload holds " + std::to_string(Payload) + " bytes, the layout of its flavour " + Number(Layout);
    return std::string();
}

} // namespace

bool StoredBytes(const input_base_uncompressed& Encoded, std::vector<uint8_t>& Stored, std::string& Failure)
{
    const auto& HandOff = Encoded.LastHandOff();
    Stored.clear();
    if (HandOff.ContainerSegment)
    {
        Stored.assign(HandOff.In.Data(), HandOff.In.Data() + HandOff.In.Size());
        return true;
    }
    // What the track decoder gives its reader: with a stored file size, a
    // buffer of that size with the stored bytes at both ends.
    const uint64_t P = HandOff.Before.Size(), Q = HandOff.After.Size(), S = HandOff.FileSize;
    // Without a usable file size the reader gets the leading bytes alone, and the trailing ones
    // are left out.
    if (S != 0 && S != (uint64_t)-1)
    {
        // At least one payload byte must remain between the two ends. With S = 100 and Q = 60, P =
        // 39 passes and P = 40 is refused. Testing Q < S first keeps S - Q from wrapping.
        if (!(P < S && Q < S && P < S - Q))
        {
            Failure = "the stored sizes leave no payload";
            return false;
        }
        // The payload area stays zero: the header is parsed against the full file size, but the
        // samples or pixels are not available to it.
        Stored.assign(S, 0);
        if (P)
            std::memcpy(Stored.data(), HandOff.Before.Data(), P);
        if (Q)
            std::memcpy(Stored.data() + S - Q, HandOff.After.Data(), Q);
    }
    else if (P)
        Stored.assign(HandOff.Before.Data(), HandOff.Before.Data() + P);
    return true;
}

const char* Name(format Format)
{
    switch (Format)
    {
    case format::dpx: return "DPX";
    case format::tiff: return "TIFF";
    case format::exr: return "EXR";
    case format::psd: return "PSD";
    case format::wav: return "WAV";
    case format::aiff: return "AIFF";
    case format::avi: return "AVI";
    }
    return "";
}

std::unique_ptr<input_base_uncompressed> Reader(format Format, errors* Errors)
{
    switch (Format)
    {
    case format::dpx: return std::make_unique<dpx>(Errors);
    case format::tiff: return std::make_unique<tiff>(Errors);
    case format::exr: return std::make_unique<exr>(Errors);
    case format::psd: return std::make_unique<psd>(Errors);
    case format::wav: return std::make_unique<wav>(Errors);
    case format::aiff: return std::make_unique<aiff>(Errors);
    case format::avi: return std::make_unique<avi>(Errors);
    }
    return nullptr;
}

// A refused file is not a failure: the outcome comes back with Accepted not set here and no
// failure text.
outcome Check(format Format, const uint8_t* Data, size_t Size)
{
    outcome Result;
    std::unique_ptr<input_base_uncompressed> Encoded = Reader(Format);
    Encoded->ActionFlags.set(Action_Encode);
    Encoded->ActionFlags.set(Action_CheckPadding);
    // No writer is attached, so the hand-off has to be kept in the reader for LastHandOff to be
    // examined below.
    Encoded->KeepHandOff = true;
    Encoded->Parse(buffer_view(Data, Size));
    if (!Encoded->IsSupported())
        return Result;
    Result.Accepted = true;
    const auto& HandOff = Encoded->LastHandOff();
    // The order matters: the later branches read the hand-off, so it must be complete first, and
    // empty pictures are stopped before any layout is computed from their dimensions.
    if (!HandOff.Done || !HandOff.Supported)
        Result.Failure = "the accepted file was not handed on";
    else if (!IsAudio(Format) && (!Encoded->Width || !Encoded->Height))
        Result.Failure = "a picture of " + std::to_string(Encoded->Width) + "x" + std::to_string(Encoded->Height) + " pixels is accepted";
    else if (Format == format::avi)
        Result.Failure = AviRestore(*Encoded, Data, Size);
    else
        Result.Failure = StoredHeader(Format, *Encoded, Size);
    if (!Result.Failure.empty())
        Result.Failure = std::string(Name(Format)) + ": " + Result.Failure;
    return Result;
}

} // namespace restore_property
