// Clusters and blocks: the preparation of the tracks at the first Cluster
// after the reversibility data, and every Block and SimpleBlock handed to the
// track decoder of its track.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "core/trace.h"
#include "formats/hashes.h"

void matroska::Segment_Cluster()
{
    if (Library_Name.empty())
    {
        // The reversibility data must be known before the first block: jump
        // ahead to it once; while ahead, Clusters are skipped.
        if (Saved_Cursor == (uint64_t)-1)
            Jump_Ahead();
        return;
    }
    if (Saved_Level != (uint64_t)-1)
        return;

    Descend = true;
    if (Tracks_Prepare())
    {
        Cursor = FileSize; // nothing to decode
        return;
    }
    ActionFlags.reset(Action_Hash);
}

void matroska::Segment_Cluster_Timestamp()
{
    Cluster_Timestamp = Content_UInt();
}

bool matroska::Tracks_Prepare()
{
    Tracks_Prepared = true;

    bool Restores = ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Conformance];
    if (Hashes_Reversibility)
    {
        // Older writers did not list the hash-list attachments themselves.
        if (Compatibility_Level >= 1)
            for (const std::string& Name : HashList_Names)
                Hashes_Reversibility->HashFiles_Add(Name);
        Hashes_Reversibility->ReportAsErrors = true;
        Hashes_Reversibility->CollectUnlisted = true;
        if (!(Restores || ActionFlags[Action_Info]) || !Hashes_Reversibility->NoMoreHashFiles())
            Hashes_Reversibility.reset();
    }
    if (ActionFlags[Action_Conformance] && Hashes_HashList && !Hashes_HashList->NoMoreHashFiles())
        Hashes_HashList.reset();
    Owner_Update();
    if (!Restores)
        return true;
    return false;
}

void matroska::Segment_Cluster_BlockGroup_Block()
{
    if (DecoderCheck_Failed())
    {
        Stop = true;
        Progress_Fraction = Buffer.Size() ? float(Cursor) / float(Buffer.Size()) : 1.0f;
        Descend = true;
        Cursor = Buffer.Size();
        return;
    }

    uint64_t Size = Content_Size();
    if (!Size)
        return;
    const uint8_t* P = Content();
    uint8_t First = P[0];
    if (!First)
        return;
    uint64_t Length = 1;
    while (!(First & (0x80 >> (Length - 1))))
        Length++;
    // Track number, 16-bit timecode, flags and at least one payload byte.
    if (Size <= Length + 3)
        return;
    uint64_t Number = First & (0xFF >> Length);
    for (uint64_t i = 1; i < Length; i++)
        Number = (Number << 8) | P[i];

    uint64_t Index = (uint64_t)-1;
    if (Number)
    {
        if (Track_NumbersInOrder)
        {
            if (Number <= Track_Numbers.size())
                Index = Number - 1;
        }
        else
            for (uint64_t i = 0; i < Track_Numbers.size(); i++)
                if (Track_Numbers[i] == Number)
                {
                    Index = i;
                    break;
                }
    }
    if (Index >= Tracks_.size())
        return;
    Track_Current = Index;
    int16_t Timecode = int16_t((uint16_t(P[Length]) << 8) | P[Length + 1]);
    BlockTimestamp.store(Cluster_Timestamp + uint64_t(int64_t(Timecode)), std::memory_order_relaxed);
}
