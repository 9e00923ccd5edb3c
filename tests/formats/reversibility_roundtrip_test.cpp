// Writer to store: random runs of records are written by the reversibility
// writer, the document is fed to stores the way the Matroska reader feeds
// them, and every frame reads back as it was handed in.
#include "formats/hashes.h"
#include "reversibility/reversibility.h"
#include "reversibility/reversibility_writer.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "reversibility_test_feeder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using bytes = std::vector<uint8_t>;
namespace tr = test_reversibility;

// Checks that what the reversibility writer stores can be read back unchanged. A seeded generator
// makes a list of inputs; RoundTrip turns each record into writer info, writes the document, feeds
// its bytes to stores and compares them with the records, which stay the reference throughout.
// Tracks and attachments are matched by position, so they must come back in the order in which
// they were written. The digests take a second path through one shared hash store and are matched
// by file name, so the generator gives each file a name of its own.
struct record
{
    std::string name;
    bytes before, after, in;
    std::optional<std::array<uint8_t, 16>> md5;
    uint64_t size = reversibility_file_info::UnknownSize;
};

enum class input_kind
{
    masked,     // an image sequence: one track, masked blocks
    single,     // an audio file: one track holding the file elements
    attachment, // a file kept whole
    container,  // an AVI file: its elements in the segment element
};

struct input
{
    input_kind kind;
    std::vector<record> files;
};

struct generator
{
    std::mt19937 random;

    explicit generator(uint32_t seed) : random(seed) {}

    // Gives 0 to n - 1, and 0 for n = 0, so an empty range does not divide by zero.
    uint64_t Below(uint64_t n) { return n ? random() % n : 0; }
    bool Chance(int percent) { return Below(100) < uint64_t(percent); }

    bytes Random(uint64_t size)
    {
        bytes b(size);
        for (uint8_t& c : b)
            c = uint8_t(random());
        return b;
    }
    // Bytes like those of a header: runs of a few values, so that they
    // compress; sometimes plain noise, so that they are stored as they are.
    bytes Header(uint64_t size)
    {
        if (Chance(25))
            return Random(size);
        bytes b(size);
        uint8_t value = 0;
        for (uint64_t i = 0; i < size; i++)
        {
            // A new value starts once in 16 bytes on average, which makes the runs.
            if (!Below(16))
                value = uint8_t(random());
            b[i] = value;
        }
        return b;
    }
    // Like base, a few bytes changed, and shorter or longer.
    bytes Variant(const bytes& base)
    {
        bytes b = base;
        uint64_t changes = Below(4);
        // Without the test on empty, Below(0) would give 0 and b[0] would lie outside the buffer.
        for (uint64_t i = 0; i < changes && !b.empty(); i++)
            b[Below(b.size())] = uint8_t(random());
        switch (Below(4))
        {
        // The new length is anything from 0 to the present one, so the data may vanish or stay
        // whole.
        case 0: b.resize(Below(b.size() + 1)); break;
        case 1:
        {
            bytes more = Header(1 + Below(40));
            b.insert(b.end(), more.begin(), more.end());
            break;
        }
        default: break;
        }
        return b;
    }
    std::optional<std::array<uint8_t, 16>> Md5()
    {
        if (!Chance(60))
            return std::nullopt;
        std::array<uint8_t, 16> d;
        for (uint8_t& c : d)
            c = uint8_t(random());
        return d;
    }
    // Pads the number with zeros to at least digits and never cuts it: 1001 with 6 digits gives
    // 001001, with 2 digits it stays 1001.
    std::string Name(const std::string& folder, const std::string& stem, uint64_t number, int digits)
    {
        std::string n = std::to_string(number);
        while (int(n.size()) < digits)
            n = "0" + n;
        return folder + "/" + stem + n + ".ext";
    }

    // The first file carries the two base headers as they are, the later ones variants of them, so
    // that much of their data repeats the first file's while lengths differ. With an empty base a
    // later file can still have data, as Variant may append some.
    input Masked(int track)
    {
        input in{input_kind::masked, {}};
        uint64_t count = 1 + Below(6);
        std::string folder = "reel" + std::to_string(track);
        bytes base_before = Chance(10) ? bytes() : Header(Below(600));
        bytes base_after = Chance(60) ? bytes() : Header(1 + Below(30));
        for (uint64_t i = 0; i < count; i++)
        {
            record r;
            // Names shorter and longer than the first one (fewer or more digits).
            r.name = Name(folder, "scan_", 1000 + i, i ? int(2 + Below(6)) : 4);
            r.before = i ? Variant(base_before) : base_before;
            r.after = i ? (Chance(20) ? Header(Below(50)) : Variant(base_after)) : base_after;
            if (Chance(30))
                r.in = Random(1 + Below(200));
            r.md5 = Md5();
            if (Chance(30))
                r.size = Below(1 << 20);
            in.files.push_back(r);
        }
        return in;
    }
    // In-data and file size stay unset, so Check expects an empty buffer and 0 for them.
    input Single(int track)
    {
        record r;
        r.name = Name("sound", "take", track, 2);
        r.before = Header(Below(100));
        r.after = Chance(50) ? bytes() : Header(Below(100));
        r.md5 = Md5();
        return input{input_kind::single, {r}};
    }
    // Mode 2 keeps the content, mode 0 just its size. For 500 bytes, mode 2 fills in and leaves
    // the size unknown, while mode 0 sets size to 500 and leaves in empty. An empty file gets the
    // size 0 in both modes, which tells it from a file whose size is unknown.
    input Attachment(int n, int mode)
    {
        record r;
        r.name = "notes/file" + std::to_string(n) + ".txt";
        uint64_t size = Below(3) ? 1 + Below(2000) : 0;
        if (mode == 2)
            r.in = Header(size);
        if (mode != 2 || !size)
            r.size = size;
        r.md5 = Md5();
        return input{input_kind::attachment, {r}};
    }
    input Container()
    {
        record r;
        r.name = "clip.avi";
        r.in = Header(1 + Below(500));
        // Far larger than the in-data, so a size wrongly taken from the in-data would show.
        r.size = 1000000 + Below(1000);
        r.md5 = Md5();
        return input{input_kind::container, {r}};
    }
};

// The info borrows the record's buffers and digest, so the record must outlive its use. A missing
// digest is passed as a null pointer.
reversibility_file_info Info(const record& r, input_kind kind)
{
    reversibility_file_info info;
    info.NoMask = kind != input_kind::masked;
    info.Attachment = kind == input_kind::attachment;
    info.ContainerSegment = kind == input_kind::container;
    info.FileName = r.name;
    info.BeforeData = r.before.data();
    info.BeforeData_Size = r.before.size();
    info.AfterData = r.after.data();
    info.AfterData_Size = r.after.size();
    info.InData = r.in.data();
    info.InData_Size = r.in.size();
    info.MD5 = r.md5 ? r.md5->data() : nullptr;
    info.FileSize = r.size;
    return info;
}

bytes Bytes(const buffer& b)
{
    return bytes(b.Data(), b.Data() + b.Size());
}

// Reads every frame of a store and compares it with the records.
void Check(reversibility& store, const uint8_t* base, uint64_t size, const std::vector<record>& files)
{
    // Feeding leaves the store at its last block, so reading has to start over. The base must be
    // the same bytes that were fed, since the store keeps positions in them.
    store.Rewind(base, size);
    EXPECT_EQ(store.Count(), files.size());
    for (const record& r : files)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(std::string(store.Data(reversibility::Kind_FileName)), r.name);
        EXPECT_EQ(Bytes(store.Data(reversibility::Kind_BeforeData)), r.before);
        EXPECT_EQ(Bytes(store.Data(reversibility::Kind_AfterData)), r.after);
        EXPECT_EQ(Bytes(store.Data(reversibility::Kind_InData)), r.in);
        // An unknown size and a stored size of 0 both read as 0 here, so this line cannot tell
        // them apart.
        EXPECT_EQ(store.FileSize(), r.size == reversibility_file_info::UnknownSize ? 0 : r.size);
        store.NextFrame();
    }
    EXPECT_EQ(store.RemainingCount(), 0u);
    EXPECT_EQ(store.ExtraCount(), 0u);
}

// Runs one seed from generated inputs to the final error check. The inputs are declared before the
// writer and the stores, so the buffers they lend stay valid for the whole run.
void RoundTrip(uint32_t seed, bool version2)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + (version2 ? " v2" : " v1"));
    generator g(seed);
    int mode = version2 ? 2 : 0;
    std::vector<input> inputs;
    // At most one container is made, because a fed document has a single segment store.
    if (g.Chance(30))
        inputs.push_back(g.Container());
    int count = 1 + int(g.Below(6));
    for (int i = 0; i < count; i++)
    {
        uint64_t pick = g.Below(10);
        // Of ten picks, five give an image sequence, three a single file and two an attachment.
        // The index i goes into the names, which keeps them distinct across inputs.
        inputs.push_back(pick < 5 ? g.Masked(i) : pick < 8 ? g.Single(i) : g.Attachment(i, mode));
    }

    test_support::temp_dir dir;
    errors reg;
    {
        // The inner block ends the writer's life before the document is opened for reading; no
        // other call here finishes it.
        reversibility_writer w;
        w.Name = dir.File("doc");
        w.Channel.Errors = &reg;
        w.Mode = mode;
        for (const input& in : inputs)
        {
            // Each input starts afresh, and the file index passed to AddFile starts again at 0
            // with it.
            w.ResetTrack();
            for (size_t i = 0; i < in.files.size(); i++)
                w.AddFile(Info(in.files[i], in.kind), i);
        }
    }
    std::string path = dir.File("doc");
    const std::string head = "pretend Matroska data";
    if (version2)
    {
        // The document is appended behind 21 bytes of other text. Those are skipped below, so
        // positions in the stores count from the start of the document, not of the file.
        path = dir.Write("out.mkv", head);
        Version2_Append(dir.File("doc"), path, &reg);
    }
    ASSERT_EQ(reg.ReportText(), "");
    std::string file = test_support::ReadFile(path);
    size_t skip = version2 ? head.size() : 0;
    // Guards the subtraction below from wrapping and shows that something was written after the
    // head.
    ASSERT_GT(file.size(), skip);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data()) + skip;
    uint64_t size = file.size() - skip;

    hashes store(&reg);
    tr::fed_document doc;
    std::string error;
    ASSERT_TRUE(tr::Feed(data, size, doc, &store, error)) << error;

    // Masked and single inputs share one counter and attachments have another, as the feeder keeps
    // them in separate lists.
    size_t track = 0, attachment = 0;
    uint64_t digests = 0;
    for (const input& in : inputs)
    {
        for (const record& r : in.files)
            digests += r.md5 ? 1 : 0;
        switch (in.kind)
        {
        case input_kind::container:
            ASSERT_TRUE(doc.segment);
            EXPECT_TRUE(doc.segment->IsSingleFile());
            Check(*doc.segment, data, size, in.files);
            break;
        case input_kind::masked:
        case input_kind::single:
            ASSERT_LT(track, doc.tracks.size());
            EXPECT_EQ(doc.tracks[track]->IsSingleFile(), in.kind == input_kind::single);
            Check(*doc.tracks[track++], data, size, in.files);
            break;
        case input_kind::attachment:
        {
            ASSERT_LT(attachment, doc.attachments.size());
            const tr::fed_attachment& a = doc.attachments[attachment++];
            const record& r = in.files[0];
            EXPECT_EQ(a.name, r.name);
            EXPECT_EQ(Bytes(a.in), r.in);
            // Unlike a track's store, an attachment keeps an unknown size apart from a size of 0.
            EXPECT_EQ(a.size, r.size == reversibility_file_info::UnknownSize ? std::nullopt : std::optional(r.size));
            EXPECT_EQ(a.md5, r.md5);
            break;
        }
        }
    }
    // All that was fed must have been matched; a surplus track or attachment fails here.
    EXPECT_EQ(track, doc.tracks.size());
    EXPECT_EQ(attachment, doc.attachments.size());

    // Every stored digest reached the hash store under its file's name.
    EXPECT_EQ(store.FromHashFile_Count(), digests);
    // Set before the comparison, so that the last check of reg covers the digests as well.
    store.ReportAsErrors = true;
    if (store.NoMoreHashFiles())
    {
        // Handing back the very digests that were stored must leave nothing to report when Finish
        // runs.
        for (const input& in : inputs)
            for (const record& r : in.files)
                if (r.md5)
                    store.FromComputedHash(r.name, r.md5->data());
        store.Finish();
    }
    EXPECT_EQ(reg.ReportText(), "");
}

} // namespace

TEST(ReversibilityRoundTrip, RandomRunsVersion1)
{
    // The seeds are fixed and SCOPED_TRACE prints them, so a failing run can be repeated alone.
    for (uint32_t seed = 1; seed <= 40; seed++)
        RoundTrip(seed, false);
}

TEST(ReversibilityRoundTrip, RandomRunsVersion2)
{
    for (uint32_t seed = 100; seed <= 115; seed++)
        RoundTrip(seed, true);
}
