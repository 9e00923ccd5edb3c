// The Matroska reader: reads one Matroska file written through this tool and
// restores the source files from it, or compares them with the files already
// there, or only reports what the file holds.
//
// The reader walks the EBML element tree in file order with a stack of open
// elements (one entry per depth: the element's end offset and the lookup of
// its children's IDs). The reversibility data (an attached file in output
// version 1, an InkWashedRoot after the Segment in output version 2) must be
// known before the first block is decoded; when the first Cluster comes before
// it, the walk saves its state, jumps ahead to the Attachments (or past the
// Segment), reads the reversibility data and comes back to that Cluster.
//
// The reader's files:
//   matroska.cpp                 construction, the walk, sizes, the jump and remaps
//   matroska_tracks.cpp          Tracks, plain attachments, the version check
//   matroska_reversibility.cpp   the reversibility-data elements into the stores
//   matroska_blocks.cpp          Clusters, blocks and the preparation of the tracks
//   matroska_lifecycle.cpp       per-file preparation, progress line, output MD5, Shutdown
//   matroska_damage.cpp          CRC-32 elements, damage reports and what a damaged element holds
//
// A file whose structure does not add up (a CRC-32 that does not match, an
// element bigger than its parent, a block of no track, reversibility data
// with elements twice, missing or malformed) is damaged: the reader says
// which element and what it holds, and the walk ends there (Fatal), so that
// nothing more is restored from it.
//
// Threads: everything here runs on the thread that calls input_base::Parse,
// except the progress thread, which reads the published position, the total
// size and the block timestamp only.
#pragma once

#include "core/run_shared.h"
#include "core/ticker.h"
#include "formats/input_base.h"
#include "matroska/frame_writer.h"
#include "matroska/track_info.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class avi;
class block_pool;
class hashes;
class output_hash;
class reversibility;
class ThreadPool;

class matroska : public input_base
{
public:
    // An attached file, seen in the Matroska attachments or listed in the
    // reversibility data.
    struct attached_file
    {
        enum flag : uint8_t
        {
            Flag_ContentFound = 1,
            Flag_Listed = 2,       // its FileName was read in the reversibility data
            Flag_SizeGiven = 4,    // ExpectedSize holds a FileByteCount
            Flag_Reported = 8,     // its stored content could not be decoded and was reported
            Flag_MD5 = 16,         // a FileMD5 was stored for it
        };
        uint64_t ExpectedSize = 0;
        uint64_t ActualSize = 0;
        uint8_t Flags = 0;
    };

    // output_directory is the prefix of every restored path (ends with '/');
    // answer and ask are the run's shared overwrite answer and question; the
    // pool (none below 2 threads) is shut down by Shutdown but owned by the
    // caller.
    matroska(const std::string& output_directory, int* answer, ask_overwrite_function ask, ThreadPool* pool, errors* Errors);
    ~matroska() override;

    // Finishes or stops the tracks, closes the hash lists and compares the
    // attachments found with those listed. Runs once.
    void Shutdown();

    // Settings, given before input_base::Parse.
    bool Quiet = false;
    bool FinalSpeedLine = true;
    bool DecoderShare = false;
    bool HashOnlyCheck = false;
    // Polled at the Segment, before every block and after the walk; false
    // means a decoder failed and the walk stops.
    std::function<bool()> DecoderCheck;
    // When given, no file is written nor compared before it accepted the
    // stored names of the files the reader writes or compares (their paths
    // below the output folder): it is called once with every name the
    // reversibility data describes and those of the attachments, when the
    // data is read (at the first Cluster, else at the end of the walk), and
    // once more for each attachment met after that. The attachments met
    // before wait for it. False refuses them: nothing is written nor
    // compared, and the walk ends (IsRefused). Reading thread.
    std::function<bool(std::vector<std::string>)> StoredNamesCheck;

    // Results, read after Shutdown.
    bool IsStopped() const { return Stop; }
    bool IsFatal() const { return Fatal; }
    // StoredNamesCheck refused the names.
    bool IsRefused() const { return Names_Refused; }
    float ProgressFraction() const { return Progress_Fraction; }
    hashes* ReversibilityHashes() const { return Hashes_Reversibility.get(); }
    hashes* HashListHashes() const { return Hashes_HashList.get(); }
    const std::vector<std::string>& UnlistedAttachments() const { return Unlisted; }
    // What the writers made of the files (for the report of a stopped restore).
    const restore_tally& Tally() const { return Writer_Owner.Tally; }
    uint64_t Timestamp_Get() const { return BlockTimestamp.load(std::memory_order_relaxed); }
    // The bytes of the file the walk went through: all of them, or those up
    // to where it stopped (a stop, damage). The final speed line counts them.
    uint64_t BytesRead() const { return std::min(Position.load(std::memory_order_relaxed), Total_Size); }
    // The writer's name, a blank and its version; empty when no name was read.
    std::string INKwashed_LibraryNameVersion_Get() const;

    // What the walk found, for the driver's reports and for tests.
    // Track decoders, one per TrackEntry or InkWashedTrack, until Shutdown.
    const std::vector<std::unique_ptr<track_info>>& Tracks() const { return Tracks_; }
    reversibility* SegmentStore() const { return Segment_Store.get(); }
    const std::vector<uint64_t>& TrackNumbers() const { return Track_Numbers; }
    bool TrackNumbersInOrder() const { return Track_NumbersInOrder; }
    const std::map<std::string, attached_file>& Attachments() const { return Attachments_; }
    const std::set<std::string>& HashListNames() const { return HashList_Names; }
    uint32_t CompatibilityLevel() const { return Compatibility_Level; }
    const std::string& LibraryName() const { return Library_Name; }
    const std::string& LibraryVersion() const { return Library_Version; }

    // The one form of a stored name used as restored path and as hash-store
    // key: repaired to UTF-8, then made a safe relative path.
    static std::string CanonicalName(std::string name);
    // Whether a reader with these actions computes the MD5 of the whole file
    // (--compute-output-hash): only when it decodes or fully checks it, as
    // only then does it read the file to its end.
    static bool OutputHash_Computed(const action_flags& actions);

protected:
    void ParseBuffer() override;
    void BufferOverflow() override;

private:
    using handler = void (matroska::*)();
    // The masters whose children the element table lists; each level of the
    // walk holds the one of the element it is in. An element whose children
    // are all passed over has Lookup_None.
    enum lookup : uint8_t
    {
        Lookup_None,
        Lookup_File,
        Lookup_Segment,
        Lookup_SeekHead,
        Lookup_Seek,
        Lookup_Tracks,
        Lookup_TrackEntry,
        Lookup_Video,
        Lookup_Attachments,
        Lookup_AttachedFile,
        Lookup_Cluster,
        Lookup_BlockGroup,
        Lookup_FileData, // FileData and InkWashedRoot: the reversibility data
        Lookup_InkWashedSegment,
        Lookup_InkWashedTrack,
        Lookup_InkWashedBlock,
        Lookup_InkWashedAttachedFile,
    };

    enum undecodable_code : uint8_t
    {
        Undecodable_FileSmaller = 0,
        Undecodable_SegmentSizeUnknown = 1,
        Undecodable_SegmentTruncated = 2,
        Undecodable_OutputHeader = 3,
        Undecodable_PathSeparator = 4,
        Undecodable_Version = 5,
        Undecodable_Crc = 6,
        Undecodable_Oversized = 7,
        Undecodable_UndeclaredTrack = 8,
        Undecodable_ReversibilityData = 9,
    };
    void Undecodable(undecodable_code Code) { input_base::Undecodable((error::undecodable::code)Code); }

    struct level
    {
        lookup Lookup = Lookup_None;
        uint64_t End = 0;
    };
    static constexpr size_t LevelCount = 16;

    // The walk (matroska.cpp).
    void Walk();
    // True, after the cleanup of a walk that ends early, when the stop or
    // fatal flag is set.
    bool Walk_Ended();
    void Walk_End();
    bool Header_Read(uint64_t& Id, uint64_t& Size);
    void Tracks_Drain();
    void Periodic_RemapAndHash();
    void Jump_Return();
    void Jump_Ahead();
    // The view again from the file map, after the map moved.
    void View_Refresh();
    // Moves a buffered window to start at Begin (feeding the output MD5 up to
    // there first); for a mapping, maps the file again. Rebases the stores.
    void View_Remap(uint64_t Begin);
    // Makes [Cursor, End) readable when a buffered window can hold it.
    void View_Cover(uint64_t End);
    bool IsBuffered() const;
    // The view holds the file bytes [Begin, End).
    bool InView(uint64_t Begin, uint64_t End) const;
    // Hands the file bytes [Begin, End) to Use, in order, in one piece when
    // the view holds them, else through a buffered window, which then starts
    // at the cursor again. True when they cannot all be read.
    bool Range_Read(uint64_t Begin, uint64_t End, const std::function<void(const uint8_t*, uint64_t)>& Use);
    // Copies file bytes [Begin, End) through a buffered window; true on failure.
    bool Range_Copy(uint64_t Begin, uint64_t End, buffer& Out);
    // Last readable offset of the current element's content.
    uint64_t Content_End() const;
    uint64_t Content_Size() const { return Content_End() - Cursor; }
    const uint8_t* Content() const { return Buffer.Data() + Cursor; }
    uint64_t Content_UInt() const;
    // Base address and size the stores' offsets refer to.
    const uint8_t* Store_Base() const;
    uint64_t Store_BaseSize() const;
    void Stores_Rebase();

    // The element table (matroska_elements.cpp): one row per element the walk
    // knows under a master: the handler it runs for it, the master of the
    // element's own children, and its name in reports (null where the
    // reversibility data's name of the ID serves, see Element_Name). An
    // element the table does not list is passed over with Void.
    struct element
    {
        lookup Parent;
        uint64_t Id;
        handler Handler;
        lookup Children;
        const char* Name;
    };
    static const element Elements[];
    static const element* Element_Find(lookup Parent, uint64_t Id);
    // The name of an element of that ID under that master, and the name of
    // the master element whose children that lookup maps.
    static const char* Element_Name(lookup Parent, uint64_t Id);
    static const char* Master_Name(lookup Children);

    // Handlers (matroska.cpp).
    void Void() {}
    void Enter() { Descend = true; }
    void Segment();
    void Segment_SeekHead();
    void Segment_SeekHead_Seek();
    void Segment_SeekHead_Seek_SeekID();
    void Segment_SeekHead_Seek_SeekPosition();
    void Seek_Evaluate();
    void Segment_Attachments();

    // matroska_tracks.cpp
    void Segment_Tracks();
    void Segment_Tracks_TrackEntry();
    void Segment_Tracks_TrackEntry_CodecID();
    void Segment_Tracks_TrackEntry_TrackNumber();
    void Segment_Tracks_TrackEntry_CodecPrivate();
    void Segment_Tracks_TrackEntry_Video_PixelWidth();
    void Segment_Tracks_TrackEntry_Video_PixelHeight();
    uint32_t Content_PixelSize() const;
    void Segment_Attachments_AttachedFile();
    void Segment_Attachments_AttachedFile_FileName();
    void Segment_Attachments_AttachedFile_FileData();
    bool IsReversibilityData() const;
    // Where the bytes of an attached file are, so that one that waits for
    // the check of the stored names can be read again then: file offsets,
    // or offsets in the stores' bytes of a payload to decode, or none (an
    // empty file).
    struct attachment_source
    {
        enum kind : uint8_t
        {
            Source_Empty,
            Source_File,
            Source_Payload,
        };
        kind Kind = Source_Empty;
        uint64_t Begin = 0;
        uint64_t End = 0;
    };
    struct attachment_waiting
    {
        std::string Name;
        attachment_source Source;
    };
    // A plain attached file: tried as a hash list, then written, compared or
    // hashed, and recorded as found.
    void Attachment_Content(const std::string& Name, const uint8_t* Data, uint64_t Size, const attachment_source& Source);
    // Written, compared or hashed now, or once the stored names are
    // accepted; one met after that is checked alone first.
    void Attachment_Write(const std::string& Name, const uint8_t* Data, uint64_t Size, const attachment_source& Source);
    void Attachment_Put(const std::string& Name, const uint8_t* Data, uint64_t Size);
    // The attachments that waited for the check, read again and written.
    void Attachments_WriteWaiting();
    // Hands the stored names to StoredNamesCheck, once: true when it
    // refused them (or did earlier). Without a check, false.
    bool StoredNames_Refused();
    // The names are refused: the walk ends as on refused data.
    void StoredNames_Refuse();
    // Stored content that cannot be read whole or decoded: reported once, never written.
    void Attachment_Unreadable(const std::string& Name);
    void VersionCheck();
    uint64_t Track_Create(uint64_t Index);

    // matroska_reversibility.cpp
    void Reversibility_Enter();
    void Reversibility_Copy();
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment();
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack();
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock();
    void Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile();
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment_InData() { Record(3, Record_Segment); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileName() { Record(0, Record_Segment); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileMD5();
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileByteCount();
    void Segment_Attachments_AttachedFile_FileData_LibraryName();
    void Segment_Attachments_AttachedFile_FileData_LibraryVersion();
    void Segment_Attachments_AttachedFile_FileData_InkWashedSegment_PathDelimiter();
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_BeforeData() { Record(1, Record_Track); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_AfterData() { Record(2, Record_Track); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_MaskBaseBeforeData() { Record(1, Record_MaskBase); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_MaskBaseAfterData() { Record(2, Record_MaskBase); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_InData() { Record(3, Record_Track); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_MaskBaseInData() { Record(3, Record_MaskBase); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_FileName() { Record(0, Record_Track); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_MaskBaseFileName() { Record(0, Record_MaskBase); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedTrack_FileMD5();
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_BeforeData() { Record(1, Record_Block); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_AfterData() { Record(2, Record_Block); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_MaskAdditionBeforeData() { Record(1, Record_BlockMaskAddition); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_MaskAdditionAfterData() { Record(2, Record_BlockMaskAddition); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_InData() { Record(3, Record_Block); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_MaskAdditionInData() { Record(3, Record_BlockMaskAddition); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileName() { Record(0, Record_Block); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_MaskAdditionFileName() { Record(0, Record_BlockMaskAddition); }
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileMD5();
    void Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileByteCount();
    void Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileName();
    void Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_InData();
    void Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileMD5();
    void Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileByteCount();

    enum record_mode : uint8_t
    {
        Record_Block = 0,
        Record_BlockMaskAddition = 1,
        Record_Track = 2,
        Record_MaskBase = 3,
        Record_Segment = 4,
    };
    void Record(uint8_t Kind, record_mode Mode);
    reversibility* Store_Current(bool Create);
    reversibility* Store_Track(bool Create);
    reversibility* Store_Segment(bool Create);
    // Content of a reversibility-data element, from the stores' bytes.
    const uint8_t* Rev_Content() const;
    uint64_t Rev_Size() const;
    uint64_t Rev_UInt() const;
    // Matroska tracks that the container file of the segment element stands
    // for; 0 without one.
    uint64_t Container_TrackCount();
    // The 16 digest bytes of a FileMD5 element; null, after Damaged, when it
    // is not one (17 bytes, the marker 0x80, or 0x00 where accepted).
    const uint8_t* FileMD5_Digest(bool AcceptZeroMarker);
    // The content of a FileByteCount element; false, after Damaged, when it
    // is longer than 8 bytes.
    bool FileByteCount_Value(uint64_t& Value);
    void FileMD5_Store(const std::string& Name, const uint8_t* Digest);
    // A payload of an InkWashedAttachedFile child; true when it cannot be decoded.
    bool Payload_Decode(buffer& Out) const;
    void Refuse(undecodable_code Code);
    // What the reversibility data describes must add up before anything is
    // decoded: every track of the Matroska file and of the data yields a
    // file, and with hashes every file has its MD5. False after Damaged.
    bool Reversibility_Consistent();
    // Damage when the element being handled was met before for the same
    // file; returns Twice.
    bool Reversibility_Twice(bool Twice);
    // Where in the reversibility data an element whose parent is at level
    // Parent stands, with the name of the file it belongs to when known, for
    // reports.
    std::string Reversibility_Where(uint64_t Parent) const;

    // matroska_blocks.cpp
    void Segment_Cluster();
    void Segment_Cluster_Timestamp();
    void Segment_Cluster_BlockGroup() { Descend = true; }
    void Segment_Cluster_BlockGroup_Block();
    bool Tracks_Prepare();
    void Container_Setup();

    // matroska_damage.cpp
    // Damage: reported (kind Matroska, sample text: what the element holds),
    // and the walk ends.
    void Damaged(undecodable_code Code, const std::string& Text);
    // Damage in what the restore does not use: reported, the walk goes on.
    void Damage_Report(undecodable_code Code, const std::string& Text);
    // Checks the CRC-32 element that may stand first in the content of the
    // element just handled (content from Begin): always when the walk
    // enters the element, and for the Segment's children it passes over,
    // but Clusters, which are checked when their blocks are read.
    void Crc_Check(uint64_t Id, uint64_t Begin, handler Handler);
    // IEEE CRC-32 of the file bytes [Begin, End); true when they cannot be read.
    bool Crc_Compute(uint64_t Begin, uint64_t End, uint32_t& Crc);
    // Copies Count file bytes at Begin; true when they cannot be read.
    bool Bytes_At(uint64_t Begin, uint64_t Count, uint8_t* Out);
    // "Cluster at byte 1234, time 00:00:01.000, blocks of tracks 1, 2", ...:
    // the element of that ID whose header starts at Start, in the element
    // of level Parent, with its content [Begin, End).
    std::string Element_Describe(uint64_t Parent, uint64_t Id, uint64_t Start, uint64_t Begin, uint64_t End);
    // The Timestamp of a Cluster and the tracks of its blocks, or the names
    // of the attached files of an Attachments element, from its content.
    static std::string Element_Holds(uint64_t Id, const uint8_t* Data, uint64_t Size);
    // The element being handled, described.
    std::string Element_Here() { return Element_Describe(Level - 1, Element_Id, Element_Start, Cursor, Levels[Level].End); }

    // matroska_lifecycle.cpp
    void File_Prepare();
    bool DecoderCheck_Failed();
    void OutputHash_FeedTo(uint64_t End);
    void OutputHash_Emit();
    void OutputHash_Delete();
    // The progress line: one tick of the ticker's thread, and the summary
    // (or the blanks) that ends it.
    struct progress_state;
    void Progress_Start();
    void Progress_Stop();
    void ProgressIndicator_Show(progress_state& State);
    void ProgressIndicator_End(const progress_state& State);
    void Attachments_Compare();
    // The hash stores the frame writers give restored files' MD5s to.
    void Owner_Update();

    // Walk.
    level Levels[LevelCount];
    uint64_t Level = 0;
    bool Descend = false;
    level Saved_Levels[LevelCount];
    uint64_t Saved_Level = (uint64_t)-1;
    uint64_t Saved_Cursor = (uint64_t)-1;
    uint64_t Element_Start = 0;
    uint64_t Element_Id = 0;
    uint64_t Segment_DataStart = (uint64_t)-1;
    bool Attachments_Seen = false;
    bool SeekHead_Seen = false;
    bool SeekHead_ListsSeekHead = false;
    uint64_t Attachments_Position = (uint64_t)-1;
    uint64_t Seek_ID = 0;
    uint64_t Seek_Position = (uint64_t)-1;
    std::string Library_Name;
    std::string Library_Version;
    bool Stop = false;
    bool Fatal = false;
    uint64_t Remap_Last = 0;
    // Elements whose CRC-32 was checked (by header offset): the walk meets
    // some twice, before and after the jump.
    std::set<uint64_t> Crc_Checked;

    // Tracks and attachments.
    std::vector<std::unique_ptr<track_info>> Tracks_;
    uint64_t Track_Current = (uint64_t)-1;
    // Count of InkWashedTrack elements since the reversibility data began.
    uint64_t Track_Stored = 0;
    // Tracks of the container file, which have no InkWashedTrack: the
    // InkWashedTrack elements describe the tracks after them.
    uint64_t Track_ContainerCount = 0;
    std::vector<uint64_t> Track_Numbers;
    bool Track_NumbersInOrder = true;
    std::string Attachment_Name;
    // Elements met in the current InkWashedAttachedFile, to tell one met
    // twice.
    enum attachment_mark : uint8_t
    {
        Attachment_MarkName = 1,
        Attachment_MarkData = 2,
        Attachment_MarkMD5 = 4,
        Attachment_MarkSize = 8,
    };
    uint8_t Attachment_Marks = 0;
    std::map<std::string, attached_file> Attachments_;
    // Attachments met before StoredNamesCheck was called, in order.
    std::vector<attachment_waiting> Attachments_Waiting;
    bool Names_Checked = false;
    bool Names_Refused = false;
    std::set<std::string> HashList_Names;
    uint32_t Compatibility_Level = 0;
    // The reader's frame writer, copied for every file written; what it
    // reads of the reader is kept current in Writer_Owner.
    frame_writer_owner Writer_Owner;
    std::unique_ptr<frame_writer> Writer;

    // Reversibility data.
    std::unique_ptr<reversibility> Segment_Store;
    bool FileName_Recorded = false;
    // A FileMD5 was met: the data was written with hashes, and every file
    // it describes must have its MD5.
    bool MD5_Seen = false;
    // With a buffered read method the reversibility data is copied here, so
    // that the stores' offsets stay valid while the window moves on.
    std::unique_ptr<uint8_t[]> Copy_Data;
    uint64_t Copy_Begin = 0;
    uint64_t Copy_End = 0;

    // Clusters and blocks.
    bool Tracks_Prepared = false;
    track_info* Track_Last = nullptr; // track of the last block handed on since the last drain
    std::shared_ptr<block_pool> Blocks;
    // The container file of the segment element (AVI) and its stored bytes.
    std::unique_ptr<avi> Container;
    buffer Container_InData;
    uint64_t Cluster_Timestamp = 0;
    std::atomic<uint64_t> BlockTimestamp{0};

    // Lifecycle.
    float Progress_Fraction = 0;
    std::unique_ptr<hashes> Hashes_Reversibility;
    std::unique_ptr<hashes> Hashes_HashList;
    std::unique_ptr<output_hash> Output_Hash;
    std::vector<std::string> Unlisted;
    std::condition_variable Progress_Condition;
    std::atomic<bool> Progress_Paused{false};
    ThreadPool* Pool;
    bool ShutDown = false;
    uint64_t Total_Size = 0;
    std::atomic<uint64_t> Position{0};
    ticker Progress{Progress_Paused, Progress_Condition};
};
