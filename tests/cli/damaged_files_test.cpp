// Damaged copies of small packed files, one per way a restore was seen to go
// wrong without a word: each damaged file, restored with the real inkwashed,
// must fail (exit status not 0), name what it could not restore (the file, or
// the damaged data) in its output, and leave no file with other bytes under a
// source's real name. The samples are packed at test time with ffmpeg and the
// tool; the damage is placed by walking the file's EBML elements.
#include "core/text.h"
#include "support/ebml_map.h"
#include "support/programs.h"
#include "workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace test_support;
using test_cli::program_result;
using test_cli::Tree;
using test_cli::workspace;

// The damage of one row on a packed file's bytes; false (with the reason)
// when the element to damage is not in the file.
using damage_function = bool (*)(std::string& mkv, std::string& why);

struct damage_case
{
    const char* name;
    const char* sample;              // the packed folder: "reel", "reel2" (output version 2) or "avi"
    damage_function damage;
    std::vector<const char*> named;  // the output names at least one of these
};

// The first element of the path (suffix) whose stored payload is plain and
// holds `text`; map.size() when none.
size_t FindPlainPayload(const std::string& mkv, const std::vector<ebml_element>& map, const std::string& path, const std::string& text)
{
    for (size_t i = EbmlFind(map, path); i < map.size(); i = EbmlFind(map, path, i + 1))
    {
        ebml_payload p;
        if (EbmlPayload(mkv, map[i], p) && p.Uncompressed == 0 && mkv.compare(p.Offset, p.Length, text) == 0)
            return i;
    }
    return map.size();
}

bool Missing(std::string& why, const std::string& what)
{
    why = "no " + what + " in the packed file";
    return false;
}

// Grows an element by `bytes` inserted at its end, with the sizes of all its
// parents grown to match.
void Insert(std::string& mkv, const std::vector<ebml_element>& map, size_t index, const std::string& bytes)
{
    mkv.insert(map[index].End(), bytes);
    EbmlResize(mkv, map, index, int64_t(bytes.size()));
}

// The number of the first track whose CodecID starts with the prefix, 0 when none.
uint64_t TrackNumber(const std::string& mkv, const std::vector<ebml_element>& map, const std::string& codec_prefix)
{
    for (size_t i = EbmlFind(map, "TrackEntry/CodecID"); i < map.size(); i = EbmlFind(map, "TrackEntry/CodecID", i + 1))
    {
        if (mkv.compare(map[i].Data, codec_prefix.size(), codec_prefix) != 0)
            continue;
        for (size_t j = 0; j < map.size(); j++)
            if (map[j].Parent == map[i].Parent && map[j].Name == "TrackNumber" && map[j].Size == 1)
                return uint8_t(mkv[map[j].Data]);
    }
    return 0;
}

// The first SimpleBlock of that track (one-byte track numbers).
size_t FirstBlock(const std::string& mkv, const std::vector<ebml_element>& map, uint64_t track)
{
    for (size_t i = EbmlFind(map, "Cluster/SimpleBlock"); i < map.size(); i = EbmlFind(map, "Cluster/SimpleBlock", i + 1))
        if (map[i].Size > 8 && uint8_t(mkv[map[i].Data]) == (0x80 | track))
            return i;
    return map.size();
}

// One bit of a plain stored name: the fifth byte from its end (the last
// character before ".wav" or ".dpx") changes its lowest bit.
bool FlipNameBit(std::string& mkv, const std::string& path, const std::string& name, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = FindPlainPayload(mkv, map, path, name);
    if (i == map.size())
        return Missing(why, "plain stored " + name);
    mkv[map[i].End() - 5] ^= 0x01;
    return true;
}

// The stored name of the WAV file: sound/r.wav becomes sound/s.wav.
bool FlipStoredName(std::string& mkv, std::string& why)
{
    return FlipNameBit(mkv, "InkWashedTrack/FileName", "reel/sound/r.wav", why);
}

// The name base of the DPX sequence: its first name r_00001.dpx becomes
// r_00000.dpx, and every frame's name moves with it.
bool FlipNameBase(std::string& mkv, std::string& why)
{
    return FlipNameBit(mkv, "InkWashedTrack/MaskBaseFileName", "reel/scans/r_00001.dpx", why);
}

// One bit of the content of an attached file (notes.xml).
bool FlipAttachment(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    for (size_t i = EbmlFind(map, "AttachedFile/FileData"); i < map.size(); i = EbmlFind(map, "AttachedFile/FileData", i + 1))
        if (!map[i].Reversibility && EbmlAttachmentName(mkv, map, i).find("notes.xml") != std::string::npos && map[i].Size > 4)
        {
            mkv[map[i].Data + 3] ^= 0x04;
            return true;
        }
    return Missing(why, "attachment notes.xml");
}

// One bit in a block of the AVI's sound track (its PCM sound, in FLAC).
bool FlipPcmBlock(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = FirstBlock(mkv, map, TrackNumber(mkv, map, "A_"));
    if (i == map.size())
        return Missing(why, "sound block");
    mkv[map[i].Data + 4 + (map[i].Size - 4) / 2] ^= 0x10;
    return true;
}

// The audio block's track number changed into one no track declares.
bool ChangeBlockTrack(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = FirstBlock(mkv, map, TrackNumber(mkv, map, "A_"));
    if (i == map.size())
        return Missing(why, "sound block");
    mkv[map[i].Data] = char(0x80 | 9);
    return true;
}

// The size of the first file's name in the reversibility data made to run
// past its InkWashedBlock, over the block's other elements.
bool SizePastParent(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = EbmlFind(map, "InkWashedBlock/MaskAdditionFileName");
    if (i == map.size())
        return Missing(why, "masked name in a block");
    const ebml_element& block = map[size_t(map[i].Parent)];
    if (!EbmlRewriteSize(mkv, map[i], map[i].Size + (block.End() - map[i].End()) + 3))
        return Missing(why, "room for a larger size of the name");
    return true;
}

// Bytes after the end of a zlib stream, inside its element (output version
// 2: the reversibility data ends the file, no position after it moves).
bool TrailingZlibBytes(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    for (size_t i = EbmlFind(map, "InkWashedTrack/MaskBaseBeforeData"); i < map.size();
         i = EbmlFind(map, "InkWashedTrack/MaskBaseBeforeData", i + 1))
    {
        ebml_payload p;
        if (EbmlPayload(mkv, map[i], p) && p.Uncompressed > 0)
        {
            Insert(mkv, map, i, std::string("\0\0\0\0", 4));
            return true;
        }
    }
    return Missing(why, "compressed header base");
}

// The element of that name beside the WAV file's stored name, in its
// InkWashedTrack; map.size() when none.
size_t WavElement(const std::string& mkv, const std::vector<ebml_element>& map, const std::string& name)
{
    size_t stored_name = FindPlainPayload(mkv, map, "InkWashedTrack/FileName", "reel/sound/r.wav");
    for (size_t i = stored_name + 1; i < map.size() && map[i].Parent == map[stored_name].Parent; i++)
        if (map[i].Name == name)
            return i;
    return map.size();
}

// The WAV file's FileMD5 element (0xA0) turned into a FileName (0x90).
bool Md5IdIntoName(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = WavElement(mkv, map, "FileMD5");
    if (i == map.size())
        return Missing(why, "FileMD5 of the WAV file");
    mkv[map[i].Start] = char(0x90);
    return true;
}

// The size of the WAV file's FileMD5 one byte short: a digest of 16 bytes.
bool Md5SizeByte(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = WavElement(mkv, map, "FileMD5");
    return (i < map.size() && EbmlRewriteSize(mkv, map[i], map[i].Size - 1)) || Missing(why, "FileMD5 of the WAV file");
}

// The size of the WAV file's stored header cut to its length marker: an
// empty header.
bool EmptyWavHeader(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = WavElement(mkv, map, "BeforeData");
    return (i < map.size() && EbmlRewriteSize(mkv, map[i], 1)) || Missing(why, "stored header of the WAV file");
}

// An element of Info (TimestampScale) written twice, before Info's last
// element, with Info's size unchanged: Info now ends inside its last
// element, whose tail is read at the Segment's level.
bool DuplicateInInfo(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t info = EbmlFind(map, "Segment/Info");
    size_t scale = EbmlFind(map, "Info/TimestampScale");
    if (info == map.size() || scale == map.size())
        return Missing(why, "Info with a TimestampScale");
    size_t last = scale;
    for (size_t i = info + 1; i < map.size() && map[i].Start < map[info].End(); i++)
        if (map[i].Parent == int(info))
            last = i;
    mkv.insert(map[last].Start, mkv.substr(map[scale].Start, map[scale].End() - map[scale].Start));
    return true;
}

// The file cut where its first Cluster begins.
bool CutBeforeClusters(std::string& mkv, std::string& why)
{
    auto map = EbmlMap(mkv);
    size_t i = EbmlFind(map, "Segment/Cluster");
    if (i == map.size())
        return Missing(why, "Cluster");
    mkv.resize(map[i].Start);
    return true;
}

const damage_case Cases[] = {
    {"FlippedBitInStoredName", "reel", FlipStoredName, {"sound/r.wav", "reversibility data"}},
    {"FlippedBitInNameBase", "reel", FlipNameBase, {"r_00001.dpx", "reversibility data"}},
    {"FlippedBitInAttachment", "reel", FlipAttachment, {"notes.xml"}},
    {"FlippedBitInPcmBlock", "avi", FlipPcmBlock, {"clip.avi"}},
    {"BlockOfUndeclaredTrack", "avi", ChangeBlockTrack, {"clip.avi"}},
    {"SizePastItsParent", "reel", SizePastParent, {"r_00001.dpx", "reversibility data"}},
    {"TrailingZlibBytes", "reel2", TrailingZlibBytes, {"scans/r_0000", "reversibility data"}},
    {"FileMD5IdChangedIntoFileName", "reel", Md5IdIntoName, {"sound/r.wav", "reversibility data"}},
    {"FileMD5OfSixteenBytes", "reel", Md5SizeByte, {"sound/r.wav", "reversibility data"}},
    {"EmptyStoredWavHeader", "reel", EmptyWavHeader, {"sound/r.wav", "reversibility data"}},
    {"ElementDuplicatedInInfo", "avi", DuplicateInInfo, {"clip.avi", "Info"}},
    {"SegmentCutBeforeItsClusters", "reel", CutBeforeClusters, {"r_00001.dpx", "sound/r.wav", "reel.mkv"}},
};

// Restores the damaged file of one row and checks what it printed and left.
void ExpectLoudFailure(const workspace& w, const damage_case& c)
{
    const std::string sample = c.sample;
    std::string mkv = ReadFile(w.Path(sample + ".mkv"));
    ASSERT_FALSE(mkv.empty()) << sample << ".mkv was not packed";
    std::string why;
    ASSERT_TRUE(c.damage(mkv, why)) << why;
    const std::string damaged = std::string(c.name) + ".mkv";
    w.work.Write(damaged, mkv);

    const std::string out = std::string("restored_") + c.name;
    program_result restore = w.Inkwashed({damaged, "-o", out});
    const std::string output = restore.out + restore.err;
    EXPECT_NE(restore.status, 0) << output;
    bool named = false;
    for (const char* name : c.named)
        named = named || output.find(name) != std::string::npos;
    EXPECT_TRUE(named) << "none of the expected names in:\n" << output;
    // Every file the damage kept from its name was said once, under what
    // went wrong: none is listed again as a stored name not present.
    EXPECT_EQ(output.find("listed in source but not present"), std::string::npos) << output;

    // A file under a source's real name holds the source's bytes; a missing
    // one is what a failed restore may leave.
    std::map<std::string, std::string> restored = Tree(w.Path(out));
    for (const auto& [name, content] : Tree(w.Path(sample)))
    {
        auto found = restored.find(sample + "/" + name);
        if (found == restored.end())
            continue;
        EXPECT_TRUE(found->second == content) << sample << "/" << name << " left with other bytes (" << found->second.size()
                                              << " bytes, source " << content.size() << ") after exit " << restore.status << ":\n"
                                              << output;
    }
}

TEST(DamagedFiles, EachFailsLoudlyAndLeavesNoWrongFile)
{
    ASSERT_TRUE(Programs({"ffmpeg", "md5sum"}));
    workspace w;
    w.Shell("mkdir -p reel/scans reel/sound reel/docs avi");
    w.FFmpeg("-f lavfi -i testsrc2=size=32x24:rate=24 -frames:v 3 -pix_fmt gbrp10le -f image2 reel/scans/r_%05d.dpx");
    w.FFmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000 -t 0.1 -c:a pcm_s24le reel/sound/r.wav");
    w.Shell("cd reel && md5sum scans/* sound/* > docs/checksums.md5 && printf '<reel id=\"1\"/>\\n' > docs/notes.xml");
    w.Shell("cp -r reel reel2");
    w.FFmpeg("-f lavfi -i testsrc2=size=48x8:rate=25 -f lavfi -i sine=r=48000 -t 0.12 -c:v v210 -c:a pcm_s16le avi/clip.avi");
    const std::pair<std::string, std::vector<std::string>> packs[] = {
        {"reel", {"--hash", "--check", "reel"}},
        {"reel2", {"--hash", "--check", "--output-version", "2", "reel2"}},
        {"avi", {"--hash", "--check", "avi"}},
    };
    for (const auto& [folder, arguments] : packs)
    {
        program_result pack = w.Inkwashed(arguments);
        ASSERT_EQ(pack.status, 0) << folder << "\n" << pack.err << pack.out;
    }

    for (const damage_case& c : Cases)
    {
        SCOPED_TRACE(c.name);
        ExpectLoudFailure(w, c);
    }
}

} // namespace
