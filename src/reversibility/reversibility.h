// Reading side of the reversibility data: one store per Matroska track (and
// one for the file elements of the segment element). While the Matroska reader
// walks the document, the store only records where each file element's
// payload lies in the reader's bytes; the track decoder later asks it, frame
// by frame, for the decoded name, before data, after data and in data, with
// the track's mask base added back and the name made a safe relative path.
#pragma once

#include <cstdint>
#include <memory>

#include "core/buffer.h"

// Decodes one payload of the reversibility data: a VINT holding the
// uncompressed length U, then the zlib stream of U bytes, or, with U = 0, the
// bytes as they are. A declared length that zlib cannot reach from the bytes
// given is refused before anything is allocated; a stream that ends before
// the bytes do is refused too. Returns true on error (the output is then
// empty).
bool UncompressPayload(const uint8_t* data, uint64_t size, buffer& out);

class reversibility
{
public:
    // Kinds of file element.
    enum kind : uint8_t
    {
        Kind_FileName = 0,
        Kind_BeforeData = 1,
        Kind_AfterData = 2,
        Kind_InData = 3,
        Kind_Max
    };

    reversibility() = default;
    reversibility(const reversibility&) = delete;
    reversibility& operator=(const reversibility&) = delete;

    // Recording, while the document is walked.

    // The bytes to which recorded offsets refer: their start and their size.
    // Called again whenever those bytes move.
    void SetData(const uint8_t* base, uint64_t size);
    // An InkWashedBlock starts: it describes the next frame.
    void NewBlock();
    // File elements stand directly in the track (or segment) element: they
    // describe frame 0, the track's single file.
    void SetSingleFile() { single_file_ = true; }
    // Records a payload of the current frame. Returns true, recording
    // nothing, for a kind outside 0 to 3 or a payload outside the bytes
    // given to SetData.
    bool SetElement(uint8_t kind, uint64_t offset, uint64_t size, bool mask_addition);
    // Decodes a MaskBase payload into that kind's mask base. Returns true on
    // error (the mask base is then empty).
    bool SetMaskBase(uint8_t kind, const buffer_view& payload);
    void SetFileSize(uint64_t file_size);
    // What was met for the current frame besides its payloads, so that a
    // reader can tell an element met twice, or a file without its MD5.
    enum mark : uint8_t
    {
        Mark_MD5 = 1,
        Mark_FileSize = 2,
    };
    void SetMark(mark m);
    bool HasMark(mark m, uint64_t frame) const;
    // A payload of that kind is recorded for the frame; a mask base of that
    // kind was given.
    bool HasElement(uint8_t kind, uint64_t frame) const;
    bool HasMaskBase(uint8_t kind) const { return kind < Kind_Max && elements_[kind].mask_base_set; }

    // Reading, frame by frame.

    // Restarts at frame 0 with the bytes of SetData.
    void Rewind(const uint8_t* base, uint64_t size);
    // The current frame's decoded element; the name (kind 0) repaired to
    // UTF-8 and made a safe relative path. Empty when missing or undecodable.
    // failed, when given, tells an element whose payload is recorded but
    // cannot be decoded (corrupt or oversized zlib data, a mask base that
    // could not be decoded) from one the frame does not have.
    buffer Data(uint8_t kind, bool* failed = nullptr) const;
    // The same for any frame, without the path cleaning (the name is only
    // repaired to UTF-8).
    buffer DataAt(uint8_t kind, uint64_t frame, bool* failed = nullptr) const;
    // FileByteCount of the current frame, or of any frame, 0 when none was
    // recorded.
    uint64_t FileSize() const { return FileSizeAt(current_frame_); }
    uint64_t FileSizeAt(uint64_t frame) const;
    void NextFrame() { current_frame_++; }

    uint64_t CurrentFrame() const { return current_frame_; }
    uint64_t Count() const { return count_; }
    bool IsSingleFile() const { return single_file_; }
    // Frames described but not read yet.
    uint64_t RemainingCount() const { return current_frame_ < count_ ? count_ - current_frame_ : 0; }
    // Frames read that were not described.
    uint64_t ExtraCount() const { return current_frame_ > count_ ? current_frame_ - count_ : 0; }
    // Rows the table of a kind holds room for (it grows by a factor of 4).
    uint64_t Capacity(uint8_t kind) const { return kind < Kind_Max ? elements_[kind].capacity : 0; }

private:
    struct row
    {
        uint64_t offset;
        uint64_t size;
        bool mask_addition;
    };
    struct element
    {
        buffer mask_base;
        bool mask_base_failed = false;
        bool mask_base_set = false;
        std::unique_ptr<row[]> rows;
        uint64_t capacity = 0;
    };

    template <typename T>
    static void Grow(std::unique_ptr<T[]>& table, uint64_t& capacity, uint64_t index);

    element elements_[Kind_Max];
    std::unique_ptr<uint64_t[]> file_sizes_;
    uint64_t file_sizes_capacity_ = 0;
    std::unique_ptr<uint8_t[]> marks_;
    uint64_t marks_capacity_ = 0;
    uint64_t current_frame_ = 0;
    uint64_t count_ = 0;
    const uint8_t* base_ = nullptr;
    uint64_t base_size_ = 0;
    bool single_file_ = false;
};
