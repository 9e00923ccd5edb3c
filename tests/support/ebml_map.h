// An independent map of a Matroska file written by inkwashed: every element
// with where its ID, size and content lie, its depth and parent, and whether
// it belongs to the reversibility data (the EBML document inside an
// attachment's FileData in output version 1, the InkWashedRoot after the
// Segment in version 2). The restore fuzzer (tools/restore_fuzz) and the
// damaged-file tests find the bytes they damage through it, instead of fixed
// offsets.
//
// The map reads any bytes: an element whose size runs past its parent, or is
// unknown, is recorded with its content clamped to the parent's end (Clamped
// set), and a level ends at a header that is cut or invalid. It knows the
// master elements of the files inkwashed writes and enters only those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support
{

struct ebml_element
{
    uint64_t Id = 0;       // as written, with its length marker (0x18538067)
    uint64_t Start = 0;    // offset of the ID
    uint64_t SizePos = 0;  // offset of the size
    int SizeWidth = 0;     // bytes of the size
    uint64_t Data = 0;     // offset of the content
    uint64_t Size = 0;     // content bytes inside the parent (clamped)
    bool Clamped = false;  // the written size was unknown or ran past the parent
    int Depth = 0;         // 0 at the top of the file
    int Parent = -1;       // index in the map, -1 at the top
    bool Reversibility = false; // inside the reversibility data (the FileData or root itself included)
    std::string Name;      // "InkWashedBlock", "SimpleBlock", "0x4DBB" when unknown

    uint64_t End() const { return Data + Size; }
    int IdWidth() const { return int(SizePos - Start); }
};

// The elements of the file in file order (parents before their children).
std::vector<ebml_element> EbmlMap(std::string_view bytes);

// Names from the top down to the element: "Segment/Tracks/TrackEntry/CodecID".
std::string EbmlPath(const std::vector<ebml_element>& map, size_t index);

// The first element whose path ends with the given names ("InkWashedTrack/FileName"),
// starting at index `from`; map.size() when there is none.
size_t EbmlFind(const std::vector<ebml_element>& map, const std::string& path_suffix, size_t from = 0);

// The name of the attachment that an element lies in (its AttachedFile's
// FileName), empty when it is not in one.
std::string EbmlAttachmentName(std::string_view bytes, const std::vector<ebml_element>& map, size_t index);

// A reversibility-data payload: a VINT with the uncompressed length (0: stored
// as it is), then the bytes. Offset and length of the stored bytes inside the
// element's content, and the length marker's value; false when the VINT is
// cut or invalid.
struct ebml_payload
{
    uint64_t Offset = 0;     // absolute offset of the stored bytes
    uint64_t Length = 0;     // stored bytes
    uint64_t Uncompressed = 0; // 0: the bytes are the data itself
};
bool EbmlPayload(std::string_view bytes, const ebml_element& element, ebml_payload& payload);

// The size field of an element, written again with the same width; false
// when the value does not fit in that width.
bool EbmlRewriteSize(std::string& bytes, const ebml_element& element, uint64_t size);

// After `delta` bytes were inserted into (or, negative, removed from) the
// content of the element `index` of the map made before, the sizes of the
// element and of every parent are changed to match, a size field made wider
// where its value no longer fits (which its parents count too). Elements of
// unknown or clamped size keep theirs. Returns the number of bytes the size
// fields grew by.
int64_t EbmlResize(std::string& bytes, const std::vector<ebml_element>& map, size_t index, int64_t delta);

} // namespace test_support
