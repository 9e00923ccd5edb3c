/*
 * Checks the bytes that reversibility_record and reversibility_payload produce. Small elements are
 * compared with exact byte sequences, larger ones are decoded again with the test_reversibility
 * reader and compared with the input. A record is first coded with Code, then Elements emits it
 * through an ebml_writer in two identical passes, the second after WritePass_Begin. The mask tests
 * rely on stored differences plus the base giving back the original bytes.
 */
#include "reversibility/reversibility_record.h"

#include <gtest/gtest.h>

#include <random>

#include "support/reversibility_test_reader.h"

namespace
{

using bytes = std::vector<uint8_t>;
using layout = reversibility_record::layout;

// Runs the calls once before and once after WritePass_Begin, because an EBML element states its
// size ahead of its content. The calls must emit the same elements both times, so they must not
// change what they write from.
template <typename F>
bytes Build(F&& calls)
{
    ebml_writer w;
    calls(w);
    w.WritePass_Begin();
    calls(w);
    EXPECT_FALSE(w.Failed());
    return bytes(w.Data(), w.Data() + w.Size());
}

// Code runs once, outside the lambda, so both passes emit the same coded payloads. With the
// default arguments the bases are empty and nothing is masked.
bytes Record(const reversibility_file_info& info, layout how, const bytes& name_base = {},
             const bytes& before_base = {}, const bytes& after_base = {}, bool masked = false)
{
    reversibility_record r;
    r.Code(info, masked, buffer_view(name_base.data(), name_base.size()),
           buffer_view(before_base.data(), before_base.size()), buffer_view(after_base.data(), after_base.size()),
           how == layout::track_masked);
    return Build([&](ebml_writer& w) { r.Elements(w, how, info, info.FileSize); });
}

// Works only for elements with a one-byte ID. ReadVint moves pos from the size to the payload: for
// 85 41 2D it goes from 1 to 3, with size 301.
bytes Decoded(const bytes& element)
{
    // element = ID (1 byte) + size + payload
    uint64_t pos = 1, size = 0;
    EXPECT_TRUE(test_reversibility::ReadVint(element.data(), element.size(), pos, size));
    bytes out;
    EXPECT_TRUE(test_reversibility::DecodePayload(element.data() + pos, size, out));
    return out;
}

TEST(ReversibilityRecord, EbmlHeaderIs25Bytes)
{
    bytes v1 = Build([](ebml_writer& w) { reversibility_record::EbmlHeader(w, 1); });
    // The size byte 0x94 announces 20 bytes: 2 + 1 + 9 for the name element and 4 for each of the
    // two version elements. With the 4-byte ID and the size byte itself that makes 25.
    bytes expected{0x1A, 0x45, 0xDF, 0xA3, 0x94, 0x42, 0x82, 0x89, 'i', 'n', 'k', 'w', 'a', 's', 'h',
                   'e',  'd',  0x42, 0x87, 0x81, 0x01, 0x42, 0x85, 0x81, 0x01};
    EXPECT_EQ(v1, expected);
    // Offsets 20 and 24 are the one-byte values of the last two elements, the only places where
    // the versions differ.
    expected[20] = expected[24] = 0x02;
    EXPECT_EQ(Build([](ebml_writer& w) { reversibility_record::EbmlHeader(w, 2); }), expected);
}

TEST(ReversibilityRecord, SmallElementsByteExact)
{
    reversibility_file_info empty;
    EXPECT_EQ(Record(empty, layout::block), (bytes{0x20, 0x72, 0x62, 0x80}));

    reversibility_file_info a;
    a.FileName = "a";
    // The block size 0x84 covers 90 82 80 'a'. The inner size is 2, not 1, because the zero VINT
    // that marks stored bytes counts as payload.
    EXPECT_EQ(Record(a, layout::block), (bytes{0x20, 0x72, 0x62, 0x84, 0x90, 0x82, 0x80, 'a'}));

    uint8_t md5[16];
    for (int i = 0; i < 16; i++)
        md5[i] = uint8_t(0xF0 + i);
    reversibility_file_info hashed;
    hashed.MD5 = md5;
    bytes out = Record(hashed, layout::block);
    // 0x91 is 17, the zero VINT plus 16 hash bytes, and 0x93 is 19, adding the inner ID and size.
    bytes expected{0x20, 0x72, 0x62, 0x93, 0xA0, 0x91, 0x80};
    expected.insert(expected.end(), md5, md5 + 16);
    EXPECT_EQ(out, expected);

    reversibility_file_info sized;
    // Zero is a recorded value and still takes one byte. An unset FileSize writes no element at
    // all, as the empty record above shows.
    sized.FileSize = 0;
    EXPECT_EQ(Record(sized, layout::block), (bytes{0x20, 0x72, 0x62, 0x83, 0xB0, 0x81, 0x00}));
    sized.FileSize = 256;
    EXPECT_EQ(Record(sized, layout::block), (bytes{0x20, 0x72, 0x62, 0x84, 0xB0, 0x82, 0x01, 0x00}));
}

TEST(ReversibilityRecord, IncompressibleDataIsStoredBehindZeroVint)
{
    // The fixed seed gives the same noise on each run, so the outcome of the compression attempt
    // does not vary.
    std::mt19937 rng(7);
    bytes noise(300);
    for (auto& b : noise)
        b = uint8_t(rng());
    reversibility_file_info info;
    info.InData = noise.data();
    info.InData_Size = noise.size();
    bytes out = Record(info, layout::segment);
    // 85, size 301 as 41 2D, then 80 and the bytes themselves.
    ASSERT_EQ(out.size(), 4 + noise.size());
    // A one-byte size holds at most 126, so 301 takes two bytes: 0x4000 | 0x12D = 0x412D.
    EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{0x85, 0x41, 0x2D, 0x80}));
    EXPECT_EQ(bytes(out.begin() + 4, out.end()), noise);
}

TEST(ReversibilityRecord, CompressiblePayloadRoundTrips)
{
    // At least six of every seven bytes are zero, so the compressed form is well below 2048 bytes.
    bytes header(2048, 0);
    for (size_t i = 0; i < header.size(); i += 7)
        header[i] = uint8_t(i);
    reversibility_file_info info;
    info.NoMask = true;
    info.BeforeData = header.data();
    info.BeforeData_Size = header.size();
    bytes out = Record(info, layout::segment);
    EXPECT_LT(out.size(), header.size());
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(Decoded(out), header);
}

TEST(ReversibilityRecord, PayloadDifferencesAgainstMask)
{
    const bytes mask{10, 20, 30, 40};
    reversibility_payload p;
    struct row
    {
        bytes data, expected;
    } rows[] = {
        {{11, 22}, {1, 2}},                         // shorter: own length only
        {{10, 20, 30, 40, 50, 60}, {0, 0, 0, 0, 50, 60}}, // longer: extra bytes kept
        {{5, 20, 31, 39}, {251, 0, 1, 255}},        // modulo 256
    };
    for (const row& r : rows)
    {
        // Each byte is stored as data minus mask: 5 - 10 gives 251 and 39 - 40 gives 255. The same
        // object codes all rows, so each call must fully replace the previous result.
        p.Code(r.data.data(), r.data.size(), buffer_view(mask.data(), mask.size()));
        EXPECT_TRUE(p.Masked());
        bytes stored;
        // A nonzero length means that Bytes holds a compressed stream, which is wrapped in an
        // element so that Decoded can expand it. Zero means that Bytes holds the differences
        // themselves.
        if (p.UncompressedLength())
        {
            ebml_writer w;
            w.Payload(0x11, p.Bytes(), p.UncompressedLength());
            w.WritePass_Begin();
            w.Payload(0x11, p.Bytes(), p.UncompressedLength());
            stored = Decoded(bytes(w.Data(), w.Data() + w.Size()));
        }
        else
            stored.assign(p.Bytes().Data(), p.Bytes().Data() + p.Bytes().Size());
        EXPECT_EQ(stored, r.expected);
    }
    // Empty data has nothing to subtract from, so the payload is not marked as masked even though
    // a mask is given.
    p.Code(nullptr, 0, buffer_view(mask.data(), mask.size()));
    EXPECT_FALSE(p.Masked());
    EXPECT_TRUE(p.Bytes().Empty());
}

TEST(ReversibilityRecord, FirstMaskedRecordCarriesBasesAndZeroDifferences)
{
    bytes header(1664, 0x55), trailer{1, 2, 3};
    reversibility_file_info info;
    info.FileName = "scan/f_000001.dpx";
    info.BeforeData = header.data();
    info.BeforeData_Size = header.size();
    info.AfterData = trailer.data();
    info.AfterData_Size = trailer.size();
    bytes in{9, 9, 9};
    info.InData = in.data();
    info.InData_Size = in.size();
    bytes name(info.FileName.begin(), info.FileName.end());
    // The record's own name, header and trailer serve as the bases, so the differences are zero
    // throughout. Reading back the originals then proves that the bases were stored and added.
    bytes out = Record(info, layout::track_masked, name, header, trailer, true);

    test_reversibility::document doc;
    std::string error;
    // Wrap in a minimal header so that the document reader accepts it.
    bytes whole = Build([](ebml_writer& w) { reversibility_record::EbmlHeader(w, 1); });
    whole.insert(whole.end(), out.begin(), out.end());
    ASSERT_TRUE(test_reversibility::ReadDocument(whole.data(), whole.size(), doc, error)) << error;
    ASSERT_EQ(doc.tracks.size(), 1u);
    const auto& t = doc.tracks[0];
    EXPECT_EQ(t.base_name, name);
    EXPECT_EQ(t.base_before, header);
    EXPECT_EQ(t.base_after, trailer);
    ASSERT_EQ(t.files.size(), 1u);
    EXPECT_TRUE(t.files[0].masked_name && t.files[0].masked_before && t.files[0].masked_after);
    EXPECT_EQ(t.files[0].name, info.FileName);
    EXPECT_EQ(t.files[0].before, header);
    EXPECT_EQ(t.files[0].after, trailer);
    // InData has no base to be passed in Record, so it has to come back without any mask addition.
    EXPECT_EQ(t.files[0].in, in);
}

} // namespace
