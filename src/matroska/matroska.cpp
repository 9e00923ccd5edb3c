#include "matroska/matroska.h"

#include "core/filemap.h"
#include "core/safe_name.h"
#include "core/text.h"
#include "core/trace.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "matroska/block_pool.h"
#include "matroska/matroska_ids.h"
#include "reversibility/reversibility.h"
#include "matroska/output_hash.h"

#include <algorithm>
#include <cstring>


namespace
{
const uint8_t EbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
// Distance the walk moves between two remaps of the file map and between two
// feeds of the output MD5.
constexpr uint64_t RemapStep = 0x100000;
} // namespace

matroska::matroska(const std::string& output_directory, int* answer, ask_overwrite_function ask, ThreadPool* pool, errors* Errors_)
    : input_base(Errors_, 7, false), Pool(pool)
{
    Writer_Owner.ProgressPaused = &Progress_Paused;
    Writer_Owner.ProgressCondition = &Progress_Condition;
    Writer = std::make_unique<frame_writer>(output_directory, answer, ask, &Writer_Owner, Errors_);
}

matroska::~matroska()
{
    Shutdown();
    Progress_Stop();
}

std::string matroska::CanonicalName(std::string name)
{
    SafeStoredName(name);
    return name;
}

std::string matroska::INKwashed_LibraryNameVersion_Get() const
{
    if (Library_Name.empty())
        return std::string();
    return Library_Name + ' ' + Library_Version;
}

void matroska::BufferOverflow()
{
    Undecodable(Undecodable_FileSmaller);
}

void matroska::ParseBuffer()
{
    if (Buffer.Size() < 4 || std::memcmp(Buffer.Data(), EbmlMagic, 4))
        return;
    Cursor = 0;
    Level = 0;
    File_Prepare();
    Levels[0].Lookup = Lookup_File;
    Levels[0].End = FileSize;
    Level = 1;
    Walk();
    Walk_End();
}

// View and file map.

bool matroska::IsBuffered() const
{
    if (!FileMap)
        return false;
    int Method = FileMap->Method();
    return Method == filemap::method_fstream || Method == filemap::method_fopen || Method == filemap::method_open;
}

bool matroska::InView(uint64_t Begin, uint64_t End) const
{
    // A window's view addresses file offsets, but holds only its own bytes.
    return Begin <= End && End <= Buffer.Size() && (!IsBuffered() || Begin >= FileMap->WindowOffset());
}

void matroska::View_Refresh()
{
    if (FileMap)
        Buffer = buffer_view(FileMap->Data(), FileMap->AvailableEnd());
}

void matroska::View_Remap(uint64_t Begin)
{
    if (!FileMap || FileMap->Method() == filemap::method_in_memory)
        return;
    if (Output_Hash && !Output_Hash->Paused)
        OutputHash_FeedTo(Begin);
    {
        trace::scope Span("Remap");
        FileMap->Remap(Begin);
    }
    View_Refresh();
    Stores_Rebase();
}

void matroska::View_Cover(uint64_t End)
{
    if (!IsBuffered() || End <= Buffer.Size() || Buffer.Size() >= FileSize)
        return;
    if (FileMap->WindowOffset() == Cursor)
        return; // the window already starts here: it cannot hold more
    View_Remap(Cursor);
}

uint64_t matroska::Content_End() const
{
    uint64_t End = std::min(Levels[Level].End, Buffer.Size());
    return End > Cursor ? End : Cursor;
}

uint64_t matroska::Content_UInt() const
{
    uint64_t Value = 0;
    const uint8_t* P = Content();
    for (uint64_t i = 0, n = Content_Size(); i < n; i++)
        Value = (Value << 8) | P[i];
    return Value;
}

const uint8_t* matroska::Store_Base() const
{
    if (Copy_Data)
        // The address of file offset 0 if the copy stood at its place in the
        // file; computed as an integer, like a window's view.
        return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(Copy_Data.get()) - uintptr_t(Copy_Begin));
    return Buffer.Data();
}

uint64_t matroska::Store_BaseSize() const
{
    return Copy_Data ? Copy_End : Buffer.Size();
}

void matroska::Stores_Rebase()
{
    const uint8_t* Base = Store_Base();
    uint64_t Size = Store_BaseSize();
    if (Segment_Store)
        Segment_Store->SetData(Base, Size);
    for (const std::unique_ptr<track_info>& Track : Tracks_)
        if (Track->store)
            Track->store->SetData(Base, Size);
}

// The walk.

bool matroska::Header_Read(uint64_t& Id, uint64_t& Size)
{
    // A header needs at most 16 bytes; a window that ends sooner moves here.
    if (IsBuffered() && (Buffer.Size() < 16 || Cursor > Buffer.Size() - 16) && Buffer.Size() < FileSize
        && FileMap->WindowOffset() != Cursor)
        View_Remap(Cursor);

    // A number cut by the end of the bytes leaves the cursor where it was and
    // reads as 0; the walk must end there instead of reading it again.
    uint64_t Before = Cursor;
    Id = Get_EB();
    if (Cursor == Before && !Id)
        return false;
    Before = Cursor;
    Size = Get_EB();
    if (Cursor == Before && !Size)
        return false;
    return true;
}

void matroska::Walk()
{
    while (Cursor < FileSize && Level > 0)
    {
        Element_Start = Cursor;
        uint64_t Id, Size;
        if (!Header_Read(Id, Size))
            break;
        Element_Id = Id;

        // Room left in the parent. A header that runs past its parent's end
        // leaves no room at all (the difference must not wrap).
        uint64_t ParentEnd = Levels[Level - 1].End;
        uint64_t Room = ParentEnd > Cursor ? ParentEnd - Cursor : 0;
        if (Size > Room || Cursor > ParentEnd)
        {
            if (Level == 1 && Id == matroska_id::Segment && Cursor <= ParentEnd)
            {
                // A Segment is enough to know the format: report it, so that
                // a truncated or unfinished file is not passed over silently.
                // Its elements are read as far as the file goes; each must
                // fit.
                SetDetected();
                Undecodable(Size == (uint64_t)-1 ? Undecodable_SegmentSizeUnknown : Undecodable_SegmentTruncated);
                if (ActionFlags[Action_QuickCheck])
                {
                    Cursor = FileSize;
                    break;
                }
                Levels[Level].End = ParentEnd;
            }
            else if (!IsDetected())
            {
                // Before any Segment, the bytes are not known to be Matroska:
                // the file stays unrecognised.
                Cursor = FileSize;
                break;
            }
            else
            {
                // Cut at its parent's end and read on, it would take the
                // bytes of what follows for its own (or give its own to
                // them): an element that does not fit is damage.
                std::string Text = Element_Describe(Level - 1, Id, Element_Start, Cursor, ParentEnd);
                Text += Size == (uint64_t)-1 ? ", size unknown" : ", " + std::to_string(Size) + " bytes declared";
                Text += ", " + std::to_string(Room) + " left in its parent";
                Damaged(Undecodable_Oversized, Text);
                Walk_Ended();
                break;
            }
        }
        else
            Levels[Level].End = Cursor + Size;
        const uint64_t Content_Begin = Cursor;

        const element* Row = Element_Find(Levels[Level - 1].Lookup, Id);
        const handler Handler = Row ? Row->Handler : &matroska::Void;
        Levels[Level].Lookup = Row ? Row->Children : Lookup_None;
        if (Handler != &matroska::Segment_Cluster && Handler != &matroska::Segment_Cluster_Timestamp
            && Handler != &matroska::Segment_Cluster_BlockGroup && Handler != &matroska::Segment_Cluster_BlockGroup_Block
            && Handler != &matroska::Void)
            Tracks_Drain();

        if (Handler != &matroska::Void)
            View_Cover(Levels[Level].End);
        Descend = false;
        (this->*Handler)();
        if (!Stop && !Fatal)
            Crc_Check(Id, Content_Begin, Handler);
        if (Walk_Ended())
            break;

        if (!Descend || Level + 1 >= LevelCount)
            Cursor = std::max(Cursor, Levels[Level].End);
        if (Cursor < Levels[Level].End)
            Level++;
        else
            while (Level > 0 && Cursor >= Levels[Level - 1].End)
            {
                Levels[Level].Lookup = Lookup_None;
                Level--;
            }

        Periodic_RemapAndHash();
        if (Saved_Level != (uint64_t)-1 && Cursor >= FileSize)
        {
            if (Library_Name.empty())
                break;
            Jump_Return();
        }
        Position.store(Cursor, std::memory_order_relaxed);
    }
}

bool matroska::Walk_Ended()
{
    if (!Stop && !Fatal)
        return false;
    ActionFlags.reset(Action_Hash);
    OutputHash_Delete();
    return true;
}

void matroska::Periodic_RemapAndHash()
{
    uint64_t Moved = Cursor > Remap_Last ? Cursor - Remap_Last : 0;
    if (Output_Hash && !Output_Hash->Paused)
    {
        uint64_t Unhashed = Cursor > Output_Hash->Count ? Cursor - Output_Hash->Count : 0;
        if (Moved >= RemapStep || Unhashed >= RemapStep)
        {
            trace::scope Span("Hash file");
            OutputHash_FeedTo(std::min(Cursor, FileSize));
        }
    }
    if (Moved >= RemapStep)
    {
        View_Remap(std::min(Cursor, FileSize));
        Remap_Last = Cursor;
    }
}

void matroska::Jump_Ahead()
{
    std::copy(Levels, Levels + LevelCount, Saved_Levels);
    Saved_Cursor = Element_Start;
    Saved_Level = Level;
    if (Output_Hash && !Output_Hash->Paused)
    {
        OutputHash_FeedTo(std::min(Cursor, FileSize));
        Output_Hash->Paused = true;
    }

    uint64_t ParentEnd = Levels[Level - 1].End;
    if (!Attachments_Seen && Attachments_Position != (uint64_t)-1 && Segment_DataStart != (uint64_t)-1 && ParentEnd > Segment_DataStart
        && Attachments_Position < ParentEnd - Segment_DataStart && Segment_DataStart + Attachments_Position > Element_Start)
        Levels[Level].End = Segment_DataStart + Attachments_Position; // on to the Attachments
    else if (Attachments_Seen || (Attachments_Position == (uint64_t)-1 && SeekHead_Seen && !SeekHead_ListsSeekHead))
        Levels[Level].End = ParentEnd; // on past the Segment, to a version-2 root
    // Otherwise the Clusters are skipped one by one.
}

void matroska::Jump_Return()
{
    std::copy(Saved_Levels, Saved_Levels + LevelCount, Levels);
    Level = Saved_Level;
    Cursor = Saved_Cursor;
    Saved_Level = (uint64_t)-1;
    if (Output_Hash)
        Output_Hash->Paused = false;
    // The window (or mapping) is put back at the saved Cluster: a buffered
    // window still holds the end of the file and must be read again.
    if (FileMap && FileMap->Method() != filemap::method_in_memory)
    {
        trace::scope Span("Remap");
        FileMap->Remap(Cursor);
        View_Refresh();
        Stores_Rebase();
    }
    Remap_Last = Cursor;
}

// Segment and SeekHead.

void matroska::Segment()
{
    SetDetected();
    Descend = true;
    if (Segment_DataStart == (uint64_t)-1)
        Segment_DataStart = Cursor;
    if (DecoderCheck_Failed())
        Stop = true;
    if (Stop || (!ActionFlags[Action_Decode] && !ActionFlags[Action_Info] && ActionFlags[Action_QuickCheck]))
    {
        // A quick check reads the EBML header and the Segment header only.
        Cursor = FileSize;
        Shutdown();
    }
}

void matroska::Segment_SeekHead()
{
    Descend = true;
    SeekHead_Seen = true;
}

void matroska::Segment_SeekHead_Seek()
{
    Descend = true;
    Seek_ID = 0;
    Seek_Position = (uint64_t)-1;
}

void matroska::Segment_SeekHead_Seek_SeekID()
{
    Seek_ID = 0;
    const uint8_t* P = Content();
    for (uint64_t i = 0, n = std::min<uint64_t>(Content_Size(), 8); i < n; i++)
        Seek_ID = (Seek_ID << 8) | P[i];
    Seek_Evaluate();
}

void matroska::Segment_SeekHead_Seek_SeekPosition()
{
    Seek_Position = 0;
    const uint8_t* P = Content();
    for (uint64_t i = 0, n = std::min<uint64_t>(Content_Size(), 8); i < n; i++)
        Seek_Position = (Seek_Position << 8) | P[i];
    Seek_Evaluate();
}

void matroska::Seek_Evaluate()
{
    if (Seek_ID == matroska_id::Seek_SeekHead)
        SeekHead_ListsSeekHead = true;
    else if (Seek_ID == matroska_id::Seek_Attachments && Seek_Position != (uint64_t)-1 && Attachments_Position == (uint64_t)-1)
        Attachments_Position = Seek_Position;
}

void matroska::Segment_Attachments()
{
    Descend = true;
    Attachments_Seen = true;
}

bool matroska::Range_Read(uint64_t Begin, uint64_t End, const std::function<void(const uint8_t*, uint64_t)>& Use)
{
    if (End < Begin)
        return true;
    if (InView(Begin, End))
    {
        Use(Buffer.Data() + Begin, End - Begin);
        return false;
    }
    if (!IsBuffered() || End > FileSize)
        return true;
    // Every byte before the cursor is hashed before the window leaves it.
    if (Output_Hash && !Output_Hash->Paused)
        OutputHash_FeedTo(std::min(Cursor, FileSize));
    bool Failed = false;
    uint64_t Done = Begin;
    while (Done < End)
    {
        if (Done < FileMap->WindowOffset() || Done >= FileMap->AvailableEnd())
            if (FileMap->Remap(Done))
            {
                Failed = true;
                break;
            }
        uint64_t Available = FileMap->AvailableEnd();
        if (Available <= Done)
        {
            Failed = true;
            break;
        }
        uint64_t Count = std::min(End, Available) - Done;
        Use(FileMap->Data() + Done, Count);
        Done += Count;
    }
    FileMap->Remap(Cursor);
    View_Refresh();
    return Failed;
}

bool matroska::Range_Copy(uint64_t Begin, uint64_t End, buffer& Out)
{
    Out.Clear();
    if (!IsBuffered() || End < Begin || End > FileSize)
        return true;
    try
    {
        Out.Create(End - Begin);
    }
    catch (const std::bad_alloc&)
    {
        Out.Clear();
        return true;
    }
    uint8_t* To = Out.Data();
    if (Range_Read(Begin, End, [&To](const uint8_t* Data, uint64_t Count) {
            std::memcpy(To, Data, Count);
            To += Count;
        }))
    {
        Out.Clear();
        return true;
    }
    return false;
}
