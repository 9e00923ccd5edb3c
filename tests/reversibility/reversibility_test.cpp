#include "reversibility/reversibility.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace
{

using bytes = std::vector<uint8_t>;

bytes Bytes(const buffer& b)
{
    return bytes(b.Data(), b.Data() + b.Size());
}

bytes Text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// A payload as the writer codes it: VINT U, then the zlib stream (U > 0) or
// the bytes (U = 0).
bytes Payload(const bytes& data, bool compressed, int level = 1)
{
    bytes out;
    if (!compressed)
    {
        out.resize(1 + data.size());
        out[0] = 0x80;
        std::copy(data.begin(), data.end(), out.begin() + 1);
        return out;
    }
    uLongf size = compressBound(uLong(data.size()));
    bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    z.resize(size);
    uint64_t u = data.size();
    int length = 1;
    while (length < 8 && u >= (uint64_t(1) << (7 * length)) - 1)
        length++;
    for (int i = length - 1; i >= 0; i--)
    {
        uint8_t byte = uint8_t(u >> (8 * i));
        if (i == length - 1)
            byte |= uint8_t(0x80 >> (length - 1));
        out.push_back(byte);
    }
    size_t vint = out.size();
    out.resize(vint + z.size());
    std::copy(z.begin(), z.end(), out.begin() + vint);
    return out;
}

bool Decode(const bytes& payload, bytes& out)
{
    buffer b;
    bool error = UncompressPayload(payload.data(), payload.size(), b);
    out = Bytes(b);
    return error;
}

// The VINT of a declared length U on n bytes, followed by rest bytes.
bytes Declared(uint64_t u, int n, uint64_t rest)
{
    bytes out;
    for (int i = n - 1; i >= 0; i--)
    {
        uint8_t byte = uint8_t(u >> (8 * i));
        if (i == n - 1)
            byte |= uint8_t(0x80 >> (n - 1));
        out.push_back(byte);
    }
    out.resize(out.size() + rest, 0x55);
    return out;
}

} // namespace

TEST(UncompressPayload, EdgeCases)
{
    bytes out;
    // Stored as it is behind the zero VINT.
    EXPECT_FALSE(Decode({0x80, 'a', 'b'}, out));
    EXPECT_EQ(out, Text("ab"));
    EXPECT_FALSE(Decode({0x80}, out));
    EXPECT_TRUE(out.empty());
    // The long forms of zero are zero too.
    EXPECT_FALSE(Decode({0x40, 0x00, 'x'}, out));
    EXPECT_EQ(out, Text("x"));
    // Length 0: empty, no error; also with a null pointer.
    EXPECT_FALSE(Decode({}, out));
    buffer b;
    EXPECT_FALSE(UncompressPayload(nullptr, 0, b));
    EXPECT_TRUE(UncompressPayload(nullptr, 3, b));
    // First byte 0, or a VINT longer than the payload.
    EXPECT_TRUE(Decode({0x00, 1, 2}, out));
    EXPECT_TRUE(Decode({0x40}, out));
    EXPECT_TRUE(Decode({0x01, 0, 0, 0, 0, 0, 0}, out));
    // Compressed.
    bytes data(5000, 'q');
    EXPECT_FALSE(Decode(Payload(data, true), out));
    EXPECT_EQ(out, data);
}

TEST(UncompressPayload, CorruptStreams)
{
    bytes data(3000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i / 7);
    bytes good = Payload(data, true);
    bytes out;
    ASSERT_FALSE(Decode(good, out));

    // A stream cut short, a flipped byte, a declared length one off either way.
    bytes cut(good.begin(), good.end() - 5);
    EXPECT_TRUE(Decode(cut, out));
    EXPECT_TRUE(out.empty());
    bytes flipped = good;
    flipped[good.size() / 2] ^= 0x5A;
    EXPECT_TRUE(Decode(flipped, out));
    EXPECT_TRUE(out.empty());
    for (int delta : {-1, 1})
    {
        bytes wrong = good;
        uint64_t u = data.size() + delta; // 2-byte VINT in both cases
        wrong[0] = uint8_t(0x40 | (u >> 8));
        wrong[1] = uint8_t(u);
        EXPECT_TRUE(Decode(wrong, out)) << delta;
        EXPECT_TRUE(out.empty());
    }
    // Not zlib at all.
    EXPECT_TRUE(Decode({0x83, 1, 2, 3, 4}, out));
    // Bytes after the end of the stream: a size that grew over what
    // followed, not bytes to ignore.
    for (size_t extra : {size_t(1), size_t(2), size_t(500)})
    {
        bytes trailing = good;
        trailing.resize(good.size() + extra, 0x00);
        EXPECT_TRUE(Decode(trailing, out)) << extra;
        EXPECT_TRUE(out.empty());
    }
}

// A declared length beyond what zlib can reach from the bytes is refused
// before the buffer is allocated: the far ones would fail the allocation.
TEST(UncompressPayload, DeclaredSizeLimit)
{
    bytes out;
    // 1000 bytes after a 4-byte VINT: the limit is 1,032,064.
    EXPECT_TRUE(Decode(Declared(1033000, 4, 1000), out));
    EXPECT_TRUE(Decode(Declared(1032065, 4, 1000), out));
    // At the limit it is attempted (and fails in zlib: the bytes are junk).
    EXPECT_TRUE(Decode(Declared(1032064, 4, 1000), out));
    // Sizes no machine could allocate, from a few bytes.
    EXPECT_TRUE(Decode(Declared((uint64_t(1) << 56) - 2, 8, 10), out));
    EXPECT_TRUE(Decode(Declared((uint64_t(1) << 49) - 2, 7, 0), out));
    EXPECT_TRUE(out.empty());

    // zlib's best ratio stays within the limit, close to it: such a payload
    // decodes.
    bytes zeros(4000000, 0);
    bytes payload = Payload(zeros, true, 9);
    ASSERT_LT(payload.size() * 1000, zeros.size());
    EXPECT_FALSE(Decode(payload, out));
    EXPECT_EQ(out, zeros);
}

TEST(Reversibility, NewStoreIsEmpty)
{
    reversibility store;
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_FALSE(store.IsSingleFile());
    EXPECT_TRUE(store.Data(reversibility::Kind_FileName).Empty());
    EXPECT_TRUE(store.DataAt(reversibility::Kind_InData, 3).Empty());
    EXPECT_EQ(store.FileSize(), 0u);
    EXPECT_EQ(store.RemainingCount(), 0u);
    EXPECT_EQ(store.ExtraCount(), 0u);
}

TEST(Reversibility, TablesGrowByFour)
{
    bytes doc = Payload(Text("f5"), false);
    reversibility store;
    store.SetData(doc.data(), doc.size());
    for (int i = 0; i < 6; i++)
        store.NewBlock();
    EXPECT_FALSE(store.SetElement(0, 0, doc.size(), false));
    EXPECT_EQ(store.Capacity(0), 16u);
    EXPECT_EQ(store.Capacity(1), 0u);
    store.SetFileSize(77);
    store.Rewind(doc.data(), doc.size());
    for (int i = 0; i < 5; i++)
    {
        EXPECT_TRUE(store.Data(0).Empty()) << i;
        EXPECT_EQ(store.FileSize(), 0u);
        store.NextFrame();
    }
    EXPECT_EQ(std::string(store.Data(0)), "f5");
    EXPECT_EQ(store.FileSize(), 77u);

    // The first row makes a table of one.
    reversibility first;
    first.SetData(doc.data(), doc.size());
    first.NewBlock();
    first.SetElement(3, 0, doc.size(), false);
    EXPECT_EQ(first.Capacity(3), 1u);
    first.NewBlock();
    first.SetElement(3, 0, doc.size(), false);
    EXPECT_EQ(first.Capacity(3), 4u);
}

TEST(Reversibility, CountsOfFramesReadAndDescribed)
{
    reversibility store;
    for (int i = 0; i < 8; i++)
        store.NewBlock();
    store.Rewind(nullptr, 0);
    for (int i = 0; i < 3; i++)
        store.NextFrame();
    EXPECT_EQ(store.RemainingCount(), 5u);
    EXPECT_EQ(store.ExtraCount(), 0u);
    for (int i = 0; i < 7; i++)
        store.NextFrame();
    EXPECT_EQ(store.RemainingCount(), 0u);
    EXPECT_EQ(store.ExtraCount(), 2u);
}

TEST(Reversibility, SingleFileIsFrameZero)
{
    bytes doc = Payload(Text("take1.wav"), true);
    reversibility store;
    store.SetData(doc.data(), doc.size());
    store.SetSingleFile();
    store.SetElement(0, 0, doc.size(), false);
    store.SetFileSize(1234);
    EXPECT_EQ(store.Count(), 0u);
    store.Rewind(doc.data(), doc.size());
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_TRUE(store.IsSingleFile());
    EXPECT_EQ(std::string(store.Data(0)), "take1.wav");
    EXPECT_EQ(store.FileSize(), 1234u);
    store.NextFrame();
    EXPECT_EQ(store.RemainingCount(), 0u);
    EXPECT_EQ(store.ExtraCount(), 0u);
}

// Mask addition over a piece shorter than its base uses only the piece's
// length; a longer piece keeps its extra bytes.
TEST(Reversibility, MaskAddition)
{
    bytes base = {10, 20, 30, 40};
    bytes shorter = {1, 2};         // reads 11 22
    bytes longer = {1, 1, 1, 1, 9, 8}; // reads 11 21 31 41 9 8
    bytes wrap = {250, 0, 0, 0};    // (250 + 10) mod 256 = 4
    bytes doc;
    std::vector<std::pair<uint64_t, uint64_t>> at;
    for (const bytes* piece : {&shorter, &longer, &wrap})
    {
        bytes p = Payload(*piece, piece == &longer);
        at.push_back({doc.size(), p.size()});
        doc.insert(doc.end(), p.begin(), p.end());
    }
    bytes base_payload = Payload(base, true);

    reversibility store;
    store.SetData(doc.data(), doc.size());
    ASSERT_FALSE(store.SetMaskBase(1, buffer_view(base_payload.data(), base_payload.size())));
    for (auto& [offset, size] : at)
    {
        store.NewBlock();
        ASSERT_FALSE(store.SetElement(1, offset, size, true));
    }
    // A plain element of the same kind is not added to the base.
    store.NewBlock();
    store.SetElement(1, at[0].first, at[0].second, false);

    store.Rewind(doc.data(), doc.size());
    EXPECT_EQ(Bytes(store.Data(1)), (bytes{11, 22}));
    store.NextFrame();
    EXPECT_EQ(Bytes(store.Data(1)), (bytes{11, 21, 31, 41, 9, 8}));
    store.NextFrame();
    EXPECT_EQ(Bytes(store.Data(1)), (bytes{4, 20, 30, 40}));
    store.NextFrame();
    EXPECT_EQ(Bytes(store.Data(1)), shorter);

    // An undecodable mask base is an error and leaves the base empty.
    bytes bad = {0x00};
    EXPECT_TRUE(store.SetMaskBase(2, buffer_view(bad.data(), bad.size())));
    EXPECT_TRUE(store.SetMaskBase(7, buffer_view(base_payload.data(), base_payload.size())));
}

// The store refuses a payload outside the bytes it was given, and reads one
// that falls outside bytes given later as empty.
TEST(Reversibility, ElementsStayInsideTheData)
{
    bytes doc = Payload(Text("name.dpx"), false);
    reversibility store;
    store.SetData(doc.data(), doc.size());
    store.NewBlock();
    const uint64_t n = doc.size();
    EXPECT_TRUE(store.SetElement(0, 1, n, false));
    EXPECT_TRUE(store.SetElement(0, n + 1, 0, false));
    EXPECT_TRUE(store.SetElement(0, ~uint64_t(0), 2, false));
    EXPECT_TRUE(store.SetElement(0, 2, ~uint64_t(0) - 1, false));
    EXPECT_TRUE(store.SetElement(4, 0, n, false));
    EXPECT_EQ(store.Capacity(0), 0u);
    EXPECT_FALSE(store.SetElement(0, 0, n, false));

    // Without data, nothing is accepted.
    reversibility none;
    none.NewBlock();
    EXPECT_TRUE(none.SetElement(0, 0, 1, false));

    store.Rewind(doc.data(), n);
    EXPECT_EQ(std::string(store.Data(0)), "name.dpx");
    store.Rewind(doc.data(), n - 1);
    EXPECT_TRUE(store.Data(0).Empty());
    store.Rewind(nullptr, n);
    EXPECT_TRUE(store.Data(0).Empty());
}

// Names are repaired to UTF-8 and, read for a frame, made safe paths; read
// with DataAt they keep their form (the hash store's name).
TEST(Reversibility, Names)
{
    struct name_case
    {
        std::string stored, data, data_at;
    };
    const name_case cases[] = {
        {"c\xE9.dpx", "c\xC3\xA9.dpx", "c\xC3\xA9.dpx"},
        {"\x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"/a/b.dpx", "a/b.dpx", "/a/b.dpx"},
        {"x/../y", "x/y", "x/../y"},
        {"x/..", "x", "x/.."},
        {"..", "", ".."},
        {"a..b/c", "a..b/c", "a..b/c"},
        {"..\\..\\x", "x", "..\\..\\x"},
        {"..//x", "x", "..//x"},
    };
    bytes doc;
    std::vector<std::pair<uint64_t, uint64_t>> at;
    for (const name_case& c : cases)
    {
        bytes p = Payload(Text(c.stored), doc.size() % 2 == 0);
        at.push_back({doc.size(), p.size()});
        doc.insert(doc.end(), p.begin(), p.end());
    }
    reversibility store;
    store.SetData(doc.data(), doc.size());
    for (auto& [offset, size] : at)
    {
        store.NewBlock();
        store.SetElement(0, offset, size, false);
    }
    store.Rewind(doc.data(), doc.size());
    for (size_t i = 0; i < std::size(cases); i++)
    {
        EXPECT_EQ(std::string(store.Data(0)), cases[i].data) << cases[i].stored;
        EXPECT_EQ(std::string(store.DataAt(0, i)), cases[i].data_at) << cases[i].stored;
        store.NextFrame();
    }
}

namespace
{

// A payload recorded but unreadable is told apart from an element the frame
// does not have, so that the restore reports the file instead of writing it
// from empty bytes.
TEST(ReversibilityStore, UnreadablePayloadsAreToldApart)
{
    bytes good = Payload(Text("header bytes"), true);
    bytes corrupt = Payload(Text("header bytes"), true);
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt.back() ^= 0x55;
    bytes oversized = {0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 'x'}; // 2^30 from one byte
    bytes doc;
    auto place = [&doc](const bytes& b) {
        uint64_t at = doc.size();
        doc.insert(doc.end(), b.begin(), b.end());
        return at;
    };
    uint64_t at_good = place(good), at_corrupt = place(corrupt), at_oversized = place(oversized);

    reversibility store;
    store.SetData(doc.data(), doc.size());
    store.NewBlock();
    store.SetElement(reversibility::Kind_BeforeData, at_good, good.size(), false);
    store.SetElement(reversibility::Kind_AfterData, at_corrupt, corrupt.size(), false);
    store.SetElement(reversibility::Kind_InData, at_oversized, oversized.size(), false);
    store.NewBlock();
    store.SetElement(reversibility::Kind_BeforeData, at_good, good.size(), true); // needs the mask base
    store.Rewind(doc.data(), doc.size());

    bool failed = true;
    EXPECT_EQ(Bytes(store.Data(reversibility::Kind_BeforeData, &failed)), Text("header bytes"));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(store.Data(reversibility::Kind_FileName, &failed).Empty());
    EXPECT_FALSE(failed) << "no element is not a failure";
    EXPECT_TRUE(store.Data(reversibility::Kind_AfterData, &failed).Empty());
    EXPECT_TRUE(failed);
    EXPECT_TRUE(store.Data(reversibility::Kind_InData, &failed).Empty());
    EXPECT_TRUE(failed);

    // A mask base that cannot be decoded fails every element added to it.
    store.NextFrame();
    EXPECT_FALSE(store.SetMaskBase(reversibility::Kind_BeforeData, buffer_view(good.data(), good.size())));
    store.Data(reversibility::Kind_BeforeData, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(store.SetMaskBase(reversibility::Kind_BeforeData, buffer_view(corrupt.data(), corrupt.size())));
    EXPECT_TRUE(store.Data(reversibility::Kind_BeforeData, &failed).Empty());
    EXPECT_TRUE(failed);

    // Bytes given anew that no longer hold the payload.
    store.SetData(doc.data(), 4);
    store.DataAt(reversibility::Kind_BeforeData, 0, &failed);
    EXPECT_TRUE(failed);
}

// What the reading side needs to tell an element met twice for one file,
// or a file without its MD5: which payloads, mask bases and marks a frame
// has.
TEST(ReversibilityStore, ElementsAndMarksOfEachFrame)
{
    bytes doc = Payload(Text("name"), false);
    reversibility store;
    store.SetData(doc.data(), doc.size());
    EXPECT_FALSE(store.HasElement(reversibility::Kind_FileName, 0));
    EXPECT_FALSE(store.HasMaskBase(reversibility::Kind_FileName));
    store.NewBlock();
    store.SetElement(reversibility::Kind_FileName, 0, doc.size(), true);
    store.SetMark(reversibility::Mark_MD5);
    store.NewBlock();
    store.SetMark(reversibility::Mark_FileSize);
    EXPECT_TRUE(store.HasElement(reversibility::Kind_FileName, 0));
    EXPECT_FALSE(store.HasElement(reversibility::Kind_BeforeData, 0));
    EXPECT_FALSE(store.HasElement(reversibility::Kind_FileName, 1));
    EXPECT_FALSE(store.HasElement(reversibility::Kind_Max, 0));
    EXPECT_TRUE(store.HasMark(reversibility::Mark_MD5, 0));
    EXPECT_FALSE(store.HasMark(reversibility::Mark_FileSize, 0));
    EXPECT_FALSE(store.HasMark(reversibility::Mark_MD5, 1));
    EXPECT_TRUE(store.HasMark(reversibility::Mark_FileSize, 1));
    EXPECT_FALSE(store.HasMark(reversibility::Mark_MD5, 1000));
    // A mask base is given once a MaskBase element is met, also one that
    // cannot be decoded.
    bytes bad = {0x00};
    store.SetMaskBase(reversibility::Kind_AfterData, buffer_view(bad.data(), bad.size()));
    EXPECT_TRUE(store.HasMaskBase(reversibility::Kind_AfterData));
    EXPECT_FALSE(store.HasMaskBase(reversibility::Kind_BeforeData));
}

} // namespace
