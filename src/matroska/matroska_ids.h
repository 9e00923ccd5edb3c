// Element IDs of Matroska and of the reversibility data as the Matroska
// reader compares them: the value bits only, without the length marker (each
// comment gives the ID as it stands in the file).
#pragma once

#include "reversibility/reversibility_record.h"

#include <cstdint>

namespace matroska_id
{
constexpr uint64_t Segment = 0x08538067;     // 18 53 80 67
constexpr uint64_t SeekHead = 0x014D9B74;    // 11 4D 9B 74
constexpr uint64_t Seek = 0x0DBB;            // 4D BB
constexpr uint64_t SeekID = 0x13AB;          // 53 AB
constexpr uint64_t SeekPosition = 0x13AC;    // 53 AC
constexpr uint64_t Tracks = 0x0654AE6B;      // 16 54 AE 6B
constexpr uint64_t TrackEntry = 0x2E;        // AE
constexpr uint64_t CodecID = 0x06;           // 86
constexpr uint64_t TrackNumber = 0x57;       // D7
constexpr uint64_t Video = 0x60;             // E0
constexpr uint64_t CodecPrivate = 0x23A2;    // 63 A2
constexpr uint64_t PixelWidth = 0x30;        // B0
constexpr uint64_t PixelHeight = 0x3A;       // BA
constexpr uint64_t Attachments = 0x0941A469; // 19 41 A4 69
constexpr uint64_t AttachedFile = 0x21A7;    // 61 A7
constexpr uint64_t FileName = 0x066E;        // 46 6E
constexpr uint64_t FileData = 0x065C;        // 46 5C
constexpr uint64_t Cluster = 0x0F43B675;     // 1F 43 B6 75
constexpr uint64_t Timestamp = 0x67;         // E7
constexpr uint64_t BlockGroup = 0x20;        // A0
constexpr uint64_t SimpleBlock = 0x23;       // A3
constexpr uint64_t Block = 0x21;             // A1
// Reversibility data: the IDs its writer uses (RevFileName is its FileName,
// apart from the attachments' one), and PathDelimiter, which the reader
// accepts only as '/' and this writer never writes.
constexpr uint64_t InkWashedRoot = reversibility_id::InkWashedRoot;
constexpr uint64_t InkWashedAttachedFile = reversibility_id::InkWashedAttachedFile;
constexpr uint64_t InkWashedBlock = reversibility_id::InkWashedBlock;
constexpr uint64_t InkWashedSegment = reversibility_id::InkWashedSegment;
constexpr uint64_t InkWashedTrack = reversibility_id::InkWashedTrack;
constexpr uint64_t BeforeData = reversibility_id::BeforeData;
constexpr uint64_t AfterData = reversibility_id::AfterData;
constexpr uint64_t MaskBeforeData = reversibility_id::MaskBeforeData; // mask base in a track, mask addition in a block
constexpr uint64_t MaskAfterData = reversibility_id::MaskAfterData;
constexpr uint64_t InData = reversibility_id::InData;
constexpr uint64_t MaskInData = reversibility_id::MaskInData;
constexpr uint64_t RevFileName = reversibility_id::FileName;
constexpr uint64_t MaskFileName = reversibility_id::MaskFileName;
constexpr uint64_t FileMD5 = reversibility_id::FileMD5;
constexpr uint64_t FileByteCount = reversibility_id::FileByteCount;
constexpr uint64_t LibraryName = reversibility_id::LibraryName;
constexpr uint64_t LibraryVersion = reversibility_id::LibraryVersion;
constexpr uint64_t PathDelimiter = 0x72; // F2
// Elements the reader passes over, named in its reports.
constexpr uint64_t Ebml = 0x0A45DFA3;     // 1A 45 DF A3
constexpr uint64_t Info = 0x0549A966;     // 15 49 A9 66
constexpr uint64_t Cues = 0x0C53BB6B;     // 1C 53 BB 6B
constexpr uint64_t Tags = 0x0254C367;     // 12 54 C3 67
constexpr uint64_t Chapters = 0x0043A770; // 10 43 A7 70
constexpr uint64_t Void = 0x6C;           // EC
// First in a master element's content: the IEEE CRC-32 (the one zlib's
// crc32 computes) of the rest of it, 4 bytes little-endian.
constexpr uint64_t Crc32 = 0x3F;          // BF
// As they stand in a Seek entry's SeekID (with the marker).
constexpr uint64_t Seek_SeekHead = 0x114D9B74;
constexpr uint64_t Seek_Attachments = 0x1941A469;
} // namespace matroska_id
