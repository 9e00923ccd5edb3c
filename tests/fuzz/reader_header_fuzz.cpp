// One raw-format reader's header-only parse of stored bytes, as the restoring
// side runs it on the stored header of every file (and, for AVI, on the
// in-data of the file). The reader of a track parses header after header: a
// second parse of the same bytes must accept or refuse them as the first did,
// and find the same when it accepts (a refusal leaves the reader's error
// state set, so what a refused parse found is not compared). An AVI walk
// must give positions in file order, inside the in-data, whose source
// offsets add up the payloads removed before them. Built once per format
// (FUZZ_FORMAT names it).
#include "restore_property.h"

#include "formats/input_base_uncompressed_compound.h"

#include "fuzz_support.h"

#include <memory>
#include <tuple>

namespace
{

using restore_property::format;

auto Found(const input_base_uncompressed& Reader)
{
    uint64_t DataSize = (uint64_t)-1;
    if (auto* Audio = dynamic_cast<const input_base_uncompressed_audio*>(&Reader))
        DataSize = Audio->AudioDataSize;
    return std::make_tuple(Reader.IsDetected(), Reader.IsSupported(), Reader.Flavor, Reader.Width, Reader.Height, DataSize);
}

void Positions(const input_base_uncompressed_compound& Walk, size_t Size)
{
    uint64_t From = 0, Removed = 0;
    for (const auto& P : Walk.Positions)
    {
        fuzz::Expect(P.Offset >= From && P.Offset <= Size, "positions lie in the in-data, in file order");
        fuzz::Expect(P.SourceOffset == P.Offset + Removed, "a position's source offset adds the payloads removed before it");
        fuzz::Expect(P.Type == P.Video || P.Type == P.Audio, "a position is video or audio");
        Removed += P.Size;
        From = P.Offset;
    }
    fuzz::Expect(Removed == Walk.RemovedBytes, "the removed bytes are the payloads of the positions");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<input_base_uncompressed> Reader = restore_property::Reader(format::FUZZ_FORMAT);
    Reader->ActionFlags.set(Action_Encode);
    Reader->ActionFlags.set(Action_HeaderOnly);
    Reader->Parse(buffer_view(data, size));
    auto First = Found(*Reader);
    // The flavour's name is asked of any reader (messages, metadata), also
    // of one that found no flavour.
    (void)Reader->Flavor_String();
    if (auto* Walk = dynamic_cast<input_base_uncompressed_compound*>(Reader.get()))
        Positions(*Walk, size);

    Reader->Parse(buffer_view(data, size));
    auto Second = Found(*Reader);
    fuzz::Expect(std::get<0>(Second) == std::get<0>(First) && std::get<1>(Second) == std::get<1>(First),
                 "a second parse of the same stored bytes accepts or refuses them as the first");
    if (std::get<1>(First))
        fuzz::Expect(Second == First, "a second parse of the same accepted stored bytes finds the same");
    return 0;
}
