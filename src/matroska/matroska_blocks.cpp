// Clusters and blocks: the preparation of the tracks at the first Cluster
// after the reversibility data, and every Block and SimpleBlock handed to the
// track decoder of its track.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "core/trace.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "matroska/block_data.h"
#include "matroska/block_pool.h"
#include "reversibility/reversibility.h"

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
    // Once, at the first Cluster: later ones find the tracks' decoders and
    // the file writer at work on other threads.
    if (Tracks_Prepared)
        return false;
    Tracks_Prepared = true;

    bool Restores = ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl];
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
    if ((ActionFlags[Action_Quorl] || ActionFlags[Action_Hash]) && Hashes_HashList && !Hashes_HashList->NoMoreHashFiles())
        Hashes_HashList.reset();
    Owner_Update();
    // Every stored name is known now: nothing was written nor compared yet
    // when they are to be checked first.
    if (Restores && StoredNames_Refused())
        return true;
    // The stored MD5s are all known now.
    Writer->Pending_Settle(false);
    if (!Restores || !Reversibility_Consistent())
        return true;

    for (const std::unique_ptr<track_info>& Track : Tracks_)
        if (Track->Init(Store_Base(), Store_BaseSize()) && Errors)
        {
            Errors->Error(error_kind::output_check, error_type::undecodable, 10);
            Errors->Error(error_kind::output_check, error_type::undecodable, 10, std::string());
        }
    if (Segment_Store && !Writer->Container)
        Container_Setup();
    return false;
}

void matroska::Container_Setup()
{
    std::unique_ptr<avi> Reader = std::make_unique<avi>(Errors);
    Reader->FileName = CanonicalName(std::string(Segment_Store->Data(reversibility::Kind_FileName)));
    Reader->ActionFlags.set(Action_Encode);
    Reader->ActionFlags.set(Action_HeaderOnly);
    auto CopyChecks = [this, &Reader] {
        if (ActionFlags[Action_Quorl])
            Reader->ActionFlags.set(Action_Quorl);
        if (ActionFlags[Action_Coherency])
            Reader->ActionFlags.set(Action_Coherency);
    };
    if (Segment_Store->IsSingleFile())
        CopyChecks();
    Container_InData = Segment_Store->Data(reversibility::Kind_InData);
    if (Reader->Parse(buffer_view(Container_InData.Data(), Container_InData.Size())))
        return;
    if (!Reader->IsSupported())
    {
        Undecodable(Undecodable_OutputHeader);
        return;
    }
    if (!Segment_Store->IsSingleFile())
        CopyChecks();
    // The container's tracks are the first ones: those of the inputs after
    // it have their own stored files.
    Writer->Container = Reader.get();
    for (uint64_t i = 0; i < Tracks_.size() && i < Reader->TrackCount(); i++)
        Tracks_[i]->SetCompound(Segment_Store.get(), Reader.get(), RawFrame_AVI);
    Container = std::move(Reader);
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

    // A block that no track takes would be dropped and the frames after it
    // would take the names and stored bytes of the files before them: every
    // block must hold a track number, a 16-bit timecode, a flags byte and at
    // least one payload byte, for a track a TrackEntry declared.
    auto Refused = [this](const std::string& What) {
        Damaged(Undecodable_UndeclaredTrack, Element_Here() + ", " + What);
    };
    uint64_t Size = Content_Size();
    const uint8_t* P = Content();
    uint8_t First = Size ? P[0] : 0;
    if (!First)
    {
        Refused("no track number");
        return;
    }
    uint64_t Length = 1;
    while (!(First & (0x80 >> (Length - 1))))
        Length++;
    if (Size <= Length + 3)
    {
        Refused(std::to_string(Size) + " bytes, no frame");
        return;
    }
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
    {
        Refused("track " + std::to_string(Number) + ", which no TrackEntry declares");
        return;
    }
    Track_Current = Index;
    int16_t Timecode = int16_t((uint16_t(P[Length]) << 8) | P[Length + 1]);
    BlockTimestamp.store(Cluster_Timestamp + uint64_t(int64_t(Timecode)), std::memory_order_relaxed);

    // Lacing is not read: a laced block reaches the decoder as one payload.
    const uint8_t* Payload = P + Length + 3;
    uint64_t PayloadSize = Size - Length - 3;
    track_info* Track = Tracks_[Index].get();
    // Pieces of a container file must reach it in file order.
    if (Track_Last && Track_Last != Track && (Track_Last->IsCompound() || Track->IsCompound()))
        Tracks_Drain();
    Track_Last = Track;

    uint64_t Padding = Track->Padding();
    uint64_t Available = FileMap ? FileMap->AvailableSize() : Buffer.Size();
    uint64_t End = Levels[Level].End;
    bool InFile = Padding <= Available && End <= Available - Padding;
    if (!Blocks)
        Blocks = std::make_shared<block_pool>();

    trace::scope Span("Block");
    block_data* Block = new block_data(FileMap, Blocks, Payload, PayloadSize, Padding, InFile);
    // A block whose bytes could not be read is reported, and still handed on
    // (as zeros, which its decoder reports as a frame it cannot decode): every
    // later block keeps the name and stored bytes of its own file.
    if (Block->IsUnreadable())
        Undecodable(Undecodable_FileSmaller);
    // The reader's reference is the one it was made with; Data takes one
    // more, released with it after the hand-off.
    const uint8_t* Bytes = Block->Data(false);
    Track->Process(Bytes, PayloadSize, Block);
    Block->Release();
    Block->Release();
}
