// Test-side builders of Matroska files and reversibility data, and a runner
// that reads a file with the Matroska reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/action_flags.h"
#include "core/errors.h"
#include "core/filemap.h"
#include "core/run_shared.h"
#include "reversibility/reversibility_file_info.h"
#include "matroska/matroska.h"
#include "support/ebml_builder.h"
#include "support/temp_dir.h"

namespace test_matroska
{

// Matroska IDs, with their length marker.
namespace id
{
constexpr uint64_t EBML = 0x1A45DFA3;
constexpr uint64_t DocType = 0x4282;
constexpr uint64_t Segment = 0x18538067;
constexpr uint64_t SeekHead = 0x114D9B74;
constexpr uint64_t Seek = 0x4DBB;
constexpr uint64_t SeekID = 0x53AB;
constexpr uint64_t SeekPosition = 0x53AC;
constexpr uint64_t Info = 0x1549A966;
constexpr uint64_t Tracks = 0x1654AE6B;
constexpr uint64_t TrackEntry = 0xAE;
constexpr uint64_t TrackNumber = 0xD7;
constexpr uint64_t CodecID = 0x86;
constexpr uint64_t CodecPrivate = 0x63A2;
constexpr uint64_t Video = 0xE0;
constexpr uint64_t PixelWidth = 0xB0;
constexpr uint64_t PixelHeight = 0xBA;
constexpr uint64_t Attachments = 0x1941A469;
constexpr uint64_t AttachedFile = 0x61A7;
constexpr uint64_t FileName = 0x466E;
constexpr uint64_t FileMimeType = 0x4660;
constexpr uint64_t FileData = 0x465C;
constexpr uint64_t Cluster = 0x1F43B675;
constexpr uint64_t Timestamp = 0xE7;
constexpr uint64_t SimpleBlock = 0xA3;
constexpr uint64_t BlockGroup = 0xA0;
constexpr uint64_t Block = 0xA1;
constexpr uint64_t Void = 0xEC;
constexpr uint64_t Crc32 = 0xBF;
constexpr uint64_t Tags = 0x1254C367;
// Reversibility data.
constexpr uint64_t InkWashedRoot = 0x207263;
constexpr uint64_t InkWashedSegment = 0x207273;
constexpr uint64_t InkWashedTrack = 0x207274;
constexpr uint64_t InkWashedBlock = 0x207262;
constexpr uint64_t InkWashedAttachedFile = 0x207261;
constexpr uint64_t BeforeData = 0x81;
constexpr uint64_t AfterData = 0x82;
constexpr uint64_t MaskBeforeData = 0x83;
constexpr uint64_t InData = 0x85;
constexpr uint64_t RevFileName = 0x90;
constexpr uint64_t MaskFileName = 0x91;
constexpr uint64_t FileMD5 = 0xA0;
constexpr uint64_t FileByteCount = 0xB0;
constexpr uint64_t LibraryName = 0xF0;
constexpr uint64_t LibraryVersion = 0xF1;
constexpr uint64_t PathDelimiter = 0xF2;
} // namespace id

struct mkv_track
{
    mkv_track(std::string codec = "V_FFV1", uint64_t number_ = 0, uint32_t width_ = 0, uint32_t height_ = 0)
        : codec_id(std::move(codec)), number(number_), width(width_), height(height_)
    {
    }
    std::string codec_id;
    uint64_t number; // 0: no TrackNumber element
    uint32_t width, height;
    std::string codec_private;
};

struct mkv_attachment
{
    std::string name;
    std::string data;
};

struct mkv_block
{
    mkv_block(uint64_t track_ = 1, int16_t timecode_ = 0, std::string payload_ = "x", bool simple_ = true)
        : track(track_), timecode(timecode_), payload(std::move(payload_)), simple(simple_)
    {
    }
    uint64_t track;
    int16_t timecode;
    std::string payload;
    bool simple;
    bool filler = false; // a Void element holding the payload, in place of a block
};

// Bytes of a Cluster that are no block: a Void element.
inline mkv_block Filler(std::string bytes)
{
    mkv_block b(1, 0, std::move(bytes));
    b.filler = true;
    return b;
}

struct mkv_layout
{
    std::vector<mkv_track> tracks;
    std::vector<mkv_attachment> attachments;
    std::vector<std::vector<mkv_block>> clusters; // cluster n has timestamp n * 1000
    bool seek_head = true;                          // lists Tracks and, when present, Attachments
    bool attachments_after_clusters = false;
    bool segment_unknown_size = false;
    std::string after_segment; // bytes after the Segment (a version-2 root)
    bool crc32 = false;        // every element of the Segment begins with a CRC-32, as ffmpeg writes them
    std::string tags;          // content of a Tags element after the Clusters (none when empty)
    std::string info_more;     // children of Info after its TimestampScale
};

std::string BuildMatroska(const mkv_layout& layout);
// A master element whose content begins with the CRC-32 element of the rest.
std::string CrcElement(uint64_t id, const std::string& content, int size_width = 0);

// Reversibility data made by hand.
std::string RevHeader(uint64_t version = 1);
// InkWashedSegment with LibraryName, LibraryVersion (this build's unless
// given) and more children.
std::string RevSegment(const std::string& more = std::string(), const std::string& name = "INKwashed",
                       const std::string& version = std::string());
// A payload element stored as is.
std::string RevPayload(uint64_t id, const std::string& bytes);
std::string RevMD5(const std::string& digest16, uint8_t marker = 0x80);
// The digest bytes of a text.
std::string MD5Of(const std::string& text);
std::string MD5Hex(const std::string& digest16);
// Version 2: the EBML header with versions 2 and the root around a version-1
// document without its header.
std::string RevRoot(const std::string& version1_document);

// Appends the version-2 root of the document file after the Matroska file,
// as the run's version-2 pass does; the registry's report (empty on success).
std::string AppendVersion2(const std::string& document_path, const std::string& mkv_path);

// A document made by the run's reversibility writer: one inner list per
// input, in order (the writer's track state is reset before each), order
// numbers from 0 for the records that are not attachments.
std::string WriterDocument(const std::vector<std::vector<reversibility_file_info>>& inputs);

// Reads a Matroska file or bytes with the reader; Shutdown runs at the end.
struct reader_run
{
    explicit reader_run(action_flags flags = action_flags(), const std::string& output_directory = std::string());
    ~reader_run();
    // True when the bytes were not recognised. The reader is not shut down
    // yet: its track decoders and their stores are still there.
    bool Bytes(const std::string& bytes, uint64_t size = (uint64_t)-1);
    bool File(const std::string& path, int method = filemap::method_mmap, uint64_t window_end = 0x10000000);
    // Every store's elements, decoded, as text.
    std::string Stores() const;
    // The printed report of the registry, after the reader's shutdown.
    std::string Report()
    {
        m->Shutdown();
        return reg.ReportText();
    }

    test_support::temp_dir out; // the output folder when none is given
    errors reg;
    int answer = Overwrite_Always;
    std::unique_ptr<matroska> m;
    std::string data;
    filemap map;
};

// The report holds the text, where each '*' of it stands for a decimal
// number (byte offsets and sizes the tests do not spell out).
bool HasText(const std::string& report, const std::string& pattern);

// Describes one store.
std::string StoreText(const reversibility* store);

} // namespace test_matroska
