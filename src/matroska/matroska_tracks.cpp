// Tracks, plain attachments and the check of the writer's name and version.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "formats/hashes.h"
#include "formats/hashsum.h"
#include "reversibility/reversibility.h"

#include <cstring>

namespace
{
// Versions of the writer below this one (compared byte by byte) handled
// hash lists differently.
const char* const CompatibleBelow = "18.10.1.20200219";
} // namespace

// Fills Tracks_ up to Index, so positions skipped on the way get a track_info as well and later
// lookups need only a size check. With 2 tracks present, Index 4 adds tracks 2, 3 and 4, while an
// Index already present changes nothing.
uint64_t matroska::Track_Create(uint64_t Index)
{
    while (Index >= Tracks_.size())
        Tracks_.push_back(std::make_unique<track_info>(*Writer, ActionFlags, Errors, Pool));
    return Index;
}

void matroska::Segment_Tracks()
{
    Descend = true;
    // All ones stands for no entry yet: the increment in the first TrackEntry wraps it to 0, and
    // until then the bounds checks of the child handlers turn it away.
    Track_Current = (uint64_t)-1;
}

void matroska::Segment_Tracks_TrackEntry()
{
    Descend = true;
    Track_Current++;
    Track_Create(Track_Current);
    if (Track_Current >= Track_Numbers.size())
        Track_Numbers.resize(Track_Current + 1);
    // Default for an entry without a usable TrackNumber: its position counted from 1.
    // Segment_Tracks_TrackEntry_TrackNumber replaces it if the element gives a value.
    Track_Numbers[Track_Current] = Track_Current + 1;
}

void matroska::Segment_Tracks_TrackEntry_CodecID()
{
    if (Track_Current >= Tracks_.size())
        return;
    Tracks_[Track_Current]->SetFormat(std::string(reinterpret_cast<const char*>(Content()), Content_Size()));
}

void matroska::Segment_Tracks_TrackEntry_TrackNumber()
{
    uint64_t Size = Content_Size();
    // A length outside 1 to 8 bytes does not fit the 64-bit value; like a zero value below, it
    // leaves the default number in place.
    if (!Size || Size > 8 || Track_Current >= Track_Numbers.size())
        return;
    uint64_t Value = Content_UInt();
    if (!Value)
        return;
    Track_Numbers[Track_Current] = Value;
    // One number that differs from its position is enough, and nothing here sets the flag again.
    // Tracks numbered 1 and 3 clear it at the second entry, where index 1 calls for 2.
    if (Value != Track_Current + 1)
        Track_NumbersInOrder = false;
}

// Reads a big-endian value of one or two bytes: 0x07 0x80 gives 7 * 256 + 128 = 1920. Other
// lengths, an empty element included, give 0.
uint32_t matroska::Content_PixelSize() const
{
    switch (Content_Size())
    {
    case 1:
        return Content()[0];
    case 2:
        return (uint32_t(Content()[0]) << 8) | Content()[1];
    default:
        return 0;
    }
}

void matroska::Segment_Tracks_TrackEntry_Video_PixelWidth()
{
    if (Track_Current < Tracks_.size())
        Tracks_[Track_Current]->SetWidth(Content_PixelSize());
}

void matroska::Segment_Tracks_TrackEntry_Video_PixelHeight()
{
    if (Track_Current < Tracks_.size())
        Tracks_[Track_Current]->SetHeight(Content_PixelSize());
}

void matroska::Segment_Tracks_TrackEntry_CodecPrivate()
{
    if (Track_Current >= Tracks_.size())
        return;
    // OutOfBand returns true on failure. A track has no file name to report, hence the empty
    // string in the second call.
    if (Tracks_[Track_Current]->OutOfBand(Content(), Content_Size()) && Errors)
    {
        Errors->Error(error_kind::output_check, error_type::undecodable, 10);
        Errors->Error(error_kind::output_check, error_type::undecodable, 10, std::string());
    }
}

void matroska::Segment_Attachments_AttachedFile()
{
    Descend = true;
    // The name is kept between handlers for the FileData element that follows; without this, a
    // file lacking a FileName would take the name of the file before it.
    Attachment_Name.clear();
}

void matroska::Segment_Attachments_AttachedFile_FileName()
{
    Attachment_Name = CanonicalName(std::string(reinterpret_cast<const char*>(Content()), Content_Size()));
}

bool matroska::IsReversibilityData() const
{
    // Output version 2: the root after the Segment, met while the walk is
    // ahead of its first Cluster.
    if (Saved_Cursor != (uint64_t)-1 && Level == 1)
        return true;
    // Past the position test above, the content's first bytes decide. Each length is tested before
    // the bytes are read, so short or empty content counts as a plain file.
    uint64_t Size = Content_Size();
    const uint8_t* P = Content();
    if (Size >= 3 && P[0] == 0x20 && P[1] == 0x72 && (P[2] == 0x62 || P[2] == 0x74))
        return true;
    static const uint8_t EbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
    return Size >= 4 && !std::memcmp(P, EbmlMagic, 4);
}

void matroska::Segment_Attachments_AttachedFile_FileData()
{
    // Back from the jump ahead: the content was read then.
    if (Saved_Cursor != (uint64_t)-1 && Saved_Level == (uint64_t)-1)
        return;

    if (Level == 1)
    {
        // An InkWashedRoot met before any Cluster (a file without frames)
        // is the reversibility data too; one met after reversibility data
        // was read is never taken twice, and never written as a file.
        if (Saved_Cursor == (uint64_t)-1 && !Library_Name.empty())
            return;
        Reversibility_Enter();
        return;
    }

    if (IsReversibilityData())
    {
        Reversibility_Enter();
        return;
    }

    // A plain attached file: all of its bytes, or a report.
    uint64_t End = Levels[Level].End;
    // The bytes at hand can stop before the element does. If it ends at offset 1000 and the
    // content at 600, a buffered input fetches everything from Cursor to 1000 into Copy. Without
    // buffering, or when Range_Copy returns true for failure, the file is reported rather than
    // written short.
    if (Content_End() < End)
    {
        buffer Copy;
        if (!IsBuffered() || Range_Copy(Cursor, End, Copy))
        {
            Attachment_Unreadable(Attachment_Name);
            return;
        }
        // Copy is gone after this call, so the offsets go along with the bytes to let a delayed
        // write find them again.
        Attachment_Content(Attachment_Name, Copy.Data(), Copy.Size(), {attachment_source::Source_File, Cursor, End});
        return;
    }
    Attachment_Content(Attachment_Name, Content(), Content_Size(), {attachment_source::Source_File, Cursor, Content_End()});
}

// Reports a named file once: the flag in its Attachments_ entry, created here if needed, silences
// later calls for that name. Files without a name are reported at each call.
void matroska::Attachment_Unreadable(const std::string& Name)
{
    // An unreadable name leaves nothing to key the entry with.
    if (!Name.empty())
    {
        attached_file& Entry = Attachments_[Name];
        if (Entry.Flags & attached_file::Flag_Reported)
            return;
        Entry.Flags |= attached_file::Flag_Reported;
    }
    if (Errors)
    {
        Errors->Error(error_kind::output_check, error_type::undecodable, 1);
        Errors->Error(error_kind::output_check, error_type::undecodable, 1, Name);
    }
}

void matroska::Attachment_Content(const std::string& Name, const uint8_t* Data, uint64_t Size, const attachment_source& Source)
{
    {
        hashsum List(nullptr);
        List.ListName = Name;
        List.Store = Hashes_HashList.get();
        // Parse returns false on success, which means that the content is itself a hash list. Its
        // name is then noted, with or without a Hashes_HashList to receive the hashes.
        if (!List.Parse(buffer_view(Data, Size)))
        {
            if (Hashes_HashList)
                Hashes_HashList->HashFiles_Add(Name);
            HashList_Names.insert(Name);
        }
    }
    if (ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl])
        Attachment_Write(Name, Data, Size, Source);
    // Recorded whatever Attachment_Write did, so a file that is waiting or refused still counts as
    // found, with its size.
    attached_file& Entry = Attachments_[Name];
    Entry.ActualSize = Size;
    Entry.Flags |= attached_file::Flag_ContentFound;
}

void matroska::Attachment_Write(const std::string& Name, const uint8_t* Data, uint64_t Size, const attachment_source& Source)
{
    if (StoredNamesCheck)
    {
        // Before the check nothing is written nor compared: the reversibility
        // data may still name a file the run must not touch.
        if (!Names_Checked)
        {
            // Only the name and the place of the bytes are queued: Data belongs to the caller and
            // may be gone when Attachments_WriteWaiting runs.
            Attachments_Waiting.push_back({Name, Source});
            return;
        }
        if (Names_Refused)
            return;
        if (!Name.empty() && !StoredNamesCheck({Name}))
        {
            StoredNames_Refuse();
            return;
        }
    }
    Attachment_Put(Name, Data, Size);
}

void matroska::Attachment_Put(const std::string& Name, const uint8_t* Data, uint64_t Size)
{
    // One piece holding the whole file, written, compared or hashed as the
    // reader's writer mode says.
    frame_writer Copy(*Writer);
    Copy.Name = Name;
    raw_frame Frame;
    Frame.SetPre(buffer_or_view(Data, Size));
    // Copy is declared before Frame and so outlives it, which keeps this pointer valid for the
    // frame's whole life.
    Frame.FrameProcess = &Copy;
    Frame.Process();
}

void matroska::Attachments_WriteWaiting()
{
    std::vector<attachment_waiting> Waiting;
    // Takes the queue over before writing, so the member is already empty and no file can be
    // written twice from it.
    Waiting.swap(Attachments_Waiting);
    for (const attachment_waiting& File : Waiting)
    {
        const attachment_source& Source = File.Source;
        buffer Copy;
        const uint8_t* Data = nullptr;
        uint64_t Size = 0;
        // Each case leaves Data and Size on bytes still in view, fills Copy, or leaves both at
        // null and 0 for an empty file. A failure skips that one file and the loop goes on.
        switch (Source.Kind)
        {
        case attachment_source::Source_Empty:
            break;
        case attachment_source::Source_File:
            if (InView(Source.Begin, Source.End))
            {
                Data = Buffer.Data() + Source.Begin;
                Size = Source.End - Source.Begin;
            }
            else if (!IsBuffered() || Range_Copy(Source.Begin, Source.End, Copy))
            {
                Attachment_Unreadable(File.Name);
                continue;
            }
            break;
        // Begin and End are offsets from Store_Base(). They are checked for order and against the
        // store's size before a pointer is formed from them.
        case attachment_source::Source_Payload:
            // The stores' bytes stay where the data was read, a copy of them
            // for a buffered window.
            if (Source.End < Source.Begin || Source.End > Store_BaseSize()
                || UncompressPayload(Store_Base() + Source.Begin, Source.End - Source.Begin, Copy))
            {
                Attachment_Unreadable(File.Name);
                continue;
            }
            break;
        }
        if (Copy.Size())
        {
            Data = Copy.Data();
            Size = Copy.Size();
        }
        Attachment_Put(File.Name, Data, Size);
    }
}

// Runs the check of names once and returns true if the run is refused; later calls return the
// stored answer. It has to come after the stores are read, since their file names are part of what
// is checked.
bool matroska::StoredNames_Refused()
{
    if (!StoredNamesCheck || Names_Checked)
        return Names_Refused;
    Names_Checked = true;
    std::vector<std::string> Names;
    for (const std::unique_ptr<track_info>& Track : Tracks_)
        if (const reversibility* Store = Track->store.get())
        {
            // A single-file store has one name for all its frames, at index 0; otherwise each
            // frame has its own.
            const uint64_t Files = Store->IsSingleFile() ? 1 : Store->Count();
            for (uint64_t Index = 0; Index < Files; Index++)
                if (std::string Name = CanonicalName(std::string(Store->DataAt(reversibility::Kind_FileName, Index))); !Name.empty())
                    Names.push_back(std::move(Name));
        }
    // The container file (AVI) of the segment element.
    if (Segment_Store && Segment_Store->IsSingleFile())
        if (std::string Name = CanonicalName(std::string(Segment_Store->DataAt(reversibility::Kind_FileName, 0))); !Name.empty())
            Names.push_back(std::move(Name));
    for (const attachment_waiting& File : Attachments_Waiting)
        if (!File.Name.empty())
            Names.push_back(File.Name);
    // All names go in one call, before any waiting file is written, so a single refused name
    // leaves none of them on disk.
    if (StoredNamesCheck(std::move(Names)))
    {
        Attachments_WriteWaiting();
        return false;
    }
    StoredNames_Refuse();
    return true;
}

void matroska::StoredNames_Refuse()
{
    Names_Checked = true;
    Names_Refused = true;
    Attachments_Waiting.clear();
    Fatal = true;
    Descend = true;
    // Moving the cursor to the end of the file leaves the walk nothing more to read.
    Cursor = FileSize;
}

// Refuses one exact version under either of two names, then sets the compatibility level for older
// writers. As the comparison is textual, "18.1" is below the limit but "18.9" is not, since '9'
// sorts after the '1' of "18.10". An empty version leaves the level alone.
void matroska::VersionCheck()
{
    if ((Library_Name == "__INKWashed__" || Library_Name == "__INKwashed__") && Library_Version == "__NOT FOR PRODUCTION Alpha 1__")
    {
        Refuse(Undecodable_Version);
        return;
    }
    // std::string compares as unsigned bytes, shorter prefix first.
    if (Library_Name == "INKwashed" && !Library_Version.empty() && Library_Version < CompatibleBelow)
        Compatibility_Level = 1;
}

void matroska::Refuse(undecodable_code Code)
{
    SetDetected();
    Undecodable(Code);
    Fatal = true;
    Descend = true;
    Cursor = FileSize;
}
