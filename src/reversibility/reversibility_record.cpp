/*
 * Turns the description of one source file into coded payloads, then into EBML elements. Code has
 * to run before Elements, which only reads what it prepared and so can be repeated, as the writer
 * does around WritePass_Begin. A coded piece may still point at the caller's bytes, so these must
 * stay alive and unchanged until the last pass.
 */
#include "reversibility/reversibility_record.h"

#include <zlib.h>

#include <algorithm>

#ifndef INKWASHED_VERSION
#define INKWASHED_VERSION "0"
#endif

namespace
{

// The old contents are dropped, not copied, and the new memory is uninitialised: callers fill the
// block afterwards, and pointers taken from it before a growth become invalid.
void Grow(std::unique_ptr<uint8_t[]>& block, uint64_t& capacity, uint64_t size)
{
    if (capacity >= size)
        return;
    block = std::make_unique_for_overwrite<uint8_t[]>(size);
    capacity = size;
}

} // namespace

void reversibility_payload::Code(const uint8_t* data, uint64_t size, const buffer_base& mask)
{
    data_ = nullptr;
    size_ = 0;
    uncompressed_ = 0;
    masked_ = false;
    if (!size || !data)
        return;

    const uint8_t* source = data;
    if (!mask.Empty())
    {
        // With data 41 43 45 and mask 41 42 (hex), the result is 00 01 45. Subtraction wraps, so
        // 01 - 02 gives FF, and the reader's wrapping addition restores 01.
        Grow(difference_, difference_capacity_, size);
        uint64_t common = std::min(size, mask.Size());
        const uint8_t* m = mask.Data();
        uint8_t* d = difference_.get();
        for (uint64_t i = 0; i < common; i++)
            d[i] = uint8_t(data[i] - m[i]);
        std::copy(data + common, data + size, d + common);
        source = d;
        masked_ = true;
    }

    // A compressed form that does not fit in the data's own length is not
    // worth it: compress2 then fails and the data is stored as it is.
    Grow(compressed_, compressed_capacity_, size);
    // uLong can be 32 bits wide: a size of 0x100000001 would become 1 here, so the comparison
    // below sends such data to the stored form.
    uLongf compressed_size = uLongf(size);
    if (uint64_t(compressed_size) == size
        && compress2(compressed_.get(), &compressed_size, source, uLong(size), 1) == Z_OK)
    {
        data_ = compressed_.get();
        size_ = compressed_size;
        uncompressed_ = size;
        return;
    }
    // The stored bytes may be the difference, so masked_ keeps its value, while uncompressed_
    // stays 0 to mark the stored form.
    data_ = source;
    size_ = size;
}

void reversibility_record::Code(const reversibility_file_info& info, bool masked, const buffer_base& name_base,
                                const buffer_base& before_base, const buffer_base& after_base, bool with_bases)
{
    const buffer_base none;
    if (with_bases)
    {
        name_base_.Code(name_base, none);
        before_base_.Code(before_base, none);
        after_base_.Code(after_base, none);
    }
    else
    {
        // Coding empty input clears bases left by an earlier use of this record.
        name_base_.Code(nullptr, 0, none);
        before_base_.Code(nullptr, 0, none);
        after_base_.Code(nullptr, 0, none);
    }
    name_.Code(reinterpret_cast<const uint8_t*>(info.FileName.data()), info.FileName.size(), masked ? name_base : none);
    before_.Code(info.BeforeData, info.BeforeData_Size, masked ? before_base : none);
    after_.Code(info.AfterData, info.AfterData_Size, masked ? after_base : none);
    // In data has no base, which is why FileElements passes the same ID twice for it.
    in_.Code(info.InData, info.InData_Size, none);
}

void reversibility_record::FileElements(ebml_writer& w, const reversibility_file_info& info, uint64_t file_size) const
{
    using namespace reversibility_id;
    name_.Write(w, FileName, MaskFileName);
    before_.Write(w, BeforeData, MaskBeforeData);
    after_.Write(w, AfterData, MaskAfterData);
    in_.Write(w, InData, InData);
    // The digest goes through the payload form with U = 0: 0x80 then 16 bytes.
    if (info.MD5)
        w.Payload(FileMD5, buffer_view(info.MD5, 16), 0);
    // A size of 0 is known and gets written.
    if (file_size != reversibility_file_info::UnknownSize)
        w.UInteger(FileByteCount, file_size);
}

void reversibility_record::Elements(ebml_writer& w, layout how, const reversibility_file_info& info,
                                    uint64_t file_size) const
{
    using namespace reversibility_id;
    switch (how)
    {
    case layout::segment:
        FileElements(w, info, file_size);
        return;
    case layout::attached_file:
        w.Master_Begin(InkWashedAttachedFile);
        FileElements(w, info, file_size);
        w.Master_End();
        return;
    case layout::track_single:
        w.Master_Begin(InkWashedTrack);
        FileElements(w, info, file_size);
        w.Master_End();
        return;
    // The track element closes before the block opens, making them siblings. The fall through then
    // writes the first file's own elements as a block.
    case layout::track_masked:
        w.Master_Begin(InkWashedTrack);
        name_base_.Write(w, MaskFileName, MaskFileName);
        before_base_.Write(w, MaskBeforeData, MaskBeforeData);
        after_base_.Write(w, MaskAfterData, MaskAfterData);
        w.Master_End();
        [[fallthrough]];
    case layout::block:
        w.Master_Begin(InkWashedBlock);
        FileElements(w, info, file_size);
        w.Master_End();
        return;
    }
}

// Version2Pass compares the version 1 header byte for byte with the start of its source, so
// changing these elements makes it refuse documents written earlier.
void reversibility_record::EbmlHeader(ebml_writer& w, uint64_t version)
{
    using namespace reversibility_id;
    w.Master_Begin(EBML);
    w.String(DocType, "inkwashed");
    w.UInteger(DocTypeVersion, version);
    w.UInteger(DocTypeReadVersion, version);
    w.Master_End();
}

void reversibility_record::Segment_Begin(ebml_writer& w)
{
    using namespace reversibility_id;
    w.Master_Begin(InkWashedSegment);
    w.String(LibraryName, "INKwashed");
    w.String(LibraryVersion, INKWASHED_VERSION);
}
