/*
 * Damages a Matroska file in memory and describes the damage in words. Mutate draws how many
 * mutations to make and, for each, maps the current bytes afresh and picks an operation by weight.
 * Flip, SetByte and Zero find a byte through weighted regions; the rest choose an element, a pair
 * of neighbours or a cut. They edit the bytes in place and take their labels from the map made
 * before the edit. The draws share one generator, so adding, dropping or reordering a draw changes
 * the mutants a seed gives.
 */
#include "mutator.h"

#include "support/ebml_map.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using test_support::ebml_element;

namespace
{

using element_map = std::vector<ebml_element>;

// Half-open: End is the first byte after the range, so the length is End - Begin.
struct range
{
    uint64_t Begin, End;
};

// Draws from 0 to n - 1, and gives 0 for n = 0, where n - 1 would wrap round. The standard leaves
// the method of the distribution open, so another standard library may make other mutants from the
// same seed.
uint64_t Below(std::mt19937_64& random, uint64_t n)
{
    return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(random) : 0;
}

bool Chance(std::mt19937_64& random, double p)
{
    return std::uniform_real_distribution<double>(0, 1)(random) < p;
}

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

enum region_kind
{
    Region_Uniform,
    Region_Reversibility,       // content of the reversibility data's leaves
    Region_ReversibilityHeader, // IDs and sizes inside the reversibility data
    Region_Attachment,          // names and content of attached files
    Region_BlockHeader,         // track number, timecode and flags of a block
    Region_BlockPayload,
    Region_ElementHeader,       // IDs and sizes of the Matroska elements
    Region_Count
};
// In the order of region_kind. The weights add up to 100, so each reads as a percentage.
constexpr int RegionWeights[Region_Count] = {15, 30, 10, 10, 15, 10, 10};

bool IsBlock(const ebml_element& e)
{
    return !e.Reversibility && (e.Name == "SimpleBlock" || e.Name == "Block");
}

// Climbs from the element itself through its parents until Parent is -1. An AttachedFile on the
// way does not count for an element of the reversibility data, an InkWashedAttachedFile does.
bool InAttachment(const element_map& map, size_t index)
{
    for (int p = int(index); p >= 0; p = map[size_t(p)].Parent)
        if (map[size_t(p)].Name == "InkWashedAttachedFile" || (map[size_t(p)].Name == "AttachedFile" && !map[index].Reversibility))
            return true;
    return false;
}

std::vector<range> Ranges(const std::string& bytes, const element_map& map, region_kind region)
{
    // Marks the containers. Their content is made of other elements, so the regions for content
    // leave them out and headers are not drawn as content.
    std::vector<bool> has_children(map.size());
    for (const ebml_element& e : map)
        if (e.Parent >= 0)
            has_children[size_t(e.Parent)] = true;
    std::vector<range> ranges;
    auto add = [&](uint64_t begin, uint64_t end) {
        if (begin < end)
            ranges.push_back({begin, end});
    };
    if (region == Region_Uniform)
        add(0, bytes.size());
    for (size_t i = 0; i < map.size(); i++)
    {
        const ebml_element& e = map[i];
        switch (region)
        {
        case Region_Reversibility:
            if (e.Reversibility && !has_children[i])
                add(e.Data, e.End());
            break;
        case Region_ReversibilityHeader:
            if (e.Reversibility)
                add(e.Start, e.Data);
            break;
        case Region_Attachment:
            if (!has_children[i] && InAttachment(map, i))
                add(e.Data, e.End());
            break;
        case Region_BlockHeader:
            // Four bytes: a track number of one byte, a timecode of two and the flags. A shorter
            // block gives what it has.
            if (IsBlock(e))
                add(e.Data, e.Data + std::min<uint64_t>(4, e.Size));
            break;
        case Region_BlockPayload:
            if (IsBlock(e) && e.Size > 4)
                add(e.Data + 4, e.End());
            break;
        case Region_ElementHeader:
            if (!e.Reversibility)
                add(e.Start, e.Data);
            break;
        default:
            break;
        }
    }
    return ranges;
}

uint64_t PickPosition(const std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    int total_weight = 0;
    for (int w : RegionWeights)
        total_weight += w;
    int draw = int(Below(random, uint64_t(total_weight)));
    int region = 0;
    // Walks down the weights: a draw of 50 passes 15 and 30, and the 5 left is below 10, so the
    // region is Region_ReversibilityHeader.
    while (draw >= RegionWeights[region])
        draw -= RegionWeights[region++];
    std::vector<range> ranges = Ranges(bytes, map, region_kind(region));
    uint64_t total = 0;
    for (const range& r : ranges)
        total += r.End - r.Begin;
    // The file has nothing of this region, for example no blocks, so any byte will do.
    if (!total)
        return Below(random, bytes.size());
    uint64_t at = Below(random, total);
    // Treats the ranges as laid end to end, which makes each byte in them equally likely. With
    // [10,14) and [20,26), an offset of 5 passes the first 4 bytes and gives byte 21.
    for (const range& r : ranges)
    {
        if (at < r.End - r.Begin)
            return r.Begin + at;
        at -= r.End - r.Begin;
    }
    return Below(random, bytes.size());
}

// The innermost element holding the byte, -1 when none does.
int Innermost(const element_map& map, uint64_t pos)
{
    // The last match wins, so this relies on the map listing a parent before its children.
    int found = -1;
    for (size_t i = 0; i < map.size(); i++)
        if (map[i].Start <= pos && pos < map[i].End())
            found = int(i);
    return found;
}

// Parent and name, as in Cluster/SimpleBlock. There is no offset in the label, because it becomes
// the Target by which restore_fuzz groups faults and limits the mutants it keeps.
std::string ElementLabel(const element_map& map, int index)
{
    if (index < 0)
        return "outside any element";
    const ebml_element& e = map[size_t(index)];
    std::string label = e.Parent >= 0 ? map[size_t(e.Parent)].Name + "/" + e.Name : e.Name;
    return e.Reversibility ? "reversibility " + label : label;
}

std::string PositionLabel(const element_map& map, uint64_t pos)
{
    int index = Innermost(map, pos);
    if (index < 0)
        return "outside any element";
    const ebml_element& e = map[size_t(index)];
    // With Start 100, SizePos 101 and Data 102, byte 100 is the id and byte 101 the size. In a
    // block, bytes 102 to 105 are then the header and the payload begins at 106.
    const char* part = pos < e.SizePos ? "id" : pos < e.Data ? "size" : IsBlock(e) ? (pos - e.Data < 4 ? "header" : "payload") : "content";
    return ElementLabel(map, index) + " " + part;
}

// An element, drawn from those of the reversibility data with the given
// probability (when there are any), else from all.
int PickElement(const element_map& map, std::mt19937_64& random, double reversibility_bias)
{
    if (map.empty())
        return -1;
    std::vector<size_t> reversibility;
    for (size_t i = 0; i < map.size(); i++)
        if (map[i].Reversibility)
            reversibility.push_back(i);
    if (!reversibility.empty() && Chance(random, reversibility_bias))
        return int(reversibility[Below(random, reversibility.size())]);
    return int(Below(random, map.size()));
}

// Changes the sizes of the element's parents by delta (bytes inserted or
// removed beside it), as a writer that knew would have.
std::string FixParents(std::string& bytes, const element_map& map, int index, int64_t delta)
{
    // The headers of the parents lie before the element, so their offsets in the map still hold
    // after bytes were inserted or removed behind them.
    int parent = map[size_t(index)].Parent;
    if (parent >= 0)
        test_support::EbmlResize(bytes, map, size_t(parent), delta);
    return ", parent sizes changed to match";
}

mutation Flip(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    uint64_t pos = PickPosition(bytes, map, random);
    int bit = int(Below(random, 8));
    bytes[pos] = char(uint8_t(bytes[pos]) ^ (1 << bit));
    std::string where = PositionLabel(map, pos);
    return {"flip", where, "flip bit " + std::to_string(bit) + " of byte " + Hex(pos) + " (" + where + ")"};
}

mutation SetByte(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    uint64_t pos = PickPosition(bytes, map, random);
    uint8_t old = uint8_t(bytes[pos]);
    uint8_t value;
    switch (Below(random, 5))
    {
    case 0: value = uint8_t(old + 1); break;
    case 1: value = uint8_t(old - 1); break;
    case 2: value = 0; break;
    case 3: value = 0xFF; break;
    default: value = uint8_t(Below(random, 256)); break;
    }
    // A value equal to the old one, such as 0 over 0, would change nothing. Flipping the lowest
    // bit makes it 1.
    if (value == old)
        value ^= 0x01;
    bytes[pos] = char(value);
    std::string where = PositionLabel(map, pos);
    return {"byte", where, "byte " + Hex(pos) + " " + Hex(old) + " -> " + Hex(value) + " (" + where + ")"};
}

mutation Zero(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    uint64_t pos = PickPosition(bytes, map, random);
    // 1 to 32 bytes, fewer near the end of the file: 5 bytes before the end, the length is 1 to 5.
    uint64_t length = 1 + Below(random, std::min<uint64_t>(32, bytes.size() - pos));
    std::fill(bytes.begin() + int64_t(pos), bytes.begin() + int64_t(pos + length), '\0');
    std::string where = PositionLabel(map, pos);
    return {"zero", where, "zero " + std::to_string(length) + " bytes at " + Hex(pos) + " (" + where + ")"};
}

mutation Size(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    int index = PickElement(map, random, 0.6);
    const ebml_element& e = map[size_t(index)];
    std::string where = ElementLabel(map, index) + " size";
    uint64_t parent_end = e.Parent >= 0 ? map[size_t(e.Parent)].End() : bytes.size();
    uint64_t size = e.Size;
    std::string how;
    switch (Below(random, 5))
    {
    case 0:
        size = e.Size + 1 + Below(random, 16);
        how = "grown by " + std::to_string(size - e.Size);
        break;
    case 1:
        // A size of 10 becomes 0 to 9. An empty element cannot shrink and gets 1.
        size = e.Size > 0 ? e.Size - 1 - Below(random, std::min<uint64_t>(16, e.Size)) : 1;
        how = "shrunk to " + std::to_string(size);
        break;
    case 2:
        // Fills the rest of the parent first and then goes past it: size 100, 50 bytes left in the
        // parent and a draw of 0 give 151.
        size = e.Size + (parent_end - e.End()) + 1 + Below(random, 16);
        how = "past its parent by " + std::to_string(size - e.Size - (parent_end - e.End()));
        break;
    case 3:
        size = Below(random, e.Size + 1);
        how = "set to " + std::to_string(size);
        break;
    default:
    {
        // Works on the raw size field, so the flip may hit the length marker and change how many
        // bytes a reader takes for the size.
        uint64_t pos = e.SizePos + Below(random, uint64_t(e.SizeWidth));
        int bit = int(Below(random, 8));
        bytes[pos] = char(uint8_t(bytes[pos]) ^ (1 << bit));
        return {"size", where, "flip bit " + std::to_string(bit) + " of size byte " + Hex(pos) + " (" + where + ")"};
    }
    }
    if (!test_support::EbmlRewriteSize(bytes, e, size))
    {
        // Too large for the width: the unknown size of that width instead.
        for (int i = 0; i < e.SizeWidth; i++)
            bytes[e.SizePos + i] = char(i ? 0xFF : 0xFF >> e.SizeWidth);
        how = "set to unknown";
    }
    return {"size", where, "size of " + ElementLabel(map, index) + " at " + Hex(e.Start) + " " + std::to_string(e.Size) + " " + how};
}

mutation Id(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    int index = PickElement(map, random, 0.6);
    const ebml_element& e = map[size_t(index)];
    // Candidates occur in the file on the same side (reversibility data or not) and have the same
    // width, so writing one moves no bytes. Each ID is listed once, so a frequent one is not
    // favoured.
    std::vector<uint64_t> others;
    for (const ebml_element& o : map)
        if (o.Reversibility == e.Reversibility && o.IdWidth() == e.IdWidth() && o.Id != e.Id &&
            std::find(others.begin(), others.end(), o.Id) == others.end())
            others.push_back(o.Id);
    std::string where = ElementLabel(map, index) + " id";
    uint64_t id = e.Id;
    if (others.empty())
        id ^= uint64_t(1) << Below(random, uint64_t(8 * e.IdWidth() - e.IdWidth())); // keeps the length marker
    else
        id = others[Below(random, others.size())];
    for (int i = 0; i < e.IdWidth(); i++)
        bytes[e.Start + i] = char(id >> (8 * (e.IdWidth() - 1 - i)));
    return {"id", where, "id of " + ElementLabel(map, index) + " at " + Hex(e.Start) + " " + Hex(e.Id) + " -> " + Hex(id)};
}

mutation Cut(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    if (Chance(random, 0.5) && !map.empty())
    {
        // Starts at 1, because a cut before an element at offset 0 would leave nothing. With a
        // single element the index is out of range and the cut below is made instead.
        int index = int(1 + Below(random, map.size() - 1));
        if (index < int(map.size()) && map[size_t(index)].Start > 0)
        {
            uint64_t at = map[size_t(index)].Start;
            bytes.resize(at);
            std::string where = "before " + ElementLabel(map, index);
            return {"cut", where, "cut at " + Hex(at) + " (" + where + ")"};
        }
    }
    // Between 1 and size - 1, so at least one byte stays and one goes. The range is valid because
    // Mutate calls this with more than one byte.
    uint64_t at = 1 + Below(random, bytes.size() - 1);
    std::string where = PositionLabel(map, at);
    bytes.resize(at);
    return {"cut", where, "cut at " + Hex(at) + " (in " + where + ")"};
}

mutation Duplicate(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    int index = PickElement(map, random, 0.5);
    const ebml_element e = map[size_t(index)];
    std::string copy = bytes.substr(e.Start, e.End() - e.Start);
    bytes.insert(e.End(), copy);
    std::string where = ElementLabel(map, index);
    std::string fixed;
    // Without the fix, the copy pushes the last bytes of a parent beyond its end. With it the
    // sizes agree, and the restore meets a well-formed file that holds the element twice.
    if (Chance(random, 0.5))
        fixed = FixParents(bytes, map, index, int64_t(copy.size()));
    return {"duplicate", where, "duplicate " + where + " at " + Hex(e.Start) + " (" + std::to_string(copy.size()) + " bytes" + fixed + ")"};
}

mutation Remove(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    int index = PickElement(map, random, 0.5);
    const ebml_element e = map[size_t(index)];
    uint64_t length = e.End() - e.Start;
    bytes.erase(e.Start, length);
    std::string where = ElementLabel(map, index);
    std::string fixed;
    // Without the fix, the size of a parent reaches into whatever follows it.
    if (Chance(random, 0.5))
        fixed = FixParents(bytes, map, index, -int64_t(length));
    return {"remove", where, "remove " + where + " at " + Hex(e.Start) + " (" + std::to_string(length) + " bytes" + fixed + ")"};
}

// Two neighbours of the same ID change places (two blocks, two files of the
// reversibility data, two attachments): every size stays right.
mutation Swap(std::string& bytes, const element_map& map, std::mt19937_64& random)
{
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < map.size(); i++)
        for (size_t j = i + 1; j < map.size() && map[j].Start <= map[i].End(); j++)
            if (map[j].Start == map[i].End() && map[j].Parent == map[i].Parent && map[j].Id == map[i].Id)
                pairs.emplace_back(i, j);
    // No neighbours to swap, so the mutation is a flip and is reported as one.
    if (pairs.empty())
        return Flip(bytes, map, random);
    auto [i, j] = pairs[Below(random, pairs.size())];
    const ebml_element& a = map[i];
    const ebml_element& b = map[j];
    std::string first = bytes.substr(a.Start, a.End() - a.Start);
    std::string second = bytes.substr(b.Start, b.End() - b.Start);
    // The two lie end to end, so replacing their joint length leaves what follows in place.
    bytes.replace(a.Start, first.size() + second.size(), second + first);
    std::string where = ElementLabel(map, int(i));
    return {"swap", where, "swap " + where + " at " + Hex(a.Start) + " with the next at " + Hex(b.Start)};
}

} // namespace

mutation Mutate(std::string& bytes, std::mt19937_64& random)
{
    using operation = mutation (*)(std::string&, const element_map&, std::mt19937_64&);
    static const struct
    {
        operation Apply;
        int Weight;
    } operations[] = {
        {Flip, 30}, {SetByte, 14}, {Zero, 4}, {Size, 20}, {Id, 8}, {Cut, 6}, {Duplicate, 7}, {Remove, 6}, {Swap, 5},
    };
    int total = 0;
    for (const auto& o : operations)
        total += o.Weight;
    mutation result;
    // One mutation in 80 % of the cases, two in 15 % (0.2 * 0.75) and three in 5 %.
    int count = Chance(random, 0.8) ? 1 : Chance(random, 0.75) ? 2 : 3;
    // A cut may leave a single byte, which ends the loop. A file of at most one byte comes back
    // unchanged with an empty mutation.
    for (int n = 0; n < count && bytes.size() > 1; n++)
    {
        // Mapped again in each round, because the round before may have moved elements or changed
        // their sizes.
        element_map map = test_support::EbmlMap(bytes);
        int draw = int(Below(random, uint64_t(total)));
        size_t k = 0;
        // The weights add up to 100: a draw of 50 passes Flip (30), SetByte (14) and Zero (4), and
        // the 2 left picks Size.
        while (draw >= operations[k].Weight)
            draw -= operations[k++].Weight;
        // Flip copes with a map without elements, where Size or Remove would index it with -1.
        mutation m = map.empty() ? Flip(bytes, map, random) : operations[k].Apply(bytes, map, random);
        if (n == 0)
            result = m;
        else
        {
            // A second mutation turns flip into flip+ and a third into flip++, so the tallies keep
            // them apart from single ones without a name for each combination. Target stays that
            // of the first.
            result.Operation += "+";
            result.Description += "; " + m.Description;
        }
    }
    return result;
}
