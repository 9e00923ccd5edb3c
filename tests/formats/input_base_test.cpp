/*
 * Exercises the cursor, the error state and the hashing of input_base through a small subclass
 * whose parse step is a callable set by each test. A test fills Body and passes bytes to the Parse
 * helper; control comes back through ParseBuffer into Body, which reads and notes what it saw. The
 * checks then look at the reader's flags and at the text of the errors registry, if it was built
 * with one. Reader state outlives a parse, so the order of parses on one reader matters. The last
 * test hashes in several threads and compares the digests with plain MD5.
 */
#include "formats/input_base.h"

#include "core/errors.h"
#include "core/md5_context.h"
#include "md5/md5_lanes.h"
#include "support/byte_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{

// A reader whose parse is given by the test.
class probe : public input_base
{
public:
    // Errors may be null: the reader then still keeps its own error state, which
    // UnsupportedOnlyWhileEncoding checks.
    explicit probe(errors* Errors = nullptr) : input_base(Errors, 0) {}

    std::function<void(probe&)> Body;
    int Overflows = 0;

protected:
    void ParseBuffer() override
    {
        // Rewinding here lets one reader parse again from the first byte. The test on Body is
        // needed because calling an empty std::function throws.
        Cursor = 0;
        if (Body)
            Body(*this);
    }
    // Counts the calls and also records undecodable code 0, so a test can tell a hook call from a
    // report: the call is counted before detection too, the report is not made then.
    void BufferOverflow() override
    {
        Overflows++;
        Undecodable(error::undecodable::code(0));
    }
};

// Gives back the result of input_base::Parse, which in these tests is true when Body did not call
// SetDetected and false when it did.
bool Parse(probe& Reader, const std::vector<uint8_t>& Bytes, uint64_t Size = (uint64_t)-1)
{
    return Reader.Parse(buffer_view(Bytes.data(), Bytes.size()), Size);
}

} // namespace

TEST(InputBase, ReadPastEndGivesZeroAndOneReport)
{
    errors Registry;
    probe Reader(&Registry);
    std::vector<uint16_t> Values;
    std::vector<uint64_t> Cursors;
    Reader.Body = [&](probe& r) {
        r.SetDetected();
        Values.push_back(r.Get_B2());
        Cursors.push_back(r.Cursor);
        // Two bytes are asked for and one is left, so the result is 0 and the cursor stays at 2;
        // half a value is not consumed.
        Values.push_back(r.Get_B2()); // one byte left
        Cursors.push_back(r.Cursor);
        Values.push_back(r.Get_B2());
        Cursors.push_back(r.Cursor);
    };
    EXPECT_FALSE(Parse(Reader, {0x12, 0x34, 0x56}));
    EXPECT_EQ(Values, (std::vector<uint16_t>{0x1234, 0, 0}));
    EXPECT_EQ(Cursors, (std::vector<uint64_t>{2, 2, 2}));
    // Two reads failed, yet the hook ran once.
    EXPECT_EQ(Reader.Overflows, 1);
    EXPECT_TRUE(Reader.HasBufferOverflow());
    EXPECT_TRUE(Reader.HasErrors());
    std::string Report = Registry.ReportText();
    // One line for the one report (no count suffix), nothing else.
    EXPECT_EQ(Report.find("Error: undecodable DPX "), 1u) << Report;
    EXPECT_EQ(Report.find("(x"), std::string::npos) << Report;
    // The report opens with a newline, so its first "Error" is at index 1. Searching from 2 steps
    // over that one and would find a second.
    EXPECT_EQ(Report.find("Error", 2), std::string::npos) << Report;

    // Later findings of the same reader are dropped until the error state is cleared.
    Reader.Body = [](probe& r) { r.Undecodable(error::undecodable::code(1)); };
    Parse(Reader, {1});
    EXPECT_EQ(Registry.ReportText(), Report);
    Reader.ClearErrorState();
    EXPECT_FALSE(Reader.HasErrors());
    EXPECT_FALSE(Reader.HasBufferOverflow());
}

// Get_B4 on two bytes sets the overflow flag, but without SetDetected neither the hook's report
// nor the explicit one reaches the reader's error state or the registry. Input of another format
// thus leaves no message.
TEST(InputBase, NothingRecordedBeforeDetection)
{
    errors Registry;
    probe Reader(&Registry);
    Reader.Body = [](probe& r) {
        r.Get_B4();
        r.Undecodable(error::undecodable::code(1));
    };
    EXPECT_TRUE(Parse(Reader, {1, 2}));
    EXPECT_TRUE(Reader.HasBufferOverflow());
    EXPECT_FALSE(Reader.HasErrors());
    EXPECT_EQ(Registry.ReportText(), "");
}

TEST(InputBase, UnsupportedOnlyWhileEncoding)
{
    errors Registry;
    probe Reader(&Registry);
    Reader.Body = [](probe& r) {
        r.SetDetected();
        r.SetSupported();
        r.Unsupported(error::unsupported::code(9));
    };
    Parse(Reader, {0});
    EXPECT_FALSE(Reader.HasErrors());
    EXPECT_TRUE(Reader.IsSupported());
    EXPECT_EQ(Registry.ReportText(), "");

    // With the same Body, Action_Encode makes the finding count: it is recorded, and the support
    // granted by SetSupported just before is withdrawn.
    Reader.ActionFlags.set(Action_Encode);
    Parse(Reader, {0});
    EXPECT_TRUE(Reader.HasErrors());
    EXPECT_FALSE(Reader.IsSupported());
    EXPECT_NE(Registry.ReportText().find("Error: unsupported DPX "), std::string::npos);

    // Without a registry the state still reflects the finding.
    probe Alone;
    Alone.ActionFlags.set(Action_Encode);
    Alone.Body = Reader.Body;
    Parse(Alone, {0});
    EXPECT_TRUE(Alone.HasErrors());
}

TEST(InputBase, IntegerReadersAndByteOrder)
{
    probe Reader;
    std::vector<uint64_t> Got;
    // The first five reads run on from each other at offsets 0, 1, 3, 7 and 11 and use up all 19
    // bytes. Get_X2 follows BigEndian: bytes 02 03 at offset 1 give 0x0203 when it is set and
    // 0x0302 when it is not.
    Reader.Body = [&](probe& r) {
        Got.push_back(r.Get_L1());
        Got.push_back(r.Get_L2());
        Got.push_back(r.Get_L4());
        Got.push_back(r.Get_B4());
        Got.push_back(r.Get_L8());
        r.Cursor = 1;
        r.BigEndian = true;
        Got.push_back(r.Get_X2());
        r.BigEndian = false;
        r.Cursor = 1;
        Got.push_back(r.Get_X2());
        r.Cursor = 3;
        Got.push_back(r.Get_B8());
    };
    Parse(Reader, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                   0x11, 0x12, 0x13});
    EXPECT_EQ(Got, (std::vector<uint64_t>{0x01, 0x0302, 0x07060504, 0x08090A0B, 0x131211100F0E0D0C, 0x0203, 0x0302,
                                          0x0405060708090A0B}));
}

TEST(InputBase, EbmlNumbers)
{
    struct ebml_case
    {
        std::vector<uint8_t> Bytes;
        uint64_t Value;
        uint64_t Cursor;
        bool Overflow;
    };
    // The highest set bit of the first byte gives the length and is not part of the value: 0x40
    // 0x02 is two bytes long and worth 2. Value bits that are all ones mean an unknown size,
    // returned as all ones. A first byte of 0 has no length bit: all ones again, but with the
    // cursor unmoved and no overflow. A number cut short, such as 0x42 alone, gives 0 and an
    // overflow.
    const ebml_case Cases[] = {
        {{0x81}, 1, 1, false},
        {{0x40, 0x02}, 2, 2, false},
        {{0xFF}, (uint64_t)-1, 1, false},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (uint64_t)-1, 8, false},
        {{0x01, 0, 0, 0, 0, 0, 0x01, 0x02}, 0x0102, 8, false},
        {{0x00}, (uint64_t)-1, 0, false},
        {{0x42}, 0, 0, true},
        {{}, 0, 0, true},
    };
    for (const ebml_case& Case : Cases)
    {
        probe Reader;
        // A start value that no case expects, so a Body that did not run would show.
        uint64_t Value = 12345;
        Reader.Body = [&](probe& r) { Value = r.Get_EB(); };
        Parse(Reader, Case.Bytes);
        EXPECT_EQ(Value, Case.Value);
        EXPECT_EQ(Reader.Cursor, Case.Cursor);
        EXPECT_EQ(Reader.HasBufferOverflow(), Case.Overflow);
    }
}

TEST(InputBase, Floats)
{
    test_support::byte_writer Bytes(true);
    // In order: 1.0, infinity, the smallest denormal and minus pi. Infinity and the denormal are
    // both read as 0.
    Bytes.U32(0x3F800000).U32(0x7F800000).U32(0x00000001).U32(0xC0490FDB);
    Bytes.Extended80(44100.0L);
    Bytes.Fill(10, 0); // exponent 0
    probe Reader;
    std::vector<double> Singles;
    long double Rate = 0, Zero = 1;
    Reader.Body = [&](probe& r) {
        r.BigEndian = true;
        for (int i = 0; i < 4; i++)
            Singles.push_back(r.Get_BF4());
        Rate = r.Get_BF10();
        Zero = r.Get_BF10();
        Singles.push_back(r.Get_BF4()); // past the end
    };
    Parse(Reader, Bytes.Data());
    ASSERT_EQ(Singles.size(), 5u);
    EXPECT_EQ(Singles[0], 1.0);
    EXPECT_EQ(Singles[1], 0.0);
    EXPECT_EQ(Singles[2], 0.0);
    EXPECT_FLOAT_EQ((float)Singles[3], -3.14159274f);
    EXPECT_EQ(Singles[4], 0.0);
    EXPECT_EQ(Rate, 44100.0L);
    EXPECT_EQ(Zero, 0.0L);

    // Get_BF4 follows the BigEndian field as well: here the field is left unset and the bytes are
    // little-endian.
    test_support::byte_writer Little(false);
    Little.U32(0x3F800000);
    probe LittleReader;
    double One = 0;
    LittleReader.Body = [&](probe& r) { One = r.Get_BF4(); };
    Parse(LittleReader, Little.Data());
    EXPECT_EQ(One, 1.0);
}

TEST(InputBase, FileSizeBeyondBuffer)
{
    probe Reader;
    uint32_t Last = 0;
    Reader.Body = [&](probe& r) {
        r.SetDetected();
        // Reading 4 bytes at offset 4 needs 8, and the buffer has 7. The declared size of 1000
        // does not widen the limit.
        r.Cursor = 4;
        Last = r.Get_B4();
    };
    Parse(Reader, {1, 2, 3, 4, 5, 6, 7}, 1000);
    EXPECT_EQ(Reader.FileSize, 1000u);
    EXPECT_EQ(Reader.Buffer.Size(), 7u);
    EXPECT_EQ(Last, 0u);
    EXPECT_TRUE(Reader.HasBufferOverflow());
}

TEST(InputBase, WholeInputMD5WhenHashing)
{
    std::vector<uint8_t> Bytes(1000);
    for (size_t i = 0; i < Bytes.size(); i++)
        Bytes[i] = (uint8_t)(i * 7);
    // The reference digest is taken before Bytes changes further down, so the last comparison must
    // differ.
    md5_context Context;
    MD5_Init(&Context);
    MD5_Update(&Context, Bytes.data(), Bytes.size());
    uint8_t Expected[16];
    MD5_Final(Expected, &Context);

    probe Reader;
    Reader.Body = [](probe& r) { r.SetDetected(); };
    Parse(Reader, Bytes);
    EXPECT_FALSE(Reader.MD5_Computed);

    Reader.ActionFlags.set(Action_Hash);
    Parse(Reader, Bytes);
    EXPECT_TRUE(Reader.MD5_Computed);
    EXPECT_EQ(std::memcmp(Reader.MD5, Expected, 16), 0);
    // A second parse hashes again.
    Bytes[0] ^= 1;
    Parse(Reader, Bytes);
    EXPECT_NE(std::memcmp(Reader.MD5, Expected, 16), 0);

    // A reader that does not recognise its input hashes nothing.
    probe Other;
    Other.ActionFlags.set(Action_Hash);
    Parse(Other, Bytes);
    EXPECT_FALSE(Other.MD5_Computed);
}

TEST(InputBase, JobsHint)
{
    EXPECT_EQ(input_base::MD5_JobsHint(1), 0u);
    EXPECT_EQ(input_base::MD5_JobsHint(2), 0u);
    uint64_t Lanes = MD5_Lanes_Count();
    EXPECT_EQ(input_base::MD5_JobsHint(3), std::min<uint64_t>(3, Lanes));
    // This holds while the engine has no more than 16 lanes; the hint is capped by the lane count.
    EXPECT_EQ(input_base::MD5_JobsHint(16), Lanes);
}

// Readers hashing at the same time through the lanes engine, with the hint
// and the waiting calls of the sequence workers, give scalar MD5's digests.
TEST(InputBase, ParallelHashesEqualScalar)
{
    constexpr int Threads = 6;
    std::vector<std::vector<uint8_t>> Inputs(Threads * 3);
    for (size_t i = 0; i < Inputs.size(); i++)
    {
        // Sizes run from 1000 to 70683 bytes and all differ, so hashes running side by side end at
        // different points.
        Inputs[i].resize(1000 + i * 4099);
        for (size_t j = 0; j < Inputs[i].size(); j++)
            Inputs[i][j] = uint8_t(j * 31 + i);
    }
    // Sized before the threads start, so the vector does not reallocate while workers write. Each
    // index is handed out once, hence no lock.
    std::vector<std::array<uint8_t, 16>> Digests(Inputs.size());
    std::atomic<size_t> Next{0};
    std::atomic<bool> Waiting{false};
    auto Worker = [&] {
        probe Reader;
        Reader.Body = [](probe& R) { R.SetDetected(); };
        Reader.ActionFlags.set(Action_Hash);
        Reader.MD5_ExpectedJobs = input_base::MD5_JobsHint(Threads);
        // The atomic increment claims an index for one worker. Next ends above the input count, as
        // each worker takes one index too many before it stops.
        for (size_t i; (i = Next++) < Inputs.size();)
        {
            Parse(Reader, Inputs[i]);
            std::copy(Reader.MD5, Reader.MD5 + 16, Digests[i].begin());
        }
        // The first worker to run out of inputs makes the waiting call, and exchange keeps the
        // others from repeating it. The rest may still be hashing with a hint that counts all six
        // threads.
        if (!Waiting.exchange(true))
            input_base::MD5_Waiting(true);
    };
    std::vector<std::thread> Pool;
    for (int t = 0; t < Threads; t++)
        Pool.emplace_back(Worker);
    for (auto& T : Pool)
        T.join();
    // Undoes the single waiting call, after the join so that no worker is still hashing.
    input_base::MD5_Waiting(false);
    for (size_t i = 0; i < Inputs.size(); i++)
    {
        md5_context Context;
        MD5_Init(&Context);
        MD5_Update(&Context, Inputs[i].data(), (unsigned long)Inputs[i].size());
        uint8_t Expected[16];
        MD5_Final(Expected, &Context);
        EXPECT_EQ(std::memcmp(Digests[i].data(), Expected, 16), 0) << i;
    }
}
