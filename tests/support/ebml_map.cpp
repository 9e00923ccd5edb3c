/*
 * Parses a Matroska byte string into a flat list of elements, and edits size fields in such a
 * string with the help of that list. EbmlMap runs a recursive walker that appends an element
 * before its children and links it to its parent by index, so the path, name and resize functions
 * climb by following Parent down to -1. Two ID tables give the names and say what is entered; a
 * flag handed down the recursion picks between them. The map holds offsets, not content, so it
 * must be built again after an edit that moves bytes.
 */
#include "support/ebml_map.h"

#include <cstdio>
#include <cstring>

namespace test_support
{

namespace
{

// Id keeps its length marker, so it compares directly with the number Walk reads. Master makes
// Walk descend into the content.
struct known_id
{
    uint64_t Id;
    const char* Name;
    bool Master;
};

// The elements of the Matroska files ffmpeg writes for inkwashed.
constexpr known_id MatroskaIds[] = {
    {0x1A45DFA3, "EBML", true},           {0x4286, "EBMLVersion", false},     {0x42F7, "EBMLReadVersion", false},
    {0x42F2, "EBMLMaxIDLength", false},   {0x42F3, "EBMLMaxSizeLength", false}, {0x4282, "DocType", false},
    {0x4287, "DocTypeVersion", false},    {0x4285, "DocTypeReadVersion", false}, {0x18538067, "Segment", true},
    {0x114D9B74, "SeekHead", true},       {0x4DBB, "Seek", true},             {0x53AB, "SeekID", false},
    {0x53AC, "SeekPosition", false},      {0xEC, "Void", false},              {0xBF, "CRC-32", false},
    {0x1549A966, "Info", true},           {0x2AD7B1, "TimestampScale", false}, {0x4489, "Duration", false},
    {0x4D80, "MuxingApp", false},         {0x5741, "WritingApp", false},      {0x73A4, "SegmentUUID", false},
    {0x4461, "DateUTC", false},           {0x1654AE6B, "Tracks", true},       {0xAE, "TrackEntry", true},
    {0xD7, "TrackNumber", false},         {0x73C5, "TrackUID", false},        {0x83, "TrackType", false},
    {0x86, "CodecID", false},             {0x63A2, "CodecPrivate", false},    {0x9C, "FlagLacing", false},
    {0x88, "FlagDefault", false},         {0x22B59C, "Language", false},      {0x23E383, "DefaultDuration", false},
    {0x536E, "Name", false},              {0xE0, "Video", true},              {0xB0, "PixelWidth", false},
    {0xBA, "PixelHeight", false},         {0x9A, "FlagInterlaced", false},    {0x55B0, "Colour", true},
    {0xE1, "Audio", true},                {0xB5, "SamplingFrequency", false}, {0x9F, "Channels", false},
    {0x6264, "BitDepth", false},          {0x1941A469, "Attachments", true},  {0x61A7, "AttachedFile", true},
    {0x466E, "FileName", false},          {0x465C, "FileData", false},        {0x4660, "FileMimeType", false},
    {0x467E, "FileDescription", false},   {0x46AE, "FileUID", false},         {0x1F43B675, "Cluster", true},
    {0xE7, "Timestamp", false},           {0xA3, "SimpleBlock", false},       {0xA0, "BlockGroup", true},
    {0xA1, "Block", false},               {0x9B, "BlockDuration", false},     {0xFB, "ReferenceBlock", false},
    {0x1C53BB6B, "Cues", true},           {0xBB, "CuePoint", true},           {0xB3, "CueTime", false},
    {0xB7, "CueTrackPositions", true},    {0xF7, "CueTrack", false},          {0xF1, "CueClusterPosition", false},
    {0xF0, "CueRelativePosition", false}, {0x1254C367, "Tags", true},         {0x7373, "Tag", true},
    {0x63C0, "Targets", true},            {0x67C8, "SimpleTag", true},        {0x45A3, "TagName", false},
    {0x4487, "TagString", false},         {0x63C5, "TagTrackUID", false},     {0x1043A770, "Chapters", false},
    {0x207263, "InkWashedRoot", false},
};

// The reversibility data. Four one-byte IDs mean a mask base inside
// InkWashedTrack and a mask addition inside InkWashedBlock.
constexpr known_id ReversibilityIds[] = {
    {0x1A45DFA3, "EBML", true},          {0x4282, "DocType", false},           {0x4287, "DocTypeVersion", false},
    {0x4285, "DocTypeReadVersion", false}, {0x207263, "InkWashedRoot", true}, {0x207273, "InkWashedSegment", true},
    {0x207274, "InkWashedTrack", true},  {0x207261, "InkWashedAttachedFile", true}, {0x207262, "InkWashedBlock", true},
    {0xF0, "LibraryName", false},        {0xF1, "LibraryVersion", false},      {0xF2, "PathDelimiter", false},
    {0x90, "FileName", false},           {0x81, "BeforeData", false},          {0x82, "AfterData", false},
    {0x85, "InData", false},             {0xA0, "FileMD5", false},             {0xB0, "FileByteCount", false},
    {0x91, "MaskFileName", false},       {0x83, "MaskBeforeData", false},      {0x84, "MaskAfterData", false},
    {0x86, "MaskInData", false},
};

// One number can mean different things in the two tables: 0xA0 is the master BlockGroup in the
// first and the plain FileMD5 in the second. There is no fallback from one table to the other; an
// unknown ID gives nullptr.
const known_id* Lookup(uint64_t id, bool reversibility)
{
    if (reversibility)
    {
        for (const known_id& k : ReversibilityIds)
            if (k.Id == id)
                return &k;
        return nullptr;
    }
    for (const known_id& k : MatroskaIds)
        if (k.Id == id)
            return &k;
    return nullptr;
}

std::string Hex(uint64_t id)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(id));
    return text;
}

// The length of an EBML number from its first byte (0 when the byte is 0).
int VintWidth(uint8_t first)
{
    // The highest set bit gives the width: 0xA3 gives 1, 0x42 gives 2, 0x1A (0001 1010) gives 4.
    for (int width = 1; width <= 8; width++)
        if (first & (0x80 >> (width - 1)))
            return width;
    return 0;
}

// Needs at <= end, since the unsigned difference would wrap. The length is tested first so that
// memcmp stays below end.
bool StartsWith(std::string_view bytes, uint64_t at, uint64_t end, std::string_view prefix)
{
    return end - at >= prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// The content of a FileData that holds the reversibility data of output
// version 1: the EBML header, or one of the document's own elements.
bool HoldsReversibilityData(std::string_view bytes, const ebml_element& e)
{
    using namespace std::string_view_literals;
    uint64_t end = e.End();
    return StartsWith(bytes, e.Data, end, "\x1A\x45\xDF\xA3"sv) || StartsWith(bytes, e.Data, end, "\x20\x72\x62"sv) ||
           StartsWith(bytes, e.Data, end, "\x20\x72\x74"sv) || StartsWith(bytes, e.Data, end, "\x20\x72\x73"sv);
}

class walker
{
public:
    walker(std::string_view bytes, std::vector<ebml_element>& map) : bytes_(bytes), map_(map) {}

    // Reads the siblings in [begin, end) and calls itself for the content of those to be entered.
    // A bad header ends this level only: the caller's loop goes on behind the parent, whose extent
    // is already known. A header takes at least two bytes, so pos advances even over an empty
    // element.
    void Walk(uint64_t begin, uint64_t end, int depth, int parent, bool reversibility)
    {
        uint64_t pos = begin;
        // The depth limit bounds the recursion when masters are nested in masters.
        while (pos < end && depth < 32)
        {
            ebml_element e;
            e.Start = pos;
            int id_width = VintWidth(Byte(pos));
            if (!id_width || id_width > 4 || uint64_t(id_width) > end - pos)
                return;
            for (int i = 0; i < id_width; i++)
                e.Id = e.Id << 8 | Byte(pos + i);
            e.SizePos = pos + id_width;
            if (e.SizePos >= end)
                return;
            e.SizeWidth = VintWidth(Byte(e.SizePos));
            if (!e.SizeWidth || uint64_t(e.SizeWidth) > end - e.SizePos)
                return;
            // The mask removes the width marker: 0x85 gives 5, and so does 0x40 0x05 with width 2.
            // With width 8 the mask is 0, so all_ones starts out true and the seven bytes that
            // follow decide.
            uint64_t size = Byte(e.SizePos) & (0xFF >> e.SizeWidth);
            bool all_ones = size == uint64_t(0xFF >> e.SizeWidth);
            for (int i = 1; i < e.SizeWidth; i++)
            {
                all_ones = all_ones && Byte(e.SizePos + i) == 0xFF;
                size = size << 8 | Byte(e.SizePos + i);
            }
            e.Data = e.SizePos + e.SizeWidth;
            // The width check keeps e.Data at or below end, so the difference is the room left. A
            // size of 500 with 100 bytes left is recorded as 100, which keeps the children and the
            // next pos inside the parent.
            if (all_ones || size > end - e.Data)
            {
                e.Clamped = true;
                size = end - e.Data;
            }
            e.Size = size;
            e.Depth = depth;
            e.Parent = parent;
            // Below the top level, 0x207263 does not switch tables; in the Matroska table it is no
            // master, so it is not entered there.
            bool in_reversibility = reversibility || (e.Id == 0x207263 && depth == 0);
            const known_id* known = Lookup(e.Id, in_reversibility);
            e.Name = known ? known->Name : Hex(e.Id);
            // The parent decides between two names for a mask ID. Replacing the leading "Mask"
            // turns MaskInData into MaskBaseInData or MaskAdditionInData; under another parent the
            // table's name stays.
            if (in_reversibility && parent >= 0 && (e.Id == 0x91 || e.Id == 0x83 || e.Id == 0x84 || e.Id == 0x86))
            {
                const std::string& parent_name = map_[size_t(parent)].Name;
                if (parent_name == "InkWashedTrack")
                    e.Name.replace(0, 4, "MaskBase");
                else if (parent_name == "InkWashedBlock")
                    e.Name.replace(0, 4, "MaskAddition");
            }
            bool enter = known && known->Master;
            // FileData is no master in the table, so ordinary attachments are not parsed; the
            // first bytes of the content decide.
            if (!in_reversibility && e.Id == 0x465C && HoldsReversibilityData(bytes_, e))
            {
                in_reversibility = true;
                enter = true;
            }
            e.Reversibility = in_reversibility;
            // Stored before the recursion, so that the children have a parent index to refer to.
            // An index stays valid when push_back moves the vector's storage, which a pointer
            // would not.
            map_.push_back(e);
            int index = int(map_.size() - 1);
            if (enter)
                Walk(e.Data, e.End(), depth + 1, index, in_reversibility);
            pos = e.Data + e.Size;
        }
    }

private:
    uint8_t Byte(uint64_t at) const { return uint8_t(bytes_[at]); }

    std::string_view bytes_;
    std::vector<ebml_element>& map_;
};

} // namespace

std::vector<ebml_element> EbmlMap(std::string_view bytes)
{
    std::vector<ebml_element> map;
    walker(bytes, map).Walk(0, bytes.size(), 0, -1, false);
    return map;
}

std::string EbmlPath(const std::vector<ebml_element>& map, size_t index)
{
    std::string path = map[index].Name;
    // index must be below map.size(), so the "not found" result of EbmlFind has to be caught
    // before it is passed here.
    for (int p = map[index].Parent; p >= 0; p = map[size_t(p)].Parent)
        path = map[size_t(p)].Name + "/" + path;
    return path;
}

size_t EbmlFind(const std::vector<ebml_element>& map, const std::string& path_suffix, size_t from)
{
    for (size_t i = from; i < map.size(); i++)
    {
        // The slash in front lets a suffix match the whole path, and the character before the
        // match must be a slash: "FileName" finds "AttachedFile/FileName" but not
        // "MaskBaseFileName". The size test comes first because the subtraction would wrap for a
        // longer suffix.
        std::string path = "/" + EbmlPath(map, i);
        if (path.size() > path_suffix.size() && path.compare(path.size() - path_suffix.size(), path_suffix.size(), path_suffix) == 0 &&
            path[path.size() - path_suffix.size() - 1] == '/')
            return i;
    }
    return map.size();
}

std::string EbmlAttachmentName(std::string_view bytes, const std::vector<ebml_element>& map, size_t index)
{
    int p = int(index);
    while (p >= 0 && map[size_t(p)].Name != "AttachedFile")
        p = map[size_t(p)].Parent;
    if (p < 0)
        return {};
    // Descendants follow their parent without a gap, so the scan can stop at the first element
    // that starts behind the attachment. The Parent test leaves out a deeper FileName, such as one
    // in the reversibility data.
    for (size_t i = size_t(p) + 1; i < map.size() && map[i].Start < map[size_t(p)].End(); i++)
        if (map[i].Parent == p && map[i].Name == "FileName")
            return std::string(bytes.substr(map[i].Data, map[i].Size));
    return {};
}

bool EbmlPayload(std::string_view bytes, const ebml_element& element, ebml_payload& payload)
{
    if (!element.Size)
        return false;
    // Content 0x40 0x05 and 20 more bytes has width 2, so Offset is Data + 2, Length is 20 and
    // Uncompressed is 5. A first byte of 0x80 gives the value 0.
    int width = VintWidth(uint8_t(bytes[element.Data]));
    if (!width || uint64_t(width) > element.Size)
        return false;
    uint64_t value = uint8_t(bytes[element.Data]) & (0xFF >> width);
    for (int i = 1; i < width; i++)
        value = value << 8 | uint8_t(bytes[element.Data + i]);
    payload.Offset = element.Data + width;
    payload.Length = element.Size - width;
    payload.Uncompressed = value;
    return true;
}

bool EbmlRewriteSize(std::string& bytes, const ebml_element& element, uint64_t size)
{
    int width = element.SizeWidth;
    // All value bits one is the unknown size; a known size stays below it.
    if (width < 1 || width > 8 || size >= (uint64_t(1) << (7 * width)) - 1)
        return false;
    // The marker bit sits just above the 7 * width value bits: size 5 in two bytes is 0x4005, high
    // byte first. One byte holds up to 126.
    uint64_t value = size | uint64_t(1) << (7 * width);
    for (int i = 0; i < width; i++)
        bytes[element.SizePos + i] = char(value >> (8 * (width - 1 - i)));
    return true;
}

int64_t EbmlResize(std::string& bytes, const std::vector<ebml_element>& map, size_t index, int64_t delta)
{
    int64_t grown = 0;
    // Going upwards keeps the old offsets usable: a parent's size field lies before its child's,
    // so neither the edit nor a field widened below has moved it.
    for (int p = int(index); p >= 0; p = map[size_t(p)].Parent)
    {
        const ebml_element& e = map[size_t(p)];
        // A skipped element still passes delta on, since its parents contain the changed bytes all
        // the same.
        if (e.Clamped || int64_t(e.Size) + delta < 0)
            continue;
        uint64_t size = uint64_t(int64_t(e.Size) + delta);
        if (EbmlRewriteSize(bytes, e, size))
            continue;
        // A wider size field: its own growth counts in every parent.
        int width = e.SizeWidth;
        // If 120 bytes grow by 10, the size 130 no longer fits in one byte and the field becomes
        // 0x40 0x82. The parents then count a delta of 11.
        while (width < 8 && size >= (uint64_t(1) << (7 * width)) - 1)
            width++;
        uint64_t value = size | uint64_t(1) << (7 * width);
        std::string field;
        for (int i = width - 1; i >= 0; i--)
            field += char(value >> (8 * i));
        bytes.replace(e.SizePos, size_t(e.SizeWidth), field);
        delta += width - e.SizeWidth;
        grown += width - e.SizeWidth;
    }
    return grown;
}

} // namespace test_support
