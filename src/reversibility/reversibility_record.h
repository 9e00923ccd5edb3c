// Coding of one record of the reversibility data: the payload pieces (a VINT
// holding the uncompressed length, then the zlib stream, or the bytes stored
// as they are behind a zero VINT), the element IDs of the document, and the
// elements of one record as an ebml_writer builds them.
//
// Document, version 1 (the intermediate file):
//   EBML header (DocType "inkwashed", DocTypeVersion/DocTypeReadVersion 1)
//   InkWashedSegment (LibraryName, LibraryVersion; the container file's
//                     elements when the record is a container segment)
//   then per record, as top-level siblings: a track element when the record
//   opens a track (InkWashedTrack, or InkWashedAttachedFile), and a block.
// Document, version 2 (appended after the Matroska data):
//   EBML header with versions 2, then InkWashedRoot holding the version-1
//   document without its EBML header, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/buffer.h"
#include "reversibility/ebml_writer.h"
#include "reversibility/reversibility_file_info.h"

// Element IDs, given without their length marker as ebml_writer takes them
// (the comment is the ID as it appears in the file).
namespace reversibility_id
{
constexpr uint64_t EBML = 0x0A45DFA3;             // 1A 45 DF A3
constexpr uint64_t DocType = 0x282;               // 42 82
constexpr uint64_t DocTypeVersion = 0x287;        // 42 87
constexpr uint64_t DocTypeReadVersion = 0x285;    // 42 85
constexpr uint64_t InkWashedRoot = 0x7263;        // 20 72 63
// First in the root: the IEEE CRC-32 (zlib's crc32) of the rest of the
// root's content, 4 bytes little-endian, as Matroska writers protect their
// top elements.
constexpr uint64_t Crc32 = 0x3F;                  // BF
constexpr uint64_t InkWashedSegment = 0x7273;     // 20 72 73
constexpr uint64_t InkWashedTrack = 0x7274;       // 20 72 74
constexpr uint64_t InkWashedAttachedFile = 0x7261;// 20 72 61
constexpr uint64_t InkWashedBlock = 0x7262;       // 20 72 62
constexpr uint64_t LibraryName = 0x70;            // F0
constexpr uint64_t LibraryVersion = 0x71;         // F1
constexpr uint64_t FileName = 0x10;               // 90
constexpr uint64_t BeforeData = 0x01;             // 81
constexpr uint64_t AfterData = 0x02;              // 82
constexpr uint64_t InData = 0x05;                 // 85
constexpr uint64_t FileMD5 = 0x20;                // A0
constexpr uint64_t FileByteCount = 0x30;          // B0
// The same IDs mean a mask base inside a track element and a mask addition
// inside a block.
constexpr uint64_t MaskFileName = 0x11;           // 91
constexpr uint64_t MaskBeforeData = 0x03;         // 83
constexpr uint64_t MaskAfterData = 0x04;          // 84
constexpr uint64_t MaskInData = 0x06;             // 86, never written
} // namespace reversibility_id

// One coded piece. The difference and compression buffers are reused and grow
// only when too small.
class reversibility_payload
{
public:
    // Codes data against mask (empty mask: no difference). Empty data codes to
    // nothing. With a mask, byte i is data[i] - mask[i] (mod 256) over the
    // common length and data[i] beyond it. The result is compressed with zlib
    // level 1 into a buffer of the data's own length; when that fails (it does
    // not fit, or any other error), the data is stored with U = 0.
    void Code(const uint8_t* data, uint64_t size, const buffer_base& mask);
    void Code(const buffer_base& data, const buffer_base& mask) { Code(data.Data(), data.Size(), mask); }

    buffer_view Bytes() const { return buffer_view(data_, size_); }
    uint64_t UncompressedLength() const { return uncompressed_; }
    bool Masked() const { return masked_; }

    void Write(ebml_writer& w, uint64_t plain_id, uint64_t mask_id) const
    {
        w.Payload(masked_ ? mask_id : plain_id, Bytes(), uncompressed_);
    }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t uncompressed_ = 0;
    bool masked_ = false;
    std::unique_ptr<uint8_t[]> difference_;
    uint64_t difference_capacity_ = 0;
    std::unique_ptr<uint8_t[]> compressed_;
    uint64_t compressed_capacity_ = 0;
};

// The coded pieces of one record and the elements built from them.
class reversibility_record
{
public:
    // How the record's elements stand in the document.
    enum class layout
    {
        block,          // an InkWashedBlock of the current track
        track_masked,   // InkWashedTrack with the mask bases, then a block
        track_single,   // InkWashedTrack holding the file elements directly
        attached_file,  // InkWashedAttachedFile holding the file elements
        segment,        // the file elements alone; the writer wraps them in InkWashedSegment
    };

    // Codes every piece of the record. Name, before and after data are coded
    // against the bases when masked; the bases themselves are coded, without
    // a mask, only when with_bases is set.
    void Code(const reversibility_file_info& info, bool masked, const buffer_base& name_base,
              const buffer_base& before_base, const buffer_base& after_base, bool with_bases);

    // Builds the record's elements; file_size is written unless unknown.
    void Elements(ebml_writer& w, layout how, const reversibility_file_info& info, uint64_t file_size) const;

    // The file elements in their fixed order: name, before, after, in data,
    // FileMD5, FileByteCount.
    void FileElements(ebml_writer& w, const reversibility_file_info& info, uint64_t file_size) const;

    // EBML header of the document (25 bytes).
    static void EbmlHeader(ebml_writer& w, uint64_t version);
    // Opens InkWashedSegment and writes LibraryName and LibraryVersion; the
    // caller closes it.
    static void Segment_Begin(ebml_writer& w);

private:
    reversibility_payload name_, before_, after_, in_;
    reversibility_payload name_base_, before_base_, after_base_;
};
