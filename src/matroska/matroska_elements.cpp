// The element table of the walk: every element the reader knows, by the
// master it stands in, with the handler the walk runs for it, the master of
// its own children and its name in reports. The walk enters an element only
// when its handler says so; the table says which children it then knows.
#include "matroska/matroska.h"

#include "matroska/matroska_ids.h"

namespace id = matroska_id;
using M = matroska;
// The handlers of the reversibility data's elements.
#define FILE_DATA(Handler) &M::Segment_Attachments_AttachedFile_FileData_##Handler

// Each row gives the parent master, the element ID, the handler, the lookup of the element's own
// children and the report name. A parent and ID pair may stand only once, since the search stops
// at the first match. A row that opens a child lookup must have a name, because Master_Name
// returns it unchecked and Element_Describe puts it into a string. A leaf of the reversibility
// data may leave the name null if Element_Name has a case for its ID. SimpleBlock and Block share
// one handler, so both forms of block take the same path to the track decoder.
const matroska::element matroska::Elements[] = {
    {Lookup_File, id::Ebml,          &M::Void,                                      Lookup_None,     "EBML header"},
    {Lookup_File, id::Segment,       &M::Segment,                                   Lookup_Segment,  "Segment"},
    {Lookup_File, id::InkWashedRoot, &M::Segment_Attachments_AttachedFile_FileData, Lookup_FileData, "reversibility data after the Segment"},

    {Lookup_Segment, id::SeekHead,    &M::Segment_SeekHead,    Lookup_SeekHead,    "SeekHead"},
    {Lookup_Segment, id::Info,        &M::Void,                Lookup_None,        "Info"},
    {Lookup_Segment, id::Tracks,      &M::Segment_Tracks,      Lookup_Tracks,      "Tracks"},
    {Lookup_Segment, id::Attachments, &M::Segment_Attachments, Lookup_Attachments, "Attachments"},
    {Lookup_Segment, id::Cluster,     &M::Segment_Cluster,     Lookup_Cluster,     "Cluster"},
    {Lookup_Segment, id::Cues,        &M::Void,                Lookup_None,        "Cues"},
    {Lookup_Segment, id::Tags,        &M::Void,                Lookup_None,        "Tags"},
    {Lookup_Segment, id::Chapters,    &M::Void,                Lookup_None,        "Chapters"},

    {Lookup_SeekHead, id::Seek,         &M::Segment_SeekHead_Seek,              Lookup_Seek, "Seek"},
    {Lookup_Seek,     id::SeekID,       &M::Segment_SeekHead_Seek_SeekID,       Lookup_None, "SeekID"},
    {Lookup_Seek,     id::SeekPosition, &M::Segment_SeekHead_Seek_SeekPosition, Lookup_None, "SeekPosition"},

    {Lookup_Tracks,     id::TrackEntry,   &M::Segment_Tracks_TrackEntry,                   Lookup_TrackEntry, "TrackEntry"},
    {Lookup_TrackEntry, id::CodecID,      &M::Segment_Tracks_TrackEntry_CodecID,           Lookup_None,       "CodecID"},
    {Lookup_TrackEntry, id::TrackNumber,  &M::Segment_Tracks_TrackEntry_TrackNumber,       Lookup_None,       "TrackNumber"},
    {Lookup_TrackEntry, id::Video,        &M::Enter,                                       Lookup_Video,      "Video"},
    {Lookup_TrackEntry, id::CodecPrivate, &M::Segment_Tracks_TrackEntry_CodecPrivate,      Lookup_None,       "CodecPrivate"},
    {Lookup_Video,      id::PixelWidth,   &M::Segment_Tracks_TrackEntry_Video_PixelWidth,  Lookup_None,       "PixelWidth"},
    {Lookup_Video,      id::PixelHeight,  &M::Segment_Tracks_TrackEntry_Video_PixelHeight, Lookup_None,       "PixelHeight"},

    {Lookup_Attachments,  id::AttachedFile, &M::Segment_Attachments_AttachedFile,          Lookup_AttachedFile, "AttachedFile"},
    {Lookup_AttachedFile, id::FileName,     &M::Segment_Attachments_AttachedFile_FileName, Lookup_None,         "FileName"},
    {Lookup_AttachedFile, id::FileData,     &M::Segment_Attachments_AttachedFile_FileData, Lookup_FileData,     "FileData"},

    {Lookup_Cluster,    id::Timestamp,   &M::Segment_Cluster_Timestamp,        Lookup_None,       "Timestamp"},
    {Lookup_Cluster,    id::BlockGroup,  &M::Segment_Cluster_BlockGroup,       Lookup_BlockGroup, "BlockGroup"},
    {Lookup_Cluster,    id::SimpleBlock, &M::Segment_Cluster_BlockGroup_Block, Lookup_None,       "SimpleBlock"},
    {Lookup_BlockGroup, id::Block,       &M::Segment_Cluster_BlockGroup_Block, Lookup_None,       "Block"},

    // The reversibility data, in a FileData attachment or an InkWashedRoot.
    {Lookup_FileData, id::InkWashedAttachedFile, FILE_DATA(InkWashedAttachedFile), Lookup_InkWashedAttachedFile, "InkWashedAttachedFile"},
    {Lookup_FileData, id::InkWashedBlock,        FILE_DATA(InkWashedBlock),        Lookup_InkWashedBlock,        "InkWashedBlock"},
    {Lookup_FileData, id::InkWashedSegment,      FILE_DATA(InkWashedSegment),      Lookup_InkWashedSegment,      "InkWashedSegment"},
    {Lookup_FileData, id::InkWashedTrack,        FILE_DATA(InkWashedTrack),        Lookup_InkWashedTrack,        "InkWashedTrack"},

    {Lookup_InkWashedSegment, id::InData,         FILE_DATA(InkWashedSegment_InData),        Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::RevFileName,    FILE_DATA(InkWashedSegment_FileName),      Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::FileMD5,        FILE_DATA(InkWashedSegment_FileMD5),       Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::FileByteCount,  FILE_DATA(InkWashedSegment_FileByteCount), Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::LibraryName,    FILE_DATA(LibraryName),                    Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::LibraryVersion, FILE_DATA(LibraryVersion),                 Lookup_None, nullptr},
    {Lookup_InkWashedSegment, id::PathDelimiter,  FILE_DATA(InkWashedSegment_PathDelimiter), Lookup_None, nullptr},

    {Lookup_InkWashedTrack, id::BeforeData,     FILE_DATA(InkWashedTrack_BeforeData),         Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::AfterData,      FILE_DATA(InkWashedTrack_AfterData),          Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::MaskBeforeData, FILE_DATA(InkWashedTrack_MaskBaseBeforeData), Lookup_None, "MaskBaseBeforeData"},
    {Lookup_InkWashedTrack, id::MaskAfterData,  FILE_DATA(InkWashedTrack_MaskBaseAfterData),  Lookup_None, "MaskBaseAfterData"},
    {Lookup_InkWashedTrack, id::InData,         FILE_DATA(InkWashedTrack_InData),             Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::MaskInData,     FILE_DATA(InkWashedTrack_MaskBaseInData),     Lookup_None, "MaskBaseInData"},
    {Lookup_InkWashedTrack, id::RevFileName,    FILE_DATA(InkWashedTrack_FileName),           Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::MaskFileName,   FILE_DATA(InkWashedTrack_MaskBaseFileName),   Lookup_None, "MaskBaseFileName"},
    {Lookup_InkWashedTrack, id::FileMD5,        FILE_DATA(InkWashedTrack_FileMD5),            Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::LibraryName,    FILE_DATA(LibraryName),                       Lookup_None, nullptr},
    {Lookup_InkWashedTrack, id::LibraryVersion, FILE_DATA(LibraryVersion),                    Lookup_None, nullptr},

    {Lookup_InkWashedBlock, id::BeforeData,     FILE_DATA(InkWashedBlock_BeforeData),             Lookup_None, nullptr},
    {Lookup_InkWashedBlock, id::AfterData,      FILE_DATA(InkWashedBlock_AfterData),              Lookup_None, nullptr},
    {Lookup_InkWashedBlock, id::MaskBeforeData, FILE_DATA(InkWashedBlock_MaskAdditionBeforeData), Lookup_None, "MaskAdditionBeforeData"},
    {Lookup_InkWashedBlock, id::MaskAfterData,  FILE_DATA(InkWashedBlock_MaskAdditionAfterData),  Lookup_None, "MaskAdditionAfterData"},
    {Lookup_InkWashedBlock, id::InData,         FILE_DATA(InkWashedBlock_InData),                 Lookup_None, nullptr},
    {Lookup_InkWashedBlock, id::MaskInData,     FILE_DATA(InkWashedBlock_MaskAdditionInData),     Lookup_None, "MaskAdditionInData"},
    {Lookup_InkWashedBlock, id::RevFileName,    FILE_DATA(InkWashedBlock_FileName),               Lookup_None, nullptr},
    {Lookup_InkWashedBlock, id::MaskFileName,   FILE_DATA(InkWashedBlock_MaskAdditionFileName),   Lookup_None, "MaskAdditionFileName"},
    {Lookup_InkWashedBlock, id::FileMD5,        FILE_DATA(InkWashedBlock_FileMD5),                Lookup_None, nullptr},
    {Lookup_InkWashedBlock, id::FileByteCount,  FILE_DATA(InkWashedBlock_FileByteCount),          Lookup_None, nullptr},

    {Lookup_InkWashedAttachedFile, id::RevFileName,   FILE_DATA(InkWashedAttachedFile_FileName),      Lookup_None, nullptr},
    {Lookup_InkWashedAttachedFile, id::InData,        FILE_DATA(InkWashedAttachedFile_InData),        Lookup_None, nullptr},
    {Lookup_InkWashedAttachedFile, id::FileMD5,       FILE_DATA(InkWashedAttachedFile_FileMD5),       Lookup_None, nullptr},
    {Lookup_InkWashedAttachedFile, id::FileByteCount, FILE_DATA(InkWashedAttachedFile_FileByteCount), Lookup_None, nullptr},
};

#undef FILE_DATA

// The result points into the static table, so the caller never frees it and may keep it. Null
// means that this master does not know the ID, even if another master does: SimpleBlock is found
// under Lookup_Cluster but not under Lookup_Segment.
const matroska::element* matroska::Element_Find(lookup Parent, uint64_t Id)
{
    // Parent and ID must both match, as one ID can stand in several masters. InData has a row in
    // each of the four InkWashed masters, each with its own handler, so a match on the ID alone
    // would always run that of InkWashedSegment.
    for (const element& Row : Elements)
        if (Row.Parent == Parent && Row.Id == Id)
            return &Row;
    // An ordinary outcome, not an error: CRC-32 and Void elements have no row under any parent,
    // and Element_Name relies on the null to go on to its own cases.
    return nullptr;
}

// Tries the row's name first, then the shared names of the reversibility data, then the two
// elements that may stand in any master. The result is never null, which Element_Describe needs,
// as it builds a std::string straight from it.
const char* matroska::Element_Name(lookup Parent, uint64_t Id)
{
    // A row with a null name does not end the search. PixelWidth in Video returns here, while
    // InData in InkWashedTrack has a row without a name and gets its text from the switch below.
    if (const element* Row = Element_Find(Parent, Id))
        if (Row->Name)
            return Row->Name;
    // The elements of the reversibility data keep their names wherever they
    // stand, also where the walk passes them over.
    const bool InReversibilityData = Parent == Lookup_InkWashedSegment || Parent == Lookup_InkWashedTrack || Parent == Lookup_InkWashedBlock
                                  || Parent == Lookup_InkWashedAttachedFile;
    // This switch has no default, so an ID it does not list, such as CRC-32, goes on to the last
    // switch. The mask IDs are left out because their name depends on the master: MaskInData is
    // MaskBaseInData in a track and MaskAdditionInData in a block, so those rows carry the text
    // themselves.
    if (InReversibilityData)
        switch (Id)
        {
        case id::BeforeData:
            return "BeforeData";
        case id::AfterData:
            return "AfterData";
        case id::InData:
            return "InData";
        // Not the same constant as id::FileName, which names an attached file and has its own row
        // under Lookup_AttachedFile. Both are reported with the same text.
        case id::RevFileName:
            return "FileName";
        case id::FileMD5:
            return "FileMD5";
        // InkWashedTrack has no row for this ID, so there Element_Find returns null and the name
        // still comes from here.
        case id::FileByteCount:
            return "FileByteCount";
        case id::LibraryName:
            return "LibraryName";
        case id::LibraryVersion:
            return "LibraryVersion";
        case id::PathDelimiter:
            return "PathDelimiter";
        }
    // Reached for every parent, with or without a row found.
    switch (Id)
    {
    case id::Crc32:
        return "CRC-32";
    case id::Void:
        return "Void";
    // Also the answer for a known element in the wrong master: a SimpleBlock directly in the
    // Segment has no row there and ends here.
    default:
        return "unknown element";
    }
}

// Looks the table up backwards, from a child lookup to the row that opens it: Lookup_BlockGroup
// gives "BlockGroup", which Element_Describe places after " in ". Two rows open Lookup_FileData
// and the first in table order wins, but Element_Describe handles that lookup through
// Reversibility_Where before it would ask here.
const char* matroska::Master_Name(lookup Children)
{
    // Every leaf row holds Lookup_None as its children, so without this test the first of them
    // would match and the answer would be "EBML header".
    if (Children != Lookup_None)
        for (const element& Row : Elements)
            if (Row.Children == Children)
                return Row.Name;
    // Lookup_File ends here too, as no row opens the top level.
    return "an unknown element";
}
