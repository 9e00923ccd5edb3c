// Readers handing their records to a real reversibility writer, read back
// with the test-side document reader: what a parsed file leaves in the
// document (name, header, trailer, padding bits, size, MD5) and what reaches
// the hash store.
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/hashes.h"
#include "reversibility/reversibility_writer.h"
#include "formats/unknown.h"
#include "formats/wav.h"

#include "core/errors.h"
#include "core/md5_context.h"
#include "dpx_fixture.h"
#include "support/reversibility_test_reader.h"
#include "riff_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace
{

using bytes = std::vector<uint8_t>;
namespace tr = test_reversibility;

std::array<uint8_t, 16> Md5Of(const bytes& Data)
{
    md5_context Context;
    MD5_Init(&Context);
    MD5_Update(&Context, Data.data(), (unsigned long)Data.size());
    std::array<uint8_t, 16> Digest;
    MD5_Final(Digest.data(), &Context);
    return Digest;
}

struct document_file
{
    test_support::temp_dir Dir;
    errors Registry;
    reversibility_writer Writer;

    explicit document_file(int Mode)
    {
        Writer.Name = Dir.File("doc.inkwashed_reversibility_data");
        Writer.Channel.Errors = &Registry;
        Writer.Mode = Mode;
    }
    tr::document Read()
    {
        Writer.Close();
        std::string Data = test_support::ReadFile(Writer.Name);
        tr::document Doc;
        std::string Error;
        EXPECT_TRUE(tr::ReadDocument((const uint8_t*)Data.data(), Data.size(), Doc, Error)) << Error;
        return Doc;
    }
};

void ParseDpx(dpx& Reader, const bytes& File, const std::string& Name, uint64_t Order)
{
    Reader.FileName = Name;
    Reader.OrderNumber = Order;
    Reader.Parse(buffer_view(File.data(), File.size()));
}

} // namespace

TEST(ReaderHandOff, VersionIsTheWritersMode)
{
    unknown Reader;
    EXPECT_EQ(Reader.Version(), 0);
    reversibility_writer Writer;
    Reader.Writer = &Writer;
    for (int Mode : {0, 1, 2})
    {
        Writer.Mode = Mode;
        EXPECT_EQ(Reader.Version(), Mode);
    }
}

// A DPX sequence parsed with a writer and hashing: the first file opens the
// track with its bases, every file's block reads back exactly, the further
// files arrive from two threads and are still written in order,
// an unsupported file keeps its place without name and MD5, and every
// supported file's MD5 reaches the hash store.
TEST(ReaderHandOff, DpxSequenceThroughTheWriter)
{
    document_file Doc(0);
    hashes Store(&Doc.Registry);

    std::vector<bytes> Files;
    std::vector<std::string> Names;
    for (int i = 0; i < 5; i++)
    {
        dpx_fixture::spec Spec;
        Spec.SetRow(dpx::Raw_RGB_10_FilledA_BE);
        Spec.Width = 16;
        Spec.Height = 3;
        Spec.Seed = 10 + i;
        Spec.Creator = "scan " + std::to_string(i);
        if (i % 2)
            Spec.Trailer = bytes(3 + i, uint8_t(0x50 + i));
        // Set padding bits in some files: they travel as in-data.
        Spec.PaddingDensity = i == 0 || i == 3 ? 3000 : 0;
        bytes File = dpx_fixture::Make(Spec).Bytes;
        if (i == 4)
            File.resize(File.size() - 1); // payload cut short: unsupported
        Files.push_back(File);
        Names.push_back("reel/scan_" + std::to_string(1000 + i) + ".dpx");
    }
    // Listed digests: the store is closed after the parse and compares. The
    // unsupported file is hashed too (it is a DPX file all the same), but its
    // record carries no MD5.
    for (int i = 0; i < 5; i++)
        Store.FromHashFile(Names[i], Md5Of(Files[i]).data());

    dpx First(&Doc.Registry);
    First.ActionFlags.set(Action_Encode);
    First.ActionFlags.set(Action_Hash);
    First.ActionFlags.set(Action_CheckPadding);
    First.HashStore = &Store;
    First.Writer = &Doc.Writer;
    Doc.Writer.ResetTrack();
    ParseDpx(First, Files[0], Names[0], 0);
    ASSERT_TRUE(First.IsSupported());

    // Two parsing threads, each with its own reader, taking files in turn as
    // the sequence workers do; either may hand in before the other.
    auto Worker = [&](std::vector<int> Order) {
        dpx Reader(&Doc.Registry);
        Reader.ActionFlags = First.ActionFlags;
        Reader.HashStore = &Store;
        Reader.InitFrom(First);
        for (int i : Order)
            ParseDpx(Reader, Files[i], Names[i], i);
    };
    std::thread A(Worker, std::vector<int>{2, 4});
    std::thread B(Worker, std::vector<int>{1, 3});
    A.join();
    B.join();

    EXPECT_TRUE(Store.NoMoreHashFiles());
    Store.Finish();
    // Only the cut file is reported, by the DPX reader under its name; every
    // listed digest was matched by an equal computed one.
    EXPECT_EQ(Doc.Registry.ReportText(),
              "\nError: undecodable DPX expected data size is bigger than real file size.\n       " + Names[4] + "\n");

    tr::document Read = Doc.Read();
    ASSERT_EQ(Read.tracks.size(), 1u);
    const tr::track& Track = Read.tracks[0];
    EXPECT_FALSE(Track.attached);
    EXPECT_FALSE(Track.single);
    EXPECT_EQ(std::string(Track.base_name.begin(), Track.base_name.end()), Names[0]);
    EXPECT_EQ(Track.base_before, bytes(Files[0].begin(), Files[0].begin() + 2048));
    EXPECT_TRUE(Track.base_after.empty());
    ASSERT_EQ(Track.files.size(), 5u);
    for (int i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        dpx_fixture::spec Spec;
        const tr::file& F = Track.files[i];
        dpx Check(nullptr);
        Check.ActionFlags.set(Action_Encode);
        Check.ActionFlags.set(Action_CheckPadding);
        Check.KeepHandOff = true;
        Check.Parse(buffer_view(Files[i].data(), Files[i].size()));
        const auto& Expected = Check.LastHandOff();
        EXPECT_EQ(F.name, Names[i]);
        EXPECT_TRUE(F.masked_name);
        EXPECT_EQ(F.before, bytes(Files[i].begin(), Files[i].begin() + 2048));
        EXPECT_EQ(F.after, bytes(Expected.After.Data(), Expected.After.Data() + Expected.After.Size()));
        EXPECT_EQ(F.after.size(), i % 2 ? 3u + i : 0u);
        EXPECT_EQ(F.in, bytes(Expected.In.Data(), Expected.In.Data() + Expected.In.Size()));
        EXPECT_EQ(!F.in.empty(), i == 0 || i == 3);
        ASSERT_TRUE(F.md5);
        EXPECT_EQ(*F.md5, Md5Of(Files[i]));
        EXPECT_FALSE(F.size);
    }
    // The unsupported file: an empty block in its place.
    const tr::file& Cut = Track.files[4];
    EXPECT_TRUE(Cut.name.empty());
    EXPECT_TRUE(Cut.before.empty());
    EXPECT_FALSE(Cut.md5);
    EXPECT_TRUE(Doc.Writer.FirstFile_HasInData());
}

// Hashing off: no MD5 in the document, none given to the store.
TEST(ReaderHandOff, DpxWithoutHashing)
{
    document_file Doc(0);
    hashes Store(&Doc.Registry);
    Store.ComputedAsReference = true;
    dpx_fixture::spec Spec;
    bytes File = dpx_fixture::Make(Spec).Bytes;
    dpx Reader(&Doc.Registry);
    Reader.ActionFlags.set(Action_Encode);
    Reader.HashStore = &Store;
    Reader.Writer = &Doc.Writer;
    ParseDpx(Reader, File, "a.dpx", 0);
    ASSERT_TRUE(Reader.IsSupported());
    EXPECT_FALSE(Reader.MD5_Computed);
    // A computed reference store with nothing computed reports the restored
    // file as unlisted: the parse gave it nothing.
    Store.NoMoreHashFiles();
    Store.FromComputedHash("a.dpx", Md5Of(File).data());
    EXPECT_NE(Doc.Registry.ReportText().find("not listed"), std::string::npos);

    tr::document Read = Doc.Read();
    ASSERT_EQ(Read.tracks.size(), 1u);
    ASSERT_EQ(Read.tracks[0].files.size(), 1u);
    EXPECT_EQ(Read.tracks[0].files[0].name, "a.dpx");
    EXPECT_FALSE(Read.tracks[0].files[0].md5);
}

// A file of no known format: an attachment with its size in version 1, with
// its bytes in version 2; its MD5 in both and in the hash store.
TEST(ReaderHandOff, UnknownInBothVersions)
{
    struct version_case
    {
        int Mode;
        size_t Size;
    };
    for (version_case Case : {version_case{0, 100}, version_case{2, 100}, version_case{0, 0}, version_case{2, 0},
                              version_case{1, 33}})
    {
        SCOPED_TRACE(std::to_string(Case.Mode) + " " + std::to_string(Case.Size));
        document_file Doc(Case.Mode);
        hashes Store(&Doc.Registry);
        Store.ComputedAsReference = true;
        bytes File(Case.Size);
        for (size_t i = 0; i < File.size(); i++)
            File[i] = uint8_t(i * 7 + 1);

        // A DPX track is open: the attachment must not become one of its blocks.
        dpx_fixture::spec Spec;
        bytes Picture = dpx_fixture::Make(Spec).Bytes;
        dpx Video(nullptr);
        Video.ActionFlags.set(Action_Encode);
        Video.Writer = &Doc.Writer;
        ParseDpx(Video, Picture, "v/0001.dpx", 0);

        unknown Reader;
        Reader.ActionFlags.set(Action_Encode);
        Reader.ActionFlags.set(Action_Hash);
        Reader.HashStore = &Store;
        Reader.Writer = &Doc.Writer;
        Reader.FileName = "v/notes.txt";
        EXPECT_FALSE(Reader.Parse(buffer_view(File.data(), File.size())));

        Store.NoMoreHashFiles();
        Store.FromComputedHash("v/notes.txt", Md5Of(File).data());
        Store.Finish();
        EXPECT_EQ(Doc.Registry.ReportText(), "");

        tr::document Read = Doc.Read();
        ASSERT_EQ(Read.tracks.size(), 2u);
        EXPECT_EQ(Read.tracks[0].files.size(), 1u);
        const tr::track& Attached = Read.tracks[1];
        EXPECT_TRUE(Attached.attached);
        ASSERT_EQ(Attached.files.size(), 1u);
        const tr::file& F = Attached.files[0];
        EXPECT_EQ(F.name, "v/notes.txt");
        ASSERT_TRUE(F.md5);
        EXPECT_EQ(*F.md5, Md5Of(File));
        if (Case.Mode == 2)
        {
            EXPECT_EQ(F.in, File);
            // Only an empty file needs its size: no in-data says nothing.
            if (Case.Size)
                EXPECT_FALSE(F.size);
            else
                EXPECT_EQ(F.size, 0u);
        }
        else
        {
            EXPECT_TRUE(F.in.empty());
            EXPECT_EQ(F.size, Case.Size);
        }
    }
}

// Records that stand alone: an AVI file, the run's first record, in the
// segment element with its bytes outside the payloads and its size; then a
// WAV file in a track element of its own, holding its header and trailer.
TEST(ReaderHandOff, ContainerAndAudioThroughTheWriter)
{
    document_file Doc(0);
    riff_fixture::avi_layout Layout;
    riff_fixture::fmt Mono;
    Mono.Channels = 1;
    Mono.Bits = 8;
    Layout.Streams = {riff_fixture::VideoStream(48, 4), riff_fixture::AudioStream(Mono)};
    Layout.Movi = {{"00dc", 512, {}}, {"01wb", 1921, {}}, {"00dc", 512, {}}, {"01wb", 7, {}}};
    riff_fixture::avi_file Avi = riff_fixture::Avi(Layout);
    bytes Outside;
    uint64_t From = 0;
    for (const auto& Payload : Avi.Payloads)
    {
        Outside.insert(Outside.end(), Avi.Bytes.begin() + From, Avi.Bytes.begin() + Payload.Offset);
        From = Payload.Offset + Payload.Size;
    }
    Outside.insert(Outside.end(), Avi.Bytes.begin() + From, Avi.Bytes.end());

    avi Container(&Doc.Registry);
    Container.ActionFlags.set(Action_Encode);
    Container.ActionFlags.set(Action_Hash);
    Container.Writer = &Doc.Writer;
    Container.FileName = "clip.avi";
    Doc.Writer.ResetTrack();
    Container.Parse(buffer_view(Avi.Bytes.data(), Avi.Bytes.size()));
    ASSERT_TRUE(Container.IsSupported()) << Doc.Registry.ReportText();

    riff_fixture::fmt Stereo;
    bytes Trailer = {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'};
    bytes Wave = riff_fixture::Wav(Stereo, 4800, Trailer);
    wav Audio(&Doc.Registry);
    Audio.ActionFlags.set(Action_Encode);
    Audio.Writer = &Doc.Writer;
    Audio.FileName = "sound/take.wav";
    Doc.Writer.ResetTrack();
    Audio.Parse(buffer_view(Wave.data(), Wave.size()));
    ASSERT_TRUE(Audio.IsSupported()) << Doc.Registry.ReportText();

    EXPECT_EQ(Doc.Registry.ReportText(), "");
    tr::document Read = Doc.Read();
    ASSERT_TRUE(Read.segment_file);
    EXPECT_EQ(Read.segment_file->name, "clip.avi");
    EXPECT_EQ(Read.segment_file->in, Outside);
    EXPECT_EQ(Read.segment_file->size, Avi.Bytes.size());
    ASSERT_TRUE(Read.segment_file->md5);
    EXPECT_EQ(*Read.segment_file->md5, Md5Of(Avi.Bytes));

    ASSERT_EQ(Read.tracks.size(), 1u);
    const tr::track& Track = Read.tracks[0];
    EXPECT_TRUE(Track.single);
    EXPECT_FALSE(Track.attached);
    EXPECT_TRUE(Track.base_before.empty());
    ASSERT_EQ(Track.files.size(), 1u);
    const tr::file& F = Track.files[0];
    EXPECT_EQ(F.name, "sound/take.wav");
    EXPECT_FALSE(F.masked_before);
    ASSERT_EQ(F.before.size() + 4800 + F.after.size(), Wave.size());
    EXPECT_EQ(F.before, bytes(Wave.begin(), Wave.begin() + F.before.size()));
    EXPECT_EQ(F.after, bytes(Wave.end() - F.after.size(), Wave.end()));
    EXPECT_EQ(F.after, Trailer);
    EXPECT_FALSE(F.md5);
}
