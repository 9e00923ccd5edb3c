#include "reversibility/reversibility.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "core/safe_name.h"
#include "core/text.h"

bool UncompressPayload(const uint8_t* data, uint64_t size, buffer& out)
{
    out.Clear();
    if (!size)
        return false;
    if (!data)
        return true;

    // VINT: the count of leading zero bits of the first byte gives the count
    // of bytes that follow it.
    uint8_t first = data[0];
    if (!first)
        return true;
    uint64_t length = 1;
    while (!(first & (0x80 >> (length - 1))))
        length++;
    if (length > size)
        return true;
    uint64_t declared = first & (0xFF >> length);
    for (uint64_t i = 1; i < length; i++)
        declared = (declared << 8) | data[i];
    const uint8_t* rest = data + length;
    uint64_t rest_size = size - length;

    if (!declared)
    {
        out.Create(rest, rest_size);
        return false;
    }

    // zlib expands at most about 1032 times (a deflate stream of maximal
    // runs), plus its header: a larger declared length cannot be reached from
    // these bytes, and is refused before it is allocated.
    if (rest_size < (uint64_t(1) << 53) && declared > rest_size * 1032 + 64)
        return true;
    if (declared > std::numeric_limits<uLongf>::max() || rest_size > std::numeric_limits<uLong>::max())
        return true;
    try
    {
        out.Create(declared);
    }
    catch (const std::bad_alloc&)
    {
        out.Clear();
        return true;
    }
    // The stream must use every byte after the VINT: bytes after its end
    // are damage (a size that grew and swallowed what followed), not
    // something to ignore.
    uLongf produced = uLongf(declared);
    uLong consumed = uLong(rest_size);
    if (uncompress2(out.Data(), &produced, rest, &consumed) != Z_OK || produced != declared || consumed != rest_size)
    {
        out.Clear();
        return true;
    }
    return false;
}

template <typename T>
void reversibility::Grow(std::unique_ptr<T[]>& table, uint64_t& capacity, uint64_t index)
{
    if (index < capacity)
        return;
    uint64_t new_capacity = capacity ? capacity : 1;
    while (new_capacity <= index)
    {
        if (new_capacity > std::numeric_limits<uint64_t>::max() / 4)
        {
            new_capacity = index + 1;
            break;
        }
        new_capacity *= 4;
    }
    std::unique_ptr<T[]> grown = std::make_unique<T[]>(new_capacity);
    if (capacity)
        std::copy(table.get(), table.get() + capacity, grown.get());
    table = std::move(grown);
    capacity = new_capacity;
}

void reversibility::SetData(const uint8_t* base, uint64_t size)
{
    base_ = base;
    base_size_ = base ? size : 0;
}

void reversibility::NewBlock()
{
    current_frame_ = count_;
    count_++;
}

bool reversibility::SetElement(uint8_t kind, uint64_t offset, uint64_t size, bool mask_addition)
{
    // Offsets point into the bytes given to SetData; a payload outside them
    // would be read from memory that is not the document.
    if (kind >= Kind_Max || !(size <= base_size_ && offset <= base_size_ - size))
        return true;
    element& e = elements_[kind];
    Grow(e.rows, e.capacity, current_frame_);
    e.rows[current_frame_] = row{offset, size, mask_addition};
    return false;
}

bool reversibility::SetMaskBase(uint8_t kind, const buffer_view& payload)
{
    if (kind >= Kind_Max)
        return true;
    elements_[kind].mask_base_set = true;
    elements_[kind].mask_base_failed = UncompressPayload(payload.Data(), payload.Size(), elements_[kind].mask_base);
    return elements_[kind].mask_base_failed;
}

void reversibility::SetFileSize(uint64_t file_size)
{
    Grow(file_sizes_, file_sizes_capacity_, current_frame_);
    file_sizes_[current_frame_] = file_size;
}

void reversibility::SetMark(mark m)
{
    Grow(marks_, marks_capacity_, current_frame_);
    marks_[current_frame_] |= m;
}

bool reversibility::HasMark(mark m, uint64_t frame) const
{
    return frame < marks_capacity_ && (marks_[frame] & m);
}

bool reversibility::HasElement(uint8_t kind, uint64_t frame) const
{
    return kind < Kind_Max && frame < elements_[kind].capacity && elements_[kind].rows[frame].size;
}

void reversibility::Rewind(const uint8_t* base, uint64_t size)
{
    current_frame_ = 0;
    if (!count_ && single_file_)
        count_ = 1;
    SetData(base, size);
}

buffer reversibility::DataAt(uint8_t kind, uint64_t frame, bool* failed) const
{
    buffer out;
    if (failed)
        *failed = false;
    if (kind >= Kind_Max || !base_)
        return out;
    const element& e = elements_[kind];
    if (frame >= e.capacity)
        return out;
    const row& r = e.rows[frame];
    if (!r.size)
        return out;
    // Checked again: the bytes may have been given anew since the row was
    // recorded. A payload that is there but cannot be read, or that needs a
    // mask base that could not be decoded, is not an element the file lacks:
    // the caller is told.
    if (!(r.size <= base_size_ && r.offset <= base_size_ - r.size) || UncompressPayload(base_ + r.offset, r.size, out)
        || (r.mask_addition && e.mask_base_failed))
    {
        out.Clear();
        if (failed)
            *failed = true;
        return out;
    }

    if (r.mask_addition)
    {
        uint64_t common = std::min(out.Size(), e.mask_base.Size());
        uint8_t* p = out.Data();
        const uint8_t* m = e.mask_base.Data();
        for (uint64_t i = 0; i < common; i++)
            p[i] = uint8_t(p[i] + m[i]);
    }

    if (kind == Kind_FileName && out.Size())
    {
        std::string name(out);
        if (FixUtf8(name))
            out.Create(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    }
    return out;
}

buffer reversibility::Data(uint8_t kind, bool* failed) const
{
    buffer out = DataAt(kind, current_frame_, failed);
    if (kind == Kind_FileName && out.Size())
    {
        std::string name(out);
        SafeStoredName(name);
        out.Create(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    }
    return out;
}

uint64_t reversibility::FileSizeAt(uint64_t frame) const
{
    return frame < file_sizes_capacity_ ? file_sizes_[frame] : 0;
}
