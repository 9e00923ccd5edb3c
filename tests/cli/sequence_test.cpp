/*
 * Builds small file lists in memory or in a temporary folder, runs the sequence detection on them
 * and compares what it found, what it left in the list and what it reported. In the detection
 * tests, Detect sorts the caller's list, finds the starting entry and gathers the output arguments
 * in one detection value, while the list itself shrinks in place and is checked afterwards.
 * Messages are read back as text from an errors registry; a null registry is passed where the
 * result must not depend on one. The decimal text helpers, the duration check and the comparison
 * with a first file are tested directly, without Detect.
 */
#include "cli/sequence.h"
#include "core/errors.h"
#include "formats/input_base_uncompressed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using test_support::temp_dir;

// Pads with zeros on the left up to width and never cuts: Number(5, 4) gives "0005", Number(100,
// 2) gives "100".
std::string Number(unsigned value, int width)
{
    std::string text = std::to_string(value);
    // The test keeps the count passed to insert above zero; a negative difference cast to size_t
    // would become a huge count.
    if (int(text.size()) < width)
        text.insert(0, size_t(width - int(text.size())), '0');
    return text;
}

// Names prefix + number + suffix for the numbers in [first, last], with the
// numbers of `missing` left out.
std::vector<FileEntry> Members(const std::string& prefix, unsigned first, unsigned last, int width, const std::string& suffix,
                               std::vector<unsigned> missing = {})
{
    std::vector<FileEntry> files;
    // Both ends are included, so last must stay below the largest unsigned value for the loop to
    // end. When first is above last the result is empty.
    for (unsigned n = first; n <= last; ++n)
        if (std::find(missing.begin(), missing.end(), n) == missing.end())
            files.push_back({prefix + Number(n, width) + suffix, 0});
    return files;
}

// What one call of DetectSequence hands back. The first and last fields are the digits only, with
// their leading zeros; both are empty when the name has no number to count with.
struct detection
{
    std::vector<FileEntry> files;
    std::string pattern, first, last, list_text;
};

// Action_Coherency matters most here: GapOptions clears it and then expects a gap to pass without
// any report.
action_flags DefaultActions()
{
    action_flags actions;
    actions[Action_Encode] = actions[Action_Decode] = actions[Action_Coherency] = true;
    return actions;
}

// Sorts the list as the run driver does, then detects the sequence of the
// entry named `first` (the first entry of the list given when empty).
detection Detect(std::vector<FileEntry>& list, std::string first, errors* registry, action_flags actions = DefaultActions(),
                 uint64_t base_path_length = 0, bool on_disk = false, bool probe = false)
{
    // The name is taken before the sort, so an empty first means the first entry as the caller
    // wrote it, not the first in sorted order. The list must not be empty in that case.
    if (first.empty())
        first = list.front().name;
    std::sort(list.begin(), list.end());
    // The index has to be looked up after the sort, which moves the entries. A name that is not in
    // the list leaves index at list.size(), so callers must name an entry they put in.
    size_t index = 0;
    while (index < list.size() && list[index].name != first)
        ++index;
    detection d;
    // The call changes list as well as the fields of d: members after the first are taken out of
    // it, which is why Detect takes the list by reference and the tests look at it again
    // afterwards.
    DetectSequence(list, on_disk, probe, index, d.files, base_path_length, d.pattern, d.first, d.last, d.list_text, actions,
                   registry);
    return d;
}

std::vector<std::string> Names(const std::vector<FileEntry>& files)
{
    std::vector<std::string> names;
    for (const FileEntry& f : files)
        names.push_back(f.name);
    return names;
}

TEST(DecimalText, IncrementAndCompare)
{
    struct row
    {
        const char* before;
        const char* after;
    };
    // A carry keeps the width while a leading zero can absorb it ("0099" to "0100") and adds a
    // digit otherwise ("999" to "1000"). The last row is beyond 32 bits.
    for (const row& r : {row{"0", "1"}, row{"0099", "0100"}, row{"999", "1000"}, row{"9", "10"}, row{"0009", "0010"},
                         row{"123456789", "123456790"}, row{"999999999999", "1000000000000"}})
    {
        std::string n = r.before;
        DecimalIncrement(n);
        EXPECT_EQ(n, r.after);
        EXPECT_EQ(DecimalCompare(r.before, r.after), -1);
        EXPECT_EQ(DecimalCompare(r.after, r.before), 1);
    }
    // Leading zeros do not count in a comparison, and an empty text equals zero.
    EXPECT_EQ(DecimalCompare("0009", "9"), 0);
    EXPECT_EQ(DecimalCompare("000", "0"), 0);
    EXPECT_EQ(DecimalCompare("", "0"), 0);
    // Both numbers are too large for 64 bits, so they can only be compared as text. The longer one
    // is greater although its first digit is smaller.
    EXPECT_EQ(DecimalCompare("100000000000000000000", "99999999999999999999"), 1);
}

TEST(DetectSequence, WholeSequenceInAFolder)
{
    std::vector<FileEntry> list = Members("dir/scan_", 1, 100, 4, ".dpx");
    // These two are appended behind the members but sort before them, so the sequence does not
    // start at index 0 of the sorted list.
    list.push_back({"dir/other.wav", 0});
    list.push_back({"dir/a.txt", 0});
    // Only the first member gets a size, to show that it travels with the entry into the detected
    // files.
    list.front().size = 4096;
    errors registry;
    detection d = Detect(list, "dir/scan_0001.dpx", &registry);
    EXPECT_EQ(d.pattern, "dir/scan_%04d.dpx");
    EXPECT_EQ(d.first, "0001");
    EXPECT_EQ(d.last, "0100");
    // Without gaps the pattern and the two numbers describe the sequence fully, so no list is
    // made.
    EXPECT_EQ(d.list_text, "");
    ASSERT_EQ(d.files.size(), 100u);
    EXPECT_EQ(d.files.front(), (FileEntry{"dir/scan_0001.dpx", 4096}));
    EXPECT_EQ(d.files.back().name, "dir/scan_0100.dpx");
    // The other members are out of the run's list; everything else stays.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"dir/a.txt", "dir/other.wav", "dir/scan_0001.dpx"}));
    EXPECT_FALSE(registry.HasWarnings());
}

TEST(DetectSequence, GapsAreReportedAndTheSequenceGoesOn)
{
    struct row
    {
        std::vector<unsigned> missing;
        std::vector<std::string> samples; // relative names
    };
    // Up to two missing names are listed in full here; ten in a row are shortened to the first,
    // "..." and the last.
    const row rows[] = {
        {{50}, {"film/scan_0050.dpx"}},
        {{50, 51}, {"film/scan_0050.dpx", "film/scan_0051.dpx"}},
        {{50, 51, 52, 53, 54, 55, 56, 57, 58, 59}, {"film/scan_0050.dpx", "...", "film/scan_0059.dpx"}},
    };
    for (const row& r : rows)
    {
        std::vector<FileEntry> list = Members("/data/film/scan_", 1, 100, 4, ".dpx", r.missing);
        errors registry;
        // 6 is the length of "/data/", so the reported names start at "film/". The list text is
        // not shortened and keeps the full paths.
        detection d = Detect(list, "", &registry, DefaultActions(), 6);
        EXPECT_EQ(d.first, "0001");
        EXPECT_EQ(d.last, "0100");
        EXPECT_EQ(d.files.size(), 100 - r.missing.size());
        std::string expected_list;
        for (const FileEntry& f : Members("/data/film/scan_", 1, 100, 4, ".dpx", r.missing))
            expected_list += f.name + "\n";
        EXPECT_EQ(d.list_text, expected_list);
        // The one entry left is the first member, which stays in the list to stand for the whole
        // sequence.
        EXPECT_EQ(list.size(), 1u);

        EXPECT_TRUE(registry.HasWarnings());
        EXPECT_FALSE(registry.HasErrors());
        std::string report = registry.ReportText();
        EXPECT_NE(report.find("file names (gap in file names)"), std::string::npos) << report;
        std::string samples;
        for (const std::string& s : r.samples)
            samples += "       " + s + "\n";
        std::string expected = "file names (gap in file names).\n" + samples;
        size_t at = report.find(expected);
        // This has to stop the test, since the next check computes a position from at.
        ASSERT_NE(at, std::string::npos) << report;
        // Sample lines are indented, so a space right after the expected text would mean one more
        // sample. The min keeps the index inside the report when the samples are its last lines.
        EXPECT_NE(report[std::min(report.size() - 1, at + expected.size())], ' ') << report; // no further sample
    }
}

TEST(DetectSequence, GapOptions)
{
    // Runs s01 to s10 without s05 and returns whether errors and warnings were raised. Each call
    // has its own registry, so one setting cannot colour the next.
    auto run = [](action_flags actions) {
        std::vector<FileEntry> list = Members("s", 1, 10, 2, ".tif", {5});
        errors registry;
        detection d = Detect(list, "", &registry, actions);
        EXPECT_EQ(d.files.size(), 9u); // the sequence goes on after the gap in every case
        EXPECT_NE(d.list_text, "");
        return std::make_pair(registry.HasErrors(), registry.HasWarnings());
    };
    action_flags actions = DefaultActions();
    EXPECT_EQ(run(actions), std::make_pair(false, true));
    actions[Action_RefuseGaps] = true; // --no-accept-gaps
    // A refused gap is raised as an error in place of the warning, not in addition to it.
    EXPECT_EQ(run(actions), std::make_pair(true, false));
    actions[Action_RefuseGaps] = false;
    actions[Action_AcceptGaps] = true; // --accept-gaps
    EXPECT_EQ(run(actions), std::make_pair(false, false));
    // Cleared first, so that the silence expected below comes from the missing coherency check
    // alone.
    actions[Action_AcceptGaps] = false;
    actions[Action_Coherency] = false;
    EXPECT_EQ(run(actions), std::make_pair(false, false));
}

TEST(DetectSequence, NumberForms)
{
    struct row
    {
        std::vector<std::string> names;
        std::string pattern, first, last;
        size_t members;
    };
    // The width in the pattern is the digit count of the first member: "8" gives %01d, which still
    // prints 10 with two digits, and "0098" gives %04d. At most nine digits are taken as the
    // number.
    const row rows[] = {
        // Numbers without padding, with a carry into a longer number.
        {{"d/8.dpx", "d/9.dpx", "d/10.dpx", "d/11.dpx", "d/12.dpx"}, "d/%01d.dpx", "8", "12", 5},
        // Carries keep the width.
        {{"a_0098.dpx", "a_0099.dpx", "a_0100.dpx", "a_0101.dpx"}, "a_%04d.dpx", "0098", "0101", 4},
        // 12 digits: the last 9 are the number, the first 3 the prefix.
        {{"r123000000001.dpx", "r123000000002.dpx"}, "r123%09d.dpx", "000000001", "000000002", 2},
        // All digits, no prefix.
        {{"0001", "0002"}, "%04d", "0001", "0002", 2},
        // A number in the folder name only: no sequence.
        {{"reel1/a.dpx"}, "reel1/a.dpx", "", "", 1},
        // Digits in the suffix side: the last run is the number.
        {{"v2_0001_x.dpx", "v2_0002_x.dpx"}, "v2_%04d_x.dpx", "0001", "0002", 2},
    };
    for (const row& r : rows)
    {
        std::vector<FileEntry> list;
        for (const std::string& n : r.names)
            list.push_back({n, 0});
        errors registry;
        detection d = Detect(list, "", &registry);
        EXPECT_EQ(d.pattern, r.pattern) << r.names.front();
        EXPECT_EQ(d.first, r.first) << r.names.front();
        EXPECT_EQ(d.last, r.last) << r.names.front();
        EXPECT_EQ(d.files.size(), r.members) << r.names.front();
        EXPECT_FALSE(registry.HasWarnings()) << registry.ReportText();
    }
}

TEST(DetectSequence, ForeignNamesBetweenMembersStay)
{
    // "a0001b.dpx" sorts between a0001.dpx and a0002.dpx and is no member.
    std::vector<FileEntry> list = {{"a0001.dpx"}, {"a0001b.dpx"}, {"a0002.dpx"}, {"a0003.dpx"}, {"a0003.wav"}, {"b0001.dpx"}};
    errors registry;
    detection d = Detect(list, "", &registry);
    EXPECT_EQ(Names(d.files), (std::vector<std::string>{"a0001.dpx", "a0002.dpx", "a0003.dpx"}));
    // A pattern never asks for a0001b.dpx, so a foreign name between members is not a gap and
    // forces no list.
    EXPECT_EQ(d.list_text, "");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a0001.dpx", "a0001b.dpx", "a0003.wav", "b0001.dpx"}));

    // A smaller number, another suffix or a non-digit between prefix and
    // suffix ends the sequence; the entry stays for later.
    std::vector<FileEntry> broken = {{"x05.dpx"}, {"x06.dpx"}, {"x08a.dpx"}, {"x0x.dpx"}, {"x04.dpx"}};
    // x04.dpx sorts before the starting entry and stays in the list although it fits the pattern:
    // members are gathered from the start onwards only. The registry is the one used above, so the
    // last check covers both detections.
    detection e = Detect(broken, "x05.dpx", &registry);
    EXPECT_EQ(Names(e.files), (std::vector<std::string>{"x05.dpx", "x06.dpx"}));
    EXPECT_EQ(Names(broken), (std::vector<std::string>{"x0x.dpx", "x04.dpx", "x05.dpx", "x08a.dpx"}));
    EXPECT_FALSE(registry.HasWarnings());
}

TEST(DetectSequence, SequenceInTheMiddleOfTheList)
{
    // s3.dpx is missing, which forces the list text, and the entries on either side of the
    // sequence must appear neither in it nor among the members.
    std::vector<FileEntry> list = {{"a.wav"}, {"s1.dpx"}, {"s2.dpx"}, {"s4.dpx"}, {"t.txt"}};
    errors registry;
    detection d = Detect(list, "s1.dpx", &registry);
    EXPECT_EQ(Names(d.files), (std::vector<std::string>{"s1.dpx", "s2.dpx", "s4.dpx"}));
    EXPECT_EQ(d.list_text, "s1.dpx\ns2.dpx\ns4.dpx\n");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.wav", "s1.dpx", "t.txt"}));
}

TEST(DetectSequence, SizesComeFromTheList)
{
    std::vector<FileEntry> list = {{"f1.dpx", 10}, {"f2.dpx", 20}, {"f4.dpx", 40}};
    // The gap at f3.dpx would be reported, but there is no registry; detection must still finish
    // and return the members.
    detection d = Detect(list, "", nullptr);
    EXPECT_EQ(d.files, (std::vector<FileEntry>{{"f1.dpx", 10}, {"f2.dpx", 20}, {"f4.dpx", 40}}));
}

TEST(DetectSequence, NamesDifferingOnlyByLeadingZerosAreReported)
{
    // 9 and 09 are the same number. The sequence keeps the one it started with and goes on at 10,
    // while 09.dpx stays in the list and is reported as an error, not as a gap.
    std::vector<FileEntry> list = {{"9.dpx"}, {"09.dpx"}, {"10.dpx"}, {"11.dpx"}};
    errors registry;
    detection d = Detect(list, "", &registry);
    EXPECT_EQ(Names(d.files), (std::vector<std::string>{"9.dpx", "10.dpx", "11.dpx"}));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"9.dpx", "09.dpx"}));
    EXPECT_TRUE(registry.HasErrors());
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("file names (sequence names e.g. 09 and 9)"), std::string::npos) << report;
    EXPECT_NE(report.find("       9.dpx\n       09.dpx\n"), std::string::npos) << report;
}

TEST(DetectSequence, LeadingZerosReportTwoNamesOfFilesThatExist)
{
    // The name the sequence expects next is reported only when a file has
    // it; otherwise the last member stands beside the odd one.
    struct row
    {
        std::vector<FileEntry> list;
        std::string samples;
    } rows[] = {
        {{{"lz/s_003.dpx"}, {"lz/s_04.dpx"}}, "       s_003.dpx\n       s_04.dpx\n"},
        {{{"lz/s_003.dpx"}, {"lz/s_04.dpx"}, {"lz/s_004.dpx"}}, "       s_004.dpx\n       s_04.dpx\n"},
        {{{"lz/s_9.dpx"}, {"lz/s_09.dpx"}}, "       s_9.dpx\n       s_09.dpx\n"},
    };
    // The rows are not const because Detect sorts and shrinks the list it is given.
    for (row& r : rows)
    {
        errors registry;
        // 3 is the length of "lz/", which is therefore absent from the samples.
        Detect(r.list, "", &registry, DefaultActions(), 3);
        const std::string report = registry.ReportText();
        SCOPED_TRACE(report);
        EXPECT_NE(report.find("Error: undecodable file names (sequence names e.g. 09 and 9).\n" + r.samples), std::string::npos);
    }
}

TEST(DetectSequence, OnDisk)
{
    temp_dir dir;
    // The gaps on disk are 4, 7 and 8.
    for (unsigned n : {1, 2, 3, 5, 6, 9, 10})
        dir.Write("film/scan_" + Number(n, 4) + ".dpx", "x");
    // It carries the next number but another suffix, so the sequence must still end at 0010.
    dir.Write("film/scan_0011.wav", "x");
    const std::string prefix = dir.File("film/scan_");
    // The added 1 covers the separator after the folder, so that reported names start at "film/".
    const uint64_t base = dir.Path().size() + 1;

    // One file given as input: the following numbers are found on disk, and
    // the sequence goes on after each gap, with a warning.
    std::vector<FileEntry> list = {{prefix + "0001.dpx", 0}, {prefix + "0003.dpx", 0}, {dir.File("film/other.txt"), 0}};
    errors registry;
    detection d = Detect(list, prefix + "0001.dpx", &registry, DefaultActions(), base, true, false);
    // 0002 and the numbers from 0005 on are not in the list; they can only come from the folder.
    EXPECT_EQ(Names(d.files), Names(Members(prefix, 1, 10, 4, ".dpx", {4, 7, 8})));
    EXPECT_EQ(d.first, "0001");
    EXPECT_EQ(d.last, "0010");
    EXPECT_NE(d.list_text, "");
    // A member named in the list is taken out of it; the others stay.
    EXPECT_EQ(Names(list), (std::vector<std::string>{dir.File("film/other.txt"), prefix + "0001.dpx"}));
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("       film/scan_0004.dpx\n       film/scan_0007.dpx\n       film/scan_0008.dpx\n"), std::string::npos)
        << report;

    // Without gaps nothing is reported and no list is made.
    std::vector<FileEntry> later = {{prefix + "0009.dpx", 0}};
    errors quiet;
    detection e = Detect(later, "", &quiet, DefaultActions(), base, true, false);
    EXPECT_EQ(Names(e.files), (std::vector<std::string>{prefix + "0009.dpx", prefix + "0010.dpx"}));
    EXPECT_EQ(e.list_text, "");
    EXPECT_FALSE(quiet.HasWarnings());
}

TEST(DetectSequence, ProbeOfTheNextFile)
{
    temp_dir dir;
    dir.Write("a_0001.dpx", "x");
    dir.Write("a_0002.dpx", "x");
    // --file with one input: the file alone, but the list is forced because
    // a pattern would read the next file on disk too.
    std::vector<FileEntry> list = {{dir.File("a_0001.dpx"), 0}};
    detection d = Detect(list, "", nullptr, DefaultActions(), 0, false, true);
    EXPECT_EQ(Names(d.files), (std::vector<std::string>{dir.File("a_0001.dpx")}));
    EXPECT_EQ(d.list_text, dir.File("a_0001.dpx") + "\n");

    // No file with number 0003 exists, so a pattern could not read too far and no list is needed.
    std::vector<FileEntry> last = {{dir.File("a_0002.dpx"), 0}};
    detection e = Detect(last, "", nullptr, DefaultActions(), 0, false, true);
    EXPECT_EQ(e.list_text, "");
}

TEST(CheckDurations, MoreThanOneSecondApart)
{
    errors none;
    // Exactly one second apart is still accepted. No duration at all, or a single one, leaves
    // nothing to compare.
    CheckDurations({10.0, 11.0}, {"a.wav", "b.dpx"}, &none);
    CheckDurations({}, {}, &none);
    CheckDurations({12.5}, {"a"}, &none);
    EXPECT_FALSE(none.HasWarnings());

    errors registry;
    // 11.000001 is just over one second from 10.0, which is enough for the warning.
    CheckDurations({10.0, 11.000001, 10.5}, {"a.wav", "b.dpx", "c.wav"}, &registry);
    EXPECT_TRUE(registry.HasWarnings());
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("A/V sync (durations are different).\n       a.wav (10.000000s)\n       b.dpx (11.000001s)\n"),
              std::string::npos)
        << report;

    // Without a registry the difference has nowhere to go; the call only has to return.
    CheckDurations({10.0, 20.0}, {"a", "b"}, nullptr);
}

// A reader whose format facts are set by the test.
struct fake_reader : input_base_uncompressed
{
    fake_reader() : input_base_uncompressed(nullptr, 1, true) {}
    // The text is fixed and does not follow Flavor. The reader named same therefore has a name
    // unlike the first file's and still passes, which shows that flavours are compared by number
    // and the names serve the message only.
    std::string Flavor_String() const override { return "TIFF/RGB/8"; }
    void ParseBuffer() override {}
    void BufferOverflow() override {}
};

TEST(CompareWithFirstFile, ReportsEachDifference)
{
    sequence_format first;
    first.flavour = 20;
    first.flavour_name = "TIFF/RGB/16";
    first.width = 1920;
    first.height = 1080;
    first.orientation = 1;

    fake_reader same;
    same.FileName = "dir/f2.tif";
    same.Flavor = 20;
    same.Width = 1920;
    same.Height = 1080;
    same.Orientation = 1;
    errors registry;
    EXPECT_FALSE(CompareWithFirstFile(first, same, &registry));
    EXPECT_FALSE(registry.HasErrors());

    // Only the height agrees. The size is still reported as a whole, width and height together.
    fake_reader other;
    other.FileName = "dir/f3.tif";
    other.Flavor = 21;
    other.Width = 2048;
    other.Height = 1080;
    other.Orientation = 3;
    // One call reports all three differences; it does not stop at the first.
    EXPECT_TRUE(CompareWithFirstFile(first, other, &registry));
    EXPECT_TRUE(registry.HasErrors());
    std::string report = registry.ReportText();
    EXPECT_NE(report.find("dir/f3.tif (TIFF/RGB/8 instead of TIFF/RGB/16)"), std::string::npos) << report;
    EXPECT_NE(report.find("dir/f3.tif (2048x1080 instead of 1920x1080)"), std::string::npos) << report;
    EXPECT_NE(report.find("dir/f3.tif (3 instead of 1)"), std::string::npos) << report;

    // Flavor is left as constructed. The message then says "unknown" and not the text of
    // Flavor_String.
    fake_reader unknown;
    unknown.FileName = "dir/f4.tif";
    unknown.Width = 1920;
    unknown.Height = 1080;
    unknown.Orientation = 1;
    errors second;
    EXPECT_TRUE(CompareWithFirstFile(first, unknown, &second));
    EXPECT_NE(second.ReportText().find("dir/f4.tif (unknown instead of TIFF/RGB/16)"), std::string::npos);
    // The returned value tells of the difference even when no registry takes the message.
    EXPECT_TRUE(CompareWithFirstFile(first, unknown, nullptr));
}

} // namespace
