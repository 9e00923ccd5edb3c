// The reversibility-data elements: where each file element of a track (or of
// the segment element) lies goes into that track's store, to be decoded when
// the track decoder asks for it; mask bases, names, sizes, MD5s, the writer's
// name and version and the attachments are read at once.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "reversibility/reversibility.h"

#include <algorithm>

void matroska::Reversibility_Enter()
{
    Descend = true;
    Track_Current = (uint64_t)-1;
    Track_Stored = 0;
    if (IsBuffered())
        Reversibility_Copy();
    Stores_Rebase();
}

void matroska::Reversibility_Copy()
{
    // The copy covers this element's content and what an earlier copy held,
    // so that the offsets recorded before stay valid.
    uint64_t Begin = Cursor;
    uint64_t End = std::min(Levels[Level].End, FileSize);
    if (Copy_Data)
    {
        Begin = std::min(Begin, Copy_Begin);
        End = std::max(End, Copy_End);
    }
    buffer Copy;
    if (Range_Copy(Begin, End, Copy))
    {
        // Without the bytes nothing can be restored from this element.
        Refuse(Undecodable_FileSmaller);
        return;
    }
    Copy_Data.reset(new uint8_t[Copy.Size() ? Copy.Size() : 1]);
    std::copy(Copy.Data(), Copy.Data() + Copy.Size(), Copy_Data.get());
    Copy_Begin = Begin;
    Copy_End = End;
}

const uint8_t* matroska::Rev_Content() const
{
    return Store_Base() + Cursor;
}

uint64_t matroska::Rev_Size() const
{
    uint64_t End = std::min(Levels[Level].End, Store_BaseSize());
    return End > Cursor ? End - Cursor : 0;
}

uint64_t matroska::Rev_UInt() const
{
    uint64_t Value = 0;
    const uint8_t* P = Rev_Content();
    for (uint64_t i = 0, n = Rev_Size(); i < n; i++)
        Value = (Value << 8) | P[i];
    return Value;
}

uint64_t matroska::Container_TrackCount()
{
    // A container file (AVI) in the segment element stands for the first
    // Matroska tracks: its video and each of its audio streams.
    if (!Segment_Store || !Segment_Store->IsSingleFile())
        return 0;
    buffer InData = Segment_Store->DataAt(reversibility::Kind_InData, 0);
    if (!InData.Size())
        return 0;
    avi Container(nullptr);
    Container.ActionFlags.set(Action_Encode);
    Container.ActionFlags.set(Action_HeaderOnly);
    if (Container.Parse(buffer_view(InData.Data(), InData.Size())) || !Container.IsSupported())
        return 0;
    return Container.TrackCount();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment()
{
    Descend = true;
    FileName_Recorded = false;
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedTrack()
{
    Descend = true;
    FileName_Recorded = false;
    if (!Track_Stored)
        Track_ContainerCount = Container_TrackCount();
    Track_Current = Track_ContainerCount + Track_Stored;
    Track_Stored++;
    Track_Create(Track_Current);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock()
{
    // A block before any track element belongs to no track: its elements are
    // not recorded anywhere.
    if (Track_Current >= Tracks_.size())
        return;
    Descend = true;
    FileName_Recorded = false;
    Store_Track(true)->NewBlock();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile()
{
    Descend = true;
    FileName_Recorded = false;
    Attachment_Name.clear();
}

reversibility* matroska::Store_Track(bool Create)
{
    if (Track_Current >= Tracks_.size())
        return nullptr;
    std::unique_ptr<reversibility>& Store = Tracks_[Track_Current]->store;
    if (!Store && Create)
    {
        Store.reset(new reversibility);
        Store->SetData(Store_Base(), Store_BaseSize());
    }
    return Store.get();
}

reversibility* matroska::Store_Current(bool Create)
{
    if (Track_Current != (uint64_t)-1)
        return Store_Track(Create);
    return Store_Segment(Create);
}

reversibility* matroska::Store_Segment(bool Create)
{
    if (!Segment_Store && Create)
    {
        Segment_Store.reset(new reversibility);
        Segment_Store->SetData(Store_Base(), Store_BaseSize());
    }
    return Segment_Store.get();
}

void matroska::Record(uint8_t Kind, record_mode Mode)
{
    // The elements of InkWashedSegment describe the container file, whatever
    // track element came before.
    reversibility* Store = Mode == Record_Segment ? Store_Segment(true) : Store_Current(true);
    if (!Store)
        return;
    if (Kind == reversibility::Kind_FileName)
        FileName_Recorded = true;
    if (Mode == Record_MaskBase)
    {
        Store->SetMaskBase(Kind, buffer_view(Rev_Content(), Rev_Size()));
        return;
    }
    if (Mode == Record_Track || Mode == Record_Segment)
        Store->SetSingleFile();
    Store->SetElement(Kind, Cursor, Rev_Size(), Mode == Record_BlockMaskAddition);
}

const uint8_t* matroska::FileMD5_Digest(bool AcceptZeroMarker) const
{
    if (Rev_Size() != 17)
        return nullptr;
    const uint8_t* P = Rev_Content();
    if (P[0] != 0x80 && !(AcceptZeroMarker && P[0] == 0x00))
        return nullptr;
    return P + 1;
}

void matroska::FileMD5_Store(const std::string& Name, const uint8_t* Digest)
{
    if (Hashes_Reversibility && Digest && !Name.empty())
        Hashes_Reversibility->FromHashFile(Name, Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(false);
    if (!Digest || !FileName_Recorded)
        return;
    reversibility* Store = Store_Segment(true);
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, 0)), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileByteCount()
{
    Store_Segment(true)->SetFileSize(Rev_UInt());
}

void matroska::Segment_Attachments_AttachedFile_FileData_LibraryName()
{
    Library_Name.assign(reinterpret_cast<const char*>(Rev_Content()), Rev_Size());
    VersionCheck();
}

void matroska::Segment_Attachments_AttachedFile_FileData_LibraryVersion()
{
    Library_Version.assign(reinterpret_cast<const char*>(Rev_Content()), Rev_Size());
    VersionCheck();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_PathDelimiter()
{
    if (Rev_Size() != 1 || Rev_Content()[0] != '/')
        Refuse(Undecodable_PathSeparator);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedTrack_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(true);
    reversibility* Store = Store_Track(false);
    if (!Digest || !FileName_Recorded || !Store)
        return;
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, Store->CurrentFrame())), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(false);
    reversibility* Store = Store_Track(false);
    if (!Digest || !FileName_Recorded || !Store || !Store->Count())
        return;
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, Store->Count() - 1)), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileByteCount()
{
    if (reversibility* Store = Store_Track(false))
        Store->SetFileSize(Rev_UInt());
}

bool matroska::Payload_Decode(buffer& Out) const
{
    return UncompressPayload(Rev_Content(), Rev_Size(), Out);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileName()
{
    buffer Name;
    Attachment_Name.clear();
    if (Payload_Decode(Name))
    {
        Attachment_Unreadable(std::string());
        return;
    }
    Attachment_Name = CanonicalName(std::string(Name));
    if (!Attachment_Name.empty())
        Attachments_[Attachment_Name].Flags |= attached_file::Flag_Listed;
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_InData()
{
    buffer Content;
    if (Payload_Decode(Content))
    {
        Attachment_Unreadable(Attachment_Name);
        return;
    }
    Attachment_Content(Attachment_Name, Content.Data(), Content.Size());
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileMD5()
{
    if (!Attachment_Name.empty())
        FileMD5_Store(Attachment_Name, FileMD5_Digest(false));
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileByteCount()
{
    if (Attachment_Name.empty() || Rev_Size() > 8)
        return;
    attached_file& Entry = Attachments_[Attachment_Name];
    Entry.ExpectedSize = Rev_UInt();
    Entry.Flags |= attached_file::Flag_SizeGiven;
    // An empty attached file has no InData: it is written (or checked) from
    // its size alone, as the other attachments are.
    if (!Entry.ExpectedSize && (ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl]))
        Attachment_Write(Attachment_Name, nullptr, 0);
}
