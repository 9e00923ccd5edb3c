/*
 * Checks an EBML writer that works in two passes over the same calls: the first measures, the
 * second writes into memory using the sizes found. Most tests go through Build, which replays a
 * list of calls in both passes and requires equal lengths, then compares the bytes with
 * hand-computed ones. Master elements are the reason for the first pass, as their size stands in
 * front of content that is not known yet. The last tests drive the passes by hand to check misuse
 * and reuse.
 */
#include "reversibility/ebml_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// Runs the same calls through the measure pass and the write pass, checks
// that both passes agree on the length, and returns the built bytes.
bytes Build(const std::function<void(ebml_writer&)>& calls)
{
    ebml_writer w;
    calls(w);
    // Has to be read before the write pass begins, because Size then counts the bytes written.
    uint64_t measured = w.Size();
    w.WritePass_Begin();
    // The order of calls must match the first pass, since the recorded master sizes are used up in
    // that order.
    calls(w);
    EXPECT_FALSE(w.Failed());
    EXPECT_EQ(w.Size(), measured);
    return bytes(w.Data(), w.Data() + w.Size());
}

// A number of n bytes carries 7n bits behind a marker bit, and the all-ones pattern is reserved,
// so n bytes reach 2^(7n) - 2: 126 for one byte, 16382 for two. The last row, 2^49 - 1, would be
// all ones in seven bytes and therefore takes eight.
TEST(EbmlWriter, PutEbLengthsAndMarkers)
{
    struct row
    {
        uint64_t value;
        bytes expected;
    } rows[] = {
        {0, {0x80}},
        {1, {0x81}},
        {126, {0xFE}},
        {127, {0x40, 0x7F}}, // 0xFF alone is the reserved all-ones value
        {128, {0x40, 0x80}},
        {16382, {0x7F, 0xFE}},
        {16383, {0x20, 0x3F, 0xFF}},
        {0x0A45DFA3, {0x1A, 0x45, 0xDF, 0xA3}},
        {0x282, {0x42, 0x82}},
        {0x7263, {0x20, 0x72, 0x63}},
        {0x10, {0x90}},
        {(uint64_t(1) << 49) - 1, {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(Build([&](ebml_writer& w) { w.Put_EB(r.value); }), r.expected);
        EXPECT_EQ(ebml_writer::EB_Length(r.value), r.expected.size());
    }
}

// Element IDs are passed without their marker: 0x30 is written as 0xB0. Zero still takes one data
// byte, so its size is 0x81 and not 0x80.
TEST(EbmlWriter, UIntegerIsShortestBigEndian)
{
    EXPECT_EQ(Build([](ebml_writer& w) { w.UInteger(0x30, 0); }), (bytes{0xB0, 0x81, 0x00}));
    EXPECT_EQ(Build([](ebml_writer& w) { w.UInteger(0x30, 255); }), (bytes{0xB0, 0x81, 0xFF}));
    EXPECT_EQ(Build([](ebml_writer& w) { w.UInteger(0x30, 256); }), (bytes{0xB0, 0x82, 0x01, 0x00}));
    EXPECT_EQ(Build([](ebml_writer& w) { w.UInteger(0x30, 0x123456789AULL); }),
              (bytes{0xB0, 0x85, 0x12, 0x34, 0x56, 0x78, 0x9A}));
}

TEST(EbmlWriter, StringAndPayload)
{
    EXPECT_EQ(Build([](ebml_writer& w) { w.String(0x70, "ab"); }), (bytes{0xF0, 0x82, 'a', 'b'}));
    EXPECT_EQ(Build([](ebml_writer& w) { w.String(0x70, ""); }), (bytes{0xF0, 0x80}));
    const uint8_t a = 'a';
    // The size covers the number in front of the data too: 0 is written as 0x80, which with 'a'
    // makes 2 bytes.
    EXPECT_EQ(Build([&](ebml_writer& w) { w.Payload(0x10, buffer_view(&a, 1), 0); }), (bytes{0x90, 0x82, 0x80, 'a'}));
    // An empty payload writes nothing at all.
    EXPECT_EQ(Build([](ebml_writer& w) { w.Payload(0x10, buffer_view(), 5); }), bytes{});
    // U of 200 takes two bytes, counted in the size.
    const uint8_t z[3] = {1, 2, 3};
    EXPECT_EQ(Build([&](ebml_writer& w) { w.Payload(0x05, buffer_view(z, 3), 200); }),
              (bytes{0x85, 0x85, 0x40, 0xC8, 1, 2, 3}));
}

TEST(EbmlWriter, EmptyMasterAndSizeBoundaries)
{
    EXPECT_EQ(Build([](ebml_writer& w) {
                  w.Master_Begin(0x7262);
                  w.Master_End();
              }),
              (bytes{0x20, 0x72, 0x62, 0x80}));

    // A master whose content is n bytes: a string element of 2 + k bytes.
    for (uint64_t content : {126u, 127u, 16382u, 16383u})
    {
        SCOPED_TRACE(content);
        // Content 127 needs a string of 125: one byte each for ID and size. For 16382 the string's
        // own size takes two bytes, so k is 16379. Up to 126 characters the element has at most
        // 128 bytes, while 127 characters already give 130.
        uint64_t k = content - (content >= 129 ? 3 : 2); // ID + size of the inner string
        std::string text(k, 'x');
        bytes out = Build([&](ebml_writer& w) {
            w.Master_Begin(0x7262);
            w.String(0x70, text);
            w.Master_End();
        });
        ASSERT_GE(out.size(), 6u);
        // Skips the three bytes of the master's ID, 0x20 0x72 0x62.
        bytes size_field(out.begin() + 3, out.begin() + 3 + ebml_writer::EB_Length(content));
        bytes expected;
        if (content == 126)
            expected = {0xFE};
        else if (content == 127)
            expected = {0x40, 0x7F};
        else if (content == 16382)
            expected = {0x7F, 0xFE};
        else
            expected = {0x20, 0x3F, 0xFF};
        EXPECT_EQ(size_field, expected);
        EXPECT_EQ(out.size(), 3 + expected.size() + content);
    }
}

// Master_End can add a length for content that is kept elsewhere: 300000000 is 0x11E1A300, above
// the four-byte limit of 2^28 - 2, so the size takes five bytes. The output stops there at 8
// bytes.
TEST(EbmlWriter, OutsideLengthAnnouncedButNotWritten)
{
    bytes out = Build([](ebml_writer& w) {
        w.Master_Begin(0x7263);
        w.Master_End(300000000);
    });
    EXPECT_EQ(out, (bytes{0x20, 0x72, 0x63, 0x08, 0x11, 0xE1, 0xA3, 0x00}));
}

// Two masters share an ID but differ in size, so sizes must be matched by position and not by ID.
// The last one holds 1 + 2 + 200 = 203 bytes, written as 0x40 0xCB.
TEST(EbmlWriter, SeveralMastersUseTheirOwnSizes)
{
    bytes out = Build([](ebml_writer& w) {
        w.Master_Begin(0x7274);
        w.UInteger(0x30, 7);
        w.Master_End();
        w.Master_Begin(0x7262);
        w.Master_End();
        w.Master_Begin(0x7262);
        w.String(0x10, std::string(200, 'n'));
        w.Master_End();
    });
    bytes head{0x20, 0x72, 0x74, 0x83, 0xB0, 0x81, 0x07, 0x20, 0x72, 0x62, 0x80, 0x20, 0x72, 0x62, 0x40, 0xCB, 0x90, 0x40, 0xC8};
    ASSERT_EQ(out.size(), head.size() + 200);
    EXPECT_EQ(bytes(out.begin(), out.begin() + head.size()), head);
}

// The inner master holds 3 bytes and takes 3 + 1 + 3 = 7 itself, which is the outer size 0x87. The
// inner size field must be counted in the outer one.
TEST(EbmlWriter, NestedMastersMeasureCorrectly)
{
    bytes out = Build([](ebml_writer& w) {
        w.Master_Begin(0x7263);
        w.Master_Begin(0x7262);
        w.UInteger(0x30, 1);
        w.Master_End();
        w.Master_End();
    });
    EXPECT_EQ(out, (bytes{0x20, 0x72, 0x63, 0x87, 0x20, 0x72, 0x62, 0x83, 0xB0, 0x81, 0x01}));
}

TEST(EbmlWriter, ContractBreachesAreFlaggedNotOverrun)
{
    ebml_writer w;
    // Ends a master that was never begun.
    w.Master_End();
    EXPECT_TRUE(w.Failed());

    ebml_writer v;
    v.String(0x70, "a");
    v.WritePass_Begin();
    v.String(0x70, "abc"); // longer than measured
    EXPECT_TRUE(v.Failed());
    // The measured element has 3 bytes, the longer one would need 5. The writer must stop within
    // what was measured.
    EXPECT_LE(v.Size(), 3u);
}

TEST(EbmlWriter, ResetKeepsBufferAndMeasuresAgain)
{
    ebml_writer w;
    w.String(0x70, "abcdef");
    w.WritePass_Begin();
    w.String(0x70, "abcdef");
    // Without the reset the 8 bytes of the first string would still count, and the size below
    // would not be 3.
    w.Reset();
    w.UInteger(0x30, 1);
    EXPECT_EQ(w.Size(), 3u);
    w.WritePass_Begin();
    w.UInteger(0x30, 1);
    EXPECT_EQ(bytes(w.Data(), w.Data() + w.Size()), (bytes{0xB0, 0x81, 0x01}));
}

} // namespace
