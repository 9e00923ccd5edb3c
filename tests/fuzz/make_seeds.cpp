// Makes the seed corpus of the fuzz targets (make fuzz-seeds): small inputs
// that reach deep into each parser, written to <corpus>/<target>/<name>.
// Reversibility-data documents come from the writer itself; FFV1 streams from
// the ffmpeg executable, in the input format of the frame target; raw files
// from the reader tests' fixture writers and from ffmpeg, sox and ImageMagick,
// each with the stored bytes the restoring side would parse from it as a
// seed of the reader's header-only target. The seeds are kept in the tree;
// run this again when a parser learns something new.
#include "reversibility/reversibility.h"
#include "reversibility/reversibility_record.h"
#include "reversibility/reversibility_writer.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "support/ebml_builder.h"
#include "support/ffv1_streams.h"
#include "support/flac_streams.h"
#include "support/temp_dir.h"

#include "dpx_fixture.h"
#include "matroska/encode_fixture.h"
#include "exr_fixture.h"
#include "ffv1_crc.h"
#include "restore_property.h"
#include "riff_fixture.h"
#include "support/byte_writer.h"
#include "tiff_fixture.h"

#include "formats/input_base_uncompressed.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// Set once by main from the command line before the first generator runs; Seed builds each output
// path from it.
std::string Corpus;
// Counts what went wrong instead of stopping at it, so that one missing tool or bad stream does
// not keep the other seeds from being written. main looks at it once, at the end, to choose the
// exit status.
int Failures = 0;

// Writes one seed, replacing a file of the same target and name. Two calls with the same pair
// therefore leave just the later data, and a seed that is renamed here leaves its old file behind
// in the corpus.
void Seed(const std::string& target, const std::string& name, const bytes& data)
{
    std::filesystem::create_directories(Corpus + "/" + target);
    std::ofstream out(Corpus + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // A failed open already puts the stream in a failed state and makes the write do nothing, so
    // this one test covers both.
    if (!out)
    {
        std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
        Failures++;
    }
}

// Reports and counts, but does not leave the caller: each caller must itself return or go on to
// its next seed.
void Fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    Failures++;
}

// The length comes from the string object, so zero bytes inside it are kept. A bare literal
// converted on the way in ends at its first zero byte; callers with such data build the string
// with an explicit length.
bytes Bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

bytes FileBytes(const std::string& path)
{
    return Bytes(test_support::ReadFile(path));
}

// Text-like bytes that compress, with a few that differ from file to file.
bytes Header(size_t size, uint8_t variant)
{
    bytes out(size);
    // Two results of the same size differ at most at offsets 0, 64, 128 and so on: for 300 bytes
    // that is 5 bytes, for 600 bytes it is 10. This is what makes one a good mask for the other.
    // The index stays below 18, so the literal's closing zero is never copied.
    for (size_t i = 0; i < size; i++)
        out[i] = uint8_t(i % 64 == 0 ? variant : "SDPX header field "[i % 18]);
    return out;
}

// Reversibility-data payloads: stored, compressed, masked.
void Payloads()
{
    reversibility_payload piece;
    buffer none;
    // Builds one payload as it stands in a document: the length field, then the coded bytes. The
    // piece object is shared by the calls, so its length and bytes must be read before the next
    // call codes over them. An empty mask selects the empty buffer, which stands for no mask.
    auto Coded = [&](const bytes& data, const bytes& mask) {
        buffer m;
        m.Create(mask.data(), mask.size());
        piece.Code(data.data(), data.size(), mask.empty() ? none : m);
        bytes out;
        uint64_t u = piece.UncompressedLength();
        // The length field as the writer puts it before the bytes.
        int length = 1;
        // Each byte of the field adds 7 bits of value, and the field stops growing at 8 bytes. A
        // length of 600 does not fit in 7 bits but fits in 14, so it takes 2 bytes.
        while (length < 8 && u >> (7 * length))
            length++;
        // The marker bit in the first byte tells how many bytes follow, and the top bits of the
        // value share that byte. For 600, which is 0x258, the marker is 0x40 and the field becomes
        // 42 58; for 3 it is the single byte 83.
        out.push_back(uint8_t((0x100 >> length) | (u >> (8 * (length - 1)))));
        for (int i = length - 2; i >= 0; i--)
            out.push_back(uint8_t(u >> (8 * i)));
        buffer_view b = piece.Bytes();
        out.insert(out.end(), b.Data(), b.Data() + b.Size());
        return out;
    };
    Seed("reversibility_payload", "compressed_header", Coded(Header(600, 1), {}));
    Seed("reversibility_payload", "stored_short", Coded(Bytes("abc"), {}));
    Seed("reversibility_payload", "masked_header", Coded(Header(600, 2), Header(600, 1)));
    Seed("reversibility_payload", "name", Coded(Bytes("reel/scan_0001.dpx"), {}));
    // Parentheses matter here: this is 5000 bytes of value 7, whereas braces would give two
    // elements.
    Seed("reversibility_payload", "two_byte_length", Coded(bytes(5000, 7), {}));
}

// What one AddFile call needs, held by value so that the pointers handed to the writer stay valid
// while Document walks its list. A default record, with its empty name, is the mark that starts a
// new track.
struct record
{
    std::string name;
    bytes before, after, in;
    bool no_mask = false, attachment = false, container = false;
    // The default differs from 0 on purpose: a size of 0 describes a file that really is empty, as
    // the empty attachment in Documents does.
    uint64_t size = reversibility_file_info::UnknownSize;
};

// A version-1 document of the records, in order, one track per ResetTrack
// mark (an empty name); with version 2, the same appended after a few bytes
// of pretend Matroska data, as the version-2 pass does.
bytes Document(const std::vector<record>& records, bool version2)
{
    // Holds both the first-pass document and the pretend output file, and goes away on return, so
    // the result has to be read into memory before then.
    test_support::temp_dir dir;
    errors registry;
    std::string first = dir.File("doc.inkwashed_reversibility_data");
    {
        // The inner block ends the writer's life, after its Close, before the file is read back or
        // mapped below.
        reversibility_writer writer;
        writer.Name = first;
        writer.Channel.Errors = &registry;
        uint64_t order = 0;
        for (const record& r : records)
        {
            if (r.name.empty())
            {
                writer.ResetTrack();
                // Positions count from 0 again in each track, in step with the writer's own reset.
                order = 0;
                continue;
            }
            reversibility_file_info info;
            info.FileName = r.name;
            info.BeforeData = r.before.data();
            info.BeforeData_Size = r.before.size();
            info.AfterData = r.after.data();
            info.AfterData_Size = r.after.size();
            info.InData = r.in.data();
            info.InData_Size = r.in.size();
            info.NoMask = r.no_mask;
            info.Attachment = r.attachment;
            info.ContainerSegment = r.container;
            info.FileSize = r.size;
            // Each record carries these same sixteen bytes whatever its content, so the digest of
            // a seed is not derived from its data. Being static, the array outlives the loop pass
            // that hands out its address.
            static const uint8_t md5[16] = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
            info.MD5 = md5;
            // Attachments pass 0 and do not advance the counter, so they leave no hole in the
            // track's numbering. Two scans, a reset, a sound file, an attachment and one more scan
            // get 0, 1, 0, 0 and 1.
            writer.AddFile(info, r.attachment ? 0 : order++);
        }
        writer.Close();
    }
    if (!version2)
        return FileBytes(first);
    const std::string before = "pretend Matroska data";
    std::string target = dir.Write("out.mkv", before);
    filemap source;
    // A non-zero result means failure. The empty document returned then still reaches Seed, but
    // the failure is counted and shows in the exit status.
    if (source.Open_ReadMode(first, 0, 0, 0, 0))
    {
        Fail("cannot map the first-pass document");
        return {};
    }
    Version2_Append(source, target, &registry);
    // The append puts the document behind the 21 bytes already in the target, so dropping that
    // many from the front leaves the document by itself.
    bytes all = FileBytes(target);
    // The document alone, from its EBML header.
    return bytes(all.begin() + std::ptrdiff_t(before.size()), all.end());
}

// Declared ahead because Documents, which has the records, calls it and stands before its
// definition.
void Matroska(const std::vector<record>& tracks, const std::vector<record>& container);

void Documents()
{
    std::vector<record> sequence;
    // The three records have the same shape but each reaches something different: the headers vary
    // in a few bytes, the second has data after the picture, and the third has bytes for the
    // picture data itself.
    for (int i = 0; i < 3; i++)
    {
        record r;
        r.name = "reel/scan_000" + std::to_string(i) + ".dpx";
        r.before = Header(300, uint8_t(i));
        r.after = i == 1 ? Bytes("trailer") : bytes();
        if (i == 2)
            r.in = bytes{0, 0, 3, 0, 0xC0};
        sequence.push_back(r);
    }
    record audio;
    audio.name = "sound/take.wav";
    audio.before = Header(44, 9);
    // The explicit 12 is needed because the chunk's size field holds zero bytes: 4 for the tag, 4
    // for the little-endian size of 4, and 4 of content. Without it the string would end after the
    // byte 04.
    audio.after = Bytes(std::string("LIST\x04\0\0\0abcd", 12));
    audio.no_mask = true;
    record attachment;
    attachment.name = "reel/checksums.md5";
    attachment.in = Bytes("d41d8cd98f00b204e9800998ecf8427e  scan_0000.dpx\n");
    attachment.no_mask = true;
    attachment.attachment = true;
    // Copied from the attachment to keep its flags; the content is cleared and the size set to 0,
    // so that it is described as an empty file and not as one of unknown size.
    record empty = attachment;
    empty.name = "reel/empty.txt";
    empty.in.clear();
    empty.size = 0;
    record container;
    container.name = "clip.avi";
    container.in = Header(400, 5);
    container.no_mask = true;
    container.container = true;
    container.size = 4000;
    // An ordinary scan except for its name, which climbs out of the output folder, so that the
    // parser's handling of names is reached with otherwise valid data.
    record unsafe = sequence[0];
    unsafe.name = "../../etc/passwd";
    record reset;

    Seed("reversibility_document", "sequence_v1", Document(sequence, false));
    Seed("reversibility_document", "sequence_v2", Document(sequence, true));
    Seed("reversibility_document", "tracks_and_attachments_v1",
         Document({sequence[0], sequence[1], reset, audio, attachment, empty}, false));
    Seed("reversibility_document", "container_v2", Document({container, reset, audio}, true));
    Seed("reversibility_document", "climbing_name_v1", Document({unsafe}, false));

    // The same records go into the Matroska seeds, so both targets start from the same documents.
    // The first list becomes the attached version-1 document, the second the version-2 root.
    Matroska({sequence[0], sequence[1], reset, audio, attachment, empty, unsafe}, {container, reset, audio});
}

// Matroska files as the tool writes them, with a control byte in front (the
// fuzz target's choice of run): the reversibility data attached before the
// Clusters, after them with a SeekHead entry, after them without a SeekHead,
// and as a version-2 root after the Segment.
void Matroska(const std::vector<record>& tracks, const std::vector<record>& container)
{
    using namespace test_support;
    auto text = [](const bytes& b) { return std::string(b.begin(), b.end()); };
    std::string document = text(Document(tracks, false));
    std::string root = text(Document(container, true));

    std::string header = EbmlElement(0x1A45DFA3, EbmlElement(0x4282, "matroska"));
    auto entry = [](uint64_t number, const std::string& codec, const std::string& more) {
        return EbmlElement(0xAE, EbmlUInt(0xD7, number) + EbmlElement(0x86, codec) + more);
    };
    std::string tracks_element = EbmlElement(0x1654AE6B, entry(1, "V_MS/VFW/FOURCC", EbmlElement(0xE0, EbmlUInt(0xB0, 24) + EbmlUInt(0xBA, 8)))
                                                             + entry(2, "A_PCM/INT/LIT", std::string()));
    auto attachments = [](const std::string& name, const std::string& data) {
        return EbmlElement(0x1941A469, EbmlElement(0x61A7, EbmlElement(0x466E, name) + EbmlElement(0x465C, data)));
    };
    std::string clusters;
    // Two Clusters with timestamps 0 and 1000, so that a walk over the Segment has to step from
    // one to the next.
    for (int c = 0; c < 2; c++)
    {
        std::string blocks = EbmlUInt(0xE7, uint64_t(c) * 1000);
        for (int b = 0; b < 3; b++)
            blocks += EbmlElement(0xA3, std::string("\x82\x00") + char(b) + "\x80" + "pcm bytes") +
                      EbmlElement(0xA0, EbmlElement(0xA1, std::string("\x81\x00") + char(b) + "\x80" + "video"));
        clusters += EbmlElement(0x1F43B675, blocks);
    }
    // Two Attachments elements in a row, with the reversibility data first. A SeekHead position
    // that points to the start of this string therefore points to that data. The second one has a
    // name that climbs with a backslash.
    std::string attached = attachments("reel.inkwashed_reversibility_data", document) + attachments("..\\notes.txt", "a note");
    // The position is written 8 bytes wide whatever its value. The element's size thus does not
    // depend on the position in it, which the measurement below relies on.
    auto seek_head = [](uint64_t attachments_at) {
        return EbmlElement(0x114D9B74, EbmlElement(0x4DBB, EbmlElement(0x53AB, EbmlId(0x1941A469)) + EbmlUInt(0x53AC, attachments_at, 8)));
    };
    // The SeekHead stands before what it points to, so its own size is part of the position it has
    // to hold. Building it once with 0 gives that size without a second pass.
    uint64_t head = seek_head(0).size();
    // The control byte comes before the EBML header and is not part of the file. The last argument
    // is data placed after the Segment, outside its size; an empty string leaves the Segment as
    // the end.
    auto file = [&](uint8_t control, const std::string& body, const std::string& after) {
        std::string all = std::string(1, char(control)) + header + EbmlElement(0x18538067, body, 8) + after;
        return bytes(all.begin(), all.end());
    };
    Seed("matroska", "attached_before_clusters", file(1, tracks_element + attached + clusters, ""));
    // Seek positions count from the start of the Segment's content, not of the file, so neither
    // the control byte nor the EBML header enters the sum. It must list the same parts in the same
    // order as the body beside it.
    Seed("matroska", "attached_after_clusters_seekhead",
         file(2, seek_head(head + tracks_element.size() + clusters.size()) + tracks_element + clusters + attached, ""));
    Seed("matroska", "attached_after_clusters", file(0, tracks_element + clusters + attached, ""));
    Seed("matroska", "version2_root", file(1, tracks_element + clusters, root));
    // The same file as version2_root; the control byte alone differs and sends it through another
    // run.
    Seed("matroska", "quick_check", file(3, tracks_element + clusters, root));
}

// Small folders packed by the real ffmpeg with an MD5 for every file, as
// inputs of the Matroska target's restore (control byte 4): a DPX sequence,
// a WAV file and a sidecar in output version 1, an AVI with its sound in
// version 2. Restored, they must give every described file.
void Packed()
{
    using test_matroska::source;
    test_support::temp_dir dir;
    std::string src = dir.Path() + "/src";
    std::filesystem::create_directories(src);
    // Each command changes to the source folder first, so the file names in it are relative.
    // Without -nostdin, ffmpeg could take input from the terminal that runs this tool.
    const std::string ffmpeg = "cd " + src + " && ffmpeg -nostdin -v error -y ";
    // The conditions run in order and stop at the first failure, and then none of the packed seeds
    // is made. The inputs are kept tiny: 0.02 s at 48000 Hz is 960 samples, and 0.08 s at 25
    // frames per second is 2 pictures.
    if (test_support::Run(ffmpeg + "-f lavfi -i testsrc2=size=16x8:rate=24 -frames:v 2 -pix_fmt gbrp10le -start_number 0 f_%04d.dpx") != 0 ||
        test_support::Run(ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.02 -c:a pcm_s16le a.wav") != 0 ||
        test_support::Run(ffmpeg + "-f lavfi -i testsrc2=size=48x4:rate=25:duration=0.08 -f lavfi -i sine=r=48000:d=0.08 -c:v v210 -c:a pcm_s16le c.avi") != 0)
    {
        Fail("packed seeds: ffmpeg failed");
        return;
    }
    test_support::Run("printf 'notes' > " + src + "/notes.txt");
    struct packed
    {
        const char* name;
        int version;
        // The paths start at the temporary folder, which becomes the encoding's root below, and
        // the pattern and start number have to agree with the names ffmpeg was told to write
        // above.
        std::vector<source> sources;
    } files[] = {
        {"restore_dpx_wav_sidecar_v1", 1,
         {source("dpx", {"src/f_0000.dpx", "src/f_0001.dpx"}, "src/f_%04d.dpx", 0), source("wav", {"src/a.wav"}),
          source("attachment", {"src/notes.txt"})}},
        {"restore_avi_v2", 2, {source("avi", {"src/c.avi"})}},
    };
    for (packed& p : files)
    {
        test_matroska::encoding e;
        e.root = dir.Path();
        e.version = p.version;
        e.hash = true;
        e.sources = p.sources;
        e.mkv = dir.File(std::string(p.name) + ".mkv");
        // An empty string means success; otherwise it is the reason, and the loop goes on with the
        // next folder.
        std::string failure = test_matroska::Encode(e);
        if (!failure.empty())
        {
            Fail(std::string(p.name) + ": " + failure);
            continue;
        }
        // Braces make this one byte of value 4, the control byte; parentheses would make four zero
        // bytes. The whole Matroska file follows it.
        bytes out{4};
        std::string mkv = test_support::ReadFile(e.mkv);
        out.insert(out.end(), mkv.begin(), mkv.end());
        Seed("matroska", p.name, out);
    }
}

// One FFV1 stream of ffmpeg in the frame target's input format.
struct stream_seed
{
    // Also the file name of the seed in both FFV1 targets, so it must be unique in the table.
    const char* name;
    uint8_t control; // layout family, pool, CRC mending
    uint8_t row;
    // Each is stored as its value less one in a single byte, so the format can hold 1 to 256.
    uint32_t width, height;
    const char* pix_fmt;
    const char* options;
    bool two_pass;
    // The second slice of every frame cut to a quarter of its content (for
    // streams without slice CRCs, whose footer is the 3-byte size).
    bool damaged = false;
};

// The frame with its second slice (from the start) cut to a quarter of its
// content, its size field updated.
bytes SecondSliceCut(const bytes& packet)
{
    std::vector<bytes> slices;
    size_t remaining = packet.size();
    // The walk goes from the end because each slice's size stands behind its content. With
    // contents of 100 and 40 bytes the packet has 146: the footer at 143 gives 40 and leaves 103,
    // then the footer at 100 gives 100 and leaves 0.
    while (remaining >= 3)
    {
        const uint8_t* footer = packet.data() + remaining - 3;
        size_t content = (size_t(footer[0]) << 16) | (size_t(footer[1]) << 8) | footer[2];
        // A size larger than what is left means these are not plain 3-byte footers. Stopping here
        // leaves a remainder, which the test after the loop turns into an unchanged packet.
        if (content + 3 > remaining)
            break;
        remaining -= content + 3;
        // Inserting at the front restores the stored order, so that index 1 is the second slice
        // from the start.
        slices.insert(slices.begin(), bytes(packet.begin() + std::ptrdiff_t(remaining), packet.begin() + std::ptrdiff_t(remaining + content)));
    }
    if (remaining || slices.size() < 2)
        return packet;
    // This rounds down and can only shorten. The rewritten footers then agree with the contents: a
    // 40-byte slice becomes 10 bytes, and a packet of 146 bytes becomes 116. The damage is in the
    // coded data, not in the slice layout.
    slices[1].resize(slices[1].size() / 4);
    bytes out;
    for (const bytes& content : slices)
    {
        out.insert(out.end(), content.begin(), content.end());
        out.push_back(uint8_t(content.size() >> 16));
        out.push_back(uint8_t(content.size() >> 8));
        out.push_back(uint8_t(content.size()));
    }
    return out;
}

void Streams()
{
    // In the control byte, the low two bits follow the name's first part: 0 for dpx, 1 for tiff, 2
    // for exr, 3 for avi. The shift binds tighter than the bar, so 4 | 2 << 4 is 36.
    const stream_seed seeds[] = {
        {"dpx_rgb10_l3_range_crc", 0, 1, 24, 8, "gbrp10le", "-level 3 -coder 1 -slices 4 -slicecrc 1 -g 1", false},
        {"dpx_y16_l3_rice_pool", 4, 21, 20, 10, "gray16le", "-level 3 -coder 0 -slices 4 -slicecrc 0 -g 2", false},
        {"dpx_rgb8_l1_rice", 0, 0, 17, 7, "bgr0", "-level 1 -coder 0 -g 2", false},
        {"dpx_rgba8_l3_table_pool", 4 | 8, 8, 19, 9, "bgra", "-level 3 -coder 2 -slices 6 -g 2", false},
        {"dpx_y8_l3_twopass", 0, 16, 22, 12, "gray", "-level 3 -coder 2 -context 1 -slices 4 -g 2", true},
        {"tiff_rgb8_l3_range", 1, 0, 16, 6, "bgr0", "-level 3 -coder 1 -slices 4 -g 1", false},
        {"tiff_y8_l1_range", 1, 5, 13, 5, "gray", "-level 1 -coder 1 -context 1 -g 2", false},
        {"tiff_rgb16_l3_pool", 1 | 4, 1, 12, 6, "gbrp16le", "-level 3 -coder 1 -slices 4 -g 1", false},
        {"exr_rgb16_l3_table", 2, 0, 14, 6, "gbrp16le", "-level 3 -coder 2 -slices 6 -slicecrc 1 -g 1", false},
        {"avi_v210_l3_range", 3 | 4, 0, 48, 4, "yuv422p10le", "-level 3 -coder 1 -slices 4 -g 2", false},
        // Slices per job in the interleaved run (control bits 4-5): odd slice
        // counts of uneven sizes, a custom table, a slice cut short beside a
        // sound one.
        {"dpx_rgb10_l3_slices9_jobs3", 1 << 4, 1, 25, 9, "gbrp10le", "-level 3 -coder 1 -slices 9 -slicecrc 1 -g 1", false},
        {"dpx_y16_l3_table_slices6_pool", 4 | 2 << 4, 21, 23, 12, "gray16le", "-level 3 -coder 2 -slices 6 -g 2", false},
        {"dpx_rgb10_l3_cut_slice", 0, 1, 24, 8, "gbrp10le", "-level 3 -coder 1 -slices 4 -slicecrc 0 -g 1", false, true},
    };
    test_support::temp_dir dir;
    for (const stream_seed& s : seeds)
    {
        test_support::ffv1_stream stream;
        std::string message;
        if (!test_support::Ffv1_Make(dir, s.name, test_support::Ffv1_Source(s.width, s.height), 2, s.pix_fmt, s.options, s.two_pass, "",
                                     stream, message))
        {
            Fail(std::string(s.name) + ": " + message);
            continue;
        }
        // The fixed front of the input. A 24 by 8 picture gives 23 and 7 as its last two bytes.
        bytes out = {s.control, s.row, uint8_t(s.width - 1), uint8_t(s.height - 1)};
        // Two bytes, high byte first, as U16 of the fuzz input reader takes them: 300 becomes 01
        // 2C.
        auto Length = [&out](size_t n) {
            out.push_back(uint8_t(n >> 8));
            out.push_back(uint8_t(n));
        };
        Length(stream.record.size());
        out.insert(out.end(), stream.record.begin(), stream.record.end());
        // The cut has to come before the loop below, which writes each packet's length from its
        // final size.
        if (s.damaged)
            for (bytes& packet : stream.packets)
                packet = SecondSliceCut(packet);
        for (const bytes& packet : stream.packets)
        {
            // A two-byte length cannot express more than 65535. The break leaves just the packet
            // loop, so the seed is still written with the packets before this one, and the failure
            // is counted.
            if (packet.size() > 0xFFFF)
            {
                Fail(std::string(s.name) + ": packet too big for a seed");
                break;
            }
            Length(packet.size());
            out.insert(out.end(), packet.begin(), packet.end());
        }
        Seed("ffv1_frame", s.name, out);
        // A stream without a configuration record has a length of 0 in its frame seed and gets no
        // seed of its own in the record target.
        if (!stream.record.empty())
        {
            // The first byte carries over bit 3 of the frame control as 0 or 1. No length is
            // needed, since the record runs to the end of the input.
            bytes record = {uint8_t(s.control & 8 ? 1 : 0)};
            record.insert(record.end(), stream.record.begin(), stream.record.end());
            Seed("ffv1_record", s.name, record);
        }
    }
}

// A raw file for a reader's target, and what the restoring side would parse
// of it for the reader's header-only target.
void RawSeed(restore_property::format Format, const std::string& Name, const bytes& File)
{
    using restore_property::format;
    // Indexed by the value of the format, so the order must match that enumeration; a new format
    // needs its name here at the same position.
    static const char* const Targets[] = {"dpx", "tiff", "exr", "psd", "wav", "aiff", "avi"};
    const std::string Target = Targets[int(Format)];
    // This is also where a failed ToolFile ends up, as it returns no bytes; such a failure is
    // reported once there and once here.
    if (File.empty())
    {
        Fail(Target + "/" + Name + ": no file made");
        return;
    }
    Seed(Target, Name, File);
    // A fresh reader for each file. Its flags and KeepHandOff are set before Parse, and
    // StoredBytes later works from what this parse left in it.
    std::unique_ptr<input_base_uncompressed> Reader = restore_property::Reader(Format);
    Reader->ActionFlags.set(Action_Encode);
    Reader->ActionFlags.set(Action_CheckPadding);
    Reader->KeepHandOff = true;
    Reader->Parse(buffer_view(File.data(), File.size()));
    // Checks the same bytes apart from the reader above. The outcome is printed for whoever runs
    // the tool; it neither changes the count of failures nor holds back a seed.
    restore_property::outcome Outcome = restore_property::Check(Format, File.data(), File.size());
    // The joined failure text is a temporary that lives until the end of this statement, so its
    // c_str() stays valid for the call.
    std::printf("%-6s %-24s %6zu bytes  %s%s\n", Target.c_str(), Name.c_str(), File.size(),
                Outcome.Accepted ? "accepted" : "refused", Outcome.Failure.empty() ? "" : ("; " + Outcome.Failure).c_str());
    bytes Stored;
    std::string Failure;
    // A refused file has no stored form, so its own beginning serves as the header seed: at most
    // 4096 bytes, or the whole file when it is shorter.
    if (!Reader->IsSupported())
        Stored.assign(File.begin(), File.begin() + std::ptrdiff_t(std::min<size_t>(File.size(), 4096)));
    else if (!restore_property::StoredBytes(*Reader, Stored, Failure))
    {
        // The raw seed is already written at this point; just the header-only seed is missing.
        Fail(Target + "/" + Name + ": " + Failure);
        return;
    }
    Seed(Target + "_header", Name, Stored);
}

// A file made by an outside tool in a temporary folder.
bytes ToolFile(const test_support::temp_dir& Dir, const std::string& Name, const std::string& Command)
{
    std::string Path = Dir.File(Name);
    std::string Line = Command;
    // The quoted path may directly follow a prefix, as in dpx:OUT, because the shell joins the two
    // into one argument.
    for (size_t At; (At = Line.find("OUT")) != std::string::npos;)
        Line.replace(At, 3, "'" + Path + "'");
    // Any non-zero status counts as failure. The tool's own output is dropped, so the message
    // gives the full command to run by hand.
    if (test_support::Run(Line + " >/dev/null 2>&1"))
    {
        Fail("failed: " + Line);
        return {};
    }
    return FileBytes(Path);
}

void Pictures()
{
    using restore_property::format;
    // The change runs last, after the row and the size are set, so it can override either of them
    // as well as the fields it adds.
    auto Dpx = [](int Row, uint32_t Width, uint32_t Height, auto&& Change) {
        dpx_fixture::spec Spec;
        Spec.SetRow(Row);
        Spec.Width = Width;
        Spec.Height = Height;
        Change(Spec);
        return dpx_fixture::Make(Spec).Bytes;
    };
    auto Same = [](dpx_fixture::spec&) {};
    RawSeed(format::dpx, "rgb10_filled_be", Dpx(2, 4, 2, Same));
    RawSeed(format::dpx, "rgb12_packed_be_odd", Dpx(4, 5, 2, [](dpx_fixture::spec& S) { S.PaddingDensity = 20000; }));
    RawSeed(format::dpx, "rgba16_le_trailer", Dpx(14, 3, 2, [](dpx_fixture::spec& S) { S.Trailer = Bytes("trailer"); }));
    RawSeed(format::dpx, "y10_altern_scanner", Dpx(17, 5, 3, [](dpx_fixture::spec& S) {
                S.Altern = true;
                S.Creator = "Lasergraphics Inc.";
            }));
    RawSeed(format::dpx, "y12_packed_bottom_up", Dpx(19, 6, 2, [](dpx_fixture::spec& S) { S.Orientation = 2; }));
    RawSeed(format::dpx, "rgb12_filled_unpadded", Dpx(3, 3, 2, [](dpx_fixture::spec& S) { S.Unpadded = true; }));

    auto Tiff = [](auto&& Change) {
        tiff_fixture::spec Spec;
        Change(Spec);
        return tiff_fixture::Make(Spec).Bytes;
    };
    RawSeed(format::tiff, "rgb8", Tiff([](tiff_fixture::spec&) {}));
    RawSeed(format::tiff, "y16_be_ifd_after", Tiff([](tiff_fixture::spec& S) {
                S.BigEndian = true;
                S.ColorSpace = 2;
                S.BitDepth = 16;
                S.IfdAfterData = true;
            }));
    RawSeed(format::tiff, "rgb16_planar_strips", Tiff([](tiff_fixture::spec& S) {
                S.BitDepth = 16;
                S.Planar = true;
                S.RowsPerStrip = 1;
            }));
    // Five samples of 2 bits take 10 bits, so a row fills 2 bytes and leaves 6 bits over. A width
    // that is a multiple of 4 would leave no padding to test.
    RawSeed(format::tiff, "y2_padding_bits", Tiff([](tiff_fixture::spec& S) {
                S.ColorSpace = 2;
                S.BitDepth = 2;
                S.Width = 5;
                S.FirstPaddedLine = 1;
            }));
    RawSeed(format::tiff, "rgba8_trailer", Tiff([](tiff_fixture::spec& S) {
                S.ColorSpace = 1;
                S.Trailer = Bytes("after");
            }));

    exr_fixture::spec Exr;
    Exr.Width = 4;
    Exr.Height = 2;
    // Built for the same 4 by 2 as the fields above; a change of size has to be made in both
    // places.
    Exr.Attributes = exr_fixture::Standard(4, 2);
    RawSeed(format::exr, "rgb_half", exr_fixture::Make(Exr).Bytes);
    // The same picture again with bytes after it, so the two seeds differ just in the trailer.
    Exr.Trailer = Bytes("tail");
    RawSeed(format::exr, "rgb_half_trailer", exr_fixture::Make(Exr).Bytes);

    // PSD: header, colour mode data, resources, layers, compression, then
    // the merged image, planes one after the other.
    auto Psd = [](uint16_t Channels, uint16_t Depth, uint16_t Mode, const bytes& Trailer) {
        test_support::byte_writer W(true);
        // The 2 and 3 are the height and the width, in that order; the loop below repeats them, so
        // they must change together.
        W.Text("8BPS").U16(1).Fill(6).U16(Channels).U32(2).U32(3).U16(Depth).U16(Mode);
        // A length of 0 leaves the colour mode data empty, the 4 covers the resource tag right
        // after it, the next 0 is for the layers, and the final 0 selects uncompressed data.
        W.U32(0).U32(4).Text("8BIM").U32(0).U16(0);
        // One byte per pass for the whole image: 3 channels of 8 bits give 18 bytes, 1 channel of
        // 16 bits gives 12.
        for (uint32_t i = 0; i < uint32_t(Channels) * 2 * 3 * Depth / 8; i++)
            W.U8(uint8_t(i * 7 + 1));
        W.Bytes(Trailer);
        return W.Data();
    };
    RawSeed(format::psd, "rgb8", Psd(3, 8, 3, {}));
    RawSeed(format::psd, "y16_trailer", Psd(1, 16, 1, Bytes("trailer")));

    // One folder serves all the tools below, so each file in it has its own name.
    test_support::temp_dir Dir;
    RawSeed(format::dpx, "imagemagick_rgb10", ToolFile(Dir, "a.dpx", "convert -size 4x3 gradient:red-blue -depth 10 dpx:OUT"));
    RawSeed(format::dpx, "ffmpeg_gbrp10be", ToolFile(Dir, "b.dpx", "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=6x4 -frames 1 -pix_fmt gbrp10be OUT"));
    RawSeed(format::dpx, "ffmpeg_rgba64le",
            ToolFile(Dir, "c.dpx", "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=5x3 -frames 1 -pix_fmt rgba64le OUT"));
    // Compression is turned off explicitly where the tool may apply it, because the readers are
    // for uncompressed files.
    RawSeed(format::tiff, "imagemagick_y16", ToolFile(Dir, "d.tif", "convert -size 4x3 gradient: -depth 16 -compress none tiff:OUT"));
    RawSeed(format::tiff, "ffmpeg_rgb48le",
            ToolFile(Dir, "e.tif", "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=6x4 -frames 1 -pix_fmt rgb48le -compression_algo raw OUT"));
    RawSeed(format::psd, "imagemagick_rgb8", ToolFile(Dir, "f.psd", "convert -size 4x3 gradient:red-blue -depth 8 -compress none psd:OUT"));
    RawSeed(format::exr, "imagemagick_half", ToolFile(Dir, "g.exr", "convert -size 4x3 gradient:red-blue -compress none exr:OUT"));
}

void Sounds()
{
    using restore_property::format;
    riff_fixture::fmt Stereo;
    // The length of 12 keeps the zero bytes of the chunk's size field, which would otherwise end
    // the string early.
    RawSeed(format::wav, "pcm16_stereo_trailer", riff_fixture::Wav(Stereo, 40, Bytes(std::string("LIST\4\0\0\0info", 12))));
    riff_fixture::fmt Extensible;
    Extensible.Extensible = true;
    Extensible.Bits = 24;
    Extensible.Channels = 1;
    // One speaker bit is set, to agree with the single channel.
    Extensible.Mask = 4;
    RawSeed(format::wav, "extensible24_mono", riff_fixture::Wav(Extensible, 30));
    riff_fixture::rf64 Big;
    Big.DataBytes = 64;
    RawSeed(format::wav, "rf64", riff_fixture::Rf64(Big));
    RawSeed(format::aiff, "aiff16_stereo", riff_fixture::Aiff(2, 16, 48000, nullptr, 40));
    RawSeed(format::aiff, "aifc_sowt", riff_fixture::Aiff(1, 16, 44100, "sowt", 20));

    riff_fixture::avi_layout Layout;
    riff_fixture::fmt Mono;
    Mono.Channels = 1;
    Mono.Bits = 8;
    Layout.Streams = {riff_fixture::VideoStream(48, 2), riff_fixture::AudioStream(Mono)};
    // A v210 row of 48 pixels is 8 groups of 6 pixels in 16 bytes, or 128 bytes, so 2 rows make
    // the 256 of each picture chunk. The audio chunk of 31 is odd on purpose, since RIFF pads such
    // chunks to an even size, and the nested list puts one more audio chunk a level deeper.
    Layout.Movi = {{"00dc", 256, {}}, {"01wb", 31, {}}, {"00dc", 256, {}}, {"LIST", 0, {{"01wb", 6, {}}}}};
    RawSeed(format::avi, "v210_pcm8", riff_fixture::Avi(Layout).Bytes);
    // Reuses the layout above, with a picture in an additional part of the file and without the
    // index.
    Layout.Avix = {{"00dc", 256, {}}};
    Layout.Index = false;
    RawSeed(format::avi, "v210_avix", riff_fixture::Avi(Layout).Bytes);

    test_support::temp_dir Dir;
    // At 48000 Hz, 0.0005 s is 24 samples; with 2 channels of 3 bytes that is 144 bytes of sound.
    RawSeed(format::wav, "sox_pcm24_stereo", ToolFile(Dir, "a.wav", "sox -n -r 48000 -b 24 -c 2 OUT synth 0.0005 sine 440"));
    RawSeed(format::wav, "ffmpeg_float_mono",
            ToolFile(Dir, "b.wav", "ffmpeg -nostdin -v error -f lavfi -i sine=r=44100 -t 0.0005 -c:a pcm_f32le OUT"));
    RawSeed(format::aiff, "sox_pcm16_mono", ToolFile(Dir, "c.aiff", "sox -n -r 44100 -b 16 -c 1 OUT synth 0.0005 sine 440"));
    RawSeed(format::avi, "ffmpeg_v210_pcm16",
            ToolFile(Dir, "d.avi",
                     "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=48x2:rate=25 -f lavfi -i sine=r=48000 -t 0.04 -c:v v210 -c:a pcm_s16le OUT"));
}

} // namespace

// Option values (first byte: 0 --decoder, 1 numbers, 2 --edit, 3 the others),
// whole command lines (arguments separated by zero bytes) and lists of file
// names (first byte: the first file, second: gap options and the length of
// the base path).
void CommandLine()
{
    // The control byte picks the parser and the text follows as it is, with no terminator, so the
    // end of the input ends the value.
    auto seed = [](const std::string& target, const std::string& name, uint8_t control, const std::string& text) {
        bytes data(1, control);
        data.insert(data.end(), text.begin(), text.end());
        Seed(target, name, data);
    };
    // The last device is named twice, to reach the handling of duplicates.
    seed("cli_option_values", "decoder_devices", 0, "internal+ffmpeg+vulkan0+vulkan1+vulkan1");
    seed("cli_option_values", "decoder_auto", 0, "auto");
    seed("cli_option_values", "rate_quotient", 1, "24000/1001");
    // A hexadecimal floating-point number, equal to 8.
    seed("cli_option_values", "rate_hex", 1, "0x1p3");
    seed("cli_option_values", "integer", 1, "2147483647");
    seed("cli_option_values", "edit", 2, "Key=va=lue");
    seed("cli_option_values", "check_partial", 3, "partial");
    seed("cli_option_values", "io", 3, "fstream");

    // Whole command lines: the arguments after the program name, each ended
    // by a zero byte but the last.
    auto line = [](const std::string& name, std::initializer_list<const char*> args) {
        bytes data;
        bool first = true;
        for (const char* a : args)
        {
            // The separator goes before each argument but the first, so "-i" and "a.dpx" give 8
            // bytes: 2, a zero byte, and 5.
            if (!first)
                data.push_back(0);
            first = false;
            data.insert(data.end(), a, a + std::char_traits<char>::length(a));
        }
        Seed("cli_command_line", name, data);
    };
    line("folder", {"scans"});
    line("all_options", {"--all", "--no-quorl", "-s", "4096", "-d", "-o", "out.mkv", "--log-name", "run.log", "-y", "scans"});
    // The option appears with a value, followed by another option, and as the last argument, which
    // are the three places where an optional value has to be decided.
    line("check_values", {"--check", "partial", "--check", "--hash", "--check"});
    line("input_output", {"-i", "a.dpx", "-framerate", "24000/1001", "b.mkv", "-c:v", "ffv1", "-n", "-threads", "2"});
    line("encoding", {"-c:v", "ffv1_vulkan:1", "-c:a", "copy", "-g", "25", "-slices", "24", "-level", "3", "-slicecrc", "1",
                      "-coder", "2", "-context", "0", "-f", "matroska", "-map", "0", "scans"});
    line("edit", {"--edit", "Key=va=lue", "--quorl", "-g", "1", "scans"});
    line("decoder", {"--decoder", "internal+vulkan1", "--io", "fopen", "--io-threads", "3", "--output-version", "2", "x.mkv"});
    line("help", {"-h", "--help-edit", "--version", "--quiet", "-v", "error"});
    // The space stays inside one argument, since zero bytes alone separate them.
    line("unknown", {"-b", "ff mpeg", "-nostdin", "--frobnicate"});
    line("names", {"-r", "data\nbin", "--framemd5-name", "f.md5", "--framemd5-an", "--no-framemd5", ".", "--file"});

    auto list = [](const std::string& name, uint8_t first, uint8_t options, const std::string& names) {
        bytes data = {first, options};
        data.insert(data.end(), names.begin(), names.end());
        Seed("cli_sequence_names", name, data);
    };
    // Numbers 3 and 4 are missing, and the last name belongs to no sequence.
    list("gap", 0, 0x18, "dir/scan_0001.dpx\ndir/scan_0002.dpx\ndir/scan_0005.dpx\ndir/scan_0006.dpx\ndir/sound.wav");
    list("carry", 0, 0, "a_0098.dpx\na_0099.dpx\na_0100.dpx\na_0100b.dpx\na_0101.dpx");
    // The list starts with a name that has no number, so the first file is index 1. The numbers do
    // not fit in 32 bits, go from 9 to 10 in their last digits, and then skip one.
    list("twelve_digits", 1, 2, "x.wav\nr123000000009.tif\nr123000000010.tif\nr123000000012.tif");
    // Pairs such as 9 and 09, or 0011 and 11, are equal as numbers and differ just in their
    // leading zeros.
    list("zeros", 0, 0, "9.dpx\n09.dpx\n10.dpx\n0011.dpx\n11.dpx");
}

// FLAC streams of the three encoders in the FLAC block target's input
// format: control, codec private data, a few frames as blocks (the last one
// cut in the middle).
void Flac()
{
    struct flac_seed
    {
        const char* tool;
        unsigned bits, channels;
        uint8_t control;
    } seeds[] = {{"flac", 16, 2, 1 | 4}, {"ffmpeg", 24, 6, 2 | 4}, {"sox", 16, 1, 0}, {"flac", 24, 2, 2 | 4 | 8}};
    test_support::temp_dir dir;
    for (const flac_seed& f : seeds)
    {
        test_support::flac_stream stream;
        std::string message;
        if (!test_support::Flac_Make(dir, f.tool, f.bits, f.channels, 8000, 0.5, stream, message))
        {
            Fail(message);
            continue;
        }
        // The control byte, then the size of the private data in two bytes, high byte first; the
        // blocks below use the same form of length.
        bytes out{f.control, uint8_t(stream.codec_private.size() >> 8), uint8_t(stream.codec_private.size())};
        out.insert(out.end(), stream.codec_private.begin(), stream.codec_private.end());
        for (size_t i = 0; i < stream.frames.size() && i < 3; i++)
        {
            bytes block = stream.frames[i];
            // Works on a copy of the frame. A stream with fewer than three frames gets no cut
            // block.
            if (i == 2)
                block.resize(block.size() / 2);
            // Keeps the size within the two-byte length. Unlike the FFV1 seeds, an oversized block
            // is shortened and the seed goes on.
            if (block.size() > 0xFFFF)
                block.resize(0xFFFF);
            out.push_back(uint8_t(block.size() >> 8));
            out.push_back(uint8_t(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
        // The control byte is not part of the name, so two entries with the same tool, depth and
        // channel count would overwrite each other.
        Seed("flac_block", std::string(f.tool) + "_" + std::to_string(f.bits) + "_" + std::to_string(f.channels), out);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the generators, which all write below this folder. They do not use each
    // other's results, so their order does not matter.
    Corpus = argv[1];
    Payloads();
    Documents();
    Packed();
    Streams();
    Pictures();
    Sounds();
    CommandLine();
    Flac();
    // 1 means that at least one seed failed though the others were written; 2, above, means that
    // nothing was tried.
    return Failures ? 1 : 0;
}
