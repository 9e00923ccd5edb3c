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

// Numbering starts afresh with each reversibility element. The value -1 means that no track
// element has come yet: Store_Current then picks the segment's store, and InkWashedBlock refuses a
// block, since -1 as an unsigned number is past the end of Tracks_.
void matroska::Reversibility_Enter()
{
    Descend = true;
    Track_Current = (uint64_t)-1;
    Track_Stored = 0;
    // With a window on the file, the bytes may no longer be mapped when a track asks for them, so
    // they are copied to memory first.
    if (IsBuffered())
        Reversibility_Copy();
    // This comes after the copy because Reversibility_Copy may have replaced Copy_Data, while the
    // stores made earlier were given the former base and size.
    Stores_Rebase();
}

void matroska::Reversibility_Copy()
{
    // The copy covers this element's content and what an earlier copy held,
    // so that the offsets recorded before stay valid.
    uint64_t Begin = Cursor;
    // The element's declared end can lie past the end of a truncated file, so the copy stops at
    // FileSize.
    uint64_t End = std::min(Levels[Level].End, FileSize);
    if (Copy_Data)
    {
        // The union also takes in the bytes between the two ranges: with 1000 to 5000 held and
        // 8000 to 9000 new, the copy runs from 1000 to 9000.
        Begin = std::min(Begin, Copy_Begin);
        End = std::max(End, Copy_End);
    }
    buffer Copy;
    // Range_Copy returns true on failure. The members are untouched at that point, so an earlier
    // copy and its range still match each other.
    if (Range_Copy(Begin, End, Copy))
    {
        // Without the bytes nothing can be restored from this element.
        Refuse(Undecodable_FileSmaller);
        return;
    }
    // At least one byte is allocated, so an empty range still gives an allocation of its own. The
    // array starts uninitialised and the copy below fills it.
    Copy_Data = std::make_unique_for_overwrite<uint8_t[]>(Copy.Size() ? Copy.Size() : 1);
    std::copy(Copy.Data(), Copy.Data() + Copy.Size(), Copy_Data.get());
    Copy_Begin = Begin;
    Copy_End = End;
}

const uint8_t* matroska::Rev_Content() const
{
    // Cursor is an offset in the file, so the base is addressed by file offsets too, whether the
    // bytes are mapped or copied. Record stores its positions on the same terms.
    return Store_Base() + Cursor;
}

uint64_t matroska::Rev_Size() const
{
    // The end is limited to the bytes the base covers. A cursor at or past that end gives 0 rather
    // than an unsigned difference that wraps.
    uint64_t End = std::min(Levels[Level].End, Store_BaseSize());
    return End > Cursor ? End - Cursor : 0;
}

uint64_t matroska::Rev_UInt() const
{
    // Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258, and empty content gives 0. Beyond 8
    // bytes the first ones would be shifted out, which is why FileByteCount_Value checks the size
    // before calling this.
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
    // Only the headers are parsed, enough to count the streams. The parser works on a view of
    // InData, which therefore has to outlive it.
    avi Container(nullptr);
    Container.ActionFlags.set(Action_Encode);
    Container.ActionFlags.set(Action_HeaderOnly);
    // A true result from Parse, or a format that is not supported, counts as no container tracks,
    // as if the segment element described no file.
    if (Container.Parse(buffer_view(InData.Data(), InData.Size())) || !Container.IsSupported())
        return 0;
    return Container.TrackCount();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment()
{
    Descend = true;
    // A FileMD5 is filed only after a name recorded in the same element. Without this reset it
    // could be filed on the strength of an earlier element's name.
    FileName_Recorded = false;
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedTrack()
{
    Descend = true;
    FileName_Recorded = false;
    // Counted at the first track element only, so the segment element's InData has to be recorded
    // by then. With a container of one video and two audio streams, the first InkWashedTrack
    // becomes index 3, shown as track 4 in reports.
    if (!Track_Stored)
        Track_ContainerCount = Container_TrackCount();
    Track_Current = Track_ContainerCount + Track_Stored;
    Track_Stored++;
    Track_Create(Track_Current);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock()
{
    // A block before any track element belongs to no track: the files it
    // and the blocks after it describe would go to the wrong track.
    if (Track_Current >= Tracks_.size())
    {
        Damaged(Undecodable_ReversibilityData, Element_Here() + ", before any InkWashedTrack");
        return;
    }
    Descend = true;
    FileName_Recorded = false;
    // The check above guarantees a track, so the store is never null here. NewBlock opens the
    // entry for the next file, and the elements inside this block are recorded against it.
    Store_Track(true)->NewBlock();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile()
{
    Descend = true;
    FileName_Recorded = false;
    // Name and marks belong to one attached file: clearing them lets the next one have its own
    // FileName, InData, FileMD5 and FileByteCount without being taken for a duplicate.
    Attachment_Name.clear();
    Attachment_Marks = 0;
}

reversibility* matroska::Store_Track(bool Create)
{
    // Also true for the -1 that stands for no track, so callers have to expect null even when they
    // ask for creation.
    if (Track_Current >= Tracks_.size())
        return nullptr;
    std::unique_ptr<reversibility>& Store = Tracks_[Track_Current]->store;
    if (!Store && Create)
    {
        Store = std::make_unique<reversibility>();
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
        Segment_Store = std::make_unique<reversibility>();
        Segment_Store->SetData(Store_Base(), Store_BaseSize());
    }
    return Segment_Store.get();
}

// Picks the store, rejects a duplicate, then either hands over a mask base or notes where the
// element lies. The content noted by position is decoded later, through DataAt.
void matroska::Record(uint8_t Kind, record_mode Mode)
{
    // The elements of InkWashedSegment describe the container file, whatever
    // track element came before.
    reversibility* Store = Mode == Record_Segment ? Store_Segment(true) : Store_Current(true);
    if (!Store)
        return;
    // A second element of a kind for one file (a FileMD5 whose ID became a
    // FileName's) would replace the first.
    if (Reversibility_Twice(Mode == Record_MaskBase ? Store->HasMaskBase(Kind) : Store->HasElement(Kind, Store->CurrentFrame())))
        return;
    // Set only once the duplicate check has passed; the FileMD5 methods of the segment, track and
    // block elements rely on it.
    if (Kind == reversibility::Kind_FileName)
        FileName_Recorded = true;
    // A mask base is passed on as bytes and returns early, so it does not turn the track into a
    // single-file one.
    if (Mode == Record_MaskBase)
    {
        Store->SetMaskBase(Kind, buffer_view(Rev_Content(), Rev_Size()));
        return;
    }
    // An element directly in a track or segment element describes one whole file rather than one
    // file per block. Container_TrackCount and Reversibility_Consistent read this setting to know
    // how many files to expect.
    if (Mode == Record_Track || Mode == Record_Segment)
        Store->SetSingleFile();
    Store->SetElement(Kind, Cursor, Rev_Size(), Mode == Record_BlockMaskAddition);
}

// Returns its argument, so that callers can report the duplicate and leave within one condition.
bool matroska::Reversibility_Twice(bool Twice)
{
    if (Twice)
        Damaged(Undecodable_ReversibilityData, Element_Here() + ", a second one for the same file");
    return Twice;
}

// Builds the place named in damage reports from the kind of parent element, the track number and
// the file name, as far as they are known.
std::string matroska::Reversibility_Where(uint64_t Parent) const
{
    const lookup In = Levels[Parent].Lookup;
    auto Name = [](const reversibility* Store, uint64_t Frame) {
        if (!Store || !Store->HasElement(reversibility::Kind_FileName, Frame))
            return std::string();
        return CanonicalName(std::string(Store->DataAt(reversibility::Kind_FileName, Frame)));
    };
    auto Named = [](const std::string& Name) { return Name.empty() ? std::string() : " (" + Name + ")"; };
    if (In == Lookup_InkWashedSegment)
        return "in InkWashedSegment" + Named(Name(Segment_Store.get(), 0));
    if (In == Lookup_InkWashedAttachedFile)
        return "in InkWashedAttachedFile" + Named(Attachment_Name);
    if (In != Lookup_InkWashedTrack && In != Lookup_InkWashedBlock)
        return "in the reversibility data";
    const reversibility* Store = Track_Current < Tracks_.size() ? Tracks_[Track_Current]->store.get() : nullptr;
    std::string Text = In == Lookup_InkWashedTrack ? "in InkWashedTrack" : "in InkWashedBlock";
    Text += " of track " + std::to_string(Track_Current + 1);
    if (In == Lookup_InkWashedTrack)
        return Text + Named(Name(Store, 0));
    // The current file is the last block opened, and numbers are shown from 1: with 5 blocks,
    // Frame is 4 and the text says file 5. With no store or no block it falls back to 0.
    const uint64_t Frame = Store && Store->Count() ? Store->Count() - 1 : 0;
    Text += ", file " + std::to_string(Frame + 1);
    std::string File = Name(Store, Frame);
    if (!File.empty())
        return Text + Named(File);
    // A file whose own name has not been recorded is located by the name of the file before it, if
    // there is one.
    if (Frame)
        File = Name(Store, Frame - 1);
    return File.empty() ? Text : Text + " (after " + File + ")";
}

// Returns a pointer to the 16 digest bytes, which follow one marker byte in the element, or null
// once the damage has been reported. The pointer leads into the stored data, not into a copy.
const uint8_t* matroska::FileMD5_Digest(bool AcceptZeroMarker)
{
    const uint64_t Size = Rev_Size();
    const uint8_t* P = Rev_Content();
    // Dropped, a damaged digest would leave its file unchecked.
    if (Size != 17)
    {
        Damaged(Undecodable_ReversibilityData, Element_Here() + ", " + std::to_string(Size) + " bytes instead of 17");
        return nullptr;
    }
    // The marker is 0x80; 0x00 passes only where the caller allows it, which is for the FileMD5 of
    // a track element.
    if (P[0] != 0x80 && !(AcceptZeroMarker && P[0] == 0x00))
    {
        Damaged(Undecodable_ReversibilityData, Element_Here() + ", first byte " + std::to_string(P[0]) + " instead of 128");
        return nullptr;
    }
    // From the first well-formed digest on, Reversibility_Consistent demands an MD5 for every
    // file, even if this digest ends up not being filed.
    MD5_Seen = true;
    return P + 1;
}

bool matroska::FileByteCount_Value(uint64_t& Value)
{
    // Eight bytes are the most a uint64_t holds. An empty element is accepted and means 0.
    if (Rev_Size() > 8)
    {
        Damaged(Undecodable_ReversibilityData, Element_Here() + ", " + std::to_string(Rev_Size()) + " bytes");
        return false;
    }
    Value = Rev_UInt();
    return true;
}

void matroska::FileMD5_Store(const std::string& Name, const uint8_t* Digest)
{
    // Hashes_Reversibility exists only for the actions that File_Prepare creates it for; otherwise
    // the digest is dropped here.
    if (Hashes_Reversibility && Digest && !Name.empty())
        Hashes_Reversibility->FromHashFile(Name, Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(false);
    if (!Digest || !FileName_Recorded)
        return;
    reversibility* Store = Store_Segment(true);
    if (Reversibility_Twice(Store->HasMark(reversibility::Mark_MD5, 0)))
        return;
    // The mark is set whether or not FileMD5_Store keeps the digest, because
    // Reversibility_Consistent goes by the marks.
    Store->SetMark(reversibility::Mark_MD5);
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, 0)), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_FileByteCount()
{
    uint64_t Value;
    reversibility* Store = Store_Segment(true);
    if (!FileByteCount_Value(Value) || Reversibility_Twice(Store->HasMark(reversibility::Mark_FileSize, Store->CurrentFrame())))
        return;
    Store->SetMark(reversibility::Mark_FileSize);
    Store->SetFileSize(Value);
}

void matroska::Segment_Attachments_AttachedFile_FileData_LibraryName()
{
    Library_Name.assign(reinterpret_cast<const char*>(Rev_Content()), Rev_Size());
    // Called from both the name and the version handler, as either element may come first.
    VersionCheck();
}

void matroska::Segment_Attachments_AttachedFile_FileData_LibraryVersion()
{
    Library_Version.assign(reinterpret_cast<const char*>(Rev_Content()), Rev_Size());
    VersionCheck();
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedSegment_PathDelimiter()
{
    // The size is tested first, so that no byte is read from an empty element.
    if (Rev_Size() != 1 || Rev_Content()[0] != '/')
        Refuse(Undecodable_PathSeparator);
}

// A digest that comes before its file's name is not filed: the file then
// lacks its MD5, which Reversibility_Consistent reports.
void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedTrack_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(true);
    reversibility* Store = Store_Track(false);
    // The store is looked up without creating it: a digest with no recorded element before it has
    // no file to belong to.
    if (!Digest || !FileName_Recorded || !Store || Reversibility_Twice(Store->HasMark(reversibility::Mark_MD5, Store->CurrentFrame())))
        return;
    Store->SetMark(reversibility::Mark_MD5);
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, Store->CurrentFrame())), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(false);
    reversibility* Store = Store_Track(false);
    // The test of Count also protects the Count() - 1 below, which would wrap to a huge index in a
    // store without blocks.
    if (!Digest || !FileName_Recorded || !Store || !Store->Count()
        || Reversibility_Twice(Store->HasMark(reversibility::Mark_MD5, Store->CurrentFrame())))
        return;
    Store->SetMark(reversibility::Mark_MD5);
    FileMD5_Store(CanonicalName(Store->DataAt(reversibility::Kind_FileName, Store->Count() - 1)), Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedBlock_FileByteCount()
{
    uint64_t Value;
    reversibility* Store = Store_Track(false);
    if (!Store || !FileByteCount_Value(Value) || Reversibility_Twice(Store->HasMark(reversibility::Mark_FileSize, Store->CurrentFrame())))
        return;
    Store->SetMark(reversibility::Mark_FileSize);
    Store->SetFileSize(Value);
}

bool matroska::Payload_Decode(buffer& Out) const
{
    return UncompressPayload(Rev_Content(), Rev_Size(), Out);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileName()
{
    if (Reversibility_Twice(Attachment_Marks & Attachment_MarkName))
        return;
    // Marked before decoding, so that a second name is refused even when the first proves
    // unreadable.
    Attachment_Marks |= Attachment_MarkName;
    buffer Name;
    // If decoding fails the name stays empty, and the FileMD5 and FileByteCount that follow are
    // then not put under the previous attachment's name.
    Attachment_Name.clear();
    if (Payload_Decode(Name))
    {
        Attachment_Unreadable(std::string());
        return;
    }
    Attachment_Name = CanonicalName(std::string(Name));
    // The lookup creates the entry if needed. Attachments_Compare later reports a listed file
    // whose content was never found, unless its given size is 0.
    if (!Attachment_Name.empty())
        Attachments_[Attachment_Name].Flags |= attached_file::Flag_Listed;
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_InData()
{
    if (Reversibility_Twice(Attachment_Marks & Attachment_MarkData))
        return;
    Attachment_Marks |= Attachment_MarkData;
    buffer Content;
    if (Payload_Decode(Content))
    {
        Attachment_Unreadable(Attachment_Name);
        return;
    }
    // The content goes along with its origin, a payload, and the range of file offsets it
    // occupies.
    Attachment_Content(Attachment_Name, Content.Data(), Content.Size(), {attachment_source::Source_Payload, Cursor, Cursor + Rev_Size()});
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileMD5()
{
    const uint8_t* Digest = FileMD5_Digest(false);
    if (!Digest || Reversibility_Twice(Attachment_Marks & Attachment_MarkMD5))
        return;
    Attachment_Marks |= Attachment_MarkMD5;
    if (Attachment_Name.empty())
        return;
    // Only a flag is kept in the entry, for Reversibility_Consistent; the digest itself goes to
    // the hash store.
    Attachments_[Attachment_Name].Flags |= attached_file::Flag_MD5;
    FileMD5_Store(Attachment_Name, Digest);
}

void matroska::Segment_Attachments_AttachedFile_FileData_InkWashedAttachedFile_FileByteCount()
{
    uint64_t Value;
    if (!FileByteCount_Value(Value) || Reversibility_Twice(Attachment_Marks & Attachment_MarkSize))
        return;
    Attachment_Marks |= Attachment_MarkSize;
    if (Attachment_Name.empty())
        return;
    attached_file& Entry = Attachments_[Attachment_Name];
    Entry.ExpectedSize = Value;
    Entry.Flags |= attached_file::Flag_SizeGiven;
    // An empty attached file has no InData: it is written (or checked) from
    // its size alone, as the other attachments are.
    if (!Entry.ExpectedSize && (ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl]))
        Attachment_Write(Attachment_Name, nullptr, 0, {});
}

// Gathers every problem before reporting, checking first that tracks and files match the Matroska
// file, then that no MD5 is missing. Returns true when nothing was found.
bool matroska::Reversibility_Consistent()
{
    std::vector<std::string> Problems;
    auto Name = [](const reversibility* Store, uint64_t Frame) {
        std::string Text = CanonicalName(std::string(Store->DataAt(reversibility::Kind_FileName, Frame)));
        return Text.empty() ? "file " + std::to_string(Frame + 1) + " (no name)" : Text;
    };

    // The first Matroska tracks may be those of a container file (AVI),
    // which the segment element describes; every other track, and every
    // track element of the data, must describe files of a Matroska track.
    const uint64_t ContainerTracks = Container_TrackCount();
    const uint64_t Declared = Track_Numbers.size();
    for (uint64_t i = 0; i < Tracks_.size(); i++)
    {
        const reversibility* Store = Tracks_[i]->store.get();
        const std::string Track = "track " + std::to_string(i + 1);
        // No store means no file, a single-file store means one, and otherwise each block is a
        // file. A store that only received a mask base therefore counts 0 files.
        const uint64_t Files = !Store ? 0 : Store->IsSingleFile() ? 1 : Store->Count();
        if (i >= Declared)
        {
            Problems.push_back("InkWashedTrack of " + Track + (Files ? " (" + Name(Store, 0) + ")" : std::string())
                               + ", a track the Matroska file does not have");
            continue;
        }
        // The container file in the segment element already accounts for this track, so it needs
        // no track element. If it has a store all the same, that store is checked like the others.
        if (i < ContainerTracks && !Store)
            continue;
        if (!Files)
        {
            Problems.push_back(Track + ", no file of it in the reversibility data");
            continue;
        }
        for (uint64_t Frame = 0; Frame < Files; Frame++)
            if (!Store->HasElement(reversibility::Kind_FileName, Frame))
            {
                // One report per track is enough for missing names; the loop stops at the first.
                Problems.push_back(Track + ", file " + std::to_string(Frame + 1) + " of " + std::to_string(Files) + " without a name");
                break;
            }
    }

    // Data written with hashes has the MD5 of every file: one that lacks
    // its MD5 could come back wrong unseen.
    if (MD5_Seen)
    {
        const std::string Lacks = ", no FileMD5 while the other files have one";
        for (uint64_t i = 0; i < Tracks_.size(); i++)
            if (const reversibility* Store = Tracks_[i]->store.get())
            {
                const uint64_t Files = Store->IsSingleFile() ? 1 : Store->Count();
                for (uint64_t Frame = 0; Frame < Files; Frame++)
                    if (!Store->HasMark(reversibility::Mark_MD5, Frame))
                        Problems.push_back(Name(Store, Frame) + Lacks);
            }
        if (Segment_Store && Segment_Store->IsSingleFile() && !Segment_Store->HasMark(reversibility::Mark_MD5, 0))
            Problems.push_back(Name(Segment_Store.get(), 0) + Lacks);
        // An empty attached file has nothing to check.
        for (const auto& Entry : Attachments_)
        {
            const attached_file& File = Entry.second;
            // A size of 0 counts only when a FileByteCount gave it; an entry without one is not
            // taken for empty.
            const bool Empty = (File.Flags & attached_file::Flag_SizeGiven) && !File.ExpectedSize;
            if ((File.Flags & attached_file::Flag_Listed) && !(File.Flags & attached_file::Flag_MD5) && !Empty)
                Problems.push_back(Entry.first + Lacks);
        }
    }

    if (Problems.empty())
        return true;
    // The first problem is raised as the damage itself, and the others are added as plain reports,
    // hence the loop from 1.
    Damaged(Undecodable_ReversibilityData, Problems.front());
    for (size_t i = 1; i < Problems.size(); i++)
        Report_Text(error_type::undecodable, Undecodable_ReversibilityData, Problems[i]);
    return false;
}
