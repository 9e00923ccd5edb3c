// The track decoder end to end, without the Matroska walk: source files made
// by independent tools are analysed by the readers into a reversibility-data
// document, which is fed to stores as the Matroska reader feeds them; ffmpeg
// encodes the same files to FFV1 or FLAC; the track decoder restores the
// files from the stores and the streams, and every file must come back bit
// for bit. Then the reports of missing, extra and short tracks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/filemap.h"
#include "core/md5_context.h"
#include "core/thread_pool.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "decode/ffmpeg/ffmpeg_decode_failure.h"
#include "decode/ffmpeg/ffmpeg_functions.h"
#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/hashes.h"
#include "reversibility/reversibility_writer.h"
#include "formats/tiff.h"
#include "formats/wav.h"
#include "matroska/block_data.h"
#include "matroska/frame_writer.h"
#include "matroska/track_info.h"
#include "formats/dpx_fixture.h"
#include "formats/reversibility_test_feeder.h"
#include "support/ebml_builder.h"
#include "matroska_fixture.h"
#include "support/ffv1_streams.h"
#include "support/flac_streams.h"
#include "support/temp_dir.h"

namespace
{

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

bytes FileBytes(const std::string& path)
{
    std::string s = test_support::ReadFile(path);
    return bytes(s.begin(), s.end());
}

void Need(const char* program)
{
    ASSERT_TRUE(test_support::HaveProgram(program)) << program << " is missing (tools/deps.txt; run make deps)";
}

// Rows of the DPX fixture's flavour table.
constexpr int Dpx_RGB_10_BE = 2;
constexpr int Dpx_RGBA_16_BE = 15;
constexpr int Dpx_Y_8 = 16;

// DPX files of one flavour row and size below dir, each with samples of its
// own.
void DpxFiles(const test_support::temp_dir& dir, const std::vector<std::string>& names, int row, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i < names.size(); i++)
    {
        dpx_fixture::spec spec;
        spec.SetRow(row);
        spec.Width = width;
        spec.Height = height;
        spec.Seed = uint32_t(i + 1);
        const std::vector<uint8_t> bytes = dpx_fixture::Make(spec).Bytes;
        dir.Write(names[i], bytes.data(), bytes.size());
    }
}

// The analysis side: every source file through its reader into one
// reversibility-data document, then the document fed to stores.
struct document
{
    test_support::temp_dir dir;
    errors registry;
    std::string data; // the document's bytes; the stores point into them
    test_reversibility::fed_document fed;

    // files: relative names below source; make: a reader per file.
    void Analyse(const std::string& source, const std::vector<std::string>& files,
                 const std::function<std::unique_ptr<input_base_uncompressed>()>& make, bool sequence)
    {
        {
            reversibility_writer writer;
            writer.Name = dir.File("doc");
            writer.Channel.Errors = &registry;
            std::unique_ptr<input_base_uncompressed> first;
            for (size_t i = 0; i < files.size(); i++)
            {
                std::unique_ptr<input_base_uncompressed> reader = make();
                reader->ActionFlags.set(Action_Encode);
                if (sequence && first)
                    reader->InitFrom(*first);
                else
                    reader->Writer = &writer;
                reader->FileName = files[i];
                reader->OrderNumber = i;
                filemap map;
                ASSERT_EQ(map.Open_ReadMode(source + "/" + files[i]), 0) << files[i];
                reader->Parse(map);
                ASSERT_TRUE(reader->IsSupported()) << files[i] << registry.ReportText();
                if (!first)
                    first = std::move(reader);
                if (!sequence)
                {
                    writer.ResetTrack();
                    first.reset();
                }
            }
        }
        ASSERT_EQ(registry.ReportText(), "");
        data = test_support::ReadFile(dir.File("doc"));
        std::string error;
        ASSERT_TRUE(test_reversibility::Feed(Base(), data.size(), fed, nullptr, error)) << error;
    }
    const uint8_t* Base() const { return reinterpret_cast<const uint8_t*>(data.data()); }
};

// The restoring side: one track decoder with its writer into `output`.
struct restore
{
    test_support::temp_dir output;
    errors registry;
    int answer = 1;
    frame_writer_owner owner;
    frame_writer writer{output.Path() + "/", &answer, nullptr, &owner, &registry};
    ThreadPool pool{3};
    std::unique_ptr<track_info> track;

    // extra: further action bits; a decoder choice among them replaces the
    // own decoder's.
    explicit restore(bool with_pool = true, action_flags extra = action_flags())
    {
        pool.init();
        action_flags flags = extra;
        flags.set(Action_Decode);
        if (!extra[Action_DecoderFFmpeg] && !extra[Action_DecoderVulkan] && !extra[Action_DecoderAuto])
            flags.set(Action_DecoderInternal);
        track = std::make_unique<track_info>(writer, flags, &registry, with_pool ? &pool : nullptr);
    }

    // The first track of the reversibility document `data` as this track's
    // store, with its codec ID; `data` stays the base of the store.
    void Store(const std::string& data, const char* codec_id)
    {
        test_reversibility::fed_document fed;
        std::string error;
        ASSERT_TRUE(test_reversibility::Feed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), fed, nullptr, error)) << error;
        track->store = std::move(fed.tracks[0]);
        track->SetFormat(codec_id);
    }

    // The first track of `doc` as an FFV1 video track of the size and the
    // configuration record of `stream`, ready for Init.
    void Video(document& doc, const test_support::ffv1_stream& stream)
    {
        track->store = std::move(doc.fed.tracks[0]);
        track->SetFormat("V_FFV1");
        track->SetWidth(stream.width);
        track->SetHeight(stream.height);
        track->OutOfBand(stream.record.data(), stream.record.size());
    }

    // Every block with its holder, as the Matroska reader hands them.
    void Blocks(const std::vector<bytes>& blocks)
    {
        auto blocks_pool = std::make_shared<block_pool>();
        for (const bytes& b : blocks)
        {
            auto* holder = new block_data(nullptr, blocks_pool, b.data(), b.size(), track->Padding(), false);
            track->Process(b.data(), b.size(), holder);
            holder->Release();
        }
    }
    std::string File(const std::string& name) const { return output.File(name); }
};

// ffmpeg's FFV1 of a numbered sequence.
test_support::ffv1_stream Ffv1(const test_support::temp_dir& dir, const std::string& pattern, const std::string& options = "-level 3 -slices 4")
{
    test_support::ffv1_stream stream;
    std::string message;
    EXPECT_TRUE(test_support::Ffv1_Encode(dir, "enc", "-i '" + pattern + "'", options, stream, message)) << message;
    return stream;
}

// A sequence of files through its reader, ffmpeg and the track decoder.
void SequenceRoundTrip(const std::string& source, const std::vector<std::string>& names, const std::string& pattern,
                       const std::function<std::unique_ptr<input_base_uncompressed>()>& make, action_flags extra = action_flags(),
                       bool with_pool = true, const std::string& options = "-level 3 -slices 4")
{
    document doc;
    doc.Analyse(source, names, make, true);
    ASSERT_EQ(doc.fed.tracks.size(), 1u);
    auto stream = Ffv1(doc.dir, pattern, options);
    ASSERT_EQ(stream.packets.size(), names.size());

    restore r(with_pool, extra);
    r.track->store = std::move(doc.fed.tracks[0]);
    r.track->SetFormat("V_FFV1");
    r.track->SetWidth(stream.width);
    r.track->SetHeight(stream.height);
    if (!stream.record.empty())
    {
        EXPECT_FALSE(r.track->OutOfBand(stream.record.data(), stream.record.size()));
        // The codec private data makes the wrapper, before the first block.
        ASSERT_NE(r.track->wrapper, nullptr);
    }
    ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    // libavcodec reads past the end of a block: the blocks carry its padding.
    EXPECT_EQ(r.track->Padding(), extra[Action_DecoderFFmpeg] ? 64u : 0u);
    r.Blocks(stream.packets);
    r.track->Finish(0);
    EXPECT_EQ(r.registry.ReportText(), "");
    for (const std::string& name : names)
        EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(source + "/" + name)) << name << " is not restored bit for bit";
}

} // namespace

TEST(TrackInfo, DpxSequenceFromFfmpeg)
{
    Need("ffmpeg");
    test_support::temp_dir src;
    fs::create_directories(src.File("reel"));
    ASSERT_EQ(test_support::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=48x32 -frames:v 3 -pix_fmt gbrp10be '" +
                                src.File("reel/scan_%04d.dpx") + "'"),
              0);
    const std::vector<std::string> names = {"reel/scan_0001.dpx", "reel/scan_0002.dpx", "reel/scan_0003.dpx"};
    auto make = [] { return std::make_unique<dpx>(nullptr); };
    SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.dpx"), make);
    // With the stored headers checked again frame by frame (no stored file
    // size: the size comes from the first decoded frame), and without pool.
    action_flags checks;
    checks.set(Action_Quorl);
    checks.set(Action_Coherency);
    SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.dpx"), make, checks);
    SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.dpx"), make, checks, false);
}

TEST(TrackInfo, DpxSequenceThroughTheHybridDecoder)
{
    Need("ffmpeg");
    std::string error;
    ASSERT_TRUE(FFmpeg_Load(&error)) << "the FFmpeg libraries are needed (tools/deps.txt): " << error;
    test_support::temp_dir src;
    std::vector<std::string> names;
    for (int i = 1; i <= 6; i++)
        names.push_back("reel/scan_000" + std::to_string(i) + ".dpx");
    DpxFiles(src, names, Dpx_RGB_10_BE, 48, 32);
    auto make = [] { return std::make_unique<dpx>(nullptr); };
    // The own decoder beside libavcodec on the processor, then libavcodec
    // alone; key frames every frame (any idle slot takes each) and every
    // other frame (warm-up copies, then frames that follow their key frame).
    for (bool internal : {true, false})
        for (const char* gop : {"1", "2"})
        {
            SCOPED_TRACE(std::string(internal ? "own decoder and " : "") + "libavcodec, -g " + gop);
            action_flags choice;
            choice.set(Action_DecoderFFmpeg);
            if (internal)
                choice.set(Action_DecoderInternal);
            DecodeFailure_Reset();
            const uint64_t before = DecoderStats().frames[decoder_ffmpeg_cpu].load();
            SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.dpx"), make, choice, true, std::string("-level 3 -slices 4 -g ") + gop);
            // Beside the own decoder with key frames every other frame,
            // libavcodec may get only its warm-up copy: the own decoder
            // takes the key frames while the copy decodes.
            if (!internal || std::string(gop) == "1")
            {
                EXPECT_GT(DecoderStats().frames[decoder_ffmpeg_cpu].load(), before) << "libavcodec delivered no frame";
            }
            EXPECT_EQ(DecodeFailure_DeviceIndex_Get(), -1);
        }
}

TEST(TrackInfo, ImageMagickTiffWithItsDirectoryAfterThePixels)
{
    Need("convert");
    Need("ffmpeg");
    test_support::temp_dir src;
    fs::create_directories(src.File("reel"));
    const std::vector<std::string> names = {"reel/scan_0001.tif", "reel/scan_0002.tif", "reel/scan_0003.tif"};
    for (const char* depth : {"8", "16"})
    {
        for (size_t i = 0; i < names.size(); i++)
            ASSERT_EQ(test_support::Run("convert -size 40x30 gradient:red-blue -rotate " + std::to_string(i * 90) + " -resize 40x30! -depth " +
                                        depth + " -compress none '" + src.File(names[i]) + "'"),
                      0);
        // The stored header of such a file is its 8-byte file header alone;
        // the directory is in the bytes after the payload.
        bytes first = FileBytes(src.File(names[0]));
        ASSERT_GT(first.size(), 8u);
        const uint32_t ifd = first[4] | first[5] << 8 | first[6] << 16 | uint32_t(first[7]) << 24;
        ASSERT_GT(ifd, 40u * 30u) << "this ImageMagick writes its directory first: the case is not made";
        auto make = [] { return std::make_unique<tiff>(nullptr); };
        SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.tif"), make);
        action_flags checks;
        checks.set(Action_Quorl);
        SequenceRoundTrip(src.Path(), names, src.File("reel/scan_%04d.tif"), make, checks);
    }
}

namespace
{

// A single audio file through its reader, ffmpeg's FLAC (or the samples as
// PCM blocks) and the track decoder.
// damaged: one byte of the middle block is changed; the file must then not
// be restored at all.
void AudioRoundTrip(const std::string& source, const std::string& name, const std::function<std::unique_ptr<input_base_uncompressed>()>& make,
                    const std::string& codec_id, size_t pcm_bytes_per_block = 0, bool damaged = false)
{
    document doc;
    doc.Analyse(source, {name}, make, false);
    ASSERT_EQ(doc.fed.tracks.size(), 1u);

    std::vector<bytes> blocks;
    bytes codec_private;
    if (codec_id == "A_FLAC")
    {
        test_support::flac_stream stream;
        std::string message;
        ASSERT_TRUE(test_support::Flac_Encode(doc.dir, "audio", source + "/" + name, stream, message)) << message;
        blocks = stream.frames;
        codec_private = stream.codec_private;
    }
    else
    {
        // The samples, cut in blocks as a muxer would.
        auto reader = make();
        reader->KeepHandOff = true;
        reader->ActionFlags.set(Action_Encode);
        bytes file = FileBytes(source + "/" + name);
        reader->Parse(buffer_view(file.data(), file.size()));
        const auto& h = reader->LastHandOff();
        const uint64_t begin = h.Before.Size(), end = file.size() - h.After.Size();
        for (uint64_t at = begin; at < end; at += pcm_bytes_per_block)
            blocks.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(std::min(end, at + pcm_bytes_per_block)));
    }

    restore r;
    r.track->store = std::move(doc.fed.tracks[0]);
    r.track->SetFormat(codec_id);
    if (!codec_private.empty())
    {
        EXPECT_FALSE(r.track->OutOfBand(codec_private.data(), codec_private.size()));
    }
    ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    if (damaged)
    {
        ASSERT_GE(blocks.size(), 3u);
        bytes& middle = blocks[blocks.size() / 2];
        middle[middle.size() / 2] ^= 0x10;
    }
    r.Blocks(blocks);
    r.track->Finish(0);
    if (damaged)
    {
        const std::string report = r.registry.ReportText();
        EXPECT_NE(report.find("frame (encoder can not decode it).\n       " + name + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       " + name + "\n"),
                  std::string::npos)
            << report;
        EXPECT_FALSE(fs::exists(r.File(name)));
        for (const auto& entry : fs::recursive_directory_iterator(r.output.Path()))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        return;
    }
    EXPECT_EQ(r.registry.ReportText(), "");
    EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(source + "/" + name)) << name << " is not restored bit for bit";
}

} // namespace

TEST(TrackInfo, WavAndAiffThroughFlacAndPcm)
{
    Need("sox");
    Need("ffmpeg");
    test_support::temp_dir src;
    fs::create_directories(src.File("sound"));
    struct audio_case
    {
        const char* file;
        const char* sox;
    } cases[] = {
        {"sound/take_16_2.wav", "-b 16 -c 2"},
        {"sound/take_24_6.wav", "-b 24 -c 6"},
        {"sound/take_16_1.aiff", "-b 16 -c 1"},
        {"sound/take_24_2.aiff", "-b 24 -c 2"},
    };
    for (const audio_case& c : cases)
    {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(test_support::Run(std::string("sox -R -n -r 48000 ") + c.sox + " '" + src.File(c.file) + "' synth 0.2 whitenoise 2>/dev/null"),
                  0);
        const bool is_wav = std::string(c.file).find(".wav") != std::string::npos;
        auto make = [is_wav]() -> std::unique_ptr<input_base_uncompressed> {
            if (is_wav)
                return std::make_unique<wav>(nullptr);
            return std::make_unique<aiff>(nullptr);
        };
        AudioRoundTrip(src.Path(), c.file, make, "A_FLAC");
        AudioRoundTrip(src.Path(), c.file, make, is_wav ? "A_PCM/INT/LIT" : "A_PCM/INT/BIG", 4800);
    }
}

// A FLAC block that does not decode keeps its sound file from its name:
// nothing of it stays.
TEST(TrackInfo, DamagedFlacBlock)
{
    Need("sox");
    Need("ffmpeg");
    test_support::temp_dir src;
    fs::create_directories(src.File("sound"));
    ASSERT_EQ(test_support::Run("sox -R -n -r 48000 -b 16 -c 2 '" + src.File("sound/t.wav") + "' synth 0.5 whitenoise 2>/dev/null"), 0);
    AudioRoundTrip(src.Path(), "sound/t.wav", [] { return std::make_unique<wav>(nullptr); }, "A_FLAC", 0, true);
}

namespace
{

// A DPX sequence of `count` files of one flavour row, its reversibility data
// and ffmpeg's FFV1 of it.
struct dpx_sequence
{
    test_support::temp_dir src;
    std::vector<std::string> names;
    document doc;
    test_support::ffv1_stream stream;

    explicit dpx_sequence(int count, int row = Dpx_Y_8, uint32_t width = 32, uint32_t height = 24, const std::string& options = "-level 3 -g 1")
    {
        for (int i = 1; i <= count; i++)
            names.push_back("reel/s_0" + std::to_string(i) + ".dpx");
        DpxFiles(src, names, row, width, height);
        doc.Analyse(src.Path(), names, [] { return std::make_unique<dpx>(nullptr); }, true);
        stream = Ffv1(doc.dir, src.File("reel/s_%02d.dpx"), options);
    }
    void Start(restore& r)
    {
        r.Video(doc, stream);
        ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    }
    // Every frame through the track, its store fed from `data` (the
    // document, changed), then the end of the track.
    void Restore(restore& r, const std::string& data)
    {
        ASSERT_NO_FATAL_FAILURE(r.Store(data, "V_FFV1"));
        r.track->SetWidth(stream.width);
        r.track->SetHeight(stream.height);
        r.track->OutOfBand(stream.record.data(), stream.record.size());
        ASSERT_FALSE(r.track->Init(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        r.Blocks(stream.packets);
        r.track->Finish(0);
    }
};

// A VFW CodecPrivate: a BITMAPINFOHEADER whose biSize is `size_field`, with
// the compression at offset 16, then the record and the `padding` bytes.
bytes VfwPrivate(const char* fourcc, const bytes& record, uint32_t size_field, size_t padding = 0)
{
    bytes header(40 + record.size() + padding, 0);
    for (int i = 0; i < 4; i++)
        header[i] = uint8_t(size_field >> (8 * i));
    std::memcpy(header.data() + 16, fourcc, 4);
    std::copy(record.begin(), record.end(), header.begin() + 40);
    return header;
}

} // namespace

TEST(TrackInfo, VfwHeaderNamesTheCodec)
{
    Need("ffmpeg");
    dpx_sequence seq(2, Dpx_Y_8, 32, 24, "-level 3");
    const test_support::ffv1_stream& stream = seq.stream;

    for (const char* fourcc : {"FFV1", "XVID"})
    {
        // biSize 40: a writer that does not count the record.
        bytes header = VfwPrivate(fourcc, stream.record, 40);
        restore r;
        std::string data = seq.doc.data;
        ASSERT_NO_FATAL_FAILURE(r.Store(data, "V_MS/VFW/FOURCC"));
        r.track->SetWidth(stream.width);
        r.track->SetHeight(stream.height);
        const bool ffv1 = std::string(fourcc) == "FFV1";
        EXPECT_EQ(r.track->OutOfBand(header.data(), header.size()), !ffv1);
        EXPECT_EQ(r.track->format, ffv1 ? TrackFormat_FFV1 : TrackFormat_None);
        EXPECT_EQ(r.track->Init(reinterpret_cast<const uint8_t*>(data.data()), data.size()), !ffv1);
        r.Blocks(stream.packets);
        r.track->Finish(0);
        if (ffv1)
        {
            EXPECT_EQ(r.registry.ReportText(), "");
            EXPECT_TRUE(FileBytes(r.File("reel/s_02.dpx")) == FileBytes(seq.src.File("reel/s_02.dpx")));
        }
        else
        {
            // Every block is a track of an unsupported format.
            const std::string report = r.registry.ReportText();
            EXPECT_NE(report.find("track format (unsupported)"), std::string::npos) << report;
        }
    }

    // Shorter than a BITMAPINFOHEADER, or a size beyond the data: refused.
    restore r;
    r.track->SetFormat("V_MS/VFW/FOURCC");
    bytes short_header(39, 0);
    EXPECT_TRUE(r.track->OutOfBand(short_header.data(), short_header.size()));
    restore r2;
    r2.track->SetFormat("V_MS/VFW/FOURCC");
    bytes big = VfwPrivate("FFV1", {}, 41);
    EXPECT_TRUE(r2.track->OutOfBand(big.data(), big.size()));
}

TEST(TrackInfo, VfwHeaderSizeEndsTheRecordBeforeItsPadding)
{
    // ffmpeg pads the record after the BITMAPINFOHEADER to an even length
    // with a zero that the header's size does not count. The record of
    // 16-bit RGBA in 24 slices ends its range-coded part on a byte whose
    // reading changes when the CRC-32 moves one byte along: with the padding
    // taken as a record byte, intra reads 2 and the decoder refuses it.
    Need("ffmpeg");
    dpx_sequence seq(2, Dpx_RGBA_16_BE, 48, 32, "-level 3 -coder 1 -context 1 -slices 24 -slicecrc 1 -g 1");
    const test_support::ffv1_stream& stream = seq.stream;
    ASSERT_EQ(stream.record.size() % 2, 1u) << "the record needs no padding: the case is not made";

    bytes header = VfwPrivate("FFV1", stream.record, uint32_t(40 + stream.record.size()), 1);

    restore r;
    r.track->store = std::move(seq.doc.fed.tracks[0]);
    r.track->SetFormat("V_MS/VFW/FOURCC");
    r.track->SetWidth(stream.width);
    r.track->SetHeight(stream.height);
    EXPECT_FALSE(r.track->OutOfBand(header.data(), header.size()));
    ASSERT_FALSE(r.track->Init(seq.doc.Base(), seq.doc.data.size()));
    r.Blocks(stream.packets);
    r.track->Finish(0);
    EXPECT_EQ(r.registry.ReportText(), "");
    for (const char* name : {"reel/s_01.dpx", "reel/s_02.dpx"})
        EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(seq.src.File(name))) << name << " is not restored bit for bit";
}

// A frame its decoder reports as not decodable: its file never takes its
// name, the others are restored; with output threads and without.
TEST(TrackInfo, DamagedVideoFrame)
{
    Need("ffmpeg");
    for (bool with_pool : {true, false})
    {
        SCOPED_TRACE(with_pool);
        dpx_sequence seq(4);
        restore r(with_pool);
        seq.Start(r);
        std::vector<bytes> blocks = seq.stream.packets;
        bytes& damaged = blocks[1];
        for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 8; i++)
            damaged[i] ^= 0x5A;
        r.Blocks(blocks);
        r.track->Finish(0);
        const std::string report = r.registry.ReportText();
        EXPECT_NE(report.find("frame (encoder can not decode it).\n       reel/s_02.dpx\n"), std::string::npos) << report;
        EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       reel/s_02.dpx\n"),
                  std::string::npos)
            << report;
        EXPECT_FALSE(fs::exists(r.File("reel/s_02.dpx")));
        for (const char* name : {"reel/s_01.dpx", "reel/s_03.dpx", "reel/s_04.dpx"})
            EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(seq.src.File(name))) << name;
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(r.output.Path()))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 3u);
    }
}

// The readers that check the stored headers while restoring name each file
// they report on by its stored name, on the reading thread and on the
// decoded-frame queue alike: here the conformance check of the first and
// third of four DPX files whose ditto key is out of range.
TEST(TrackInfo, StoredHeaderReportsNameTheirFile)
{
    Need("ffmpeg");
    test_support::temp_dir src;
    std::vector<std::string> names;
    for (int i = 1; i <= 4; i++)
    {
        names.push_back("reel/s_0" + std::to_string(i) + ".dpx");
        dpx_fixture::spec spec;
        spec.SetRow(Dpx_Y_8);
        spec.Width = 32;
        spec.Height = 24;
        spec.Seed = uint32_t(i);
        spec.DittoKey = i % 2 ? 5 : 1;
        const std::vector<uint8_t> file = dpx_fixture::Make(spec).Bytes;
        src.Write(names.back(), file.data(), file.size());
    }
    for (bool with_pool : {true, false})
    {
        SCOPED_TRACE(with_pool ? "pool" : "no pool");
        document doc;
        doc.Analyse(src.Path(), names, [] { return std::make_unique<dpx>(nullptr); }, true);
        auto stream = Ffv1(doc.dir, src.File("reel/s_%02d.dpx"), "-level 3 -g 1");
        action_flags checks;
        checks.set(Action_Quorl);
        restore r(with_pool, checks);
        r.Video(doc, stream);
        ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
        r.Blocks(stream.packets);
        r.track->Finish(0);

        const std::string expected = std::string("\nWarning: non-conforming DPX ") +
                                     ErrorMessage(error_kind::dpx, error_type::invalid, dpx_issue::invalid::DittoKey) +
                                     " (x2).\n       reel/s_01.dpx\n       reel/s_03.dpx\n";
        const std::string report = r.registry.ReportText();
        EXPECT_EQ(report, expected + "At least 1 file is not conform to specifications.\n");
        for (const std::string& name : names)
            EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(src.File(name))) << name;
    }
}

// Files of one block each decoded on the reading thread (a PCM track whose
// data describes a file per block, as crafted data may): each ends once its
// block is decoded, and each comes back whole.
TEST(TrackInfo, FilePerBlockOnTheReadingThread)
{
    Need("sox");
    test_support::temp_dir src;
    fs::create_directories(src.File("sound"));
    const std::vector<std::string> names = {"sound/t_1.wav", "sound/t_2.wav", "sound/t_3.wav"};
    std::string blocks_data;
    std::vector<bytes> blocks;
    for (const std::string& name : names)
    {
        ASSERT_EQ(test_support::Run("sox -R -n -r 48000 -b 16 -c 2 '" + src.File(name) + "' synth 0.02 whitenoise 2>/dev/null"), 0);
        bytes file = FileBytes(src.File(name));
        wav reader(nullptr);
        reader.KeepHandOff = true;
        reader.ActionFlags.set(Action_Encode);
        reader.Parse(buffer_view(file.data(), file.size()));
        const auto& h = reader.LastHandOff();
        ASSERT_EQ(h.In.Size(), 0u);
        ASSERT_EQ(h.After.Size(), 0u);
        const std::string header(file.begin(), file.begin() + std::ptrdiff_t(h.Before.Size()));
        blocks_data += test_support::EbmlElement(test_matroska::id::InkWashedBlock, test_matroska::RevPayload(test_matroska::id::RevFileName, name)
                                                                                     + test_matroska::RevPayload(test_matroska::id::BeforeData, header));
        blocks.emplace_back(file.begin() + std::ptrdiff_t(h.Before.Size()), file.end());
    }
    const std::string data = test_matroska::RevHeader() + test_matroska::RevSegment()
                           + test_support::EbmlElement(test_matroska::id::InkWashedTrack, std::string()) + blocks_data;
    restore r;
    ASSERT_NO_FATAL_FAILURE(r.Store(data, "A_PCM/INT/LIT"));
    ASSERT_FALSE(r.track->Init(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    r.Blocks(blocks);
    EXPECT_FALSE(r.track->writer->Mode[frame_writer::Mode_OutputOpen]);
    EXPECT_FALSE(r.track->writer->Mode[frame_writer::Mode_MorePieces]);
    r.track->Finish(0);
    EXPECT_EQ(r.registry.ReportText(), "");
    for (const std::string& name : names)
        EXPECT_TRUE(FileBytes(r.File(name)) == FileBytes(src.File(name))) << name;
}

TEST(TrackInfo, ExtraFrames)
{
    Need("ffmpeg");
    dpx_sequence seq(2);
    restore r;
    seq.Start(r);
    std::vector<bytes> blocks = seq.stream.packets;
    for (int i = 0; i < 3; i++)
        blocks.push_back(seq.stream.packets[0]);
    r.Blocks(blocks);
    r.track->Finish(0);
    const std::string report = r.registry.ReportText();
    EXPECT_NE(report.find("More video frames in source content than saved frame headers (x3)"), std::string::npos) << report;
    EXPECT_NE(report.find("extra frame in compressed file.\n       Track 0, 3 frames after reel/s_02.dpx\n"), std::string::npos) << report;
    EXPECT_TRUE(FileBytes(r.File("reel/s_02.dpx")) == FileBytes(seq.src.File("reel/s_02.dpx")));
}

TEST(TrackInfo, MissingFrames)
{
    Need("ffmpeg");
    dpx_sequence seq(5);
    restore r;
    seq.Start(r);
    r.Blocks({seq.stream.packets[0], seq.stream.packets[1]});
    r.track->Finish(0);
    const std::string report = r.registry.ReportText();
    EXPECT_NE(report.find("missing frame in compressed file.\n       reel/s_03.dpx\n       ...\n       reel/s_05.dpx\n"), std::string::npos)
        << report;
    EXPECT_TRUE(FileBytes(r.File("reel/s_01.dpx")) == FileBytes(seq.src.File("reel/s_01.dpx")));
    EXPECT_FALSE(fs::exists(r.File("reel/s_03.dpx")));
}

TEST(TrackInfo, AudioShorterThanItsHeaderSays)
{
    Need("sox");
    test_support::temp_dir src;
    fs::create_directories(src.File("sound"));
    ASSERT_EQ(test_support::Run("sox -R -n -r 48000 -b 16 -c 2 '" + src.File("sound/t.wav") + "' synth 0.05 whitenoise 2>/dev/null"), 0);
    document doc;
    doc.Analyse(src.Path(), {"sound/t.wav"}, [] { return std::make_unique<wav>(nullptr); }, false);
    bytes file = FileBytes(src.File("sound/t.wav"));
    wav reader(nullptr);
    reader.KeepHandOff = true;
    reader.ActionFlags.set(Action_Encode);
    reader.Parse(buffer_view(file.data(), file.size()));
    const uint64_t begin = reader.LastHandOff().Before.Size();
    const uint64_t samples = file.size() - begin - reader.LastHandOff().After.Size();

    restore r;
    r.track->store = std::move(doc.fed.tracks[0]);
    r.track->SetFormat("A_PCM/INT/LIT");
    ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    EXPECT_EQ(r.track->audio_size, samples);
    bytes block(file.begin() + std::ptrdiff_t(begin), file.begin() + std::ptrdiff_t(begin + samples - 4));
    r.Blocks({block});
    r.track->Finish(0);
    const std::string report = r.registry.ReportText();
    EXPECT_NE(report.find("audio size not same as in the file header (missing or extra audio in compressed file).\n       sound/t.wav (" +
                          std::to_string(samples - 4) + " bytes instead of " + std::to_string(samples) + ")\n"),
              std::string::npos)
        << report;
    // Short of the samples its header declares: not the file that was packed.
    EXPECT_NE(report.find("file not restored (incomplete or not exact: not written under its name).\n       sound/t.wav\n"), std::string::npos)
        << report;
    EXPECT_FALSE(fs::exists(r.File("sound/t.wav")));
}

TEST(TrackInfo, StoredSizeNoMemoryHoldsMakesTheHeaderUnreadable)
{
    test_support::temp_dir src;
    DpxFiles(src, {"reel/s_01.dpx"}, Dpx_Y_8, 32, 24);
    bytes file = FileBytes(src.File("reel/s_01.dpx"));
    dpx reader(nullptr);
    reader.KeepHandOff = true;
    reader.ActionFlags.set(Action_Encode);
    reader.Parse(buffer_view(file.data(), file.size()));
    ASSERT_TRUE(reader.IsSupported());

    // The header of the file, with a stored size of 2^60 bytes.
    document doc;
    {
        reversibility_writer writer;
        writer.Name = doc.dir.File("doc");
        reversibility_file_info info;
        info.FileName = "reel/s_01.dpx";
        info.BeforeData = reader.LastHandOff().Before.Data();
        info.BeforeData_Size = reader.LastHandOff().Before.Size();
        info.FileSize = uint64_t(1) << 60;
        writer.AddFile(info, 0);
    }
    doc.data = test_support::ReadFile(doc.dir.File("doc"));
    std::string error;
    ASSERT_TRUE(test_reversibility::Feed(doc.Base(), doc.data.size(), doc.fed, nullptr, error)) << error;

    restore r;
    r.track->store = std::move(doc.fed.tracks[0]);
    r.track->SetFormat("V_FFV1");
    ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    r.track->Finish(0);
    const std::string report = r.registry.ReportText();
    EXPECT_NE(report.find("Reversibility data Unreadable frame header"), std::string::npos) << report;
}

TEST(TrackInfo, AviVideoAndAudioIntoOneFile)
{
    Need("ffmpeg");
    test_support::temp_dir src;
    ASSERT_EQ(test_support::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=48x32:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                "-t 0.2 -c:v v210 -c:a pcm_s16le '" +
                                src.File("clip.avi") + "'"),
              0);
    document doc;
    doc.Analyse(src.Path(), {"clip.avi"}, [] { return std::make_unique<avi>(nullptr); }, false);
    ASSERT_TRUE(doc.fed.segment);
    reversibility& segment = *doc.fed.segment;
    segment.Rewind(doc.Base(), doc.data.size());

    // Where the payloads go: a header-only walk of the stored file without
    // its payloads, as the Matroska reader makes it.
    avi container(nullptr);
    container.ActionFlags.set(Action_Encode);
    container.ActionFlags.set(Action_HeaderOnly);
    buffer in_data = segment.Data(reversibility::Kind_InData);
    ASSERT_FALSE(container.Parse(buffer_view(in_data.Data(), in_data.Size())));
    ASSERT_TRUE(container.IsSupported());
    ASSERT_EQ(container.TrackCount(), 2u);

    auto video_stream = Ffv1(doc.dir, src.File("clip.avi"), "-level 3 -slices 4");
    test_support::flac_stream audio_stream;
    std::string message;
    ASSERT_TRUE(test_support::Flac_Encode(doc.dir, "audio", src.File("clip.avi"), audio_stream, message)) << message;

    restore r;
    track_info& video = *r.track;
    action_flags flags;
    flags.set(Action_Decode);
    flags.set(Action_DecoderInternal);
    track_info audio(r.writer, flags, &r.registry, &r.pool);

    video.SetFormat("V_FFV1");
    video.SetWidth(video_stream.width);
    video.SetHeight(video_stream.height);
    video.OutOfBand(video_stream.record.data(), video_stream.record.size());
    video.SetCompound(&segment, &container, RawFrame_AVI);
    audio.SetFormat("A_FLAC");
    audio.OutOfBand(audio_stream.codec_private.data(), audio_stream.codec_private.size());
    audio.SetCompound(&segment, &container, RawFrame_None);
    EXPECT_TRUE(video.IsCompound());
    ASSERT_FALSE(video.Init(doc.Base(), doc.data.size()));
    ASSERT_FALSE(audio.Init(doc.Base(), doc.data.size()));

    // Blocks of the two tracks interleaved, as in a Matroska cluster.
    auto blocks_pool = std::make_shared<block_pool>();
    auto give = [&](track_info& t, const bytes& b) {
        auto* holder = new block_data(nullptr, blocks_pool, b.data(), b.size(), t.Padding(), false);
        t.Process(b.data(), b.size(), holder);
        holder->Release();
    };
    const size_t v = video_stream.packets.size(), a = audio_stream.frames.size();
    for (size_t i = 0, j = 0; i < v || j < a;)
    {
        if (i < v && (j >= a || i * a <= j * v))
            give(video, video_stream.packets[i++]);
        else
            give(audio, audio_stream.frames[j++]);
    }
    video.Finish(0);
    audio.Finish(1);
    video.writer->Container_Finish();
    EXPECT_EQ(r.registry.ReportText(), "");
    EXPECT_TRUE(FileBytes(r.File("clip.avi")) == FileBytes(src.File("clip.avi"))) << "clip.avi is not restored bit for bit";
}

TEST(TrackInfo, StoredNamesStayInsideTheOutputFolder)
{
    Need("ffmpeg");
    test_support::temp_dir src;
    DpxFiles(src, {"s_01.dpx"}, Dpx_Y_8, 32, 24);
    bytes file = FileBytes(src.File("s_01.dpx"));
    dpx reader(nullptr);
    reader.KeepHandOff = true;
    reader.ActionFlags.set(Action_Encode);
    reader.Parse(buffer_view(file.data(), file.size()));
    ASSERT_TRUE(reader.IsSupported());

    // A name written on Windows that climbs out of the folder.
    document doc;
    {
        reversibility_writer writer;
        writer.Name = doc.dir.File("doc");
        reversibility_file_info info;
        info.FileName = "..\\..\\escape\\s_01.dpx";
        info.BeforeData = reader.LastHandOff().Before.Data();
        info.BeforeData_Size = reader.LastHandOff().Before.Size();
        info.AfterData = reader.LastHandOff().After.Data();
        info.AfterData_Size = reader.LastHandOff().After.Size();
        writer.AddFile(info, 0);
    }
    doc.data = test_support::ReadFile(doc.dir.File("doc"));
    std::string error;
    ASSERT_TRUE(test_reversibility::Feed(doc.Base(), doc.data.size(), doc.fed, nullptr, error)) << error;
    auto stream = Ffv1(doc.dir, src.File("s_%02d.dpx"), "-level 3");

    restore r;
    r.Video(doc, stream);
    ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
    r.Blocks(stream.packets);
    r.track->Finish(0);
    EXPECT_EQ(r.registry.ReportText(), "");
    EXPECT_TRUE(FileBytes(r.File("escape/s_01.dpx")) == file);
    EXPECT_FALSE(fs::exists(fs::path(r.output.Path()).parent_path() / "escape"));
}

namespace
{

// One EBML element of a document: where its header and content lie.
struct element_at
{
    uint64_t id = 0; // with its length marker
    size_t begin = 0, content = 0, end = 0;
};

bool ElementAt(const std::string& d, size_t pos, element_at& e)
{
    if (pos >= d.size())
        return false;
    const uint8_t first = uint8_t(d[pos]);
    size_t id_length = 1;
    while (id_length <= 4 && !(first & (0x80 >> (id_length - 1))))
        id_length++;
    if (id_length > 4 || pos + id_length >= d.size())
        return false;
    e.id = 0;
    for (size_t i = 0; i < id_length; i++)
        e.id = e.id << 8 | uint8_t(d[pos + i]);
    const size_t at = pos + id_length;
    const uint8_t size_first = uint8_t(d[at]);
    size_t size_length = 1;
    while (size_length <= 8 && !(size_first & (0x80 >> (size_length - 1))))
        size_length++;
    if (size_length > 8 || at + size_length > d.size())
        return false;
    uint64_t size = size_first & (0xFF >> size_length);
    for (size_t i = 1; i < size_length; i++)
        size = size << 8 | uint8_t(d[at + i]);
    e.begin = pos;
    e.content = at + size_length;
    if (size > d.size() - e.content)
        return false;
    e.end = e.content + size_t(size);
    return true;
}

// The document with the stored header (BeforeData, or its mask addition) of
// the n-th top-level element of that ID replaced by what change makes of its
// payload; the parent's size follows.
std::string ChangeStoredHeader(const std::string& doc, uint64_t parent_id, size_t n, const std::function<std::string(const std::string&)>& change)
{
    element_at top;
    for (size_t pos = 0; ElementAt(doc, pos, top); pos = top.end)
    {
        if (top.id != parent_id || n--)
            continue;
        element_at child;
        for (size_t at = top.content; at < top.end && ElementAt(doc, at, child); at = child.end)
        {
            if (child.id != 0x81 && child.id != 0x83)
                continue;
            const std::string payload = doc.substr(child.content, child.end - child.content);
            const std::string content = doc.substr(top.content, child.begin - top.content) +
                                        test_support::EbmlElement(child.id, change(payload)) + doc.substr(child.end, top.end - child.end);
            return doc.substr(0, top.begin) + test_support::EbmlElement(parent_id, content) + doc.substr(top.end);
        }
        ADD_FAILURE() << "the element has no stored header";
        return doc;
    }
    ADD_FAILURE() << "no such element in the document";
    return doc;
}

// Length of the VINT that begins a payload (the uncompressed length).
size_t VintLength(const std::string& payload)
{
    size_t length = 1;
    while (length <= 8 && !(uint8_t(payload[0]) & (0x80 >> (length - 1))))
        length++;
    return length;
}

// A zlib stream whose bytes are damaged.
std::string CorruptZlib(const std::string& payload)
{
    EXPECT_FALSE(payload.empty() || uint8_t(payload[0]) == 0x80) << "the header is stored as it is, not compressed: the case is not made";
    std::string out = payload;
    for (size_t i = VintLength(payload) + 2; i < out.size(); i++)
        out[i] = char(out[i] ^ 0x5A);
    return out;
}

// The same stream declaring 2^56 - 2 bytes, far more than it can give.
std::string OversizedLength(const std::string& payload)
{
    return std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8) + payload.substr(VintLength(payload));
}

constexpr uint64_t InkWashedTrack = 0x207274;
constexpr uint64_t InkWashedBlock = 0x207262;

} // namespace

// A frame whose stored header cannot be decompressed is reported once, by
// its name, and no file is made of it; the other frames of the sequence are
// restored, and the run has failed.
TEST(TrackInfo, UnreadableStoredHeaderOfOneFrame)
{
    Need("ffmpeg");
    dpx_sequence seq(3);
    struct damage_case
    {
        const char* what;
        std::string (*change)(const std::string&);
    } damages[] = {{"corrupt zlib data", CorruptZlib}, {"declared size beyond its limit", OversizedLength}};
    for (const damage_case& damage : damages)
        for (size_t bad : {size_t(0), size_t(1)})
            for (bool with_pool : {true, false})
            {
                SCOPED_TRACE(std::string(damage.what) + ", frame " + std::to_string(bad) + (with_pool ? "" : ", no pool"));
                action_flags checks;
                checks.set(Action_Quorl);
                restore r(with_pool, checks);
                seq.Restore(r, ChangeStoredHeader(seq.doc.data, InkWashedBlock, bad, damage.change));

                const std::string report = r.registry.ReportText();
                const std::string expected = "missing frame in compressed file.\n       " + seq.names[bad] + "\n";
                EXPECT_NE(report.find(expected), std::string::npos) << report;
                EXPECT_EQ(report.find(expected), report.rfind(expected)) << "reported more than once:\n" << report;
                EXPECT_EQ(report.find("Unreadable frame header"), std::string::npos) << report;
                EXPECT_TRUE(r.registry.HasErrors());
                for (size_t i = 0; i < seq.names.size(); i++)
                {
                    if (i == bad)
                        EXPECT_FALSE(fs::exists(r.File(seq.names[i]))) << seq.names[i] << " was written from bytes that are not there";
                    else
                        EXPECT_TRUE(FileBytes(r.File(seq.names[i])) == FileBytes(seq.src.File(seq.names[i])))
                            << seq.names[i] << " is not restored bit for bit";
                }
            }
}

// A frame whose stored header decodes but is no DPX header (its magic
// changed, or its bytes replaced) is named as an unreadable frame header and
// not restored; the others are, also when it is the first frame, whose
// header would give the layout of the track. When no frame's header is
// recognised, no file is restored and each is named.
TEST(TrackInfo, StoredHeaderNoReaderRecognises)
{
    Need("ffmpeg");
    dpx_sequence seq(3);
    // The stored mask addition replaced by one that changes the first bytes
    // of the header (its magic among them).
    auto not_dpx = [](const std::string&) { return test_support::EbmlStoredPayload(std::string(16, '\x07')); };
    struct damage_case
    {
        const char* what;
        std::vector<size_t> bad;
    } cases[] = {{"second frame", {1}}, {"first frame", {0}}, {"every frame", {0, 1, 2}}};
    for (const damage_case& c : cases)
        for (bool with_pool : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (with_pool ? "" : ", no pool"));
            std::string data = seq.doc.data;
            for (size_t bad : c.bad)
                data = ChangeStoredHeader(data, InkWashedBlock, bad, not_dpx);
            restore r(with_pool);
            // The MD5s stored with the files: a file refused for its header
            // is said once, not listed again as not present.
            hashes stored(&r.registry);
            stored.ReportAsErrors = true;
            for (const std::string& name : seq.names)
            {
                const bytes source = FileBytes(seq.src.File(name));
                md5_context context;
                MD5_Init(&context);
                MD5_Update(&context, source.data(), source.size());
                uint8_t digest[16];
                MD5_Final(digest, &context);
                stored.FromHashFile(name, digest);
            }
            ASSERT_TRUE(stored.NoMoreHashFiles());
            r.owner.ReversibilityHashes = &stored;
            seq.Restore(r, data);
            stored.Finish();

            const std::string report = r.registry.ReportText();
            EXPECT_TRUE(r.registry.HasErrors());
            EXPECT_EQ(report.find("not present"), std::string::npos) << report;
            for (size_t i = 0; i < seq.names.size(); i++)
            {
                const bool bad = std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end();
                const std::string named = "\n       " + seq.names[i] + "\n";
                EXPECT_EQ(report.find(named) != std::string::npos, bad) << report;
                EXPECT_EQ(report.find(named) == report.rfind(named), true) << seq.names[i] << " said twice:\n" << report;
                if (bad)
                    EXPECT_FALSE(fs::exists(r.File(seq.names[i]))) << seq.names[i] << " was written with a header that is not its own";
                else
                    EXPECT_TRUE(FileBytes(r.File(seq.names[i])) == FileBytes(seq.src.File(seq.names[i])))
                        << seq.names[i] << " is not restored bit for bit";
            }
            EXPECT_NE(report.find("Error: undecodable Reversibility data Unreadable frame header"), std::string::npos) << report;
        }
}

// The same for an audio file, stored whole in its track element: no piece
// of it is written.
TEST(TrackInfo, UnreadableStoredHeaderOfAnAudioFile)
{
    Need("sox");
    test_support::temp_dir src;
    fs::create_directories(src.File("sound"));
    ASSERT_EQ(test_support::Run("sox -R -n -r 48000 -b 16 -c 2 '" + src.File("sound/t.wav") + "' synth 0.05 whitenoise 2>/dev/null"), 0);
    document doc;
    doc.Analyse(src.Path(), {"sound/t.wav"}, [] { return std::make_unique<wav>(nullptr); }, false);
    bytes file = FileBytes(src.File("sound/t.wav"));
    wav reader(nullptr);
    reader.KeepHandOff = true;
    reader.ActionFlags.set(Action_Encode);
    reader.Parse(buffer_view(file.data(), file.size()));
    const uint64_t begin = reader.LastHandOff().Before.Size();
    const uint64_t end = file.size() - reader.LastHandOff().After.Size();
    bytes samples(file.begin() + std::ptrdiff_t(begin), file.begin() + std::ptrdiff_t(end));

    // A WAV header of 44 bytes may be stored as it is: a compressed one is
    // then made of it by hand, and damaged.
    auto compressed_then_damaged = [](const std::string& payload) {
        if (!payload.empty() && uint8_t(payload[0]) != 0x80)
            return CorruptZlib(payload);
        const std::string header = payload.substr(1);
        std::string zlib(compressBound(uLong(header.size())), '\0');
        uLongf zlib_size = uLongf(zlib.size());
        EXPECT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &zlib_size, reinterpret_cast<const Bytef*>(header.data()), uLong(header.size())),
                  Z_OK);
        zlib.resize(zlib_size);
        return CorruptZlib(test_support::EbmlSize(header.size()) + zlib);
    };
    std::string data = ChangeStoredHeader(doc.data, InkWashedTrack, 0, compressed_then_damaged);
    restore r;
    ASSERT_NO_FATAL_FAILURE(r.Store(data, "A_PCM/INT/LIT"));
    ASSERT_FALSE(r.track->Init(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    r.Blocks({samples});
    r.track->Finish(0);
    const std::string report = r.registry.ReportText();
    const std::string expected = "missing frame in compressed file.\n       sound/t.wav\n";
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_EQ(report.find(expected), report.rfind(expected)) << report;
    EXPECT_TRUE(r.registry.HasErrors());
    EXPECT_FALSE(fs::exists(r.File("sound/t.wav")));
}

namespace
{

// Peak resident memory of the process, in bytes.
uint64_t PeakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss) * 1024;
}

} // namespace

// A stored file size that the stored header and a picture of the track's
// size cannot make is an unreadable header, and no image of that size is
// made; the real size is accepted. Once the layout is known, every later
// file is held to the payload of that layout.
TEST(TrackInfo, StoredSizeBeyondTheLayout)
{
    Need("ffmpeg");
    test_support::temp_dir src;
    const std::vector<std::string> names = {"reel/s_01.dpx", "reel/s_02.dpx"};
    DpxFiles(src, names, Dpx_Y_8, 32, 24);
    bytes file = FileBytes(src.File(names[0]));
    dpx reader(nullptr);
    reader.KeepHandOff = true;
    reader.ActionFlags.set(Action_Encode);
    reader.Parse(buffer_view(file.data(), file.size()));
    ASSERT_TRUE(reader.IsSupported());
    const uint64_t real = file.size();

    struct size_case
    {
        uint64_t first, second;
        bool reported;
    } cases[] = {
        {real, real, false},
        {real + (uint64_t(1) << 20), real, true},
        {real + (uint64_t(1) << 30), real, true},
        {uint64_t(1) << 62, real, true},
        {UINT64_MAX - 1, real, true},
        // The probe allows the largest layout of any picture reader; the
        // later files, a payload of the gray flavour found.
        {real, real + 1, true},
    };
    test_support::ffv1_stream stream;
    for (const size_case& c : cases)
    {
        SCOPED_TRACE("stored sizes " + std::to_string(c.first) + ", " + std::to_string(c.second));
        document doc;
        {
            reversibility_writer writer;
            writer.Name = doc.dir.File("doc");
            for (size_t i = 0; i < names.size(); i++)
            {
                bytes each = FileBytes(src.File(names[i]));
                dpx one(nullptr);
                one.KeepHandOff = true;
                one.ActionFlags.set(Action_Encode);
                one.Parse(buffer_view(each.data(), each.size()));
                reversibility_file_info info;
                info.FileName = names[i];
                info.BeforeData = one.LastHandOff().Before.Data();
                info.BeforeData_Size = one.LastHandOff().Before.Size();
                info.FileSize = i ? c.second : c.first;
                writer.AddFile(info, i);
            }
        }
        doc.data = test_support::ReadFile(doc.dir.File("doc"));
        std::string error;
        ASSERT_TRUE(test_reversibility::Feed(doc.Base(), doc.data.size(), doc.fed, nullptr, error)) << error;
        if (stream.packets.empty())
            stream = Ffv1(doc.dir, src.File("reel/s_%02d.dpx"), "-level 3");
        ASSERT_EQ(stream.packets.size(), names.size());

        action_flags checks;
        checks.set(Action_Quorl);
        restore r(true, checks);
        r.Video(doc, stream);
        const uint64_t peak_before = PeakMemory();
        ASSERT_FALSE(r.track->Init(doc.Base(), doc.data.size()));
        r.Blocks(stream.packets);
        r.track->Finish(0);
        EXPECT_LT(PeakMemory() - peak_before, uint64_t(64) << 20) << "an image of the stored size was made";
        const std::string report = r.registry.ReportText();
        EXPECT_EQ(report.find("Reversibility data Unreadable frame header") != std::string::npos, c.reported) << report;
    }
}
