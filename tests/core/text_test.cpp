/*
 * Checks the text helpers: repair of invalid UTF-8, splitting of paths, lists of names for
 * messages, shell quoting and key=value edits. Most tests compare results with fixed strings, but
 * two ask an outside program instead. Python supplies the expected Windows-1252 conversions, and a
 * real shell receives the quoted strings and prints them back. Hex makes failures readable where
 * the bytes may not be printable.
 */
#include "core/run_shared.h"
#include "core/text.h"
#include "support/programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// The loop variable is unsigned so that a byte such as E9 prints as two digits; as a negative char
// it would be widened to FFFFFFE9 and cut off by the buffer.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char digits[4];
    for (unsigned char c : bytes)
    {
        std::snprintf(digits, sizeof(digits), "%02X", c);
        out += digits;
    }
    return out;
}

// The table gives both the returned flag and the resulting bytes. In the invalid rows each high
// byte is converted by itself: E0 80 AF becomes C3 A0, E2 82 AC and C2 AF, so an overlong slash
// turns into three visible characters and not into a separator.
TEST(FixUtf8, ValidTextStaysAndOtherTextIsReadAsWindows1252)
{
    struct
    {
        std::string in;
        bool changed;
        std::string out;
    } cases[] = {
        {"abc", false, "abc"},
        {"", false, ""},
        {"\xC3\xA9", false, "\xC3\xA9"},
        {"\xF0\x9F\x8E\x9E", false, "\xF0\x9F\x8E\x9E"},    // U+1F39E
        {"\xF4\x8F\xBF\xBF", false, "\xF4\x8F\xBF\xBF"},    // U+10FFFF
        {"\xE9", true, "\xC3\xA9"},
        {"\x80", true, "\xE2\x82\xAC"},
        {"\x81", true, "\xC2\x81"},
        {"\xED\xA0\x80", true, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, // encoded surrogate
        {"\xC0\xAF", true, "\xC3\x80\xC2\xAF"},                 // overlong '/'
        {"\xE0\x80\xAF", true, "\xC3\xA0\xE2\x82\xAC\xC2\xAF"}, // overlong '/'
        {"\xF4\x90\x80\x80", true, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", true, "\xC3\xB8\xCB\x86\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {"a\xC3", true, "a\xC3\x83"},                           // cut by the end
        {"\xC3(", true, "\xC3\x83("},                           // bad continuation
    };
    for (auto& c : cases)
    {
        std::string text = c.in;
        EXPECT_EQ(FixUtf8(text), c.changed) << Hex(c.in);
        EXPECT_EQ(Hex(text), Hex(c.out)) << Hex(c.in);
        // Holds for the unchanged rows as well, so callers can rely on valid UTF-8 whatever the
        // flag says.
        EXPECT_TRUE(IsValidUtf8(text));
    }
    std::string name = "caf\xE9.dpx";
    FixFileNameUtf8(name);
    EXPECT_EQ(name, "caf\xC3\xA9.dpx");
}

TEST(FixUtf8, EveryHighByteAgainstAnIndependentWindows1252Decoder)
{
    ASSERT_TRUE(test_support::Programs({"python3"}));
    // Python's cp1252 codec leaves five bytes undefined; the WHATWG table
    // makes them the C1 controls of the same value.
    std::string table = test_support::Capture(
        "python3 -c \"import sys\n"
        "for b in range(0x80, 0x100):\n"
        "    try: s = bytes([b]).decode('cp1252')\n"
        "    except UnicodeDecodeError: s = chr(b)\n"
        "    sys.stdout.write(s.encode('utf-8').hex().upper() + ' ')\"");
    std::vector<std::string> expected;
    size_t start = 0;
    // Python writes a blank after each entry, the last one included, so searching for blanks
    // collects all of them without a special case for the end.
    for (size_t space; (space = table.find(' ', start)) != std::string::npos; start = space + 1)
        expected.push_back(table.substr(start, space - start));
    // One entry for each byte from 80 to FF. The loop below indexes this list, so a short answer
    // from Python has to stop the test here.
    ASSERT_EQ(expected.size(), 128u);
    for (int b = 0x80; b <= 0xFF; ++b)
    {
        std::string text(1, char(b));
        EXPECT_TRUE(FixUtf8(text));
        EXPECT_EQ(Hex(text), expected[b - 0x80]) << "byte " << b;
    }
    // All of them in one name.
    std::string all;
    // In rising order no lead byte is followed by a continuation byte, so no part of this string
    // passes as UTF-8 and the result must equal the single conversions joined.
    for (int b = 0x80; b <= 0xFF; ++b)
        all += char(b);
    EXPECT_TRUE(FixUtf8(all));
    std::string joined;
    for (auto& e : expected)
        joined += e;
    EXPECT_EQ(Hex(all), joined);
}

TEST(ReplaceBackslashes, EveryBackslash)
{
    std::string text = "x\\y\\z\\\\";
    ReplaceBackslashes(text);
    EXPECT_EQ(text, "x/y/z//");
}

// Empty components stay, so that a caller sees every separator.
TEST(PathComponents, SplitAtEverySlash)
{
    using list = std::vector<std::string>;
    EXPECT_EQ(PathComponents("a"), list({"a"}));
    EXPECT_EQ(PathComponents(""), list({""}));
    EXPECT_EQ(PathComponents("a/b\\c"), list({"a", "b\\c"}));
    // Four slashes give five parts, two of them empty. A backslash, as in the case before, is no
    // separator here.
    EXPECT_EQ(PathComponents("./a//b/"), list({".", "a", "", "b", ""}));
    EXPECT_EQ(PathComponents("/"), list({"", ""}));
}

TEST(NameLines, AtMostTenThenAnEllipsisForTheOthers)
{
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back("f" + std::to_string(i));
    std::string ten;
    for (int i = 1; i <= 10; ++i)
        ten += "\n      f" + std::to_string(i);
    const std::vector<std::string> first_ten(twelve.begin(), twelve.begin() + 10);
    // The second argument is the full count, which may exceed the number of names passed. The
    // ellipsis appears when some files stay unlisted: exactly ten names get none, twelve get ten
    // lines and the ellipsis.
    EXPECT_EQ(NameLines({}, 0), "");
    EXPECT_EQ(NameLines({"a", "b"}, 2), "\n      a\n      b");
    EXPECT_EQ(NameLines(first_ten, 10), ten);
    EXPECT_EQ(NameLines(twelve, 12), ten + "\n      ...");
    // Names kept apart from a larger count (the rest was only counted).
    EXPECT_EQ(NameLines({"a"}, 3), "\n      a\n      ...");
    EXPECT_EQ(FilesCount(1), "1 file");
    EXPECT_EQ(FilesCount(0), "0 files");
    EXPECT_EQ(FilesCount(12), "12 files");
}

TEST(QuoteForShell, Escapes)
{
    EXPECT_EQ(QuoteForShell("x$y"), "\"x\\$y\"");
    EXPECT_EQ(QuoteForShell(""), "\"\"");
    EXPECT_EQ(QuoteForShell("a\"b`c\\d"), "\"a\\\"b\\`c\\\\d\"");
}

TEST(QuoteForShell, TheShellGivesEveryStringBackUnchanged)
{
    test_support::temp_dir dir;
    // A file that exists only if one of the strings below gets executed; its absence is checked at
    // the end.
    std::string marker = dir.File("pwned");
    const std::vector<std::string> hostile = {
        "",
        "plain",
        "two words",
        "$HOME",
        "${HOME}",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "\"; touch " + marker + "; echo \"",
        "'; touch " + marker + "; echo '",
        "a\\",
        "\\",
        "\\\\$",
        "\\\"",
        "$'x'",
        "!!",
        "*",
        "~",
        "~root",
        "-n",
        "%s%d",
        "line\nbreak",
        "tab\there",
        "a;b|c&d>e<f",
        "$((1+2))",
        "caf\xC3\xA9",
        " leading and trailing ",
    };
    // The shell's printf repeats its format for each argument and ends each with byte 036. A
    // newline could not serve as the end mark, since one of the strings contains one. An empty
    // string still yields its mark and is counted.
    std::string command = "printf '%s\\036'";
    for (const std::string& s : hostile)
        command += ' ' + QuoteForShell(s);
    std::string out = test_support::Capture(command);
    std::vector<std::string> back;
    size_t start = 0;
    for (size_t end; (end = out.find('\036', start)) != std::string::npos; start = end + 1)
        back.push_back(out.substr(start, end - start));
    // Must stop on a mismatch, because the loop after it reads back[i] for each string sent.
    ASSERT_EQ(back.size(), hostile.size()) << out;
    for (size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(back[i], hostile[i]);
    EXPECT_NE(test_support::Run("test -e '" + marker + "'"), 0) << "a quoted string ran a command";
}

TEST(EditMap, SplitsAtTheFirstEqualSignAndLaterKeysReplace)
{
    edit_map map;
    // The key ends at the first '=', so the value here is "b=c". A value may be empty, and the
    // second "x" overwrites the first, which leaves three keys from four calls.
    EditMap_Add(map, "a=b=c");
    EditMap_Add(map, "k=");
    EditMap_Add(map, "x=1");
    EditMap_Add(map, "x=2");
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map["a"], "b=c");
    EXPECT_EQ(map["k"], "");
    EXPECT_EQ(map["x"], "2");
    EXPECT_EQ(map.begin()->first, "a");
}

} // namespace
