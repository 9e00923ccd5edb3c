/*
 * Drives the reversibility writer with small made-up records, closes the document and checks the
 * result, mostly by decoding the file with the test reader and once byte for byte. The fixture
 * owns the target directory, the error report and the writer; a test fills in record descriptions,
 * hands them to AddFile, then calls Document or Finish, which closes the writer before the file is
 * read. Records with order numbers may come from several threads, so those tests run under a
 * watchdog that ends the process on a hang. The last tests append a finished first-pass file to
 * another file as version 2 data and check that an unusable source leaves the target alone.
 */
#include "reversibility/reversibility_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/errors.h"
#include "core/filemap.h"
#include "support/reversibility_test_reader.h"
#include "support/temp_dir.h"

namespace
{

using bytes = std::vector<uint8_t>;
using test_support::ReadFile;
namespace tr = test_reversibility;

bytes Bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

struct fixture
{
    test_support::temp_dir dir;
    errors reg;
    // Declared after dir and reg, so it is destroyed before them: the writer holds a pointer to
    // reg and writes into dir, and both must outlive it.
    std::unique_ptr<reversibility_writer> writer{new reversibility_writer};

    fixture()
    {
        writer->Name = dir.File("doc.inkwashed_reversibility_data");
        writer->Channel.Errors = &reg;
    }
    std::string Finish()
    {
        // The file is read only after Close, so add every record before calling Finish or
        // Document.
        writer->Close();
        return ReadFile(writer->Name);
    }
    tr::document Document()
    {
        std::string data = Finish();
        tr::document doc;
        std::string error;
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that has
        // a result. After a decoding error the caller still gets a partly filled document, which
        // is why tests assert the track and file counts before indexing.
        EXPECT_TRUE(tr::ReadDocument(reinterpret_cast<const uint8_t*>(data.data()), data.size(), doc, error)) << error;
        return doc;
    }
};

// Describes an image-like record, with NoMask left at its default. The description holds bare
// pointers into before and after, so both vectors must stay alive and unresized while AddFile
// reads them.
reversibility_file_info Masked(const std::string& name, const bytes& before, const bytes& after)
{
    reversibility_file_info info;
    info.FileName = name;
    info.BeforeData = before.data();
    info.BeforeData_Size = before.size();
    info.AfterData = after.data();
    info.AfterData_Size = after.size();
    return info;
}

// Describes a record with masking turned off and no data at all. Tests add header, trailer,
// in-between data or the attachment flag to the returned copy as they need.
reversibility_file_info Audio(const std::string& name)
{
    reversibility_file_info info;
    info.NoMask = true;
    info.FileName = name;
    return info;
}

// Fails the test instead of hanging when the work does not end within a few
// seconds. The waiting thread cannot be abandoned (the future would wait for
// it on destruction), so the process ends right away.
void FinishesSoon(std::future<void>& done, const char* what)
{
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        std::fprintf(stderr, "%s hangs\n", what);
        // _Exit runs no destructors, which is what avoids the wait in the future, but it also need
        // not flush streams, so the message is pushed out first.
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// Pins the exact encoding, which a round trip could not do: a mistake shared by writer and reader
// would go unnoticed there.
TEST(ReversibilityWriter, SmallDocumentByteExact)
{
    fixture f;
    reversibility_file_info a;
    a.NoMask = true;
    a.Attachment = true;
    a.FileName = "a";
    a.FileSize = 0;
    f.writer->AddFile(a);
    std::string out = f.Finish();

    std::string version = INKWASHED_VERSION;
    // The header's size byte 0x94 is the length marker 0x80 plus 20 content bytes: 12 for the
    // document type element (2 ID bytes, 1 size byte, 9 letters) and 4 for each of the two version
    // elements.
    bytes expected{0x1A, 0x45, 0xDF, 0xA3, 0x94, 0x42, 0x82, 0x89, 'i', 'n', 'k', 'w', 'a', 's', 'h',
                   'e',  'd',  0x42, 0x87, 0x81, 0x01, 0x42, 0x85, 0x81, 0x01};
    // The version text is taken from the build, so its length goes into the size byte at run time.
    // One-byte sizes work only below 127, which holds for the version and for the whole segment
    // content as long as the version text stays short.
    bytes segment{0xF0, 0x89, 'I', 'N', 'K', 'w', 'a', 's', 'h', 'e', 'd', 0xF1, uint8_t(0x80 | version.size())};
    segment.insert(segment.end(), version.begin(), version.end());
    expected.insert(expected.end(), {0x20, 0x72, 0x73, uint8_t(0x80 | segment.size())});
    expected.insert(expected.end(), segment.begin(), segment.end());
    // The track holds 7 bytes: 4 for the name and 3 for the size. The name's payload is 2 bytes
    // long, a zero VINT (0x80) that marks it as stored unchanged and then the letter itself. The
    // file size 0 is still written, as one zero byte.
    expected.insert(expected.end(), {0x20, 0x72, 0x61, 0x87, 0x90, 0x82, 0x80, 'a', 0xB0, 0x81, 0x00});
    EXPECT_EQ(Bytes(out), expected);
    EXPECT_EQ(f.reg.ReportText(), "");
}

TEST(ReversibilityWriter, ImageSequenceRoundTrip)
{
    fixture f;
    bytes h0(2048, 0), h1(2048, 0), h2(1000, 3), t0{1, 2, 3}, none;
    // The two headers differ in one byte: at index 100, h0 has 700 mod 256 = 188 and h1 has 189.
    // That is the near-identical case a mask is meant for, while h2 differs in both length and
    // content.
    for (size_t i = 0; i < h0.size(); i++)
        h0[i] = uint8_t(i * 7), h1[i] = uint8_t(i * 7 + (i == 100));
    bytes in{0xAA, 0xBB};
    auto r0 = Masked("seq/f_0001.dpx", h0, t0);
    r0.InData = in.data();
    r0.InData_Size = in.size();
    auto r1 = Masked("seq/f_0002.dpx", h1, none);
    auto r2 = Masked("seq/f_0003.dpxx", h2, t0);
    reversibility_file_info r3; // an unsupported file of the sequence: an empty block
    f.writer->AddFile(r0, 0);
    EXPECT_TRUE(f.writer->FirstFile_HasInData());
    f.writer->AddFile(r1, 1);
    f.writer->AddFile(r2, 2);
    f.writer->AddFile(r3, 3);
    // The reader gives back full names and headers, so the comparisons below show that masking
    // loses nothing.
    tr::document doc = f.Document();
    EXPECT_EQ(doc.doc_type, "inkwashed");
    EXPECT_EQ(doc.library_name, "INKwashed");
    ASSERT_EQ(doc.tracks.size(), 1u);
    const auto& t = doc.tracks[0];
    EXPECT_FALSE(t.single);
    ASSERT_EQ(t.files.size(), 4u);
    EXPECT_EQ(t.files[0].name, "seq/f_0001.dpx");
    EXPECT_EQ(t.files[0].before, h0);
    EXPECT_EQ(t.files[0].after, t0);
    EXPECT_EQ(t.files[0].in, in);
    EXPECT_EQ(t.files[1].name, "seq/f_0002.dpx");
    EXPECT_EQ(t.files[1].before, h1);
    EXPECT_TRUE(t.files[1].after.empty());
    EXPECT_EQ(t.files[2].name, "seq/f_0003.dpxx");
    EXPECT_EQ(t.files[2].before, h2);
    // Masking must still be used when lengths differ: this name is one character longer than the
    // first, and its header has 1000 bytes instead of 2048.
    EXPECT_TRUE(t.files[2].masked_name && t.files[2].masked_before);
    EXPECT_TRUE(t.files[3].name.empty());
}

TEST(ReversibilityWriter, AudioAttachmentsAndTracks)
{
    fixture f;
    bytes wav_head(44, 1), wav_tail{9};
    auto wav = Audio("a.wav");
    wav.BeforeData = wav_head.data();
    wav.BeforeData_Size = wav_head.size();
    wav.AfterData = wav_tail.data();
    wav.AfterData_Size = wav_tail.size();
    f.writer->AddFile(wav);
    // ResetTrack stands between files of different kinds, so the audio file, the attachment and
    // the next audio file each get a track of their own, in the order they were added.
    f.writer->ResetTrack();
    // The remaining 13 bytes are zero. Checking index 2 for the value 3 shows that the hash was
    // carried over and not just marked as present.
    uint8_t md5[16] = {1, 2, 3};
    reversibility_file_info att = Audio("notes.txt");
    att.Attachment = true;
    att.MD5 = md5;
    att.FileSize = 12;
    f.writer->AddFile(att);
    f.writer->ResetTrack();
    f.writer->AddFile(Audio("b.wav"));
    tr::document doc = f.Document();
    ASSERT_EQ(doc.tracks.size(), 3u);
    EXPECT_TRUE(doc.tracks[0].single);
    EXPECT_EQ(doc.tracks[0].files[0].before, wav_head);
    EXPECT_EQ(doc.tracks[0].files[0].after, wav_tail);
    EXPECT_TRUE(doc.tracks[1].attached);
    ASSERT_TRUE(doc.tracks[1].files[0].md5);
    EXPECT_EQ((*doc.tracks[1].files[0].md5)[2], 3);
    EXPECT_EQ(doc.tracks[1].files[0].size, 12u);
    EXPECT_EQ(doc.tracks[2].files[0].name, "b.wav");
}

// A container file that comes first is described by the segment itself: the document has one
// segment, its data is found there, and no track is created.
TEST(ReversibilityWriter, ContainerFirstGoesIntoTheSegment)
{
    fixture f;
    bytes between(500, 0x11);
    uint8_t md5[16] = {0xEE};
    auto avi = Audio("clip.avi");
    avi.ContainerSegment = true;
    avi.InData = between.data();
    avi.InData_Size = between.size();
    avi.MD5 = md5;
    avi.FileSize = 123456;
    f.writer->AddFile(avi);
    tr::document doc = f.Document();
    EXPECT_EQ(doc.segment_count, 1u);
    ASSERT_TRUE(doc.segment_file);
    EXPECT_EQ(doc.segment_file->name, "clip.avi");
    EXPECT_EQ(doc.segment_file->in, between);
    EXPECT_EQ(doc.segment_file->size, 123456u);
    EXPECT_TRUE(doc.tracks.empty());
}

// An attachment added first has already opened a segment, so the container gets a second one. The
// attachment keeps its track, and nothing is reported.
TEST(ReversibilityWriter, ContainerAfterAnAttachmentOpensItsSegment)
{
    fixture f;
    auto att = Audio("a.md5");
    att.Attachment = true;
    att.FileSize = 3;
    f.writer->AddFile(att);
    f.writer->ResetTrack();
    auto avi = Audio("clip.avi");
    avi.ContainerSegment = true;
    avi.FileSize = 99;
    f.writer->AddFile(avi);
    tr::document doc = f.Document();
    EXPECT_EQ(f.reg.ReportText(), "");
    EXPECT_EQ(doc.segment_count, 2u);
    ASSERT_TRUE(doc.segment_file);
    EXPECT_EQ(doc.segment_file->name, "clip.avi");
    EXPECT_EQ(doc.segment_file->size, 99u);
    ASSERT_EQ(doc.tracks.size(), 1u);
    EXPECT_TRUE(doc.tracks[0].attached);
}

TEST(ReversibilityWriter, ContainerAfterATrackOrContainerIsRefused)
{
    // Covers both reasons for a refusal: an earlier audio track, and an earlier container that
    // already occupies the segment.
    for (bool after_track : {true, false})
    {
        fixture f;
        auto first = Audio(after_track ? "a.wav" : "one.avi");
        first.ContainerSegment = !after_track;
        f.writer->AddFile(first);
        f.writer->ResetTrack();
        auto avi = Audio("two.avi");
        avi.ContainerSegment = true;
        std::future<void> done = std::async(std::launch::async, [&] {
            // Numbering starts at 0 here even though an unnumbered record came before. Record 1
            // can only proceed once record 0 is done with, so a refusal that kept its turn would
            // block this thread and trip the watchdog.
            f.writer->AddFile(avi, 0);
            // The refused record passed its turn on.
            f.writer->AddFile(Audio("next.wav"), 1);
        });
        FinishesSoon(done, "refused container");
        std::string report = f.reg.ReportText();
        EXPECT_NE(report.find("container file"), std::string::npos) << report;
        EXPECT_NE(report.find("two.avi"), std::string::npos) << report;
        tr::document doc = f.Document();
        EXPECT_EQ(doc.segment_count, 1u);
        // After a track there is no container at all; after a container, the first one must remain
        // and not be replaced by the refused one.
        EXPECT_TRUE(!doc.segment_file || doc.segment_file->name == "one.avi");
    }
}

TEST(ReversibilityWriter, RecordsAppendInOrderNumberOrder)
{
    fixture f;
    std::vector<std::thread> threads;
    // The threads start as 2, 0, 1, so record 2 will usually arrive early and have to wait. The
    // number is captured by value because the loop variable is gone by the time a thread may read
    // it.
    for (uint64_t order : {2, 0, 1})
        threads.emplace_back([&, order] {
            auto info = Audio("f" + std::to_string(order));
            f.writer->AddFile(info, order);
        });
    // Joining happens in a separate task because a thread's join has no timeout, while a future
    // can be waited on for a limited time.
    std::future<void> done = std::async(std::launch::async, [&] {
        for (auto& t : threads)
            t.join();
    });
    FinishesSoon(done, "ordered records");
    tr::document doc = f.Document();
    ASSERT_EQ(doc.tracks.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(doc.tracks[i].files[0].name, "f" + std::to_string(i));
}

TEST(ReversibilityWriter, MaskedRecordsFromSeveralThreadsStayInOrder)
{
    fixture f;
    bytes head(512, 5);
    auto first = Masked("s/0000.dpx", head, {});
    f.writer->AddFile(first, 0);
    std::vector<std::thread> threads;
    // Sized up front, since the threads read their names by reference while the loop is still
    // filling in others; growing the vector would move the strings under them. Entry 0 stays empty
    // because the first record is added separately.
    std::vector<std::string> names(9);
    // Counts down so that the highest number starts first. The loop must stop at 1: the counter is
    // unsigned, and a test against 0 would never fail.
    for (uint64_t order = 8; order >= 1; order--)
    {
        names[order] = "s/" + std::to_string(1000 + order) + ".dpx";
        threads.emplace_back([&, order] { f.writer->AddFile(Masked(names[order], head, {}), order); });
    }
    std::future<void> done = std::async(std::launch::async, [&] {
        for (auto& t : threads)
            t.join();
    });
    FinishesSoon(done, "masked records");
    tr::document doc = f.Document();
    ASSERT_EQ(doc.tracks.size(), 1u);
    ASSERT_EQ(doc.tracks[0].files.size(), 9u);
    for (uint64_t order = 1; order <= 8; order++)
    {
        EXPECT_EQ(doc.tracks[0].files[order].name, names[order]);
        EXPECT_EQ(doc.tracks[0].files[order].before, head);
    }
}

TEST(ReversibilityWriter, StopReleasesWaitingRecords)
{
    fixture f;
    for (uint64_t order = 0; order < 3; order++)
        f.writer->AddFile(Audio("f" + std::to_string(order)), order);
    // Record 3 failed and is never handed in; 4 and 5 wait for it.
    std::future<void> w4 = std::async(std::launch::async, [&] { f.writer->AddFile(Audio("f4"), 4); });
    std::future<void> w5 = std::async(std::launch::async, [&] { f.writer->AddFile(Audio("f5"), 5); });
    // A timeout is the expected result: it shows that record 4 is really blocked on the gap, so
    // that its later return can be put down to Stop.
    EXPECT_EQ(w4.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    f.writer->Stop();
    FinishesSoon(w4, "record 4 after Stop");
    FinishesSoon(w5, "record 5 after Stop");
    // Ordered records handed in later give up too; attachments do not.
    f.writer->AddFile(Audio("f3"), 3);
    auto att = Audio("late.txt");
    att.Attachment = true;
    f.writer->AddFile(att);
    tr::document doc = f.Document();
    // Four tracks are records 0 to 2 plus the late attachment. Records 3, 4 and 5 returned from
    // AddFile but left nothing in the document.
    ASSERT_EQ(doc.tracks.size(), 4u);
    EXPECT_EQ(doc.tracks[2].files[0].name, "f2");
    EXPECT_TRUE(doc.tracks[3].attached);
}

TEST(ReversibilityWriter, SizeLimitReportsInVersion1AndSwitchesInMode1)
{
    for (int mode : {0, 1})
    {
        fixture f;
        f.writer->Mode = mode;
        // Must be set before the first record. Three records bring 450 bytes of varied data
        // against a limit of 200, so the limit is crossed while records are still being added.
        // Mode 0 then reports an error and stays as it is, while mode 1 moves to 2 without a
        // report.
        f.writer->SizeLimit = 200;
        bytes noise(150);
        for (size_t i = 0; i < noise.size(); i++)
            noise[i] = uint8_t(i * 97 + (i >> 3) * 13);
        for (uint64_t order = 0; order < 3; order++)
        {
            auto info = Audio("n" + std::to_string(order));
            info.InData = noise.data();
            info.InData_Size = noise.size();
            f.writer->AddFile(info, order);
        }
        std::string report = f.reg.ReportText();
        if (mode == 0)
        {
            EXPECT_NE(report.find("file is becoming too big"), std::string::npos) << report;
            EXPECT_EQ(f.writer->Mode.load(), 0);
        }
        else
        {
            EXPECT_EQ(report, "");
            EXPECT_EQ(f.writer->Mode.load(), 2);
        }
        // The records are appended all the same.
        EXPECT_EQ(f.Document().tracks.size(), 3u);
    }
}

// FileSize is left unset on purpose: the reader must still find a size of 0, so that an empty
// attachment can be told from one without a recorded size.
TEST(ReversibilityWriter, EmptyAttachmentKeepsItsSizeInVersion2)
{
    fixture f;
    f.writer->Mode = 2;
    auto empty = Audio("empty.cfg");
    empty.Attachment = true;
    f.writer->AddFile(empty);
    tr::document doc = f.Document();
    ASSERT_EQ(doc.tracks.size(), 1u);
    EXPECT_EQ(doc.tracks[0].files[0].size, 0u);
}

// Writes a first-pass document and returns its path.
std::string FirstPass(test_support::temp_dir& dir, errors& reg)
{
    reversibility_writer w;
    w.Name = dir.File("first.inkwashed_reversibility_data");
    w.Channel.Errors = &reg;
    w.Mode = 2;
    bytes head(3000, 4);
    w.AddFile(Masked("s/1.dpx", head, {}), 0);
    w.AddFile(Masked("s/2.dpx", head, {}), 1);
    bytes content = Bytes("attached content");
    auto att = Audio("notes.txt");
    att.Attachment = true;
    att.InData = content.data();
    att.InData_Size = content.size();
    w.ResetTrack();
    w.AddFile(att);
    // There is no Close call here: w is destroyed on return, and callers open the file only after
    // that.
    return w.Name;
}

// Returns void because ASSERT_EQ needs that. If the open fails, only this helper ends; the calling
// test goes on and fails on its own checks.
void AppendVersion2(const std::string& first, const std::string& target, errors& reg, int method)
{
    filemap source;
    ASSERT_EQ(source.Open_ReadMode(first, 0, method, 0, method ? 64 : 0), 0);
    Version2_Append(source, target, &reg);
}

TEST(ReversibilityWriter, Version2PassAppendsRootAfterTheFile)
{
    // Runs the same pass with the source mapped into memory and with it read through plain file
    // access, since the result must not depend on the method.
    for (int method : {int(filemap::method_mmap), int(filemap::method_open)})
    {
        test_support::temp_dir dir;
        errors reg;
        std::string first = FirstPass(dir, reg);
        std::string v1 = ReadFile(first);
        std::string head = "pretend Matroska data";
        std::string target = dir.Write("out.mkv", head);
        AppendVersion2(first, target, reg, method);
        EXPECT_EQ(reg.ReportText(), "");

        std::string all = ReadFile(target);
        ASSERT_GT(all.size(), head.size());
        EXPECT_EQ(all.substr(0, head.size()), head);
        std::string v2 = all.substr(head.size());
        // Header with versions 2, the root, then the first pass without its header.
        EXPECT_EQ(v2.substr(0, 25), v1.substr(0, 20) + '\x02' + v1.substr(21, 3) + '\x02');
        // Everything after the first 25 bytes of the first pass must close the new data unchanged,
        // so the new root can only lie between the header and this part.
        EXPECT_EQ(v2.substr(v2.size() - (v1.size() - 25)), v1.substr(25));
        tr::document doc;
        std::string error;
        ASSERT_TRUE(tr::ReadDocument(reinterpret_cast<const uint8_t*>(v2.data()), v2.size(), doc, error)) << error;
        EXPECT_EQ(doc.version, 2u);
        EXPECT_EQ(doc.read_version, 2u);
        EXPECT_TRUE(doc.root_crc) << "the root begins with the CRC-32 of the rest of its content";
        ASSERT_EQ(doc.tracks.size(), 2u);
        EXPECT_EQ(doc.tracks[0].files.size(), 2u);
        EXPECT_EQ(doc.tracks[1].files[0].in, Bytes("attached content"));
    }
}

TEST(ReversibilityWriter, Version2PassRefusesABadSource)
{
    // One source ends inside the 4-byte EBML ID. The other is long enough to hold a 25-byte header
    // but does not start with that ID.
    for (std::string bad : {std::string("\x1A\x45\xDF"), std::string(40, 'x')})
    {
        test_support::temp_dir dir;
        errors reg;
        std::string source = dir.Write("bad", bad);
        std::string target = dir.Write("out.mkv", "keep");
        AppendVersion2(source, target, reg, filemap::method_mmap);
        EXPECT_EQ(ReadFile(target), "keep");
        EXPECT_NE(reg.ReportText().find("cannot read the first-pass reversibility data"), std::string::npos);
    }
}

// Uses the overload that takes a path, so opening the source is part of the call, and a missing
// file must end in the same report with the target untouched.
TEST(ReversibilityWriter, Version2PassOfAFirstPassFileThatIsNotThere)
{
    test_support::temp_dir dir;
    errors reg;
    std::string target = dir.Write("out.mkv", "keep");
    Version2_Append(dir.File("missing"), target, &reg);
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_NE(reg.ReportText().find("cannot read the first-pass reversibility data"), std::string::npos);
}

} // namespace
