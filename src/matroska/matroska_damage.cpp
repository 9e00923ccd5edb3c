// Damage: the CRC-32 elements that writers put first in an element's content,
// checked before the content is used, and the reports of damaged elements
// with what they hold (a Cluster's time and tracks, the files an Attachments
// element carries, the file of the reversibility data an element belongs to).
#include "matroska/matroska.h"

#include "core/errors.h"
#include "matroska/matroska_ids.h"
#include "reversibility/reversibility.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace
{

// An EBML number of at most Size bytes at P, without its length marker.
// False when it does not fit or its first byte is 0.
bool ReadNumber(const uint8_t* P, uint64_t Size, uint64_t& Value, uint64_t& Length)
{
    if (!Size || !P[0])
        return false;
    Length = 1;
    while (!(P[0] & (0x80 >> (Length - 1))))
        Length++;
    if (Length > Size)
        return false;
    Value = P[0] & (0xFF >> Length);
    for (uint64_t i = 1; i < Length; i++)
        Value = (Value << 8) | P[i];
    return true;
}

// Milliseconds as 00:00:01.000.
std::string TimeText(uint64_t Milliseconds)
{
    char Text[32];
    std::snprintf(Text, sizeof(Text), "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(Milliseconds / 3600000),
                  (unsigned long long)(Milliseconds / 60000 % 60), (unsigned long long)(Milliseconds / 1000 % 60),
                  (unsigned long long)(Milliseconds % 1000));
    return Text;
}

// Calls Child (ID, content, content size) for every element in [Data, Data +
// Size) that fits; stops at the first that does not.
template <typename F>
void ForEachChild(const uint8_t* Data, uint64_t Size, F&& Child)
{
    uint64_t At = 0;
    while (At < Size)
    {
        uint64_t Id, IdLength, ChildSize, SizeLength;
        if (!ReadNumber(Data + At, Size - At, Id, IdLength) || !ReadNumber(Data + At + IdLength, Size - At - IdLength, ChildSize, SizeLength))
            return;
        At += IdLength + SizeLength;
        if (ChildSize > Size - At)
            return;
        Child(Id, Data + At, ChildSize);
        At += ChildSize;
    }
}

// Content of an attached file that holds reversibility data (version 1: the
// whole document, EBML header first).
bool HoldsReversibilityData(const uint8_t* P, uint64_t Size)
{
    static const uint8_t EbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
    return (Size >= 3 && P[0] == 0x20 && P[1] == 0x72 && (P[2] == 0x62 || P[2] == 0x74)) || (Size >= 4 && !std::memcmp(P, EbmlMagic, 4));
}

} // namespace

void matroska::Damage_Report(undecodable_code Code, const std::string& Text)
{
    SetDetected();
    Undecodable(Code);
    Report_Text(error_type::undecodable, Code, Text);
}

void matroska::Damaged(undecodable_code Code, const std::string& Text)
{
    Damage_Report(Code, Text);
    Fatal = true;
    Descend = true;
    Cursor = FileSize;
}

bool matroska::Bytes_At(uint64_t Begin, uint64_t Count, uint8_t* Out)
{
    if (Begin > FileSize || Count > FileSize - Begin)
        return true;
    return Range_Read(Begin, Begin + Count, [&Out](const uint8_t* Data, uint64_t Size) {
        std::memcpy(Out, Data, Size);
        Out += Size;
    });
}

bool matroska::Crc_Compute(uint64_t Begin, uint64_t End, uint32_t& Crc)
{
    uLong Value = crc32_z(0, nullptr, 0);
    bool Failed = Range_Read(Begin, End, [&Value](const uint8_t* Data, uint64_t Size) { Value = crc32_z(Value, Data, size_t(Size)); });
    Crc = uint32_t(Value);
    return Failed;
}

void matroska::Crc_Check(uint64_t Id, uint64_t Begin, handler Handler)
{
    const uint64_t End = Levels[Level].End;
    const bool Entered = Descend && Cursor < End && Level + 1 < LevelCount;
    // The Segment's elements the restore does not read (Info, Cues, Tags)
    // are small: their damage is said, and the restore goes on. A Cluster
    // passed over while the walk is ahead is checked when it is entered.
    const bool PassedOver = !Descend && Levels[Level - 1].Lookup == Lookup_Segment && Handler != &matroska::Segment_Cluster;
    if ((!Entered && !PassedOver) || End <= Begin || End - Begin < 2)
        return;
    uint8_t Head[13];
    const uint64_t HeadSize = std::min<uint64_t>(sizeof(Head), End - Begin);
    if (Bytes_At(Begin, HeadSize, Head) || Head[0] != 0xBF)
        return;
    if (!Crc_Checked.insert(Element_Start).second)
        return;

    auto Report = [&](undecodable_code Code, const std::string& What) {
        std::string Text = Element_Describe(Level - 1, Id, Element_Start, Begin, End) + What;
        if (Entered)
            Damaged(Code, Text);
        else
            Damage_Report(Code, Text);
    };
    uint64_t Size, SizeLength;
    if (!ReadNumber(Head + 1, HeadSize - 1, Size, SizeLength) || Size != 4 || 1 + SizeLength + 4 > End - Begin)
    {
        Report(Undecodable_Crc, ", its CRC-32 element is not 4 bytes");
        return;
    }
    const uint8_t* Stored = Head + 1 + SizeLength;
    const uint32_t Expected = uint32_t(Stored[0]) | uint32_t(Stored[1]) << 8 | uint32_t(Stored[2]) << 16 | uint32_t(Stored[3]) << 24;
    uint32_t Computed;
    if (Crc_Compute(Begin + 1 + SizeLength + 4, End, Computed))
        Report(Undecodable_FileSmaller, std::string());
    else if (Computed != Expected)
        Report(Undecodable_Crc, std::string());
}

std::string matroska::Element_Holds(uint64_t Id, const uint8_t* Data, uint64_t Size)
{
    namespace m = matroska_id;
    std::string Text;
    if (Id == m::Cluster)
    {
        std::set<uint64_t> Numbers;
        auto Block = [&Numbers](const uint8_t* P, uint64_t N) {
            uint64_t Number, Length;
            if (ReadNumber(P, N, Number, Length))
                Numbers.insert(Number);
        };
        ForEachChild(Data, Size, [&](uint64_t Child, const uint8_t* P, uint64_t N) {
            if (Child == m::Timestamp)
            {
                uint64_t Value = 0;
                for (uint64_t i = 0; i < N; i++)
                    Value = (Value << 8) | P[i];
                Text += ", time " + TimeText(Value);
            }
            else if (Child == m::SimpleBlock)
                Block(P, N);
            else if (Child == m::BlockGroup)
                ForEachChild(P, N, [&Block](uint64_t Grandchild, const uint8_t* Q, uint64_t M) {
                    if (Grandchild == m::Block)
                        Block(Q, M);
                });
        });
        if (!Numbers.empty())
        {
            Text += Numbers.size() > 1 ? ", blocks of tracks " : ", blocks of track ";
            for (auto Number = Numbers.begin(); Number != Numbers.end(); ++Number)
                Text += (Number == Numbers.begin() ? "" : ", ") + std::to_string(*Number);
        }
    }
    else if (Id == m::Attachments)
    {
        std::vector<std::string> Files;
        ForEachChild(Data, Size, [&Files](uint64_t Child, const uint8_t* P, uint64_t N) {
            if (Child != m::AttachedFile)
                return;
            std::string Name;
            bool Reversibility = false;
            ForEachChild(P, N, [&](uint64_t Grandchild, const uint8_t* Q, uint64_t M) {
                if (Grandchild == m::FileName)
                    Name = CanonicalName(std::string(reinterpret_cast<const char*>(Q), M));
                else if (Grandchild == m::FileData)
                    Reversibility = HoldsReversibilityData(Q, M);
            });
            Files.push_back(Reversibility ? "the reversibility data" : Name);
        });
        for (size_t i = 0; i < Files.size(); i++)
            Text += (i ? ", " : ", holding ") + Files[i];
    }
    return Text;
}

std::string matroska::Element_Describe(uint64_t Parent, uint64_t Id, uint64_t Start, uint64_t Begin, uint64_t End)
{
    const lookup ParentLookup = Levels[Parent].Lookup;
    std::string Text = std::string(Element_Name(ParentLookup, Id)) + " at byte " + std::to_string(Start);
    if (ParentLookup == Lookup_FileData || ParentLookup == Lookup_InkWashedSegment || ParentLookup == Lookup_InkWashedTrack
        || ParentLookup == Lookup_InkWashedBlock || ParentLookup == Lookup_InkWashedAttachedFile)
        Text += ' ' + Reversibility_Where(Parent);
    else if (Parent >= 2)
    {
        Text += std::string(" in ") + Master_Name(ParentLookup);
        if (ParentLookup == Lookup_Cluster || ParentLookup == Lookup_BlockGroup)
            Text += " of time " + TimeText(Cluster_Timestamp);
    }

    // What a Cluster or an Attachments element holds, from as many of its
    // bytes as can be read.
    if (Id != matroska_id::Cluster && Id != matroska_id::Attachments)
        return Text;
    End = std::min(End, FileSize);
    if (End <= Begin || End - Begin > (uint64_t(1) << 28))
        return Text;
    if (InView(Begin, End))
        return Text + Element_Holds(Id, Buffer.Data() + Begin, End - Begin);
    buffer Copy;
    if (!Range_Copy(Begin, End, Copy))
        return Text + Element_Holds(Id, Copy.Data(), Copy.Size());
    return Text;
}
