/*
 * Checks how FFV1 Parameters are parsed, both from out-of-band configuration records and from
 * headers inside key frames. The input is either a fixture made by ffmpeg or bytes that Write
 * codes from a params_fields, usually Valid() with one field changed. Records get their checksum
 * from WithCrc and go through ConfigurationRecord_Read; in-band headers have their key-frame bit
 * taken off first and go straight to Parameters_Read. A refusal shows as a key string from
 * Error_Get, and the helpers check that it agrees with the returned flag. The first key stays in
 * an ffv1_parameters, so tests use a new one for each input unless reuse is what they test.
 */
#include "decode/ffv1/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "support/crc_seal.h"
#include "support/ffv1_encoder.h"

namespace
{

using test_support::range_encoder;

// A file that cannot be opened gives an empty vector and no error, so callers assert on the size
// before they parse.
std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream f(std::string(INKWASHED_TEST_DATA_DIR) + "/ffv1/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Appends four bytes and has Crc_Seal fill them, so that the parser gets past its checksum and the
// test reaches the fields behind it. The body is taken by value and the caller's bytes stay as
// they were.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> body)
{
    body.resize(body.size() + 4);
    test_support::Crc_Seal(body);
    return body;
}

// The Parameters as written by an encoder, every field at its raw coded value
// (num_h_minus1 and the like), so that tests can write what no encoder would.
struct params_fields
{
    bool key_frame_bit = false; // in band: the key-frame decision comes first
    uint32_t version = 3;
    // Written only for versions above 2.
    uint32_t micro_version = 4;
    uint32_t coder_type = 1;
    // Element i changes entry i + 1 of the default table, which is why there are 255 and not 256:
    // entry 0 is not coded and stays 0.
    std::vector<int32_t> state_deltas = std::vector<int32_t>(255, 0); // coder_type 2
    uint32_t colorspace_type = 0;
    uint32_t bits_per_raw_sample = 8;
    bool chroma_planes = true;
    // With both shifts at 1, chroma has half the width and half the height of luma.
    uint32_t log2_h = 1;
    uint32_t log2_v = 1;
    bool extra_plane = false;
    uint32_t num_h_minus1 = 0;
    uint32_t num_v_minus1 = 0;
    // Write takes the coded count from here but loops over tables, so a test that changes one must
    // change the other.
    uint32_t quant_table_set_count = 1;
    // Per set, per table, the run lengths (each written minus one).
    std::vector<std::vector<std::vector<uint32_t>>> tables;
    // Per set: whether initial states are coded, and their deltas.
    std::vector<bool> states_coded;
    // A set marked in states_coded needs an element here, with 32 deltas for each of its contexts;
    // Write indexes it unchecked.
    std::vector<std::vector<int32_t>> initial_deltas;
    uint32_t ec = 0;
    uint32_t intra = 0;
};

// Two steps in table 0 (a factor of 3), the other tables flat: 2 contexts.
std::vector<std::vector<uint32_t>> SmallSet()
{
    // The runs 1 and 127 give entry 0 the value 0 and entries 1 to 127 the value 1. Mirroring adds
    // -1, hence three values, and (3 + 1) / 2 = 2 contexts.
    return {{1, 127}, {128}, {128}, {128}, {128}};
}

// Codes the fields in the order the parser reads them. The states adapt with each symbol, so a
// field moved, left out or coded with another state changes how everything after it decodes.
// Values are not validated here, which lets tests code illegal ones.
std::vector<uint8_t> Write(const params_fields& p)
{
    // The header itself is coded with the default table even for coder_type 2, where the deltas
    // are just further values in it.
    range_encoder enc(default_state_transition);
    std::vector<uint8_t> st(32, 128);
    if (p.key_frame_bit)
    {
        // The key-frame bit has a state of its own, apart from st, and InBandKey reads it with a
        // matching one.
        uint8_t k = 128;
        enc.Put(k, 1);
    }
    enc.PutU(st.data(), p.version);
    if (p.version > 2)
        enc.PutU(st.data(), p.micro_version);
    enc.PutU(st.data(), p.coder_type);
    if (p.coder_type == 2)
        for (int32_t d : p.state_deltas)
            enc.PutS(st.data(), d);
    enc.PutU(st.data(), p.colorspace_type);
    if (p.version)
        enc.PutU(st.data(), p.bits_per_raw_sample);
    // Single flags use st[0], the state that also serves the integers around them, so its
    // adaptation carries on through both kinds of symbol.
    enc.Put(st[0], p.chroma_planes);
    enc.PutU(st.data(), p.log2_h);
    enc.PutU(st.data(), p.log2_v);
    enc.Put(st[0], p.extra_plane);
    // Older versions have no slice counts or set count, yet the loop below still writes everything
    // in tables; for them it must hold exactly one set.
    if (p.version >= 2)
    {
        enc.PutU(st.data(), p.num_h_minus1);
        enc.PutU(st.data(), p.num_v_minus1);
        enc.PutU(st.data(), p.quant_table_set_count);
    }
    for (size_t i = 0; i < p.tables.size(); i++)
        for (const std::vector<uint32_t>& runs : p.tables[i])
        {
            // Each table starts again from states of 128. Lengths go out minus one: {1, 127} is
            // coded as 0 and 126, and a length of 0 wraps to 0xFFFFFFFF, which one of the key
            // cases relies on.
            std::vector<uint8_t> ts(32, 128);
            for (uint32_t len : runs)
                enc.PutU(ts.data(), len - 1);
        }
    // One group of states for each of the 32 positions within a context: delta 33 is the second of
    // context 1 and uses group 1. The groups are declared outside the loop, so they keep adapting
    // from one set to the next.
    std::vector<std::vector<uint8_t>> delta_states(32, std::vector<uint8_t>(32, 128));
    for (size_t i = 0; i < p.tables.size(); i++)
    {
        if (p.version > 2)
        {
            // Sets beyond the end of states_coded count as not coded, so most tests can leave that
            // vector empty.
            bool coded = i < p.states_coded.size() && p.states_coded[i];
            enc.Put(st[0], coded);
            if (coded)
                for (size_t j = 0; j < p.initial_deltas[i].size(); j++)
                    enc.PutS(delta_states[j % 32].data(), p.initial_deltas[i][j]);
        }
    }
    if (p.version > 2)
    {
        enc.PutU(st.data(), p.ec);
        enc.PutU(st.data(), p.intra);
    }
    // FFV1's sentinel ending: a last 0 bit with a state of 129 goes out before the coder is
    // flushed.
    uint8_t s129 = 129;
    enc.Put(s129, 0);
    enc.Terminate();
    return enc.bytes;
}

// The smallest record that parses: version 3, range coder, 8 bits, one slice, one small table set.
// Tests start from it so that a key can be put down to the one field they changed.
params_fields Valid()
{
    params_fields p;
    p.tables = {SmallSet()};
    return p;
}

// Returns null for an accepted record. It needs an unused p: a key kept from an earlier call would
// still be there after a successful read, and the comparison of flag and key would fail.
const char* RecordKey(const std::vector<uint8_t>& record, ffv1_parameters& p)
{
    rangecoder coder;
    bool failed = ConfigurationRecord_Read(p, coder, record.data(), record.size());
    EXPECT_EQ(failed, Error_Get(p) != nullptr);
    return Error_Get(p);
}

// Returns an empty string for an accepted record, so that tables of cases can state success and
// failure in the same column. The key is copied, as p ends with the call.
std::string RecordKey(const params_fields& fields)
{
    ffv1_parameters p;
    const char* key = RecordKey(WithCrc(Write(fields)), p);
    return key ? key : "";
}

// The caller owns p, so that two key frames can be parsed into the same one. The fields must have
// key_frame_bit set, since that bit is read before the Parameters.
std::string InBandKey(const params_fields& fields, ffv1_parameters& p)
{
    std::vector<uint8_t> data = Write(fields);
    rangecoder coder;
    coder.Init(data.data(), data.size());
    uint8_t k = 128;
    EXPECT_EQ(coder.b(k), 1);
    bool failed = Parameters_Read(p, coder, false);
    EXPECT_EQ(failed, Error_Get(p) != nullptr);
    return Error_Get(p) ? Error_Get(p) : "";
}

// ---- Records made by ffmpeg 5.1 (see tests/data/ffv1/make_fixtures.sh) ----

struct fixture_case
{
    const char* file;
    uint32_t coder_type;
    // Expected when the stream sends its own range table. The parser then reports coder_type 1
    // along with a table, not 2.
    bool custom_table;
    uint32_t colorspace_type;
    uint32_t bits;
    bool chroma_planes;
    uint32_t log2_h, log2_v;
    bool extra_plane;
    uint32_t num_h, num_v;
    uint32_t ec;
    // Half the product of the table sizes, rounded up: 11 x 11 x 11 = 1331 gives 666, and 11 x 11
    // x 5 x 5 x 5 = 15125 gives 7563. The 9-level tables give 729 and 10125, hence 365 and 5063.
    uint64_t context_count0, context_count1;
    // The quantisation index count does not follow the plane count directly: the gray row has one
    // plane and still 2, three planes have 2, and an extra plane makes it 3.
    uint64_t plane_count, quant_index_count;
    // One more than the coded bits in the rows with colorspace_type 1, equal to them in the
    // others.
    uint8_t sample_bits;
    bool signed16;
};

// Names the case in test listings (the default prints the record's raw bytes).
void PrintTo(const fixture_case& c, std::ostream* os) { *os << c.file; }


const fixture_case fixture_cases[] = {
    // yuv420p, Golomb-Rice, slice CRCs: ffmpeg's 8-bit small and large context sets.
    {"rice_yuv420p.bin", 0, false, 0, 8, true, 1, 1, false, 2, 2, 1, 666, 7563, 3, 2, 8, false},
    // 10-bit 4:2:2, default range table, no slice CRCs: the 9-level tables.
    {"rangedef_ctx1_p10.bin", 1, false, 0, 10, true, 1, 0, false, 2, 2, 0, 365, 5063, 3, 2, 10, false},
    {"rangetab_yuva_s4.bin", 1, true, 0, 8, true, 0, 0, true, 2, 2, 1, 666, 7563, 4, 3, 8, false},
    {"rangetab_gbrp10.bin", 1, true, 1, 10, true, 0, 0, false, 2, 2, 1, 365, 5063, 3, 2, 11, false},
    {"rangedef_gray16_s6.bin", 1, false, 0, 16, false, 0, 0, false, 3, 2, 1, 365, 5063, 1, 2, 16, true},
    {"rice_bgr0.bin", 0, false, 1, 8, true, 0, 0, false, 2, 2, 1, 666, 7563, 3, 2, 9, false},
    {"gbrp16.bin", 1, true, 1, 16, true, 0, 0, false, 2, 2, 0, 365, 5063, 3, 2, 17, false},
    {"twopass_rangetab.bin", 1, true, 0, 8, true, 1, 1, false, 2, 2, 1, 666, 7563, 3, 2, 8, false},
};

class RealRecord : public testing::TestWithParam<fixture_case>
{
};

TEST_P(RealRecord, ParsesToTheEncoderSettings)
{
    const fixture_case& c = GetParam();
    std::vector<uint8_t> record = ReadFixture(c.file);
    // Also keeps record.size() - 4 below from wrapping around.
    ASSERT_GE(record.size(), 4u) << "missing fixture " << c.file;
    ffv1_parameters p;
    rangecoder coder;
    ASSERT_FALSE(ConfigurationRecord_Read(p, coder, record.data(), record.size())) << Error_Get(p);
    // The Parameters end right where the CRC begins.
    EXPECT_LE(coder.Offset_Get(), record.size() - 4);
    // Parsing may stop a few bytes short of the CRC but no more than 8; stopping earlier would
    // mean that fields were left unread.
    EXPECT_GE(coder.Offset_Get() + 8, record.size() - 4);

    EXPECT_EQ(p.version, 3u);
    EXPECT_EQ(p.micro_version, 4u);
    EXPECT_EQ(p.coder_type, c.coder_type);
    EXPECT_EQ(p.state_transition != nullptr, c.custom_table);
    if (p.state_transition)
    {
        EXPECT_EQ(p.state_transition[0], 0);
    }
    EXPECT_EQ(p.colorspace_type, c.colorspace_type);
    EXPECT_EQ(p.bits_per_raw_sample, c.bits);
    EXPECT_EQ(p.chroma_planes, c.chroma_planes);
    EXPECT_EQ(p.log2_h_chroma_subsample, c.log2_h);
    EXPECT_EQ(p.log2_v_chroma_subsample, c.log2_v);
    EXPECT_EQ(p.extra_plane, c.extra_plane);
    EXPECT_EQ(p.num_h_slices, c.num_h);
    EXPECT_EQ(p.num_v_slices, c.num_v);
    EXPECT_EQ(p.quant_table_set_count, 2u);
    EXPECT_EQ(p.ec, c.ec);
    EXPECT_EQ(p.intra, 0u);
    EXPECT_EQ(p.quant_table_sets[0].context_count, c.context_count0);
    EXPECT_EQ(p.quant_table_sets[1].context_count, c.context_count1);
    // Each context has 32 states, so 666 contexts need 21312 bytes. Golomb-Rice streams get none.
    EXPECT_EQ(p.initial_states[0].size(), c.coder_type ? c.context_count0 * 32 : 0);
    // A slice footer has 3 bytes of slice size; error checking adds a status byte and a 4-byte
    // CRC.
    EXPECT_EQ(p.footer_size, c.ec ? 8u : 3u);
    EXPECT_EQ(p.plane_count, c.plane_count);
    EXPECT_EQ(p.quant_index_count, c.quant_index_count);
    EXPECT_EQ(p.sample_bits, c.sample_bits);
    // As many low bits as a sample has: 9 bits give 511.
    EXPECT_EQ(p.sample_mask, int32_t((1u << c.sample_bits) - 1));
    EXPECT_EQ(p.signed16_prediction, c.signed16);
    // Quantisation tables are odd: entry 256 - k mirrors entry k.
    for (int set = 0; set < 2; set++)
        for (int t = 0; t < 5; t++)
        {
            const int32_t* q = p.quant_table_sets[set].tables[t];
            EXPECT_EQ(q[0], 0);
            for (int k = 1; k < 128; k++)
                ASSERT_EQ(q[256 - k], -q[k]);
            // Entry 128 has no positive partner, as the coded half ends at 127; it takes the
            // negative of that last entry.
            EXPECT_EQ(q[128], -q[127]);
        }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealRecord, testing::ValuesIn(fixture_cases),
                         [](const testing::TestParamInfo<fixture_case>& info) {
                             std::string n = info.param.file;
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut and other characters are replaced. The cast is
                             // needed because isalnum is undefined for negative char values.
                             n = n.substr(0, n.find('.'));
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(RealRecord, EightBitTablesMatchTheRfcLayout)
{
    // ffmpeg's 8-bit small set: 11 steps per table, each table scaled by 11.
    std::vector<uint8_t> record = ReadFixture("rice_yuv420p.bin");
    ffv1_parameters p;
    rangecoder coder;
    ASSERT_FALSE(ConfigurationRecord_Read(p, coder, record.data(), record.size()));
    // Eleven steps run from -5 to 5. Table 1 is scaled by 11 and table 2 by 11 x 11 = 121, so its
    // last entry is 5 x 121 = 605. The flat tables add nothing.
    const quant_table_set& s = p.quant_table_sets[0];
    EXPECT_EQ(s.tables[0][1], 1);
    EXPECT_EQ(s.tables[0][127], 5);
    EXPECT_EQ(s.tables[1][1], 11);
    EXPECT_EQ(s.tables[2][127], 605);
    EXPECT_EQ(s.tables[3][127], 0);
    EXPECT_EQ(s.tables[4][127], 0);
}

TEST(RealRecord, TwoPassRecordCarriesInitialStates)
{
    std::vector<uint8_t> record = ReadFixture("twopass_rangetab.bin");
    ffv1_parameters p;
    rangecoder coder;
    ASSERT_FALSE(ConfigurationRecord_Read(p, coder, record.data(), record.size()));
    // The first pass measured the large set only (-context 1).
    size_t moved0 = 0, moved1 = 0;
    // 128 is the state a context starts with when none is coded, so this counts the states that
    // the record changed.
    for (uint8_t s : p.initial_states[0])
        moved0 += s != 128;
    for (uint8_t s : p.initial_states[1])
        moved1 += s != 128;
    EXPECT_EQ(moved0, 0u);
    EXPECT_GT(moved1, p.initial_states[1].size() / 2);
    for (uint8_t s : p.initial_states[1])
        ASSERT_NE(s, 0); // states 0 never come out of an encoder's statistics
}

TEST(RealRecord, ExperimentalAndLaterVersionsAreRefused)
{
    for (auto [file, key] : {std::pair{"level2.bin", "FFV1-HEADER-version-EXPERIMENTAL:1"},
                             std::pair{"level4.bin", "FFV1-HEADER-version-LATERVERSION:1"}})
    {
        std::vector<uint8_t> record = ReadFixture(file);
        ASSERT_FALSE(record.empty()) << file;
        ffv1_parameters p;
        // The version is tested by its key, with p new for each file because a first key would
        // hide the second.
        EXPECT_STREQ(RecordKey(record, p), key) << file;
    }
}

TEST(RealRecord, EveryCorruptedByteGivesTheCrcKey)
{
    std::vector<uint8_t> record = ReadFixture("rangetab_yuva_s4.bin");
    for (size_t i = 0; i < record.size(); i++)
    {
        std::vector<uint8_t> bad = record;
        // Flips one bit, a different one from byte to byte: byte 9 loses or gains bit 1. A CRC-32
        // catches every single-bit error, those in its own four bytes included.
        bad[i] ^= uint8_t(1 << (i % 8));
        ffv1_parameters p;
        // The same key is expected even where the damaged byte codes the version, so the checksum
        // must be tested before any field is parsed.
        ASSERT_STREQ(RecordKey(bad, p), "FFV1-HEADER-configuration_record_crc_parity:1") << "byte " << i;
    }
}

TEST(RealRecord, TruncationsGiveTheirKeys)
{
    std::vector<uint8_t> record = ReadFixture("rangedef_ctx1_p10.bin");
    // Starts at 1 because a record of length 0 is accepted.
    for (size_t n = 1; n < record.size(); n++)
    {
        SCOPED_TRACE(testing::Message() << "length " << n);
        std::vector<uint8_t> cut(record.begin(), record.begin() + n);
        ffv1_parameters p;
        const char* key = RecordKey(cut, p);
        if (n < 4)
            EXPECT_STREQ(key, "FFV1-HEADER-END:1");
        else
            EXPECT_STREQ(key, "FFV1-HEADER-configuration_record_crc_parity:1");
        // The same cut with a CRC of its own: the Parameters run out of bytes.
        if (n >= 4)
        {
            // Length 4 leaves an empty body under a fresh CRC, and the longest cut takes a single
            // byte off the body. Both must still be refused, now by the parsing of the fields.
            std::vector<uint8_t> resealed = WithCrc(std::vector<uint8_t>(record.begin(), record.begin() + (n - 4)));
            ffv1_parameters q;
            EXPECT_NE(RecordKey(resealed, q), nullptr);
        }
    }
}

TEST(RealRecord, InBandHeadersOfVersions0And1)
{
    struct
    {
        const char* file;
        uint32_t version, coder_type;
        bool custom;
        uint32_t bits;
        bool chroma;
        uint32_t log2_h;
        uint64_t context_count;
    } cases[] = {
        {"level0_rice.frame.bin", 0, 0, false, 8, true, 1, 666},
        {"level1_rangedef.frame.bin", 1, 1, false, 10, true, 0, 365},
        {"level1_tab.frame.bin", 1, 1, true, 8, false, 0, 666},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> frame = ReadFixture(c.file);
        ASSERT_FALSE(frame.empty());
        ffv1_parameters p;
        rangecoder coder;
        // The coder spans the whole frame: an in-band header has no length or checksum of its own,
        // and slice data follows it.
        coder.Init(frame.data(), frame.size());
        uint8_t k = 128;
        EXPECT_EQ(coder.b(k), 1); // key frame
        ASSERT_FALSE(Parameters_Read(p, coder, false)) << Error_Get(p);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.coder_type, c.coder_type);
        EXPECT_EQ(p.state_transition != nullptr, c.custom);
        EXPECT_EQ(p.bits_per_raw_sample, c.bits);
        EXPECT_EQ(p.chroma_planes, c.chroma);
        EXPECT_EQ(p.log2_h_chroma_subsample, c.log2_h);
        // Versions 0 and 1 do not code slice counts or a set count; the parser has to fill in 1
        // for each.
        EXPECT_EQ(p.num_h_slices, 1u);
        EXPECT_EQ(p.num_v_slices, 1u);
        EXPECT_EQ(p.quant_table_set_count, 1u);
        EXPECT_EQ(p.quant_table_sets[0].context_count, c.context_count);
        EXPECT_EQ(p.footer_size, 0u);
        EXPECT_EQ(p.ec, 0u);
        EXPECT_EQ(p.intra, 0u);

        // The same bytes as an out-of-band record are refused.
        ffv1_parameters q;
        rangecoder again;
        again.Init(frame.data(), frame.size());
        // k was adapted by the first read, so it goes back to 128; otherwise the same bytes could
        // decode differently.
        again.b(k = 128);
        EXPECT_TRUE(Parameters_Read(q, again, true));
        EXPECT_STREQ(Error_Get(q), "FFV1-HEADER-version-OUTOFBAND:1");
    }
}

// ---- Records written here ----

TEST(ConfigurationRecord, EmptyRecordReadsNothing)
{
    ffv1_parameters p;
    rangecoder coder;
    // A null pointer with size 0 counts as no record: it is not an error, and the slice counts
    // stay 0.
    EXPECT_FALSE(ConfigurationRecord_Read(p, coder, nullptr, 0));
    EXPECT_EQ(Error_Get(p), nullptr);
    EXPECT_EQ(p.num_h_slices, 0u);
}

TEST(ConfigurationRecord, FourZeroBytesReadAsVersion1)
{
    std::vector<uint8_t> zeros(4, 0);
    ffv1_parameters p;
    // The zeros get past the checksum, as the key is about the version and not the CRC, and then
    // decode as version 1.
    EXPECT_STREQ(RecordKey(zeros, p), "FFV1-HEADER-version-OUTOFBAND:1");
    // The version is stored before it is refused.
    EXPECT_EQ(p.version, 1u);
}

TEST(ConfigurationRecord, ValidSmallRecord)
{
    params_fields fields = Valid();
    fields.num_h_minus1 = 3;
    fields.num_v_minus1 = 1;
    fields.ec = 1;
    fields.intra = 1;
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    EXPECT_EQ(p.num_h_slices, 4u);
    EXPECT_EQ(p.num_v_slices, 2u);
    EXPECT_EQ(p.quant_table_sets[0].context_count, 2u);
    EXPECT_EQ(p.quant_table_sets[0].tables[0][0], 0);
    EXPECT_EQ(p.quant_table_sets[0].tables[0][1], 1);
    EXPECT_EQ(p.quant_table_sets[0].tables[0][255], -1);
    EXPECT_EQ(p.quant_table_sets[0].tables[0][128], -1);
    // Two contexts of 32 states, all at the default because no set is marked as coded.
    EXPECT_EQ(p.initial_states[0], std::vector<uint8_t>(64, 128));
    EXPECT_EQ(p.ec, 1u);
    EXPECT_EQ(p.intra, 1u);
    EXPECT_EQ(p.footer_size, 8u);
}

TEST(ConfigurationRecord, HeaderKeys)
{
    struct key_case
    {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and each case works only on the
        // fields it is given.
        void (*change)(params_fields&);
        const char* key;
    };
    // Rows with an empty key are accepted. They sit right below refused ones: 16 bits against 17,
    // 256 slices across against 257, shifts of 2 against 3, and 8 sets against 9.
    const key_case cases[] = {
        {"version 1", [](params_fields& p) { p.version = 1; }, "FFV1-HEADER-version-OUTOFBAND:1"},
        {"version 2", [](params_fields& p) { p.version = 2; }, "FFV1-HEADER-version-EXPERIMENTAL:1"},
        {"version 4", [](params_fields& p) { p.version = 4; }, "FFV1-HEADER-version-LATERVERSION:1"},
        {"micro 3", [](params_fields& p) { p.micro_version = 3; }, "FFV1-HEADER-micro_version-EXPERIMENTAL:1"},
        {"coder 3", [](params_fields& p) { p.coder_type = 3; }, "FFV1-HEADER-coder_type:1"},
        {"delta high",
         [](params_fields& p) {
             p.coder_type = 2;
             // The sum of 256 is one more than a table entry can hold.
             p.state_deltas[254] = 256 - 0; // entry 255 of the default table is 0
         },
         "FFV1-HEADER-state_transition_delta:1"},
        {"delta low",
         [](params_fields& p) {
             p.coder_type = 2;
             // 22 - 31 = -9, below the smallest entry. The index is 9 because deltas start at
             // entry 1.
             p.state_deltas[9] = -31; // entry 10 of the default table is 22
         },
         "FFV1-HEADER-state_transition_delta:1"},
        {"colorspace 2", [](params_fields& p) { p.colorspace_type = 2; }, "FFV1-HEADER-colorspace_type:1"},
        {"bits 17", [](params_fields& p) { p.bits_per_raw_sample = 17; }, "FFV1-HEADER-bits_per_raw_sample:1"},
        {"bits 65", [](params_fields& p) { p.bits_per_raw_sample = 65; }, "FFV1-HEADER-bits_per_raw_sample:1"},
        {"log2 h 3", [](params_fields& p) { p.log2_h = 3; }, "FFV1-HEADER-log2_h_chroma_subsample:1"},
        {"log2 v 3", [](params_fields& p) { p.log2_v = 3; }, "FFV1-HEADER-log2_v_chroma_subsample:1"},
        {"log2 h huge", [](params_fields& p) { p.log2_h = 0xFFFFFFFF; }, "FFV1-HEADER-log2_h_chroma_subsample:1"},
        {"9 sets",
         [](params_fields& p) {
             p.quant_table_set_count = 9;
             p.tables.assign(9, SmallSet());
         },
         "FFV1-HEADER-quant_table_count:1"},
        {"run past 128", [](params_fields& p) { p.tables[0][2] = {100, 29}; }, "FFV1-HEADER-QuantizationTable-len:1"},
        {"run of 2^32",
         [](params_fields& p) { p.tables[0][2] = {0}; }, // len_minus_1 = 0xFFFFFFFF: no wrap to 0
         "FFV1-HEADER-QuantizationTable-len:1"},
        {"scale 65025",
         [](params_fields& p) {
             // 128 runs of length 1 give 128 steps, mirrored to 255 values. Two such tables
             // multiply to 255 x 255 = 65025.
             std::vector<uint32_t> full(128, 1);
             p.tables[0] = {full, full, {128}, {128}, {128}};
         },
         "FFV1-HEADER-QuantizationTable-scale:1"},
        {"ec 2", [](params_fields& p) { p.ec = 2; }, "FFV1-HEADER-ec:1"},
        {"intra 2", [](params_fields& p) { p.intra = 2; }, "FFV1-HEADER-intra:1"},
        {"num_h 0 (wrapped)", [](params_fields& p) { p.num_h_minus1 = 0xFFFFFFFF; }, "FFV1-HEADER-num_h_slices:1"},
        {"num_h 257", [](params_fields& p) { p.num_h_minus1 = 256; }, "FFV1-HEADER-num_h_slices:1"},
        {"num_v 0 (wrapped)", [](params_fields& p) { p.num_v_minus1 = 0xFFFFFFFF; }, "FFV1-HEADER-num_v_slices:1"},
        {"num_h 256", [](params_fields& p) { p.num_h_minus1 = 255; }, ""},
        {"bits 16", [](params_fields& p) { p.bits_per_raw_sample = 16; }, ""},
        {"log2 2 2", [](params_fields& p) { p.log2_h = p.log2_v = 2; }, ""},
        {"8 sets",
         [](params_fields& p) {
             p.quant_table_set_count = 8;
             p.tables.assign(8, SmallSet());
         },
         ""},
    };
    for (const key_case& c : cases)
    {
        params_fields fields = Valid();
        c.change(fields);
        EXPECT_EQ(RecordKey(fields), c.key) << c.name;
    }
}

TEST(ConfigurationRecord, RunsEndingExactlyAtEntry127)
{
    params_fields fields = Valid();
    // The lengths add up to 128, so the last run ends on the last coded entry without passing it.
    fields.tables[0][1] = {1, 1, 1, 125}; // covers 0..127 exactly: 4 steps
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    const int32_t* t = p.quant_table_sets[0].tables[1];
    // Entry 2 is in the third run and has step 2; table 0 has three values, so this table is
    // scaled by 3.
    EXPECT_EQ(t[2], 3 * 2);
    EXPECT_EQ(t[127], 3 * 3);
    EXPECT_EQ(t[129], -3 * 3);
    // Four steps mirror to 7 values, so there are (21 + 1) / 2 = 11 contexts.
    EXPECT_EQ(p.quant_table_sets[0].context_count, (3u * 7 + 1) / 2);
}

TEST(ConfigurationRecord, LargestScaleIsAccepted)
{
    // Table sizes are odd, so 32767 = 7 x 31 x 151 is the largest product
    // below the limit: 4, 16 and 76 steps.
    auto steps = [](uint32_t n) {
        // n - 1 runs of length 1 and a last one that fills up to 128: steps(4) is {1, 1, 1, 125},
        // which makes 2 x 4 - 1 = 7 values. n must be from 1 to 128.
        std::vector<uint32_t> runs(n - 1, 1);
        runs.push_back(128 - (n - 1));
        return runs;
    };
    params_fields fields = Valid();
    fields.tables[0] = {steps(4), steps(16), steps(76), {128}, {128}};
    fields.states_coded = {false};
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    // (32767 + 1) / 2.
    EXPECT_EQ(p.quant_table_sets[0].context_count, 16384u);
    EXPECT_EQ(p.initial_states[0].size(), 16384u * 32);

    // 129 x 255 = 32895, the first product above it these tables can make.
    fields.tables[0] = {steps(65), steps(128), {128}, {128}, {128}};
    EXPECT_EQ(RecordKey(fields), "FFV1-HEADER-QuantizationTable-scale:1");
}

TEST(ConfigurationRecord, CustomTableFromDeltas)
{
    params_fields fields = Valid();
    fields.coder_type = 2;
    for (int i = 0; i < 255; i++)
        fields.state_deltas[size_t(i)] = i % 2;
    // Has to follow the loop, which would overwrite it. A sum of exactly 0 is the lowest that is
    // accepted.
    fields.state_deltas[7] = -int32_t(default_state_transition[8]); // entry 8 becomes 0
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    // A coded type of 2 is stored as 1; only the table pointer tells the two apart.
    EXPECT_EQ(p.coder_type, 1u);
    ASSERT_TRUE(p.state_transition);
    EXPECT_EQ(p.state_transition[0], 0);
    EXPECT_EQ(p.state_transition[8], 0);
    for (int i = 1; i < 256; i++)
    {
        if (i != 8)
        {
            // Entry i was changed by delta i - 1, so the even entries are one higher than the
            // default.
            ASSERT_EQ(p.state_transition[i], uint8_t(default_state_transition[i] + (i - 1) % 2)) << i;
        }
    }
}

TEST(ConfigurationRecord, InitialStatesAreDeltasFromThePreviousContext)
{
    params_fields fields = Valid();
    fields.quant_table_set_count = 2;
    fields.tables = {SmallSet(), SmallSet()};
    fields.states_coded = {true, true};
    // 64 deltas cover the two contexts of a small set, 32 states each.
    std::vector<int32_t> d0(64), d1(64);
    for (int k = 0; k < 32; k++)
    {
        d0[k] = k - 16;     // context 0: 128 + delta
        d0[32 + k] = 200;   // context 1: wraps modulo 256
        d1[k] = -128;       // set 1, context 0: 0
        d1[32 + k] = k;     // set 1, context 1: from context 0
    }
    fields.initial_deltas = {d0, d1};
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    for (int k = 0; k < 32; k++)
    {
        EXPECT_EQ(p.initial_states[0][size_t(k)], uint8_t(128 + k - 16));
        // For k = 0, context 0 holds 112, and 112 + 200 = 312 wraps to 56.
        EXPECT_EQ(p.initial_states[0][size_t(32 + k)], uint8_t(128 + k - 16 + 200));
        // The first context of a set starts from 128 again and not from the last context of the
        // set before: 128 - 128 = 0.
        EXPECT_EQ(p.initial_states[1][size_t(k)], 0);
        EXPECT_EQ(p.initial_states[1][size_t(32 + k)], uint8_t(k));
    }
}

TEST(ConfigurationRecord, GolombRiceStreamSkipsCodedStates)
{
    params_fields fields = Valid();
    fields.coder_type = 0;
    fields.states_coded = {true};
    // The deltas are in the stream although Golomb-Rice has no use for them. The parser still has
    // to decode them, or ec and intra would be read from the wrong place.
    fields.initial_deltas = {std::vector<int32_t>(64, 5)};
    fields.ec = 1;
    fields.intra = 1;
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    EXPECT_TRUE(p.initial_states[0].empty());
    EXPECT_EQ(p.ec, 1u); // read after the skipped states
    EXPECT_EQ(p.intra, 1u);
}

TEST(ConfigurationRecord, FailedParseKeepsWhatItRead)
{
    params_fields fields = Valid();
    fields.bits_per_raw_sample = 10;
    // A shift of 7 is refused. Fields coded before it keep their values, and the slice counts,
    // coded after it, are not reached.
    fields.log2_v = 7;
    ffv1_parameters p;
    EXPECT_STREQ(RecordKey(WithCrc(Write(fields)), p), "FFV1-HEADER-log2_v_chroma_subsample:1");
    EXPECT_EQ(p.bits_per_raw_sample, 10u);
    EXPECT_TRUE(p.chroma_planes);
    EXPECT_EQ(p.log2_h_chroma_subsample, 1u);
    EXPECT_EQ(p.num_h_slices, 0u); // not reached
}

TEST(ConfigurationRecord, FirstErrorSurvivesLaterCalls)
{
    ffv1_parameters p;
    rangecoder coder;
    // Two bytes cannot hold a CRC, which sets the END key.
    std::vector<uint8_t> bad = {1, 2};
    EXPECT_TRUE(ConfigurationRecord_Read(p, coder, bad.data(), bad.size()));
    std::vector<uint8_t> good = WithCrc(Write(Valid()));
    // The return value speaks for this call alone, while Error_Get keeps the first key. RecordKey
    // would report that as a mismatch, so it is not used here.
    EXPECT_FALSE(ConfigurationRecord_Read(p, coder, good.data(), good.size()));
    std::vector<uint8_t> zeros(4, 0);
    EXPECT_TRUE(ConfigurationRecord_Read(p, coder, zeros.data(), zeros.size()));
    EXPECT_STREQ(Error_Get(p), "FFV1-HEADER-END:1");
    // Error_Set returns true even when it drops the new key in favour of the first.
    EXPECT_TRUE(Error_Set(p, "FFV1-SLICE-JUNK:1"));
    EXPECT_STREQ(Error_Get(p), "FFV1-HEADER-END:1");
}

TEST(InBand, Version1And0)
{
    params_fields fields = Valid();
    fields.key_frame_bit = true;
    fields.version = 1;
    fields.bits_per_raw_sample = 0; // read as 8
    ffv1_parameters p;
    EXPECT_EQ(InBandKey(fields, p), "");
    EXPECT_EQ(p.bits_per_raw_sample, 8u);
    // Version 1 does not code this field.
    EXPECT_EQ(p.micro_version, 0u);
    EXPECT_EQ(p.num_h_slices, 1u);
    EXPECT_EQ(p.quant_table_set_count, 1u);
    EXPECT_EQ(p.footer_size, 0u);

    // Version 0 does not code the bit depth at all, and 8 is assumed.
    fields.version = 0;
    ffv1_parameters q;
    EXPECT_EQ(InBandKey(fields, q), "");
    EXPECT_EQ(q.bits_per_raw_sample, 8u);

    // Versions 2 and 3 are refused in band, each with its own parameters, as the key of the first
    // would stay.
    fields.version = 2;
    ffv1_parameters r;
    EXPECT_EQ(InBandKey(fields, r), "FFV1-HEADER-version-OUTOFBAND:1");
    fields.version = 3;
    ffv1_parameters s;
    EXPECT_EQ(InBandKey(fields, s), "FFV1-HEADER-version-OUTOFBAND:1");
}

TEST(InBand, LaterKeyFrameWithoutCustomTableDropsIt)
{
    params_fields fields = Valid();
    fields.key_frame_bit = true;
    fields.version = 1;
    fields.coder_type = 2;
    ffv1_parameters p;
    ASSERT_EQ(InBandKey(fields, p), "");
    // The deltas are all 0, so this table equals the default one; the pointer is still set because
    // the stream sent a table.
    EXPECT_TRUE(p.state_transition);
    fields.coder_type = 1;
    // The second header goes into the same p, where the table of the first must not survive.
    ASSERT_EQ(InBandKey(fields, p), "");
    EXPECT_FALSE(p.state_transition);
}

TEST(Derived, RgbSampleBits)
{
    params_fields fields = Valid();
    fields.colorspace_type = 1;
    fields.bits_per_raw_sample = 16;
    fields.extra_plane = true;
    fields.quant_table_set_count = 3;
    fields.tables = {SmallSet(), SmallSet(), SmallSet()};
    ffv1_parameters p;
    ASSERT_EQ(RecordKey(WithCrc(Write(fields)), p), nullptr);
    // RGB samples need one bit more than the coded depth: 16 + 1 = 17, with a mask of 2^17 - 1.
    EXPECT_EQ(p.sample_bits, 17);
    EXPECT_EQ(p.sample_mask, 0x1FFFF);
    EXPECT_EQ(p.plane_count, 4u);
    // This 3 comes from the extra plane and not from the three sets: the yuva fixture has two sets
    // and the same count.
    EXPECT_EQ(p.quant_index_count, 3u);
    EXPECT_FALSE(p.signed16_prediction);
}

} // namespace
