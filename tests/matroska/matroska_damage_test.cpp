// Damaged files: the CRC-32 elements that writers put first in the
// Segment's elements (and ours in the version-2 root) are checked before the
// element's content is used, and reversibility data that does not add up is
// refused. Each damage is said with what the element holds, and nothing
// wrong is restored. The file restored is a WAV carried by PCM blocks: its
// header in the reversibility data, its samples in two Clusters.
#include "matroska/matroska.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "core/filemap.h"
#include "matroska_fixture.h"
#include "support/temp_dir.h"

namespace
{

using namespace test_matroska;
using namespace test_support;
namespace fs = std::filesystem;

const std::string Samples[2] = {"ABCD", "EFGH"};

// A 16-bit mono WAV header whose data chunk holds `size` bytes.
std::string WavHeader(uint32_t size)
{
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(36 + size) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(48000) + le32(96000) + le16(2) + le16(16) + "data"
         + le32(size);
}

// The WAV's reversibility data: its track element as the writer makes it
// for an audio file (name, stored header, MD5), with `more` inside it.
std::string Document(const std::string& samples, const std::string& more = std::string(), const std::string& after = std::string())
{
    const std::string header = WavHeader(uint32_t(samples.size()));
    return RevHeader() + RevSegment()
         + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "clip/a.wav") + RevPayload(id::BeforeData, header)
                                               + RevMD5(MD5Of(header + samples)) + more)
         + after;
}

// The WAV's samples in blocks of `samples` bytes (the first two in their own
// Clusters when they are the short ones), the document attached.
mkv_layout Layout(const std::string& samples)
{
    mkv_layout l;
    l.tracks = {mkv_track("A_PCM/INT/LIT", 1)};
    l.attachments = {{"clip/notes.txt", "a note"}, {"doc", Document(samples)}};
    l.crc32 = true;
    l.tags = EbmlElement(0x7373, EbmlElement(0x67C8, EbmlElement(0x45A3, "ENCODER") + EbmlElement(0x4487, "test")));
    l.clusters = {{mkv_block(1, 0, samples.substr(0, samples.size() / 2))}, {mkv_block(1, 0, samples.substr(samples.size() / 2))}};
    return l;
}

const std::string AllSamples = Samples[0] + Samples[1];

// One element of the Segment: where its header and content begin and where
// it ends.
struct span
{
    size_t start = 0, content = 0, end = 0;
};

// Reads an EBML number at `at`; its length in `length`.
uint64_t Number(const std::string& d, size_t at, size_t& length, bool keep_marker)
{
    const uint8_t first = uint8_t(d[at]);
    length = 1;
    while (!(first & (0x80 >> (length - 1))))
        length++;
    uint64_t v = keep_marker ? first : first & (0xFF >> length);
    for (size_t i = 1; i < length; i++)
        v = v << 8 | uint8_t(d[at + i]);
    return v;
}

// The n-th element of that ID among the Segment's children (with its
// marker), or among the file's top elements when the ID is the root's.
span Find(const std::string& file, uint64_t element_id, int n = 0)
{
    size_t at = 0, length;
    size_t end = file.size();
    bool in_segment = false;
    while (at < end)
    {
        span s;
        s.start = at;
        uint64_t found = Number(file, at, length, true);
        at += length;
        uint64_t size = Number(file, at, length, false);
        at += length;
        s.content = at;
        s.end = at + size;
        if (found == element_id && n-- == 0)
            return s;
        if (found == id::Segment && !in_segment && element_id != id::InkWashedRoot)
        {
            in_segment = true;
            end = s.end;
            continue;
        }
        at = s.end;
    }
    ADD_FAILURE() << "no element " << element_id;
    return span();
}

std::string Flipped(std::string file, size_t at)
{
    file[at] = char(file[at] ^ 0x01);
    return file;
}

std::string Restored(const reader_run& r)
{
    return ReadFile(r.out.File("clip/a.wav"));
}

const std::string Crc = "Error: undecodable Matroska CRC-32 mismatch (damaged file).\n       ";

} // namespace

// Every element of the Segment carries a CRC-32: an intact file restores
// without a word; one changed byte in an element the restore reads (and
// after the elements read before it) ends the restore, in one it does not
// read (Info, Tags) is said and the restore goes on.
TEST(MatroskaDamage, CrcOfEachElementOfTheSegment)
{
    const std::string file = BuildMatroska(Layout(AllSamples));
    {
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(file));
        EXPECT_EQ(r.Report(), "");
        EXPECT_EQ(Restored(r), WavHeader(8) + AllSamples);
    }
    struct row
    {
        const char* name;
        uint64_t id;
        int n;
        bool ends;
        std::string holds;
    };
    const row rows[] = {
        {"SeekHead", id::SeekHead, 0, true, ""},
        {"Info", id::Info, 0, false, ""},
        {"Tracks", id::Tracks, 0, true, ""},
        {"Attachments", id::Attachments, 0, true, ", holding clip/notes.txt, the reversibility data"},
        {"Cluster", id::Cluster, 0, true, ", time 00:00:00.000, blocks of track 1"},
        {"Cluster", id::Cluster, 1, true, ", time 00:00:01.000, blocks of track 1"},
        {"Tags", id::Tags, 0, false, ""},
    };
    for (const row& w : rows)
    {
        SCOPED_TRACE(std::string(w.name) + " " + std::to_string(w.n));
        const span s = Find(file, w.id, w.n);
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(Flipped(file, s.end - 1)));
        EXPECT_EQ(r.m->IsFatal(), w.ends);
        const std::string report = r.Report();
        EXPECT_NE(report.find(Crc + w.name + " at byte " + std::to_string(s.start) + w.holds + "\n"), std::string::npos) << report;
        if (!w.ends)
            EXPECT_EQ(Restored(r), WavHeader(8) + AllSamples);
        else
            EXPECT_NE(Restored(r), WavHeader(8) + AllSamples);
    }
}

// The CRC-32 of elements larger than the window of a buffered read method
// is computed through the window, which comes back where the walk is.
TEST(MatroskaDamage, CrcThroughABufferedWindow)
{
    temp_dir dir;
    std::string samples(300000, '\0');
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = char(i * 13 + (i >> 9));
    mkv_layout l = Layout(samples);
    l.attachments = {{"doc", Document(samples)}};
    l.attachments_after_clusters = true;
    // Clusters of 150000 bytes, blocks that the window holds.
    for (int c = 0; c < 2; c++)
    {
        l.clusters[c].clear();
        for (size_t at = 0; at < 150000; at += 30000)
            l.clusters[c].push_back(mkv_block(1, 0, samples.substr(c * 150000 + at, 30000)));
    }
    const std::string file = BuildMatroska(l);
    const span second = Find(file, id::Cluster, 1);
    for (int method : {int(filemap::method_mmap), int(filemap::method_open), int(filemap::method_fstream)})
        for (bool damaged : {false, true})
        {
            SCOPED_TRACE(std::to_string(method) + (damaged ? ", damaged" : ""));
            const std::string path = dir.Write("clip.mkv", damaged ? Flipped(file, second.content + 100000) : file);
            reader_run r(action_flags().set(Action_Decode));
            ASSERT_FALSE(r.File(path, method, 65536));
            const std::string report = r.Report();
            if (damaged)
            {
                EXPECT_NE(report.find(Crc + "Cluster at byte " + std::to_string(second.start) + ", time 00:00:01.000, blocks of track 1\n"),
                          std::string::npos)
                    << report;
                EXPECT_TRUE(r.m->IsFatal());
            }
            else
            {
                EXPECT_EQ(report, "");
                EXPECT_TRUE(Restored(r) == WavHeader(uint32_t(samples.size())) + samples);
            }
        }
}

// The version-2 root written by the reversibility writer begins with the
// CRC-32 of its content; a root without one (another writer) is read as
// before.
TEST(MatroskaDamage, CrcOfTheVersion2Root)
{
    temp_dir dir;
    mkv_layout l = Layout(AllSamples);
    l.attachments.clear();
    const std::string mkv = dir.Write("clip.mkv", BuildMatroska(l));
    const std::string doc = dir.Write("doc", Document(AllSamples));
    ASSERT_EQ(AppendVersion2(doc, mkv), "");
    const std::string file = ReadFile(mkv);
    const span root = Find(file, id::InkWashedRoot);
    ASSERT_EQ(file.substr(root.content, 2), "\xBF\x84") << "the CRC-32 comes first";
    {
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(file));
        EXPECT_EQ(r.Report(), "");
        EXPECT_EQ(Restored(r), WavHeader(8) + AllSamples);
    }
    {
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(Flipped(file, root.end - 3)));
        EXPECT_TRUE(r.m->IsFatal());
        EXPECT_NE(r.Report().find(Crc + "reversibility data after the Segment at byte " + std::to_string(root.start) + "\n"), std::string::npos)
            << r.Report();
        EXPECT_FALSE(fs::exists(r.out.File("clip/a.wav")));
    }
    {
        // The CRC-32 element itself damaged: not 4 bytes.
        std::string bad = file;
        bad[root.content + 1] = char(0x83);
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(bad));
        EXPECT_NE(r.Report().find("its CRC-32 element is not 4 bytes"), std::string::npos) << r.Report();
    }
    {
        l.after_segment = RevRoot(Document(AllSamples));
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(BuildMatroska(l)));
        EXPECT_EQ(r.Report(), "");
        EXPECT_EQ(Restored(r), WavHeader(8) + AllSamples);
    }
}

// An element duplicated inside Info whose size was not changed: its last
// child runs past its end, and the bytes that spill over read as an element
// that swallows Tracks. The CRC-32 of Info says it; without one, the track
// the reversibility data describes and the Matroska file lacks does.
TEST(MatroskaDamage, ElementDuplicatedInsideInfo)
{
    const std::string scale = EbmlUInt(0x2AD7B1, 1000000);
    for (bool crc : {true, false})
    {
        SCOPED_TRACE(crc ? "with CRC-32" : "without CRC-32");
        mkv_layout l = Layout(AllSamples);
        l.crc32 = crc;
        l.seek_head = false;
        // Info's last child ends with the bytes that will spill over: a Void
        // whose size covers the rest of them and Tracks.
        const size_t tracks_size = Find(BuildMatroska(l), id::Tracks).end - Find(BuildMatroska(l), id::Tracks).start;
        std::string spill = EbmlId(id::Void) + EbmlSize(scale.size() - 3 + tracks_size, 2);
        spill += std::string(scale.size() - spill.size(), '\0');
        l.info_more = EbmlElement(0x7BA9, "title" + spill);
        std::string file = BuildMatroska(l);
        const span info = Find(file, id::Info);
        const span segment = Find(file, id::Segment);
        // The TimestampScale twice, first in Info (after its CRC-32); only
        // the Segment's size follows.
        file.insert(info.content + (crc ? 6 : 0), scale);
        const uint64_t segment_size = segment.end - segment.content + scale.size();
        for (int i = 0; i < 7; i++)
            file[segment.content - 1 - i] = char(segment_size >> (8 * i));

        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(file));
        const std::string report = r.Report();
        if (crc)
        {
            EXPECT_NE(report.find(Crc + "Info at byte " + std::to_string(info.start) + "\n"), std::string::npos) << report;
        }
        EXPECT_NE(report.find("InkWashedTrack of track 1 (clip/a.wav), a track the Matroska file does not have"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(r.out.File("clip/a.wav")));
    }
}

// Reversibility data that does not add up is refused before anything is
// decoded, saying where and which file.
TEST(MatroskaDamage, ReversibilityDataThatDoesNotAddUp)
{
    const std::string header = WavHeader(8);
    const std::string digest = MD5Of(header + AllSamples);
    const std::string other = EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "clip/b.wav") + RevPayload(id::BeforeData, header));
    struct row
    {
        const char* what;
        std::string document;
        std::vector<mkv_track> tracks;
        std::string expected;
    };
    const std::vector<mkv_track> one = {mkv_track("A_PCM/INT/LIT", 1)};
    const std::vector<mkv_track> two = {mkv_track("A_PCM/INT/LIT", 1), mkv_track("A_PCM/INT/LIT", 2)};
    auto track = [&](const std::string& elements) { return RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, elements); };
    const std::string name = RevPayload(id::RevFileName, "clip/a.wav");
    const std::string before = RevPayload(id::BeforeData, header);
    const row rows[] = {
        {"FileMD5 of 16 bytes", track(name + before + EbmlElement(id::FileMD5, "\x80" + digest.substr(1))), one,
         "FileMD5 at byte * in InkWashedTrack of track 1 (clip/a.wav), 16 bytes instead of 17"},
        {"FileMD5 of 18 bytes", track(name + before + EbmlElement(id::FileMD5, "\x80" + digest + "x")), one, "18 bytes instead of 17"},
        {"FileMD5 with another first byte", track(name + before + RevMD5(digest, 0x81)), one, "first byte 129 instead of 128"},
        {"two FileMD5", track(name + before + RevMD5(digest) + RevMD5(digest)), one,
         "FileMD5 at byte * in InkWashedTrack of track 1 (clip/a.wav), a second one for the same file"},
        {"a FileMD5 whose ID became a FileName's", track(name + before + EbmlElement(id::RevFileName, "\x80" + digest)), one,
         "FileName at byte * in InkWashedTrack of track 1 (clip/a.wav), a second one for the same file"},
        {"a FileMD5 before the name", track(RevMD5(digest) + name + before), one, "clip/a.wav, no FileMD5 while the other files have one"},
        {"a file without FileMD5 among files with one", track(name + before + RevMD5(digest)) + other, two,
         "clip/b.wav, no FileMD5 while the other files have one"},
        {"a track element for no track", track(name + before) + other, one,
         "InkWashedTrack of track 2 (clip/b.wav), a track the Matroska file does not have"},
        {"a track without track element", track(name + before), two, "track 2, no file of it in the reversibility data"},
        {"a track element without a file", track(name + before) + EbmlElement(id::InkWashedTrack, ""), two,
         "track 2, no file of it in the reversibility data"},
        {"a block before any track element", RevHeader() + RevSegment() + EbmlElement(id::InkWashedBlock, name), one,
         "InkWashedBlock at byte * in the reversibility data, before any InkWashedTrack"},
        {"a block without name", RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, RevPayload(id::MaskFileName, "seq/f_0.dpx"))
                                     + EbmlElement(id::InkWashedBlock, RevPayload(id::MaskFileName, std::string(11, '\0')))
                                     + EbmlElement(id::InkWashedBlock, RevPayload(id::MaskBeforeData, "x")),
         one, "track 1, file 2 of 2 without a name"},
        {"a FileByteCount of 9 bytes", RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, RevPayload(id::MaskFileName, "seq/f_0.dpx"))
                                           + EbmlElement(id::InkWashedBlock, RevPayload(id::MaskFileName, std::string(11, '\0'))
                                                                                 + EbmlElement(id::FileByteCount, std::string(9, '\x01'))),
         one, "FileByteCount at byte * in InkWashedBlock of track 1, file 1 (seq/f_0.dpx), 9 bytes"},
        {"a stored header running past its track element",
         RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, name + EbmlId(id::BeforeData) + EbmlSize(100) + EbmlStoredPayload(header)), one,
         "Error: undecodable Matroska element bigger than its parent (damaged file).\n       BeforeData at byte * in InkWashedTrack of track 1 "
         "(clip/a.wav), 100 bytes declared, 45 left in its parent"},
    };
    for (const row& w : rows)
    {
        SCOPED_TRACE(w.what);
        mkv_layout l = Layout(AllSamples);
        l.tracks = w.tracks;
        l.attachments = {{"doc", w.document}};
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(BuildMatroska(l)));
        EXPECT_TRUE(r.m->IsFatal());
        const std::string report = r.Report();
        EXPECT_TRUE(HasText(report, w.expected)) << report;
        EXPECT_FALSE(fs::exists(r.out.File("clip/a.wav"))) << "nothing is decoded";
    }
}

// Files that cannot be restored from what is stored for them are named, and
// none of their bytes is written: a stored header with bytes after the end
// of its zlib stream, or one that no reader recognises.
TEST(MatroskaDamage, StoredHeadersThatCannotBeUsed)
{
    const std::string header = WavHeader(8);
    std::string zlib(compressBound(uLong(header.size())), '\0');
    uLongf size = uLongf(zlib.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, reinterpret_cast<const Bytef*>(header.data()), uLong(header.size()), 1), Z_OK);
    zlib.resize(size);
    struct row
    {
        const char* what;
        std::string before;
        std::string expected;
    };
    const row rows[] = {
        {"compressed", EbmlElement(id::BeforeData, EbmlSize(header.size()) + zlib), ""},
        {"bytes after the zlib stream", EbmlElement(id::BeforeData, EbmlSize(header.size()) + zlib + "\x01\x02"),
         "Error: undecodable missing frame in compressed file.\n       clip/a.wav\n"},
        {"not a header", RevPayload(id::BeforeData, std::string(44, 'x')),
         "Error: undecodable Reversibility data Unreadable frame header.\n       clip/a.wav\n"},
        {"empty", std::string(), "Error: undecodable Reversibility data Unreadable frame header.\n       clip/a.wav\n"},
    };
    for (const row& w : rows)
    {
        SCOPED_TRACE(w.what);
        mkv_layout l = Layout(AllSamples);
        l.attachments = {{"doc", RevHeader() + RevSegment() + EbmlElement(id::InkWashedTrack, RevPayload(id::RevFileName, "clip/a.wav") + w.before)}};
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(BuildMatroska(l)));
        const std::string report = r.Report();
        if (w.expected.empty())
        {
            EXPECT_EQ(report, "");
            EXPECT_EQ(Restored(r), header + AllSamples);
            continue;
        }
        EXPECT_NE(report.find(w.expected), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(r.out.File("clip/a.wav")));
    }
}

// An attached file the reversibility data lists with its name and no
// content, and no size that says it is empty, is missing.
TEST(MatroskaDamage, AttachmentListedWithoutContent)
{
    auto attached = [](const std::string& elements, const std::string& content) {
        return EbmlElement(id::InkWashedAttachedFile, RevPayload(id::RevFileName, "clip/notes.txt") + elements + RevMD5(MD5Of(content)));
    };
    struct row
    {
        const char* what;
        std::string elements;
        std::string content; // what its MD5 was computed from
        bool missing;
    };
    const row rows[] = {
        {"content", RevPayload(id::InData, "a note"), "a note", false},
        {"empty, by its size", EbmlUInt(id::FileByteCount, 0), "", false},
        {"no content, no size", std::string(), "a note", true},
        {"no content, a size", EbmlUInt(id::FileByteCount, 6), "a note", true},
    };
    for (const row& w : rows)
    {
        SCOPED_TRACE(w.what);
        mkv_layout l = Layout(AllSamples);
        l.attachments = {{"doc", Document(AllSamples, std::string(), attached(w.elements, w.content))}};
        reader_run r(action_flags().set(Action_Decode));
        ASSERT_FALSE(r.Bytes(BuildMatroska(l)));
        const std::string report = r.Report();
        EXPECT_EQ(report.find("missing attachments in compressed file.\n       clip/notes.txt\n") != std::string::npos, w.missing) << report;
        EXPECT_EQ(fs::exists(r.out.File("clip/notes.txt")), !w.missing);
    }
}
